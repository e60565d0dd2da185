// An old object server's preparation (PrepareOSDB) and the load of its two mapping files
// (LoadOSMappingTable), on the test cluster.
#include <gtest/gtest.h>

#include <cstring>

#include "migrate/sql/zorpmiqv.h"
#include "serversteps_fixture.h"

namespace {

using zorls::Row;
using zormig::del::Writer;
using zortest::PgDatabase;

constexpr const char* kSyncTables[] = {"base_syncsched", "base_syncstatus", "base_syncreport", "base_syncvol",
                                       "base_syncparm"};

class ObjectServerTest : public zortest::ServerStepTest {
protected:
    PgDatabase os{env, "OSDB"};

    // PrepareOSDB takes the table space for the parts table from QV8SchemaID, so SetUp stores the
    // cluster's there. The database name OSDB is also the prefix of the two load files.
    void SetUp() override {
        ServerStepTest::SetUp();
        os.loadDdlAsOwner(supportFile("objserver.sql"));
        oldSide(os);
        set(cb->QV8SchemaID, PgDatabase::tableSpace());
    }
    // The tables of the owner's schema among `names`, as the catalogue has them.
    std::vector<Row> tables(const std::string& names) {
        // The names arrive as a quoted, comma-separated SQL list. A table in the database's
        // default table space has a null in pg_tables, which coalesce turns into an empty text
        // that can be compared.
        return os.query("SELECT tablename, coalesce(tablespace, '') FROM pg_tables WHERE schemaname = 'OSADMIN' "
                        "AND tablename IN (" + names + ") ORDER BY 1");
    }
    // A mapping row of the parts table: object name, new item id, version.
    static void mappingRow(Writer& w, const char* object, const char* item, int version) {
        w.row(object, item, "image/tiff", 0, 0, version, "2020-01-02-03.04.05.000000",
              "2019-12-31-23.59.59.000000", "X", "X", "X", "X", 0);
    }
    std::vector<Row> mapping() {
        return os.query("SELECT trim(qvpartid), trim(zorobjectid), versionnum FROM \"OSADMIN\".qv2zorparts ORDER BY 1");
    }
};

TEST_F(ObjectServerTest, PreparingTwiceEmptiesTheMappingAndKeepsTheSynchronisationTables) {
    ASSERT_EQ(PrepareOSDB(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(tables("'qv2zorparts'"), (std::vector<Row>{{"qv2zorparts", "zorts"}}));
    EXPECT_EQ(os.query("SELECT indexname FROM pg_indexes WHERE tablename = 'qv2zorparts'"), (std::vector<Row>{{"qv7partid"}}));
    for (const char* t : kSyncTables) EXPECT_EQ(count(os, t), "0") << t;
    // PrepareOSDB leaves its connection open on success. Closing it makes the second call begin as
    // a new run would, and the two rows added next tell what it empties from what it keeps.
    zormig::Disconnect();

    os.exec("INSERT INTO \"OSADMIN\".qv2zorparts VALUES ('P', 'I', 'm', 0, 0, 1, now(), now(), 'X', 'X', 'X', 'X', 0)");
    os.exec("INSERT INTO \"OSADMIN\".base_syncstatus VALUES (7, 1, 'kept')");
    ASSERT_EQ(PrepareOSDB(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(count(os, "qv2zorparts"), "0");
    EXPECT_EQ(os.query("SELECT sts_syncerrmsg FROM \"OSADMIN\".base_syncstatus"), (std::vector<Row>{{"kept"}}));
    // The connection stays open for the steps that follow.
    EXPECT_EQ(zormig::ExecImmediate("SELECT 1 FROM QV2ZORPARTS"), 0);
}

TEST_F(ObjectServerTest, ATableSpaceThatIsNoIdentifierRunsNoStatement) {
    set(cb->QV8SchemaID, "ts; DROP TABLE x");
    EXPECT_EQ(PrepareOSDB(cb.get()), ZOR_MIGERR_CREATE_MAPPING_TABLES);
    // The inserts are joined by commas and end in the return code, the same -9014 that
    // CreatePartsMappingTable gives when called directly below.
    EXPECT_STREQ(cb->ErrorInserts, "22003,QV2ZORPARTS,-9014");
    EXPECT_FALSE(zortest::fileExists(cwd.file("osbind.err")));  // not even the bind ran
    EXPECT_EQ(tables("'qv2zorparts', 'base_syncsched'"), std::vector<Row>{});
    EXPECT_EQ(CreatePartsMappingTable("ts; DROP TABLE x"), -9014);
}

TEST_F(ObjectServerTest, AFailingSynchronisationTableLeavesNothingMade) {
    // BASE_SYNCVOL cannot be created without this table. It is the fourth name in kSyncTables, so
    // the parts table and the three before it are the ones that must not remain after the failure.
    os.execAsOwner("DROP TABLE BASE_VOLUMES");
    EXPECT_EQ(PrepareOSDB(cb.get()), ZOR_MIGERR_CREATE_MAPPING_TABLES);
    // rfind with position 0 tests for a prefix. The number at the end comes from the server, so
    // the test fixes the text before it and, in the message, the minus sign.
    EXPECT_EQ(std::string(cb->ErrorInserts).rfind("22003,BASE_SYNCVOL,", 0), 0u) << cb->ErrorInserts;
    EXPECT_EQ(std::string(cb->ErrorMessage).rfind("Error Creating Base_Sync Tables in the QV7 Lib Server DB. Table "
                                                  "Name: BASE_SYNCVOL SQL Return Code: -", 0),
              0u)
        << cb->ErrorMessage;
    EXPECT_EQ(tables("'qv2zorparts', 'base_syncsched', 'base_syncstatus', 'base_syncreport'"), std::vector<Row>{});
    EXPECT_EQ(zormig::ExecImmediate("SELECT 1"), zormig::sql::kSqlNoConnection);  // disconnected
}

TEST_F(ObjectServerTest, TheTwoMappingFilesLoadAsOneUnit) {
    ASSERT_EQ(PrepareOSDB(cb.get()), 0) << cb->ErrorMessage;
    writeRows("OSDBOBJS.DEL", [](Writer& w) {
        mappingRow(w, "A.P1.V0", "NEW01", 1);
        mappingRow(w, "B.P1.V0", "NEW02", 1);
    });
    writeRows("OSDBREPLICAS.DEL", [](Writer& w) { mappingRow(w, "A.P1.V1", "NEW03", 2); });
    // PostgreSQL keeps -1 here until a table is first vacuumed or analysed. The 3 found after the
    // load, two objects and one replica, therefore shows that statistics have been gathered since.
    EXPECT_EQ(os.query("SELECT reltuples FROM pg_class WHERE relname = 'qv2zorparts'"), (std::vector<Row>{{"-1"}}));

    ASSERT_EQ(LoadOSMappingTable(cb.get()), 0) << cb->ErrorMessage;
    const std::vector<Row> both{{"A.P1.V0", "NEW01", "1"}, {"A.P1.V1", "NEW03", "2"}, {"B.P1.V0", "NEW02", "1"}};
    EXPECT_EQ(mapping(), both);
    // The statistics of the table in the administrator's schema were refreshed.
    EXPECT_EQ(os.query("SELECT reltuples FROM pg_class WHERE relname = 'qv2zorparts'"), (std::vector<Row>{{"3"}}));

    // A bad replica row: neither file stays, the table is as before.
    writeRows("OSDBOBJS.DEL", [](Writer& w) { mappingRow(w, "C.P1.V0", "NEW04", 1); });
    // The objects file is good and would replace the three rows with C.P1.V0; the text in a number
    // column fails the second file. Seeing the old three rows again shows that both files stand or
    // fall together.
    writeRows("OSDBREPLICAS.DEL", [](Writer& w) {
        w.row("D.P1.V0", "NEW05", "image/tiff", "not a number", 0, 1, "x", "y", "X", "X", "X", "X", 0);
    });
    EXPECT_EQ(LoadOSMappingTable(cb.get()), ZOR_MIGERR_LOAD_OS_MAPPING);
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error Loading Data in the OS Mapping Table\nLoad File: OSDBREPLICAS.DEL, Load Error Code: " +
                  std::to_string(cb->ExtErrorCode) + "\nLoad Error File: OSDBLOAD.ERR\n");
    EXPECT_LT(cb->ExtErrorCode, 0);
    EXPECT_EQ(mapping(), both);

    // An empty replicas file: exactly the parts.
    writeRows("OSDBREPLICAS.DEL", [](Writer&) {});
    // OSDBOBJS.DEL still holds the C.P1.V0 row of the failed attempt. That row alone is the
    // result, so a load replaces the earlier contents and an empty second file is no error.
    ASSERT_EQ(LoadOSMappingTable(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(mapping(), (std::vector<Row>{{"C.P1.V0", "NEW04", "1"}}));
}

TEST_F(ObjectServerTest, ADatabaseNameFillingItsFieldIsReadNoFurther) {
    ASSERT_EQ(PrepareOSDB(cb.get()), 0) << cb->ErrorMessage;
    std::memset(cb->QV7DBName, 'D', sizeof cb->QV7DBName);  // no terminator: the field ends the name
    EXPECT_EQ(LoadOSMappingTable(cb.get()), ZOR_MIGERR_LOAD_OS_MAPPING);
    const std::string name(sizeof cb->QV7DBName, 'D');
    // The message must show the name at exactly the field's length, followed by OBJS.DEL. Code
    // that took the field for a terminated string would read on into whatever follows it in the
    // control block.
    EXPECT_EQ(std::string(cb->ErrorMessage).rfind("Error Loading Data in the OS Mapping Table\nLoad File: " + name +
                                                      "OBJS.DEL, Load Error Code: ",
                                                  0),
              0u)
        << cb->ErrorMessage;
}

}  // namespace
