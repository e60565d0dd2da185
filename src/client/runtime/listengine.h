// The list calls of system definitions as data. Each list call is one stored procedure whose
// result set becomes one array of row records: a member is its description (ListSpec), the checks
// and markers of its arguments (admin.h), and one column table per shape of its result set
// (columns.h). An export reads like the row of a table:
//
//   ListRequest r(kPrivileges, hConnection, hSession, pRC);    // handle checks, entry, statement
//   if (r.ended()) return r.result();                          // 7151..7155 untouched, or 7015
//   r.input(ZOR_TRACE_DATA, {tp::numAt("DomainID     ", plDomainID), ...});
//   const Check checks[] = {...};                              // refusals 7123, rewrites, language
//   if (r.refused(checks)) return r.result();
//   const MarkerSpec markers[] = {{.kind = MarkerKind::Integer, .value = ...}, ...};   // from 10
//   return r.answer(shape, markers, *plPrivDefCode, {lf::number(*plDomainID)});
//
// What answer() does, in order (cachedList does the cache and the publication):
//   - room for the session registration; with a cache (ListSpec::key) and caching on, the search
//     of the per-database cache; a hit is answered with a copy, nothing is asked of the server;
//   - hooks.beforeFetch (a nested list, the last step of a stream); with ListSpec::prepareLate
//     the CALL is prepared only now;
//   - the nine common markers and the member's own (each only while lRC is 0); execution (the
//     entry callText, under the flow bit unless callTextBit names another), after which the input
//     stream is released; a failed execution or a procedure code rolls back and ends with the exit
//     entry;
//   - the columns of the shape bound; the titles; every row fetched into a fresh record (zeroed,
//     stamped, filled bounded by its field; a NULL without indicator fails the fetch; data cut to
//     its buffer, 01004, is a row), hooks.eachRow and, for DumpAt::AsRead, its dump entry;
//   - the rows as one exact-size block; hooks.afterRows (a merge); the count entry; for
//     DumpAt::AfterRows the dump entries; the cursor closed (checked) and the work committed;
//   - no rows: the shape's ListEmpty (or its zero-filled block of blockRows rows, had before the
//     close); rows: cached (each row under its key, a whole list under -1, every entry a copy of
//     its own), handed back and registered in the session cache (as ListSpec::registration says);
//     for DumpAt::AfterCommit the dump entries of the committed rows come first.
// Every failure after the execution rolls the work back (a member whose rows' failures commit says
// so: rowFailureCommits), a failed commit hands nothing back, and each failure site ends the call as
// the spec's ListEnds say. Refusals, SQL/CLI diagnostics and
// the exit error entry are written at any trace level. Dumps are written under the data bit; an
// entry whose text cannot be built is lost, nothing else.
//
// Members that need more than the table: a statement of its own (ListSpec::statement, when a
// nested call replaces the connection's statement), an input data stream (startStream right after
// the constructor, built by the member, its markers in the table; the request releases it once the
// procedure has run and on every path that ends the call before), a nested list, a merge or a row
// completed from the request (ListHooks), rows registered only while caching is on or never
// (ListSpec::registration: a plain allocation), rows that hold a secret (ListSpec::secret).
//
// A call of the same steps without a result set (one procedure that changes something) ends with
// perform() instead of answer(): markers, execution, commit, timing and exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "runtime/admin.h"
#include "runtime/call.h"
#include "runtime/columns.h"
#include "runtime/listcache.h"

