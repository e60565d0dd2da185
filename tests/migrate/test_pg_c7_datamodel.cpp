// ZORPMIC7's statements on the old data model, over a small old database: the rows each kind still
// has to migrate, the attributes of a class folded into component attributes, names by language,
// the multi-value tables, and the widths the server holds the values to.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "migrate/sql/c7/datamodel.h"
#include "olddb_fixture.h"

namespace {

using namespace zormig;
using zorls::Row;
using zorls::Value;

std::string padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

class DataModelTest : public zortest::OldDatabaseTest {
protected:
    void SetUp() override {
        OldDatabaseTest::SetUp();
        auto attrs = qv7.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"});
        for (const Row& r : std::vector<Row>{{40, 452, 16, 0, 0},  {41, 496, 0, 0, 0},     {42, 392, 26, 0, 0},
                                             {101, 448, 40, 0, 1024}, {102, 497, 9, 2, 7}, {103, 452, 8, 0, 511},
                                             {104, 453, 10, 0, 3}, {105, 496, 0, 0, 0}})
            attrs.add(r);
        auto names = qv7.into("kovkeywords", {"keywordclass", "keywordcode", "langcode", "keywordname"});
        for (const Row& r : std::vector<Row>{
                 {1, 40, "ENU", "Item id"}, {1, 41, "ENU", "Pages"}, {1, 42, "ENU", "Received"},
                 {1, 101, "ENU", "Title"}, {1, 101, "DEU", "Titel"}, {1, 101, "FRA", "Titre"},
                 {1, 102, "ENU", "Amount"}, {1, 103, "ENU", "Code"}, {1, 104, "ENU", "Keywords"},
                 {1, 105, "DEU", "Nummer"}, {2, 5, "ENU", "Invoices"}, {2, 5, "DEU", "Rechnungen"},
                 {2, 6, "ENU", "Notes"}, {2, 7, "ENU", "Letters"}, {2, 8, "ENU", "Orders"}, {2, 9, "ENU", "Memos"}})
            names.add(r);
        // Class 7's access-control list and class 8's object server have no new code.
        auto classes = qv7.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode",
                                                  "maxversions"});
        for (const Row& r : std::vector<Row>{{5, 3, 1, 2, 4}, {6, 3, 1, 2, 1}, {7, 9, 1, 2, 1}, {8, 3, 2, 2, 1},
                                             {9, 3, 1, 2, 2}})
            classes.add(r);
        qv7.into("qv2zoracls", {"qvaclcode", "zoraclcode"}).add({3, 30});
        qv7.into("qv2zorrms", {"qvoscode", "zorrmcode"}).add({1, 11});
        qv7.into("qv2zorcollections", {"qvoscode", "qvcollectioncode", "zorcollectioncode"}).add({1, 2, 21});
        auto classAttrs = qv7.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"});
        for (const Row& r : std::vector<Row>{{5, 101, 1, 1}, {5, 102, 2, 2}, {5, 103, 3, 5}, {5, 104, 4, 6},
                                             {7, 101, 1, 0}, {6, 40, 1, 0}, {6, 41, 2, 0}, {6, 42, 3, 0}})
            classAttrs.add(r);
        qv7.into("kovmvtables", {"mvttablename", "indxclascode", "attributeid"}).add({"MVT0000500104", 5, 104});
        // Class 5 in three base views (102 represents the items in the second, 103 in the third),
        // class 7 in one without representative.
        auto views = qv7.into("kovbaseviews", {"indxclascode", "baseviewnum", "repattrid"});
        for (const Row& r : std::vector<Row>{{5, 1, Value()}, {5, 2, 102}, {5, 3, 103}, {7, 1, Value()}}) views.add(r);
    }

    // The keys of the rows a cursor delivers until it ends, each rendered by `row`; the cursor
    // must end with 100 and close with 0.
    template <class Record>
    static std::vector<std::string> readAll(const std::function<int32_t(int32_t, Record*)>& cursor,
                                            const std::function<std::string(const Record&)>& row,
                                            Record first = {}) {
        std::vector<std::string> rows;
        EXPECT_EQ(cursor(0, &first), 0) << c7Sqlca().message;
        for (;;) {
            Record r = first;
            const int32_t code = cursor(1, &r);
            if (code != 0) {
                EXPECT_EQ(code, 100) << c7Sqlca().message;
                break;
            }
            rows.push_back(row(r));
        }
        EXPECT_EQ(cursor(2, nullptr), 0);
        return rows;
    }
};

