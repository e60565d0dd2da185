// The parts of the old library server, with their versions and replicas (the auxiliary step PARTS
// of the user-data export). Every old part becomes an item of one of the part item types 300 to
// 304, tied to its document by a parts-component row and a reference row:
//
//   ExportDataDir/ZORUT00300001.DEL ... ZORUT00304001.DEL   the part items' component rows, parts
//                                                          and versions
//   ExportDataDir/ZORSTITEMSPARTS.DEL        an items row per part
//   ExportDataDir/ZORUT<root comp + 1>001.DEL  the parts-component rows of one root component
//   ExportDataDir/ZORSTRI001001.DEL          a reference row per part (made anew here; the
//                                            work-position exports append)
//   ExportDataDir/ZORSTITEMVER001001.DEL     an items row per version
//   ExportDataDir/ZORSTREPLICAS.DEL          a row per replica
//   ExportPath/<server>/<server>OBJS.DEL, <server>REPLICAS.DEL   the mapping rows (osmapping.h)
//
//   if (int32_t rc = PrepareParts(cb)) ...   // the message is in the block; rc also in ExtErrorCode
//
// PrepareParts logs on to the new library server (the session stays, as after every definition
// step), reads its MIME types once (given back at the end), connects to the old library server
// and ends that connection on every path, rolled back after a failure. Every file of the step is
// made anew when its first row is written and closed at the end of the step, on every path.
// Results: 0, LogonToNewServer's code, ZORListMimeType's code, 22001 (connect), 22069 (the items
// file cannot be opened), 22071 (another file cannot be opened), 22096 (a row cannot be written;
// a mapping row without its object server or resource manager), or a statement's SQLCODE.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "migrate/del.h"
#include "migrate/records.h"
#include "zorclient.h"
#include "zormigrate.h"

namespace zormig {

int32_t PrepareParts(ControlBlock& cb);

// The part item types, and what a part or version becomes.
inline constexpr int32_t kPartItemTypeFirst = 300, kPartItemTypeLast = 304;
// By affiliation and (masked) part flags; a version (isVersion) never becomes 302.
int32_t partItemType(int32_t affiliation, int32_t flags, bool isVersion);
// Keeps bits 0 to 15 of the flags but 0x0008 and 0x0040.
void ClearPartFlags(int32_t* flags);

// The derived texts of a part row.
// Item id, new representation number, part number: "%s%02X%08X".
std::string partNewItemId(const char* itemId, int32_t newRepNum, int32_t partNum);
// "%018d".
std::string partSequence(int32_t counter);
// The six fraction digits of a 26-character time stamp (what it holds from its 21st character).
std::string partRowKey(const char* timestamp);
// The first 8 characters of the item id, ".", characters 9 to 16, ".", the representation type,
// ".P%X" with the part number, ".V%X" with the version value minus 1; padded with blanks to 44
// characters when `padded` (the part rows), else as it stands (the mapping rows).
std::string partObjectName(const char* itemId, const char* repType, int32_t partNum, int32_t versionValue,
                           bool padded);

// The files of one run of the step: each opened when its first row comes, all closed by
// closeAll() (PrepareParts does so on every path).
struct PartsFiles {
    struct File {
        del::Writer out;
        std::string path;
    };
    File byType[kPartItemTypeLast - kPartItemTypeFirst + 1];
    File itemsParts, partsComp, references, versions, replicas;
    int32_t currentPartsComp = 0;        // root-component id + 1 of the parts-component file open
    std::set<int32_t> startedPartsComps;  // those whose file this run has begun
    const _ZORMIMETYPESTRUCT* mimeTypes = nullptr;
    int32_t mimeTypeCount = 0;
    int64_t unlistedMimeTypes = 0;  // parts and replicas whose MIME-type id the list lacks
    int32_t versionCounter = 0;     // the sequence number of the next version row

    // Closes every file and the object servers' mapping files of the block: 0, or 22096 for the
    // first that could not be written out (with its message).
    int32_t closeAll(ControlBlock& cb);
};

// The rows of one part (P's types, texts and flags filled here; the MIME text by the caller).
int32_t WritePartByType(ControlBlock& cb, PartsFiles& files, PartRowRecord& part);
// One component row of the part item type `type` for P, or for its version V when given.
int32_t WritePartRow(ControlBlock& cb, PartsFiles& files, int32_t type, const PartRowRecord& part,
                     const VersionRowRecord* version, const std::string& rowKey, const std::string& sequence);
int32_t WriteItemsPartsRow(ControlBlock& cb, PartsFiles& files, const PartRowRecord& part, int32_t compType,
                           int32_t itemType);
int32_t WritePartsCompRows(ControlBlock& cb, PartsFiles& files, const PartRowRecord& part);
int32_t CreateVersionItems(ControlBlock& cb, PartsFiles& files, PartRowRecord& part);
int32_t WriteVersionRow(ControlBlock& cb, PartsFiles& files, const PartRowRecord& part,
                        const VersionRowRecord& version, const std::string& sequence);
int32_t CreateReplicaItems(ControlBlock& cb, PartsFiles& files, const PartRowRecord& part);
int32_t WriteReplicaItemRow(ControlBlock& cb, PartsFiles& files, const PartRowRecord& part,
                            const ReplicaRowRecord& replica);

// The MIME type text of a MIME-type id into `text` ("" when the list lacks it; counted).
void lookUpMimeType(PartsFiles& files, int32_t id, char (&text)[255]);

}  // namespace zormig
