/*
 * Exports the old library server's parts, then their versions and replicas, as rows of delimited
 * load files. PrepareParts sets up the two servers and the MIME list, and exportParts drives one
 * cursor after the other; each fetched record gets its derived name, flags or type first and then
 * passes through the row writers. PartsFiles is the state they share: the open files, the MIME
 * list and the version numbering. The parts must come first, because the versions go on counting
 * where the last part stopped. endStep closes the files before it ends the connection, so a late
 * write error still decides the outcome.
 */
#include "parts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "migrate/export/items.h"
#include "migrate/export/osmapping.h"
#include "migrate/export/paths.h"
#include "migrate/runtime/log.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/c7/userdata.h"
#include "migrate/sql/c7/views.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/zorpmiqv.h"
#include "migrate/verify/verify.h"

namespace zormig {

namespace {

constexpr char kVersionsFile[] = "ZORSTITEMVER001001.DEL";
constexpr char kReplicasFile[] = "ZORSTREPLICAS.DEL";

// Returns the code it stores, so a caller can report and leave in one statement. The line number
// in the message is that of this function, so only the path tells which write failed.
int32_t writeFailure(ControlBlock& cb, const std::string& path) {
    cb.ExtErrorCode = ZOR_MIGERR_WRITE_FILE;
    setMessage(cb, kTagUD, "Error writing to file. File Name: %s (%s, %d)\n", path, kTagUD.text, __LINE__);
    return ZOR_MIGERR_WRITE_FILE;
}

// The row just built ends in its file.
int32_t endRow(ControlBlock& cb, PartsFiles::File& f) { return f.out.endRow() ? 0 : writeFailure(cb, f.path); }

// Opens a file of the data directory unless it is open: 0, or 22071 with "Error opening file".
int32_t openFile(ControlBlock& cb, PartsFiles::File& f, std::string_view name, del::Mode mode = del::Mode::Truncate) {
    // A file already open keeps its position and its path, and `mode` then has no effect; it
    // counts only for the call that opens the file.
    if (f.out.isOpen()) return 0;
    if (int32_t rc = dataFilePath(cb, name, f.path)) return rc;
    return f.out.open(f.path, mode) == 0 ? 0 : openFailure(cb, f.path);
}

// The width 5 is a minimum: 12 gives ZORUT00012001.DEL, 123456 gives ZORUT123456001.DEL. Even a
// 20-character number fits the 40 bytes.
std::string partsCompFile(int64_t id) {
    char name[40];
    std::snprintf(name, sizeof name, "ZORUT%05lld001.DEL", static_cast<long long>(id));
    return name;
}

// The 17 fields every part-item-type row begins with, from the part or its version r.
template <class Record>
void putHead(del::Writer& out, const Record& r, const std::string& key, const std::string& sequence,
             const std::string& newItemId, std::string_view admin) {
    // The order of the calls is the column order of the load file. The sequence stands in fields 2
    // and 7, the administrator follows both the creation and the change stamp, and the change
    // stamp comes again as field 16.
    out.bare(key).text(sequence).text(newItemId).number(r.lVersionNum).number(r.lPartLength).number(r.lAffiliation);
    out.text(sequence).text(fieldText(r.szCreated)).text(admin).text(fieldText(r.szChanged)).text(admin);
    out.number(r.lNewRMCode).number(r.lValue2).number(r.lObjectVersion).number(r.lNewMimeTypeID);
    out.text(fieldText(r.szChanged)).number(r.lPartFlags);
}

// The attribute row of a type-302 part: zeros and empty texts when it has none.
int32_t attributeRow(ControlBlock& cb, const PartRowRecord& part, ItemRowRecord& row) {
    // Cleared before the fetch, so that a part without attributes writes zeros and empty texts.
    row = ItemRowRecord{};
    const int32_t code = FetchAttrValueRow(&row, &part);
    if (code == 0 || code == sql::kSqlNoRow) return 0;  // no row, or no class that holds part rows
    cb.ExtErrorCode = code;
    setMessage(cb, kTagUD, "Error fetching the attribute row of part %s. DB SQL Code:%ld (%s %d)\n",
               fieldText(part.szItemID), code);
    return code;
}

// Writes one row of a part item type. All values come from r, which is the part itself or one of
// its versions; `part` serves only to find the attribute row of type 302. The type must lie in 300
// to 304, since it indexes byType (302 uses entry 2); WritePartRow checks this before calling.
template <class Record>
int32_t writeTypeRow(ControlBlock& cb, PartsFiles& files, int32_t type, const PartRowRecord& part, const Record& r,
                     const std::string& key, const std::string& sequence) {
    PartsFiles::File& f = files.byType[type - kPartItemTypeFirst];
    if (!f.out.isOpen()) {
        char name[24];
        std::snprintf(name, sizeof name, "ZORUT%05d001.DEL", type);
        if (int32_t rc = dataFilePath(cb, name, f.path)) return rc;
        if (f.out.open(f.path, del::Mode::Truncate) != 0) {
            cb.ExtErrorCode = ZOR_MIGERR_CREATE_DIR;
            if (type == 304)
                setMessage(cb, kTagUD, "Error opening File: %s (%s %d)\n", f.path);
            else
                setMessage(cb, kTagUD, "Error opening file: %s (%s %d)\n", f.path);
            return ZOR_MIGERR_CREATE_DIR;
        }
    }
    ItemRowRecord attrs;
    // Fetched before the first field goes out, so a failed fetch leaves no half-built row in the
    // writer.
    if (type == 302)
        if (int32_t rc = attributeRow(cb, part, attrs)) return rc;

    const std::string_view admin = fieldText(cb.QV8AdminID);
    const std::string_view objectName = fieldText(r.szObjectName), created = fieldText(r.szCreated);
    del::Writer& out = f.out;
    putHead(out, r, key, sequence, partNewItemId(r.szItemID, r.lNewRepNum, r.lPartNum), admin);
    // The common head has 17 fields and each type adds its own tail: rows of 300 and 304 end at 20
    // fields, 301 at 25 and 303 at 26. The length of a 302 row follows from the value and text
    // arrays of the attribute record.
    switch (type) {
    case 301:
        out.number(0).text(objectName).number(1).text("").text(created).number(0).text("").text("");
        break;
    case 302:
        out.number(4).text(objectName).text(created).text(fieldText(attrs.szTimestamp));
        for (int32_t v : attrs.alValues) out.number(v);
        for (const auto& t : attrs.aszTexts) out.text(fieldText(t));
        out.text(fieldText(attrs.szText));
        break;
    case 303:
        out.number(0).text(objectName).number(0).null().text(created).number(cb.CodePage).null().null().null();
        break;
    default:  // 300, 304
        out.number(0).text(objectName).text(created);
        break;
    }
    return endRow(cb, f);
}

// An items row (parts and versions share the layout): new item id, version, sequence, 1, length,
// 0, component type, item type, last change, 0.
template <class Record>
void putItemsRow(del::Writer& out, const Record& r, const std::string& sequence, int32_t compType, int32_t itemType) {
    out.text(partNewItemId(r.szItemID, r.lNewRepNum, r.lPartNum)).number(r.lVersionNum).text(sequence).number(1);
    out.number(r.lPartLength).number(0).number(compType).number(itemType).text(fieldText(r.szChanged)).number(0);
}

// Takes at most 44 characters and leaves the last byte zero, so the field is terminated even when
// a padded name fills it. Clearing it first removes the rest of a longer name from the previous
// row.
void setObjectName(char (&field)[45], const std::string& name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field - 1));
}

