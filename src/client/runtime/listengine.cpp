/*
 * Runs a stored-procedure call described by a ListSpec, from the handle checks to the committed
 * result. The constructor and the checks set ended_ when the call is over, and the caller must
 * then stop and return result(). answer() repacks the description as a ListCall and gives
 * cachedList a callback, so fetch() and readRows() run only when the cache has no answer. The row
 * block stays in a local holder until the commit has succeeded; a null out.rows tells cachedList
 * that there is nothing to hand back. perform() is the shorter path for a procedure without a
 * result set.
 */
#include "runtime/listengine.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zor {

// The spec is kept by reference, so it must outlive the request.
ListRequest::ListRequest(const ListSpec& spec, void* hConnection, void* hSession, _ZORRC_STRUCT* rc, int line)
    : spec_(spec), call_(spec.function, hConnection, hSession, rc, kCheckAll, line) {
    if (call_.check() != 0) {
        ended_ = true;
        return;
    }
    if (spec.labels != nullptr) call_.setLabels(*spec.labels);
    if (!spec.prepareLate && call_.prepareCall(spec.procedure, spec.markers, spec.statement, line) != 0) {
        ended_ = true;
        return;
    }
    // Filled only once the checks and any early preparation have passed. state(), language(),
    // refused(), answer() and perform() dereference it unchecked, so none of them may be called
    // after ended() is true.
    state_.emplace(call_);
}

void ListRequest::input(unsigned bit, std::initializer_list<TracePair> pairs, int line) {
    if (call_.traceOn(bit)) call_.trace("Input", pairs, line);
}

int32_t ListRequest::startStream() {
    stream_.emplace(call_.connection(), call_.rc(), StreamHolder::Release::ParmFree);
    if (stream_->start() == 0) return 0;
    call_.rc()->lRC = ZOR_RC_NO_MEMORY;
    ended_ = true;
    return call_.rc()->lRC;
}

bool ListRequest::streamFailed(int32_t code, int line) {
    if (code == 0) return false;
    call_.streamBuildFailed(code, "Data stream build error", line);
    ended_ = true;
    return true;
}

bool ListRequest::refused(std::span<const Check> checks) {
    const Refusal r = runChecks(*state_, checks);
    if (!r) return false;
    call_.end(r.end);
    ended_ = true;
    return true;
}

// The last step of a request: the outcome is the return value, and ended_ is not updated here.
int32_t ListRequest::answer(const ListShape& shape, std::span<const MarkerSpec> markers, int32_t id,
                            std::initializer_list<ListFilter> filters, const ListHooks& hooks) {
    const ListCall list{.type = spec_.type,
                        .rowSize = static_cast<int32_t>(spec_.rowSize),
                        .key = spec_.key,
                        .searchText = spec_.searchText,
                        .perDatabase = spec_.key != nullptr,
                        .registered = spec_.registration == Registration::Always ||
                                      (spec_.registration == Registration::WhileCaching &&
                                       call_.connection()->sEnableCaching != 0),
                        .wholeListFlag = spec_.wholeListFlag,
                        .memoryEnd = spec_.ends.memory,
                        .rowEntries = shape.rowEntries,
                        .wholeByRequest = spec_.wholeByRequest,
                        .headerSize = static_cast<int32_t>(spec_.headerSize),
                        .reaim = spec_.reaim,
                        .timingOnHit = spec_.timingOnHit};
    // This text is more than a registration label: cachedList also puts it into the search key.
    // With registerLanguage off and no registered text the key holds an empty language, so
    // requests in two languages share an entry unless a filter tells them apart.
    const char* language = registeredText_ != nullptr ? registeredText_
                           : spec_.registerLanguage   ? state_->language()
                                                      : "";
    // Capturing by reference is enough because cachedList runs the callback before it returns.
    return cachedList(call_, list, id, language, filters,
                      [&](ListRows& out) { return fetch(shape, markers, hooks, out); });
}

// A call text under the flow bit is left to Call::execute to write; under another bit it is
// written here, ahead of the execution.
int32_t ListRequest::execute() {
    const bool flowText = spec_.callTextBit == ZOR_TRACE_FLOW;
    if (!flowText && spec_.callText != nullptr && call_.traceOn(spec_.callTextBit)) call_.trace(spec_.callText);
    return call_.execute(flowText ? spec_.callText : nullptr);
}

