// Family "itemtypes": item types, the relations between them, item-type views and auto-foldering
// rules.
//
// Tables (the item-type retrieval, getitemtype.cpp, reads them back; ZORGETITEM reads ITVIEWCOMPS):
//   ITEMTYPES     (ID INTEGER, LANGUAGE text, NAME text, DESCRIPTION text, then the values of markers
//                 14 to 28 and 30 to 32 in marker order: CLASS, ACLFLAG, ACLCODE, RMCODE, COLLCODE,
//                 PREFETCHCOLLCODE, RETENTIONUNIT, RETENTION, QUBCLASSID, AUTOLINKENABLE,
//                 AUTOLINKSMS, SEGMENTTHRESHOLD, PARTITIONTHRESHOLD, VERSIONCONTROL, VERSIONMAX,
//                 EVENTFLAG INTEGER, PROCESSNAME text, PRIORITY INTEGER, then USERID text)
//                 one row per item type and language, 23 cells; the values are the same in every
//                 language of an id; USERID the connect user of the last define. Written by
//                 ZORDEFINEITEMTYPE. Two trailing cells that no define sends may follow (tests seed
//                 them; getitemtype.cpp reads 0 without them): SEGMENTID, PARTITIONID INTEGER.
//   ITEMTYPERELS  (SOURCE INTEGER, TARGET INTEGER, RMCODE, COLLCODE INTEGER, ACL INTEGER,
//                 PREFETCHCOLLCODE, VERSIONCONTROL INTEGER): one row per relation, a relation being
//                 its pair of item types. Written by ZORDEFITEMTYPEREL, read by ZORLISTITEMTYPEREL.
//   ITVIEWS       (ID INTEGER, LANGUAGE text, NAME text, DESCRIPTION text, ITEMTYPEID INTEGER,
//                 ACLCODE INTEGER, USERID text): one row per item-type view and language; written by
//                 ZORDEFITEMTYPEVIEW.
//   ITVIEWCOMPS   (ITVIEWID INTEGER, LEVEL INTEGER, COMPVIEWID INTEGER): the component views of an
//                 item-type view in the order the add sent them; LEVEL the depth of the view's
//                 component type (1 for a type whose PARENTID names no component type of
//                 COMPTYPES, one more per ancestor). Written by ZORDEFITEMTYPEVIEW, read by
//                 ZORGETITEM.
//   AUTOFOLDER    (SOURCEITEMTYPEID, SOURCECOMPTYPEID, TARGETITEMTYPEID, TARGETCOMPTYPEID,
//                 LINKTYPE, ATTRID, COMPOSITEID, SEQUENCE INTEGER): one row per rule, in stream
//                 order; a rule is its two item and component types with its attribute and
//                 composite, LINKTYPE and SEQUENCE its settings. Written by ZORDEFINEAUTOFLDR.
//
// Procedures (a stream of another shape than its count says fails the call, 38000; an id the
// tables lack is kUnknownDefinition, an action outside 1 to 3 kInvalidRequest; an add of a
// relation or rule that exists already is kSqlRefused with kDuplicateKey as extended code):
//   ZORDEFINEITEMTYPE   10 action SMALLINT, 11 language CHAR(3), 12 name CHAR(32), 13 description
//                       CHAR(254), 14 to 22 and 25 to 28 as the ITEMTYPES columns (SMALLINT or
//                       INTEGER as the client sends them), 23 and 24 the auto-link flags INTEGER
//                       bound from 16-bit values (shortAsInteger),
//                       29 id INTEGER in/out, 30 event flag SMALLINT, 31 process name CHAR(32), 32
//                       priority INTEGER. Add: a name the language knows is kDuplicateName; the new
//                       id (from 1000) in 29. Update: the name and description in the language,
//                       the values in every language. Delete: the type's rows removed.
//   ZORDEFITEMTYPEREL   10 action SMALLINT, 11 count SMALLINT, 12/13 the stream: per relation 96
//                       LONG (1055, else kInvalidRequest), 55 LONG source, 55 LONG target, and on
//                       add or update 88 SHORT, 27 SHORT, 136 LONG, 27 SHORT, 148 SHORT. Add: both
//                       types in ITEMTYPES. Update: the settings of known relations replaced.
//                       Delete: known relations removed. Nothing is written unless every relation
//                       passes.
//   ZORLISTITEMTYPEREL  10 source, 11 target INTEGER (negative: any): one result set of the
//                       matching rows in table order, SOURCE INTEGER, TARGET INTEGER, RMCODE
//                       SMALLINT, COLLCODE SMALLINT, ACL INTEGER, PREFETCHCOLLCODE SMALLINT,
//                       VERSIONCONTROL SMALLINT.
//   ZORDEFITEMTYPEVIEW  10 action SMALLINT, 11 language CHAR(3), 12 view id INTEGER (bound OUT on
//                       add, IN otherwise), 13 name CHAR(32), 14 description CHAR(254), 15 item
//                       type INTEGER, 16 ACL INTEGER, 17 count SMALLINT, 18/19 the stream (one 38
//                       LONG per component view). Add: the item type in ITEMTYPES and each view in
//                       COMPVIEWS, at least one view, a name the language knows is kDuplicateName;
//                       the new id (from 1000) in 12. Update: 17 NULL and the stream empty (else
//                       kInvalidRequest); the names in the language, item type and ACL in every
//                       language. Delete: 13 to 17 NULL, the stream empty; the view's rows removed.
//   ZORDEFINEAUTOFLDR   10 action SMALLINT, 11 count SMALLINT, 12/13 the stream: per rule 55 LONG,
//                       37 LONG, 55 LONG, 37 LONG, 109 LONG, 16 LONG, 36 LONG, 110 SHORT. Add: the
//                       item types in ITEMTYPES, the component types in COMPTYPES. Update: the
//                       settings of known rules replaced. Delete: known rules removed.
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cells.h"
#include "definitions.h"
#include "server_internal.h"