// The connection of the step ends with its outcome; the files are closed first (after a step that
// wrote all its rows, with every object server's mapping pair), a file that could not be written
// out failing a step that had not failed.
int32_t endStep(ControlBlock& cb, PartsFiles& files, int32_t rc) {
    // Only after success: a failed step does not create the files that no row came for.
    if (rc == 0) rc = openRemainingMappingFiles(cb);
    const int32_t closed = files.closeAll(cb);
    // The step's own failure goes before one found while closing.
    return endExport(cb, rc != 0 ? rc : closed);
}

// Every row of a versions or replicas cursor through `row`, whose first failure ends the loop; the
// cursor closed on every path. A failed open or fetch: its code, with its message.
template <class Record, class Row>
int32_t eachRow(ControlBlock& cb, int32_t (*cursor)(int32_t, const void*, Record*), MessageFormat<int32_t> openFailed,
                MessageFormat<int32_t> fetchFailed, Row row) {
    // A cursor function takes the action as its first argument: 0 opens, 1 fetches into the
    // record, 2 closes. After a failed open there is nothing to fetch, and the function returns at
    // once.
    if (int32_t rc = cursor(0, nullptr, nullptr)) {
        cb.ExtErrorCode = rc;
        writeMessage(cb, kTagUD, openFailed.line(), openFailed, rc);
        return rc;
    }
    // One record serves all rows, so `row` may change it but must not keep a reference to it.
    Record r{};
    int32_t rc;
    while ((rc = cursor(1, nullptr, &r)) == 0)
        if (int32_t failed = row(r)) {
            // The code of the failed row is returned as it is; the message is left to the row
            // writer that failed.
            cursor(2, nullptr, nullptr);
            return failed;
        }
    cursor(2, nullptr, nullptr);
    // Running out of rows is the normal end of the loop, also for a cursor that had none at all.
    if (rc == sql::kSqlNoRow) return 0;
    cb.ExtErrorCode = rc;
    writeMessage(cb, kTagUD, fetchFailed.line(), fetchFailed, rc);
    return rc;
}

}  // namespace

