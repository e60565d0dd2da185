// Kinds 16 and 17, auto-link rules and database indexes: fetched from the old library server,
// defined on the definition server through zorclient, where a failed definition is a warning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/links.h"
#include "migrate/sql/connection.h"
#include "olddb_fixture.h"

namespace {

using namespace zormig;
using zorls::Row;
using zortest::DefinitionKindTest;
using zortest::logLines;
using zortest::refused;

// Sets up what both kinds depend on: old classes with their mapping rows, and a definition server
// that knows the new types. New IDs follow from the old ones, for instance class 6 becomes item
// type 1006 and root component 2006, and attribute 40 becomes 4040.
class LinksKindTest : public DefinitionKindTest {
protected:
    // The old index classes 6 to 8 of olddb_fixture.h, 6 and 7 mapped, and class 9 with attribute
    // 40, mapped to item type 1009 and root component 2009.
    void SetUp() override {
        // The base comes first, since the rows below are added to the databases it prepares.
        DefinitionKindTest::SetUp();
        zortest::addOldIndexClasses(qv7);
        zortest::addOldClassMappings(qv7);
        qv7.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode", "maxversions"})
            .add({9, 2, 1, 1, 1});
        qv7.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"}).add({9, 40, 1, 0});
        qv7.into("qv2zorclasses", {"qvindexclassid", "zoritemtypeid"}).add({9, 1009});
        qv7.into("qv2zorrootcomps", {"qvindexclassid", "zorrootcompid"}).add({9, 2009});

        server.setTable("ITEMTYPES", {{1006}, {1007}});
        // 3041 is the component for the old attribute 41 of class 6, which has a table of its own
        // because it takes several values. Attribute 42 has no such component here, which the
        // index test relies on.
        server.setTable("COMPTYPES", {{2006}, {2007}, {2009}, {3041}});
        server.setTable("ATTRIBUTES", {{4040, "ENU", "Amount"}, {4041, "ENU", "Tags"}, {4044, "ENU", "Year"}});
        server.setTable("COMPATTRS", {{2006, 4040}, {2006, 4044}, {3041, 4041}});
    }

    // Neither kind has a mapping table. NoMappingRecord fills the place of the record step, so a
    // second run would fetch the same rules and indexes again and has to cope with those that
    // exist.
    auto autoLinks() {
        return runKind<_ZORDEFINEAUTOFOLDERING_STRUCT>(GetAutoLinks, DefineAutoLinksToQV8, NoMappingRecord);
    }
    auto indexes() { return runKind<DBIndexRecord>(GetDBIndexes, DefineDBIndexesToQV8, NoMappingRecord); }
};

// A rule: source item type and component, target item type and component, link type, attribute,
// composite, sequence.
Row rule(int source, int target, int attr) {
    // rule(6, 7, 4040) gives 1006, 2006, 1007, 2007, 2, 4040, 0, 1. The classes are old numbers,
    // but the attribute is already the new ID.
    return {1000 + source, 2000 + source, 1000 + target, 2000 + target, 2, attr, 0, 1};
}

TEST_F(LinksKindTest, AutoLinksExistingSilentAFailureOneWarningTheNextStillDefined) {
    qv7.into("kovautolinks", {"sourceclass", "targetclass", "attributeid"})
        .add({6, 7, 40})   // the new server has it
        .add({6, 7, 44})
        .add({6, 9, 40})   // refused by the server
        .add({7, 6, 40})
        .add({6, 7, 43});  // attribute not migrated: not fetched
    // The first rule exists before the run, so its definition fails with 7015 and is passed over
    // without a warning.
    server.setTable("AUTOFOLDER", {rule(6, 7, 4040)});
    // Item type 1009 is added for this test, so the rule from class 6 to class 9 fails through the
    // injected refusal and not for want of its target.
    server.setTable("ITEMTYPES", {{1006}, {1007}, {1009}});
    // Lets two executions through and refuses the third, the rule from 6 to 9.
    server.inject(refused("ZORDEFINEAUTOFLDR", 2));

    auto run = autoLinks();
    EXPECT_EQ(run.fetch, 0) << cb->ErrorMessage;
    // Four of the five rules: attribute 43 has no new ID, so its rule is left out by the fetch.
    EXPECT_EQ(run.n, 4);
    EXPECT_EQ(run.total, -1);
    ASSERT_NE(run.array, nullptr);
    EXPECT_EQ(run.array.get()[0].lStruct, 0);
    // A rule that cannot be defined is only logged. The step still returns 0 and leaves ErrorCode
    // alone, so the migration goes on.
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.record, 0);
    EXPECT_EQ(cb->ErrorCode, 0);

