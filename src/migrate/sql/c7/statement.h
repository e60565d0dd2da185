// What the statement functions of ZORPMIC7's areas share: the package, the refusal of a missing
// argument, a count or lookup into one variable.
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

}  // namespace zormig::c7
