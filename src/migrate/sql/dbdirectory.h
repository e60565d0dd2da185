// The database directory: which ODBC data source a database name reaches.
//
// The migration names its databases as the operator typed them (QV7DBName, QV8DBName, the
// database of a script's connect line). The directory is a text file named by the environment
// variable ZOR_DBDIRECTORY, one entry per line:
//
//   # the new library server's tables, and its procedures under the same name
//   NEWLS=QV8DB
//   OLDLS = QV7DB
//
// A name listed there reaches its data source; a name not listed, and every name while the
// variable is unset or empty, is its own data source. Names compare without regard to ASCII case;
// blanks around a name or a data source do not count; empty lines and lines beginning with "#"
// are ignored; the first entry of a name holds. A directory that cannot be read, or holds any
// other line, is unusable: resolving then fails with kSqlDirectoryUnusable (the SQLCA names the
// file and the line), so a typing error never connects to another database.
//
// ZORPMIQV's Connect resolves its database name here, and so does everything that connects
// through it (the script runner xancmd among them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sqlca.h"

namespace zormig::sql {

inline constexpr const char* kDatabaseDirectoryVariable = "ZOR_DBDIRECTORY";

// The data source of database `name`: 0 with `dataSource` set, or kSqlDirectoryUnusable (the
// reason in ca; ca is left alone on success).
int32_t resolveDatabase(Sqlca& ca, std::string_view name, std::string& dataSource);

}  // namespace zormig::sql