// For affiliation 128 the order of the tests matters: flags 0x4100 give 301, not 302, because
// 0x4000 is tested first. Flags 0x0100 give 302 for a part but 300 for a version. For the other
// affiliations the flags play no role.
int32_t partItemType(int32_t affiliation, int32_t flags, bool isVersion) {
    switch (affiliation) {
    case 8: return 304;
    case 64: return 303;
    case 128:
        if (flags & 0x4000) return 301;
        if ((flags & 0x0100) && !isVersion) return 302;
        return 300;
    default: return 300;
    }
}

// For example 0x1414C becomes 0x4104. The bits 0x4000 and 0x0100, by which partItemType chooses,
// survive the mask. A null pointer is ignored.
void ClearPartFlags(int32_t* flags) {
    if (flags) *flags &= 0xFFB7;
}

// Item id ABCDEFGH12345678, representation 1 and part 10 give ABCDEFGH12345678010000000A, 26
// characters. The precision stops reading after 16 characters, so a full id field needs no
// terminator. A representation number above 255 takes more than two digits and lengthens the
// result, to 32 characters at most, which still fits the buffer.
std::string partNewItemId(const char* itemId, int32_t newRepNum, int32_t partNum) {
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%.16s%02X%08X", itemId, static_cast<unsigned>(newRepNum),
                                static_cast<unsigned>(partNum));
    return std::string(text, static_cast<size_t>(n));
}

// The fixed width makes the texts of counters from 0 up sort like the numbers: 42 becomes
// 000000000000000042.
std::string partSequence(int32_t counter) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%018d", counter);
    return std::string(text, static_cast<size_t>(n));
}

// A full stamp ending in .123456 gives 123456; one of 20 characters or fewer gives an empty key.
// No more than 26 characters are read, so the field may lack a terminator.
std::string partRowKey(const char* timestamp) {
    const size_t length = strnlen(timestamp, 26);
    return length > 20 ? std::string(timestamp + 20, length - 20) : std::string();
}