// Each kind in the order the migration runs them: the rows still to migrate (count and cursor
// alike), those mapped left out, none left once all are mapped. The default rows keep attributes
// 40 to 42 and class 6 out from the start.
TEST_F(DataModelTest, EachKindReadsWhatIsStillToMigrateAndNothingOnceMapped) {
    int32_t n = -1;
    ASSERT_EQ(CountOldAttrs(&n), 0) << c7Sqlca().message;
    EXPECT_EQ(n, 7);  // 105 has no name in ENU; the three that the default rows map are there
    ASSERT_EQ(CountOldIndexClasses(&n), 0);
    EXPECT_EQ(n, 3);  // 7 (list) and 8 (object server) without new codes
    ASSERT_EQ(CountOldRootComps(&n), 0);
    EXPECT_EQ(n, 5);
    ASSERT_EQ(CountOldChildComps(&n), 0);
    EXPECT_EQ(n, 0);  // its attribute is not migrated yet

    ASSERT_EQ(InsertAttrMapping(40, 1000), 0);
    ASSERT_EQ(InsertAttrMapping(41, 1001), 0);
    ASSERT_EQ(InsertAttrMapping(42, 1002), 0);
    ASSERT_EQ(InsertClassMapping(6, 1000), 0);
    ASSERT_EQ(InsertRootCompMapping(6, 1000), 0);
    ASSERT_EQ(InsertChildCompMapping("             ", 0), 0);

    struct Kind {
        const char* name;
        std::function<int32_t(int32_t*)> count;
        std::function<std::vector<std::string>()> read;
        std::function<int32_t(const std::string&)> record;  // maps the row of a key
        std::vector<std::string> rows;
    };
    const std::string title = padded("Title", 32);
    const Kind kinds[] = {
        {"attributes", CountOldAttrs,
         [] {
             AttributeRecord first{};
             std::strcpy(first.szLanguage, "ENU");
             return readAll<AttributeRecord>(AttrCursor, [](const AttributeRecord& a) {
                 return std::to_string(a.lOldAttrID) + " " + std::to_string(a.sSQLType) + " " + std::to_string(a.lScale) +
                        " " + std::to_string(a.lLength) + " " + std::to_string(a.lFlags) + " " + a.szOldName;
             }, first);
         },
         [](const std::string& key) { return InsertAttrMapping(std::stoi(key), 1000 + std::stoi(key)); },
         {"101 448 0 40 1024 " + title, "102 497 2 9 7 " + padded("Amount", 32), "103 452 0 8 511 " + padded("Code", 32),
          "104 453 0 10 3 " + padded("Keywords", 32)}},
        {"index classes", CountOldIndexClasses,
         [] {
             return readAll<IndexClassRecord>(IndexClassCursor, [](const IndexClassRecord& c) {
                 return std::to_string(c.lOldClassID) + " " + std::to_string(c.lACLCode) + " " +
                        std::to_string(c.sDfltRMCode) + " " + std::to_string(c.sDfltCollCode) + " " +
                        std::to_string(c.lVersion) + " " + c.szOldName;
             });
         },
         [](const std::string& key) { return InsertClassMapping(std::stoi(key), 2000 + std::stoi(key)); },
         {"5 30 11 21 4 " + padded("Invoices", 32), "9 30 11 21 2 " + padded("Memos", 32)}},
        {"root components", CountOldRootComps,
         [] {
             return readAll<RootCompRecord>(RootCompCursor, [](const RootCompRecord& r) {
                 return std::to_string(r.lOldClassID) + " " + std::to_string(r.lItemTypeID) + " " + r.szOldName;
             });
         },
         [](const std::string& key) { return InsertRootCompMapping(std::stoi(key), 3000 + std::stoi(key)); },
         // Classes 7 and 8 got no item type: their root components read 0 for it.
         {"5 2005 " + padded("Invoices", 32), "7 0 " + padded("Letters", 32), "8 0 " + padded("Orders", 32),
          "9 2009 " + padded("Memos", 32)}},
        {"child components", CountOldChildComps,
         [] {
             return readAll<ChildCompRecord>(ChildCompCursor, [](const ChildCompRecord& c) {
                 return std::string(c.szTableName) + " " + std::to_string(c.lOldClassID) + " " +
                        std::to_string(c.lItemTypeID) + " " + std::to_string(c.lParentCompTypeID) + " " +
                        std::to_string(c.lOldAttrID) + " " + std::to_string(c.sAttrFlags) + " " +
                        std::to_string(c.lAttrID);
             });
         },
         [](const std::string& key) { return InsertChildCompMapping(key.substr(0, 13).c_str(), 4001); },
         {"MVT0000500104 5 2005 3005 104 6 1104"}},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        int32_t count = -1;
        ASSERT_EQ(k.count(&count), 0) << c7Sqlca().message;
        EXPECT_EQ(count, static_cast<int32_t>(k.rows.size()));
        ASSERT_EQ(k.read(), k.rows);

        ASSERT_EQ(k.record(k.rows.front().substr(0, k.rows.front().find(' '))), 0) << c7Sqlca().message;
        ASSERT_EQ(k.count(&count), 0);
        EXPECT_EQ(count, static_cast<int32_t>(k.rows.size()) - 1);
        EXPECT_EQ(k.read(), std::vector<std::string>(k.rows.begin() + 1, k.rows.end()));

        for (size_t i = 1; i < k.rows.size(); ++i) ASSERT_EQ(k.record(k.rows[i].substr(0, k.rows[i].find(' '))), 0);
        ASSERT_EQ(k.count(&count), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(k.read(), std::vector<std::string>{});  // a second run reads nothing
    }
    ASSERT_EQ(CountAttrMappings(&n), 0);
    EXPECT_EQ(n, 7);
    ASSERT_EQ(CountClassMappings(&n), 0);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(CountRootCompMappings(&n), 0);
    EXPECT_EQ(n, 5);
    ASSERT_EQ(CountChildCompMappings(&n), 0);
    EXPECT_EQ(n, 2);
}

// The caller of RootCompAttrCursor moves on to the next entry only when the one it gave was filled
// (lAttrID above 0), and stops at the count; further rows go to a record beyond its array.
struct Fold {
    std::vector<_ZORDEFINECOMPATTR_STRUCT> attrs;
    _ZORDEFINECOMPATTR_STRUCT beyond;
    int32_t code = 0;  // of the last fetch
};

Fold foldAttributes(int32_t classId) {
    int16_t count = -1;
    EXPECT_EQ(CountRootCompAttrs(classId, &count), 0);
    Fold f;
    f.attrs.assign(static_cast<size_t>(count), _ZORDEFINECOMPATTR_STRUCT{});
    std::memset(&f.beyond, 0x5A, sizeof f.beyond);
    EXPECT_EQ(RootCompAttrCursor(0, classId, nullptr), 0);
    size_t k = 0;
    for (;;) {
        _ZORDEFINECOMPATTR_STRUCT* to = k < f.attrs.size() ? &f.attrs[k] : &f.beyond;
        if ((f.code = RootCompAttrCursor(1, 0, to)) != 0) break;
        if (to != &f.beyond && to->lAttrID > 0) ++k;
    }
    EXPECT_EQ(RootCompAttrCursor(2, 0, nullptr), 0);
    return f;
}

std::vector<std::string> rendered(const Fold& f) {
    std::vector<std::string> out;
    for (const auto& a : f.attrs)
        out.push_back(std::to_string(a.lAttrID) + " " + std::to_string(a.sSequenceNum) + " " +
                      std::to_string(a.sAttrFlags) + " " + std::to_string(a.sBaseViewRepItem));
    return out;
}

TEST_F(DataModelTest, TheRowsOfOneAttributeFoldIntoOneRecordMarkedWhereAnyRowNamesItTheRepresentative) {
    for (int id : {101, 102, 103}) ASSERT_EQ(InsertAttrMapping(id, 1000 + id), 0);

    // Class 5: each attribute in three rows (one per base view). 102 is named on its second row,
    // 103 on its third, which comes after the caller's last entry: it lands in the record filled
    // last, and the record given then stays as it was. The multi-valued 104 is not among them.
    Fold five = foldAttributes(5);
    EXPECT_EQ(five.code, 100);
    EXPECT_EQ(rendered(five), (std::vector<std::string>{"1101 1 1 0", "1102 2 2 1", "1103 3 5 1"}));
    _ZORDEFINECOMPATTR_STRUCT untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(std::memcmp(&five.beyond, &untouched, sizeof untouched), 0);

    // Class 7: its only view names no representative. Its last sequence number (1) is class 5's
    // first: each open starts the comparison afresh, so class 5 again gives its three records.
    EXPECT_EQ(rendered(foldAttributes(7)), (std::vector<std::string>{"1101 1 0 0"}));
    EXPECT_EQ(rendered(foldAttributes(5)), rendered(five));

    // A class without attributes counts 0 and its cursor ends at once.
    EXPECT_TRUE(foldAttributes(9).attrs.empty());

    // The sizes of the class's AVT columns, in sequence order, without the multi-valued one.
    ASSERT_EQ(ClassAttrTypeCursor(0, 5, nullptr, nullptr), 0);
    std::vector<std::string> types;
    int16_t type = 0;
    int32_t length = 0;
    while (ClassAttrTypeCursor(1, 0, &type, &length) == 0) types.push_back(std::to_string(type) + "/" + std::to_string(length));
    EXPECT_EQ(ClassAttrTypeCursor(2, 0, nullptr, nullptr), 0);
    EXPECT_EQ(types, (std::vector<std::string>{"448/40", "497/9", "452/8"}));
}

TEST_F(DataModelTest, KeywordsAreTheNamesOfOneObjectInTheOtherLanguages) {
    // The attribute cursor takes the language of the record given with its open, not the query
    // language.
    setQueryLanguage("DEU");
    for (const char* language : {"ENU", "DEU"}) {
        AttributeRecord first{};
        std::strcpy(first.szLanguage, language);
        ASSERT_EQ(AttrCursor(0, &first), 0);
        std::vector<std::string> names;
        AttributeRecord a{};
        while (AttrCursor(1, &a) == 0) names.push_back(std::to_string(a.lOldAttrID) + " " + a.szOldName);
        EXPECT_EQ(AttrCursor(2, nullptr), 0);
        EXPECT_EQ(names.size(), std::string(language) == "ENU" ? 7u : 2u) << language;
        EXPECT_EQ(names.back(), std::string(language) == "ENU" ? "104 " + padded("Keywords", 32)
                                                               : "105 " + padded("Nummer", 32));
    }
    EXPECT_EQ(AttrCursor(1, nullptr), sql::kSqlBadArgument);

    struct Case {
        int16_t keywordClass;
        int32_t id;
        const char* language;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {1, 101, "ENU", {"DEU " + padded("Titel", 32), "FRA " + padded("Titre", 32)}},
        {1, 101, "DEU", {"ENU " + padded("Title", 32), "FRA " + padded("Titre", 32)}},
        {2, 5, "ENU", {"DEU " + padded("Rechnungen", 32)}},
        {1, 5, "ENU", {}},    // attribute 5 does not exist: class 5's names are not its
        {2, 101, "DEU", {}},  // nor are attribute 101's those of a class
        {1, 102, "ENU", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keywordClass) + " " + std::to_string(c.id) + " " + c.language);
        int32_t n = -1;
        ASSERT_EQ(CountKeywords(c.keywordClass, c.id, c.language, &n), 0) << c7Sqlca().message;
        EXPECT_EQ(n, static_cast<int32_t>(c.names.size()));
        ASSERT_EQ(KeywordCursor(0, c.keywordClass, c.id, c.language, nullptr), 0);
        std::vector<std::string> names;
        KeywordRecord k{};
        int32_t code;
        while ((code = KeywordCursor(1, 0, 0, nullptr, &k)) == 0) names.push_back(std::string(k.szLanguage) + " " + k.szText);
        EXPECT_EQ(code, 100);
        EXPECT_EQ(KeywordCursor(2, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(DataModelTest, LookupsAndMultiValueTablesByClass) {
    ASSERT_EQ(InsertAttrMapping(104, 1104), 0);
    int32_t old = -1;
    EXPECT_EQ(GetOldAttrId(1104, &old), 0);
    EXPECT_EQ(old, 104);
    EXPECT_EQ(GetOldAttrId(1101, &old), 100);  // the caller reports it as a failure

    // Without the mapped components class 5's multi-value table is not exported yet.
    int32_t attr = 0, itemType = 0, root = 0, child = 0;
    int16_t type = 0, flags = 0;
    auto tables = [&](int32_t classId) {
        std::vector<std::string> rows;
        EXPECT_EQ(MultiValueCursor(0, classId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        int32_t code;
        while ((code = MultiValueCursor(1, 0, &attr, &type, &flags, &itemType, &root, &child)) == 0)
            rows.push_back(std::to_string(attr) + " " + std::to_string(type) + " " + std::to_string(flags) + " " +
                           std::to_string(itemType) + " " + std::to_string(root) + " " + std::to_string(child));
        EXPECT_EQ(code, 100);
        EXPECT_EQ(MultiValueCursor(2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        return rows;
    };
    EXPECT_EQ(tables(5), std::vector<std::string>{});
    ASSERT_EQ(InsertClassMapping(5, 2005), 0);
    ASSERT_EQ(InsertRootCompMapping(5, 3005), 0);
    ASSERT_EQ(InsertChildCompMapping("MVT0000500104", 4001), 0);
    EXPECT_EQ(tables(5), std::vector<std::string>{"104 453 6 2005 3005 4001"});
    EXPECT_EQ(tables(7), std::vector<std::string>{});  // opened again on the same connection
    EXPECT_EQ(MultiValueCursor(1, 0, &attr, &type, &flags, &itemType, &root, &child), sql::kSqlCursorNotOpen);
}

// Counts written as a short touch nothing beside them; values that a SMALLINT or CHAR(13) column
// cannot hold are refused by the server and stored nowhere, never cut.
TEST_F(DataModelTest, ValuesTooWideForTheirColumnsAreRefusedNeverCut) {
    int16_t counts[3] = {-1, -1, -1};
    ASSERT_EQ(CountRootCompAttrs(5, &counts[1]), 0);
    EXPECT_EQ(counts[0], -1);
    EXPECT_EQ(counts[1], 3);
    EXPECT_EQ(counts[2], -1);

    struct Case {
        const char* what;
        std::function<int32_t()> insert;
        int32_t code;
        const char* sqlstate;
        const char* table;
        int rows;  // in the table afterwards
    };
    const Case cases[] = {
        {"13 blanks", [] { return InsertChildCompMapping("             ", 0); }, 0, "00000", "qv2zorchildcomps", 1},
        {"13 characters", [] { return InsertChildCompMapping("MVT0000500104", 1); }, 0, "00000", "qv2zorchildcomps", 2},
        {"14 characters", [] { return InsertChildCompMapping("MVT00005001041", 2); }, sql::kSqlServerError, "22001",
         "qv2zorchildcomps", 2},
        {"33 characters", [] { return InsertChildCompMapping("MVT000050010412345678901234567890", 3); },
         sql::kSqlTextTooLong, "22001", "qv2zorchildcomps", 2},
        {"attribute 32767", [] { return InsertAttrMapping(32767, 1); }, 0, "00000", "qv2zorattrs", 1},
        {"attribute 32768", [] { return InsertAttrMapping(32768, 2); }, sql::kSqlServerError, "22003", "qv2zorattrs", 1},
        {"class -32769", [] { return InsertClassMapping(-32769, 2); }, sql::kSqlServerError, "22003", "qv2zorclasses", 0},
        {"root component 70000", [] { return InsertRootCompMapping(70000, 2); }, sql::kSqlServerError, "22003",
         "qv2zorrootcomps", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.insert(), c.code) << c7Sqlca().message;
        EXPECT_STREQ(c7Sqlca().sqlstate, c.sqlstate);
        zormig::Commit();
        EXPECT_EQ(qv7.query("SELECT count(*) FROM " + qv7.qualified(c.table)), (std::vector<Row>{{std::to_string(c.rows)}}));
    }
    EXPECT_EQ(qv7.query("SELECT '[' || mvttablename || ']' FROM " + qv7.qualified("qv2zorchildcomps") +
                        " ORDER BY zorchildcompid"),
              (std::vector<Row>{{"[]"}, {"[MVT0000500104]"}}));
}

}  // namespace
