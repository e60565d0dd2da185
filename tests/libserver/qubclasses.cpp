// Family "qubclasses": extended-object classes with their factories.
//
// Tables:
//   QUBCLASSES    (ID INTEGER, COMPOSITEID INTEGER, NAME text, DESCRIPTION text or NULL, JAVANAME
//                 text or NULL): one row per class; COMPOSITEID names a composite of COMPOSITES
//                 (attributes.cpp). Written by ZORDEFINEQUBOBJECT, read by ZORLISTQUBOBJECT and by
//                 the item-type retrieval (an item type's default class).
//   QUBFACTORIES  (CLASSID INTEGER, SEQUENCE INTEGER, SYSTEMTYPE INTEGER, COMPILEOPTION INTEGER, NAME
//                 text): the factories of a class, SEQUENCE from 1 in the order they were sent.
//
// Procedures:
//   ZORDEFINEQUBOBJECT  10 action SMALLINT, 11 class id INTEGER in/out, 12 composite id INTEGER, 13
//                       name, 14 description, 15 Java name CHAR(254), 16 factory count INTEGER, 17/18
//                       the factory stream: per factory 123 SHORT, 124 SHORT, 125 CHAR, exactly the
//                       count (another shape fails the call, 38000).
//                       Add with id -1: a new class (ids from 1000) with its factories; a NULL
//                       composite or name is kInvalidRequest, a composite COMPOSITES lacks
//                       kUnknownDefinition. Add with another id: the factories appended to that class.
//                       Update: the composite (kept for -1), name, description and Java name
//                       replaced where not NULL, the factories replaced when the count is above 0. Delete: the class and
//                       its factories (the stream is read and ignored). An unknown class id is
//                       kUnknownDefinition, another action kInvalidRequest.
//   ZORLISTQUBOBJECT    10 class id INTEGER (-1: every class), 11 language CHAR(3). One set ordered by
//                       class id and sequence, a row per class and factory: ID INTEGER, COMPOSITEID
//                       INTEGER, COMPOSITENAME VARCHAR(254) (the composite's name in the language, ""
//                       when it has none there), NAME, DESCRIPTION, JAVANAME VARCHAR(254) ("" for
//                       NULL), SYSTEMTYPE SMALLINT, COMPILEOPTION SMALLINT, FACTORY VARCHAR(254); a
//                       class without factories has one row whose three factory columns are NULL.
#include <algorithm>

#include "definitions.h"

