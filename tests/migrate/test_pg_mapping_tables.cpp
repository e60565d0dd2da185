// The migration's tables in an old library-server database: what CreateMappingTables creates, how
// it takes what exists, where it stops, and what the views of the definitions still to make hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "migrate/mapping/mappingtables.h"
#include "migrate/sql/package.h"
#include "migrate/sql/zorpmiqv.h"
#include "olddb_fixture.h"

namespace {

using namespace zormig::sql;
using zorls::Row;
using zortest::PgDatabase;
using zormig::kMappingTableNameSize;

// The objects in creation order: name and kind (r table, v view).
const std::vector<Row> kObjects = {
    {"kovreplicate", "r"},      {"kovpartsext", "r"},        {"kovcopies", "r"},        {"qv2zorprivs", "r"},
    {"qv2zorrms", "r"},         {"qv2zorcollections", "r"},  {"kovtobedefcolls", "v"},  {"qv2zorreplicarules", "r"},
    {"kovtobedefrules", "v"},   {"qv2zoracls", "r"},         {"qv2zoraclusers", "r"},   {"kovtobedefaclusers", "v"},
    {"qv2zorattrs", "r"},       {"qv2zorclasses", "r"},      {"qv2zorrootcomps", "r"},  {"qv2zorchildcomps", "r"},
    {"qv2zorreptypes", "r"},    {"qv2zorlangs", "r"},        {"qv2zorusers", "r"},      {"qv2zorgroups", "r"},
    {"kovtobedefgroups", "v"},  {"qv2zorwbs", "r"},          {"qv2zorwfs", "r"},        {"qv2zorccs", "r"},
    {"qv2zorviews", "r"},       {"kovpendingdefs", "r"},
};

// The tests call CreateMappingTables without connecting first, so they rely on the base class to
// leave the process connection open. They look at the result through the PgDatabase object, a
// second connection that sees committed work only, and this is how they tell what was committed
// and when.
class MappingTablesTest : public zortest::OldSchemaTest {
protected:
    std::vector<Row> objects() { return objectsOf(qv7); }

