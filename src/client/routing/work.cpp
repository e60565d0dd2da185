// Work lists and work: ZORGetWorkList, ZORGetWork and ZORGetItemRouting, each one call of its
// procedure on the routing frame, reading the work-package result set.
//
// ZORGETWORKLIST, markers from 10 on: 10 CHAR(26) work-list item id, 11 CHAR(32) work-list name, 12
// CHAR(32) assigned user, 13 SMALLINT counting flag, 14 out INTEGER the count (in listing mode the
// most rows to take, 0 for no limit). One result set: the work packages, 22 columns.
// ZORGETWORK: 10 SMALLINT type, 11 CHAR(18) work-package component id (type 0), CHAR(26) work-list
// item id (type 1) or CHAR(32) work-list name (any other type), 12 CHAR(26) the current work node
// (type 0; NULL otherwise), 13 CHAR(32) assigned user, 14 SMALLINT check-out flag, 15 CHAR(3)
// language. Up to three result sets: the work package (20 columns), its resume list (skipped), its
// container data (name CHAR(32), value CHAR(254); traced only).
// ZORGETITEMROUTING: 10 CHAR(26) item id. One result set: the work package, 20 columns.
//
// What the calls hand back are plain allocations of exactly the rows taken.
#include <cstdlib>
#include <cstring>

#include "routing/frame.h"

namespace zor::routing {

namespace {

constexpr int32_t kCompIDWidth = 18;
constexpr int32_t kItemIDWidth = 26;
constexpr int32_t kNameWidth = 32;
constexpr int32_t kNoLimit = 1000000;  // rows a work list takes when the server names no count
constexpr const char* kAssignedUser = "Invalid pointer/length to AssignedUserID";

using W = _ZORWORKLISTRESULTSTRUCT;

MarkerSpec charIn(const char* text, SQLULEN size) {
    return {.kind = MarkerKind::Char, .value = const_cast<char*>(text), .size = size};
}

// The rows of the work-package set as records of W.
RowSchema workRows(size_t columns, size_t maxRows = 0) {
    return {kWorkColumns.first(columns), sizeof(W), ZOR_STRUCTID_WORKLIST_RESULT, maxRows};
}

// The one work package of ZORGetWork and ZORGetItemRouting: binds the 20 columns, fetches once and
// takes the row into a record of its own. Returns Row (the record in `record`), End (lRC 7503), or
// Failed: a column that could not be bound, a failed fetch or a record that could not be allocated
// (lRC 7015 or 7000; rolled back, the call returns at once).
RowReader::Fetched fetchWorkPackage(Call& call, RowReader& reader, W*& record) {
    record = nullptr;
    if (reader.bind() != 0) {
        call.rollback();
        return RowReader::Fetched::Failed;
    }
    if (call.traceOn(ZOR_TRACE_DATA)) call.trace("GetWork Results");
    const RowReader::Fetched f = reader.next();
    if (f == RowReader::Fetched::End) {
        call.rc()->lRC = ZOR_RC_NO_WORK;
        return f;
    }
    ListRows rows;
    if (f != RowReader::Fetched::Row || reader.handOut(rows) != 0) {
        call.rollback();
        return RowReader::Fetched::Failed;
    }
    record = static_cast<W*>(rows.rows);
    if (call.traceOn(ZOR_TRACE_DATA))
        traceWorkRow(call, *record, static_cast<int16_t>(reader.number(kWPVersionColumn)), RowTrace::LinePerValue);
    return f;
}

// The container set of ZORGetWork, after the resume list is skipped unread: traced, not handed back.
// A column bind that fails leaves 7015 in the block and fetches nothing; the rows end at the first
// fetch that does not answer SQL_SUCCESS.
void traceContainerData(Call& call) {
    SQLHSTMT stmt = call.statement();
    SQLMoreResults(stmt);
    const SQLRETURN moved = SQLMoreResults(stmt);
    if (moved != SQL_SUCCESS && moved != SQL_SUCCESS_WITH_INFO) return;
    SQLFreeStmt(stmt, SQL_UNBIND);  // the work package's columns are not the container set's
    char name[kNameWidth + 1] = {};
    char value[255] = {};
    SQLLEN ind[2] = {};
    if (call.bindCol(1, SQL_C_CHAR, name, sizeof name, &ind[0]) != 0 ||
        call.bindCol(2, SQL_C_CHAR, value, sizeof value, &ind[1]) != 0)
        return;
    const bool data = call.traceOn(ZOR_TRACE_DATA);
    if (data) call.trace("ContainerData Results");
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        if (ind[0] == SQL_NULL_DATA) name[0] = '\0';
        if (ind[1] == SQL_NULL_DATA) value[0] = '\0';
        if (data)
            call.trace("<CONTINUE>", {tp::text("Container Data Name", name), tp::text("Container Data Val", value)});
    }
}

// Commits; a failed commit hands nothing back. Then the timing and exit entries.
int32_t commitAndHandOver(Call& call, W* record) {
    call.commit();
    if (call.endFailed()) {
        std::free(record);
    } else {
        call.rc()->pParam1 = record;
    }
    return call.finish();
}

}  // namespace

}  // namespace zor::routing

