// Family "attributes": the attribute and composite-attribute procedures over three tables.
//
// Tables (every cell as the procedures write it; other families read them):
//   ATTRIBUTES        (ID INTEGER, LANGUAGE text, NAME text, DESCRIPTION text, SQLTYPE INTEGER,
//                      LENGTH INTEGER, SCALE INTEGER, FLAGS INTEGER)
//                     one row per attribute and language; the type, length, scale and flags are the
//                     same in every language of an id. Written by ZORDEFINEATTRIBUTE, read by
//                     ZORGETATTRTYPE (and by the component-type procedures, which refer to ids).
//   COMPOSITES        (ID INTEGER, LANGUAGE text, NAME text, DESCRIPTION text)
//                     one row per composite attribute and language. Written by ZORDEFATTRGROUP.
//   COMPOSITEMEMBERS  (COMPOSITEID INTEGER, SEQUENCE INTEGER, ATTRID INTEGER)
//                     the members of a composite, SEQUENCE from 1 in the order they were sent.
//
// Procedures:
//   ZORDEFINEATTRIBUTE  10 action SMALLINT, 11 id INTEGER in/out, 12 language CHAR(3), 13 name
//                       CHAR(15), 14 description CHAR(254), 15 SQL type SMALLINT, 16 length, 17 scale,
//                       18 flags INTEGER. Add: a name the language knows already is kDuplicateName;
//                       the new id (from 1000 on) comes back in 11. Update: the row of the id in the
//                       language (made from the id's other rows when it has none there); a NULL value
//                       keeps what is stored. Delete: every row of the id. An unknown id is
//                       kUnknownDefinition, another action kInvalidRequest.
//   ZORDEFATTRGROUP     10 action SMALLINT, 11 language CHAR(3), 12 name VARCHAR(32), 13 description
//                       VARCHAR(254), 14 id INTEGER in/out, 15 member count SMALLINT, 16/17 the member
//                       stream (one element 16 LONG per member, exactly the count). Add: a known
//                       name is kDuplicateName, a member that is no attribute kUnknownDefinition, the
//                       new id from 1000 on. Update: name and description in the language; the
//                       members replaced when the count is above 0. Delete: the composite, its
//                       members; the count must be 0 and the stream empty.
//   ZORGETATTRTYPE      10 language CHAR(3), 11 attribute id INTEGER, 12 composite id INTEGER.
//                       Composite id 0: one set of attributes in the language (the id, or all for -1)
//                       ordered by id: ID INTEGER, SQLTYPE SMALLINT, LENGTH, SCALE, FLAGS INTEGER,
//                       NAME VARCHAR(18), DESCRIPTION VARCHAR(254). Otherwise two sets: the
//                       composites (ID INTEGER, NAME VARCHAR(32), DESCRIPTION VARCHAR(254)) ordered
//                       by id, then their members (COMPOSITEID INTEGER, ATTRID INTEGER, SEQUENCE
//                       SMALLINT) grouped in the order of the first set, by sequence.
#include <algorithm>

#include "definitions.h"

namespace zorls {

namespace {

using defs::hasID;
using defs::nameTaken;
using defs::nextID;
using defs::textOf;

void defineAttribute(Call& c) {
    const int64_t action = defs::actionOf(c, 10);
    const std::string language = textOf(c.in(12));
    const std::string name = textOf(c.in(13));
    if (action == 1) {
        if (nameTaken(c, "ATTRIBUTES", language, name)) return c.setCodes(kDuplicateName);
        const int64_t id = nextID(c.tables().rows("ATTRIBUTES"));
        c.tables().insert("ATTRIBUTES", {id, language, name, c.in(14), c.in(15), c.in(16), c.in(17), c.in(18)});
        return c.set(11, id);
    }
    if (action != 2 && action != 3) return c.setCodes(kInvalidRequest);
    const int64_t id = c.in(11).integer();
    if (!hasID(c, "ATTRIBUTES", id)) return c.setCodes(kUnknownDefinition);
    if (action == 3) {
        c.tables().erase("ATTRIBUTES", [&](const Row& r) { return r.at(0).integer() == id; });
        return;
    }
    auto keep = [](Value& cell, const Value& v) {
        if (!v.isNull()) cell = v;
    };
    const size_t changed = c.tables().update(
        "ATTRIBUTES", [&](const Row& r) { return r.at(0).integer() == id && textOf(r.at(1)) == language; },
        [&](Row& r) {
            for (int k = 13; k <= 18; ++k) keep(r.at(static_cast<size_t>(k - 11)), c.in(k));
        });
    if (changed == 0) {  // a first row in this language, the numbers from the id's others
        Row row;
        for (const Row& r : c.tables().rows("ATTRIBUTES"))
            if (r.at(0).integer() == id) row = r;
        row.at(1) = language;
        for (int k = 13; k <= 18; ++k) keep(row.at(static_cast<size_t>(k - 11)), c.in(k));
        c.tables().insert("ATTRIBUTES", std::move(row));
    }
}

void defineComposite(Call& c) {
    const int64_t action = defs::actionOf(c, 10);
    const std::string language = textOf(c.in(11));
    const int64_t count = c.in(15).integer();
    stream::Reader members = c.reader(16);
    std::vector<int64_t> ids;
    while (!members.atEnd()) ids.push_back(members.i32(16));
    if (static_cast<int64_t>(ids.size()) != std::max<int64_t>(count, 0)) return c.setCodes(kInvalidRequest);
    auto writeMembers = [&](int64_t id) {
        c.tables().erase("COMPOSITEMEMBERS", [&](const Row& r) { return r.at(0).integer() == id; });
        for (size_t i = 0; i < ids.size(); ++i)
            c.tables().insert("COMPOSITEMEMBERS", {id, static_cast<int64_t>(i + 1), ids[i]});
    };
    for (int64_t a : ids)
        if (!hasID(c, "ATTRIBUTES", a)) return c.setCodes(kUnknownDefinition);

    if (action == 1) {
        const std::string name = textOf(c.in(12));
        if (nameTaken(c, "COMPOSITES", language, name)) return c.setCodes(kDuplicateName);
        const int64_t id = nextID(c.tables().rows("COMPOSITES"));
        c.tables().insert("COMPOSITES", {id, language, name, c.in(13)});
        writeMembers(id);
        return c.set(14, id);
    }
    if (action != 2 && action != 3) return c.setCodes(kInvalidRequest);
    const int64_t id = c.in(14).integer();
    if (!hasID(c, "COMPOSITES", id)) return c.setCodes(kUnknownDefinition);
    if (action == 3) {
        if (count != 0 || !c.in(12).isNull() || !c.in(13).isNull()) return c.setCodes(kInvalidRequest);
        c.tables().erase("COMPOSITES", [&](const Row& r) { return r.at(0).integer() == id; });
        c.tables().erase("COMPOSITEMEMBERS", [&](const Row& r) { return r.at(0).integer() == id; });
        return;
    }
    const size_t changed = c.tables().update(
        "COMPOSITES", [&](const Row& r) { return r.at(0).integer() == id && textOf(r.at(1)) == language; },
        [&](Row& r) {
            r.at(2) = c.in(12);
            r.at(3) = c.in(13);
        });
    if (changed == 0) c.tables().insert("COMPOSITES", {id, language, c.in(12), c.in(13)});
    if (count > 0) writeMembers(id);
}

std::vector<Row> sortedByID(std::vector<Row> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.at(0).integer() < b.at(0).integer(); });
    return rows;
}

