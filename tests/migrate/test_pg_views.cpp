// The old library server's views, auto-link rules and database indexes as the package reads them,
// the marking of the parts an attribute table lists, the workflow names of index classes, and the
// query language.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "migrate/sql/c7/views.h"
#include "olddb_fixture.h"

namespace {

using namespace zormig;
using namespace zormig::sql;
using zorls::Row;
using zortest::PgDatabase;

// Each test fills the old database through qv7 and then calls the package's functions. The helpers
// hold the class data the tests share and turn a whole cursor run into rows that can be compared
// at once.
class OldViewsTest : public zortest::OldDatabaseTest {
protected:
    void addClasses() { zortest::addOldIndexClasses(qv7); }
    // The mappings give old classes their new ids: class 6 becomes item type 1006 with root
    // component 2006, class 7 becomes 1007 and 2007. Class 8 gets none, so whatever hangs on it
    // must be left out.
    void addClassMappings() { zortest::addOldClassMappings(qv7); }

    static std::vector<Row> views() {
        std::vector<Row> rows;
        // The first argument selects the action: 0 opens, 1 fetches, 2 closes. A failed open is
        // returned as a row of its own, so the comparison in the test fails and shows the code.
        if (int32_t rc = ViewCursor(0, nullptr)) return {{"open", rc}};
        ViewRecord v{};
        int32_t rc;
        while ((rc = ViewCursor(1, &v)) == 0)
            rows.push_back({v.lOldViewID, v.lItemTypeID, v.lRootCompTypeID, v.lACLCode, v.szOldName});
        // The list is complete only if it ended with kSqlNoRow. Another code adds a row, so a list
        // cut short by an error cannot match the expected one.
        if (rc != kSqlNoRow) rows.push_back({"fetch", rc});
        // Closed after a failed fetch as well, because the same test calls this function several
        // times and each call opens the cursor anew.
        ViewCursor(2, nullptr);
        return rows;
    }
};

// ---------------------------------------------------------------------------------------------
// Views.

TEST_F(OldViewsTest, ViewsAreReadInTheQueryLanguageUntilTheirMappingRowExists) {
    addClasses();
    addClassMappings();
    // Access lists 2 and 5 have new codes and 9 has none, which is what keeps view 13 out. The
    // code 55 for 5 shows that the new code is delivered and not the old one.
    qv7.into("qv2zoracls", {"qvaclcode", "zoraclcode"}).add({2, 2}).add({5, 55});
    auto v = qv7.into("kovviews", {"viewid", "indxclascode", "accesslistcode"});
    // Views 10 and 11 have all they need. View 12 belongs to class 8, which is not migrated, view
    // 13 uses access list 9, and view 14 has a name in English only.
    v.add({10, 6, 2}).add({11, 7, 5}).add({12, 8, 2}).add({13, 6, 9}).add({14, 6, 2});
    // Thirty-two characters, so a reader whose buffer lacks room for the terminator or that drops
    // the last character would be noticed.
    const std::string full(32, 'N');
    // A view takes its name from the row with keyword class 3, its own id as code and the query
    // language. Without the test on the class, the last row would make view 11 appear twice in
    // German.
    qv7.into("kovkeywords", {"keywordclass", "keywordcode", "langcode", "keywordname"})
        .add({3, 10, "DEU", "Rechnungen"})
        .add({3, 10, "ENU", "Invoices"})
        .add({3, 11, "DEU", full})
        .add({3, 12, "DEU", "Class not migrated"})
        .add({3, 13, "DEU", "ACL not migrated"})
        .add({3, 14, "ENU", "Only English"})
        .add({1, 11, "DEU", "An attribute"});  // another keyword class, same code

    struct Case {
        const char* language;
        int32_t count;
        std::vector<Row> rows;
    };
    const Case before[] = {
        {"DEU", 2, {{10, 1006, 2006, 2, "Rechnungen"}, {11, 1007, 2007, 55, full}}},
        {"ENU", 2, {{10, 1006, 2006, 2, "Invoices"}, {14, 1006, 2006, 2, "Only English"}}},
        {"FRA", 0, {}},
    };
    // The count and the cursor are separate queries and have to agree on which views are left, so
    // both are checked for every language.
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.language);
        SetQueryLanguage(c.language);
        // Starts at -1 so that a count of 0, as expected for FRA, must really have been written.
        int32_t n = -1;
        EXPECT_EQ(CountOldViews(&n), 0) << c7Sqlca().message;
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(views(), c.rows);
    };
    for (const Case& c : before) check(c);

    // Recorded once, a view is read no more; a mapping row cannot be had twice, nor for a view id
    // that the old key column cannot hold.
    EXPECT_EQ(InsertViewMapping(10, 5010), 0);
    // View 10 already has its row, and the new id 5011 does not make the second insert a different
    // entry: the old view id alone is the key.
    EXPECT_EQ(InsertViewMapping(10, 5011), kSqlDuplicateKey);
    EXPECT_EQ(InsertViewMapping(70000, 5012), kSqlOutOfRange);
    // In PostgreSQL a failed statement aborts its transaction unless a savepoint guards it. The
    // two refused inserts must not cost the first one, so 10 with 5010 has to survive this commit.
    Commit();
    EXPECT_EQ(qv7.query("SELECT qvviewid, zorviewid FROM \"QV7ADMIN\".qv2zorviews"), (std::vector<Row>{{"10", "5010"}}));
    int32_t mapped = -1;
    EXPECT_EQ(CountViewMappings(&mapped), 0);
    EXPECT_EQ(mapped, 1);
    // View 10 is gone from both lists although it was recorded once: the mapping row does not
    // depend on the language. FRA was empty before and is not asked again.
    check({"DEU", 1, {{11, 1007, 2007, 55, full}}});
    check({"ENU", 1, {{14, 1006, 2006, 2, "Only English"}}});
}