    // The rule that was there, then the second and the fourth. The third is missing, and the
    // fourth shows that the loop went on after it.
    EXPECT_EQ(server.table("AUTOFOLDER"), (std::vector<Row>{rule(6, 7, 4040), rule(6, 7, 4044), rule(7, 6, 4040)}));
    // Two rules return 7015, but only the refused one gets a warning and is counted at the end.
    // The return code alone therefore does not tell an existing rule from a failed one.
    EXPECT_EQ(logText(),
              logLines({"DefineAutoLinksToQV8 Entered", "Define AutoLink Source ITID: 1006, Target ITID: 1007",
                     "Calling ZORDefineAutoFolder", "Returned from ZORDefineAutoFolder: 7015",
                     "Define AutoLink Source ITID: 1006, Target ITID: 1007", "Calling ZORDefineAutoFolder",
                     "Returned from ZORDefineAutoFolder: 0", "Define AutoLink Source ITID: 1006, Target ITID: 1009",
                     "Calling ZORDefineAutoFolder", "Returned from ZORDefineAutoFolder: 7015",
                     "***Warning*** ZORDefineAutoFolder failed", "Define AutoLink Source ITID: 1007, Target ITID: 1006",
                     "Calling ZORDefineAutoFolder", "Returned from ZORDefineAutoFolder: 0",
                     "***Warning*** Auto-link rules not defined: 1", "DefineAutoLinksToQV8 Exited"}));
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(rowsOf("qv2zorclasses").size(), 3u);  // nothing recorded, nothing changed
    EXPECT_FALSE(sql::Connection::process().connected());
}

TEST_F(LinksKindTest, AutoLinksNothingToMigrateAndTheFetchFailures) {
    auto none = autoLinks();
    EXPECT_EQ(none.fetch, 0);
    EXPECT_EQ(none.n, 0);
    EXPECT_EQ(none.array, nullptr);
    EXPECT_EQ(none.define, 0);
    EXPECT_EQ(logText(), logLines({"DefineAutoLinksToQV8 Entered", "DefineAutoLinksToQV8 Exited"}));

    // A rule whose classes and attribute are all mapped, so that the read has a row to count and
    // to fetch when a fault strikes.
    qv7.into("kovautolinks", {"sourceclass", "targetclass", "attributeid"}).add({6, 7, 40});
    // Each entry names the statement, the operation, which execution of it fails, the inserts and
    // the start of the message. Count, open and fetch share one migration code and differ in the
    // text.
    expectReadFailures(
        GetAutoLinks, ZOR_MIGERR_READ_AUTOLINKS,
        {{"CountOldAutoLinks", sql::Op::Any, 1, "22082,-911,0,0",
          "Error getting count of autolink rules. DB SQL Code: -911"},
         {"AutoLinkCursor", sql::Op::Open, 1, "22082,-911,0,0", "Error opening autolink cursor. DB SQL Code: -911"},
         {"AutoLinkCursor", sql::Op::Fetch, 1, "22082,-911,0,1", "Error fetching autolink rules. DB SQL Code: -911"}});
}

// ---------------------------------------------------------------------------------------------
// Database indexes.

