/*
 * Runs a write of many records as one stored procedure call, with a WriteCall table supplying what
 * differs between the calls: names, sizes, texts and functions. runWriteCall sets up the
 * connection's Call and the statement, then flow checks the arguments, encodes the records into a
 * stream, binds, executes and decodes the reply. The two share transactionOpen, which flow sets
 * just before the execute and clears before it commits or rolls back, so the handler for lack of
 * memory undoes only what is still open. Results stay with a ResultsHolder until they are put into
 * the return structure.
 */
#include "items/writeflow.h"

#include <cstring>
#include <new>

#include "runtime/admin.h"
#include "runtime/call.h"

namespace zor {

namespace {

// The results until they are handed over.
struct ResultsHolder {
    const WriteCall& wc;
    int16_t count;
    WriteResults r;
    ResultsHolder(const WriteCall& w, int16_t n) : wc(w), count(n) {}
    // Two holders of the same arrays would both free them, so copying is ruled out.
    ResultsHolder(const ResultsHolder&) = delete;
    ResultsHolder& operator=(const ResultsHolder&) = delete;
    ~ResultsHolder() { release(); }
    // One array is enough to call the table's release, which must therefore cope with the other
    // being null. Emptying r makes a second call, such as the one from the destructor, do nothing.
    void release() {
        if (r.first || r.second) wc.release(r, count);
        r = {};
    }
};

// Probes ahead everything the checks and the encoding of the records will probe, one level at a
// time: the records with the classes (but the first class, which went with the handles), then what
// each record leads to. The calls this takes follow from the shape of a record, not from the number
// of records.
void probeRecordsAhead(ProbeAhead& ahead, const WriteCall& wc, const void* records, int16_t count,
                       const void* classes) {
    ahead.walk([&](const ProbeAhead::Level& level) {
        if (classes != nullptr) level.records(static_cast<const short*>(classes) + 1, count - 1);
        level.records(records, wc.recordSize, count, [&wc](const ProbeAhead::Level& below, const void* record) {
            if (wc.walk != nullptr) wc.walk(below, record);
        });
    });
}

// Needs checked handles and a prepared statement. Nothing reaches the server until each record has
// been encoded, so a refused record costs no rollback.
int32_t flow(Call& call, ProbeAhead& ahead, const WriteCall& wc, int start, int32_t* plLibraryID,
             short* psNumOfItems, void* records, const void* callData, bool& transactionOpen) {
    _ZORRC_STRUCT* pRC = call.rc();
    _ZORCONNECTSTRUCT* conn = call.connection();
    const ItemContext ctx{conn, call.session(), pRC, callData};

    // The numbers given to argumentBad are positions in the list that runWriteCall hands to Call:
    // 0 is plLibraryID, 1 psNumOfItems and 2 the classes.
    if (call.argumentBad(0)) {
        call.trace("Exit - Invalid pointer - *plLibraryID.");
        return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
    }
    *plLibraryID = 1;
    if (call.argumentBad(1)) {
        call.trace("Exit - Invalid pointer - *psNumOfItems.");
        return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
    }
    // Read once, so that probing, encoding, binding and decoding all work with the same number. A
    // count of zero skips the records, but the procedure is still called.
    const int16_t count = *psNumOfItems;
    if (count > 0)
        probeRecordsAhead(ahead, wc, records, count, wc.classesMessage && !call.argumentBad(2) ? callData : nullptr);
    // The first class was probed with the handles.
    if (wc.classesMessage &&
        (call.argumentBad(2) || (count > 1 && !recordsReadable(callData, count, sizeof(short))))) {
        call.trace(wc.classesMessage);
        return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
    }
    if (call.traceOn(ZOR_TRACE_DATA))
        call.trace(wc.inputTitle, {tp::num("LibraryID   ", *plLibraryID), tp::num("NumOfItems  ", count)});
    // This comes after the trace, so that the trace shows the refused number.
    if (count < 0) {
        call.trace("Exit - Invalid value - *psNumOfItems < 0.");
        return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
    }

    // Record i of the caller's array; record 0 is checked before any other is reached.
    auto record = [&](int i) -> void* { return static_cast<char*>(records) + static_cast<size_t>(i) * wc.recordSize; };
    // Reports the record by index and by address. With records of 100 bytes, record 2 gives
    // lParam1 = 2 and pParam1 = records + 200 bytes, or records itself if the table asks for the
    // array's start.
    auto refuse = [&](int i, int32_t code) {
        pRC->lParam1 = i;
        pRC->pParam1 = wc.refusalNamesArrayStart ? records : record(i);
        return pRC->lRC = code;
    };
    // A table with validateAll has its validate function ignored.
    if (wc.validateAll) {
        int failing = 0;
        if (int32_t code = wc.validateAll(ctx, records, count, &failing)) return refuse(failing, code);
    } else if (wc.validate && count > 0) {
        // The array is searched once, and validate is told when it has reached the unreadable
        // record. It must refuse there without reading it, since the loop would otherwise go on.
        const size_t bad = firstUnreadableRecord(records, static_cast<size_t>(count), wc.recordSize);
        for (int i = 0; i < count; ++i) {
            if (int32_t code = wc.validate(ctx, record(i), static_cast<size_t>(i) == bad)) return refuse(i, code);
        }
    }

    StreamHolder stream(conn, pRC);
    if (int32_t code = stream.start()) return pRC->lRC = code;
    for (int i = 0; i < count; ++i) {
        // The stream is released before the refusal is filled in; the records encoded so far are
        // dropped with it.
        if (int32_t code = wc.encode(ctx, record(i), i, stream.get())) {
            stream.release();
            return refuse(i, code);
        }
    }
    // Nothing of the caller's is probed from here on.
    ahead.finish();

    if (call.bindCommon() != 0) {
        stream.release();
        if (!wc.commonBindIs7028) return call.exit();
        return pRC->lRC = ZOR_RC_BIND_COMMON_PARMS_ERROR;
    }
    const int32_t libraryID = 1;
    // The procedure overwrites this with the index of the record it rejects; -1 stands for none
    // named.
    int16_t failing = -1;
    // A negative value in the table means that the connection's own setting applies.
    const int16_t tranFlag = wc.tranFlag >= 0 ? wc.tranFlag : conn->sTran;
    // The procedure works on a copy of the transaction id. The connection's id changes only once
    // the call has succeeded, so a failed one leaves it as it was.
    char tranID[27];
    copyTranID(tranID, conn->szTranID);
    char token[kMaxTokenWidth + 1] = {};
    // Capped so that tokenWidth + 1 bytes, the length bound below, fit into token.
    const SQLULEN tokenWidth = wc.tokenWidth < kMaxTokenWidth ? wc.tokenWidth : kMaxTokenWidth;
    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Bind parameters");
    // The order of these calls is the order of the procedure's markers. The optional token is the
    // last one and accounts for the 17 instead of 16 given to prepare.
    call.in(libraryID);
    call.in(count);
    call.stream(stream.ps(), true);
    call.out(failing);
    call.in(tranFlag);
    call.outText(tranID, kTranIDWidth, sizeof tranID, true, SQL_CHAR);
    if (wc.token != TokenMarker::None)
        call.outText(token, tokenWidth, static_cast<SQLLEN>(tokenWidth + 1), wc.token == TokenMarker::InOut, SQL_CHAR);
    // The binds above are not checked one by one; an error in one of them shows here in lRC.
    if (pRC->lRC != 0) {
        stream.release();
        return pRC->lRC;
    }
    if (call.traceOn(ZOR_TRACE_DATA)) {
        const int32_t clob = static_cast<int32_t>(stream.ps().lClobOffset);
        const int32_t blob = static_cast<int32_t>(stream.ps().lBlobOffset);
        call.trace("clob/blob input length", {tp::num("CLOB length ", clob), tp::num("BLOB length ", blob)});
        call.trace("TransactionMgr Input", {tp::num("Tran flag   ", tranFlag), tp::text("TranID      ", tranID)});
    }

    // Set before the execute, so that running out of memory inside it still leads to a rollback in
    // runWriteCall.
    transactionOpen = true;
    call.execute(wc.callingText, /*rollbackOnFailure=*/true, __LINE__);
    if (call.executeFailed()) {  // rolled back; nothing to map
        transactionOpen = false;
        stream.release();
        return pRC->lRC;
    }
    if (call.traceOn(ZOR_TRACE_DATA))
        call.trace(wc.returnedTitle, {tp::num("lRC         ", pRC->lRC), tp::num("lReason     ", pRC->lReason),
                                      tp::num("lExtRC      ", pRC->lExtRC), tp::num("lExtReason  ", pRC->lExtReason)});
    if (pRC->lRC != 0) {  // the procedure's own code: rolled back
        transactionOpen = false;
        pRC->lParam1 = failing;
        if (wc.failingIndexInParam2) pRC->lParam2 = failing;
        pRC->pParam1 = failingRecord(records, wc.recordSize, count, failing);
        stream.release();
        return call.exit();
    }

    // With an early commit, a reply that cannot be decoded is still reported as an error, but the
    // changes stand.
    if (wc.commitBeforeDecode) {
        transactionOpen = false;
        if (call.commit() != 0) {
            stream.release();
            return call.exit();
        }
    }
    copyTranID(conn->szTranID, tranID);
    if (call.traceOn(ZOR_TRACE_DATA)) call.trace("TransactionMgr Output", {tp::text("TranID      ", conn->szTranID)});

    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace(wc.parseText);
    ResultsHolder results(wc, count);
    _ZORPARMLOB_STRUCT reply{};
    int32_t code = call.streamReply(stream.ps(), reply);
    if (code != 0)
        itemFailure(ctx, wc.function, __LINE__, code, kParseError);
    else
        code = wc.decode(ctx, records, count, &reply, results.r);
    // The stream is kept until the decoding is over, then released whether or not it worked.
    stream.release();
    if (code != 0) {
        pRC->lRC = code;
        if (transactionOpen) {
            transactionOpen = false;
            call.rollback();
        }
        results.release();
        return call.exit();
    }

    if (transactionOpen) {
        transactionOpen = false;
        // A failed commit hands nothing back.
        if (call.commit() != 0) results.release();
    }
    // After a failed commit the holder is empty, so both pointers go out as null.
    pRC->pParam1 = results.r.first;
    pRC->pParam2 = results.r.second;
    // The caller owns the arrays from here; without this the holder's destructor would free them
    // on return.
    results.r = {};
    if (call.traceOn(ZOR_TRACE_TIMING)) {
        // Unsigned subtraction stays right when the clock wraps: from 4294967290 to 10 it gives
        // 16.
        const int elapsed = static_cast<int>(static_cast<unsigned>(GetMSEC()) - static_cast<unsigned>(start));
        // The results are the caller's already: at worst the entry is lost.
        traceOrLose([&] { call.trace(format("%6d msec %s", elapsed, wc.endText).c_str()); });
    }
    return call.exit();
}

}  // namespace

// The source needs no terminator if it fills the whole width, and the target gets one in either
// case. The target is cleared first, so the two must not be the same buffer.
void copyTranID(char (&to)[kTranIDWidth + 1], const char* from) {
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from, strnlen(from, kTranIDWidth));
}

