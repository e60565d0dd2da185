// Fixtures of the tests on an old library-server database: OldSchemaTest (the reference old
// schema and the process connection on it), OldDatabaseTest for ZORPMIC7's statements (as the old
// database's verification leaves it: the schema, then CreateMappingTables, committed), with the
// builders of oldsystem_tables.h (the old tables that the schema files leave to each class).
//
//   TEST_F(OldDatabaseTest, ...) {
//       qv7.into("kovattrs", {...}).add({...});         // attribute rows, class attributes ...
//       makeAttributeTables(qv7);                       // AVT<class>, MVT<class><attribute>
//       ... statement functions on the process connection ...
//   }
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "migrate/mapping/mappingtables.h"
#include "migrate/sql/zorpmic7.h"
#include "oldsystem_tables.h"
#include "sql_fixture.h"

namespace zortest {

// Names `db` and its owner as the old library server of a block (the steps connect themselves).
inline void setOldLibraryServer(ControlBlock& cb, const PgDatabase& db) {
    std::snprintf(cb.QV7DBName, sizeof cb.QV7DBName, "%s", db.dsn().c_str());
    std::snprintf(cb.QV7AdminID, sizeof cb.QV7AdminID, "%s", db.owner().c_str());
    std::snprintf(cb.QV7AdminPW, sizeof cb.QV7AdminPW, "%s", db.ownerPassword().c_str());
}

// An old database of the reference old schema, the process connection on it.
class OldSchemaTest : public SqlTest {
protected:
    PgDatabase qv7{env, "QV7DB"};

    void SetUp() override {
        SqlTest::SetUp();
        qv7.loadOldSchema();
        ASSERT_EQ(connect(qv7), 0) << qvSqlca().message;
    }
};

// ... with the migration's tables, committed, and the query language ENU.
class OldDatabaseTest : public OldSchemaTest {
protected:
    void SetUp() override {
        OldSchemaTest::SetUp();
        if (HasFatalFailure()) return;
        char table[zormig::kMappingTableNameSize] = "";
        ASSERT_EQ(zormig::CreateMappingTables(table), 0) << table << ": " << qvSqlca().message;
        zormig::Commit();
        setQueryLanguage("ENU");
    }

    static zormig::sql::Package& c7() { return zormig::c7::zorpmic7().package; }
    static const zormig::sql::Sqlca& c7Sqlca() { return c7().sqlca(); }
    static void setQueryLanguage(const char* language) {
        std::snprintf(zormig::c7::zorpmic7().queryLanguage, sizeof zormig::c7::zorpmic7().queryLanguage, "%s",
                      language);
    }
};

}  // namespace zortest
