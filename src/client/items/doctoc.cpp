// ZORGetDocTOC: the tables of contents of documents.
//
// ZORGETDOCTOC, markers from 10 on: 10 in SMALLINT the number of documents, 11/12 in/out the data
// stream, sent with the documents and returned with their contents.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "items/doccalls.h"
#include "runtime/admin.h"
#include "runtime/call.h"

namespace zor {

namespace {

constexpr const char* kFnParse = "ZORGetDocTOC";
constexpr const char* kContinue = "<CONTINUE>";
// Smallest number of BLOB bytes of a document and of a part of the reply.
constexpr size_t kDocBytes = kElemLong + kElemChar + kElemShort + kElemShort;
// One term for each of the seven elements parseDocTOC reads per part. If an element is added
// there, its size belongs here too.
constexpr size_t kPartBytes = kElemLong + kElemLong + kElemLong + kElemChar + kElemChar + kElemShort + kElemLong;

// The result until it is handed over.
struct TOCResult {
    // Owned while not null. Setting it to null gives up ownership without freeing, which is how
    // the finished list is passed on.
    _ZORDOCTOC_OUTPUT_STRUCT* list = nullptr;
    int16_t count = 0;
    TOCResult() = default;
    // A copy would hold the same list, and both destructors would free it.
    TOCResult(const TOCResult&) = delete;
    TOCResult& operator=(const TOCResult&) = delete;
    ~TOCResult() { release(); }
    void release() {
        freeDocTOCList(list, count);
        // Lets the destructor run after an explicit release without freeing the list twice.
        list = nullptr;
    }
};

// The reply is read strictly in sequence: four elements for a document, then all its parts, then
// the next document. The part count therefore has to be parsed before the parts, and a failure
// ends the whole decode, as later positions are no longer known.
int32_t parseDocTOC(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORDOCTOC_OUTPUT_STRUCT* list, int16_t count) {
    for (int16_t i = 0; i < count; ++i) {
        _ZORDOCTOC_OUTPUT_STRUCT& d = list[i];
        // Leaves an empty string in the field if the parse stops before reaching the item id.
        std::memset(d.szDocItemID, 0, sizeof d.szDocItemID);
        if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, d.lStructID),
                                                pd::text(ZOR_ELEM_ITEM_ID, d.szDocItemID),
                                                pd::i16(ZOR_ELEM_VERSION_ID, d.sDocVersionID),
                                                pd::i16(ZOR_ELEM_TOC_NUM_OF_PARTS, d.sNumOfParts)}))
            return itemFailure(ctx, kFnParse, __LINE__, code, kParseError);
        // The part array is attached to its document through pParTOCOut, where freeDocTOCList
        // later finds it.
        if (int32_t code = parseRecords(ctx, reply, d.sNumOfParts, kPartBytes, &d.pParTOCOut, kFnParse,
                                        [&](_ZORPARTOC_OUTPUT_STRUCT& p) {
                                            return ZORParmParse(
                                                reply, {pd::i32(ZOR_ELEM_STRUCT_ID, p.lStructID),
                                                        pd::i32(ZOR_ELEM_ITEM_TYPE_ID, p.lPartItemTypeID),
                                                        pd::i32(ZOR_ELEM_COMP_TYPE_REF, p.lPartCompTypeID),
                                                        pd::text(ZOR_ELEM_ITEM_ID, p.szPartItemID),
                                                        pd::text(ZOR_ELEM_COMPONENT_ID, p.szPartCompID),
                                                        pd::i16(ZOR_ELEM_VERSION_ID, p.sPartVersionID),
                                                        pd::i32(ZOR_ELEM_PART_NUM, p.lPartNum)});
                                        }))
            return code;
    }
    return 0;
}

// Relies on a completely decoded list, since it follows sNumOfParts into pParTOCOut. A document
// with 0 parts gives just its own line.
void traceOutput(const Call& call, const _ZORDOCTOC_OUTPUT_STRUCT* list, int16_t count) {
    for (int16_t i = 0; i < count; ++i) {
        const _ZORDOCTOC_OUTPUT_STRUCT& d = list[i];
        call.trace("Output-NumofParts", {tp::text("DocItemID   ", d.szDocItemID), tp::num("VersionID   ", d.sDocVersionID),
                                         tp::num("NumOfParts  ", d.sNumOfParts)});
        for (int16_t k = 0; k < d.sNumOfParts; ++k) {
            const _ZORPARTOC_OUTPUT_STRUCT& p = d.pParTOCOut[k];
            call.trace("Output-Parts Info",
                       {tp::num("PartItemType", p.lPartItemTypeID), tp::num("PartCompType", p.lPartCompTypeID),
                        tp::text("PartItemID  ", p.szPartItemID), tp::text("PartCompID  ", p.szPartCompID),
                        tp::num("PartVersion ", p.sPartVersionID), tp::num("PartNum     ", p.lPartNum)});
        }
    }
}

}  // namespace

// Visits all `count` entries, so documents not reached by the decoder must hold null in
// pParTOCOut, which free ignores. The part arrays go before the list that stores their addresses.
void freeDocTOCList(_ZORDOCTOC_OUTPUT_STRUCT* list, int16_t count) {
    if (!list) return;
    for (int16_t i = 0; i < count; ++i) std::free(list[i].pParTOCOut);
    std::free(list);
}

}  // namespace zor

using namespace zor;

