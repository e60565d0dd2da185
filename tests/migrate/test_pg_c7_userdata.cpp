// ZORPMIC7's statements on the old user data, over a small old database: the export's counts and
// classes, the numbering of the representation types, the storage of a class, the parts with
// their versions and replicas, the items at work, and the attribute row of a part.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "migrate/sql/c7/userdata.h"
#include "olddb_fixture.h"

namespace {

using namespace zormig;
using zorls::Row;
using zorls::Value;

std::string str(int32_t v) { return std::to_string(v); }

TEST(RepTypeCut, TrailingBlanksGoButTheFirstCharacterStays) {
    struct Case {
        const char* in;  // as fetched, up to 8 characters
        const char* out;
    };
    // The last byte of each buffer is the point of the "ABCDEFGH" case. Nine bytes are filled with
    // 'Z' and an 8-character input is copied without its terminator, so cutRepType has to write
    // the one at index 8 itself. Shorter inputs bring their terminator along, and the cut then
    // starts from that end: "AB " becomes "AB". Eight blanks keep one blank, while the empty
    // string stays empty.
    const Case cases[] = {
        {"        ", " "}, {"ABC     ", "ABC"}, {"ABCDEFGH", "ABCDEFGH"}, {"A B     ", "A B"},
        {" X      ", " X"}, {"AB ", "AB"},    {"", ""},
    };
    for (const Case& c : cases) {
        char type[9];
        std::memset(type, 'Z', sizeof type);
        std::memcpy(type, c.in, std::strlen(c.in) + (std::strlen(c.in) < 8 ? 1 : 0));
        cutRepType(type);
        EXPECT_STREQ(type, c.out) << "[" << c.in << "]";
    }
}

class UserDataTest : public zortest::OldDatabaseTest {
protected:
    // Each test starts from these rows, and further rows come on top of them. An item of class 5
    // is therefore exportable as it stands, while the item of class 7 serves as the one that has
    // to be left out.
    void SetUp() override {
        OldDatabaseTest::SetUp();
        // Two items of class 5 (mapped), one of class 7 (not mapped: nothing of it is exported).
        auto items = qv7.into("kovitems", {"itemid", "indxclascode", "accesslistcode", "semtype", "created", "changed"});
        items.add({"ITEM000000000001", 5, 3, 1, "2001-01-01 01:01:01.000001", "2001-02-02 02:02:02.000002"});
        // The time stamps differ in precision on purpose: no fraction has to come back as .000000
        // and .5 as .500000.
        items.add({"ITEM000000000002", 5, 3, 1, "2001-03-03 03:03:03", "2001-04-04 04:04:04.5"});
        items.add({"ITEM000000000007", 7, 3, 1, "2001-05-05 05:05:05", "2001-05-05 05:05:05"});
        // The new codes are the old ones plus a fixed amount (5 gives 2005 and 3005, 3 gives 13,
        // 20 gives 120), so an expected row shows which mapping a number went through. The
        // collection is keyed by object server and collection together: 4 gives 14 only under
        // object server 3.
        qv7.into("qv2zorclasses", {"qvindexclassid", "zoritemtypeid"}).add({5, 2005});
        qv7.into("qv2zorrootcomps", {"qvindexclassid", "zorrootcompid"}).add({5, 3005});
        qv7.into("qv2zorrms", {"qvoscode", "zorrmcode"}).add({3, 13});
        qv7.into("qv2zorcollections", {"qvoscode", "qvcollectioncode", "zorcollectioncode"}).add({3, 4, 14});
        qv7.into("qv2zorccs", {"qvcclass", "zormimetypeid"}).add({20, 120});
    }