int32_t ListRequest::perform(std::span<const MarkerSpec> markers) {
    if (bindMarkers(call_, markers, state_->action())) return call_.end(spec_.ends.bind);
    const int32_t executed = execute();
    if (stream_) stream_->release();  // the procedure has run: its input is no longer needed
    if (executed != 0) return call_.exit();  // rolled back
    call_.commit();
    return call_.finish();
}

// Callers set lRC before they come here and read it again afterwards, so a code that the rollback
// or commit puts in the block is the one returned.
void ListRequest::abandonRows() {
    if (!spec_.rowFailureCommits) {
        call_.rollback();
        return;
    }
    call_.closeCursor();
    call_.commit();
}

void ListRequest::dump(const ListShape& shape, const ListHooks& hooks, const void* row, const RowReader* reader) {
    if ((shape.dump == nullptr && !hooks.dump) || !call_.traceOn(ZOR_TRACE_DATA)) return;
    // The entry takes a pointer into text, so the string has to live until trace() returns.
    traceOrLose([&] {
        const std::string text = hooks.dump ? hooks.dump(row, reader) : shape.dump(row, reader);
        call_.trace("<CONTINUE>", {tp::label(text.c_str())});
    });
}

// Failures here only record lRC and out.failureEnd. cachedList ends the call from these two, so
// calling call_.end() in this function would end it twice.
int32_t ListRequest::fetch(const ListShape& shape, std::span<const MarkerSpec> markers, const ListHooks& hooks,
                           ListRows& out) {
    _ZORRC_STRUCT* rc = call_.rc();
    auto refusedBy = [&](const Refusal& r) {
        rc->lRC = r.code;
        out.failureEnd = r.end;
        return rc->lRC;
    };
    if (hooks.beforeFetch) {
        if (const Refusal r = hooks.beforeFetch()) return refusedBy(r);
    }
    if (spec_.prepareLate && call_.prepareCall(spec_.procedure, spec_.markers, spec_.statement) != 0) {
        out.failureEnd = End::AtOnce;
        return rc->lRC;
    }
    if (bindMarkers(call_, markers, state_->action())) {
        out.failureEnd = spec_.ends.bind;
        return rc->lRC;
    }
    const int32_t executed = execute();
    if (stream_) stream_->release();  // the procedure has run: its input is no longer needed
    if (executed != 0) {  // rolled back
        out.failureEnd = End::Exit;
        return rc->lRC;
    }
    // Covers allocations that throw while rows are read, such as in a hook. The result is the same
    // as for the memory failures readRows reports itself: 7000, then rollback or commit as the
    // spec says.
    try {
        return readRows(shape, hooks, out);
    } catch (const std::bad_alloc&) {
        rc->lRC = ZOR_RC_NO_MEMORY;
        abandonRows();
        out.failureEnd = spec_.ends.memory;
        return rc->lRC;
    }
}