// Sends the document ids in a stream, gets the contents back in the same stream, decodes them into
// a newly allocated list and hands that to the caller in pRC->pParam1. The list has one entry per
// requested document. Until the commit succeeds it belongs to a local owner, so a failure at any
// earlier step leaves nothing behind in the return block.
extern "C" ZOR_API int32_t ZORGetDocTOC(void* hConnection, void* hSession, short* psNumOfDocs,
                                        _ZORDOCTOC_STRUCT* pDocTOC, _ZORRC_STRUCT* pRC) {
    try {
        Call call("ZORGetDocTOC", hConnection, hSession, pRC, {psNumOfDocs});
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare("ZORGETDOCTOC", 12);
        if (!sqlOk(prep)) return prep;
        const ItemContext ctx{call.connection(), call.session(), pRC};

        if (call.argumentBad(0)) {  // probed with the handles
            call.trace("Exit - Invalid pointer - *psNumOfDocs.");
            return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
        }
        const int16_t count = *psNumOfDocs;
        if (count < 0) {
            call.trace("Exit - Invalid value - *psNumOfDocs < 0.");
            return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
        }
        // For a count of 0 the comparison is always false, so the array pointer may then be null.
        // Otherwise the first unreadable record is named by index and address.
        if (const size_t bad = firstUnreadableRecord(pDocTOC, static_cast<size_t>(count), sizeof *pDocTOC);
            bad < static_cast<size_t>(count)) {
            call.trace("Error - Invalid pointer: pDocTOC.");
            pRC->lParam1 = static_cast<int32_t>(bad);
            pRC->pParam1 = &pDocTOC[bad];
            return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
        }
        if (call.traceOn(ZOR_TRACE_DATA)) {
            call.trace("Input", {tp::num("NumOfDocs   ", count)});
            for (int16_t i = 0; i < count; ++i)
                call.trace(kContinue, {tp::num("ItemTypeID  ", pDocTOC[i].lItemTypeID),
                                       tp::num("CompTypeID  ", pDocTOC[i].lCompTypeID),
                                       tp::text("DocItemID   ", pDocTOC[i].szDocItemID, true, 27),
                                       tp::num("VersionID   ", pDocTOC[i].sVersionID)});
        }

        StreamHolder stream(call.connection(), pRC);
        if (int32_t code = stream.start()) return pRC->lRC = code;
        _ZORPARMLOB_STRUCT* ps = &stream.ps();
        for (int16_t i = 0; i < count; ++i) {
            _ZORDOCTOC_STRUCT& d = pDocTOC[i];
            // Stamps the caller's record, so the input array has to be writable as well as
            // readable.
            d.lStructID = ZOR_STRUCTID_DOC_TOC;
            if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, d.lStructID),
                                                 pe::i32(ZOR_ELEM_ITEM_TYPE_VIEW_ID, d.lItemTypeID),
                                                 pe::i32(ZOR_ELEM_COMP_VIEW_ID, d.lCompTypeID),
                                                 fixedText(ZOR_ELEM_ITEM_ID, d.szDocItemID, kItemIDWidth),
                                                 pe::i16(ZOR_ELEM_VERSION_ID, d.sVersionID)})) {
                pRC->lParam1 = i;
                pRC->pParam1 = &d;
                return itemFailure(ctx, "ZORGetDocTOC", __LINE__, code, kBuildErrorLower);
            }
        }

        // The common parameters take the markers before 10; count then gets 10 and the stream 11
        // and 12.
        if (call.bindCommon() != 0) return pRC->lRC = ZOR_RC_BIND_COMMON_PARMS_ERROR;
        call.in(count);
        // True binds the stream for both directions, as the reply comes back through it. The
        // delete calls pass false, because they only send.
        call.stream(*ps, true);
        if (pRC->lRC != 0) return pRC->lRC;

        call.execute("Calling ZORGETDOCTOC() SP...", /*rollbackOnFailure=*/true, __LINE__);
        // Tested before lRC is read as the procedure's own answer, since a failed execution
        // produced no such answer.
        if (call.executeFailed()) return pRC->lRC;  // rolled back
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Returned from SP", {tp::num("lRC         ", pRC->lRC), tp::num("lReason     ", pRC->lReason),
                                            tp::num("lExtRC      ", pRC->lExtRC),
                                            tp::num("lExtReason  ", pRC->lExtReason)});
        if (pRC->lRC != 0) return call.exit();  // the procedure's own code: rolled back

        if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Parse the returned Document Output CLOB..");
        // Declared ahead of the decoding, so the list is freed on each way out below, including a
        // bad_alloc, unless it has been handed over.
        TOCResult result;
        _ZORPARMLOB_STRUCT reply{};
        int32_t code = call.streamReply(*ps, reply);
        if (code != 0) {
            itemFailure(ctx, kFnParse, __LINE__, code, kParseError);
        } else if (count > 0) {
            code = allocateRecords(ctx, &reply, count, kDocBytes, &result.list, kFnParse);
            // Set before parsing, because the destructor needs it after a partial decode. If the
            // third of 4 documents fails, the part arrays of the first two are freed along with
            // the list. If the allocation failed, the null list makes the count irrelevant.
            result.count = count;
            if (code == 0) code = parseDocTOC(ctx, &reply, result.list, count);
        }
        // Kept until now because the reply was set up from it and has to be parsed first.
        stream.release();
        if (code != 0) {
            // A reply that cannot be decoded fails the whole call, so the work is rolled back even
            // though the procedure itself succeeded.
            pRC->lRC = code;
            call.rollback();
            return call.exit();
        }

        // Marks that no input record is at fault, as valid indexes start at 0.
        pRC->lParam1 = -1;
        if (call.commit() == 0) {  // a failed commit hands nothing back
            if (call.traceOn(ZOR_TRACE_DATA)) traceOutput(call, result.list, count);
            pRC->pParam1 = result.list;
            // The caller owns the list from here on. Without this line the destructor would free
            // it on return, and pParam1 would point to released memory.
            result.list = nullptr;
        }
        return call.finish();
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}
