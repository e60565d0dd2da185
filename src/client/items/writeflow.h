// The write call shared by the item and document calls: library id and item count, a pass that
// validates the records, one data stream holding every record, the procedure with the failing
// request number and the transaction id, the decoded results, commit or rollback. A call describes
// only what is its own.
//
// The procedure's markers from 10 on:
//   10 in INTEGER     the library id, always 1 (and 1 is written into the caller's *plLibraryID)
//   11 in SMALLINT    the number of records
//   12/13 in/out      the data stream (CLOB and BLOB)
//   14 out SMALLINT   the request number of the failing record, preset -1
//   15 in SMALLINT    the transaction flag: the connection's sTran, or a fixed value
//   16 in/out CHAR(26) the connection's szTranID, copied back once the procedure succeeded
//   17 CHAR(n)        only with a token marker: a transaction token that is read and dropped
//
// A call reads the item-type class of record i (from its array of shorts) with recordClass().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sql.h>

#include "items/itemstream.h"
#include "runtime/checks.h"
#include "zorclient.h"

namespace zor {

// What a call hands back in pParam1 and pParam2.
struct WriteResults {
    void* first = nullptr;
    void* second = nullptr;
};

// Characters of a transaction id (the connection's szTranID and the markers that carry it).
constexpr size_t kTranIDWidth = 26;
// Copies a transaction id, never more than its 26 characters, into a 27-byte field.
void copyTranID(char (&to)[kTranIDWidth + 1], const char* from);

// The widest transaction token a procedure hands back.
constexpr SQLULEN kMaxTokenWidth = 256;

// Where the procedure's view of the transaction token goes.
enum class TokenMarker {
    None,   // 16 markers
    Out,    // marker 17 output
    InOut,  // marker 17 input-output, sent empty
};

struct WriteCall {
    const char* function;   // the exported call, for its trace entries
    const char* procedure;  // the stored procedure
    size_t recordSize;      // sizeof one input record

    // Trace texts.
    const char* inputTitle;     // ZOR_TRACE_DATA: the library id and the number of records
    const char* callingText;    // ZOR_TRACE_FLOW: before the execution
    const char* returnedTitle;  // ZOR_TRACE_DATA: the four codes after the execution
    const char* parseText;      // ZOR_TRACE_FLOW: before the decoding
    const char* endText;        // ZOR_TRACE_TIMING: with the elapsed milliseconds

    // Checks one record before anything is encoded (nullptr: no validation pass); `unreadable`: the
    // record failed the probe (the records are probed in one group before the first is checked).
    int32_t (*validate)(const ItemContext& ctx, void* record, bool unreadable);
    // In place of `validate`: checks all `count` records at once (their pointers probed in groups);
    // on a failure *failing is the index of the record refused.
    int32_t (*validateAll)(const ItemContext& ctx, void* records, int16_t count, int* failing) = nullptr;
    // Names, for probing ahead (ProbeAhead in checks.h), what the checks and the encoding of one
    // record probe through it, at the level below the record (nullptr: nothing; the records
    // themselves are probed ahead in any case).
    void (*walk)(const ProbeAhead::Level& below, const void* record) = nullptr;
    // Appends record `index` to the stream.
    int32_t (*encode)(const ItemContext& ctx, void* record, int index, _ZORPARMLOB_STRUCT* ps);
    // Allocates and fills the results for `count` records from the reply; on failure whatever
    // it allocated stays in `out` for `release`.
    int32_t (*decode)(const ItemContext& ctx, void* records, int16_t count, _ZORPARMLOB_STRUCT* reply,
                      WriteResults& out);
    // Releases results (complete or partly decoded) and empties `out`.
    void (*release)(WriteResults& out, int16_t count);

    // When the procedure fails, lParam2 receives the failing request number too.
    bool failingIndexInParam2 = false;
    // A failed binding of the nine common markers ends the call with 7028; else with the 7015 the
    // binding left.
    bool commonBindIs7028 = true;
    // -1: marker 15 is the connection's sTran; otherwise this value.
    int16_t tranFlag = -1;
    TokenMarker token = TokenMarker::None;
    // Characters of the token marker.
    SQLULEN tokenWidth = kMaxTokenWidth;
    // Commit once the procedure succeeded and decode afterwards (a failed decoding is then not
    // rolled back); the transaction id is taken once the commit succeeded.
    bool commitBeforeDecode = false;
    // A record refused by the validation or the encoding is named in pParam1 by the start of the
    // caller's array rather than by its own address (lParam1 still holds its index).
    bool refusalNamesArrayStart = false;
    // The call's array of shorts (its callData, one per record) is read: checked with the item
    // count, this message traced when it is NULL or unreadable (7123).
    const char* classesMessage = nullptr;
};

// The item-type class a call's array of shorts gives record `index`.
inline int16_t recordClass(const ItemContext& ctx, int index) { return static_cast<const short*>(ctx.callData)[index]; }

// A decoder's usual start: `count` zero-filled records of T handed to `out.first`, filled by
// parse(list); no record at all for a count of 0.
template <class T, class Parse>
int32_t decodeList(const ItemContext& ctx, int16_t count, WriteResults& out, Parse parse) {
    if (count <= 0) return 0;
    auto* list = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
    if (!list) return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
    out.first = list;
    return parse(list);
}

// The result array of the instruct calls: `count` zero-filled records of T handed to `out.first`,
// one zeroed record when there are none (an empty result array, never NULL).
template <class T>
int32_t resultArray(const ItemContext& ctx, int16_t count, WriteResults& out, T** list) {
    *list = static_cast<T*>(std::calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(T)));
    out.first = *list;
    if (*list) return 0;
    return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
}

// The record `index` of a failed procedure: the first record for a negative index, NULL for an
// index at or beyond `count`.
void* failingRecord(void* records, size_t recordSize, int32_t count, int32_t index);

// Runs the call; returns what the exported call returns.
int32_t runWriteCall(const WriteCall& wc, void* hConnection, void* hSession, int32_t* plLibraryID,
                     short* psNumOfItems, void* records, _ZORRC_STRUCT* pRC, const void* callData = nullptr);

}  // namespace zor