// Item id ABCDEFGH12345678, type REP, part 1 and version value 2 give ABCDEFGH.12345678.REP.P1.V1.
// The second half of the id is used only when the id is longer than 8 characters, so nothing is
// read beyond the end of a short one.
std::string partObjectName(const char* itemId, const char* repType, int32_t partNum, int32_t versionValue,
                           bool padded) {
    char text[80];
    const int n = std::snprintf(text, sizeof text, "%.8s.%.8s.%.8s.P%X.V%X", itemId, strnlen(itemId, 16) > 8 ? itemId + 8 : "",
                                repType, static_cast<unsigned>(partNum), static_cast<unsigned>(versionValue) - 1u);
    std::string name(text, static_cast<size_t>(n));
    // resize also cuts: with eight hexadecimal digits in both numbers the name would have 46
    // characters, and the last two go.
    if (padded) name.resize(44, ' ');
    return name;
}

void lookUpMimeType(PartsFiles& files, int32_t id, char (&text)[255]) {
    for (int32_t k = 0; files.mimeTypes && k < files.mimeTypeCount; ++k)
        if (files.mimeTypes[k].lMimeTypeID == id) {
            // Copies 254 bytes whatever the length of the text; the terminator is then set by hand
            // in case the source fills them all.
            std::memcpy(text, files.mimeTypes[k].szMimeType, sizeof text - 1);
            text[sizeof text - 1] = '\0';
            return;
        }
    // An unlisted id is no failure: the row goes out without the text, and exportParts logs the
    // count at the end.
    text[0] = '\0';
    ++files.unlistedMimeTypes;
}

// Goes on after a failure, so no file stays open, and returns the first failure it met.
int32_t PartsFiles::closeAll(ControlBlock& cb) {
    int32_t rc = 0;
    auto close = [&](File& f) {
        if (f.out.isOpen() && !f.out.close() && rc == 0) rc = writeFailure(cb, f.path);
        // A fresh writer puts the entry back to its unopened state, so a later row would open the
        // file anew.
        f.out = del::Writer();
    };
    for (File& f : byType) close(f);
    for (File* f : {&itemsParts, &partsComp, &references, &versions, &replicas}) close(*f);
    const int32_t mapping = closeMappingFiles(cb);
    // Both are forgotten together with the files; otherwise a further run on the same object would
    // append to parts-component files of this one.
    currentPartsComp = 0;
    startedPartsComps.clear();
    return rc != 0 ? rc : mapping;
}

int32_t WritePartRow(ControlBlock& cb, PartsFiles& files, int32_t type, const PartRowRecord& part,
                     const VersionRowRecord* version, const std::string& rowKey, const std::string& sequence) {
    // Any other type would index outside byType. It is reported as a write failure under the name
    // the file would have had.
    if (type < kPartItemTypeFirst || type > kPartItemTypeLast) return writeFailure(cb, "ZORUT" + std::to_string(type));
    return version ? writeTypeRow(cb, files, type, part, *version, rowKey, sequence)
                   : writeTypeRow(cb, files, type, part, part, rowKey, sequence);
}

// Stores the type in the part before anything is written. WritePartsCompRows and WriteObjsRow get
// the same record afterwards, so this call has to come first for each part.
int32_t WritePartByType(ControlBlock& cb, PartsFiles& files, PartRowRecord& part) {
    const int32_t type = partItemType(part.lAffiliation, part.lPartFlags, false);
    part.lPartItemType = part.lPartCompType = type;
    const std::string sequence = partSequence(part.lPartsCounter);
    if (int32_t rc = WritePartRow(cb, files, type, part, nullptr, partRowKey(part.szCreated), sequence)) return rc;
    return WriteItemsPartsRow(cb, files, part, part.lPartCompType, part.lPartItemType);
}

