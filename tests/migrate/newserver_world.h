// The servers of the migration's test world, without a test framework (the gtest fixture of
// newserver_fixture.h and the Java bridge's test harness build on it):
//
//   zortest::NewServerWorld world;            // the ini files (DSN NEWLS of the test driver), QV8DB
//   world.prepareNewServer();                  // the new database's tables, the administrator's password
//   world.mapServers(dir + "/databases", {{"OLDLS", "QV7DB"}});
//   world.resetServers();                      // the definition server installed, the stand-in reset
//
// - "NEWLS" is the new library server. For zorclient it is a DSN of the test library server,
//   installed as the definition server (tests/libserver/definitionserver.h: schema and
//   administrator QV8ADMIN with the cluster's password). For the packages and the workflow library
//   the database directory maps it to the new database qv8 (owner QV8ADMIN), which holds the
//   workflow library's tables (tests/zorworkflow/schema.sql, ZOR_WORKFLOW_DDL).
// - The old library servers are databases the caller makes (PgDatabase on env, declared after the
//   world) and names in the directory.
// - Bind files are taken from beside the libraries, as in a real run (bindDir points elsewhere).
// unixODBC reads its setup where the process's first connect found it: a process makes every
// database (so every DSN) of its world before it connects.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "definitionserver.h"
#include "pgdatabase.h"
#include "tempdir.h"
#include "zorworkflow_control.h"

namespace zortest {

struct NewServerWorld {
    zorls::OdbcEnv env{{"NEWLS"}};  // before the databases
    zorls::Server& server = zorls::Server::instance();
    PgDatabase qv8{env, "QV8DB"};
    ScopedEnv directory{"ZOR_DBDIRECTORY", ""};
    ScopedEnv bindDir{"ZOR_BINDDIR", ""};
    zorls::newls::Setup newServer;

    // The new database's workflow tables; the new administrator's password is the cluster's.
    void prepareNewServer() {
        qv8.loadDdlAsOwner(ZOR_WORKFLOW_DDL);
        newServer.adminPassword = PgDatabase::password("QV8ADMIN");
    }
    // The definition server afresh (the server reset, then installed) and the workflow stand-in.
    void resetServers() {
        server.reset();
        zorls::newls::install(server, newServer);
        zorwf::reset();
    }
    // The database directory in `file`: each old server's name to its DSN, NEWLS to QV8DB.
    void mapServers(const std::string& file, const std::vector<std::pair<std::string, std::string>>& old) {
        std::string text;
        for (const auto& [name, dsn] : old) text += name + "=" + dsn + "\n";
        writeFile(file, text + "NEWLS=QV8DB\n");
        directory.set(file);
    }
};

}  // namespace zortest
