// ZORCreateItem: creating items with their attributes, auto-links and component trees.
#include <cstdlib>
#include <cstring>

#include "items/itemcalls.h"
#include "runtime/checks.h"

namespace zor {

namespace {

// These names go to itemFailure and to the nested builders and parsers, so a failure is reported
// under the step it happened in.
constexpr const char* kFnValidate = "validateCreateItem";
constexpr const char* kFnBuild = "buildCreateItemCLOB";
constexpr const char* kFnParse = "parseItemIDCLOB";

// The call table works on untyped records, so these adapters restore the type. The cast holds only
// because ZORCreateItem runs the table with an array of _ZORCREATEITEMSTRUCT.
int32_t validateRecord(const ItemContext& ctx, void* record, bool unreadable) {
    return validateCreateItem(ctx, static_cast<_ZORCREATEITEMSTRUCT*>(record), unreadable);
}

// Reads the record's fields to find what hangs below it, so the record itself has to be readable
// first. Text attributes are measured ByLength, the mode buildCreateItemCLOB also uses; the two
// must stay the same.
void walkRecord(const ProbeAhead::Level& below, const void* record) {
    const auto& item = *static_cast<const _ZORCREATEITEMSTRUCT*>(record);
    walkAttributes(below, item.pAttributeStruct, item.sNumOfSystemAttrs, AttrText::ByLength);
    walkLinkOption(below, item.sLinkOption, item.pAutoLinkStruct);
    walkItemRoot(below, item.pCompTypeInfo, item.pComponent);
}

int32_t encodeRecord(const ItemContext& ctx, void* record, int, _ZORPARMLOB_STRUCT* ps) {
    return buildCreateItemCLOB(ctx, static_cast<_ZORCREATEITEMSTRUCT*>(record), ps);
}

int32_t decodeResults(const ItemContext& ctx, void*, int16_t count, _ZORPARMLOB_STRUCT* reply, WriteResults& out) {
    return decodeList<_ZORITEMIDSTRUCT>(ctx, count, out, [&](_ZORITEMIDSTRUCT* list) {
        return parseItemIDCLOB(ctx, list, count, reply);
    });
}

// Clears `out` after freeing, so that it no longer holds the freed list.
void releaseResults(WriteResults& out, int16_t count) {
    freeItemIDList(static_cast<_ZORITEMIDSTRUCT*>(out.first), count);
    out = {};
}

}  // namespace

int32_t validateCreateItem(const ItemContext& ctx, _ZORCREATEITEMSTRUCT* item, bool unreadable) {
    _ZORRC_STRUCT* rc = ctx.rc;
    rc->lRC = rc->lReason = rc->lExtRC = rc->lExtReason = 0;
    // Has to come before the first access through `item`, which may not be readable at all.
    if (unreadable)
        return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER, "Error - Invalid pointer: pItem.");
    if (item->bCheckOut != 0 && item->bCheckOut != 1)
        return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER, "Error Invalid pItem->bCheckOut.");
    if (item->sNumOfSystemAttrs < 0)
        return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER,
                           "Error - Invalid pItem->sNumOfSystemAttrs < 0.");
    // The array is tested only for a count above 0. With 0 attributes the pointer may hold
    // anything, null included, because buildCreateItemCLOB does not touch it then either.
    if (item->sNumOfSystemAttrs > 0 &&
        !recordsReadable(item->pAttributeStruct, item->sNumOfSystemAttrs, sizeof(_ZORATTRIBUTEVALUE_STRUCT)))
        return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER,
                           "Error - Invalid pointer: pItem->pAttributeStruct.");
    return 0;
}

// Appends the five fixed elements, then the attributes, the link option and last the root item
// with its components. The first non-zero code ends the build and is returned.
int32_t buildCreateItemCLOB(const ItemContext& ctx, _ZORCREATEITEMSTRUCT* item, _ZORPARMLOB_STRUCT* ps) {
    // Stamps the caller's own record, replacing whatever structure id it held.
    item->lStructID = ZOR_STRUCTID_CREATE_ITEM;
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, item->lStructID),
                                         pe::i32(ZOR_ELEM_SEMANTIC_TYPE, item->lSemanticType),
                                         pe::i32(ZOR_ELEM_ITEM_TYPE_ID, item->lItemTypeID),
                                         pe::i16(ZOR_ELEM_CHECKOUT, item->bCheckOut),
                                         pe::i16(ZOR_ELEM_NUM_OF_ATTRS, item->sNumOfSystemAttrs)}))
        return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorLower);
    if (item->sNumOfSystemAttrs > 0) {
        if (int32_t code = buildAttributeRecords(ctx, item->sNumOfSystemAttrs, item->pAttributeStruct, ps,
                                                 AttrText::ByLength, kFnBuild))
            return code;
    }

    if (int32_t code = buildLinkOption(ctx, item->sLinkOption, item->pAutoLinkStruct, ps, kFnBuild)) return code;
    return buildItemRoot(ctx, kApiCreateItem, item->pCompTypeInfo, item->pComponent, ps, kFnBuild);
}