int32_t WriteItemsPartsRow(ControlBlock& cb, PartsFiles& files, const PartRowRecord& part, int32_t compType,
                           int32_t itemType) {
    PartsFiles::File& f = files.itemsParts;
    if (!f.out.isOpen()) {
        if (int32_t rc = dataFilePath(cb, kItemsPartsFile, f.path)) return rc;
        if (f.out.open(f.path, del::Mode::Truncate) != 0) {
            // The items file reports a code of its own when it cannot be opened, which is why
            // openFile() is not used here.
            cb.ExtErrorCode = ZOR_MIGERR_OPEN_FILE;
            setMessage(cb, kTagUD, "Error opening control file: %s (%s %d)\n", f.path);
            return ZOR_MIGERR_OPEN_FILE;
        }
    }
    putItemsRow(f.out, part, partSequence(part.lPartsCounter), compType, itemType);
    return endRow(cb, f);
}

// Keeps a single parts-component file open and changes it whenever the root component changes, so
// the number of open files does not grow with the number of root components.
int32_t WritePartsCompRows(ControlBlock& cb, PartsFiles& files, const PartRowRecord& part) {
    // Widened before the addition, so that the largest id does not overflow.
    const int64_t k = int64_t{part.lNewRootCompID} + 1;
    PartsFiles::File& comp = files.partsComp;
    if (!comp.out.isOpen() || k != files.currentPartsComp) {
        if (comp.out.isOpen()) {
            const bool closed = comp.out.close();
            comp.out = del::Writer();
            // Returns before the next open puts another path into comp.path, so the message names
            // the file that failed.
            if (!closed) return writeFailure(cb, comp.path);
        }
        files.currentPartsComp = static_cast<int32_t>(k);
        // insert() reports false for a number already in the set, hence the negation. With root
        // ids 4, 7, 4 the file ZORUT00005001.DEL is begun, left for ZORUT00008001.DEL and then
        // opened again to append; truncating it would lose its first rows.
        const bool started = !files.startedPartsComps.insert(files.currentPartsComp).second;
        if (int32_t rc = openFile(cb, comp, partsCompFile(k), started ? del::Mode::Append : del::Mode::Truncate))
            return rc;
    }
    if (int32_t rc = openFile(cb, files.references, kReferencesFile)) return rc;

    const std::string sequence = partSequence(part.lPartsCounter);
    const std::string newItemId = partNewItemId(part.szItemID, part.lNewRepNum, part.lPartNum);
    const std::string_view item = fieldText(part.szItemID);
    // The old item id (fields 3, 5 and 7) ties the row to its document, the new one (fields 11 and
    // 16) to the part item. The sequence is the one WritePartByType used for the part's own rows.
    comp.out.bare(partRowKey(part.szCreated)).text(sequence).text(item).number(1).text(item).text(sequence);
    comp.out.text(item).number(0).null().number(part.lPartNum).text(newItemId).number(part.lPartCompType);
    comp.out.text(sequence).number(part.lPartItemType).number(part.lVersionNum).text(newItemId);
    if (int32_t rc = endRow(cb, comp)) return rc;

    del::Writer& ref = files.references.out;
    // k is also the number in the name of the parts-component file, so the reference leads to the
    // row just written there, which has the same sequence and new item id.
    ref.text(item).number(part.lNewItemTypeID).text(sequence).number(k).number(1).text(newItemId);
    ref.number(part.lPartCompType).text(sequence).number(part.lPartItemType).number(part.lVersionNum).text(newItemId);
    ref.number(0);
    return endRow(cb, files.references);
}

// Takes the types from the part, not from the version: CreateVersionItems puts the version's type
// there before it calls.
int32_t WriteVersionRow(ControlBlock& cb, PartsFiles& files, const PartRowRecord& part,
                        const VersionRowRecord& version, const std::string& sequence) {
    if (int32_t rc = openFile(cb, files.versions, kVersionsFile)) return rc;
    putItemsRow(files.versions.out, version, sequence, part.lPartCompType, part.lPartItemType);
    return endRow(cb, files.versions);
}

