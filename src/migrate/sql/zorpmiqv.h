// ZORPMIQV, the common package: what every database of the migration needs.
//
//   if (int32_t rc = Connect(cb.QV8DBName, cb.QV8AdminID, cb.QV8AdminPW)) ...   // report, no password
//   if (int32_t rc = SetAuthId(cb.QV8SchemaID)) { Disconnect(); ... }
//   rc = ExecImmediate("CREATE TABLE ...");           // -601: exists, +605: the index exists
//   Commit();
//   ... on a failure path: Rollback(); Disconnect();
//   Disconnect();                                     // commits what is still open
//
// Connect(database, user, password): the database name reaches its ODBC data source through the
// database directory (dbdirectory.h: a name not listed is its own data source), connected with the
// user and password apart (SQLConnect); name, data source, user and password at most 128, 128, 128
// and 32 characters, a longer one refused with kSqlTextTooLong and nothing sent, an unusable
// directory with kSqlDirectoryUnusable (nothing else changes then). A Connect while connected
// rolls the earlier work back and ends it first. Autocommit is off. The password's host variable is
// wiped as soon as the driver has it; no message of the package ever shows it.
// Disconnect(): commits (a failed commit is rolled back), then disconnects; without a connection it
// does nothing. Commit() and Rollback() end the unit of work; Rollback() applies the authorization
// id of SetAuthId again, which the server undoes with the work. The outcomes of these four are in
// the package's SQLCA (qv::package().sqlca()), not returned.
//
// Sections:
//   1 SetAuthId(schema)      the schema (at most 128 characters, taken as it is: case, quotes and
//                            all) becomes the search path
//   2 ExecImmediate(text)    a statement text of at most 4,096 bytes, through the dialect hook
//   3 FetchColumns(action, text, columns, descriptor)
//                            0: prepare the query (a failure leaves the descriptor untouched), set
//                            descriptor->allocated to columns, describe, open; 1: the next row into
//                            the descriptor's buffers (-305 becomes 0, descriptor.h); 2: close;
//                            any other action: the last code
//   4 CheckPendingTables(action, name)
//                            the tables with a constraint not yet validated, one per row as
//                            "schema"."table" (quote_ident), into name (128 bytes); a name over 127
//                            characters fails its fetch with kSqlTextTooLong, never cut
//   5 CountCheckPending(count)   the number of those tables
//   6 SetMountPoint(mountPoint, logicalName)
//                            a resource manager's volume gets its mount point (both values at most
//                            255 characters, bound, never part of the text); 100 when no volume
//                            has that logical name. Its table exists in a resource manager's
//                            database only: the bind leaves it to its first run.
// Each returns the package's SQLCODE (codes.h).
//
// A further statement of the package: its section here (the next number), its row in kSections,
// its function below.
#pragma once

#include <cstdint>

#include "migrate/sql/descriptor.h"
#include "migrate/sql/package.h"
#include "migrate/sql/section.h"

namespace zormig {

namespace qv {

using namespace sql;

inline constexpr Section kSetAuthId{
    .number = 1, .kind = Kind::Change, .function = "SetAuthId",
    .text = "SELECT pg_catalog.set_config('search_path', pg_catalog.quote_ident(?), false)",
    .in = vars<chars(129)>};

inline constexpr Section kExecImmediate{.number = 2, .kind = Kind::Immediate, .function = "ExecImmediate"};

inline constexpr Section kFetchColumns{.number = 3, .kind = Kind::Dynamic, .function = "FetchColumns"};

// Sections 4 and 5 select the same tables.
inline constexpr Section kCheckPendingTables{
    .number = 4, .kind = Kind::Cursor, .function = "CheckPendingTables",
    .text = "SELECT pg_catalog.quote_ident(n.nspname) || '.' || pg_catalog.quote_ident(c.relname)"
            " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
            " WHERE EXISTS (SELECT 1 FROM pg_catalog.pg_constraint k"
            " WHERE k.conrelid = c.oid AND NOT k.convalidated) ORDER BY 1",
    .out = vars<whole(chars(128))>};

inline constexpr Section kCountCheckPending{
    .number = 5, .kind = Kind::Query, .function = "CountCheckPending",
    .text = "SELECT count(*) FROM pg_catalog.pg_class c WHERE EXISTS"
            " (SELECT 1 FROM pg_catalog.pg_constraint k WHERE k.conrelid = c.oid AND NOT k.convalidated)",
    .out = vars<integer()>};

inline constexpr Section kSetMountPoint{
    .number = 6, .kind = Kind::Change, .function = "SetMountPoint",
    .text = "UPDATE RMVOLUMES SET VOL_MOUNTPOINT = ? WHERE VOL_LOGICALNAME = ?",
    .in = vars<chars(256), chars(256)>, .checkedAtRun = true};

inline constexpr Section kSections[] = {kSetAuthId, kExecImmediate, kFetchColumns, kCheckPendingTables,
                                        kCountCheckPending, kSetMountPoint};
static_assert(sectionTableError(kSections) == nullptr);

inline constexpr PackageDef kPackageDef{"ZORPMIQV", kSections};

// The package: its SQLCA and section states.
Package& package();

}  // namespace qv

int32_t Connect(const char* database, const char* user, const char* password);
void Disconnect();
void Commit();
void Rollback();
// Commit, then its SQLCODE: below 0 the unit of work is not committed (it is still open).
int32_t CommitChecked();
int32_t SetAuthId(const char* schema);
int32_t ExecImmediate(const char* text);
int32_t FetchColumns(int32_t action, const char* text, int16_t columns, sql::SqlDescriptor* descriptor);
int32_t CheckPendingTables(int32_t action, char* name);
int32_t CountCheckPending(int32_t* count);
int32_t SetMountPoint(const char* mountPoint, const char* logicalName);

}  // namespace zormig