namespace zor {

// Where the dump entry of a row ("<CONTINUE>", the formatted row as its one label) is written.
enum class DumpAt : uint8_t {
    AfterRows,  // after the last row, in one pass over the rows
    AsRead,     // as the row is read (trace-only columns can be shown)
    AfterCommit,  // once the cursor is closed and the work committed: rows whose commit failed
                  // are never shown
};

// An entry of its own, written under `bit`.
struct TraceLine {
    const char* text = nullptr;
    unsigned bit = ZOR_TRACE_DATA;
};

// What a list without rows gives, after the commit.
struct ListEmpty {
    int32_t code = 0;                // lRC (0: an empty result, no array)
    const char* message = nullptr;   // an entry of its own
    unsigned messageBit = 0;         // the message only under these bits; 0: at any level
    const char* sqlError = nullptr;  // instead of code: 7015 by the step rule with this step text
                                     // in the "SQL Error" entry, then the work is rolled back
    End end = End::Finish;
    // A block of this many zero-filled rows handed back all the same (lParam1 0), for callers that
    // always receive a block to release (0: none, pParam1 stays null). Had before the commit.
    size_t blockRows = 0;
};

// One shape of the result set: its columns, the dump of one of its rows, its empty list.
struct ListShape {
    std::span<const ColumnSpec> columns;
    // The text of a row's dump entry; `reader` holds the row's fetched values for DumpAt::AsRead
    // (null after the rows).
    std::string (*dump)(const void* row, const RowReader* reader) = nullptr;
    ListEmpty empty = {};
    // With a cache: each row of this shape is also an entry of its own under its key (a shape in
    // which a key names one row); false: only the whole result is entered.
    bool rowEntries = true;
};

// How the call ends at each failure site (the block holds the code).
struct ListEnds {
    End bind = End::AtOnce;        // a marker that could not be bound (nothing executed)
    End columnBind = End::AtOnce;  // a column that could not be bound
    End fetch = End::AtOnce;       // a failed fetch
    End close = End::Exit;         // a failed close of the cursor
    End commit = End::Finish;      // a failed commit (nothing handed back)
    End memory = End::AtOnce;      // memory for the rows, their block or a copy (7000)
};

// When the rows handed back are registered in the session cache (never: a plain allocation the
// caller releases with free(), for which ZORFree answers 1).
enum class Registration : uint8_t { Always, WhileCaching, Never };

// The description of a list call.
struct ListSpec {
    const char* function;   // the name in every trace header
    const char* procedure;  // the stored procedure
    int markers;            // its markers, the nine common ones included
    short type;             // structure type of the cache entries and of the session registration
    int32_t stamp;          // lStruct of every row
    size_t rowSize;         // bytes of one row record
    // The per-database cache: the key field of a row (null: no cache), the flow entry before the
    // search, the connection's field set to 1 once a whole list is cached.
    int32_t (*key)(const void* row) = nullptr;
    const char* searchText = "Search cache";
    int32_t _ZORCONNECTSTRUCT::*wholeListFlag = nullptr;
    // The session registration carries the language in use (else an empty language).
    bool registerLanguage = true;
    Statement statement = Statement::ReplaceConnections;
    const StepLabels* labels = nullptr;  // null: the skeleton's ("SQLExecute", "SQLFetch", ...)
    const char* callText = nullptr;      // entry before the execution
    unsigned callTextBit = ZOR_TRACE_FLOW;  // the bit it is written under
    TraceLine titles[2] = {};            // entries before the first fetch, in order
    const char* countLabel = nullptr;    // an entry "COUNT" with this label and the row count (a
                                         // short) under the data bit, after the last fetch
    DumpAt dumpAt = DumpAt::AfterRows;
    ListEnds ends = {};
    // Whether the rows handed back are registered in the session cache. WhileCaching: only while
    // the connection's caching is on; otherwise the caller owns the block and releases it with free().
    Registration registration = Registration::Always;
    // The rows hold a secret: every copy the call makes of them is wiped before it is released.
    bool secret = false;
    // A failed fetch, or memory running out for the rows, ends the transaction as the rows would
    // have: the cursor closed (unchecked) and the work committed (a failed commit puts its own 7015
    // in the block); nothing is handed back. Otherwise such failures roll the work back.
    bool rowFailureCommits = false;
    // The CALL is prepared on a miss, after hooks.beforeFetch (a failure is 7015 at once); a hit
    // takes no statement at all.
    bool prepareLate = false;
    // A hit writes the timing entry before the exit entry.
    bool timingOnHit = false;
    // With a cache: the whole result is an entry under the request's id, whatever the id (not only
    // for -1), so that a request is answered with what the server answered it.
    bool wholeByRequest = false;
    // The result is one block: a header of headerSize bytes that hooks.afterRows builds before the
    // rows (a result of no rows is then still a block), and `reaim` aims the pointers the header
    // holds into its own block: the block built, each cache entry made of it, each copy of a hit.
    size_t headerSize = 0;
    void (*reaim)(void* block) = nullptr;
    // Rows taken at most (0: as many as a block holds); more are 7000, like rows without memory.
    size_t maxRows = 0;
};

// What a member adds to the steps. A hook that refuses sets the block's lRC to its code and ends
// the call as its end says.
struct ListHooks {
    // On a miss, before the markers are bound.
    std::function<Refusal()> beforeFetch = {};
    // Each row, once filled from its columns.
    std::function<void(void* row)> eachRow = {};
    // The rows as one block (count rows of rowSize bytes, or none), before the cursor is closed:
    // may replace the block (releasing the one it was given) and the count. For a spec with a
    // header, the block it leaves is the header followed by the count rows.
    std::function<Refusal(ListRows& rows)> afterRows = {};
    // The text of a row's dump entry instead of the shape's (a dump that shows the request).
    std::function<std::string(const void* row, const RowReader* reader)> dump = {};
};

class ListRequest {
public:
    // The handle checks (a failure leaves the block as it was), the cleared block, the entry, the
    // statement (the connection's replaced by a fresh one, or one of the call's own) and the CALL
    // prepared (a failure is 7015 without the exit entry).
    ListRequest(const ListSpec& spec, void* hConnection, void* hSession, _ZORRC_STRUCT* rc,
                int line = __builtin_LINE());
    ListRequest(const ListRequest&) = delete;
    ListRequest& operator=(const ListRequest&) = delete;

