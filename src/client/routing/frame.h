// The routing frame: the steps that every routing call runs, with what tells the calls apart held
// as data (a Frame per call). An export reads like the description of its call:
//
//   RoutingCall rc(kEndProcess, hConnection, hSession, pRC);
//   if (rc.check()) return rc.check();
//   if (!rc.prepare()) return pRC->lRC;                        // 7015, ends at once
//   rc.input({text(pszWPCompID), text(pszWNItemID)});          // "Input" under ZOR_TRACE_DATA
//   if (rc.refused(checks)) return pRC->lRC;                   // ended as the refusing row says
//   const MarkerSpec markers[] = {...};
//   if (rc.bindFailed(markers)) return pRC->lRC;               // ended as the frame says
//   return rc.executeWrite();                                  // rollback or commit, timing, exit
//
// Every call takes a statement of its own on the connection's database handle and frees it when it
// ends; the connection's statement stays as it is. The streams a call starts (StreamHolder with
// freeMemory) are released on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "runtime/admin.h"
#include "runtime/call.h"
#include "runtime/columns.h"
#include "runtime/trace.h"
#include "zorclient.h"

namespace zor::routing {

// One value of the "Input" entry. It is read through its pointer when the entry is written; a
// pointer that is NULL or unreadable is named as such in the entry, never followed.
struct Traced {
    const void* value;
    int32_t type;
    int32_t length;
};
// A text; `length` > 0 shows at most length - 1 characters.
inline Traced text(const char* s, int32_t length = 0) { return {s, kTraceText, length}; }
inline Traced number(const int32_t* v) { return {v, kTraceNumber, 4}; }
inline Traced number(const int16_t* v) { return {v, kTraceNumber, 2}; }

// What one routing call is made of.
struct Frame {
    const char* function;                       // the export, named in every trace entry
    const char* procedure;
    int markers;                                // of the CALL statement
    std::span<const char* const> inputLabels;   // the "Input" entry, one per value
    const char* callText;                       // flow entry before the execution
    const char* timingLabel;                    // after the milliseconds ("" blank)
    // A failing bind: a common marker (1 to 9) ends as `commonEnd`, with `commonCode` in lRC when
    // it is not 0; the call's own markers up to `lastAtOnce` end at once, the later ones with the
    // exit entry. A pointer refused before the binding (7123) ends with the exit entry.
    End commonEnd;
    int32_t commonCode;
    int lastAtOnce;
    bool traceReturned = false;                 // "Returned from SP" entry after the execution
};

extern const Frame kStartProcess, kItemRoute, kUpdateWorkPkg, kEndProcess;
extern const Frame kGetWorkList, kGetWork, kGetItemRouting;

class RoutingCall {
public:
    RoutingCall(const Frame& frame, void* hConnection, void* hSession, _ZORRC_STRUCT* rc);

    int32_t check() const { return call_.check(); }
    Call& call() { return call_; }
    CheckState& state() { return st_; }

    // Prepares the CALL on a statement of the call's own; false after a failed preparation (lRC
    // 7015): the call returns at once.
    bool prepare();
    // The "Input" entry under ZOR_TRACE_DATA: each value after its frame label.
    void input(std::initializer_list<Traced> values) const;
    // Runs a table of checks; true when a row refused the call, which has then ended as that row
    // says (lRC holds the code).
    bool refused(std::span<const Check> checks);
    // Binds the common markers and `markers` from 10 on; true when a binding failed or a pointer
    // was refused, the call then having ended as the frame says.
    bool bindFailed(std::span<const MarkerSpec> markers);
    // Ends a call whose binding failed at `marker` as the frame says; returns lRC.
    int32_t endBinding(int marker);

    // The write calls from the execution on: executes (rolling back when lRC is then not 0, and
    // ending with the exit entry), releases `streams`, commits; timing and exit entry. Returns lRC.
    int32_t executeWrite(std::initializer_list<StreamHolder*> streams);

private:
    const Frame& frame_;
    Call call_;
    CheckState st_;
};

// Rows of the routing checks. A refused pointer to a number, a buffer or an array ends the call with
// the exit entry; a refused text at once.
inline Check pointerCheck(const void* p, const char* message) {
    return {.kind = CheckKind::Pointer, .arg = p, .message = message, .end = End::Exit};
}
inline Check textCheck(const char* p, const char* message, int32_t limit) {
    return {.kind = CheckKind::Text, .arg = p, .message = message, .end = End::AtOnce, .limit = limit};
}
// A negative count or list size: nothing is sent.
inline Check countCheck(const int16_t* p, const char* message) {
    return {.kind = CheckKind::Count, .arg = p, .message = message, .end = End::Exit, .width = 2};
}
// A row that passes.
inline Check noCheck() { return {.kind = CheckKind::Test}; }

// The container-data stream: started on the connection and filled with `count` entries (none for
// a count of 0 or below). True when the call must return lRC at once: 7000 when the stream could
// not be started, 7004 when an element failed ("ZORParmBuild Error." under ZOR_TRACE_FLOW).
bool containerStreamFailed(Call& call, StreamHolder& stream, const _ZORCONTAINERDATA_STRUCT* data, int16_t count);

// Argument of a RecordsUnreadable check: `count` records of `size` bytes at `records`.
struct RecordsArg {
    const void* records;
    const int16_t* count;  // read after the rows that check it
    size_t size;
};
// Test of a Check row: with a count above 0, the first byte of the first record or the last byte of
// the last one cannot be read (one probe group).
bool recordsUnreadable(const CheckState& st, const void* arg);
inline Check recordsCheck(const RecordsArg* a, const char* message) {
    return {.kind = CheckKind::Test, .arg = a, .message = message, .end = End::Exit, .test = recordsUnreadable};
}

// ---- the work-package result set ---------------------------------------------------------------

// The 22 columns of the work-package set as fields of _ZORWORKLISTRESULTSTRUCT: texts copied
// bounded, NULL refused (the fetch fails) except in columns 9 and 11 ("**"), column 20 traced only.
// ZORGetWorkList reads all 22, ZORGetWork and ZORGetItemRouting the first 20.
extern const std::span<const ColumnSpec> kWorkColumns;
constexpr size_t kWorkColumnsShort = 20;
// Column 20: the work package's version, traced only.
constexpr SQLUSMALLINT kWPVersionColumn = 20;

// The trace of one fetched row: a "<CONTINUE>" entry of one line (ZORGetWorkList, with the two
// descriptions) or of one line per value.
enum class RowTrace { OneLine, LinePerValue };
void traceWorkRow(const Call& call, const _ZORWORKLISTRESULTSTRUCT& row, int16_t wpVersion, RowTrace how);

}  // namespace zor::routing