class IndexesKindTest : public LinksKindTest {
protected:
    // The attribute tables must exist before the script can create indexes on them. The indexes
    // cover mixed orders, a unique rule, an attribute that was not migrated (43) and tables of
    // attributes with several values.
    void SetUp() override {
        LinksKindTest::SetUp();
        zortest::makeAttributeTables(qv7);
        qv7.execScriptAsOwner(
            "CREATE INDEX IX6A ON AVT00006 (ATTRIBUTE00040 ASC, ATTRIBUTE00044 DESC);\n"
            "CREATE INDEX IX6B ON AVT00006 (ATTRIBUTE00044);\n"
            "CREATE UNIQUE INDEX IX6C ON AVT00006 (ATTRIBUTE00040);\n"
            "CREATE UNIQUE INDEX IX6U ON AVT00006 (ATTRIBUTE00044, ATTRIBUTE00040);\n"
            "CREATE INDEX IX6X ON AVT00006 (ATTRIBUTE00043);\n"
            "CREATE INDEX IXMV41 ON MVT0000600041 (ATTRIBUTE00041 DESC);\n"
            "CREATE INDEX IXMV42 ON MVT0000600042 (ATTRIBUTE00042);\n");
        // The new server already has an index named IX6U, with one column where the old one has
        // two. The test can thus see whether the run leaves it as it was.
        server.setTable("INDEXES", {{2006, "IX6U", "QV8ADMIN", "U", 1, "YEAR", 1, "A"}});
    }
};

TEST_F(IndexesKindTest, IndexesDefinedWithTheirFlagsAndOrdersFailuresWarnedColumnsNoAttributeDropped) {
    server.inject(refused("ZORDEFINDEXONCOMP", 1));  // the second definition, IX6B
    auto run = indexes();
    EXPECT_EQ(run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.total, -1);
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.record, 0);
    EXPECT_EQ(cb->ErrorCode, 0);

    // Every index of the attribute tables is fetched; those with a column that is no migrated
    // attribute (the keys on ITEMID, IX6X) have count 0.
    std::vector<Row> fetched;
    // Flattens each record to name, unique rule, component, number of columns and then one pair of
    // attribute and order for each column. IX6A, on 40 ascending and 44 descending, becomes 2,
    // 4040, 0, 4044, 1.
    for (int32_t i = 0; i < run.n; ++i) {
        const DBIndexRecord& r = run.array.get()[i];
        Row row{r.szIndexName, r.szUniqueRule, r.lCompTypeID, r.sNumColumns};
        for (int16_t k = 0; k < r.sNumColumns; ++k) {
            row.push_back(r.aColumns[k].lAttrID);
            row.push_back(r.aColumns[k].sIndexOrder);
        }
        fetched.push_back(row);
    }
    // Attribute 42 has the new ID 4042, but its table belongs to no migrated component. IXMV42
    // therefore keeps its column and has component 0, which the define step reports.
    EXPECT_EQ(fetched, (std::vector<Row>{
                           {"AVT00006_PKEY", "P", 2006, 0},
                           {"IX6A", "D", 2006, 2, 4040, 0, 4044, 1},
                           {"IX6B", "D", 2006, 1, 4044, 0},
                           {"IX6C", "U", 2006, 1, 4040, 0},
                           {"IX6U", "U", 2006, 2, 4044, 0, 4040, 0},
                           {"IX6X", "D", 2006, 0},
                           {"AVT00007_PKEY", "P", 2007, 0},
                           {"AVT00008_PKEY", "P", 0, 0},  // no component, and no attribute column: silent
                           {"AVT00009_PKEY", "P", 2009, 0},
                           {"IXMV41", "D", 3041, 1, 4041, 1},
                           {"IXMV42", "D", 0, 1, 4042, 0},
                       }));

    // The server keeps one row for each column of an index, with the attribute's name in place of
    // its ID and A or D in place of 0 or 1. IX6A fills two rows.
    std::vector<Row> defined = server.table("INDEXES");
    for (Row& r : defined) r.erase(r.begin() + 2);  // the schema
    // IX6U still has its single column, so the existing index was not changed. IX6B is missing
    // because it was refused.
    EXPECT_EQ(defined, (std::vector<Row>{
                           {2006, "IX6U", "U", 1, "YEAR", 1, "A"},
                           {2006, "IX6A", "D", 2, "AMOUNT", 1, "A"},
                           {2006, "IX6A", "D", 2, "YEAR", 2, "D"},
                           {2006, "IX6C", "U", 1, "AMOUNT", 1, "A"},
                           {3041, "IXMV41", "D", 1, "TAGS", 1, "D"},
                       }));
    // Records with no columns leave no line. The existing IX6U returns 7015 without a warning,
    // while IX6B returns the same code and gets one. The count of 1 at the end is IX6B; IXMV42 was
    // never sent to the server and has only its own line.
    EXPECT_EQ(logText(), logLines({"DefineDBIndexesToQV8 Entered",
                                "Define DB Index IX6A", "Calling ZORDefineIndexOmComp",
                                "Returned from ZORDefineIndexOnComp: 0",
                                "Define DB Index IX6B", "Calling ZORDefineIndexOmComp",
                                "Returned from ZORDefineIndexOnComp: 7015",
                                "***Warning*** ZORDefineIndexOnComp failed",
                                "Define DB Index IX6C", "Calling ZORDefineIndexOmComp",
                                "Returned from ZORDefineIndexOnComp: 0",
                                "Define DB Index IX6U", "Calling ZORDefineIndexOmComp",
                                "Returned from ZORDefineIndexOnComp: 7015",
                                "Define DB Index IXMV41", "Calling ZORDefineIndexOmComp",
                                "Returned from ZORDefineIndexOnComp: 0",
                                "***Warning*** DB Index IXMV42 is on no migrated component type: not defined",
                                "***Warning*** DB indexes not defined: 1",
                                "DefineDBIndexesToQV8 Exited"}));
    EXPECT_TRUE(progress().empty());
}

