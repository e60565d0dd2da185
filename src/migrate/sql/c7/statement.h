// What the statement functions of ZORPMIC7's areas share: the package, the refusal of a missing
// argument, a count or lookup into one variable, a lookup that returns its value, the actions of
// a cursor but its fetch, a cursor closed after a failure, the test of an id that names a table or
// column.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "migrate/sql/zorpmic7.h"

namespace zormig::c7 {

inline sql::Package& pkg() { return zorpmic7().package; }

// A null pointer that a call would read or write.
inline int32_t badArgument() { return pkg().refuse(sql::kSqlBadArgument); }

// A single-row query of one output into *value (kSqlBadArgument when value is null).
template <class T>
int32_t queryInto(const sql::Section& s, std::initializer_list<sql::In> in, T* value) {
    if (!value) return badArgument();
    return pkg().run(s, in, {*value});
}

// The result of a lookup that returns its value: the value, 0 without row (or after a warning),
// the negative code of a failure.
inline int32_t valueOrCode(int32_t code, int32_t value) { return code == 0 ? value : code < 0 ? code : 0; }

// Closes the cursor of `s` after `failure`, which stays the outcome in the SQLCA.
inline int32_t closeAfter(const sql::Section& s, int32_t failure) {
    sql::Package& p = pkg();
    const sql::Sqlca kept = p.sqlca();
    p.close(s);
    p.sqlca() = kept;
    return failure;
}

// Whether an id fits the five digits of a table or column name (AVT00006, ATTRIBUTE00040).
constexpr bool nameId(int32_t id) { return id >= 0 && id <= kMaxNameId; }

// A cursor's open (with its inputs), its close, or the package's last code for an action other
// than 0, 1 and 2; a fetch (1) comes here only without a record to fill: kSqlBadArgument.
//   if (action != 1 || !record) return cursorAction(action, kACLCursor);
//   return pkg().fetch(kACLCursor, {record->lOldCode, ...});
inline int32_t cursorAction(int32_t action, const sql::Section& s, std::initializer_list<sql::In> in = {}) {
    if (action == 1) return badArgument();
    return pkg().cursor(action, s, in, {});
}

}  // namespace zormig::c7