namespace zorls {

namespace {

using defs::hasID;
using defs::textOf;

struct Factory {
    int16_t systemType, compileOption;
    std::string name;
};

std::vector<Factory> readFactories(Call& c) {
    stream::Reader r = c.reader(17);
    std::vector<Factory> out;
    const int64_t count = c.in(16).integer();
    for (int64_t i = 0; i < count; ++i) {
        Factory f;
        f.systemType = r.i16(123);
        f.compileOption = r.i16(124);
        f.name = r.text(125);
        out.push_back(std::move(f));
    }
    r.expectEnd();
    return out;
}

void addFactories(Call& c, int64_t classID, const std::vector<Factory>& factories) {
    int64_t sequence = 0;
    for (const Row& r : c.tables().rows("QUBFACTORIES"))
        if (r.at(0).integer() == classID) sequence = std::max(sequence, r.at(1).integer());
    for (const Factory& f : factories)
        c.tables().insert("QUBFACTORIES", {classID, ++sequence, f.systemType, f.compileOption, f.name});
}

void eraseFactories(Call& c, int64_t classID) {
    c.tables().erase("QUBFACTORIES", [&](const Row& r) { return r.at(0).integer() == classID; });
}

void defineClass(Call& c) {
    const int64_t action = defs::actionOf(c, 10);
    const std::vector<Factory> factories = readFactories(c);
    const int64_t id = c.in(11).integer();
    // An update keeps the composite for NULL or -1.
    const Value composite = action == 2 && c.in(12) == Value(-1) ? Value() : c.in(12);
    if (!composite.isNull() && !hasID(c, "COMPOSITES", composite.integer())) return c.setCodes(kUnknownDefinition);
    if (action == 1 && id == -1) {
        if (composite.isNull() || c.in(13).isNull()) return c.setCodes(kInvalidRequest);
        const int64_t next = defs::nextID(c.tables().rows("QUBCLASSES"));
        c.tables().insert("QUBCLASSES", {next, composite, c.in(13), c.in(14), c.in(15)});
        addFactories(c, next, factories);
        return c.set(11, next);
    }
    if (action < 1 || action > 3) return c.setCodes(kInvalidRequest);
    if (!hasID(c, "QUBCLASSES", id)) return c.setCodes(kUnknownDefinition);
    if (action == 1) return addFactories(c, id, factories);
    if (action == 3) {
        c.tables().erase("QUBCLASSES", [&](const Row& r) { return r.at(0).integer() == id; });
        return eraseFactories(c, id);
    }
    c.tables().update(
        "QUBCLASSES", [&](const Row& r) { return r.at(0).integer() == id; },
        [&](Row& r) {
            if (!composite.isNull()) r.at(1) = composite;
            for (int k = 13; k <= 15; ++k)
                if (!c.in(k).isNull()) r.at(static_cast<size_t>(k - 11)) = c.in(k);
        });
    if (!factories.empty()) {
        eraseFactories(c, id);
        addFactories(c, id, factories);
    }
}

void listClasses(Call& c) {
    const int64_t wanted = c.in(10).integer();
    const std::string language = textOf(c.in(11));
    ResultSet rs{{Column::integer("ID"), Column::integer("COMPOSITEID"), Column::varchar("COMPOSITENAME", 254),
                  Column::varchar("NAME", 254), Column::varchar("DESCRIPTION", 254), Column::varchar("JAVANAME", 254),
                  Column::smallint("SYSTEMTYPE"), Column::smallint("COMPILEOPTION"), Column::varchar("FACTORY", 254)},
                 {}};
    std::vector<Row> classes = c.tables().rows("QUBCLASSES");
    std::stable_sort(classes.begin(), classes.end(),
                     [](const Row& a, const Row& b) { return a.at(0).integer() < b.at(0).integer(); });
    std::vector<Row> factories = c.tables().rows("QUBFACTORIES");
    std::stable_sort(factories.begin(), factories.end(),
                     [](const Row& a, const Row& b) { return a.at(1).integer() < b.at(1).integer(); });
    for (const Row& k : classes) {
        if (wanted != -1 && k.at(0).integer() != wanted) continue;
        std::string compositeName;
        for (const Row& r : c.tables().rows("COMPOSITES"))
            if (r.at(0) == k.at(1) && textOf(r.at(1)) == language) compositeName = textOf(r.at(2));
        const Row head = {k.at(0), k.at(1), compositeName, textOf(k.at(2)), textOf(k.at(3)), textOf(k.at(4))};
        bool any = false;
        for (const Row& f : factories) {
            if (f.at(0) != k.at(0)) continue;
            Row row = head;
            row.insert(row.end(), {f.at(2), f.at(3), f.at(4)});
            rs.rows.push_back(std::move(row));
            any = true;
        }
        if (!any) {
            Row row = head;
            row.insert(row.end(), {Value(), Value(), Value()});
            rs.rows.push_back(std::move(row));
        }
    }
    c.addResultSet(std::move(rs));
}

const Family family("qubclasses", [](Server& s) {
    using namespace sig;
    std::vector<Marker> define = {smallint("action"),       integer("classID", Dir::InOut), integer("compositeID"),
                                  chr("name", 254),         chr("description", 254),        chr("javaName", 254),
                                  integer("factoryCount")};
    for (const Marker& m : streamPair("factories", Dir::In)) define.push_back(m);
    s.define(Procedure::withCommon("ZORDEFINEQUBOBJECT", define));
    s.define(Procedure::withCommon("ZORLISTQUBOBJECT", {integer("classID"), chr("language", 3)}));
    s.onCall("ZORDEFINEQUBOBJECT", defineClass);
    s.onCall("ZORLISTQUBOBJECT", listClasses);
});

}  // namespace

}  // namespace zorls