    // The call has ended (handle check, preparation, refusal); result() is what it returns.
    bool ended() const { return ended_; }
    int32_t result() const { return call_.check() != 0 ? call_.check() : call_.rc()->lRC; }

    Call& call() { return call_; }
    const CheckState& state() const { return *state_; }
    // The language in use: the argument a Language check passed, else the session's.
    const char* language() const { return state_->language(); }

    // The input entry ("Input", one pair per argument) under `bit`.
    void input(unsigned bit, std::initializer_list<TracePair> pairs, int line = __builtin_LINE());
    // Runs a table of checks (admin.h); true when a row refused: the call has ended.
    bool refused(std::span<const Check> checks);

    // Starts the call's input data stream (ZORParmInitForBuildTr with the connection): 0, or 7000
    // when its buffers cannot be had (the call then ends at once). The request releases the stream
    // (ZORParmFree) once the procedure has run, and on every path that ends the call before.
    int32_t startStream();
    // The stream startStream started (null before).
    _ZORPARMLOB_STRUCT* stream() { return stream_ ? stream_->get() : nullptr; }
    // A builder's code while the stream is filled: true when it is not 0; lRC is then that code, the
    // error entry "Data stream build error" is written and the call has ended.
    bool streamFailed(int32_t code, int line = __builtin_LINE());
    // Answers the request for `id` (-1: the whole list) with the rows of `shape`; `filters` are
    // the arguments besides the id that shape the server's answer (the cache key). Returns lRC.
    int32_t answer(const ListShape& shape, std::span<const MarkerSpec> markers, int32_t id,
                   std::initializer_list<ListFilter> filters, const ListHooks& hooks = {});
    // The steps without a result set: the markers (a failure ends as ends.bind says, nothing
    // executed), the execution (a failure or a procedure code rolls back and ends with the exit
    // entry), the commit (a failure is 7015), timing and exit. Returns lRC.
    int32_t perform(std::span<const MarkerSpec> markers);
    // The text registered with the rows in the place of the language (kept by pointer until
    // answer() returns); by default the language in use, or none (ListSpec::registerLanguage).
    void registerWith(const char* text) { registeredText_ = text; }

private:
    // The call entry (callText under callTextBit) and the execution (rolled back on failure).
    int32_t execute();
    int32_t fetch(const ListShape& shape, std::span<const MarkerSpec> markers, const ListHooks& hooks,
                  ListRows& out);
    // After the execution: the rows, the close and the commit (memory running out: std::bad_alloc).
    int32_t readRows(const ListShape& shape, const ListHooks& hooks, ListRows& out);
    int32_t empty(const ListEmpty& e, ListRows& out);
    // The transaction after rows that could not be read: rolled back, or committed (rowFailureCommits).
    void abandonRows();
    void dump(const ListShape& shape, const ListHooks& hooks, const void* row, const RowReader* reader);

    const ListSpec& spec_;
    Call call_;
    std::optional<CheckState> state_;
    std::optional<StreamHolder> stream_;  // released before the call's statement goes
    const char* registeredText_ = nullptr;
    bool ended_ = false;
};

}  // namespace zor
