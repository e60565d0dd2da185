/*
 * Carries a list call from the probing of its arguments to the rows handed back. runList sets up
 * the Call, prepares the procedure, lets the steps check their arguments and then goes through
 * cachedList, giving it fetchRows as the way to read from the database. fetchRows binds the common
 * markers before the steps' own, reads the rows through RowReader and commits before it hands them
 * out.
 */
#include "objects/lists.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace zor {

namespace {

int32_t fetchRows(const ListSpec& spec, ListSteps& steps, Call& call, ListRows& out) {
    _ZORRC_STRUCT* rc = call.rc();
    call.bindCommon();
    steps.bind(call);
    if (rc->lRC != 0) return rc->lRC;
    if (call.execute(spec.callText) != 0) return rc->lRC;  // rolled back

    const RowSchema schema{spec.columns, static_cast<size_t>(spec.list.rowSize), spec.list.type, 0, spec.secret};
    RowReader rows(call, schema);
    if (rows.bind() != 0 || steps.bindColumns(call) != 0) {
        call.rollback();
        return rc->lRC;
    }
    if (spec.fetchTitle && call.traceOn(ZOR_TRACE_DATA)) call.trace(spec.fetchTitle);
    // A failed fetch, or rows that cannot be kept, release what was read and roll back.
    for (;;) {
        const RowReader::Fetched f = rows.next();
        if (f == RowReader::Fetched::End) break;
        if (f != RowReader::Fetched::Row) {
            // Only the cap gets its code here; for another failure lRC is returned as it stands.
            if (f == RowReader::Fetched::OverCap) rc->lRC = ZOR_RC_NO_MEMORY;
            call.rollback();
            return rc->lRC;
        }
        steps.complete(rows.last());
        if (call.traceOn(ZOR_TRACE_DATA)) steps.traceRow(call, rows.last());
    }
    if (!spec.closeChecked) {
        call.closeCursor();
    } else if (call.closeCursorChecked() != 0) {
        call.rollback();
        return rc->lRC;
    }
    // A list whose commit failed hands nothing back.
    if (call.commit() != 0) return rc->lRC;
    // Tested after the commit, so an empty list ends its transaction normally and still returns an
    // error.
    if (rows.count() == 0) {
        if (spec.noRowAlways || call.traceOn(ZOR_TRACE_FLOW)) call.trace(spec.noRowText);
        return rc->lRC = ZOR_RC_INVALID_PARAMETER;
    }
    return rows.handOut(out);
}

}  // namespace

bool refuseArgument(Call& call, const char* message) {
    call.trace(message);
    call.rc()->lRC = ZOR_RC_INVALID_PARAMETER;
    return false;
}

bool listLanguage(Call& call, const char* given, bool bad, char (&language)[4]) {
    std::memset(language, 0, sizeof language);
    if (bad || given[0] == '\0') {
        const char* own = call.session()->szLanguage;
        std::memcpy(language, own, strnlen(own, 3));
        return true;
    }
    // Looking at four characters is enough to tell three from more: two give 2, four or longer
    // give 4, and both are refused.
    if (strnlen(given, 4) != 3) return refuseArgument(call, "Invalid length to language code");
    std::memcpy(language, given, 3);
    return true;
}

int32_t runList(const ListSpec& spec, ListSteps& steps, void* hConnection, void* hSession, _ZORRC_STRUCT* pRC) {
    try {
        const void* arguments[kListArguments];
        // The steps report how many slots they wrote and the rest are marked as not probed; with
        // two arguments, slots 2 and 3.
        std::fill(arguments + steps.arguments(arguments), std::end(arguments), kNotProbed);
        Call call(spec.function, hConnection, hSession, pRC, arguments);
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare(spec.procedure, spec.markers);
        if (!sqlOk(prep)) return prep;
        if (!steps.check(call)) return pRC->lRC;
        const ListFetch fetch = [&](ListRows& out) { return fetchRows(spec, steps, call, out); };
        // This inner handler exists because rolling back needs call, which the outer one cannot
        // reach.
        try {
            if (steps.hasFilter)
                return cachedList(call, spec.list, steps.id, steps.language, {lf::number(steps.filter)}, fetch);
            return cachedList(call, spec.list, steps.id, steps.language, {}, fetch);
        } catch (const std::bad_alloc&) {
            // Only reading the rows allocates: the cursor may be open, the transaction is.
            pRC->lRC = ZOR_RC_NO_MEMORY;
            pRC->pParam1 = nullptr;
            pRC->lParam1 = 0;
            call.rollback();
            return pRC->lRC;
        }
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}

}  // namespace zor