    // A part row of one of the three tables of the parts' layout.
    void part(const char* table, const Row& r) {
        // The row is matched to these 15 columns by position, so callers must give every value in
        // this order.
        qv7.into(table, {"itemid", "reptype", "partnum", "partlen", "versionnum", "created", "changed", "objservcode",
                         "smscollcode", "partflags", "contentclass", "partloc", "affiliations", "partseqnumber",
                         "partdescr"})
            .add(r);
    }
};

// Builds the expected text by hand in the same layout that partText gives a fetched record. The
// two must stay in step, since the comparison is between plain strings.
std::string partFields(const char* itemId, const char* created, const char* changed, const char* created2,
                       const char* changed2, const char* repType, const std::vector<int32_t>& numbers) {
    std::string s = std::string(itemId) + "|" + created + "|" + changed + "|" + created2 + "|" + changed2 + "|" +
                    repType + "|";
    for (int32_t n : numbers) s += str(n) + " ";
    return s;
}

// Works for the part, version and replica records alike because they share these field names. The
// order of the numbers is the key to the expected lists: in {7, 26, 2, 1000, 3, 13, 14, 2, 120,
// 16640, 128}, 7 is the representation number, 26 the part number, the first 2 lVersionNum, 13 the
// new resource manager, 14 the new collection (held in lValue2), the second 2 lObjectVersion and
// 120 the new MIME type.
template <class R>
std::string partText(const R& r) {
    return partFields(r.szItemID, r.szCreated, r.szChanged, r.szCreated2, r.szChanged2, r.szRepType,
                      {r.lNewRepNum, r.lPartNum, r.lVersionNum, r.lPartLength, r.lOSCode, r.lNewRMCode, r.lValue2,
                       r.lObjectVersion, r.lNewMimeTypeID, r.lPartFlags, r.lAffiliation});
}

// Every cursor of a part row or an item at work, over rows whose every column holds a value of
// its own: each lands in its field; the time stamps arrive as 26 characters.
TEST_F(UserDataTest, PartAndWorkPositionCursorsFillEachFieldFromItsColumn) {
    qv7.into("qv2zorreptypes", {"qvreptype", "zorrepid"}).add({"BASE", 7}).add({"NOTE", 8});
    // The location, the sequence number 99 and the description are not rendered, but they differ
    // from the rendered values, so a field filled from one of those columns would show up as a
    // mismatch.
    part("kovparts", {"ITEM000000000001", "BASE", 26, 1000, 2, "2002-03-04 05:06:07.000008", "2003-04-05 06:07:08.9",
                      3, 4, 16640, 20, "loc", 128, 99, "descr"});
    // Storage without new codes (object server 9, content class 21): the part comes with 0s.
    part("kovparts", {"ITEM000000000002", "NOTE    ", 1, 10, 1, "2002-01-01 00:00:00", "2002-01-01 00:00:00", 9, 1,
                      0, 21, "", 8, 1, ""});
    // This part has full storage codes and a known type; what keeps it out of the cursor and of
    // CountParts is its item's class 7, which has no mapping.
    part("kovparts", {"ITEM000000000007", "BASE", 1, 10, 1, "2002-01-01 00:00:00", "2002-01-01 00:00:00", 3, 4, 0,
                      20, "", 8, 1, ""});
    // Length, version, flags, affiliations and time stamps all differ from the current part's row
    // for the same key, so a version read from the wrong table would be noticed.
    part("kovpartsext", {"ITEM000000000001", "BASE", 26, 900, 1, "2002-02-02 02:02:02.000002",
                         "2002-02-03 02:02:02.000003", 3, 4, 256, 20, "loc", 64, 98, "descr"});
    part("kovcopies", {"ITEM000000000001", "BASE", 26, 1000, 0, "2004-01-01 01:00:00.000001",
                       "2004-01-02 01:00:00.000002", 3, 4, 72, 20, "loc", 16, 97, "descr"});
    auto wip = qv7.into("kovwipitems", {"itemid", "wbitemid", "wfitemid", "priority", "entered"});
    // The workflow id decides which cursor delivers the row: NULL makes it a workbasket item, a
    // value makes it a workflow item. The third row has no workflow id either but belongs to the
    // unmapped class, so WBItemCursor must skip it.
    wip.add({"ITEM000000000001", "WB00000000000001", Value(), 5, "2005-05-05 05:05:05.000005"});
    wip.add({"ITEM000000000002", "WB00000000000002", "WF00000000000001", 6, "2005-06-06 06:06:06.000006"});
    wip.add({"ITEM000000000007", "WB00000000000001", Value(), 7, "2005-07-07 07:07:07"});
    qv7.into("kovsuspitems", {"itemid", "wbitemid", "wfitemid", "priority", "suspendreason", "suspenduserid",
                              "resumeaction", "suspended", "resumetime"})
        .add({"ITEM000000000002", "WB00000000000003", "WF00000000000002", 11, 12, 13, 14, "2006-01-01 01:01:01.000001",
              "2006-02-02 02:02:02.000002"});

    const std::string item1 = "2001-01-01-01.01.01.000001", item1Changed = "2001-02-02-02.02.02.000002";
    struct Case {
        const char* cursor;
        // The action drives each cursor: 0 opens it, 1 fetches a row, 2 closes it. The record is
        // passed only for a fetch and the text pointer is null otherwise. Each call starts with a
        // zeroed record, so a column that is not delivered shows as 0 or empty and not as the
        // value of the row before.
        std::function<int32_t(int32_t, std::string*)> fetch;  // action; the record rendered after a fetch
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"PartCursor",
         [](int32_t action, std::string* text) {
             PartRowRecord r{};
             const int32_t code = PartCursor(action, action == 1 ? &r : nullptr);
             if (text) *text = partText(r) + "| " + str(r.lNewItemTypeID) + " " + str(r.lNewRootCompID);
             return code;
         },
         {partFields("ITEM000000000001", "2002-03-04-05.06.07.000008", "2003-04-05-06.07.08.900000", item1.c_str(),
                     item1Changed.c_str(), "BASE", {7, 26, 2, 1000, 3, 13, 14, 2, 120, 16640, 128}) +
              "| 2005 3005",
          partFields("ITEM000000000002", "2002-01-01-00.00.00.000000", "2002-01-01-00.00.00.000000",
                     "2001-03-03-03.03.03.000000", "2001-04-04-04.04.04.500000", "NOTE",
                     {8, 1, 1, 10, 9, 0, 0, 1, 0, 0, 8}) +
              "| 2005 3005"}},
        {"VersionCursor",
         [](int32_t action, std::string* text) {
             VersionRowRecord r{};
             // The second argument has no bearing on the rows: here it is a text that no row
             // contains, for ReplicaCursor it is null, and both still deliver their row.
             const int32_t code = VersionCursor(action, "not read", action == 1 ? &r : nullptr);
             if (text) *text = partText(r);
             return code;
         },
         {partFields("ITEM000000000001", "2002-02-02-02.02.02.000002", "2002-02-03-02.02.02.000003", item1.c_str(),
                     item1Changed.c_str(), "BASE", {7, 26, 1, 900, 3, 13, 14, 1, 120, 256, 64})}},
        {"ReplicaCursor",  // version 0 as 1, each time stamp in both of its fields
         [](int32_t action, std::string* text) {
             // The replica was stored with version 0, which splits in the record: lVersionNum
             // becomes 1 while lObjectVersion keeps the 0. The second pair of time stamps repeats
             // the replica's own, where parts and versions carry those of the item.
             ReplicaRowRecord r{};
             const int32_t code = ReplicaCursor(action, nullptr, action == 1 ? &r : nullptr);
             if (text) *text = partText(r);
             return code;
         },
         {partFields("ITEM000000000001", "2004-01-01-01.00.00.000001", "2004-01-02-01.00.00.000002",
                     "2004-01-01-01.00.00.000001", "2004-01-02-01.00.00.000002", "BASE",
                     {7, 26, 1, 1000, 3, 13, 14, 0, 120, 72, 16})}},
        {"WBItemCursor",
         [](int32_t action, std::string* text) {
             WorkbasketItemRecord r{};
             const int32_t code = WBItemCursor(action, action == 1 ? &r : nullptr);
             // The priority arrives in lPosition and the time of entry in szTimestamp, here 5 and
             // the stamp of 2005-05-05.
             if (text)
                 *text = str(r.lNewItemTypeID) + " " + str(r.lNewRootCompID) + " " + str(r.lPosition) + "|" + r.szItemID +
                         "|" + r.szTimestamp + "|" + r.szWBItemID;
             return code;
         },
         {"2005 3005 5|ITEM000000000001|2005-05-05-05.05.05.000005|WB00000000000001"}},
        {"WFItemCursor",
         [](int32_t action, std::string* text) {
             WorkflowItemRecord r{};
             const int32_t code = WFItemCursor(action, action == 1 ? &r : nullptr);
             if (text)
                 *text = str(r.lNewItemTypeID) + " " + str(r.lNewRootCompID) + " " + str(r.lPosition) + "|" + r.szItemID +
                         "|" + r.szTimestamp + "|" + r.szWBItemID + "|" + r.szWFItemID;
             return code;
         },
         {"2005 3005 6|ITEM000000000002|2005-06-06-06.06.06.000006|WB00000000000002|WF00000000000001"}},
        {"SuspendedItemCursor",
         [](int32_t action, std::string* text) {
             SuspendedItemRecord r{};
             const int32_t code = SuspendedItemCursor(action, action == 1 ? &r : nullptr);
             // The four numbers 11 to 14 are the priority, suspend reason, user id and resume
             // action, arriving in lPosition, lValue2, lValue3 and lValue4. The two time stamps
             // are the suspension and then the resume time.
             if (text)
                 *text = str(r.lNewItemTypeID) + " " + str(r.lNewRootCompID) + " " + str(r.lPosition) + " " +
                         str(r.lValue2) + " " + str(r.lValue3) + " " + str(r.lValue4) + "|" + r.szItemID + "|" +
                         r.szTimestamp + "|" + r.szTimestamp2 + "|" + r.szWBItemID + "|" + r.szWFItemID;
             return code;
         },
         {"2005 3005 11 12 13 14|ITEM000000000002|2006-01-01-01.01.01.000001|2006-02-02-02.02.02.000002|"
          "WB00000000000003|WF00000000000002"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        // An ASSERT, because fetching from a cursor that did not open would only add follow-up
        // failures.
        ASSERT_EQ(c.fetch(0, nullptr), 0) << c7Sqlca().message;
        std::vector<std::string> rows;
        std::string text;
        int32_t code;
        while ((code = c.fetch(1, &text)) == 0) rows.push_back(text);
        // The loop ends on any nonzero code, so this check tells the regular end of the rows, 100,
        // from a failure halfway. The rows are then compared in the order in which they came.
        EXPECT_EQ(code, 100) << c7Sqlca().message;
        EXPECT_EQ(c.fetch(2, nullptr), 0);
        EXPECT_EQ(rows, c.rows);
    }

    // The counts select what the cursors deliver.
    struct Count {
        const char* what;
        std::function<int32_t(int32_t*)> count;
        int32_t n;
    };
    qv7.into("kovcheckedout", {"itemid", "username", "groupid", "created"})
        .add({"ITEM000000000001", "USER1", "GROUP1", "2007-01-01 00:00:00"});
    auto links = qv7.into("kovlinks", {"linkitemid", "childitemid", "parentitemid", "changed", "linkkind"});
    // Both children are items of the mapped class and the two links otherwise differ only in
    // linkkind, yet CountLinks is expected to give 1.
    links.add({"FOLDER0000000001", "ITEM000000000001", "FOLDER0000000001", "2007-01-01 00:00:00", 1});
    links.add({"FOLDER0000000001", "ITEM000000000002", "FOLDER0000000001", "2007-01-01 00:00:00", 2});
    // The expected counts follow from the rows above: two of three parts, two of three items at
    // work (workbasket and workflow together), and two representation types. Class 8 has no items,
    // which is a count of 0 with code 0, not the 100 of a missing row.
    const Count counts[] = {
        {"CountParts", CountParts, 2},
        {"CountWipItems", CountWipItems, 2},
        {"CountSuspendedItems", CountSuspendedItems, 1},
        {"CountCheckedOutItems", CountCheckedOutItems, 1},
        {"CountLinks", CountLinks, 1},
        {"CountRepTypeMappings", CountRepTypeMappings, 2},
        {"CountClassItems 5", [](int32_t* n) { return CountClassItems(5, n); }, 2},
        {"CountClassItems 8", [](int32_t* n) { return CountClassItems(8, n); }, 0},
    };
    for (const Count& c : counts) {
        // Starts at -1 so that a count which returns 0 without setting its result is not mistaken
        // for an empty table.
        int32_t n = -1;
        EXPECT_EQ(c.count(&n), 0) << c.what << ": " << c7Sqlca().message;
        EXPECT_EQ(n, c.n) << c.what;
    }
}

// The representation types of parts, versions and replicas get the numbers 0, 1, 2 ... in the
// order of their names, on every run, whatever they held before.
TEST_F(UserDataTest, RepresentationTypesAreNumberedInNameOrderOnEveryRun) {
    qv7.into("kovitems", {"itemid", "indxclascode", "accesslistcode", "semtype", "created", "changed"})
        .add({"ITEM000000000003", 5, 3, 1, "2001-01-01 00:00:00", "2001-01-01 00:00:00"});
    // The 13 values that follow item id and representation type in the column list of part();
    // withType puts those two in front.
    const Row rest = {1, 10, 1, "2002-01-01 00:00:00", "2002-01-01 00:00:00", 3, 4, 0, 20, "", 8, 1, ""};
    auto withType = [&](const char* item, const char* type) {
        Row r = {item, type};
        r.insert(r.end(), rest.begin(), rest.end());
        return r;
    };
    // The types are spread over all three tables: NOTE and BASE in the parts, ZZZ in the versions,
    // ANNO in the replicas. BASE occurs in two parts and must still get a single entry.
    part("kovparts", withType("ITEM000000000001", "NOTE"));
    part("kovparts", withType("ITEM000000000002", "BASE"));
    part("kovparts", withType("ITEM000000000003", "BASE"));
    part("kovpartsext", withType("ITEM000000000001", "ZZZ"));
    part("kovcopies", withType("ITEM000000000002", "ANNO"));
    // A type entered earlier that no part uses any more. It stays in the table but loses its 40:
    // by name it sorts third, after ANNO and BASE, and so becomes 2.
    qv7.into("qv2zorreptypes", {"qvreptype", "zorrepid"}).add({"MID", 40});
    const std::string numbered = "SELECT rtrim(qvreptype), zorrepid::text FROM " + qv7.qualified("qv2zorreptypes") +
                                 " ORDER BY zorrepid";
    const std::vector<Row> expected = {{"ANNO", "0"}, {"BASE", "1"}, {"MID", "2"}, {"NOTE", "3"}, {"ZZZ", "4"}};

    ASSERT_EQ(NumberRepTypes(), 0) << c7Sqlca().message;
    zormig::Commit();
    EXPECT_EQ(qv7.query(numbered), expected);
    ASSERT_EQ(NumberRepTypes(), 0) << c7Sqlca().message;  // nothing new to enter: renumbered alike
    zormig::Commit();
    EXPECT_EQ(qv7.query(numbered), expected);

    // A failing update of the third type is the result; the cursor is closed for the next run.
    sql::seams::failSection("ZORPMIC7", 89, 3, -911);
    EXPECT_EQ(NumberRepTypes(), -911);
    EXPECT_STREQ(c7Sqlca().sqlstate, "ZM999");
    EXPECT_EQ(NumberRepTypes(), 0) << c7Sqlca().message;
    // So is a failing entry of the new types.
    sql::seams::failSection("ZORPMIC7", 87, 1, -9000);
    EXPECT_EQ(NumberRepTypes(), -9000);
    EXPECT_FALSE(c7().isOpen(c7::kRepTypeCursor));
}

TEST_F(UserDataTest, StorageLookupsGiveTheNewCodeZeroWithoutOneOrTheFailure) {
    auto storage = qv7.into("kovclassstorage", {"indxclascode", "storagenum", "objservcode", "smscollcode"});
    // The class's own row names object server 3 and collection 4, the same pair as its storage
    // number 1.
    qv7.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode", "maxversions"})
        .add({5, 3, 3, 4, 1});
    storage.add({5, 1, 3, 4});  // both paired
    // Collection 4 does have a new code, but only paired with object server 3. Under object server
    // 9 the lookup therefore finds nothing, and both results for storage 3 are 0.
    storage.add({5, 3, 9, 4});  // object server 9 has no resource manager (nor its collection a new code)
    struct Case {
        const char* what;
        int32_t (*lookup)(int32_t);
        int32_t classId;
        int32_t value;
    };
    // A 0 covers several situations that the caller cannot tell apart: storage 3 has a row without
    // new codes, storage 2 has no row at all, and class 6 has no storage whatever.
    const Case cases[] = {
        {"RM 1", GetClassRMCode1, 5, 13},      {"collection 1", GetClassCollCode1, 5, 14},
        {"RM 2", GetClassRMCode2, 5, 0},       {"collection 2", GetClassCollCode2, 5, 0},
        {"RM 3", GetClassRMCode3, 5, 0},       {"collection 3", GetClassCollCode3, 5, 0},
        {"another class", GetClassRMCode1, 6, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.lookup(c.classId), c.value) << c.what << ": " << c7Sqlca().message;
    // The lookups return value and error through the same number, so a caller has to check for a
    // negative result before using it as a code.
    sql::seams::failStatement("GetClassCollCode1", 1, -9000);
    EXPECT_EQ(GetClassCollCode1(5), -9000);
    EXPECT_EQ(GetClassRMCode1(70000), sql::kSqlServerError);  // the server refuses the key
    // Has to stay at the end of the test, since the lookups above need the connection that is
    // given up here.
    zormig::Disconnect();
    EXPECT_EQ(GetClassRMCode1(5), sql::kSqlNoConnection);
}

TEST_F(UserDataTest, TheExportsClassesAreThoseNamedInTheQueryLanguageWithTheirMapping) {
    auto classes = qv7.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode",
                                              "maxversions"});
    classes.add({5, 3, 3, 4, 1}).add({6, 3, 3, 4, 1}).add({7, 3, 3, 4, 1});
    auto names = qv7.into("kovkeywords", {"keywordclass", "keywordcode", "langcode", "keywordname"});
    // Class 5 is named only in ENU, class 6 only in DEU and class 7 in both, so each language
    // yields a different pair of classes. Class 7 is listed although it has no mapping: the name
    // decides here, not the new item type.
    names.add({2, 5, "ENU", "Invoices"}).add({2, 6, "DEU", "Notizen"}).add({2, 7, "ENU", "Letters"});
    names.add({2, 7, "DEU", "Briefe"});
    // Opens, reads and closes the cursor afresh on each call, so a changed query language takes
    // effect, and holds the separate count against the number of rows the cursor really delivered.
    auto list = [] {
        std::vector<std::string> rows;
        int32_t n = -1;
        EXPECT_EQ(CountExportClasses(&n), 0);
        EXPECT_EQ(ExportClassCursor(0, nullptr), 0);
        IndexClassRecord r{};
        while (ExportClassCursor(1, &r) == 0) rows.push_back(str(r.lOldClassID) + " " + r.szOldName);
        EXPECT_EQ(ExportClassCursor(2, nullptr), 0);
        EXPECT_EQ(n, static_cast<int32_t>(rows.size()));
        return rows;
    };
    // The names arrive padded with blanks to 32 characters: "Invoices" has 8 and gets 24,
    // "Letters" has 7 and gets 25.
    EXPECT_EQ(list(), (std::vector<std::string>{"5 Invoices" + std::string(24, ' '), "7 Letters" + std::string(25, ' ')}));
    setQueryLanguage("DEU");
    EXPECT_EQ(list(), (std::vector<std::string>{"6 Notizen" + std::string(25, ' '), "7 Briefe" + std::string(26, ' ')}));

    int32_t itemType = -1, root = -1;
    EXPECT_EQ(GetClassMapping(5, &itemType, &root), 0);
    EXPECT_EQ(itemType, 2005);
    EXPECT_EQ(root, 3005);
    // A class without a mapping gives 100, as a fetch past the last row does, while a missing
    // result pointer is refused with a code of its own.
    EXPECT_EQ(GetClassMapping(7, &itemType, &root), 100);
    EXPECT_EQ(GetClassMapping(5, nullptr, &root), sql::kSqlBadArgument);
}

// The attribute row of a part: class 8's AVT table, whose columns 2 to 4 name the part (item id,
// representation type, part number) and column 7 its version.
class AttrRowTest : public UserDataTest {
protected:
    void SetUp() override {
        UserDataTest::SetUp();
        zortest::makePartAttrClass(qv7);
    }

