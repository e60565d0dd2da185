// The SQLCODEs of the statement packages: what every statement function returns and leaves in
// its package's SQLCA (sqlca.h).
//
// From the server (mapped in sqlca.cpp, sqlcodeFor):
//   0      success; also a value cut to its variable (SQLSTATE 01004) and a server notice
//   100    no row: SQL_NO_DATA (the end of a cursor, a query without row, an UPDATE or DELETE that
//          matched nothing), and an INSERT ... SELECT that inserted no row
//   -803   duplicate key (23505)
//   -601   the object to create exists (42P07 or 42710 on CREATE TABLE or CREATE VIEW)
//   +605   the index exists (42P07 on CREATE INDEX)
//   +9000  any other warning (SQLSTATE class 01)
//   -9000  any other failure: the generic code; the SQLCA holds the server's SQLSTATE and text
//
// From the runner itself, before (or instead of) reaching the server:
//   -305   a NULL fetched into an output whose variable has no indicator
//   -9001 ... the refusals below: nothing is sent, the SQLCA carries the SQLSTATE and the text of
//          kRefusals.
//   -9101 ... the refusals and failures of the database tools (src/xan), in the same table.
//
// Adding a refusal: a constant below (the next free number), a row in kRefusals (SQLSTATE and a
// short English text), and use it through Package::refuse() or setRefusal(). Callers compare
// against these names, never against the numbers.
#pragma once

#include <cstdint>
#include <span>

namespace zormig::sql {

inline constexpr int32_t kSqlOk = 0;
inline constexpr int32_t kSqlNoRow = 100;
inline constexpr int32_t kSqlDuplicateKey = -803;
inline constexpr int32_t kSqlObjectExists = -601;
inline constexpr int32_t kSqlIndexExists = 605;
inline constexpr int32_t kSqlNullWithoutIndicator = -305;
inline constexpr int32_t kSqlWarning = 9000;
inline constexpr int32_t kSqlServerError = -9000;

// Refusals of the runner.
inline constexpr int32_t kSqlTextTooLong = -9001;       // a text longer than its host variable
inline constexpr int32_t kSqlOutOfRange = -9002;        // a number that its variable cannot hold
                                                        // (a SMALLINT input, a fetched value)
inline constexpr int32_t kSqlCursorOpen = -9003;        // opening a cursor that is open
inline constexpr int32_t kSqlCursorNotOpen = -9004;     // fetching from or closing a closed cursor
inline constexpr int32_t kSqlStatementTooLong = -9005;  // a statement text over 4,096 bytes
inline constexpr int32_t kSqlNoConnection = -9006;      // no current connection
inline constexpr int32_t kSqlBindFileMissing = -9007;   // a package's bind file cannot be read
inline constexpr int32_t kSqlBindTokenMismatch = -9008; // a bind file of another package build
inline constexpr int32_t kSqlBadArgument = -9009;       // a null pointer or a negative count
inline constexpr int32_t kSqlHostMismatch = -9010;      // values that do not match the section's
                                                        // variables (a fault of the caller's code)
inline constexpr int32_t kSqlNotPrepared = -9011;       // a run-time section used before its text
inline constexpr int32_t kSqlDescriptorTooSmall = -9012;  // more columns than descriptor entries, or
                                                          // a buffer below its host form's size
inline constexpr int32_t kSqlDirectoryUnusable = -9013;  // the database directory cannot be read or
                                                         // holds a line that is not NAME=DATASOURCE
inline constexpr int32_t kSqlBadName = -9014;  // a name for a statement text that is no ordinary identifier

// Refusals of the database tools (src/xan): export, load, statistics.
inline constexpr int32_t kXanFileTypeUnsupported = -9101;   // a file type other than DEL
inline constexpr int32_t kXanModifierUnsupported = -9102;   // file-type modifiers
inline constexpr int32_t kXanMediaUnsupported = -9103;      // media other than one server-side file
inline constexpr int32_t kXanCallerActionUnsupported = -9104;  // a caller action other than "initial"
inline constexpr int32_t kXanOptionUnsupported = -9105;     // LOB paths, a column method other than
                                                            // default, remote message files, input
                                                            // options, work directories, copy targets,
                                                            // null indicators, index lists, statistics
                                                            // or share options other than 'A' and 'R'
inline constexpr int32_t kXanActionTooLong = -9106;         // an action string over its 4,098 characters
inline constexpr int32_t kXanBadAction = -9107;             // a load action that is not "INSERT INTO t"
                                                            // or "REPLACE INTO t"
inline constexpr int32_t kXanBadTableName = -9108;          // not a table name: letters, digits, "_",
                                                            // one qualifier, at most 128 characters
inline constexpr int32_t kXanDataFile = -9109;              // the data file cannot be opened, read or
                                                            // written
inline constexpr int32_t kXanMessageFile = -9110;           // the message file cannot be written
inline constexpr int32_t kXanFileFormat = -9111;            // the data file is no delimited file
inline constexpr int32_t kXanRowsRejected = -9112;          // rows were rejected: the load kept nothing
inline constexpr int32_t kXanValueRefused = -9113;          // a value that the file cannot hold

struct Refusal {
    int32_t code;
    const char* sqlstate;
    const char* text;
};

inline constexpr Refusal kRefusals[] = {
    {kSqlNullWithoutIndicator, "22002", "null value fetched into a variable without indicator"},
    {kSqlTextTooLong, "22001", "text longer than its host variable"},
    {kSqlOutOfRange, "22003", "number out of the range of its host variable"},
    {kSqlCursorOpen, "24000", "cursor is already open"},
    {kSqlCursorNotOpen, "24000", "cursor is not open"},
    {kSqlStatementTooLong, "54000", "statement text longer than 4096 bytes"},
    {kSqlNoConnection, "08003", "no database connection"},
    {kSqlBindFileMissing, "ZM001", "bind file not found"},
    {kSqlBindTokenMismatch, "ZM002", "bind file does not match the package"},
    {kSqlBadArgument, "ZM003", "missing or invalid argument"},
    {kSqlHostMismatch, "ZM004", "values do not match the host variables of the section"},
    {kSqlNotPrepared, "ZM005", "statement not prepared"},
    {kSqlDescriptorTooSmall, "ZM006", "descriptor area too small for the result"},
    {kSqlDirectoryUnusable, "ZM007", "the database directory cannot be used"},
    {kSqlBadName, "ZM008", "not an ordinary identifier"},
    {kXanFileTypeUnsupported, "ZX001", "file type not supported (only DEL)"},
    {kXanModifierUnsupported, "ZX002", "file-type modifiers not supported"},
    {kXanMediaUnsupported, "ZX003", "media other than one file on the database server not supported"},
    {kXanCallerActionUnsupported, "ZX004", "caller action other than initial not supported"},
    {kXanOptionUnsupported, "ZX005", "option not supported"},
    {kXanActionTooLong, "ZX006", "action string longer than 4098 characters"},
    {kXanBadAction, "ZX007", "action is not INSERT INTO or REPLACE INTO a table"},
    {kXanBadTableName, "ZX008", "not a table name"},
    {kXanDataFile, "ZX009", "data file cannot be opened, read or written"},
    {kXanMessageFile, "ZX010", "message file cannot be written"},
    {kXanFileFormat, "ZX011", "data file is not a valid delimited file"},
    {kXanRowsRejected, "ZX012", "rows rejected: nothing of the file was kept"},
    {kXanValueRefused, "ZX013", "a value cannot be written to the data file"},
};

// The row of a refusal code; the generic row for any other code.
const Refusal& refusalOf(int32_t code);

}  // namespace zormig::sql