TEST_F(IndexesKindTest, AnIndexOfMoreColumnsThanTheRecordHoldsIsLeftOutWithItsWarning) {
    // The function is called directly, since PostgreSQL by default allows no more than 32 columns
    // in an index and the fetch could not be given a wider one.
    DBIndexRecord index{};
    std::strcpy(index.szIndexName, "IXWIDE");
    // 128 is the last number that fits, and it is stored as the count of the record.
    EXPECT_TRUE(admitIndexColumns(index, 128));
    EXPECT_EQ(index.sNumColumns, 128);
    EXPECT_FALSE(admitIndexColumns(index, 129));
    // A refused index keeps its record with count 0, which the define step passes over like an
    // index without migrated columns.
    EXPECT_EQ(index.sNumColumns, 0);
    EXPECT_EQ(logText(), logLines({"***Warning*** DB Index IXWIDE has 129 columns, more than 128: not defined"}));
}

TEST_F(IndexesKindTest, TheFetchFailuresEachWithItsReport) {
    // The indexes made in SetUp supply the rows. The fetch of the index cursor and the column
    // count fail on their second execution, after one index has got past that statement, so a
    // failure in the middle of the read is covered too.
    expectReadFailures(
        GetDBIndexes, ZOR_MIGERR_READ_DB_INDEXES,
        {{"CountOldDBIndexes", sql::Op::Any, 1, "22085,-911,0,0",
          "Error getting count of DB Indexes. DB SQL Code: -911"},
         {"DBIndexCursor", sql::Op::Open, 1, "22085,-911,0,0", "Error opening DB Index cursor. DB SQL Code: -911"},
         {"DBIndexCursor", sql::Op::Fetch, 2, "22085,-911,0,1", "Error fetching DB Index Info. DB SQL Code: -911"},
         {"GetIndexColCount", sql::Op::Any, 2, "22085,-911,0,0",
          "Error getting count of DB Index Columns. DB SQL Code: -911"},
         {"IndexColumnCursor", sql::Op::Open, 1, "22085,-911,0,0",
          "Error opening DB Index Column cursor. DB SQL Code: -911"}});
}

}  // namespace
