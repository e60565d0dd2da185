// A fresh database of the run's PostgreSQL test cluster behind a DSN, dropped at the end.
//
//   zorls::OdbcEnv env;                            // the ini files; "ZORTEST" stays available
//   zortest::PgDatabase qv7(env, "QV7DB");         // owner QV7ADMIN, schema "QV7ADMIN"
//   qv7.loadOldSchema();                          // the old library server's tables (src/migrate/oldschema)
//   qv7.into("KOVLANGS", {"LANGCODE", "LANGNAME"}).add({"ENU", "English"}).add({"DEU", zorls::Value()});
//   qv7.failDdlOn("QV2ZORLANGS", "42P07");         // every DDL on that object fails with 42P07
//   qv7.failNthChange("KOVLANGS", 2, "40001");     // the 2nd row change of the table fails
//   ... the code under test connects to DSN "QV7DB" as qv7.owner() with qv7.ownerPassword() ...
//   EXPECT_EQ(qv7.query("SELECT ..."), (std::vector<zorls::Row>{{"1", "ENU"}}));
//
// Declare the OdbcEnv before the databases: a database is dropped through its ini files.
// The DSNs QV7DB, QV8DB, OSDB and RMDB (a resource manager's database) belong to the roles
// QV7ADMIN, QV8ADMIN, OSADMIN and RMADMIN; every role may create tables in the cluster's table
// space PgDatabase::tableSpace() ("CREATE TABLE ... TABLESPACE ZORTS"); any other
// DSN name takes its owner as the third argument. Each object has a database of its own (named
// after the process and a counter), so tests running at the same time never see each other's
// tables. The DSN carries no password; CommLog and Debug are off (no psqlODBC log files) and
// Protocol=7.4-2 gives statement-level rollback: a failed statement leaves the transaction open.
//
// Database tests carry the CTest fixture pgcluster (zor_add_pg_tests in the test CMakeLists): CTest
// starts the cluster first. Run by hand without it, the constructor throws a message that names
// the command which starts the cluster.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libserver.h"
#include "pgstate.h"
#include "sqlconn.h"

namespace zortest {

class PgDatabase {
public:
    PgDatabase(zorls::OdbcEnv& env, std::string dsn, std::string owner = "");
    ~PgDatabase();
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;

    // The cluster this process uses (read once from its state file); throws when it is not running.
    static const pg::State& cluster();
    // The password of a cluster role.
    static std::string password(const std::string& role) { return cluster().password(role); }
    // The table space of the cluster, an ordinary identifier.
    static const char* tableSpace() { return pg::kTableSpace; }
    // The owner of the DSNs QV7DB, QV8DB, OSDB and RMDB; "" for other names.
    static std::string ownerOf(const std::string& dsn);

    const std::string& dsn() const { return dsn_; }
    const std::string& name() const { return name_; }  // the database's name in the cluster
    const std::string& owner() const { return owner_; }
    std::string ownerPassword() const { return password(owner_); }
    // "DSN=...;UID=user;PWD={...}" for a role of the cluster.
    std::string connectString(const std::string& user) const;

    // Superuser SQL in this database.
    void exec(const std::string& sql);
    std::vector<zorls::Row> query(const std::string& sql);

    // As the owner: one statement, a script of statements, a DDL file.
    SqlConnection& ownerConnection();
    void execAsOwner(const std::string& sql) { ownerConnection().exec(sql); }
    void execScriptAsOwner(const std::string& script);
    void loadDdlAsOwner(const std::string& path);
    // The reference old schema: every *.sql file of src/migrate/oldschema, in name order, as the
    // owner (so its tables land in the owner's schema).
    void loadOldSchema();

    // Rows with bound values: into("T", {"A", "B"}).add({1, "x"}).add({2, zorls::Value()}).
    // "T" is the owner's schema's table, "S.T" names the schema.
    class Rows {
    public:
        Rows& add(const zorls::Row& values);

    private:
        friend class PgDatabase;
        Rows(SqlConnection& c, std::string sql) : c_(c), sql_(std::move(sql)) {}
        SqlConnection& c_;
        std::string sql_;
    };
    Rows into(const std::string& table, const std::vector<std::string>& columns);

    // Faults, for the rest of the database's life. The SQLSTATE is five digits or capitals.
    // Every DDL command that creates, alters or drops the object named so (in any schema) fails.
    void failDdlOn(const std::string& object, const std::string& sqlstate);
    // The n-th row change (insert, update or delete, counted from now, 1-based) of the table fails.
    void failNthChange(const std::string& table, int n, const std::string& sqlstate);

    // "S"."T" for "S.T", "<owner>"."T" for "T".
    std::string qualified(const std::string& table) const;

private:
    int nextFault();
    std::string dsn_, owner_, name_;
    std::unique_ptr<SqlConnection> su_, ownerConn_;
    int faults_ = 0;
};

}  // namespace zortest
