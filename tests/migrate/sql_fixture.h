// Fixture of the statement-package tests: the migration test's directory and log, the ini files
// for the databases' DSNs, and a process connection that every test leaves closed.
//
//   TEST_F(SqlTest, ...) {
//       zortest::PgDatabase db(env, "QV8DB");
//       ASSERT_EQ(connect(db), 0);            // ZORPMIQV's Connect as the database's owner
//       ...
//   }
#pragma once

#include <string>

#include "migrate/sql/package.h"
#include "migrate/sql/zorpmiqv.h"
#include "migrate_fixture.h"
#include "pgdatabase.h"

namespace zortest {

class SqlTest : public MigrationTest {
protected:
    zorls::OdbcEnv env;  // before the databases

    void TearDown() override {
        zormig::Disconnect();
        zormig::sql::seams::clearStatementFaults();
        MigrationTest::TearDown();
    }

    static int32_t connect(const PgDatabase& db) {
        return zormig::Connect(db.dsn().c_str(), db.owner().c_str(), db.ownerPassword().c_str());
    }
    static const zormig::sql::Sqlca& qvSqlca() { return zormig::qv::package().sqlca(); }
};

}  // namespace zortest
