// ZORSearch: a query opened by one call, fetched in batches by the next ones and closed.
//
// The open runs the procedure ZORSEARCH on a statement of the search's own, kept in the
// connection's hSearchStmt with its cursor and transaction until the hits run out or the search is
// closed. Every other call on the connection ends the search when it takes its statement, so the
// search never reads another call's rows and another call never reads the search's; a fetch after
// that is refused.
//
// The procedure's own markers:
//   10 in LONGVARCHAR(65000)  the query text
//   11 in LONGVARCHAR(65000)  the order-by clause ("" for none)
//   12/13 in                  the parameter stream: 96 LONG lStruct, 202 LONG lMaxResults,
//                             117 LONG lTimeout, 118 LONG lNumQueryParts, 119 SHORT sLatestVerOnly,
//                             120 LONG lOptRows, 121 LONG lOptLevel, 165 LONG lOptX,
//                             166 LONG lNumITypesSent, then per item type 55 LONG its id and
//                             138 LONG its view id
// Its result set: ITEMTYPEID INTEGER, ITEMID CHAR(26), VERSIONID INTEGER, COMPTYPEID INTEGER,
// COMPID CHAR(18), one row per hit.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "items/itemstream.h"
#include "runtime/admin.h"
#include "runtime/call.h"
#include "runtime/columns.h"

