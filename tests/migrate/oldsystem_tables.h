// Builders of an old library server's own tables, on a database of the reference old schema
// (PgDatabase, no test framework: the gtest fixtures and the Java bridge's harness share them):
// the tables the schema files leave to each class (AVT<class>, MVT<class><attribute>), classes
// with their attributes and mappings, and the class that holds the attribute rows of parts.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "pgdatabase.h"

namespace zortest {

// The column type of an old attribute: its SQL type code (odd: with nulls), length and scale.
inline std::string oldColumnType(int type, int length, int scale) {
    std::string t;
    switch (type & ~1) {
    case 384: t = "DATE"; break;
    case 388: t = "TIME"; break;
    case 392: t = "TIMESTAMP"; break;
    case 448: t = "VARCHAR(" + std::to_string(length) + ")"; break;
    case 452: t = "CHAR(" + std::to_string(length) + ")"; break;
    case 480: t = "DOUBLE PRECISION"; break;
    case 484: t = "DECIMAL(" + std::to_string(length) + ", " + std::to_string(scale) + ")"; break;
    case 496: t = "INTEGER"; break;
    case 500: t = "SMALLINT"; break;
    default: throw std::invalid_argument("no column type for attribute type " + std::to_string(type));
    }
    return (type & 1) ? t : t + " NOT NULL";
}

inline std::string fiveDigits(int id) {
    char text[16];
    std::snprintf(text, sizeof text, "%05d", id);
    return text;
}

// Index classes 6, 7 and 8 (8 not migrated), with attributes 40 to 44; 41 and 42 are
// multi-valued in class 6, 40 in class 7.
inline void addOldIndexClasses(PgDatabase& db) {
    auto classes = db.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode",
                                             "maxversions"});
    for (int c : {6, 7, 8}) classes.add({c, 2, 1, 1, 1});
    auto attrs = db.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"});
    attrs.add({40, 496, 4, 0, 0}).add({41, 452, 10, 0, 0}).add({42, 500, 2, 0, 0}).add({43, 453, 20, 0, 0});
    attrs.add({44, 497, 4, 0, 0});
    auto classAttrs = db.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"});
    for (int a : {40, 41, 42, 43, 44}) classAttrs.add({6, a, a, 0});
    classAttrs.add({7, 40, 1, 0});
    db.into("kovmvtables", {"mvttablename", "indxclascode", "attributeid"})
        .add({"MVT0000600041", 6, 41})
        .add({"MVT0000600042", 6, 42})
        .add({"MVT0000700040", 7, 40});
}

// The mappings of the migrated classes 6 and 7 (addOldIndexClasses): item types 1006 and 1007,
// root components 2006 and 2007, child component 3041 of MVT0000600041, attributes 40, 41, 42
// and 44 as 4040 and so on (43 not migrated).
inline void addOldClassMappings(PgDatabase& db) {
    db.into("qv2zorclasses", {"qvindexclassid", "zoritemtypeid"}).add({6, 1006}).add({7, 1007});
    db.into("qv2zorrootcomps", {"qvindexclassid", "zorrootcompid"}).add({6, 2006}).add({7, 2007});
    db.into("qv2zorchildcomps", {"mvttablename", "zorchildcompid"}).add({"MVT0000600041", 3041});
    db.into("qv2zorattrs", {"qvattrid", "zorattrid"}).add({40, 4040}).add({41, 4041}).add({42, 4042}).add({44, 4044});
}

