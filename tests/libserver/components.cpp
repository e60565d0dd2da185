// Family "components": component types with their attributes and foreign keys, and component
// views with their attributes.
//
// Tables (other families read them: the build procedures refuse ids they lack, the item-type
// retrieval, getitemtype.cpp, reads them back):
//   COMPTYPES    (ID INTEGER, LANGUAGE text, NAME text, DESCRIPTION text, ITEMTYPEID INTEGER,
//                PARENTID INTEGER, CARDMIN INTEGER, CARDMAX INTEGER, DELETERULE INTEGER, CLASS
//                INTEGER, USERID text)
//                one row per component type and language; the numbers are the same in every
//                language of an id; USERID the connect user of the last define. Numbers sent as
//                NULL are stored NULL.
//   COMPATTRS    (COMPTYPEID INTEGER, then the 29 fields of an attribute record in stream order:
//                ATTRID, COMPOSITEID, SEQUENCE, FLAGS, DEFAULTTYPE, MINIMUM, MAXIMUM, DEFAULTVALUE,
//                BASEVIEWREPITEM, CCSID, MODELCCSID, MINCHANGES, COMMITCOUNT, RUKLANGUAGE, FORMAT,
//                UPDATEFREQ, INDEXDIR, WORKINGDIR, MODELNAME, MODELFILE, UDFNAME, UDFSCHEMA, FKPART,
//                CONSTRAINTNAME, COLUMNSEQ, TARGETATTRID, TARGETGROUPID, COLUMNNAME, REFDELETERULE)
//                one row per attribute of a type, in the order they were sent: 30 cells, numbers
//                as integers, texts as sent ("" for an empty one).
//   FOREIGNKEYS  (COMPTYPEID INTEGER, ACTION INTEGER, CONSTRAINTNAME text, DELETERULE INTEGER,
//                UPDATERULE INTEGER, TARGETCOMPTYPEID INTEGER, TARGETTABLE text, TARGETSCHEMA text)
//                one row per foreign key of a type, ACTION as the record that made it carried it.
//   COMPVIEWS    (ID INTEGER, LANGUAGE text, NAME text, DESCRIPTION text, COMPTYPEID INTEGER, USERID
//                text): one row per view and language. Trailing cells that no define sends may
//                follow (tests seed them; getitemtype.cpp reads 0 or "" without them): SEGMENTID,
//                ACCESSMODULE text, AMSTATUS, AMRESULT, AMVERSION, PREVACCESSMODULE text,
//                PARENTVIEWID.
//   VIEWATTRS    (VIEWID INTEGER, SEQUENCE INTEGER, ATTRID INTEGER, COMPOSITEID INTEGER, FLAGS
//                INTEGER, OPERATOR INTEGER, COMPAREVALUE text): the attributes of a view, SEQUENCE
//                from 1 in the order they were sent.
//
// Procedures (a stream of another shape than its count says fails the call, 38000; an unknown id
// is kUnknownDefinition, an action outside 1 to 3 kInvalidRequest):
//   ZORDEFINECOMPTYPE  10 action SMALLINT, 11 language CHAR(3), 12 name CHAR(18), 13 description
//                      CHAR(254), 14 item type INTEGER, 15 parent INTEGER, 16 cardinality min, 17
//                      max, 18 delete rule, 19 class SMALLINT, 20 foreign-key count SMALLINT, 21/22
//                      the foreign-key stream (7 elements a key), 23 attribute count SMALLINT, 24/25
//                      the attribute stream (29 elements an attribute), 26 id INTEGER in/out.
//                      Add: a name the language knows is kDuplicateName, an attribute that
//                      ATTRIBUTES lacks or a key's target type that COMPTYPES lacks
//                      kUnknownDefinition; the new id (from 1000) in 26, none past 46665
//                      (kInvalidRequest when they are all given out). Update: the name and
//                      description in the language, the numbers in every language; the attributes
//                      replaced when the count is above 0; each key by its action: 1 added (a known
//                      constraint name is kDuplicateName), 2 replaced, 3 removed (by constraint
//                      name; an unknown one kUnknownDefinition). Delete: the count must be 0 and the
//                      attribute stream empty (else kInvalidRequest); the keys sent are read and
//                      ignored; the type's rows in COMPTYPES, COMPATTRS and FOREIGNKEYS removed.
//   ZORMODIFYCOMPATTR  10 language CHAR(3), 11 id INTEGER, 12 count SMALLINT, 13/14 the stream (22
//                      elements an attribute: the define record without SEQUENCE and FKPART to
//                      COLUMNNAME). Each record's attribute must be one of the type
//                      (kUnknownDefinition); its 22 settings replace those of its COMPATTRS row.
//   ZORDEFINECOMPVIEW  10 action SMALLINT, 11 language CHAR(3), 12 view id INTEGER (bound OUT on
//                      add, IN otherwise), 13 name CHAR(15), 14 description CHAR(254), 15 type
//                      INTEGER, 16 count SMALLINT, 17/18 the stream (16 LONG, 36 LONG, 17 SHORT,
//                      139 SHORT, 140 CHAR an attribute). Add: the type must be in COMPTYPES and
//                      each attribute one of the type's (kUnknownDefinition), a name the language
//                      knows is kDuplicateName; the new id (from 1000, none past 46665) in 12.
//                      Update: 15 and 16
//                      NULL and the stream empty (else kInvalidRequest); the name and description
//                      in the language. Delete: 13 to 16 NULL, the stream empty; the view's rows
//                      removed.
#include "definitions.h"
#include "server_internal.h"

