// ZORCheckInItem and ZORCheckOutItem: locking items for the user and releasing them.
//
// ZORCHECKINITEM, markers from 10 on: 10 in INTEGER the number of items, 11 out SMALLINT the
// request number of the failing item (preset -1), 12/13 in the request stream, 14 in SMALLINT the
// transaction flag (0), 15 in/out CHAR(26) the transaction id (sent empty, not read back).
// ZORCHECKOUTITEM: 10 and 11 in SMALLINT the two flags, 12 in INTEGER the number of items, 13/14
// in/out the request stream, which comes back holding the reply, 15 and 16 as 14 and 15 above.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "items/itemstream.h"
#include "items/writeflow.h"
#include "runtime/admin.h"
#include "runtime/call.h"

namespace zor {

namespace {

constexpr const char* kContinue = "<CONTINUE>";

// The reply to one checked-out item at its longest: four texts (26, 32, 26 and 256 characters, each
// followed by four zero bytes) in the CLOB, five element headers and a SHORT in the BLOB.
constexpr uint64_t kCheckOutReplyClob = 26 + 32 + 26 + 256 + 4 * 4;
constexpr uint64_t kCheckOutReplyBlob = 5 * 8 + 2;

// What the list checks say.
struct ListMessages {
    const char* noCount;
    const char* badCount;
    const char* badRecord;
};

// The item count (at least 1) and every record of a check-in or check-out list, then the pointers
// the call reads besides them: a failure is traced with its message and leaves 7123 in the block
// (with the record's index and address for a record). The count and the other pointers are probed
// in one group, the records in batches.
bool listRejected(Call& call, const int32_t* plNumOfItems, void* records, size_t recordSize, const ListMessages& m,
                  std::initializer_list<std::pair<const void*, const char*>> pointers) {
    constexpr size_t kMaxPointers = 4;
    const void* group[kMaxPointers] = {plNumOfItems};
    bool bad[kMaxPointers] = {};
    size_t n = 1;
    for (const auto& p : pointers)
        if (n < kMaxPointers) group[n++] = p.first;
    probeEach(group, n, bad);

    _ZORRC_STRUCT* rc = call.rc();
    const char* message = nullptr;
    if (bad[0]) {
        message = m.noCount;
    } else if (*plNumOfItems < 1) {
        message = m.badCount;
    } else {
        const size_t count = static_cast<size_t>(*plNumOfItems);
        const size_t first = firstUnreadableRecord(records, count, recordSize);
        if (first < count) {
            rc->lParam1 = static_cast<int32_t>(first);
            rc->pParam1 = static_cast<char*>(records) + first * recordSize;
            message = m.badRecord;
        }
    }
    size_t i = 1;
    for (auto it = pointers.begin(); !message && it != pointers.end(); ++it, ++i)
        if (bad[i]) message = it->second;
    if (!message) return false;
    call.trace(message);
    rc->lRC = ZOR_RC_INVALID_PARAMETER;
    return true;
}

// A builder failure: 7004, naming the record when there is one (index >= 0).
int32_t buildFailed(Call& call, int32_t index, void* record) {
    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("ZORParmBuild() Error.");
    _ZORRC_STRUCT* rc = call.rc();
    if (index >= 0) {
        rc->lParam1 = index;
        rc->pParam1 = record;
    }
    return rc->lRC = ZOR_RC_STREAM_BUILD_ERROR;
}

// Stream size that holds the reply to `count` checked-out items (at least the usual size).
uint32_t checkOutStreamSize(int32_t count) {
    const uint64_t n = static_cast<uint64_t>(count);
    const uint64_t need = std::max(kParmHeaderSize + n * kCheckOutReplyBlob, 1 + n * kCheckOutReplyClob);
    // Sizes beyond what a stream can hold fail its start with 7000.
    return static_cast<uint32_t>(std::clamp<uint64_t>(need, kParmBufferSize, UINT32_MAX));
}

// Reads the reply to every record into `out` (copies of the caller's records).
int32_t parseCheckOutReply(Call& call, _ZORPARMLOB_STRUCT* reply, std::vector<_ZORCHKOUT_STRUCT>& out) {
    for (_ZORCHKOUT_STRUCT& r : out) {
        std::memset(r.szItemID, 0, sizeof r.szItemID);
        std::memset(r.szUserID, 0, sizeof r.szUserID);
        std::memset(r.szCreatedTS, 0, sizeof r.szCreatedTS);
        std::memset(r.szSecToken, 0, sizeof r.szSecToken);
        int32_t code = ZORParmParse(reply, {pd::text(ZOR_ELEM_CHECKOUT, r.szItemID),
                                            pd::text(ZOR_ELEM_USER_ID, r.szUserID),
                                            pd::text(ZOR_ELEM_CREATED_TS, r.szCreatedTS),
                                            pd::i16(ZOR_ELEM_CHECKED_OUT_BY_OTHER, r.sCheckedOutByOther)});
        if (code == 0 && r.sTokenType != 0)
            code = ZORParmParse(reply, {pd::text(ZOR_ELEM_OBJECT_TOKEN, r.szSecToken, nullptr, true)});
        if (code != 0) {
            call.trace(kParseError);
            return code;
        }
    }
    return 0;
}

}  // namespace

}  // namespace zor