using namespace zor;
using namespace zor::routing;

extern "C" ZOR_API int32_t ZORGetWorkList(void* hConnection, void* hSession, const char* pszWListItemID,
                                          const char* pszWListName, const char* pszAssignedUserID,
                                          short* psCountFlag, int32_t* plCount, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        RoutingCall rc(kGetWorkList, hConnection, hSession, pRC);
        if (rc.check()) return rc.check();
        if (!rc.prepare()) return pRC->lRC;
        rc.input({text(pszWListItemID), text(pszWListName), number(psCountFlag), text(pszAssignedUserID)});
        const Check checks[] = {
            textCheck(pszWListItemID, "Invalid pointer/length to WorkListItemID", kItemIDWidth),
            textCheck(pszWListName, "Invalid pointer/length to WorkListName", kNameWidth),
            pointerCheck(psCountFlag, "Invalid pointer to CountFlag"),
            pointerCheck(plCount, "Invalid pointer to Count"),
            textCheck(pszAssignedUserID, kAssignedUser, kNameWidth),
        };
        if (rc.refused(checks)) return pRC->lRC;

        Call& call = rc.call();
        const int16_t countFlag = *psCountFlag;
        const MarkerSpec markers[] = {
            charIn(pszWListItemID, kItemIDWidth),
            charIn(pszWListName, kNameWidth),
            charIn(pszAssignedUserID, kNameWidth),
            {.kind = MarkerKind::SmallInt, .value = const_cast<int16_t*>(&countFlag)},
            {.kind = MarkerKind::Integer, .value = plCount, .io = Io::Out},
        };
        if (rc.bindFailed(markers)) return pRC->lRC;
        // The work list never ends its transaction: the connection's next call does.
        if (call.execute(kGetWorkList.callText, /*rollbackOnFailure=*/false, __LINE__) != 0) return call.exit();
        if (countFlag != 0) {
            pRC->lParam1 = *plCount;
            return call.finish();
        }

        RowReader reader(call, workRows(kWorkColumns.size()));
        if (reader.bind() != 0) return pRC->lRC;
        if (call.traceOn(ZOR_TRACE_DATA)) call.trace("GetWorkList Results");
        // The count the procedure left is the most rows to take.
        int32_t limit = *plCount;
        if (limit == 0) *plCount = limit = kNoLimit;
        const bool data = call.traceOn(ZOR_TRACE_DATA);
        while (static_cast<int64_t>(reader.count()) < limit) {
            const RowReader::Fetched f = reader.next();
            if (f == RowReader::Fetched::End) {
                call.closeCursor();
                break;
            }
            if (f != RowReader::Fetched::Row) return pRC->lRC;  // 7015; the rows taken are released
            if (data)
                traceWorkRow(call, *static_cast<const W*>(reader.last()),
                             static_cast<int16_t>(reader.number(kWPVersionColumn)), RowTrace::OneLine);
        }
        ListRows rows;
        if (reader.handOut(rows) != 0) return pRC->lRC;
        pRC->lParam1 = rows.count;
        pRC->pParam1 = rows.rows;
        return call.finish();
    });
}

