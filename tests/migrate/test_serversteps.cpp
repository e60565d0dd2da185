// The server-side steps refuse names that would enter their statements and scripts before they
// connect to anything.
#include <gtest/gtest.h>

#include <cstring>

#include "migrate/sql/codes.h"
#include "migrate/sql/zorpmiqv.h"
#include "migrate_fixture.h"

namespace {

// Drives each migration step with a control block of valid names in which one is spoiled. The step
// must return the expected code and leave that code and the field's name in ErrorInserts. A
// statement sent afterwards must find no connection, which shows that the check came before any
// connect.
class ServerStepNamesTest : public zortest::MigrationTest {};

TEST_F(ServerStepNamesTest, ANameThatIsNoIdentifierRunsNothing) {
    struct Case {
        const char* what;
        int32_t (*step)(ControlBlock*);
        // Returns the name's own array inside the block passed in, so the strcpy through it
        // changes that block.
        char* (*field)(ControlBlock&);
        const char* value;
        int32_t code;
        const char* inserts;
    };
    const Case cases[] = {
        {"PrepareOSDB", PrepareOSDB, [](ControlBlock& b) { return b.QV7AdminID; }, "OS'ADMIN", 22001,
         "22001,QV7AdminID"},
        {"LoadOSMappingTable", LoadOSMappingTable, [](ControlBlock& b) { return b.QV7AdminID; }, "", 22088,
         "22088,QV7AdminID"},
        {"LoadRMData", LoadRMData, [](ControlBlock& b) { return b.QV8AdminID; }, "1RM", 22004, "22004,QV8AdminID"},
        {"TraverseExportFiles", TraverseExportFiles, [](ControlBlock& b) { return b.QV8SchemaID; }, "S;DROP", 22004,
         "22004,QV8SchemaID"},
        {"ResetCheckPendingTables", ResetCheckPendingTables, [](ControlBlock& b) { return b.QV8AdminID; }, "A B",
         22004, "22004,QV8AdminID"},
    };
    for (const Case& c : cases) {
        zortest::Block cb = zortest::newBlock();
        std::strcpy(cb->QV7DBName, "OSDB");
        std::strcpy(cb->QV7AdminID, "OSADMIN");
        std::strcpy(cb->QV8DBName, "NEWLS");
        std::strcpy(cb->QV8AdminID, "QV8ADMIN");
        std::strcpy(cb->QV8SchemaID, "QV8ADMIN");
        // Must come after the valid names: it overwrites one of them, and an earlier copy would be
        // lost under the good value.
        std::strcpy(c.field(*cb), c.value);
        EXPECT_EQ(c.step(cb.get()), c.code) << c.what;
        EXPECT_STREQ(cb->ErrorInserts, c.inserts) << c.what;
        EXPECT_EQ(zormig::ExecImmediate("SELECT 1"), zormig::sql::kSqlNoConnection) << c.what;
    }
    // Without a block there is no ErrorInserts to fill, so only the returned code tells the
    // failure.
    EXPECT_EQ(PrepareOSDB(nullptr), ZOR_MIGERR_CONNECT_OLD_DB);
    EXPECT_EQ(TraverseExportFiles(nullptr), ZOR_MIGERR_LOAD_LS_DATA);
}

}  // namespace
