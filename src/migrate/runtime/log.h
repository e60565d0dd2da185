// The migration log, "migration.log" in the current directory, and its time stamps.
//
// The shared library opens the log for appending when it is loaded (OpenMigrationLog, run by a
// load-time initializer) and keeps it open until the process ends. A step writes a line with the
// format text as its description spells it, time stamp first:
//
//   zormig::logLine("%s: DefineLangsToQV8 Entered\n");
//   zormig::logLine("%s: Calling ZORDefineDomainPrivSet: DomainId: %d PrivSetCode: %d\n", id, code);
//
// The first "%s" takes LogTimestamp(); pass the line's own values only (checked when compiling,
// formatted by their types as in format.h); logText() writes a line without the time stamp. Every
// line is flushed at once. A log that cannot be
// opened drops its lines: one notice on stderr when the open fails, nothing else.
//
// Tests use the seams: reopenLog() points the log at a file of their own (the static library
// opens nothing by itself), setClock() fixes the time that LogTimestamp reads.
#pragma once

#include <ctime>

#include "format.h"

namespace zormig {

// The current local time as 19 characters: "Sat Jan 03 09:05:07" (English day and month names,
// the day with a leading zero, no year). The buffer is process-wide and rewritten by every call.
const char* LogTimestamp();

// The current time as the clock of LogTimestamp reads it (the steps' elapsed seconds take it too).
std::time_t currentTime();

// Opens "migration.log" in the current directory for appending.
void OpenMigrationLog();

// Closes the log and opens `path` for appending; false (and the notice) when it cannot be opened.
bool reopenLog(const char* path);
// Closes the log; later lines are dropped.
void closeLog();

// The log stream, or null while there is none.
FILE* logStream();

// A log line: the text begins with "%s" (the time stamp), the values A... follow.
template <class... A>
using LogFormat = CheckedFormat<Leading<ArgClass::Text>, A...>;

template <class... A>
void logLine(LogFormat<std::type_identity_t<A>...> f, const A&... a) {
    FILE* log = logStream();
    if (!log) return;
    FileSink out(log);
    formatArgs(out, f.text(), LogTimestamp(), a...);
    std::fflush(log);
}

// A line without the time stamp (the few continuation lines that the steps write so), flushed.
template <class... A>
void logText(Format<std::type_identity_t<A>...> f, const A&... a) {
    FILE* log = logStream();
    if (!log) return;
    FileSink out(log);
    formatArgs(out, f.text(), a...);
    std::fflush(log);
}

namespace seams {
using Clock = std::time_t (*)();
// The time source of LogTimestamp and currentTime; null restores the system clock.
void setClock(Clock clock);
}  // namespace seams

}  // namespace zormig