extern "C" ZOR_API int32_t ZORGetWork(void* hConnection, void* hSession, short* psType, const char* pszIDString,
                                      const char* pszCurrentWNItemID, const char* pszAssignedUserID,
                                      short* psChkOutFlag, const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        RoutingCall rc(kGetWork, hConnection, hSession, pRC);
        if (rc.check()) return rc.check();
        if (!rc.prepare()) return pRC->lRC;
        rc.input({number(psType), text(pszIDString), text(pszCurrentWNItemID), text(pszAssignedUserID),
                  number(psChkOutFlag), text(pszLanguageCode)});
        const Check typeCheck[] = {pointerCheck(psType, "Invalid pointer to Type")};
        if (rc.refused(typeCheck)) return pRC->lRC;

        // The type says what the id string names.
        const int16_t type = *psType;
        const bool byPackage = type == 0;
        const int32_t idWidth = byPackage ? kCompIDWidth : type == 1 ? kItemIDWidth : kNameWidth;
        const char* idMessage = byPackage   ? "Invalid pointer/length to WPCompID"
                                : type == 1 ? "Invalid pointer/length to WorkListItemID"
                                            : "Invalid pointer/length to WorkListName";
        const Check checks[] = {
            textCheck(pszIDString, idMessage, idWidth),
            byPackage ? textCheck(pszCurrentWNItemID, "Invalid pointer/length to CurrentWNItemID", kItemIDWidth)
                      : noCheck(),
            pointerCheck(psChkOutFlag, "Invalid pointer to CheckOutFlag"),
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            textCheck(pszAssignedUserID, kAssignedUser, kNameWidth),
        };
        if (rc.refused(checks)) return pRC->lRC;

        Call& call = rc.call();
        const int16_t checkOut = *psChkOutFlag;
        char language[4] = {};
        std::memcpy(language, rc.state().language(), sizeof language);
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = const_cast<int16_t*>(&type)},
            charIn(pszIDString, static_cast<SQLULEN>(idWidth)),
            charIn(byPackage ? pszCurrentWNItemID : nullptr, kItemIDWidth),  // NULL unless by package
            charIn(pszAssignedUserID, kNameWidth),
            {.kind = MarkerKind::SmallInt, .value = const_cast<int16_t*>(&checkOut)},
            charIn(language, 3),
        };
        if (rc.bindFailed(markers)) return pRC->lRC;
        if (call.execute(kGetWork.callText) != 0) return call.exit();  // rolled back

        RowReader reader(call, workRows(kWorkColumnsShort, 1));
        W* record = nullptr;
        const RowReader::Fetched f = fetchWorkPackage(call, reader, record);
        if (f == RowReader::Fetched::Failed) return pRC->lRC;
        if (f == RowReader::Fetched::Row) traceContainerData(call);
        call.closeCursor();
        // Committed also without work and after a container set that could not be bound.
        return commitAndHandOver(call, record);
    });
}

extern "C" ZOR_API int32_t ZORGetItemRouting(void* hConnection, void* hSession, const char* pszItemID,
                                             _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        RoutingCall rc(kGetItemRouting, hConnection, hSession, pRC);
        if (rc.check()) return rc.check();
        if (!rc.prepare()) return pRC->lRC;
        rc.input({text(pszItemID)});
        const Check checks[] = {textCheck(pszItemID, "Invalid pointer/length to Item ID", kItemIDWidth)};
        if (rc.refused(checks)) return pRC->lRC;
        const MarkerSpec markers[] = {charIn(pszItemID, kItemIDWidth)};
        if (rc.bindFailed(markers)) return pRC->lRC;
        Call& call = rc.call();
        if (call.execute(kGetItemRouting.callText) != 0) return call.exit();  // rolled back

        RowReader reader(call, workRows(kWorkColumnsShort, 1));
        W* record = nullptr;
        const RowReader::Fetched f = fetchWorkPackage(call, reader, record);
        if (f == RowReader::Fetched::Failed) return pRC->lRC;
        const int32_t before = pRC->lRC;  // 0, or 7503 without a row
        if (call.closeCursorChecked() != before) {
            std::free(record);
            call.rollback();
            return call.exit();
        }
        return commitAndHandOver(call, record);
    });
}
