// Helpers the definition families share over their tables (rows whose first cell is the id).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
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

// The number of marker k: `null` (0 unless given) for NULL.
inline int64_t numberOf(Call& c, int k, int64_t null = 0) { return c.in(k).isNull() ? null : c.in(k).integer(); }
// The action of marker k: 0 for NULL.
inline int64_t actionOf(Call& c, int k) { return numberOf(c, k); }

// The per-language row of `table` (ID, LANGUAGE, NAME, DESCRIPTION, ...) for `id`: changed in
// place, or made from the id's other rows.
inline void setNames(Call& c, const char* table, int64_t id, const std::string& language, const Value& name,
                     const Value& desc) {
    const size_t changed = c.tables().update(
        table, [&](const Row& r) { return r.at(0).integer() == id && textOf(r.at(1)) == language; },
        [&](Row& r) {
            r.at(2) = name;
            r.at(3) = desc;
        });
    if (changed != 0) return;
    Row row;
    for (const Row& r : c.tables().rows(table))
        if (r.at(0).integer() == id) row = r;
    row.at(1) = language;
    row.at(2) = name;
    row.at(3) = desc;
    c.tables().insert(table, std::move(row));
}

// One row per id of a per-language table (ID, LANGUAGE, ...), in the order the ids first occur: the
// id's row in `language` (compared without regard to case), else its first row (also for "").
inline std::vector<Row> inLanguage(const std::vector<Row>& rows, const std::string& language) {
    std::vector<Row> picked;
    std::vector<bool> exact;
    std::map<int64_t, size_t> index;
    for (const Row& r : rows) {
        const bool match = !language.empty() && sameName(r.at(1), language);
        const auto [at, fresh] = index.emplace(r.at(0).integer(), picked.size());
        const size_t k = at->second;
        if (fresh) {
            picked.push_back(r);
            exact.push_back(match);
        } else if (match && !exact[k]) {
            picked[k] = r;
            exact[k] = true;
        }
    }
    return picked;
}

// The markers of a procedure followed by an input stream pair.
inline std::vector<Marker> withStream(std::vector<Marker> markers, const char* name) {
    for (const Marker& m : sig::streamPair(name, Dir::In)) markers.push_back(m);
    return markers;
}

// ---- records of the input streams -------------------------------------------------------------

// One element of a record as the procedures read it, by position.
struct Elem {
    int16_t id;
    uint16_t type;  // stream::SHORT, LONG or CHAR
};

inline Value readElem(stream::Reader& r, const Elem& e) {
    switch (e.type) {
        case stream::SHORT: return r.i16(e.id);
        case stream::LONG: return r.i32(e.id);
        default: return r.text(e.id);
    }
}

// `count` records of the stream at `clobMarker`, each the cells of `record` (nullopt: as many as the
// stream holds); nothing may follow. A stream of another shape throws (the call fails, 38000).
inline std::vector<Row> readRecords(Call& c, int clobMarker, std::optional<int64_t> count,
                                    std::span<const Elem> record) {
    stream::Reader r = c.reader(clobMarker);
    std::vector<Row> rows;
    for (int64_t i = 0; count ? i < *count : !r.atEnd(); ++i) {
        Row row;
        for (const Elem& e : record) row.push_back(readElem(r, e));
        rows.push_back(std::move(row));
    }
    r.expectEnd();
    return rows;
}

}  // namespace zorls::defs