using namespace zor;

extern "C" ZOR_API int32_t ZORCheckInItem(void* hConnection, void* hSession, const char* pszRelVersion,
                                          short* psForceCheckIn, int32_t* plNumOfItems,
                                          _ZORCHKIN_STRUCT* pCheckinStruct, _ZORRC_STRUCT* pRC) {
    try {
        Call call("ZORCheckInItem", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare("ZORCHECKINITEM", 15);
        if (!sqlOk(prep)) return prep;
        int16_t failing = -1;
        const int16_t tranFlag = 0;
        char tranID[kTranIDWidth + 1] = {};

        if (listRejected(call, plNumOfItems, pCheckinStruct, sizeof(_ZORCHKIN_STRUCT),
                         {"Invalid pointer to number of items to checkin", "Invalid number of items to checkin",
                          "Invalid pointer to pCheckinStruct"},
                         {{pszRelVersion, "Invalid pointer to pszRelVersion"},
                          {psForceCheckIn, "Invalid pointer to psForceCheckIn"}}))
            return call.exit();
        const int32_t count = *plNumOfItems;
        if (call.traceOn(ZOR_TRACE_DATA)) {
            call.trace("Input", {tp::text("RelVersion  ", pszRelVersion), tp::num("ForceCheckIn", *psForceCheckIn),
                                 tp::num("NumOfItems  ", count)});
            for (int32_t i = 0; i < count; ++i)
                call.trace(kContinue, {tp::num("ItemTypeView", pCheckinStruct[i].lItemTypeViewID),
                                       tp::text("ItemID      ", pCheckinStruct[i].szItemID, true, 27)});
        }

        StreamHolder stream(call.connection(), pRC);
        if (int32_t code = stream.start()) {
            pRC->lRC = code;
            return call.exit();
        }
        _ZORPARMLOB_STRUCT* ps = &stream.ps();
        if (ZORParmBuild(ps, {pe::text(ZOR_ELEM_API_VERSION, pszRelVersion),
                              pe::i16(ZOR_ELEM_FORCE_CHECKIN, *psForceCheckIn)}))
            return buildFailed(call, -1, nullptr);
        for (int32_t i = 0; i < count; ++i) {
            _ZORCHKIN_STRUCT& r = pCheckinStruct[i];
            if (ZORParmBuild(ps, {pe::i32(ZOR_ELEM_ITEM_TYPE_VIEW_ID, r.lItemTypeViewID),
                                  fixedText(ZOR_ELEM_CHECKIN, r.szItemID, kItemIDWidth)}))
                return buildFailed(call, i, &r);
        }

        call.bindCommon();
        call.in(count);
        call.out(failing);
        call.stream(*ps, false);
        call.in(tranFlag);
        call.outText(tranID, kTranIDWidth, sizeof tranID, true, SQL_CHAR);
        if (pRC->lRC != 0) return call.exit();

        call.execute("Call ZORcheckIn_Item SP", /*rollbackOnFailure=*/true, __LINE__);
        stream.release();
        if (call.executeFailed()) return call.exit();
        if (pRC->lRC != 0) {  // the procedure's own code: rolled back
            pRC->lParam1 = failing;
            auto* record = static_cast<_ZORCHKIN_STRUCT*>(
                failingRecord(pCheckinStruct, sizeof(_ZORCHKIN_STRUCT), count, failing));
            pRC->pParam1 = record;
            if (call.traceOn(ZOR_TRACE_DATA)) {
                call.trace("Returned from ZORcheckIn_Item() SP with non-zero RC");
                if (record) call.trace(format("Failed to checkin itemID %-20.26s ", record->szItemID).c_str());
            }
            return call.exit();
        }
        pRC->lParam1 = -1;
        call.commit();
        return call.finish();
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}

extern "C" ZOR_API int32_t ZORCheckOutItem(void* hConnection, void* hSession, short* psIsCheckedOut,
                                           short* psForceCheckOut, int32_t* plNumOfItems, const char* pszRelVersion,
                                           _ZORCHKOUT_STRUCT* pCheckOut, _ZORRC_STRUCT* pRC) {
    try {
        Call call("ZORCheckOutItem", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare("ZORCHECKOUTITEM", 16);
        if (!sqlOk(prep)) return prep;
        const int16_t tranFlag = 0;
        char tranID[kTranIDWidth + 1] = {};

        // The first message is the check-in call's, in check-out too.
        if (listRejected(call, plNumOfItems, pCheckOut, sizeof(_ZORCHKOUT_STRUCT),
                         {"Invalid pointer to number of items to checkin", "Invalid number of items to checkout",
                          "Invalid pointer to pCheckOut"},
                         {{pszRelVersion, "Invalid pointer to pszRelVersion"},
                          {psIsCheckedOut, "Invalid pointer to psIsCheckedOut"},
                          {psForceCheckOut, "Invalid pointer to psForceCheckOut"}}))
            return call.exit();
        const int32_t count = *plNumOfItems;
        if (call.traceOn(ZOR_TRACE_DATA)) {
            call.trace("Input", {tp::text("RelVersion  ", pszRelVersion), tp::num("IsCheckedOut", *psIsCheckedOut),
                                 tp::num("ForceChkOut ", *psForceCheckOut), tp::num("NumOfItems  ", count)});
            for (int32_t i = 0; i < count; ++i)
                call.trace(kContinue, {tp::num("ItemTypeView", pCheckOut[i].lItemTypeViewID),
                                       tp::text("ItemID      ", pCheckOut[i].szItemID, true, 27),
                                       tp::num("TokenType   ", pCheckOut[i].sTokenType),
                                       tp::num("TokenVersion", pCheckOut[i].sTokenVersionID)});
        }

        StreamHolder stream(call.connection(), pRC);
        if (int32_t code = stream.start(checkOutStreamSize(count))) {
            pRC->lRC = code;
            return call.exit();
        }
        _ZORPARMLOB_STRUCT* ps = &stream.ps();
        if (ZORParmBuild(ps, {pe::text(ZOR_ELEM_API_VERSION, pszRelVersion)})) return buildFailed(call, -1, nullptr);
        for (int32_t i = 0; i < count; ++i) {
            _ZORCHKOUT_STRUCT& r = pCheckOut[i];
            if (ZORParmBuild(ps, {pe::i32(ZOR_ELEM_ITEM_TYPE_VIEW_ID, r.lItemTypeViewID),
                                  fixedText(ZOR_ELEM_CHECKOUT, r.szItemID, kItemIDWidth),
                                  pe::i16(ZOR_ELEM_TOKEN_OPTION, r.sTokenType),
                                  pe::i16(ZOR_ELEM_VERSION_ID, r.sTokenVersionID)}))
                return buildFailed(call, i, &r);
        }

        call.bindCommon();
        call.in(*psIsCheckedOut);
        call.in(*psForceCheckOut);
        call.in(count);
        call.stream(*ps, true);
        call.in(tranFlag);
        call.outText(tranID, kTranIDWidth, sizeof tranID, true, SQL_CHAR);
        if (pRC->lRC != 0) return call.exit();

        // 7400 (another user holds some of the items) is read, committed and returned like a success.
        call.execute("Call ZORcheckOut_Item SP", /*rollbackOnFailure=*/false, __LINE__);
        if (call.executeFailed()) {
            call.rollback();
            return pRC->lRC;
        }
        const bool heldByOther = pRC->lRC == ZOR_RC_CHECKED_OUT_BY_OTHER;
        if (pRC->lRC != 0 && !heldByOther) {
            call.rollback();
            return call.exit();
        }

        // The reply goes into copies first: a call that fails leaves the caller's records as they were.
        int32_t code = 0;
        std::vector<_ZORCHKOUT_STRUCT> out;
        try {
            out.assign(pCheckOut, pCheckOut + count);
            _ZORPARMLOB_STRUCT reply{};
            code = call.streamReply(*ps, reply);
            if (code != 0)
                call.trace(kParseError);
            else
                code = parseCheckOutReply(call, &reply, out);
        } catch (const std::bad_alloc&) {
            code = ZOR_RC_NO_MEMORY;
        }
        stream.release();
        if (code != 0) {
            pRC->lRC = code;
            call.rollback();
            return call.exit();
        }

        pRC->lRC = 0;
        pRC->lParam1 = -1;
        if (call.commit() == 0) {  // a failed commit hands nothing back
            std::copy(out.begin(), out.end(), pCheckOut);
            pRC->pParam1 = pCheckOut;
            if (heldByOther) pRC->lRC = ZOR_RC_CHECKED_OUT_BY_OTHER;
            if (call.traceOn(ZOR_TRACE_DATA)) {
                // The tokens stay out of the trace.
                call.trace("Output - Checked Out Items");
                for (const _ZORCHKOUT_STRUCT& r : out)
                    call.trace(kContinue, {tp::text("ItemID      ", r.szItemID), tp::text("UserID      ", r.szUserID),
                                           tp::text("CreatedTS   ", r.szCreatedTS),
                                           tp::num("ByOther     ", r.sCheckedOutByOther)});
            }
        }
        return call.finish();
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}
