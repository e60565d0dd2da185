// Reading the cells of the tables that the list procedures answer from. Ids, user ids and language
// codes are compared without regard to case.
#pragma once

#include <cctype>
#include <string>

#include "libserver.h"

namespace zorls::cells {

inline std::string textOf(const Value& v) { return v.isNull() ? std::string() : v.bytes(); }

inline std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Column k of a row, NULL past its end.
inline Value cell(const Row& r, size_t k) { return k < r.size() ? r[k] : Value(); }
// An integer column, 0 past the end or for NULL.
inline Value number(const Row& r, size_t k) {
    const Value v = cell(r, k);
    return v.isNull() ? Value(0) : v;
}
// A text column, "" past the end or for NULL.
inline Value text(const Row& r, size_t k) { return Value(textOf(cell(r, k))); }

inline bool same(const Value& a, const std::string& b) { return upper(textOf(a)) == upper(b); }

// A filter that is NULL (or negative for numbers) takes every row.
inline bool takes(const Value& filter, const Value& v) {
    if (filter.isNull()) return true;
    if (filter.kind() == Value::Kind::Integer) return filter.integer() < 0 || v == filter;
    return same(v, filter.bytes());
}

}  // namespace zorls::cells