void getAttrType(Call& c) {
    const std::string language = textOf(c.in(10));
    const int64_t attr = c.in(11).integer();
    const int64_t composite = c.in(12).integer();
    auto wanted = [&](const Row& r, int64_t id) {
        return textOf(r.at(1)) == language && (id == -1 || r.at(0).integer() == id);
    };
    if (composite == 0) {
        ResultSet rs{{Column::integer("ID"), Column::smallint("SQLTYPE"), Column::integer("LENGTH"),
                      Column::integer("SCALE"), Column::integer("FLAGS"), Column::varchar("NAME", 18),
                      Column::varchar("DESCRIPTION", 254)},
                     {}};
        for (const Row& r : sortedByID(c.tables().rows("ATTRIBUTES")))
            if (wanted(r, attr)) rs.rows.push_back({r.at(0), r.at(4), r.at(5), r.at(6), r.at(7), r.at(2), r.at(3)});
        return c.addResultSet(std::move(rs));
    }
    ResultSet composites{{Column::integer("ID"), Column::varchar("NAME", 32), Column::varchar("DESCRIPTION", 254)}, {}};
    ResultSet members{{Column::integer("COMPOSITEID"), Column::integer("ATTRID"), Column::smallint("SEQUENCE")}, {}};
    std::vector<Row> all = c.tables().rows("COMPOSITEMEMBERS");
    std::stable_sort(all.begin(), all.end(),
                     [](const Row& a, const Row& b) { return a.at(1).integer() < b.at(1).integer(); });
    for (const Row& r : sortedByID(c.tables().rows("COMPOSITES"))) {
        if (!wanted(r, composite)) continue;
        composites.rows.push_back({r.at(0), r.at(2), r.at(3)});
        for (const Row& m : all)
            if (m.at(0) == r.at(0)) members.rows.push_back({m.at(0), m.at(2), m.at(1)});
    }
    c.addResultSet(std::move(composites));
    c.addResultSet(std::move(members));
}

const Family family("attributes", [](Server& s) {
    using namespace sig;
    s.define(Procedure::withCommon("ZORDEFINEATTRIBUTE",
                                   {smallint("action"), integer("attributeID", Dir::InOut), chr("language", 3),
                                    chr("name", 15), chr("description", 254), smallint("sqlType"), integer("length"),
                                    integer("scale"), integer("flags")}));
    std::vector<Marker> group = {smallint("action"),         chr("language", 3),          varchar("name", 32),
                                 varchar("description", 254), integer("compositeID", Dir::InOut), smallint("count")};
    for (const Marker& m : streamPair("members", Dir::In)) group.push_back(m);
    s.define(Procedure::withCommon("ZORDEFATTRGROUP", group));
    s.define(Procedure::withCommon("ZORGETATTRTYPE", {chr("language", 3), integer("attributeID"), integer("compositeID")}));
    s.onCall("ZORDEFINEATTRIBUTE", defineAttribute);
    s.onCall("ZORDEFATTRGROUP", defineComposite);
    s.onCall("ZORGETATTRTYPE", getAttrType);
});

}  // namespace

}  // namespace zorls