// The tables the old system makes per class from its attribute rows, as the owner:
// AVT<class> for every index class: ITEMID CHAR(16) key, then ATTRIBUTE<id> for each attribute of
// the class that is not multi-valued, in sequence order, then ITEMNAME VARCHAR(121) (the item's
// name, may be NULL); MVT<class><attribute> for every multi-value table: ITEMID CHAR(16) and
// ATTRIBUTE<id>.
inline void makeAttributeTables(PgDatabase& db) {
    const auto rows = db.query(
        "SELECT c.indxclascode::text, a.attributeid::text, t.attributetype::text, t.attrlength::text,"
        " t.attrscale::text, (m.mvttablename IS NOT NULL)::text FROM " + db.qualified("kovindexclass") + " c"
        " LEFT JOIN " + db.qualified("kovclassattrs") + " a ON a.indxclascode = c.indxclascode"
        " LEFT JOIN " + db.qualified("kovattrs") + " t ON t.attributeid = a.attributeid"
        " LEFT JOIN " + db.qualified("kovmvtables") + " m"
        " ON m.indxclascode = a.indxclascode AND m.attributeid = a.attributeid"
        " ORDER BY c.indxclascode, a.sequencenum");
    auto number = [](const zorls::Value& v) { return std::stoi(v.bytes()); };
    std::string avt;
    int current = -1;
    auto finish = [&] {
        if (current >= 0) db.execAsOwner(avt + ", ITEMNAME VARCHAR(121))");
    };
    for (const zorls::Row& r : rows) {
        const int cls = number(r[0]);
        if (cls != current) {
            finish();
            current = cls;
            avt = "CREATE TABLE AVT" + fiveDigits(cls) + " (ITEMID CHAR(16) NOT NULL PRIMARY KEY";
        }
        if (r[1].isNull()) continue;
        const std::string column =
            "ATTRIBUTE" + fiveDigits(number(r[1])) + " " + oldColumnType(number(r[2]), number(r[3]), number(r[4]));
        if (r[5].bytes() == "true")
            db.execAsOwner("CREATE TABLE MVT" + fiveDigits(cls) + fiveDigits(number(r[1])) +
                           " (ITEMID CHAR(16) NOT NULL, " + column + ")");
        else
            avt += ", " + column;
    }
    finish();
}

// Class 8, whose attribute-value table AVT00008 holds the attribute rows of parts and names the
// listed parts (KOVPARTATTRCLASS): its 21 attributes 201 to 221 are columns 2 to 22 (column 23 is
// the item name): 201 the part's item id, 202 its representation type, 203 its part number, 204 a
// time stamp, 205 and 206 values (206 the version), 207 to 210 texts of 16, 211 to 216 values,
// 217 a text of 120, 218 to 221 texts not kept. Makes the attribute tables of every class (so it
// comes after the other classes' rows). Class 8 of addOldIndexClasses, when it is there already,
// gets the attributes.
inline void makePartAttrClass(PgDatabase& db) {
    db.execAsOwner("INSERT INTO " + db.qualified("kovindexclass") +
                   " (indxclascode, accesslistcode, objservcode, smscollcode, maxversions) SELECT 8, 3, 3, 4, 1"
                   " WHERE NOT EXISTS (SELECT 1 FROM " + db.qualified("kovindexclass") + " WHERE indxclascode = 8)");
    const int types[21][2] = {{452, 16}, {452, 8},  {496, 0},  {393, 26}, {497, 0},  {497, 0},  {453, 16},
                              {453, 16}, {453, 16}, {453, 16}, {497, 0},  {497, 0},  {497, 0},  {497, 0},
                              {497, 0},  {497, 0},  {449, 120}, {453, 20}, {453, 20}, {449, 121}, {449, 121}};
    auto attrs = db.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"});
    auto classAttrs = db.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"});
    for (int k = 0; k < 21; ++k) {
        attrs.add({201 + k, types[k][0], types[k][1], 0, 0});
        classAttrs.add({8, 201 + k, k + 1, 0});
    }
    makeAttributeTables(db);
    db.into("kovpartattrclass", {"settingskey", "indxclascode", "itemidattr", "reptypeattr", "partnumattr",
                                 "versionattr"})
        .add({1, 8, 201, 202, 203, 206});
}

// Rows of AVT00008: the row's own item id, the 21 attribute columns, the item name.
inline PgDatabase::Rows partAttrRows(PgDatabase& db) {
    std::vector<std::string> columns = {"itemid"};
    for (int k = 0; k < 21; ++k) columns.push_back("attribute" + fiveDigits(201 + k));
    columns.push_back("itemname");
    return db.into("avt00008", columns);
}

}  // namespace zortest
