// The migration's test world: the old library server, the new library server's two sides under
// one name, the definition server and the workflow library's stand-in.
//
//   TEST_F(NewServerTest, ...) {
//       PgDatabase& qv7 = oldServer();          // only where a step reaches the old side
//       EXPECT_EQ(VerifyQV8Auth(cb.get()), 0);
//       EXPECT_EQ(server.table("SESSIONS").size(), 1u);   // the definition server's tables
//   }
//
// - "OLDLS" is the old library server: the database directory maps it to a PostgreSQL database of
//   the reference old schema (oldServer(), owner QV7ADMIN).
// - "NEWLS" is the new library server: the definition server and the new database qv8 of
//   newserver_world.h, which this fixture is made of.
// - cb is a control block with both sides' names, ids, passwords and the schema filled in; its
//   zorclient session, if a step opened one, is logged off when it is released.
// Kind tests add their old rows to oldServer() and their new system's definitions to the server's
// tables (or the definition server's pieces), then run their steps on cb.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "migrate/mapping/mappingtables.h"
#include "migrate/sql/package.h"
#include "migrate/sql/zorpmiqv.h"
#include "migrate_fixture.h"
#include "newserver_world.h"
#include "pgdatabase.h"

namespace zortest {

// Fills a text field of the block, cut to fit and terminated.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

class NewServerTest : public MigrationTest, protected NewServerWorld {
protected:
    Block cb;

    void SetUp() override {
        MigrationTest::SetUp();
        mapOld("QV7DB");
        prepareNewServer();
        restart();
    }
    void TearDown() override {
        cb.reset();
        zormig::Disconnect();
        zormig::sql::seams::clearStatementFaults();
        MigrationTest::TearDown();
    }

    // A fresh start for the next case of a table: the block released (its session ended) and
    // made anew, the process connection ended, the definition server and the stand-in reset,
    // no statement faults.
    void restart() {
        cb.reset();
        zormig::Disconnect();
        zormig::sql::seams::clearStatementFaults();
        resetServers();
        cb = newBlock();
        put(cb->QV7DBName, "OLDLS");
        put(cb->QV7AdminID, "QV7ADMIN");
        put(cb->QV7AdminPW, PgDatabase::password("QV7ADMIN"));
        put(cb->QV8DBName, "NEWLS");
        put(cb->QV8AdminID, newServer.adminID);
        put(cb->QV8AdminPW, newServer.adminPassword);
        put(cb->QV8SchemaID, newServer.schema);
    }

    // The old library server (made at the first call): a database of the reference old schema
    // behind DSN `dsn`, which OLDLS then names.
    PgDatabase& oldServer(const std::string& dsn = "QV7DB") {
        if (!qv7_ || qv7_->dsn() != dsn) {
            qv7_.reset();
            qv7_ = std::make_unique<PgDatabase>(env, dsn, "QV7ADMIN");
            qv7_->loadOldSchema();
            mapOld(dsn);
        }
        return *qv7_;
    }

    // The old library server as its verification leaves it: oldServer() with the mapping and work
    // tables created and committed, the process connection ended.
    PgDatabase& preparedOldServer() {
        PgDatabase& db = oldServer();
        char table[zormig::kMappingTableNameSize] = "";
        EXPECT_EQ(zormig::Connect("OLDLS", "QV7ADMIN", PgDatabase::password("QV7ADMIN").c_str()), 0);
        EXPECT_EQ(zormig::CreateMappingTables(table), 0) << table;
        zormig::Disconnect();
        return db;
    }

private:
    void mapOld(const std::string& dsn) { mapServers(cwd.file("databases"), {{"OLDLS", dsn}}); }
    std::unique_ptr<PgDatabase> qv7_;
};

}  // namespace zortest