int32_t ListRequest::readRows(const ListShape& shape, const ListHooks& hooks, ListRows& out) {
    _ZORRC_STRUCT* rc = call_.rc();
    // Every failure ends the transaction with a rollback (a rollback that fails puts its own 7015
    // in the block).
    auto failed = [&](End how) {
        call_.rollback();
        out.failureEnd = how;
        return rc->lRC;
    };
    // Rows that could not be read (a failed fetch, no memory for them) may commit instead.
    auto rowsLost = [&](End how) {
        abandonRows();
        out.failureEnd = how;
        return rc->lRC;
    };
    auto outOfMemory = [&] {
        rc->lRC = ZOR_RC_NO_MEMORY;
        return rowsLost(spec_.ends.memory);
    };
    RowReader reader(call_, {.columns = shape.columns, .rowSize = spec_.rowSize, .stamp = spec_.stamp,
                             .maxRows = spec_.maxRows, .secret = spec_.secret});
    if (reader.bind() != 0) return failed(spec_.ends.columnBind);
    for (const TraceLine& t : spec_.titles) {
        if (t.text != nullptr && call_.traceOn(t.bit)) call_.trace(t.text);
    }
    // eachRow runs before the dump, so an AsRead entry shows the completed row. Only this dump
    // gets the reader; the later passes have just the finished block and send null.
    switch (reader.readAll([&](void* row) {
        if (hooks.eachRow) hooks.eachRow(row);
        if (spec_.dumpAt == DumpAt::AsRead) dump(shape, hooks, row, &reader);
    })) {
        case RowReader::Fetched::End: break;
        case RowReader::Fetched::Failed: return rowsLost(spec_.ends.fetch);
        default: return outOfMemory();  // no memory for a row, or more rows than a block holds
    }

    // From here on every early return leaves out.rows null, whatever has been read, because only
    // handTo at the end passes the block on.
    HeldRows held;
    if (spec_.secret) held.wipeRowSize = spec_.rowSize;
    if (reader.handOut(held.rows) != 0) return outOfMemory();
    // A list that always hands back a block gets its empty one before the work ends.
    const size_t blockRows = shape.empty.blockRows;
    // The count stays 0 while the block is not null. No row is dumped, the caller gets lParam1 0,
    // and the empty() branch after the commit is skipped.
    if (held.rows.count == 0 && blockRows > 0 && (held.rows.rows = std::calloc(blockRows, spec_.rowSize)) == nullptr)
        return outOfMemory();
    if (hooks.afterRows) {
        if (const Refusal r = hooks.afterRows(held.rows)) {
            rc->lRC = r.code;
            return failed(r.end);
        }
    }
    // Must follow afterRows, which may build the header or swap the block; pointers aimed earlier
    // would refer to the old one.
    if (spec_.reaim != nullptr && held.rows.rows != nullptr) spec_.reaim(held.rows.rows);
    if (spec_.countLabel != nullptr && call_.traceOn(ZOR_TRACE_DATA)) {
        // Only the trace entry uses the 16-bit value; held.rows.count keeps the full count.
        const auto count = static_cast<int16_t>(held.rows.count);
        call_.trace("COUNT", {tp::num(spec_.countLabel, count)});
    }
    // The rows, behind the header of a block.
    auto dumpRows = [&] {
        // Rows start after the header: with a header of 16 bytes and rows of 100, row 2 starts at
        // byte 216. A null block goes with a count of 0, so the loop never uses the null pointer.
        const char* bytes = held.rows.rows ? static_cast<const char*>(held.rows.rows) + spec_.headerSize : nullptr;
        for (int32_t i = 0; i < held.rows.count; ++i)
            dump(shape, hooks, bytes + static_cast<size_t>(i) * spec_.rowSize, nullptr);
    };
    if (spec_.dumpAt == DumpAt::AfterRows) dumpRows();
    // The close is checked while the work can still be rolled back, so a failure here undoes the
    // whole call.
    if (call_.closeCursorChecked() != 0) return failed(spec_.ends.close);
    // Work whose commit failed did not happen: nothing is handed back.
    if (call_.commit() != 0) {
        out.failureEnd = spec_.ends.commit;
        return rc->lRC;
    }
    if (spec_.dumpAt == DumpAt::AfterCommit) dumpRows();
    if (held.rows.rows == nullptr) return empty(shape.empty, out);
    held.handTo(out);
    return 0;
}

// With code 0, cachedList sees null rows and success, sets pParam1 to null and lParam1 to 0, and
// finishes normally without looking at failureEnd. With another code the call ends as e.end says.
int32_t ListRequest::empty(const ListEmpty& e, ListRows& out) {
    _ZORRC_STRUCT* rc = call_.rc();
    if (e.message != nullptr && (e.messageBit == 0 || call_.traceOn(e.messageBit))) call_.trace(e.message);
    if (e.sqlError != nullptr) {
        call_.sqlFailure(e.sqlError, SqlFailure::Step, SQL_SUCCESS, __LINE__);
        call_.rollback();
    } else {
        rc->lRC = e.code;
    }
    out.failureEnd = e.end;
    // Read from the block rather than from e.code, because the sqlError branch leaves its code
    // there.
    return rc->lRC;
}

}  // namespace zor