namespace zorls {

namespace {

using defs::actionOf;
using defs::Elem;
using defs::hasID;
using defs::nameTaken;
using defs::readRecords;
using defs::setNames;
using defs::textOf;

constexpr uint16_t S = stream::SHORT, L = stream::LONG, C = stream::CHAR;

const Elem kForeignKey[] = {{134, S}, {130, C}, {131, S}, {132, S}, {129, L}, {98, C}, {89, C}};

const Elem kDefineAttr[] = {{16, L},  {36, L},  {94, S},  {17, S},  {30, S},  {34, L},  {35, L},  {31, C},
                            {17, S},  {21, L},  {65, L},  {64, L},  {29, L},  {57, C},  {46, C},  {103, C},
                            {48, C},  {108, C}, {67, C},  {66, C},  {101, C}, {102, C}, {133, S}, {130, C},
                            {135, S}, {16, L},  {36, L},  {28, C},  {131, S}};
// The positions (in the define record) of the 22 elements a modification sends.
constexpr size_t kModified[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 28};

const Elem kViewAttr[] = {{16, L}, {36, L}, {17, S}, {139, S}, {140, C}};

bool ofType(const Row& r, int64_t type) { return r.at(0).integer() == type; }

void insertAttributes(Call& c, int64_t type, const std::vector<Row>& attrs) {
    for (const Row& a : attrs) {
        Row row{type};
        row.insert(row.end(), a.begin(), a.end());
        c.tables().insert("COMPATTRS", std::move(row));
    }
}

void insertKey(Call& c, int64_t type, const Row& key) {
    Row row{type};
    row.insert(row.end(), key.begin(), key.end());
    c.tables().insert("FOREIGNKEYS", std::move(row));
}

bool keyNamed(const Row& r, int64_t type, const Value& name) { return ofType(r, type) && r.at(2) == name; }

void defineCompType(Call& c) {
    const int64_t action = actionOf(c, 10);
    const std::string language = textOf(c.in(11));
    const std::vector<Row> keys = readRecords(c, 21, c.in(20).integer(), kForeignKey);
    const std::vector<Row> attrs = readRecords(c, 24, c.in(23).integer(), kDefineAttr);
    if (action < 1 || action > 3) return c.setCodes(kInvalidRequest);
    for (const Row& a : attrs)
        if (!hasID(c, "ATTRIBUTES", a.at(0).integer())) return c.setCodes(kUnknownDefinition);
    if (action != 3)
        for (const Row& k : keys)
            if (!hasID(c, "COMPTYPES", k.at(4).integer())) return c.setCodes(kUnknownDefinition);
    const std::string name = textOf(c.in(12));

    if (action == 1) {
        if (nameTaken(c, "COMPTYPES", language, name)) return c.setCodes(kDuplicateName);
        const int64_t id = defs::nextID(c.tables().rows("COMPTYPES"));
        if (id > kLastDefinitionID) return c.setCodes(kInvalidRequest);
        c.tables().insert("COMPTYPES", {id, language, c.in(12), c.in(13), c.in(14), c.in(15), c.in(16), c.in(17),
                                        c.in(18), c.in(19), connectUser(c)});
        insertAttributes(c, id, attrs);
        for (const Row& k : keys) insertKey(c, id, k);
        return c.set(26, id);
    }
    const int64_t id = c.in(26).integer();
    if (!hasID(c, "COMPTYPES", id)) return c.setCodes(kUnknownDefinition);
    if (action == 3) {
        if (c.in(23).integer() != 0 || !attrs.empty()) return c.setCodes(kInvalidRequest);
        for (const char* table : {"COMPTYPES", "COMPATTRS", "FOREIGNKEYS"})
            c.tables().erase(table, [&](const Row& r) { return ofType(r, id); });
        return;
    }
    if (nameTaken(c, "COMPTYPES", language, name, id)) return c.setCodes(kDuplicateName);
    setNames(c, "COMPTYPES", id, language, c.in(12), c.in(13));
    c.tables().update(
        "COMPTYPES", [&](const Row& r) { return ofType(r, id); },
        [&](Row& r) {
            for (int k = 14; k <= 19; ++k) r.at(static_cast<size_t>(k - 10)) = c.in(k);
            r.at(10) = connectUser(c);
        });
    if (!attrs.empty()) {
        c.tables().erase("COMPATTRS", [&](const Row& r) { return ofType(r, id); });
        insertAttributes(c, id, attrs);
    }
    for (const Row& k : keys) {
        const int64_t keyAction = k.at(0).integer();
        const Value& constraint = k.at(1);
        size_t known = 0;
        for (const Row& r : c.tables().rows("FOREIGNKEYS")) known += keyNamed(r, id, constraint) ? 1 : 0;
        if (keyAction == 1) {
            if (known != 0) return c.setCodes(kDuplicateName);
            insertKey(c, id, k);
        } else if (keyAction == 2 || keyAction == 3) {
            if (known == 0) return c.setCodes(kUnknownDefinition);
            c.tables().erase("FOREIGNKEYS", [&](const Row& r) { return keyNamed(r, id, constraint); });
            if (keyAction == 2) insertKey(c, id, k);
        } else {
            return c.setCodes(kInvalidRequest);
        }
    }
}

void modifyCompAttr(Call& c) {
    const int64_t id = c.in(11).integer();
    std::vector<Elem> record;
    for (size_t k : kModified) record.push_back(kDefineAttr[k]);
    const std::vector<Row> attrs = readRecords(c, 13, c.in(12).integer(), record);
    if (!hasID(c, "COMPTYPES", id)) return c.setCodes(kUnknownDefinition);
    for (const Row& a : attrs) {
        const size_t changed = c.tables().update(
            "COMPATTRS", [&](const Row& r) { return ofType(r, id) && r.at(1) == a.at(0); },
            [&](Row& r) {
                for (size_t k = 0; k < a.size(); ++k) r.at(kModified[k] + 1) = a.at(k);
            });
        if (changed == 0) return c.setCodes(kUnknownDefinition);
    }
}

void defineCompView(Call& c) {
    const int64_t action = actionOf(c, 10);
    const std::string language = textOf(c.in(11));
    const int64_t count = defs::numberOf(c, 16);
    const std::vector<Row> attrs = readRecords(c, 17, count, kViewAttr);
    if (action < 1 || action > 3) return c.setCodes(kInvalidRequest);
    if (action == 1) {
        const int64_t type = defs::numberOf(c, 15);
        if (!hasID(c, "COMPTYPES", type)) return c.setCodes(kUnknownDefinition);
        for (const Row& a : attrs) {
            bool known = false;
            for (const Row& r : c.tables().rows("COMPATTRS")) known = known || (ofType(r, type) && r.at(1) == a.at(0));
            if (!known) return c.setCodes(kUnknownDefinition);
        }
        if (nameTaken(c, "COMPVIEWS", language, textOf(c.in(13)))) return c.setCodes(kDuplicateName);
        const int64_t id = defs::nextID(c.tables().rows("COMPVIEWS"));
        if (id > kLastDefinitionID) return c.setCodes(kInvalidRequest);
        c.tables().insert("COMPVIEWS", {id, language, c.in(13), c.in(14), type, connectUser(c)});
        int64_t sequence = 0;
        for (const Row& a : attrs) c.tables().insert("VIEWATTRS", {id, ++sequence, a.at(0), a.at(1), a.at(2), a.at(3), a.at(4)});
        return c.set(12, id);
    }
    if (!c.in(15).isNull() || !c.in(16).isNull() || !attrs.empty()) return c.setCodes(kInvalidRequest);
    const int64_t id = c.in(12).integer();
    if (!hasID(c, "COMPVIEWS", id)) return c.setCodes(kUnknownDefinition);
    if (action == 3) {
        if (!c.in(13).isNull() || !c.in(14).isNull()) return c.setCodes(kInvalidRequest);
        for (const char* table : {"COMPVIEWS", "VIEWATTRS"})
            c.tables().erase(table, [&](const Row& r) { return r.at(0).integer() == id; });
        return;
    }
    if (nameTaken(c, "COMPVIEWS", language, textOf(c.in(13)), id)) return c.setCodes(kDuplicateName);
    setNames(c, "COMPVIEWS", id, language, c.in(13), c.in(14));
}

const Family family("components", [](Server& s) {
    using namespace sig;
    using defs::withStream;
    std::vector<Marker> type = withStream(
        {smallint("action"), chr("language", 3), chr("name", 18), chr("description", 254), integer("itemTypeID"),
         integer("parentID"), smallint("cardinalityMin"), smallint("cardinalityMax"), smallint("deleteRule"),
         smallint("class"), smallint("foreignKeyCount")},
        "foreignKeys");
    type.push_back(smallint("attributeCount"));
    type = withStream(std::move(type), "attributes");
    type.push_back(integer("compTypeID", Dir::InOut));
    s.define(Procedure::withCommon("ZORDEFINECOMPTYPE", type));
    s.define(Procedure::withCommon(
        "ZORMODIFYCOMPATTR", withStream({chr("language", 3), integer("compTypeID"), smallint("count")}, "attributes")));
    Marker viewID = integer("compViewID", Dir::InOut);
    viewID.anyDirection = true;
    s.define(Procedure::withCommon(
        "ZORDEFINECOMPVIEW", withStream({smallint("action"), chr("language", 3), viewID, chr("name", 15),
                                         chr("description", 254), integer("compTypeID"), smallint("count")},
                                        "viewAttributes")));
    s.onCall("ZORDEFINECOMPTYPE", defineCompType);
    s.onCall("ZORMODIFYCOMPATTR", modifyCompAttr);
    s.onCall("ZORDEFINECOMPVIEW", defineCompView);
});

}  // namespace

}  // namespace zorls