namespace zorls {

namespace {

using defs::actionOf;
using defs::Elem;
using defs::hasID;
using defs::nameTaken;
using defs::numberOf;
using defs::readRecords;
using defs::setNames;
using defs::textOf;

constexpr uint16_t S = stream::SHORT, L = stream::LONG;
constexpr int64_t kRelationStructID = 1055;

bool ofID(const Row& r, int64_t id) { return r.at(0).integer() == id; }

void refuseDuplicate(Call& c) { c.setCodes(kSqlRefused, 0, kDuplicateKey); }

// ---- item types ----

// Markers 14 to 28 and 30 to 32: the values an item type keeps.
std::vector<Value> itemTypeValues(Call& c) {
    std::vector<Value> v;
    for (int k = 14; k <= 32; ++k)
        if (k != 29) v.push_back(c.in(k));
    return v;
}

void defineItemType(Call& c) {
    const int64_t action = actionOf(c, 10);
    const std::string language = textOf(c.in(11));
    const std::string name = textOf(c.in(12));
    const std::vector<Value> values = itemTypeValues(c);
    if (action == 1) {
        if (nameTaken(c, "ITEMTYPES", language, name)) return c.setCodes(kDuplicateName);
        const int64_t id = defs::nextID(c.tables().rows("ITEMTYPES"));
        Row row{id, language, c.in(12), c.in(13)};
        row.insert(row.end(), values.begin(), values.end());
        row.push_back(connectUser(c));
        c.tables().insert("ITEMTYPES", std::move(row));
        return c.set(29, id);
    }
    if (action != 2 && action != 3) return c.setCodes(kInvalidRequest);
    const int64_t id = c.in(29).integer();
    if (!hasID(c, "ITEMTYPES", id)) return c.setCodes(kUnknownDefinition);
    if (action == 3) {
        c.tables().erase("ITEMTYPES", [&](const Row& r) { return ofID(r, id); });
        return;
    }
    if (nameTaken(c, "ITEMTYPES", language, name, id)) return c.setCodes(kDuplicateName);
    setNames(c, "ITEMTYPES", id, language, c.in(12), c.in(13));
    c.tables().update(
        "ITEMTYPES", [&](const Row& r) { return ofID(r, id); },
        [&](Row& r) {
            for (size_t k = 0; k < values.size(); ++k) r.at(4 + k) = values[k];
            r.at(4 + values.size()) = connectUser(c);
        });
}

// ---- relations ----

const Elem kRelation[] = {{96, L}, {55, L}, {55, L}, {88, S}, {27, S}, {136, L}, {27, S}, {148, S}};
constexpr size_t kRelationDeleteElements = 3;

bool samePair(const Row& r, const Row& relation) { return r.at(0) == relation.at(1) && r.at(1) == relation.at(2); }

bool relationKnown(Call& c, const Row& relation) {
    for (const Row& r : c.tables().rows("ITEMTYPERELS"))
        if (samePair(r, relation)) return true;
    return false;
}

void defineItemTypeRel(Call& c) {
    const int64_t action = actionOf(c, 10);
    const std::span<const Elem> record(kRelation, action == 3 ? kRelationDeleteElements : std::size(kRelation));
    const std::vector<Row> relations = readRecords(c, 12, numberOf(c, 11), record);
    if (action < 1 || action > 3) return c.setCodes(kInvalidRequest);
    std::set<std::pair<int64_t, int64_t>> pairs;
    for (const Row& rel : relations) {
        if (rel.at(0).integer() != kRelationStructID) return c.setCodes(kInvalidRequest);
        const bool known = relationKnown(c, rel);
        if (action == 1) {
            if (!hasID(c, "ITEMTYPES", rel.at(1).integer()) || !hasID(c, "ITEMTYPES", rel.at(2).integer()))
                return c.setCodes(kUnknownDefinition);
            if (known || !pairs.emplace(rel.at(1).integer(), rel.at(2).integer()).second) return refuseDuplicate(c);
        } else if (!known) {
            return c.setCodes(kUnknownDefinition);
        }
    }
    for (const Row& rel : relations) {
        const Row row(rel.begin() + 1, rel.end());
        if (action == 1) {
            c.tables().insert("ITEMTYPERELS", row);
        } else if (action == 2) {
            c.tables().update("ITEMTYPERELS", [&](const Row& r) { return samePair(r, rel); }, [&](Row& r) { r = row; });
        } else {
            c.tables().erase("ITEMTYPERELS", [&](const Row& r) { return samePair(r, rel); });
        }
    }
}

void listItemTypeRel(Call& c) {
    ResultSet rs{{Column::integer("SOURCE"), Column::integer("TARGET"), Column::smallint("RMCODE"),
                  Column::smallint("COLLCODE"), Column::integer("ACL"), Column::smallint("PREFETCHCOLLCODE"),
                  Column::smallint("VERSIONCONTROL")},
                 {}};
    for (const Row& r : c.tables().rows("ITEMTYPERELS"))
        if (cells::takes(c.in(10), r.at(0)) && cells::takes(c.in(11), r.at(1))) rs.rows.push_back(r);
    c.addResultSet(std::move(rs));
}

// ---- item-type views ----

// The depth of the component type a component view shows (cycles and unknown views end the walk).
int64_t viewLevel(Call& c, int64_t compView) {
    const std::vector<Row> views = c.tables().rows("COMPVIEWS");
    const std::vector<Row> types = c.tables().rows("COMPTYPES");
    auto typeRow = [&](int64_t id) -> const Row* {
        for (const Row& r : types)
            if (ofID(r, id)) return &r;
        return nullptr;
    };
    const Row* type = nullptr;
    for (const Row& v : views)
        if (ofID(v, compView)) type = typeRow(v.at(4).integer());
    int64_t level = 1;
    std::set<int64_t> seen;
    while (type != nullptr && seen.insert(type->at(0).integer()).second) {
        type = typeRow(cells::number(*type, 5).integer());
        if (type != nullptr) ++level;
    }
    return level;
}

void defineItemTypeView(Call& c) {
    const int64_t action = actionOf(c, 10);
    const std::string language = textOf(c.in(11));
    const int64_t count = numberOf(c, 17);
    const Elem compView[] = {{38, L}};
    const std::vector<Row> views = readRecords(c, 18, count, compView);
    if (action < 1 || action > 3) return c.setCodes(kInvalidRequest);
    const std::string name = textOf(c.in(13));
    if (action == 1) {
        if (!hasID(c, "ITEMTYPES", numberOf(c, 15))) return c.setCodes(kUnknownDefinition);
        if (views.empty()) return c.setCodes(kInvalidRequest);
        for (const Row& v : views)
            if (!hasID(c, "COMPVIEWS", v.at(0).integer())) return c.setCodes(kUnknownDefinition);
        if (nameTaken(c, "ITVIEWS", language, name)) return c.setCodes(kDuplicateName);
        const int64_t id = defs::nextID(c.tables().rows("ITVIEWS"));
        c.tables().insert("ITVIEWS", {id, language, c.in(13), c.in(14), c.in(15), c.in(16), connectUser(c)});
        for (const Row& v : views) c.tables().insert("ITVIEWCOMPS", {id, viewLevel(c, v.at(0).integer()), v.at(0)});
        return c.set(12, id);
    }
    if (!c.in(17).isNull() || !views.empty()) return c.setCodes(kInvalidRequest);
    const int64_t id = c.in(12).integer();
    if (!hasID(c, "ITVIEWS", id)) return c.setCodes(kUnknownDefinition);
    if (action == 3) {
        for (int k = 13; k <= 16; ++k)
            if (!c.in(k).isNull()) return c.setCodes(kInvalidRequest);
        for (const char* table : {"ITVIEWS", "ITVIEWCOMPS"})
            c.tables().erase(table, [&](const Row& r) { return ofID(r, id); });
        return;
    }
    if (!hasID(c, "ITEMTYPES", numberOf(c, 15))) return c.setCodes(kUnknownDefinition);
    if (nameTaken(c, "ITVIEWS", language, name, id)) return c.setCodes(kDuplicateName);
    setNames(c, "ITVIEWS", id, language, c.in(13), c.in(14));
    c.tables().update(
        "ITVIEWS", [&](const Row& r) { return ofID(r, id); },
        [&](Row& r) {
            r.at(4) = c.in(15);
            r.at(5) = c.in(16);
            r.at(6) = connectUser(c);
        });
}

// ---- auto-foldering rules ----

const Elem kRule[] = {{55, L}, {37, L}, {55, L}, {37, L}, {109, L}, {16, L}, {36, L}, {110, S}};
constexpr size_t kRuleKey[] = {0, 1, 2, 3, 5, 6};

bool sameRule(const Row& a, const Row& b) {
    for (size_t k : kRuleKey)
        if (a.at(k) != b.at(k)) return false;
    return true;
}

void defineAutoFolder(Call& c) {
    const int64_t action = actionOf(c, 10);
    const std::vector<Row> rules = readRecords(c, 12, numberOf(c, 11), kRule);
    if (action < 1 || action > 3) return c.setCodes(kInvalidRequest);
    const std::vector<Row> kept = c.tables().rows("AUTOFOLDER");
    for (size_t i = 0; i < rules.size(); ++i) {
        const Row& rule = rules[i];
        bool known = false;
        for (const Row& r : kept) known = known || sameRule(r, rule);
        if (action != 1) {
            if (!known) return c.setCodes(kUnknownDefinition);
            continue;
        }
        if (!hasID(c, "ITEMTYPES", rule.at(0).integer()) || !hasID(c, "ITEMTYPES", rule.at(2).integer()) ||
            !hasID(c, "COMPTYPES", rule.at(1).integer()) || !hasID(c, "COMPTYPES", rule.at(3).integer()))
            return c.setCodes(kUnknownDefinition);
        for (size_t k = 0; k < i; ++k) known = known || sameRule(rules[k], rule);
        if (known) return refuseDuplicate(c);
    }
    for (const Row& rule : rules) {
        if (action == 1) {
            c.tables().insert("AUTOFOLDER", rule);
        } else if (action == 2) {
            c.tables().update("AUTOFOLDER", [&](const Row& r) { return sameRule(r, rule); }, [&](Row& r) { r = rule; });
        } else {
            c.tables().erase("AUTOFOLDER", [&](const Row& r) { return sameRule(r, rule); });
        }
    }
}

const Family family("itemtypes", [](Server& s) {
    using namespace sig;
    using defs::withStream;
    s.define(Procedure::withCommon(
        "ZORDEFINEITEMTYPE",
        {smallint("action"), chr("language", 3), chr("name", 32), chr("description", 254), smallint("class"),
         smallint("aclFlag"), integer("aclCode"), smallint("rmCode"), smallint("collCode"), smallint("prefetchCollCode"),
         smallint("retentionUnit"), smallint("retention"), integer("qubClassID"), shortAsInteger("autoLinkEnable"),
         shortAsInteger("autoLinkSMS"), integer("segmentThreshold"), integer("partitionThreshold"), smallint("versionControl"),
         smallint("versionMax"), integer("itemTypeID", Dir::InOut), smallint("eventFlag"), chr("processName", 32),
         integer("priority")}));
    s.define(Procedure::withCommon("ZORDEFITEMTYPEREL",
                                   withStream({smallint("action"), smallint("count")}, "relations")));
    s.define(Procedure::withCommon("ZORLISTITEMTYPEREL", {integer("sourceItemTypeID"), integer("targetItemTypeID")}));
    s.define(Procedure::withCommon(
        "ZORDEFITEMTYPEVIEW",
        withStream({smallint("action"), chr("language", 3), anyDirection(integer("itemTypeViewID", Dir::InOut)),
                    chr("name", 32), chr("description", 254), integer("itemTypeID"), integer("aclCode"),
                    smallint("count")},
                   "compViews")));
    s.define(Procedure::withCommon("ZORDEFINEAUTOFLDR", withStream({smallint("action"), smallint("count")}, "rules")));
    s.onCall("ZORDEFINEITEMTYPE", defineItemType);
    s.onCall("ZORDEFITEMTYPEREL", defineItemTypeRel);
    s.onCall("ZORLISTITEMTYPEREL", listItemTypeRel);
    s.onCall("ZORDEFITEMTYPEVIEW", defineItemTypeView);
    s.onCall("ZORDEFINEAUTOFLDR", defineAutoFolder);
});

}  // namespace

}  // namespace zorls