TEST_F(OldViewsTest, AViewsAttributesComeInTheirOrderWithTheChildComponentOfTheirMultiValueTable) {
    addClasses();
    addClassMappings();
    qv7.into("kovviews", {"viewid", "indxclascode", "accesslistcode"}).add({10, 6, 2}).add({11, 6, 2});
    // The rows are added out of sequence, 2 before 1, so the expected order 41, 40 can only come
    // from sorting by sequencenum.
    qv7.into("kovviewattrs", {"viewid", "sequencenum", "attributeid", "attrflags"})
        .add({10, 2, 40, 3})   // multi-valued in class 7 only: a root attribute here
        .add({10, 1, 41, 5})   // its multi-value table is a child component
        .add({10, 3, 43, 7})   // not migrated: left out
        .add({10, 4, 42, 9});  // its multi-value table not migrated: left out

    int16_t count[2] = {-1, 0x5555};  // a short, and what follows it
    EXPECT_EQ(CountViewAttrs(10, &count[0]), 0) << c7Sqlca().message;
    // Two of the four attributes remain, 41 and 40, the same ones that the cursor delivers below.
    EXPECT_EQ(count[0], 2);
    EXPECT_EQ(count[1], 0x5555);
    // A view without attributes is an ordinary answer, return code 0 and count 0, not kSqlNoRow.
    EXPECT_EQ(CountViewAttrs(11, &count[0]), 0);
    EXPECT_EQ(count[0], 0);

    // The view is chosen when the cursor opens; the fetches and the close pass 0 for it.
    ASSERT_EQ(ViewAttrCursor(0, 10, nullptr), 0) << c7Sqlca().message;
    std::vector<Row> rows;
    ViewAttrRecord a{};
    int32_t rc;
    while ((rc = ViewAttrCursor(1, 0, &a)) == 0) rows.push_back({a.lAttrID, a.sAttrFlags, a.lCompTypeID});
    EXPECT_EQ(rc, kSqlNoRow);
    EXPECT_EQ(ViewAttrCursor(2, 0, nullptr), 0);
    // Attribute 41 becomes 4041 with its flags 5 and the child component 3041. Attribute 40
    // becomes 4040, and component 0 says that it belongs to the root.
    EXPECT_EQ(rows, (std::vector<Row>{{4041, 5, 3041}, {4040, 3, 0}}));
}

// ---------------------------------------------------------------------------------------------
// Auto-link rules.