// Turns the procedure's index into an address. For three records, index 1 gives the second record,
// -1 the start of the array and 3 null; with no records the answer is null.
void* failingRecord(void* records, size_t recordSize, int32_t count, int32_t index) {
    if (count <= 0 || index >= count) return nullptr;
    if (index < 0) return records;
    return static_cast<char*>(records) + static_cast<size_t>(index) * recordSize;
}

int32_t runWriteCall(const WriteCall& wc, void* hConnection, void* hSession, int32_t* plLibraryID,
                     short* psNumOfItems, void* records, _ZORRC_STRUCT* pRC, const void* callData) {
    try {
        // The records are probed ahead of their checks (see flow).
        ProbeAhead ahead;
        // kNotProbed fills the third place when the call has no classes, and flow then does not
        // ask about that argument.
        Call call(wc.function, hConnection, hSession, pRC,
                  {plLibraryID, psNumOfItems, wc.classesMessage ? callData : kNotProbed});
        if (call.check()) return call.check();
        const int start = GetMSEC();
        SQLRETURN prep = call.prepare(wc.procedure, wc.token == TokenMarker::None ? 16 : 17);
        if (!sqlOk(prep)) return prep;
        // -1 means that no record is named; 0 would point at the first one.
        pRC->lParam1 = -1;
        pRC->lParam2 = -1;
        pRC->pParam1 = nullptr;
        pRC->pParam2 = nullptr;
        bool transactionOpen = false;
        try {
            return flow(call, ahead, wc, start, plLibraryID, psNumOfItems, records, callData, transactionOpen);
        } catch (const std::bad_alloc&) {
            // Unwinding has already destroyed the holder in flow, so the pointers must not show
            // results.
            pRC->lRC = ZOR_RC_NO_MEMORY;
            pRC->pParam1 = pRC->pParam2 = nullptr;
            if (transactionOpen) call.rollback();
            return pRC->lRC;
        }
    } catch (const std::bad_alloc&) {
        // Reached, for example, when memory runs out while Call is being built. Call is out of
        // scope here, so only the code is set.
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}

}  // namespace zor