namespace zor {

namespace {

constexpr const char* kFn = "ZORSearch";
constexpr SQLULEN kTextColumn = ZOR_SEARCH_MAX_QUERY;
// A NULL column leaves its field 0 or empty; szViewName stays empty.
#define HIT(field) offsetof(_ZORSEARCHRESULTSTRUCT, field)
constexpr ColumnSpec kHitColumns[] = {
    col::i32(1, HIT(lItemTypeID)),
    col::text(2, HIT(szItemID), sizeof(_ZORSEARCHRESULTSTRUCT::szItemID)),
    col::i32(3, HIT(lVersionID)),
    col::i32(4, HIT(lCompTypeID)),
    col::text(5, HIT(szCompID), sizeof(_ZORSEARCHRESULTSTRUCT::szCompID)),
};
#undef HIT

// Ends the search the call works on: its statement goes (the call no longer refers to it).
void finishSearch(Call& call) {
    endSearch(call.connection());
    call.adoptStatement(SQL_NULL_HSTMT);
}

int32_t refuse(Call& call, const char* message, bool exitEntry) {
    call.trace(message);
    call.rc()->lRC = ZOR_RC_INVALID_PARAMETER;
    return exitEntry ? call.exit() : ZOR_RC_INVALID_PARAMETER;
}

// `parmsBad`: the parameters failed the probe (made with the handles).
int32_t open(Call& call, const char* query, const _ZORSEARCHPARMSSTRUCT* parms, bool parmsBad) {
    _ZORRC_STRUCT* rc = call.rc();
    _ZORCONNECTSTRUCT* conn = call.connection();
    if (parmsBad) return refuse(call, "Invalid pointer to search parameters", false);
    const char* orderBy = parms->pszOrderByClause ? parms->pszOrderByClause : "";
    const int32_t types = parms->lNumITypesSent;
    {
        // The order-by clause and both item-type lists in one kernel call, ahead of their checks.
        ProbeAhead ahead;
        ahead.walk([&](const ProbeAhead::Level& level) {
            level.records(orderBy, 1);
            level.records(parms->plAllItemTypeIDs, types);
            level.records(parms->plAllItemTypeViewIDs, types);
        });
        if (badText(CheckPointer(orderBy, 1) != 0, orderBy, ZOR_SEARCH_MAX_QUERY))
            return refuse(call, "Invalid pointer/length to OrderBy Clause", false);
        if (types < 0) return refuse(call, "Invalid value for lNumITypesSent", false);
        if (types > 0 && (!recordsReadable(parms->plAllItemTypeIDs, types, sizeof(int32_t)) ||
                          !recordsReadable(parms->plAllItemTypeViewIDs, types, sizeof(int32_t))))
            return refuse(call, "Invalid pointer to item-type lists", false);
    }

    // The search's statement is its own; it goes unless the open hands it to the connection.
    struct Kept {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ~Kept() {
            if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
    } kept;
    const SQLRETURN prep = call.prepare("ZORSEARCH", 13, Statement::Kept);
    kept.stmt = call.statement();
    if (!sqlOk(prep)) return prep;

    StreamHolder stream(conn, rc);
    int32_t code = stream.start();
    if (code == 0)
        code = ZORParmBuild(stream.get(), {pe::i32(ZOR_ELEM_STRUCT_ID, parms->lStruct),
                                         pe::i32(ZOR_ELEM_MAX_RESULT_SET_SIZE, parms->lMaxResults),
                                         pe::i32(ZOR_ELEM_QUERY_TIMEOUT, parms->lTimeout),
                                         pe::i32(ZOR_ELEM_NUM_QUERY_PARTS, parms->lNumQueryParts),
                                         pe::i16(ZOR_ELEM_LATEST_VERSION_ONLY, parms->sLatestVerOnly),
                                         pe::i32(ZOR_ELEM_OPT_ROWS, parms->lOptRows),
                                         pe::i32(ZOR_ELEM_OPT_LEVEL, parms->lOptLevel),
                                         pe::i32(ZOR_ELEM_OPT_X, parms->lOptX),
                                         pe::i32(ZOR_ELEM_NUM_OF_ITEM_TYPES, types)});
    for (int32_t i = 0; code == 0 && i < types; ++i)
        code = ZORParmBuild(stream.get(), {pe::i32(ZOR_ELEM_ITEM_TYPE_ID, parms->plAllItemTypeIDs[i]),
                                         pe::i32(ZOR_ELEM_ITEM_TYPE_VIEW_ID, parms->plAllItemTypeViewIDs[i])});
    if (code != 0) {
        if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("ZORParmBuild Error.");
        return rc->lRC = ZOR_RC_STREAM_BUILD_ERROR;
    }

    call.bindCommon();
    call.inText(query, kTextColumn, static_cast<SQLLEN>(std::strlen(query) + 1), SQL_LONGVARCHAR);
    call.inText(orderBy, kTextColumn, static_cast<SQLLEN>(std::strlen(orderBy) + 1), SQL_LONGVARCHAR);
    call.stream(stream.ps(), false);
    if (rc->lRC != 0) return call.exit();
    if (call.execute("Call stored procedure") != 0) return call.exit();
    // The cursor and its transaction stay open for the fetches.
    conn->hSearchStmt = kept.stmt;
    kept.stmt = SQL_NULL_HSTMT;
    return call.finish();
}

int32_t fetch(Call& call, const _ZORSEARCHPARMSSTRUCT* parms, bool parmsBad) {
    _ZORRC_STRUCT* rc = call.rc();
    SQLHSTMT stmt = sqlHandle(call.connection()->hSearchStmt);
    if (!stmt) return refuse(call, "No open search on the connection", true);
    if (parmsBad) return refuse(call, "Invalid pointer to search parameters", false);
    const int32_t max = parms->lMaxResults;
    if (max < 0) return refuse(call, "Invalid value for lMaxResults", false);
    call.adoptStatement(stmt);

    // A search whose rows cannot all be handed over is over.
    auto fail = [&]() {
        call.rollback();
        finishSearch(call);
        return rc->lRC;
    };
    if (call.traceOn(ZOR_TRACE_DATA)) call.trace("Search Results");
    RowReader reader(call, RowSchema{kHitColumns, sizeof(_ZORSEARCHRESULTSTRUCT), ZOR_STRUCTID_SEARCH_RESULT});
    if (reader.bind() != 0) return fail();

    bool end = false;
    while (!end && reader.count() < static_cast<size_t>(max)) {
        const RowReader::Fetched got = reader.next();
        if (got == RowReader::Fetched::End) {
            end = true;
            break;
        }
        if (got != RowReader::Fetched::Row) return fail();
        if (call.traceOn(ZOR_TRACE_DATA)) {
            const auto* hit = static_cast<const _ZORSEARCHRESULTSTRUCT*>(reader.last());
            call.trace(format("ItemTypeID %.4d  ItemID %-20s  VersionID %.4d  CompTypeID %.4d  CompID %-40s",
                              hit->lItemTypeID, hit->szItemID, hit->lVersionID, hit->lCompTypeID, hit->szCompID)
                           .c_str());
        }
    }
    ListRows rows;
    if (reader.handOut(rows) != 0) return fail();
    if (end) {
        // The hits are all taken: the search is over.
        call.closeCursor();
        finishSearch(call);
        // A failed commit hands nothing back.
        if (call.commit() != 0) {
            std::free(rows.rows);
            return call.exit();
        }
    }
    rc->lParam1 = rows.count;
    rc->pParam1 = rows.rows;
    return call.finish();
}

int32_t close(Call& call) {
    if (SQLHSTMT stmt = sqlHandle(call.connection()->hSearchStmt)) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        endSearch(call.connection());
    }
    call.commit();
    return call.finish();
}

int32_t search(Call& call, int32_t* plAction, char* pszQuery, _ZORSEARCHPARMSSTRUCT* parms) {
    if (call.traceOn(ZOR_TRACE_DATA))
        call.trace("Input", {tp::raw("Action      ", plAction, kTraceNumber, 4, 1), tp::text("Query       ", pszQuery)});
    // The three were probed with the handles.
    if (call.argumentBad(0)) return refuse(call, "Invalid pointer to action", true);
    const int32_t action = *plAction;
    if (action < ZOR_SEARCH_FETCH || action > ZOR_SEARCH_CLOSE) return refuse(call, "Invalid action", true);
    if (badText(call.argumentBad(1), pszQuery, ZOR_SEARCH_MAX_QUERY))
        return refuse(call, "Invalid pointer/length to Query String", false);
    switch (action) {
        case ZOR_SEARCH_OPEN: return open(call, pszQuery, parms, call.argumentBad(2));
        case ZOR_SEARCH_CLOSE: return close(call);
        default: return fetch(call, parms, call.argumentBad(2));
    }
}

}  // namespace

}  // namespace zor

extern "C" ZOR_API int32_t ZORSearch(void* hConnection, void* hSession, int32_t* plAction, char* pszQuery,
                                     _ZORSEARCHPARMSSTRUCT* pSearchParms, _ZORRC_STRUCT* pRC) {
    using namespace zor;
    try {
        Call call(kFn, hConnection, hSession, pRC, {plAction, pszQuery, pSearchParms});
        if (call.check()) return call.check();
        try {
            return search(call, plAction, pszQuery, pSearchParms);
        } catch (const std::bad_alloc&) {
            // Whatever the search had is given up.
            pRC->lRC = ZOR_RC_NO_MEMORY;
            pRC->pParam1 = nullptr;
            call.rollback();
            finishSearch(call);
            return pRC->lRC;
        }
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}