int32_t parseItemIDCLOB(const ItemContext& ctx, _ZORITEMIDSTRUCT* list, int16_t count, _ZORPARMLOB_STRUCT* reply) {
    // Clears the pointers of all records before the first parse, because freeItemIDList visits all
    // `count` records even after a partial decode. If 3 items are expected and the second fails,
    // the third still holds null rather than leftover memory.
    for (int16_t i = 0; i < count; ++i) {
        list[i].pURL = nullptr;
        list[i].pComponentIDStruct = nullptr;
    }
    for (int16_t i = 0; i < count; ++i) {
        _ZORITEMIDSTRUCT& r = list[i];
        if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, r.lStructID),
                                                pd::text(ZOR_ELEM_ITEM_ID, r.szItemID),
                                                pd::i16(ZOR_ELEM_ITEM_REQ_NUM, r.sItemReqNum),
                                                pd::i16(ZOR_ELEM_RM_CODE, r.sRMCode),
                                                pd::i16(ZOR_ELEM_COLLECTION_CODE, r.sCollCode),
                                                pd::text(ZOR_ELEM_OBJECT_TOKEN, r.szSecurityToken, nullptr, true),
                                                pd::i16(ZOR_ELEM_NUM_OF_URLS, r.sNumOfURLs)}))
            return itemFailure(ctx, kFnParse, __LINE__, code, kParseError);
        // The count just parsed says how many URLs follow for this item, so this has to run after
        // the fixed elements and before the component ids.
        if (int32_t code = parseURLs(ctx, reply, r.sNumOfURLs, &r.pURL, kFnParse)) return code;
        // The root is stored in the record before it is filled, so a tree that fails halfway can
        // still be reached by freeItemIDList.
        if (!allocateOne(&r.pComponentIDStruct)) return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
        if (int32_t code = parseComponentIDCLOB(ctx, reply, r.pComponentIDStruct)) return code;
    }
    return 0;
}

// `count` has to be the number of records whose pointers parseItemIDCLOB has set. The blocks below
// the records go first, since their addresses are kept in the list itself.
void freeItemIDList(_ZORITEMIDSTRUCT* list, int16_t count) {
    if (!list) return;
    for (int16_t i = 0; i < count; ++i) {
        std::free(list[i].pURL);
        freeComponentIDTree(list[i].pComponentIDStruct);
    }
    std::free(list);
}

// Holds all that sets this call apart from others on the shared write flow. The flow sees records
// as untyped memory, so recordSize has to be the size of the type the hooks cast to. Designated
// initializers must keep the order of WriteCall's members.
const WriteCall kCreateItemCall = {
    .function = "ZORCreateItem",
    .procedure = "ZORCREATEITEM",
    .recordSize = sizeof(_ZORCREATEITEMSTRUCT),
    .inputTitle = "ZORCreateItem Input",
    .callingText = "Calling ZORcreateItem() SP.",
    .returnedTitle = "Returned from SP",
    .parseText = "Parse returned ItemIDCLOB..",
    .endText = "End of ZORCreateItem()",
    .validate = validateRecord,
    .walk = walkRecord,
    .encode = encodeRecord,
    .decode = decodeResults,
    .release = releaseResults,
};

}  // namespace zor

extern "C" ZOR_API int32_t ZORCreateItem(void* hConnection, void* hSession, int32_t* plLibraryID, short* psNumOfItems,
                                         _ZORCREATEITEMSTRUCT* pCreateItemStruct, _ZORRC_STRUCT* pRC) {
    return zor::runWriteCall(zor::kCreateItemCall, hConnection, hSession, plLibraryID, psNumOfItems,
                             pCreateItemStruct, pRC);
}
