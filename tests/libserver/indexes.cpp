// Family "indexes": indexes on the tables of component types, as the database's catalogue keeps
// them.
//
// Table:
//   INDEXES  (COMPTYPEID INTEGER, NAME text, SCHEMA text, UNIQUERULE text, COLCOUNT INTEGER,
//            COLNAME text, COLSEQ INTEGER, COLORDER text): one row per column of an index, the
//            index's own cells repeated on each; SCHEMA the connect user upper-cased, UNIQUERULE
//            "U" (unique) or "D" (duplicates allowed), COLNAME the upper-cased name of the
//            column's attribute in ATTRIBUTES, COLSEQ from 1, COLORDER "A" (order 0) or "D" (1).
//            Index names compare without regard to case. Written by ZORDEFINDEXONCOMP, read by
//            ZORLISTINDEXONCOMP (tests may seed names longer than a definition gives).
//
// Procedures:
//   ZORDEFINDEXONCOMP   10 action SMALLINT, 11 name CHAR(32), 12 flag SMALLINT, 13 component type
//                       INTEGER, 14 count SMALLINT, 15/16 the stream: per column 111 LONG attribute,
//                       112 LONG composite, 113 SHORT order. Create (1): the count columns exactly
//                       (a stream of another shape fails the call, 38000), at least one; the type in
//                       COMPTYPES and each attribute one of its COMPATTRS (kUnknownDefinition); a
//                       flag or an order other than 0 and 1 kInvalidRequest; a name that exists
//                       already kSqlRefused with kDuplicateKey. Drop (3): 14 NULL (else
//                       kInvalidRequest), the stream's columns read and ignored, as are the flag
//                       and the type; an unknown name kUnknownDefinition; the index's rows removed.
//                       Another action kInvalidRequest.
//   ZORLISTINDEXONCOMP  10 component type INTEGER (-1: every type): one result set of its rows in
//                       table order, COMPTYPEID INTEGER, NAME VARCHAR(128), SCHEMA VARCHAR(128),
//                       UNIQUERULE CHAR(1), COLCOUNT INTEGER, COLNAME VARCHAR(128), COLSEQ INTEGER,
//                       COLORDER CHAR(1).
#include <optional>
#include <string>
#include <vector>

#include "cells.h"
#include "definitions.h"
#include "server_internal.h"

namespace zorls {

namespace {

using defs::actionOf;
using defs::Elem;
using defs::hasID;
using defs::textOf;

const Elem kColumn[] = {{111, stream::LONG}, {112, stream::LONG}, {113, stream::SHORT}};

bool named(const Row& r, const std::string& name) { return defs::sameName(r.at(1), name); }

// The column of attribute `attr` on the table of `type` (nullopt: no attribute of the type).
std::optional<std::string> columnName(Call& c, int64_t type, const Value& attr) {
    bool ofType = false;
    for (const Row& r : c.tables().rows("COMPATTRS")) ofType = ofType || (r.at(0).integer() == type && r.at(1) == attr);
    if (!ofType) return std::nullopt;
    for (const Row& r : c.tables().rows("ATTRIBUTES"))
        if (r.at(0) == attr) return cells::upper(textOf(r.at(2)));
    return std::nullopt;
}

void defineIndex(Call& c) {
    const int64_t action = actionOf(c, 10);
    const std::string name = textOf(c.in(11));
    const bool create = action == 1;
    std::optional<int64_t> count;
    if (create) count = defs::numberOf(c, 14);
    const std::vector<Row> columns = defs::readRecords(c, 15, count, kColumn);
    auto known = [&] {
        for (const Row& r : c.tables().rows("INDEXES"))
            if (named(r, name)) return true;
        return false;
    };
    if (action == 3) {
        if (!c.in(14).isNull()) return c.setCodes(kInvalidRequest);
        if (!known()) return c.setCodes(kUnknownDefinition);
        c.tables().erase("INDEXES", [&](const Row& r) { return named(r, name); });
        return;
    }
    if (!create) return c.setCodes(kInvalidRequest);
    const int64_t type = defs::numberOf(c, 13);
    const int64_t flag = defs::numberOf(c, 12, -1);
    if (!hasID(c, "COMPTYPES", type)) return c.setCodes(kUnknownDefinition);
    if (columns.empty() || (flag != 0 && flag != 1)) return c.setCodes(kInvalidRequest);
    std::vector<std::string> names;
    for (const Row& col : columns) {
        const std::optional<std::string> column = columnName(c, type, col.at(0));
        if (!column) return c.setCodes(kUnknownDefinition);
        if (col.at(2).integer() != 0 && col.at(2).integer() != 1) return c.setCodes(kInvalidRequest);
        names.push_back(*column);
    }
    if (known()) return c.setCodes(kSqlRefused, 0, kDuplicateKey);
    const std::string schema = cells::upper(connectUser(c));
    const auto colCount = static_cast<int64_t>(columns.size());
    for (size_t k = 0; k < columns.size(); ++k)
        c.tables().insert("INDEXES", {type, name, schema, flag == 1 ? "U" : "D", colCount, names[k],
                                      static_cast<int64_t>(k + 1), columns[k].at(2).integer() == 0 ? "A" : "D"});
}

void listIndexes(Call& c) {
    ResultSet rs{{Column::integer("COMPTYPEID"), Column::varchar("NAME", 128), Column::varchar("SCHEMA", 128),
                  Column::chr("UNIQUERULE", 1), Column::integer("COLCOUNT"), Column::varchar("COLNAME", 128),
                  Column::integer("COLSEQ"), Column::chr("COLORDER", 1)},
                 {}};
    const int64_t type = defs::numberOf(c, 10);
    for (const Row& r : c.tables().rows("INDEXES"))
        if (type == -1 || r.at(0).integer() == type) rs.rows.push_back(r);
    c.addResultSet(std::move(rs));
}

const Family family("indexes", [](Server& s) {
    using namespace sig;
    s.define(Procedure::withCommon("ZORDEFINDEXONCOMP",
                                   defs::withStream({smallint("action"), chr("name", 32), smallint("flag"),
                                                     integer("compTypeID"), smallint("count")},
                                                    "columns")));
    s.define(Procedure::withCommon("ZORLISTINDEXONCOMP", {integer("compTypeID")}));
    s.onCall("ZORDEFINDEXONCOMP", defineIndex);
    s.onCall("ZORLISTINDEXONCOMP", listIndexes);
});

}  // namespace

}  // namespace zorls