TEST_F(OldViewsTest, AnAutoLinkRuleFillsTheFoldersRecordWithItsNewIds) {
    addClasses();
    addClassMappings();
    qv7.into("kovautolinks", {"sourceclass", "targetclass", "attributeid"})
        .add({6, 7, 40})
        .add({6, 7, 43})   // attribute not migrated
        .add({8, 7, 40});  // source class not migrated

    int32_t n = -1;
    EXPECT_EQ(CountOldAutoLinks(&n), 0) << c7Sqlca().message;
    EXPECT_EQ(n, 1);
    _ZORDEFINEAUTOFOLDERING_STRUCT r;
    // A fill pattern other than zero shows which bytes the fetch writes; a member it should set to
    // 0, like lCompositeAttrID, would otherwise pass unnoticed.
    std::memset(&r, 0x55, sizeof r);
    ASSERT_EQ(AutoLinkCursor(0, nullptr), 0);
    ASSERT_EQ(AutoLinkCursor(1, &r), 0) << c7Sqlca().message;
    _ZORDEFINEAUTOFOLDERING_STRUCT want;
    std::memset(&want, 0x55, sizeof want);  // lStruct is the caller's
    // The rule 6, 7, 40 traced through the mappings: source class 6 gives 1006 and 2006, target
    // class 7 gives 1007 and 2007, attribute 40 gives 4040.
    want.lSourceItemTypeID = 1006;
    want.lSourceCompTypeID = 2006;
    want.lTargetItemTypeID = 1007;
    want.lTargetCompTypeID = 2007;
    // The link type, the composite attribute and the sequence number are not among the columns set
    // in the rule above, yet the record must hold 2, 0 and 1.
    want.lLinkType = 2;
    want.lAttributeID = 4040;
    want.lCompositeAttrID = 0;
    want.sSequenceNum = 1;
    // Comparing all bytes also covers lStruct and any padding. Both records were filled alike, so
    // a stray write outside the expected members makes them differ.
    EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
    EXPECT_EQ(AutoLinkCursor(1, &r), kSqlNoRow);
    EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);  // a fetch without row leaves the record
    // A fetch without a record is refused as a bad argument, even though the cursor has already
    // run out of rows.
    EXPECT_EQ(AutoLinkCursor(1, nullptr), kSqlBadArgument);
    EXPECT_EQ(AutoLinkCursor(2, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// Database indexes.

class OldIndexesTest : public OldViewsTest {
protected:
    void SetUp() override {
        OldViewsTest::SetUp();
        addClasses();
        addClassMappings();
        // Has to come before the script below, which creates its indexes on these tables.
        zortest::makeAttributeTables(qv7);  // AVT00006 to AVT00008 with their keys, the MVT tables
        // Three of these indexes must not be listed: the one with 19 characters in its name, the
        // quoted one, whose name PostgreSQL keeps in upper case, and the one on KOVVIEWS, which is
        // no attribute table. The other five and three primary keys make the eight expected.
        qv7.execScriptAsOwner(
            "CREATE INDEX IX6A ON AVT00006 (ATTRIBUTE00040 ASC, ATTRIBUTE00044 DESC);\n"
            "CREATE UNIQUE INDEX IX6U ON AVT00006 (ITEMID, ATTRIBUTE00040);\n"
            "CREATE INDEX IX6X ON AVT00006 (ATTRIBUTE00043);\n"
            "CREATE INDEX IX6_NAME_OF_19_CHAR ON AVT00006 (ATTRIBUTE00044);\n"
            "CREATE INDEX \"IX6QUOTED\" ON AVT00006 (ATTRIBUTE00044);\n"
            "CREATE INDEX IXMV41 ON MVT0000600041 (ATTRIBUTE00041 DESC);\n"
            "CREATE INDEX IXMV42 ON MVT0000600042 (ATTRIBUTE00042);\n"
            "CREATE INDEX IXVIEWS ON KOVVIEWS (INDXCLASCODE);\n");
        // The same names in another schema are not the connection's.
        qv7.exec("CREATE SCHEMA OTHER AUTHORIZATION \"QV7ADMIN\"");
        // IX6A exists here with three columns and in the administrator's schema with two, so a
        // lookup by name that ignores the schema would give a wrong count. IXOTHER exists only
        // here.
        qv7.execScriptAsOwner(
            "CREATE TABLE OTHER.AVT00006 (ITEMID CHAR(16), ATTRIBUTE00040 INTEGER, ATTRIBUTE00041 CHAR(10));\n"
            "CREATE INDEX IX6A ON OTHER.AVT00006 (ITEMID, ATTRIBUTE00040, ATTRIBUTE00041);\n"
            "CREATE INDEX IXOTHER ON OTHER.AVT00006 (ATTRIBUTE00040);\n");
    }

    static std::vector<Row> indexes() {
        std::vector<Row> rows;
        if (int32_t rc = DBIndexCursor(0, nullptr)) return {{"open", rc}};
        DBIndexRecord r{};
        int32_t rc;
        // The comma expression resets the component to 999 before every fetch. A 0 in the result
        // was therefore written by that fetch and is not left over from the row before.
        while (r.lCompTypeID = 999, (rc = DBIndexCursor(1, &r)) == 0)
            rows.push_back({r.szTableName, r.szIndexName, r.szUniqueRule, r.lCompTypeID});
        if (rc != kSqlNoRow) rows.push_back({"fetch", rc});
        DBIndexCursor(2, nullptr);
        return rows;
    }

    // The columns of an index: (lAttrID, sIndexOrder) per fetch that answered 0, then the code
    // that ended the list and whether the entry it was given stayed untouched.
    static std::vector<Row> columns(const char* index) {
        std::vector<Row> rows;
        if (int32_t rc = IndexColumnCursor(0, index, nullptr)) return {{"open", rc}};
        int32_t rc;
        ZORINDEXATTR_STRUCT c;
        for (;;) {
            // Filled anew for each fetch, so the checks after it see what this fetch wrote and not
            // an earlier one.
            std::memset(&c, 0x55, sizeof c);
            if ((rc = IndexColumnCursor(1, nullptr, &c)) != 0) break;
            // These two members are not the cursor's to set; the fill pattern has to be intact
            // after a successful fetch.
            EXPECT_EQ(c.lCompAttrID, 0x55555555);
            EXPECT_EQ(c.lAttrLength, 0x55555555);
            rows.push_back({c.lAttrID, c.sIndexOrder});
        }
        ZORINDEXATTR_STRUCT untouched;
        std::memset(&untouched, 0x55, sizeof untouched);
        // The closing row holds the code that ended the list. The last fetch must not have touched
        // the entry, so the pattern is compared over its whole size.
        rows.push_back({rc, std::memcmp(&c, &untouched, sizeof c) == 0 ? "untouched" : "written"});
        EXPECT_EQ(IndexColumnCursor(2, nullptr, nullptr), 0);
        return rows;
    }
};

TEST_F(OldIndexesTest, TheIndexesOfTheAttributeTablesInTheConnectionsSchemaWithTheirComponents) {
    int32_t n = -1;
    EXPECT_EQ(CountOldDBIndexes(&n), 0) << c7Sqlca().message;
    EXPECT_EQ(n, 8);
    EXPECT_EQ(indexes(), (std::vector<Row>{
                             {"AVT00006", "AVT00006_PKEY", "P", 2006},
                             {"AVT00006", "IX6A", "D", 2006},
                             {"AVT00006", "IX6U", "U", 2006},
                             {"AVT00006", "IX6X", "D", 2006},
                             {"AVT00007", "AVT00007_PKEY", "P", 2007},
                             {"AVT00008", "AVT00008_PKEY", "P", 0},  // its class is not migrated
                             {"MVT0000600041", "IXMV41", "D", 3041},
                             {"MVT0000600042", "IXMV42", "D", 0},  // its table is no child component yet
                         }));

    // The lookups: the value, 0 without row, the negative code of another failure. A failed
    // lookup leaves the index without component, and the fetch still delivers it.
    struct Lookup {
        const char* what;
        int32_t (*run)();
        int32_t result;
    };
    // A missing mapping is answered with 0 and not with a code such as kSqlNoRow, which lets the
    // caller store the result as "no component".
    const Lookup lookups[] = {
        {"root", [] { return GetNewRootCompId(6); }, 2006},
        {"root of a class not migrated", [] { return GetNewRootCompId(8); }, 0},
        {"child", [] { return GetNewChildCompId("MVT0000600041"); }, 3041},
        {"child not migrated", [] { return GetNewChildCompId("MVT0000600042"); }, 0},
        {"child by its first 32 characters", [] { return GetNewChildCompId("MVT0000600041                       x"); },
         3041},
    };
    for (const Lookup& l : lookups) EXPECT_EQ(l.run(), l.result) << l.what;
    sql::seams::failStatement("GetNewRootCompId", 1, -911);
    EXPECT_EQ(GetNewRootCompId(6), -911);
    sql::seams::failStatement("GetNewChildCompId", 1, -911);
    EXPECT_EQ(GetNewChildCompId("MVT0000600041"), -911);
    // The second root lookup belongs to IX6A, since AVT00006_PKEY comes first in the list, and the
    // first child lookup to IXMV41. These are the rows 1 and 6 checked below.
    sql::seams::failStatement("GetNewRootCompId", 2, -911);
    sql::seams::failStatement("GetNewChildCompId", 1, -911);
    const std::vector<Row> failed = indexes();
    // Asserted because the two checks that follow index into the list. It also shows that the
    // failed lookups have not shortened it.
    ASSERT_EQ(failed.size(), 8u);
    EXPECT_EQ(failed[1], (Row{"AVT00006", "IX6A", "D", 0}));
    EXPECT_EQ(failed[6], (Row{"MVT0000600041", "IXMV41", "D", 0}));
}

TEST_F(OldIndexesTest, IndexColumnsInOrderUntilOneIsNoAttributeColumn) {
    int16_t count[2] = {-1, 0x5555};
    EXPECT_EQ(GetIndexColCount("IX6A", &count[0]), 0) << c7Sqlca().message;
    EXPECT_EQ(count[0], 2);  // not the three of the index of that name in the other schema
    EXPECT_EQ(count[1], 0x5555);
    // The index exists, but in the other schema only, and so counts as not found.
    EXPECT_EQ(GetIndexColCount("IXOTHER", &count[0]), kSqlNoRow);
    EXPECT_EQ(GetIndexColCount("IX6_NAME_OF_19_CHAR", &count[0]), kSqlNoRow);  // its first 18 name none

    struct Case {
        const char* index;
        std::vector<Row> columns;
    };
    // The second value is the direction: in IX6A attribute 40 is ascending and gives 0, attribute
    // 44 is descending and gives 1. The first column that cannot be translated ends the list, so
    // IX6U delivers nothing although ATTRIBUTE00040 follows its ITEMID.
    const Case cases[] = {
        {"IX6A", {{4040, 0}, {4044, 1}, {kSqlNoRow, "untouched"}}},
        {"IXMV41", {{4041, 1}, {kSqlNoRow, "untouched"}}},
        {"IX6U", {{kSqlNoRow, "untouched"}}},   // its first column is the item id
        {"IX6X", {{kSqlNoRow, "untouched"}}},   // attribute 43 has no new id
        {"IXOTHER", {{kSqlNoRow, "untouched"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(columns(c.index), c.columns) << c.index;
}

// ---------------------------------------------------------------------------------------------
// Listed parts.

TEST_F(OldViewsTest, ThePartsThatTheListingTableNamesGetBit64) {
    // Class 9 lists parts: attribute 1 the item id, 2 the part number, 3 the type, 4 the version.
    qv7.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode", "maxversions"})
        .add({9, 2, 1, 1, 1});
    auto attrs = qv7.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"});
    attrs.add({1, 453, 16, 0, 0}).add({2, 497, 4, 0, 0}).add({3, 453, 8, 0, 0}).add({4, 501, 2, 0, 0});
    auto classAttrs = qv7.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"});
    for (int a : {1, 2, 3, 4}) classAttrs.add({9, a, a, 0});
    // Called once class 9 and its attributes are defined; the listings below are written to its
    // table avt00009, with a column for each of the four attributes.
    zortest::makeAttributeTables(qv7);
    auto parts = qv7.into("kovparts", {"itemid", "reptype", "partnum", "partlen", "versionnum", "created", "changed",
                                       "objservcode", "smscollcode", "partflags", "contentclass", "partloc",
                                       "affiliations", "partseqnumber", "partdescr"});
    struct Part {
        const char* item;
        const char* type;
        int number, version;
    };
    // ITEM2 has version 2 while the others have 0, which separates the cases with and without a
    // version attribute.
    const Part kParts[] = {{"ITEM1", "FRN", 1, 0}, {"ITEM1", "FRN", 2, 0}, {"ITEM2", "TIFF", 1, 2}};
    for (const Part& p : kParts)
        parts.add({p.item, p.type, p.number, 10, p.version, "2001-02-03 04:05:06", "2001-02-03 04:05:06", 1, 1, 0, 1,
                   "loc", 128, 1, ""});
    auto listing = [&](const std::vector<Row>& rows) {
        qv7.exec("DELETE FROM \"QV7ADMIN\".avt00009");
        auto avt = qv7.into("avt00009", {"itemid", "attribute00001", "attribute00002", "attribute00003", "attribute00004"});
        for (const Row& r : rows) avt.add(r);
    };
    // A null class id leaves the settings table empty, which is the case without a listing class.
    // Otherwise the row says which attribute holds which key: 1 the item id, 3 the type, 2 the
    // part number.
    auto setClass = [&](zorls::Value classID, zorls::Value versionAttr) {
        qv7.exec("DELETE FROM \"QV7ADMIN\".kovpartattrclass");
        if (!classID.isNull())
            qv7.into("kovpartattrclass", {"settingskey", "indxclascode", "itemidattr", "reptypeattr", "partnumattr",
                                          "versionattr"})
                .add({1, classID, 1, 3, 2, versionAttr});
    };
    // Only A, B and C name existing parts. D names an item that does not exist, and the null item
    // id of E must match nothing, not even part 2 of ITEM1.
    const std::vector<Row> kListed = {
        {"A", "ITEM1", 1, "FRN", 0},
        {"B", "ITEM1", 1, "FRN", 0},  // listed twice
        {"C", "ITEM2", 1, "TIFF", 2},
        {"D", "ITEM9", 1, "FRN", 0},  // no such part
        {"E", zorls::Value(), 2, "FRN", 0},
    };
    // Flags start at 1, 0 and 0x4000; each case starts from them.
    const std::vector<Row> kStart = {{"ITEM1", "1", "1"}, {"ITEM1", "2", "0"}, {"ITEM2", "1", "16384"}};

    struct Case {
        const char* what;
        zorls::Value classID, versionAttr;
        std::vector<Row> listed;
        int32_t result;
        std::vector<Row> flags;
    };
    // The bit is set, not added: 1 becomes 65 and stays 65 when the part is listed twice, and
    // 16384 becomes 16448. Without a version attribute version 0 is looked for, so ITEM2 with
    // version 2 keeps 16384. Table and column names have five digits for the id, and 100000 needs
    // six.
    const Case cases[] = {
        {"listed parts, one of them twice", 9, 4, kListed, 0,
         {{"ITEM1", "1", "65"}, {"ITEM1", "2", "0"}, {"ITEM2", "1", "16448"}}},
        {"no version attribute: version 0", 9, zorls::Value(), kListed, 0,
         {{"ITEM1", "1", "65"}, {"ITEM1", "2", "0"}, {"ITEM2", "1", "16384"}}},
        {"nothing listed", 9, 4, {}, 0, kStart},
        {"no listing class", zorls::Value(), 4, kListed, kSqlNoRow, kStart},
        {"a class id that no table name holds", 100000, 4, kListed, kSqlOutOfRange, kStart},
        {"an attribute id that no column name holds", 9, 100000, kListed, kSqlOutOfRange, kStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case may have set the bit, so the flags go back to 1, 0 and 16384 before
        // each run.
        qv7.exec("UPDATE \"QV7ADMIN\".kovparts SET partflags = CASE partnum WHEN 1 THEN 1 ELSE 0 END"
                 " WHERE itemid = 'ITEM1'");
        qv7.exec("UPDATE \"QV7ADMIN\".kovparts SET partflags = 16384 WHERE itemid = 'ITEM2'");
        setClass(c.classID, c.versionAttr);
        listing(c.listed);
        EXPECT_EQ(MarkListedParts(), c.result) << c7Sqlca().message;
        // Committed in the failing cases too, so a part marked before the failure would be seen by
        // the query that follows.
        Commit();
        EXPECT_EQ(qv7.query("SELECT rtrim(itemid), partnum, partflags FROM \"QV7ADMIN\".kovparts ORDER BY 1, 2"),
                  c.flags);
    }

    // A failed update is returned, and the cursor is closed for the next run.
    setClass(9, 4);
    listing(kListed);
    sql::seams::failSection("ZORPMIC7", 137, 2, -911);
    EXPECT_EQ(MarkListedParts(), -911);
    EXPECT_STREQ(c7Sqlca().sqlstate, "ZM999");
    // Gives up whatever the failed run had marked before its error, so the next call starts in a
    // new transaction.
    Rollback();
    EXPECT_EQ(MarkListedParts(), 0) << c7Sqlca().message;
}

// ---------------------------------------------------------------------------------------------
// Workflow names, the query language, attribute types, the class attributes.

TEST_F(OldViewsTest, TheWorkflowNameOfAnIndexClassIsCutTo32AndEmptyWithoutWorkflow) {
    addClasses();
    const std::string name40 = "Process of forty characters, all of them";
    ASSERT_EQ(name40.size(), 40u);
    // The stored key of class 6 is longer than the id in the name table. Only its first 16
    // characters, WF00000000000001, match, so the lookup must not compare the whole value.
    qv7.into("kovclassworkflow", {"indxclascode", "workflowkey"})
        .add({6, "WF00000000000001 and what the old client adds"})
        .add({8, "WF00000000000009"});  // a workflow without name
    qv7.into("kovwfnames", {"wfitemid", "wfname"}).add({"WF00000000000001", name40});

    char name[kWorkflowNameSize];
    struct Case {
        int32_t classID;
        std::string name;
    };
    // Class 7 has no workflow row at all; class 8 has one, but its key has no entry among the
    // names. Both give an empty string.
    const Case cases[] = {{6, name40.substr(0, 32)}, {7, ""}, {8, ""}};
    for (const Case& c : cases) {
        // The buffer is full of x without a terminator, so a call that writes nothing, or forgets
        // the terminator after 32 characters, cannot pass as an empty or a cut name.
        std::memset(name, 'x', sizeof name);
        GetClassWorkflowName(c.classID, name);
        EXPECT_EQ(std::string(name), c.name) << c.classID;
    }
    // A failed name lookup gives "", not the name of the call before.
    GetClassWorkflowName(6, name);
    // The buffer holds the name of class 6 from the call just before, so an early return on the
    // error would leave that name standing.
    sql::seams::failSection("ZORPMIC7", 141, 1, -911);
    GetClassWorkflowName(6, name);
    EXPECT_STREQ(name, "");
}

TEST_F(OldViewsTest, TheQueryLanguageIsSetCutAndReadFromTheOldDatabase) {
    struct Set {
        const char* code;
        const char* language;
    };
    // Codes longer than three letters are cut and shorter ones kept. DEU comes last on purpose,
    // because the checks after the loop start from it.
    const Set sets[] = {{"ENUXX", "ENU"}, {"EN", "EN"}, {"", ""}, {"DEU", "DEU"}};
    for (const Set& s : sets) {
        SetQueryLanguage(s.code);
        EXPECT_STREQ(QueryLanguage(), s.language) << s.code;
    }
    // A null pointer is accepted and changes nothing, unlike the empty string above, which does
    // clear the language.
    SetQueryLanguage(nullptr);
    EXPECT_STREQ(QueryLanguage(), "DEU");

    FetchDefaultLanguage();  // no row: the language stays
    EXPECT_STREQ(QueryLanguage(), "DEU");
    qv7.into("kovdefaultlang", {"settingskey", "langcode"}).add({1, "EN"});
    FetchDefaultLanguage();
    EXPECT_STREQ(QueryLanguage(), "EN");  // without the blank of its column
    // The cursor must be closed again after the row was read, so that a later call can open it.
    EXPECT_FALSE(c7::zorpmic7().package.isOpen(c7::kFetchDefaultLanguage));
}

TEST_F(OldViewsTest, AttributeTypesAndTheUnchangedClassAttributes) {
    addClasses();
    int16_t type[2] = {-1, 0x5555};
    // Attribute 43 has no new id, yet its type is found: this lookup reads the old attributes
    // without regard to the mappings. The second element guards against a write wider than a
    // short.
    EXPECT_EQ(GetOldAttrType(43, &type[0]), 0) << c7Sqlca().message;
    EXPECT_EQ(type[0], 453);
    EXPECT_EQ(type[1], 0x5555);
    EXPECT_EQ(GetOldAttrType(99, &type[0]), kSqlNoRow);

    const char* kClassAttrs = "SELECT * FROM \"QV7ADMIN\".kovclassattrs ORDER BY 1, 2";
    const std::vector<Row> before = qv7.query(kClassAttrs);
    // The answer is kSqlNoRow although the table has rows. Comparing its contents after the commit
    // shows that nothing was changed on the way.
    EXPECT_EQ(UpdateClassAttrs(), kSqlNoRow);
    Commit();
    EXPECT_EQ(qv7.query(kClassAttrs), before);
}

}  // namespace
