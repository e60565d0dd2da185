// xanutil: the database's export, load and statistics utilities, as the migration calls them.
//
// All three work on the process connection of the statement packages (migrate/sql/connection.h:
// ZORPMIQV's Connect opens it) inside the caller's unit of work: none connects, none commits.
// Each fills the caller's SQLCA (migrate/sql/sqlca.h) and returns its SQLCODE: 0, a positive
// warning, or a negative code (the server's, or a refusal of codes.h, kXan...). The files are
// delimited load files (migrate/del.h).
//
// xanExport(data file, LOB paths, LOB file names, column method, action, file type, modifiers,
//           message file, caller action, output, SQLCA)
//   Runs the SELECT of the action (through the dialect hook) and writes its rows to the data file:
//   integers, decimals and reals bare (reals the shortest text that reads back equal), characters
//   quoted, dates "YYYY-MM-DD", times "HH.MM.SS", time stamps "YYYY-MM-DD-HH.MM.SS.ffffff", all
//   three quoted, NULL an empty field. output->rows: the rows written. No row: SQLCODE +100 and an
//   empty file. A failed export leaves no data file of that name behind (a half-written file, or
//   one of an earlier run, is never loaded in its place).
// xanLoad(media, LOB paths, column method, action, file type, modifiers, local message file,
//         remote message file, caller action, input options, output, work directories, copy
//         target, null indicators, SQLCA)
//   The action is "INSERT INTO t" or "REPLACE INTO t" (t checked before any SQL: letters, digits
//   and "_", one qualifier, at most 128 characters). Under a savepoint of the caller's unit of
//   work: REPLACE deletes the table's rows, then every row of the file is inserted by one prepared
//   statement, its fields matched to the table's columns in order (an empty unquoted field is
//   NULL, an empty quoted one the empty text of a character column; dates, times and time stamps
//   in the forms above). A rejected row (a field count that differs: SQLSTATE ZX014; a date, time
//   or time stamp not in its form: 22007; a value the server refuses: the server's SQLSTATE) is
//   listed in the message file with its line, SQLSTATE and message, never its values; the load
//   goes on to list them all, then rolls back to the savepoint: nothing of the file stays, the
//   deleted rows are back, and the SQLCODE is kXanRowsRejected. A file that is no delimited file
//   (del.h) ends the load the same way, with kXanFileFormat.
// xanRunStats(table, index count, index names, statistics option, share level, SQLCA)
//   ANALYZE of the checked table name.
//
// What the migration passes is all that is supported: file type "DEL", no modifiers (an empty
// modifier string is none), media 'S' with one session and one file, column method 'D', caller
// action 0, no LOB paths, remote message file, input options, work directories, copy target, null
// indicators or index names, statistics option 'A' and share level 'R'. Anything else is refused
// with its named code, nothing run. Missing pointers and output records of another size are
// kSqlBadArgument.
//
// The message file is written afresh by every call: the export's rows, the load's rejected lines
// and counts, or the failure's SQLSTATE and text.
#pragma once

#include <cstdint>

#include "migrate/sql/sqlca.h"

// The action string: a 16-bit length and the text, in a request of 4,100 bytes. A length over the
// capacity says that the text did not fit (the utilities refuse it with kXanActionTooLong).
inline constexpr uint16_t kXanActionCapacity = 4098;
struct xanString {
    uint16_t length;
    char text[kXanActionCapacity];
};
static_assert(sizeof(xanString) == 4100);

// Media: type 'S' (a file on the database server), the sessions, and one location per session.
struct xanMediaList {
    char mediaType;
    int32_t sessions;
    const char* const* locations;
};

struct xanExportOutput {
    int32_t size = 0;  // sizeof(xanExportOutput)
    int32_t rows = 0;  // rows exported
};
static_assert(sizeof(xanExportOutput) == 8);

struct xanLoadOutput {
    int32_t size = 0;       // sizeof(xanLoadOutput)
    int32_t read = 0;       // rows read from the file
    int32_t skipped = 0;    // rows skipped (no restart point: always 0)
    int32_t loaded = 0;     // rows that the caller's unit of work now holds (0 after a rollback)
    int32_t rejected = 0;   // rows refused
    int32_t deleted = 0;    // rows that REPLACE deleted and that stay deleted (0 after a rollback)
    int32_t committed = 0;  // rows committed: the load never commits, so 0
};
static_assert(sizeof(xanLoadOutput) == 28);

inline constexpr char kXanMethodDefault = 'D';
inline constexpr char kXanMediaServer = 'S';
inline constexpr int16_t kXanCallerInitial = 0;
inline constexpr char kXanStatsAll = 'A';
inline constexpr char kXanShareReference = 'R';

int32_t xanExport(const char* dataFile, const void* lobPaths, const void* lobFileNames, char columnMethod,
                  const xanString* action, const char* fileType, const xanString* modifiers, const char* messageFile,
                  int16_t callerAction, xanExportOutput* output, zormig::sql::Sqlca* sqlca);

int32_t xanLoad(const xanMediaList* media, const void* lobPaths, char columnMethod, const xanString* action,
                const char* fileType, const xanString* modifiers, const char* localMessageFile,
                const char* remoteMessageFile, int16_t callerAction, const void* inputOptions, xanLoadOutput* output,
                const void* workDirectories, const void* copyTarget, const void* nullIndicators,
                zormig::sql::Sqlca* sqlca);

int32_t xanRunStats(const char* table, int16_t indexCount, const char* const* indexes, char statisticsOption,
                    char shareLevel, zormig::sql::Sqlca* sqlca);