    void avtRow(const Row& values) { zortest::partAttrRows(qv7).add(values); }
    // A full row for the part (item id, type, number) at old version `version`.
    static Row fullRow(const char* avtItem, const char* partItem, const char* type, int number, int version) {
        // The 23 values stand in column order, and many name their column: TEXT08 is column 8, 112
        // is column 12, c19 is column 19. A value in the wrong field thus tells where it came
        // from. Columns 19 to 23 appear in no expected row.
        return {avtItem, partItem, type, number, "2008-08-08 08:08:08.123456", 61, version, "TEXT08", "TEXT09",
                "TEXT10", "TEXT11", 112, 113, 114, 115, 116, 117, "a text of column 18", "c19", "c20", "c21", "c22",
                "the item's name"};
    }
    // The version given here is the new one, which is one higher than the old version kept in the
    // attribute table: a part at version 2 finds the row with 1, and one at version 1 finds the
    // row with 0.
    static PartRowRecord partOf(const char* item, const char* type, int32_t number, int32_t version) {
        PartRowRecord p{};
        std::strcpy(p.szItemID, item);
        std::strcpy(p.szRepType, type);
        p.lPartNum = number;
        p.lVersionNum = version;
        return p;
    }
    // A record that nothing was written to renders as "||0||0 0 0 0 0 0 0 0 ||||", the text the
    // tests use to show that a call left it alone.
    static std::string rowText(const ItemRowRecord& r) {
        std::string s = std::string(r.szItemID) + "|" + r.szRepType + "|" + str(r.lValue1) + "|" + r.szTimestamp + "|";
        for (int32_t v : r.alValues) s += str(v) + " ";
        for (const auto& t : r.aszTexts) s += std::string(t) + "|";
        return s + r.szText;
    }
    // The text of the attribute-row query as the server prepared it on the process connection.
    static std::string preparedText() {
        char text[1024] = "";
        sql::SqlColumn col;
        sql::SqlDescriptor d{.column = &col};
        // pg_prepared_statements lists only the statements of the session that asks, so the
        // question has to go through FetchColumns and not through qv7. The newest match is taken,
        // and the LIKE pattern keeps this query itself out of the answer.
        if (FetchColumns(0, "SELECT statement FROM pg_prepared_statements WHERE statement LIKE 'SELECT AVT%'"
                        " ORDER BY prepare_time DESC LIMIT 1", 1, &d))
            return "none";
        col = sql::SqlColumn{.type = 460, .data = text, .capacity = sizeof text};
        const int32_t code = FetchColumns(1, nullptr, 0, &d);
        // Closes the query before the outcome is judged, so that it is not left open when the
        // fetch found nothing.
        FetchColumns(2, nullptr, 0, &d);
        return code == 0 ? text : "none";
    }
};

TEST_F(AttrRowTest, ThePartsKeysGoInAsDataAndTheKeptColumnsLandInTheirFields) {
    avtRow(fullRow("AVTROW0000000001", "ITEM000000000001", "BASE", 26, 1));
    avtRow(fullRow("AVTROW0000000002", "ITEM000000000001", "BASE", 26, 4));  // another version of the part
    avtRow(fullRow("AVTROW0000000003", "IT'EM' OR ''='", "B'SE", 27, 0));
    // Only the four leading columns have values; the version is NULL as well, so this row can be
    // found only while no version condition is in force.
    Row nulls(23, Value());
    nulls[0] = "AVTROW0000000004", nulls[1] = "ITEM000000000004", nulls[2] = "BASE", nulls[3] = 1;
    avtRow(nulls);
    // The CHAR columns arrive padded, as the server keeps them.
    const std::string full = "|2008-08-08 08:08:08.123456|61 1 112 113 114 115 116 117 TEXT08          |"
                             "TEXT09          |TEXT10          |TEXT11          |a text of column 18";
    // Class and attribute numbers are written with five digits, 8 as AVT00008 and 201 as
    // ATTRIBUTE00201, while the part's keys appear only as $1 to $3. The comparison is exact,
    // blanks included: the trailing blank here and the leading one of the version condition make
    // two.
    const std::string condition = "SELECT AVT00008.* FROM AVT00008 WHERE AVT00008.ATTRIBUTE00201 = $1 AND "
                                  "AVT00008.ATTRIBUTE00202 = $2 AND AVT00008.ATTRIBUTE00203 = $3 ";

    struct Case {
        const char* what;
        const char* versionAttr;  // UPDATE's value for VERSIONATTR
        PartRowRecord part;
        std::string row;
        std::string text;  // as prepared
    };
    // A version attribute of NULL or 0 leaves out the fourth condition. Both rows of part 26 then
    // match, and the first one fetched, with old version 1, is the result although the part is at
    // version 5. In the quotes case the item id comes back padded from 14 to 16 characters, so it
    // is the table's value and not a copy of the part's.
    const Case cases[] = {
        {"with the version", "206", partOf("ITEM000000000001", "BASE", 26, 2), "ITEM000000000001|BASE|26" + full,
         condition + " AND AVT00008.ATTRIBUTE00206 = $4 "},
        {"another version", "206", partOf("ITEM000000000001", "BASE", 26, 5),
         "ITEM000000000001|BASE|26" + std::string(full).replace(full.find("61 1 "), 5, "61 4 "),
         condition + " AND AVT00008.ATTRIBUTE00206 = $4 "},
        {"no version attribute", "NULL", partOf("ITEM000000000001", "BASE    ", 26, 5),
         "ITEM000000000001|BASE|26" + full, condition},
        {"version attribute 0", "0", partOf("ITEM000000000001", "BASE", 26, 5), "ITEM000000000001|BASE|26" + full,
         condition},
        {"quotes are data", "206", partOf("IT'EM' OR ''='", "B'SE", 27, 1),
         "IT'EM' OR ''='  |B'SE|27" + std::string(full).replace(full.find("61 1 "), 5, "61 0 "),
         condition + " AND AVT00008.ATTRIBUTE00206 = $4 "},
        {"no row", "NULL", partOf("ITEM000000000009", "BASE", 26, 1), "||0||0 0 0 0 0 0 0 0 ||||", condition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The setting is read again on every call, so changing the row between two cases is enough
        // to change the text that is built.
        qv7.exec("UPDATE " + qv7.qualified("kovpartattrclass") + " SET versionattr = " + c.versionAttr);
        ItemRowRecord row{};
        // Finding no attribute row is not an error: the "no row" case also expects 0, with the
        // record left as it was.
        EXPECT_EQ(FetchAttrValueRow(&row, &c.part), 0) << c7Sqlca().message;
        EXPECT_EQ(rowText(row), c.row);
        EXPECT_EQ(preparedText(), c.text);
    }

    // NULL columns leave what the record held.
    ItemRowRecord row{};
    std::strcpy(row.szTimestamp, "kept");
    for (int32_t& v : row.alValues) v = -7;
    std::strcpy(row.aszTexts[2], "kept");
    std::strcpy(row.szText, "kept");
    const PartRowRecord p = partOf("ITEM000000000004", "BASE", 1, 1);
    // This relies on the last case above having left versionattr at NULL. With 206 in force the
    // condition would compare the row's NULL version with 0, and the row would not be found.
    EXPECT_EQ(FetchAttrValueRow(&row, &p), 0) << c7Sqlca().message;
    EXPECT_EQ(rowText(row), "ITEM000000000004|BASE|1|kept|-7 -7 -7 -7 -7 -7 -7 -7 ||kept||kept");
}

TEST_F(AttrRowTest, FailuresAreReturnedAndIdsOutsideFiveDigitsBuildNoText) {
    avtRow(fullRow("AVTROW0000000001", "ITEM000000000001", "BASE", 26, 1));
    const PartRowRecord p = partOf("ITEM000000000001", "BASE", 26, 2);
    // Counts how often the attribute query was prepared, which shows whether a call got as far as
    // sending a text to the server.
    auto prepares = [] { return c7().stats(c7::kAttrValueQuery).prepares; };
    struct Case {
        const char* what;
        const char* change;  // of KOVPARTATTRCLASS
        int32_t code;
    };
    const Case cases[] = {
        {"class over 99999", "indxclascode = 100000", sql::kSqlOutOfRange},
        {"negative attribute", "reptypeattr = -1", sql::kSqlOutOfRange},
        {"version attribute over 99999", "versionattr = 123456", sql::kSqlOutOfRange},
        {"an attribute the table lacks", "partnumattr = 299", sql::kSqlServerError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row is deleted and entered anew for each case, so that only one setting at a time
        // departs from the good values.
        qv7.exec("DELETE FROM " + qv7.qualified("kovpartattrclass"));
        qv7.into("kovpartattrclass", {"settingskey", "indxclascode", "itemidattr", "reptypeattr", "partnumattr",
                                      "versionattr"})
            .add({1, 8, 201, 202, 203, 206});
        qv7.exec("UPDATE " + qv7.qualified("kovpartattrclass") + " SET " + c.change);
        const int before = prepares();
        ItemRowRecord row{};
        EXPECT_EQ(FetchAttrValueRow(&row, &p), c.code) << c7Sqlca().message;
        // Ids outside 0 to 99999 are refused before a text exists, so nothing is prepared.
        // Attribute 299 fits the five digits, so its text is sent and it is the server that
        // rejects the unknown column.
        EXPECT_EQ(prepares() - before, c.code == sql::kSqlOutOfRange ? 0 : 1);
        EXPECT_EQ(rowText(row), "||0||0 0 0 0 0 0 0 0 ||||");
    }

    // No class to read from: the lookup's 100 is the result; a failed fetch is returned and the
    // query is closed for the next part.
    qv7.exec("DELETE FROM " + qv7.qualified("kovpartattrclass"));
    ItemRowRecord row{};
    // Differs from a part without attributes, which gives 0: here the row naming the class and its
    // attributes is itself missing.
    EXPECT_EQ(FetchAttrValueRow(&row, &p), 100);
    qv7.into("kovpartattrclass", {"settingskey", "indxclascode", "itemidattr", "reptypeattr", "partnumattr",
                                  "versionattr"})
        .add({1, 8, 201, 202, 203, 206});
    // Limited to the fetch, so the query opens normally and is open at the moment of the failure.
    // Only then does the check on isOpen below prove that the error path closes it.
    sql::seams::failSection("ZORPMIC7", 106, 1, -9000, sql::Op::Fetch);
    EXPECT_EQ(FetchAttrValueRow(&row, &p), -9000);
    EXPECT_EQ(rowText(row), "||0||0 0 0 0 0 0 0 0 ||||");
    EXPECT_FALSE(c7().isOpen(c7::kAttrValueQuery));
    EXPECT_EQ(FetchAttrValueRow(&row, &p), 0) << c7Sqlca().message;
    EXPECT_EQ(row.lValue1, 26);
    EXPECT_EQ(FetchAttrValueRow(nullptr, &p), sql::kSqlBadArgument);
}

}  // namespace
