// Helpers the definition families share over their tables (rows whose first cell is the id).
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "libserver.h"

namespace zorls::defs {

// The text of a cell, "" for NULL.
inline std::string textOf(const Value& v) { return v.isNull() ? std::string() : v.bytes(); }

// Names compare without regard to case.
inline bool sameName(const Value& a, const std::string& b) {
    const std::string s = textOf(a);
    return s.size() == b.size() &&
           std::equal(s.begin(), s.end(), b.begin(), [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

// The id an add hands out: from kFirstDefinitionID on, above every id of the rows.
inline int64_t nextID(const std::vector<Row>& rows) {
    int64_t next = kFirstDefinitionID;
    for (const Row& r : rows) next = std::max(next, r.at(0).integer() + 1);
    return next;
}

inline bool hasID(Call& c, const char* table, int64_t id) {
    for (const Row& r : c.tables().rows(table))
        if (r.at(0).integer() == id) return true;
    return false;
}

// A row of `table` (ID, LANGUAGE, NAME, ...) in `language` names `name`, other than of `except`.
inline bool nameTaken(Call& c, const char* table, const std::string& language, const std::string& name,
                      int64_t except = -1) {
    for (const Row& r : c.tables().rows(table))
        if (r.at(0).integer() != except && textOf(r.at(1)) == language && sameName(r.at(2), name)) return true;
    return false;
}

// The number of marker k: 0 for NULL.
inline int64_t numberOf(Call& c, int k) { return c.in(k).isNull() ? 0 : c.in(k).integer(); }
// The action of marker k: 0 for NULL.
inline int64_t actionOf(Call& c, int k) { return numberOf(c, k); }

}  // namespace zorls::defs
