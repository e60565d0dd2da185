/*
 * Writes the rows that map parts and replicas to their object servers, into two load files per
 * server. The open handles live in the records of ObjectServerList, where null means not open. A
 * file is opened by the first row that needs it, openRemainingMappingFiles then creates those that
 * got no row, and closeMappingFiles closes them all. Closing must come after the last row: a later
 * row would find a null handle and reopen the file truncated.
 */
#include "osmapping.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "migrate/del.h"
#include "migrate/export/items.h"
#include "migrate/export/parts.h"
#include "migrate/export/paths.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "zorclient.h"

namespace zormig {

namespace {

// Pairs the handle member of the server record with the file's name suffix, so that the same
// functions serve both kinds of file.
struct MappingFile {
    FILE* ObjectServerRecord::*handle;
    const char* suffix;
};
constexpr MappingFile kPartsFile{&ObjectServerRecord::pPartsFile, "OBJS.DEL"};
constexpr MappingFile kReplicasFile{&ObjectServerRecord::pReplicasFile, "REPLICAS.DEL"};

// ExportPath/<name>/<name><suffix>, the name as cut: 0, or 22071 (with its message) when the name
// is no path component or the path too long.
int32_t mappingPath(ControlBlock& cb, const ObjectServerRecord& server, const MappingFile& file, std::string& path) {
    std::string dir;
    const int inDir = objectServerDir(cb, server, dir);
    // A server named OS1 gives OS1/OS1OBJS.DEL under the export path. The name must be cut at its
    // blank beforehand, which the callers that open files do.
    const int joined = joinPath(path, dir, std::string(fieldText(server.szName)) + file.suffix);
    return inDir == 0 && joined == 0 ? 0 : openFailure(cb, path);
}

// Opens the server's file for writing (truncated): 0, or 22071.
int32_t openMappingFile(ControlBlock& cb, ObjectServerRecord& server, const MappingFile& file) {
    std::string path;
    if (int32_t rc = mappingPath(cb, server, file, path)) return rc;
    // Replaces the handle without closing an earlier one, so it may be called only while the
    // handle is null.
    return (server.*file.handle = std::fopen(path.c_str(), "w")) ? 0 : openFailure(cb, path);
}

int32_t writeFailure(ControlBlock& cb, const std::string& path) {
    cb.ExtErrorCode = ZOR_MIGERR_WRITE_FILE;
    setMessage(cb, kTagUD, "Error writing to file. File Name: %s (%s, %d)\n", path, kTagUD.text, __LINE__);
    return ZOR_MIGERR_WRITE_FILE;
}

int32_t writeFailure(ControlBlock& cb, const ObjectServerRecord& server, const MappingFile& file) {
    std::string path;
    // The record keeps no path, so it is formed again for the message. Its result can be ignored,
    // because the call below sets code and message anew.
    mappingPath(cb, server, file, path);
    return writeFailure(cb, path);
}

ObjectServerRecord* objectServer(ControlBlock& cb, int32_t code) {
    // A missing list is treated like an empty one, and the first record with the code wins.
    for (int32_t k = 0; cb.ObjectServerList && k < cb.NumObjectServers; ++k)
        if (cb.ObjectServerList[k].lCode == code) return &cb.ObjectServerList[k];
    return nullptr;
}

const _ZORRESOURCEMGR_STRUCT* resourceManager(const ControlBlock& cb, int32_t code) {
    for (int32_t k = 0; cb.ResMgrList && k < cb.NumResMgrs; ++k)
        if (cb.ResMgrList[k].sRMCode == code) return &cb.ResMgrList[k];
    return nullptr;
}

// One row for the part or replica r into the server's file; a text row (only parts) when `text`.
template <class Record>
int32_t writeMappingRow(ControlBlock& cb, const Record& r, const MappingFile& file, bool text, int32_t rootComp) {
    // A code that is not in the list fails the row, as there is no file it could go to.
    ObjectServerRecord* server = objectServer(cb, r.lOSCode);
    if (!server) {
        cb.ExtErrorCode = ZOR_MIGERR_WRITE_FILE;
        setMessage(cb, kTagUD, "Error writing the mapping row of %s: object server %ld is not in the list (%s %d)\n",
                   fieldText(r.szItemID), r.lOSCode);
        return ZOR_MIGERR_WRITE_FILE;
    }
    CutAtBlank(server->szName);
    FILE*& handle = server->*file.handle;
    if (!handle)
        if (int32_t rc = openMappingFile(cb, *server, file)) return rc;
    const _ZORRESOURCEMGR_STRUCT* rm = nullptr;
    // Only a text row looks up its resource manager, so below, a non-null rm also means that the
    // row is a text row.
    if (text && !(rm = resourceManager(cb, r.lNewRMCode))) {
        cb.ExtErrorCode = ZOR_MIGERR_WRITE_FILE;
        setMessage(cb, kTagUD,
                   "Error writing the mapping row of %s: resource manager %ld is not in the list (%s %d)\n",
                   fieldText(r.szItemID), r.lNewRMCode);
        return ZOR_MIGERR_WRITE_FILE;
    }

    std::string line;
    // The row is built in memory first and handed to the file in a single write.
    del::Writer row(line);
    row.text(partObjectName(r.szItemID, r.szRepType, r.lPartNum, r.lVersionNum, false));
    row.text(partNewItemId(r.szItemID, r.lNewRepNum, r.lPartNum)).text(fieldText(r.szMimeType));
    // Both branches add ten fields after the three common ones. They must stay equal in number and
    // order, since text rows and other rows share one file.
    if (rm) {
        row.number(1).number(rootComp).number(r.lVersionNum).text(fieldText(r.szChanged));
        row.text(fieldText(r.szCreated)).text(fieldText(cb.QV8AdminID)).text(fieldText(rm->szINetAddr));
        row.text(fieldText(rm->szRMAccessData)).text(fieldText(cb.QV8DBName)).number(rm->lPort);
    } else {
        row.number(0).number(0).number(r.lVersionNum).text(fieldText(r.szChanged)).text(fieldText(r.szCreated));
        row.text("X").text("X").text("X").text("X").number(0);
    }
    // A short count is a failure, but output may still be buffered after a full one; such errors
    // show only when closeMappingFiles closes the file.
    if (!row.endRow() || std::fwrite(line.data(), 1, line.size(), handle) != line.size())
        return writeFailure(cb, *server, file);
    return 0;
}

}  // namespace

int32_t WriteObjsRow(ControlBlock& cb, const PartRowRecord& part) {
    return writeMappingRow(cb, part, kPartsFile, (part.lPartFlags & 0x4000) != 0, part.lNewRootCompID);
}

int32_t WriteReplicasRow(ControlBlock& cb, const ReplicaRowRecord& replica) {
    // Replicas never take the text form. The template still compiles that branch for them, so
    // ReplicaRowRecord needs the fields it reads, lNewRMCode included.
    return writeMappingRow(cb, replica, kReplicasFile, false, 0);
}

int32_t openRemainingMappingFiles(ControlBlock& cb) {
    for (int32_t k = 0; cb.ObjectServerList && k < cb.NumObjectServers; ++k) {
        ObjectServerRecord& server = cb.ObjectServerList[k];
        CutAtBlank(server.szName);
        // Files already open are left alone, which keeps their rows; the others are created empty.
        for (const MappingFile* file : {&kPartsFile, &kReplicasFile})
            if (!(server.*file->handle))
                if (int32_t rc = openMappingFile(cb, server, *file)) return rc;
    }
    return 0;
}

int32_t closeMappingFiles(ControlBlock& cb) {
    int32_t rc = 0;
    for (int32_t k = 0; cb.ObjectServerList && k < cb.NumObjectServers; ++k) {
        ObjectServerRecord& server = cb.ObjectServerList[k];
        for (const MappingFile* file : {&kPartsFile, &kReplicasFile}) {
            FILE*& handle = server.*file->handle;
            if (!handle) continue;
            const bool closed = std::fclose(handle) == 0;
            // The handle is unusable after fclose even if that failed, so it is cleared in both
            // cases, and a second call finds nothing to close.
            handle = nullptr;
            // The loop goes on after a failure so that the other files are closed too; the first
            // failure supplies the code and the message.
            if (!closed && rc == 0) rc = writeFailure(cb, server, *file);
        }
    }
    return rc;
}

}  // namespace zormig
