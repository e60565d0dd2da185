/*
 * Exports links, check-outs and items at work from the old library server into load files. Links
 * and check-outs are each one SELECT handed to exportSelect through exportTable. Work positions go
 * row by row: exportWork fetches a record, a workRow overload turns it into a WorkRow, and that
 * yields one row in the work-node file and one in the reference file, tied by the position id. The
 * work-basket export must run before the other two, because it empties the work-node file they
 * append to.
 */
#include "workpos.h"

#include <string>
#include <string_view>

#include "migrate/del.h"
#include "migrate/export/items.h"
#include "migrate/export/key.h"
#include "migrate/export/paths.h"
#include "migrate/oldconnect.h"
#include "migrate/records.h"
#include "migrate/runtime/log.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/c7/userdata.h"
#include "migrate/sql/zorpmiqv.h"

namespace zormig {

namespace {

// A SELECT of the old library server into a load file and its message file.
int32_t exportTable(ControlBlock& cb, const std::string& select, std::string_view dataName,
                    std::string_view messageName) {
    // A failed connect returns at once; endExport is for the paths on which a connection is open.
    if (int32_t rc = ConnectOldLibraryServer(cb, kTagUD)) return rc;
    std::string data, messages;
    int32_t rc = dataFilePath(cb, dataName, data);
    if (rc == 0) rc = dataFilePath(cb, messageName, messages);
    // Each step runs only if the one before succeeded, and endExport then receives the first
    // failure or 0.
    if (rc == 0) rc = exportSelect(cb, select, data, messages);
    return endExport(cb, rc);
}

// One work position as its two rows need it.
struct WorkRow {
    std::string positionId;      // columns 2 and 23 of the work-node row, 11 of the reference row
    std::string positionId6;     // column 6
    // These views own nothing: they are taken from the fields of the fetched record, so a WorkRow
    // must be used up before the next fetch overwrites that record.
    std::string_view workBasket, item, timestamp, resumeTimestamp;
    std::string process;         // column 9
    int32_t position = 0, itemType = 0, rootComp = 0;
    // Chooses what columns 15 and 16 of the work-node row hold.
    bool suspended = false;
};

// The fields every record of an item at work has.
template <class Record>
WorkRow commonFields(const Record& r) {
    WorkRow w;
    w.workBasket = fieldText(r.szWBItemID);
    w.item = fieldText(r.szItemID);
    w.timestamp = fieldText(r.szTimestamp);
    w.position = r.lPosition;
    w.itemType = r.lNewItemTypeID;
    w.rootComp = r.lNewRootCompID;
    return w;
}

// The overloads are picked by record type and differ in id prefix and process. Every id is 18
// characters long: n = 7 gives WB0000000000000007.
WorkRow workRow(const WorkbasketItemRecord& r, int64_t n) {
    WorkRow w = commonFields(r);
    w.positionId = w.positionId6 = format("WB%016d", n);
    // A work-basket item has no workflow to name, so its process is derived from the basket's id.
    w.process = std::string(w.workBasket) + "WPROC";
    return w;
}

WorkRow workRow(const WorkflowItemRecord& r, int64_t n) {
    WorkRow w = commonFields(r);
    w.positionId = w.positionId6 = format("WF%016d", n);
    w.process = fieldText(r.szWFItemID);
    return w;
}

WorkRow workRow(const SuspendedItemRecord& r, int64_t n) {
    WorkRow w = commonFields(r);
    // Only suspended items have two different ids. For n = 5 they are SUSP00000000000005 here and
    // SU0000000000000005 for column 6; the shorter number field keeps the first at 18 characters.
    w.positionId = format("SUSP%014d", n);
    w.positionId6 = format("SU%016d", n);
    w.process = fieldText(r.szWFItemID);
    w.resumeTimestamp = fieldText(r.szTimestamp2);
    w.suspended = true;
    return w;
}

// Columns are positional, so the order of these calls is the file's layout. The row is left open:
// the caller ends it with endRow and learns there whether the write worked.
void putWorkNodeRow(del::Writer& out, const WorkRow& w, int32_t key, std::string_view admin) {
    const std::string node = std::string(w.workBasket) + "WNODE";
    out.number(key).text(w.positionId).text(node).number(1).text(w.workBasket).text(w.positionId6);
    out.text(w.workBasket).number(w.position).text(w.process).text(w.timestamp).text(admin).text(w.timestamp);
    out.number(0).null();
    // Both branches write exactly two columns, which keeps the following ones in place: 1 and the
    // resume time when suspended, otherwise 0 and null.
    if (w.suspended)
        out.number(1).text(w.resumeTimestamp);
    else
        out.number(0).null();
    out.text(admin).text(w.item).number(w.itemType).text(w.item).number(w.rootComp).number(1).text(w.positionId);
}

// Column 1 repeats the node name in column 3 of the work-node row, and column 11 repeats its
// position id, so both rows must be built from the same WorkRow.
void putReferenceRow(del::Writer& out, const WorkRow& w) {
    out.text(std::string(w.workBasket) + "WNODE").number(201).text(w.workBasket).number(202).number(1);
    out.text(w.item).number(w.itemType).text(w.item).number(w.rootComp).number(1).text(w.positionId).number(0);
}

// What tells the three exports apart besides their cursor and records.
struct WorkExport {
    // Applies to the work-node file alone; the reference file is opened for appending whichever
    // export runs.
    del::Mode workNodeMode;
    LogFormat<> starting;
    LogFormat<> done;
    Format<int64_t> exported;
    LogFormat<int32_t> fetchFailed;
};

// Serves a failed row and a failed close alike. It only records the error; the caller still has to
// end the connection.
int32_t workNodeWriteFailure(ControlBlock& cb) {
    cb.ExtErrorCode = ZOR_MIGERR_WRITE_FILE;
    setMessage(cb, kTagUD, "Error writing to ZORUT00204001.DEL (%s, %d)\n", kTagUD.text, __LINE__);
    return ZOR_MIGERR_WRITE_FILE;
}

int32_t referenceWriteFailure(ControlBlock& cb) {
    cb.ExtErrorCode = ZOR_MIGERR_WRITE_FILE;
    setMessage(cb, kTagUD, "Error writing to ZORSTRI001001.DEL (%s, %d)\n", kTagUD.text, __LINE__);
    return ZOR_MIGERR_WRITE_FILE;
}

template <class Record>
int32_t exportWork(ControlBlock& cb, const WorkExport& kind, int32_t (*cursor)(int32_t, Record*)) {
    std::string nodePath, refPath;
    if (int32_t rc = dataFilePath(cb, kWorkNodeFile, nodePath)) return rc;
    if (int32_t rc = dataFilePath(cb, kReferencesFile, refPath)) return rc;
    del::Writer nodes, refs;
    // The files are opened before connecting, so these failures need no endExport. With Truncate
    // the old rows are gone from here on, even if the connect then fails.
    if (nodes.open(nodePath, kind.workNodeMode) != 0) return openFailure(cb, nodePath);
    // Nothing here empties this file, so running an export again adds its reference rows again.
    if (refs.open(refPath, del::Mode::Append) != 0) return openFailure(cb, refPath);
    logLine(kind.starting);

    // Only negative codes count as failure; a positive one lets the export go on.
    if (int32_t rc = Connect(cb.QV7DBName, cb.QV7AdminID, cb.QV7AdminPW); rc < 0)
        return fail(cb, kTagUD, ZOR_MIGERR_CONNECT_OLD_DB, rc)
            .inserts("%d,%s,%s,%d", cb.QV7DBName, cb.QV7AdminID, rc)
            .message("Error connecting database. DB Name: %s, UserId: %s, Return Code: %ld\n", cb.QV7DBName,
                     cb.QV7AdminID, rc);
    // The cursor did not open, so only the connection is ended.
    if (int32_t rc = cursor(0, nullptr)) return endExport(cb, rc);

    const std::string_view admin = fieldText(cb.QV8AdminID);
    Record r{};
    // Serves as both the number in the position ids and the count of exported rows, so it rises
    // only after both rows are written.
    int64_t n = 0;
    int32_t rc;
    while ((rc = cursor(1, &r)) == 0) {
        const WorkRow w = workRow(r, n);
        putWorkNodeRow(nodes, w, GeneratedKey(), admin);
        if (!nodes.endRow()) {
            // The cursor is closed before the connection is ended. Rows written earlier are not
            // taken back out of the files.
            cursor(2, nullptr);
            return endExport(cb, workNodeWriteFailure(cb));
        }
        putReferenceRow(refs, w);
        if (!refs.endRow()) {
            cursor(2, nullptr);
            return endExport(cb, referenceWriteFailure(cb));
        }
        ++n;
    }
    cursor(2, nullptr);
    // Logged however the loop ended; the outcome of the last fetch is judged further down.
    logLine(kind.done);
    logText(kind.exported, n);
    // Both files are closed before either result is tested. A failed close counts as a failed
    // write and is reported ahead of a fetch error.
    const bool nodesClosed = nodes.close(), refsClosed = refs.close();
    if (!nodesClosed) return endExport(cb, workNodeWriteFailure(cb));
    if (!refsClosed) return endExport(cb, referenceWriteFailure(cb));
    // 100 is the SQL code for no more rows, the normal end of the loop.
    if (rc != 100) {
        logLine(kind.fetchFailed, rc);
        return endExport(cb, rc);
    }
    return endExport(cb, 0);
}

// The only kind that truncates: running it after the other two would discard their work-node rows.
constexpr WorkExport kWorkbaskets{del::Mode::Truncate, "%s: Starting export WB items\n",
                                  "%s: Done with export WB items\n", "WB Items exported: %d\n",
                                  "%s: FetchWBItems error rc: %ld\n"};
constexpr WorkExport kWorkflows{del::Mode::Append, "%s: Starting export of WF items\n",
                                "%s: Done with export of WF items\n", "WF items exported: %ld\n",
                                "%s: FetchWFItems error rc: %ld\n"};
constexpr WorkExport kSuspended{del::Mode::Append, "%s: Starting export of Suspsned items\n",
                                "%s: Done with export of Suspsned items\n", "Suspended items exported: %d\n",
                                "%s: FetchWFSusItems error rc: %ld\n"};

}  // namespace

// The format arguments supply the commas and the closing clause. The fourth selected column is the
// constant 2, and the order of the columns is that of the load file.
int32_t ExportLinks(ControlBlock& cb) {
    return exportTable(cb,
                       format("SELECT LINKITEMID%s CHILDITEMID%s PARENTITEMID%s 2%s CHANGED FROM KOVLINKS WHERE "
                              "LINKKIND =1 %s",
                              ",", ",", ",", ",", "FOR FETCH ONLY"),
                       kLinksFile, "ZORSTLINKSEXP.ERR");
}

int32_t ExportCheckedOut(ControlBlock& cb) {
    return exportTable(cb,
                       format("SELECT ITEMID%s USERNAME%s GROUPID%s CREATED FROM KOVCHECKEDOUT", ",", ",", ","),
                       kCheckedOutFile, "ZORSTCHECKEDOUTEXP.ERR");
}

// The cursor's record type fixes the template argument, and with it the workRow overload.
int32_t ExportWBItems(ControlBlock& cb) { return exportWork(cb, kWorkbaskets, WBItemCursor); }
int32_t ExportWFItems(ControlBlock& cb) { return exportWork(cb, kWorkflows, WFItemCursor); }
int32_t ExportSuspendedItems(ControlBlock& cb) { return exportWork(cb, kSuspended, SuspendedItemCursor); }

// Stops after a failed work-basket export, so workflow rows are not added to an incomplete file.
// Suspended items are not included; they have their own export.
int32_t ExportWipItems(ControlBlock& cb) {
    int32_t rc = ExportWBItems(cb);
    cb.ExtErrorCode = rc;
    if (rc != 0) return rc;
    rc = ExportWFItems(cb);
    cb.ExtErrorCode = rc;
    return rc;
}

}  // namespace zormig