    // The migration's objects that others see (what is committed), in creation order.
    static std::vector<Row> objectsOf(PgDatabase& db) {
        // The patterns also catch an object with a known prefix but an unexpected name. Kinds
        // other than tables and views, such as indexes, are left out.
        std::vector<Row> rows = db.query(
            "SELECT c.relname, c.relkind::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
            " WHERE n.nspname = 'QV7ADMIN' AND c.relkind IN ('r', 'v')"
            " AND (c.relname LIKE 'qv2zor%' OR c.relname LIKE 'kovtobedef%'"
            " OR c.relname IN ('kovreplicate', 'kovpartsext', 'kovcopies', 'kovpendingdefs'))");
        // The query gives no order, so the rows are put into the order of kObjects. A row that
        // matches no entry in both name and kind is dropped here, and the sizes then differ:
        // {"kovtobedefcolls", "r"} would be reported, since a view is expected.
        std::vector<Row> ordered;
        for (const Row& o : kObjects)
            for (const Row& r : rows)
                if (r == o) ordered.push_back(r);
        EXPECT_EQ(ordered.size(), rows.size()) << "an object of another kind or name";
        return ordered;
    }
    // n must not exceed the number of entries in kObjects. The cast turns the unsigned count into
    // the signed type that iterator arithmetic uses.
    static std::vector<Row> firstObjects(size_t n) { return {kObjects.begin(), kObjects.begin() + static_cast<long>(n)}; }
};

TEST_F(MappingTablesTest, AFreshDatabaseGetsItsTwentySixObjectsAndASecondRunChangesNothing) {
    // The text has to survive the call: the buffer is written on a failure, and a success leaves
    // it as it was.
    char table[kMappingTableNameSize] = "untouched";
    ASSERT_EQ(zormig::CreateMappingTables(table), 0) << qvSqlca().message;
    EXPECT_STREQ(table, "untouched");
    // CreateMappingTables leaves its unit of work open, so without this commit the other
    // connection would not see the objects.
    zormig::Commit();
    EXPECT_EQ(objects(), kObjects);
    // The layouts are the statements' (a few columns that later steps depend on).
    EXPECT_EQ(qv7.query("SELECT table_name::text, column_name::text, data_type::text, is_nullable::text,"
                        " coalesce(character_maximum_length, 0)::text FROM information_schema.columns"
                        " WHERE table_schema = 'QV7ADMIN' AND table_name IN ('qv2zorreptypes', 'qv2zorgroups')"
                        " ORDER BY table_name, ordinal_position"),
              (std::vector<Row>{{"qv2zorgroups", "userid", "character", "NO", "32"},
                                {"qv2zorgroups", "groupid", "character", "NO", "32"},
                                {"qv2zorreptypes", "qvreptype", "character", "NO", "8"},
                                {"qv2zorreptypes", "zorrepid", "smallint", "YES", "0"}}));

    // A row set between the runs shows whether the second one keeps the table: dropping and
    // creating it again would give the same list of objects but lose the row.
    qv7.into("qv2zorlangs", {"qvlangcode"}).add({"DEU"});
    ASSERT_EQ(zormig::CreateMappingTables(table), 0) << qvSqlca().message;
    zormig::Commit();
    EXPECT_EQ(objects(), kObjects);
    EXPECT_EQ(qv7.query("SELECT QVLANGCODE FROM \"QV7ADMIN\".QV2ZORLANGS"), (std::vector<Row>{{"DEU"}}));
}

TEST_F(MappingTablesTest, AWorkTableOfAnotherLayoutIsTakenAsItIs) {
    // The columns stand in another order than the view returns them, and there is one more, NOTE.
    // The table still has the five columns filled below under their usual names.
    qv7.execAsOwner("CREATE TABLE KOVREPLICATE (TARGETSMSCOLLCODE INTEGER, TARGETOBJSERVCODE INTEGER,"
                    " NOTE VARCHAR(20), SEQUENCENUM INTEGER, SMSCOLLCODE INTEGER, OBJSERVCODE INTEGER)");
    qv7.into("kovreplicate", {"objservcode", "smscollcode", "sequencenum", "targetobjservcode", "targetsmscollcode",
                              "note"})
        .add({1, 2, 1, 3, 4, "kept"});
    char table[kMappingTableNameSize] = "";
    ASSERT_EQ(zormig::CreateMappingTables(table), 0) << table << ": " << qvSqlca().message;
    zormig::Commit();
    EXPECT_EQ(objects(), kObjects);
    EXPECT_EQ(qv7.query("SELECT NOTE FROM \"QV7ADMIN\".KOVREPLICATE"), (std::vector<Row>{{"kept"}}));
    // The view must pick the columns by name. Read by position, the row would begin with 4 and 3,
    // the target codes, instead of 1 and 2.
    EXPECT_EQ(qv7.query("SELECT * FROM \"QV7ADMIN\".KOVTOBEDEFRULES"), (std::vector<Row>{{"1", "2", "3", "4"}}));
}

TEST_F(MappingTablesTest, AFailureStopsAtItsStatementAndNamesItsObjectWithNothingEnded) {
    struct Case {
        // The number of the ExecImmediate call within the run. Statement 2 creates the first entry
        // of kObjects, so statement n creates entry n - 1, counted from 1: statement 8 belongs to
        // kovtobedefcolls, the seventh.
        int statement;
        int32_t code;  // 0: the server refuses the DDL on the object
        // The name written to the buffer, which can differ from that of the object: statement 8
        // creates kovtobedefcolls and reports KOVCOLLTOBEDEF.
        const char* reported;
    };
    const Case cases[] = {
        {8, -551, "KOVCOLLTOBEDEF"},
        {12, kSqlDuplicateKey, "QV2ZORACLUSERS"},
        {18, -204, "QV2REPTYPES"},
        {22, 0, "KOVTOBEDEFGROUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("statement " + std::to_string(c.statement));
        // Each case needs a database without the objects of the case before, which are committed
        // and would spoil the count. The statement number keeps the names apart, as in QV7DB_F8.
        PgDatabase db(env, "QV7DB_F" + std::to_string(c.statement), "QV7ADMIN");
        db.loadOldSchema();
        ASSERT_EQ(connect(db), 0) << qvSqlca().message;
        // With a code of 0 the server itself refuses the view. PostgreSQL would then abort the
        // whole transaction, yet the commit below must keep the twenty objects made before, so the
        // failure has to stay confined to its statement. The other cases return their code through
        // the seam.
        if (c.code == 0)
            db.failDdlOn("kovtobedefgroups", "XX001");
        else
            zormig::sql::seams::failStatement("ExecImmediate", c.statement, c.code);
        char table[kMappingTableNameSize] = "";
        const int32_t expected = c.code == 0 ? kSqlServerError : c.code;
        EXPECT_EQ(zormig::CreateMappingTables(table), expected);
        EXPECT_STREQ(table, c.reported);

        // Statements 2 to n - 1 created their objects in the open unit of work: nobody else sees them
        // yet (no commit), and the commit keeps them all (no rollback).
        EXPECT_EQ(objectsOf(db), std::vector<Row>{});
        zormig::Commit();
        // Statement 1 creates no object and statement n fails, which leaves n - 2. For statement 8
        // these are the six from kovreplicate to qv2zorcollections.
        EXPECT_EQ(objectsOf(db), firstObjects(static_cast<size_t>(c.statement - 2)));
        // The connection is closed while db still exists, as db goes out of scope at the end of
        // this pass. The faults are cleared so that none is left for the next case.
        zormig::Disconnect();
        zormig::sql::seams::clearStatementFaults();
    }
}

TEST_F(MappingTablesTest, TheObjectServerPairsAreEmptiedAndCommittedFirst) {
    char table[kMappingTableNameSize] = "";
    ASSERT_EQ(zormig::CreateMappingTables(table), 0);
    zormig::Commit();
    // Two pairs that must disappear, and below a privilege row that must stay: what is emptied at
    // the start is this one table.
    qv7.into("qv2zorrms", {"qvoscode", "zorrmcode"}).add({1, 10}).add({2, 20});
    qv7.into("qv2zorprivs", {"qvprivcode", "zorprivcode"}).add({0, 2});

    // A later statement fails and nothing is ended after it: the pairs are gone all the same.
    zormig::sql::seams::failStatement("ExecImmediate", 5, -9000);
    // The failure comes at the fourth object, after the pairs were deleted. No commit follows in
    // the test, so the count of 0 seen by the other connection proves that the deletion was
    // committed earlier in the call.
    EXPECT_EQ(zormig::CreateMappingTables(table), -9000);
    EXPECT_STREQ(table, "QV2ZORPRIVS");
    EXPECT_EQ(qv7.query("SELECT count(*) FROM \"QV7ADMIN\".QV2ZORRMS"), (std::vector<Row>{{"0"}}));
    EXPECT_EQ(qv7.query("SELECT QVPRIVCODE, ZORPRIVCODE FROM \"QV7ADMIN\".QV2ZORPRIVS"),
              (std::vector<Row>{{"0", "2"}}));

    // A name is cut to the caller's buffer.
    char small[8] = "#######";
    // The count starts anew with each fault that is set: this is the eighth statement of the next
    // run, although the run before has already executed some.
    zormig::sql::seams::failStatement("ExecImmediate", 8, -9000);
    // The size passed is smaller than the array. Five bytes hold four characters of KOVCOLLTOBEDEF
    // and the closing zero, and the two marks checked below show that nothing was written behind
    // them.
    EXPECT_EQ(zormig::CreateMappingTables(small, 5), -9000);
    EXPECT_STREQ(small, "KOVC");
    EXPECT_EQ(std::string(small + 5, 2), "##");
}

TEST_F(MappingTablesTest, TheViewsLeaveOutWhatIsMappedAlready) {
    char table[kMappingTableNameSize] = "";
    ASSERT_EQ(zormig::CreateMappingTables(table), 0) << table << ": " << qvSqlca().message;
    zormig::Commit();

    // Collections: code 0 is none; (1, 1) is mapped.
    qv7.into("kovcollname", {"objservcode", "smscollcode", "collname"})
        .add({1, 0, "NONE"}).add({1, 1, "FIRST"}).add({1, 2, "SECOND"}).add({2, 1, "OTHER"});
    // OTHER has the collection code 1 as well, but on object server 2. It must stay in the view,
    // so the match is on the pair of codes.
    qv7.into("qv2zorcollections", {"qvoscode", "qvcollectioncode", "zorcollectioncode"}).add({1, 1, 5});
    // Replica rules: the first is mapped.
    const std::vector<std::string> rule = {"objservcode", "smscollcode", "sequencenum", "targetobjservcode",
                                           "targetsmscollcode"};
    // The third value is the sequence number, which the mapping row does not have. The first rule
    // is matched by its other four codes, (1, 1, 2, 1).
    qv7.into("kovreplicate", rule).add({1, 1, 1, 2, 1}).add({1, 2, 2, 2, 1}).add({2, 1, 1, 1, 1});
    qv7.into("qv2zorreplicarules", {"qvoscode", "qvcollcode", "qvtrgtoscode", "qvtrgtcollcode", "zorrmcode",
                                    "zorcollcode", "zortrgtrmcode", "zortrgtcollcode"})
        .add({1, 1, 2, 1, 10, 5, 20, 6});
    // Access-list entries: list 0 is none; (3, 5) is mapped.
    qv7.into("kovaccesslist", {"accesslistcode", "userid", "privsetcode"})
        .add({0, 5, 1}).add({3, 5, 1}).add({3, 6, 1}).add({4, 5, 2});
    // User 5 is also on list 4, and that entry stays to be defined because the list code has to
    // match too.
    qv7.into("qv2zoraclusers", {"qvaclcode", "qvuserid"}).add({3, 5});
    // Memberships, read by name: ALICE in STAFF is mapped (the names as given, unpadded).
    auto patron = [&](int id, const char* name, int kind) {
        // The old tables link members by number while the mapping holds names, so the view has to
        // look up both names here. The two groups get kind 1 and the two members kind 0.
        qv7.into("kovpatrons", {"userid", "username", "userkind", "password", "privsetcode", "objservcode",
                                "smscollcode"})
            .add({id, name, kind, "pw", 1, 1, 1});
    };
    patron(1, "ALICE", 0);
    patron(2, "BOB", 0);
    patron(10, "STAFF", 1);
    patron(11, "ADMINS", 1);
    // The group comes first in each pair: STAFF has ALICE and BOB, ADMINS has ALICE. With ALICE in
    // STAFF mapped, two memberships remain.
    qv7.into("kovpatrongroup", {"groupuserid", "patronuserid"}).add({10, 1}).add({10, 2}).add({11, 1});
    qv7.into("qv2zorgroups", {"userid", "groupid"}).add({"ALICE", "STAFF"});

    struct Case {
        const char* query;
        // The expected names are padded to 32 characters, the width of the name columns: "ADMINS"
        // and 26 blanks, "BOB" and 29.
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"SELECT OSCODE, COLLCODE FROM \"QV7ADMIN\".KOVTOBEDEFCOLLS ORDER BY 1, 2", {{"1", "2"}, {"2", "1"}}},
        {"SELECT QVOSCODE, QVCOLLCODE, QVTRGTOSCODE, QVTRGTCOLLCODE FROM \"QV7ADMIN\".KOVTOBEDEFRULES ORDER BY 1, 2",
         {{"1", "2", "2", "1"}, {"2", "1", "1", "1"}}},
        {"SELECT ACLCODE, USERID FROM \"QV7ADMIN\".KOVTOBEDEFACLUSERS ORDER BY 1, 2", {{"3", "6"}, {"4", "5"}}},
        {"SELECT GROUPID, USERID FROM \"QV7ADMIN\".KOVTOBEDEFGROUPS ORDER BY 1, 2",
         {{"ADMINS" + std::string(26, ' '), "ALICE" + std::string(27, ' ')},
          {"STAFF" + std::string(27, ' '), "BOB" + std::string(29, ' ')}}},
    };
    for (const Case& c : cases) EXPECT_EQ(qv7.query(c.query), c.rows) << c.query;

    // Once everything is mapped, nothing is left to define.
    qv7.into("qv2zorcollections", {"qvoscode", "qvcollectioncode", "zorcollectioncode"}).add({1, 2, 6}).add({2, 1, 7});
    // "BOB  " carries two blanks of its own and still has to match, since trailing blanks do not
    // count when fixed-length character values are compared.
    qv7.into("qv2zorgroups", {"userid", "groupid"}).add({"BOB  ", "STAFF"}).add({"ALICE", "ADMINS"});
    // Just the collections and the groups were completed, so these two views are counted; the
    // rules and the access-list entries above still have unmapped rows.
    EXPECT_EQ(qv7.query("SELECT count(*) FROM \"QV7ADMIN\".KOVTOBEDEFCOLLS"), (std::vector<Row>{{"0"}}));
    EXPECT_EQ(qv7.query("SELECT count(*) FROM \"QV7ADMIN\".KOVTOBEDEFGROUPS"), (std::vector<Row>{{"0"}}));
}

}  // namespace