// `part` is the record the parts loop left behind. Here it only carries the type from one writer
// to the next; since a version never becomes 302, no attribute row is looked up with it.
int32_t CreateVersionItems(ControlBlock& cb, PartsFiles& files, PartRowRecord& part) {
    return eachRow<VersionRowRecord>(
        cb, VersionCursor, "Error opening version Cusor. DB SQL Code:%ld (%s %d)",
        "Error fetching versions cursor. DB SQL Code:%ld (%s %d)", [&](VersionRowRecord& v) {
            setObjectName(v.szObjectName, partObjectName(v.szItemID, v.szRepType, v.lPartNum, v.lVersionNum, true));
            const int32_t type = partItemType(v.lAffiliation, v.lPartFlags, true);
            part.lPartItemType = part.lPartCompType = type;
            // Each version takes one number, shared by its component row and its items row.
            const std::string sequence = partSequence(files.versionCounter++);
            const int32_t rc = WritePartRow(cb, files, type, part, &v, partRowKey(v.szCreated), sequence);
            return rc != 0 ? rc : WriteVersionRow(cb, files, part, v, sequence);
        });
}

// The part is not needed: every field comes from the replica.
int32_t WriteReplicaItemRow(ControlBlock& cb, PartsFiles& files, const PartRowRecord&,
                            const ReplicaRowRecord& r) {
    if (int32_t rc = openFile(cb, files.replicas, kReplicasFile)) return rc;
    del::Writer& out = files.replicas.out;
    out.text(partNewItemId(r.szItemID, r.lNewRepNum, r.lPartNum)).number(r.lVersionNum).number(r.lNewRMCode);
    out.number(r.lValue2).number(r.lPartFlags).number(r.lObjectVersion).text(fieldText(r.szCreated));
    out.text(fieldText(r.szChanged)).number(0);
    return endRow(cb, files.replicas);
}

int32_t CreateReplicaItems(ControlBlock& cb, PartsFiles& files, const PartRowRecord& part) {
    return eachRow<ReplicaRowRecord>(
        cb, ReplicaCursor, "Error opening replica Cusor. DB SQL Code:%ld (%s %d)",
        "Error fetching replica cursor. DB SQL Code:%ld (%s %d)", [&](ReplicaRowRecord& r) {
            // Done on the record itself before either writer gets it, so the items row and the
            // mapping row start from the same masked flags.
            ClearPartFlags(&r.lPartFlags);
            // The text is meant for the mapping row; the replica's items row holds only the new
            // representation's numbers and stamps.
            lookUpMimeType(files, r.lNewMimeTypeID, r.szMimeType);
            const int32_t rc = WriteReplicaItemRow(cb, files, part, r);
            return rc != 0 ? rc : WriteReplicasRow(cb, r);
        });
}

