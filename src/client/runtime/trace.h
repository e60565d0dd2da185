// Trace file writer, time stamps and the reporting of failed SQL/CLI steps.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>
#include <string>

#include "zorclient.h"

namespace zor {

// Value types of a trace pair.
enum TraceType : int32_t { kTraceBytes = 1, kTraceNumber = 2, kTraceText = 3 };

// One label/value pair of a trace entry. A pair whose label is "ENDTRACE" (or, after the first,
// a NULL label) ends the list and is not written.
struct TracePair {
    const char* label;
    const void* value;
    int32_t type;
    int32_t length;
    int32_t lineFeed;
};

namespace tp {
// Text in angle brackets; length > 0 cuts it to length - 1 characters.
inline TracePair text(const char* label, const char* value, bool lf = true, int32_t length = 0) {
    return {label, value, kTraceText, length, lf ? 1 : 0};
}
// A label with an empty value.
inline TracePair label(const char* label, bool lf = true) { return {label, "", kTraceText, 0, lf ? 1 : 0}; }
inline TracePair num(const char* label, const int32_t& v, bool lf = true) {
    return {label, &v, kTraceNumber, 4, lf ? 1 : 0};
}
inline TracePair num(const char* label, const int16_t& v, bool lf = true) {
    return {label, &v, kTraceNumber, 2, lf ? 1 : 0};
}
// A number behind a caller's pointer, which may be NULL or unreadable: the writer then notes it in
// the entry and reads nothing.
inline TracePair numAt(const char* label, const int32_t* v, bool lf = true) {
    return {label, v, kTraceNumber, 4, lf ? 1 : 0};
}
inline TracePair numAt(const char* label, const int16_t* v, bool lf = true) {
    return {label, v, kTraceNumber, 2, lf ? 1 : 0};
}
// The first length bytes as hexadecimal.
inline TracePair hex(const char* label, const void* v, int32_t length, bool lf = true) {
    return {label, v, kTraceBytes, length, lf ? 1 : 0};
}
inline TracePair raw(const char* label, const void* v, int32_t type, int32_t length, int32_t lf) {
    return {label, v, type, length, lf};
}
inline TracePair end() { return {"ENDTRACE", nullptr, 0, 0, 0}; }
}  // namespace tp

// Writes one entry to the trace file of `connection` (a _ZORCONNECTSTRUCT*, possibly invalid),
// whatever its trace level: the header line (unless firstLine is "<CONTINUE>") and the pairs.
// An unreadable connection writes to "ZOR.LOG" in the current directory; a connection without a
// file name gets "ZOR.LOG" and both trace levels 0. Never fails: an entry that cannot be written is
// lost.
void ZORTrace(const void* connection, const char* function, int32_t line, const char* firstLine,
              std::span<const TracePair> pairs);
inline void ZORTrace(const void* connection, const char* function, int32_t line, const char* firstLine,
                     std::initializer_list<TracePair> pairs = {}) {
    ZORTrace(connection, function, line, firstLine, std::span<const TracePair>(pairs.begin(), pairs.size()));
}

// Builds and writes a trace entry with `write`. An entry whose text cannot be built for want of
// memory is lost, and nothing else: no call fails or gives anything up because of its trace.
template <class Write>
void traceOrLose(Write&& write) noexcept {
    try {
        write();
    } catch (const std::bad_alloc&) {
    }
}

// True when the connection is readable and any of `bits` is set in its client trace level. The
// connection is probed: for pointers that have not passed a handle check.
bool traceOn(const void* connection, unsigned bits);

// The same for a connection that passed its handle check, or NULL: a plain read of its level.
inline bool levelOn(const _ZORCONNECTSTRUCT* checked, unsigned bits) {
    return checked && (static_cast<unsigned>(static_cast<unsigned short>(checked->sTraceClientLevel)) & bits) != 0;
}

// Local time as "yyyy/mm/dd hh:mm:ss.mmm" (at most 30 bytes with the terminator).
void GetTimeDate(char* timedate);

// Milliseconds of a monotonic counter; starts anywhere and wraps, only differences count.
int GetMSEC();

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Fetches the first diagnostic record of the failed SQL/CLI call (statement handle if given, else
// connection, else environment), writes the "SQL Error" entry and returns the native code.
int32_t printSQLca(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, const char* function,
                   int line, const char* step, void* henv, void* hdbc, void* hstmt, _ZORRC_STRUCT* rc);

// How a failed SQL/CLI step reaches the block.
enum class SqlFailure {
    Step,  // prepare, execute, fetch, end of transaction: lReason = lRC, lRC = 7015, lExtRC = sqlrc
    Bind,  // a parameter binding whose code stood in lRC: lReason = sqlrc, lRC = 7015, lExtRC = 0
};

// Applies the 7015 rule for a failed step and writes the diagnostics entry.
void logSqlError(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, const char* function,
                 int line, const char* step, SqlFailure form, int32_t sqlrc, void* henv, void* hdbc,
                 void* hstmt, _ZORRC_STRUCT* rc);

// Writes the diagnostics entry of a step that answered success with information and so has
// happened: the same entry as for a failure, with the step's return code (1) as its "sql RC:".
// No block changes.
void traceSqlWarning(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, const char* function, int line,
                     const char* step, void* henv, void* hdbc, void* hstmt);

// The entries that open and close every call; the connection has passed its handle check.
class CallTrace {
public:
    CallTrace(_ZORCONNECTSTRUCT* connection, const char* function, int line);
    // "%6d msec %s" timing entry when ZOR_TRACE_TIMING is set; label follows the milliseconds.
    void timing(int line, const char* label = "") const;
    // ZORLogError("Exit") when rc->lRC is not 0, else "Exit rc=0" under bits 0x1/0x2.
    void exit(_ZOR_STRUCT_SESSION* session, int line, _ZORRC_STRUCT* rc) const;

private:
    _ZORCONNECTSTRUCT* connection_;
    const char* function_;
    int start_;
};

}  // namespace zor
