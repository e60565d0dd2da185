// ZORPrepareCreateRSItem and ZORPrepareCreateDocPart: the library server learns the items that
// will own content before the content goes to the resource managers, and hands back their ids and
// the objects' security tokens with the placements.

#include "items/instruct.h"
#include "items/instructresults.h"
#include "items/writeflow.h"
#include "runtime/checks.h"

namespace zor {

namespace {

constexpr const char* kFnValidate = "validateCreateItem";
constexpr int16_t kPrepareApi = 0;  // the create-document encoder without trees and references

// ---- resource items ----

// Every record and its base item readable (probed in two groups), each check-in/out flag 0 or 1.
int32_t validateRSItems(const ItemContext& ctx, void* records, int16_t count, int* failing) {
    const auto* items = static_cast<const _ZOR_CREATE_ITEM_INSTRUCT*>(records);
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    const size_t badItem = firstUnreadableRecord(items, n, sizeof *items);
    const size_t badBase = firstUnreadable(badItem, [&](size_t i) { return items[i].pBaseItem; });
    _ZORRC_STRUCT* rc = ctx.rc;
    for (size_t i = 0; i < n; ++i) {
        *failing = static_cast<int>(i);
        rc->lRC = rc->lReason = rc->lExtRC = rc->lExtReason = 0;
        if (i == badItem)
            return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER, "Error - Invalid pointer: pItem.");
        if (i == badBase)
            return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER,
                               "Error - Invalid pointer: pItem->pBaseItem.");
        const short flag = items[i].pBaseItem->bCheckInOut;
        if (flag != 0 && flag != 1)
            return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER,
                               "Error Invalid pBaseItem->bCheckInOut.");
    }
    return 0;
}

// A new resource item is read as far as its base item.
void walkRSItem(const ProbeAhead::Level& below, const void* record) {
    below.record(static_cast<const _ZOR_CREATE_ITEM_INSTRUCT*>(record)->pBaseItem);
}

// A new resource item: the library server gives the ids and the version and places the content by
// its own replica rules, so the records go out (and stay) without them.
int32_t encodeRSItem(const ItemContext& ctx, void* record, int, _ZORPARMLOB_STRUCT* ps) {
    return instruct::buildCreateRSItemCLOB(ctx, static_cast<_ZOR_CREATE_ITEM_INSTRUCT*>(record), ps);
}

// ---- documents with parts ----

void walkDocPart(const ProbeAhead::Level& below, const void* record) {
    instruct::walkCreateDocPart(below, *static_cast<const _ZOR_CREATE_DOCPART_INSTRUCT*>(record));
}

int32_t encodeDocPart(const ItemContext& ctx, void* record, int, _ZORPARMLOB_STRUCT* ps) {
    return instruct::buildPrepareCrtDocCLOB(ctx, static_cast<_ZOR_CREATE_DOCPART_INSTRUCT*>(record), kPrepareApi, ps);
}

const WriteCall kPrepareCreateRSItemCall = {
    .function = "ZORPrepareCreateRSItem",
    .procedure = "ZORPREPCRTRSITEM",
    .recordSize = sizeof(_ZOR_CREATE_ITEM_INSTRUCT),
    .inputTitle = "ZORPrepareCreateRSItem Input",
    .callingText = "Calling ZORprepCrtRSItem() SP.",
    .returnedTitle = "Returned from SP",
    .parseText = "Parse returned RSItem CLOB..",
    .endText = "End of ZORPrepareCreateRSItem()",
    .validate = nullptr,
    .validateAll = validateRSItems,
    .walk = walkRSItem,
    .encode = encodeRSItem,
    .decode = instruct::decodeRSItemResults<instruct::kReplicaCreate>,
    .release = instruct::releaseRSItemResults,
    .commonBindIs7028 = false,
    .tranFlag = 1,
    .token = TokenMarker::Out,
    .tokenWidth = 32,
    .refusalNamesArrayStart = true,
};

const WriteCall kPrepareCreateDocPartCall = {
    .function = "ZORPrepareCreateDocPart",
    .procedure = "ZORPREPCRTDOCPART",
    .recordSize = sizeof(_ZOR_CREATE_DOCPART_INSTRUCT),
    .inputTitle = "ZORPrepareCreateDocPart Input",
    .callingText = "Calling ZORprepCrtDocPart() SP.",
    .returnedTitle = "Returned from SP",
    .parseText = "Parse returned DocPart CLOB..",
    .endText = "End of ZORPrepareCreateDocPart()",
    .validate = nullptr,
    .walk = walkDocPart,
    .encode = encodeDocPart,
    .decode = instruct::decodeDocPartResults,
    .release = instruct::releaseDocPartResults,
    .token = TokenMarker::Out,
    .tokenWidth = 256,
};

}  // namespace

}  // namespace zor

extern "C" ZOR_API int32_t ZORPrepareCreateRSItem(void* hConnection, void* hSession, int32_t* plLibraryID,
                                                  short* psNumOfItems, _ZOR_CREATE_ITEM_INSTRUCT* pCreateItemStruct,
                                                  _ZORRC_STRUCT* pRC) {
    return zor::runWriteCall(zor::kPrepareCreateRSItemCall, hConnection, hSession, plLibraryID, psNumOfItems,
                             pCreateItemStruct, pRC);
}

extern "C" ZOR_API int32_t ZORPrepareCreateDocPart(void* hConnection, void* hSession, int32_t* plLibraryID,
                                                   short* psNumOfItems,
                                                   _ZOR_CREATE_DOCPART_INSTRUCT* pPrepCreateDocPart,
                                                   short* /*psItemTypeClass: accepted, not read*/, _ZORRC_STRUCT* pRC) {
    return zor::runWriteCall(zor::kPrepareCreateDocPartCall, hConnection, hSession, plLibraryID, psNumOfItems,
                             pPrepCreateDocPart, pRC);
}