namespace {

// The parts, then their versions and replicas, on the old library server's connection.
int32_t exportParts(ControlBlock& cb, PartsFiles& files) {
    if (int32_t rc = MarkListedParts()) return rc;
    if (int32_t rc = PartCursor(0, nullptr)) return rc;

    // One record for the whole step. Its lPartsCounter is the running sequence number, so the
    // numbering holds only as long as a fetch leaves that field alone.
    PartRowRecord part{};
    int64_t rows = 0, mark = 1;
    int32_t rc;
    while ((rc = PartCursor(1, &part)) == 0) {
        lookUpMimeType(files, part.lNewMimeTypeID, part.szMimeType);
        if (++rows == mark) {
            logLine("%s: %d rows processed\n", rows);
            // Progress is logged at rows 1, 10, 100 and so on up to 1000000, then at every further
            // million.
            mark = mark < 1000000 ? mark * 10 : mark + 1000000;
        }
        setObjectName(part.szObjectName,
                      partObjectName(part.szItemID, part.szRepType, part.lPartNum, part.lObjectVersion, true));
        ClearPartFlags(&part.lPartFlags);
        // The three writers run in this order because the first sets the types the others read;
        // the first failure skips the rest.
        int32_t failed = WritePartByType(cb, files, part);
        if (failed == 0) failed = WritePartsCompRows(cb, files, part);
        if (failed == 0) failed = WriteObjsRow(cb, part);
        if (failed) {
            PartCursor(2, nullptr);
            return failed;
        }
        // Raised only after all rows of the part are out, since each writer derives the sequence
        // from it again.
        ++part.lPartsCounter;
    }
    logLine("%s: Number of parts exported: %ld\n", rows);
    PartCursor(2, nullptr);
    // rc still holds the result of the last fetch; that of closing the cursor is not looked at.
    if (rc != sql::kSqlNoRow) {
        logLine("%s: FetchParts error rc: %ld\n", rc);
        return rc;
    }

    logLine("%s: CreateVersionItems \n");
    // The counter already stands one past the last part: after parts 0 to 99 the first version
    // gets 100, so parts and versions share no number.
    files.versionCounter = part.lPartsCounter;
    if (int32_t failed = CreateVersionItems(cb, files, part)) return failed;
    logLine("%s: CreateReplicaItems \n");
    if (int32_t failed = CreateReplicaItems(cb, files, part)) return failed;
    if (files.unlistedMimeTypes)
        logLine("%s: Parts and replicas without a listed MIME type: %ld\n", files.unlistedMimeTypes);
    return 0;
}

}  // namespace

int32_t PrepareParts(ControlBlock& cb) {
    logLine("%s: PrepareParts Entered\n");
    logLine("%s: This step may take long time..... \n");
    if (int32_t rc = LogonToNewServer(cb)) {
        cb.ErrorCode = cb.ExtErrorCode = rc;
        return rc;
    }

    const int32_t all = -1;
    _ZORRC_STRUCT list{};
    if (int32_t rc = ZORListMimeType(cb.ApiConnection, cb.ApiSession, &all, cb.LangCode, &list)) {
        cb.ExtErrorCode = rc;
        setMessage(cb, kTagUD, "Error in ZORListMimeType. API Return Code: %ld, External Return Code: %ld\n", rc,
                   list.lExtRC);
        return rc;
    }
    PartsFiles files;
    // Points into the list the client library returned and does not own it. Without a list the
    // count is 0 and every lookup ends as unlisted.
    files.mimeTypes = static_cast<const _ZORMIMETYPESTRUCT*>(list.pParam1);
    files.mimeTypeCount = files.mimeTypes ? list.lParam1 : 0;
    // Gives the list back on every return from here on, a failed connect included. It uses a
    // result structure of its own, so the outcome of the step is not touched.
    struct ListBack {
        ControlBlock& cb;
        void* list;
        ~ListBack() {
            _ZORRC_STRUCT rc{};
            if (list) ZORFree(cb.ApiConnection, cb.ApiSession, list, &rc);
        }
    } listBack{cb, list.pParam1};

    // Only a negative code is a failure; a positive one is a warning and the step goes on.
    if (int32_t rc = Connect(cb.QV7DBName, cb.QV7AdminID, cb.QV7AdminPW); rc < 0)
        return fail(cb, kTagUD, ZOR_MIGERR_CONNECT_OLD_DB, rc)
            .inserts("%d,%s,%s,%d", cb.QV7DBName, cb.QV7AdminID, rc)
            .message("Error connecting database. DB Name: %s, UserId: %s, Return Code: %ld\n",
                                              cb.QV7DBName, cb.QV7AdminID, rc);
    // exportParts runs first, as an argument, so endStep gets its outcome and does the closing in
    // one place for success and failure.
    const int32_t rc = endStep(cb, files, exportParts(cb, files));
    if (rc == 0) logLine("%s: Endig Export Function\n");
    return rc;
}

}  // namespace zormig
