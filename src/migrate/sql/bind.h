// Binding a package into the connected database: BindPackage.
//
//   rc = BindPackage("zorpmiqv.bnd", cb.QV7AdminID, "qv7bind.err");   // 0, or the first negative code
//
// The bind file (bindfile.h) names the package and its build. It is looked up by its plain name
// (no directory part) in the directory that $ZOR_BINDDIR names, or, without it, in the directory
// of the library itself; never in the current directory, where anyone who can write there could
// plant one. The file's package must be one of the library's packages and its token that of the
// compiled-in tables.
//
// The bind then has the server check every static section of the package, with the qualifier
// (the schema, at most 128 characters, taken exactly as given) as the search path, so that the
// statements' unqualified names resolve as they will at run time:
// - each section's text is prepared by the server (PREPARE, markers numbered as $1, $2 ...; their
//   types inferred, as when the runner prepares it): a missing table or column, a syntax error, a
//   type conflict fail the section;
// - a query's or cursor's result is described (a temporary table made from the prepared statement,
//   without rows): a column count other than the section's outputs fails, as does a number output
//   on a column that is neither numeric nor boolean; a character column wider than its variable
//   only warns (the runner cuts, or refuses a whole() output, when a longer value comes).
// Statements that the server cannot prepare (utility statements) are left to run time. The search
// path is restored afterwards, the prepared statements and the temporary table are dropped; the
// bind neither commits nor rolls back, and the locks its statements took stay until the caller
// ends the unit of work.
//
// Every problem is one line of the message file (created anew in the current directory at every
// bind; a clean bind leaves it empty):
//   <file>: <SQLSTATE> <text>                                  the bind file, the connection
//   <PACKAGE> section <n> <function>: <SQLSTATE> <text>        a section
// Results: 0 when no problem was worse than a warning; else the first negative code: the server's
// SQLCODE (codes.h), kSqlBindFileMissing, kSqlBindTokenMismatch, kSqlNoConnection,
// kSqlTextTooLong (the qualifier), kSqlBadArgument (a null argument, a name with a directory),
// kSqlHostMismatch (column count, number output); 22000 when memory runs out.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "migrate/sql/section.h"

namespace zormig {

int32_t BindPackage(const char* bindFile, const char* qualifier, const char* messageFile);

namespace sql {

// BindPackage over the caller's packages (tests bind packages of their own).
int32_t bindPackage(const char* bindFile, const char* qualifier, const char* messageFile,
                    std::span<const PackageDef* const> packages);

// Where bind files are looked up: $ZOR_BINDDIR when set and not empty, else the directory of the
// library (of the executable, when the library is linked in); "" when it cannot be told.
std::string bindDirectory();

}  // namespace sql

}  // namespace zormig
