// ZORUpdateItem: changing items, their attributes and component trees.
#include <cstdlib>
#include <cstring>

#include "items/itemcalls.h"
#include "runtime/checks.h"

namespace zor {

namespace {

constexpr const char* kFnBuild = "buildUpdateItemCLOB";
constexpr const char* kFnParse = "parseUpdateItemOutCLOB";
constexpr int32_t kItemIDRead = 27;  // item ids of up to 26 characters
constexpr int32_t kTokenRead = 67;   // tokens of up to 66 characters

// Gives buildUpdateItemCLOB the shape that WriteCall asks for. The index goes unused, since an
// item is encoded the same way at any position.
int32_t encodeRecord(const ItemContext& ctx, void* record, int, _ZORPARMLOB_STRUCT* ps) {
    return buildUpdateItemCLOB(ctx, static_cast<_ZORUPDATEITEMSTRUCT*>(record), ps);
}

// Names the attribute list and the item's root ahead of the build, which checks both. The
// attribute text is walked by length because the build also encodes it by length; the two modes
// have to stay equal.
void walkRecord(const ProbeAhead::Level& below, const void* record) {
    const auto& item = *static_cast<const _ZORUPDATEITEMSTRUCT*>(record);
    walkAttributes(below, item.pAttributeStruct, item.sNumOfSystemAttrs, AttrText::ByLength);
    walkItemRoot(below, item.pCompTypeInfo, item.pComponent);
}

// Makes both result arrays as long as the request, because each item's bResourceFlag decides which
// array its result goes to and one array may take them all. With five items of which two have the
// flag set, the first array fills records 0 and 1, the second 0 to 2, and the rest stay zero.
int32_t decodeResults(const ItemContext& ctx, void* records, int16_t count, _ZORPARMLOB_STRUCT* reply,
                      WriteResults& out) {
    // This also keeps calloc from being asked for zero records, where a null answer is allowed and
    // would be taken for lack of memory.
    if (count == 0) return 0;  // no result record
    const size_t n = static_cast<size_t>(count);
    auto* withContent = static_cast<_ZORUPDATEITEMOUT_STRUCT*>(std::calloc(n, sizeof(_ZORUPDATEITEMOUT_STRUCT)));
    // Each array goes into out as soon as it is allocated, so if the second allocation or the
    // parse fails, the holder in flow can still free what exists.
    out.first = withContent;
    auto* withoutContent = static_cast<_ZORVERSIONIDSTRUCT*>(std::calloc(n, sizeof(_ZORVERSIONIDSTRUCT)));
    out.second = withoutContent;
    if (!withContent || !withoutContent) return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
    return parseUpdateItemOutCLOB(ctx, static_cast<const _ZORUPDATEITEMSTRUCT*>(records), withContent,
                                  withoutContent, count, reply);
}

// The count has to be the one decodeResults allocated with, since both arrays are walked to that
// length. Clearing out afterwards leaves no pointer that could be freed twice.
void releaseResults(WriteResults& out, int16_t count) {
    freeUpdateItemResults(static_cast<_ZORUPDATEITEMOUT_STRUCT*>(out.first),
                          static_cast<_ZORVERSIONIDSTRUCT*>(out.second), count);
    out = {};
}

// The root hangs on the result record before its contents are parsed, so a parse that fails midway
// leaves a tree that freeUpdateItemResults can reach.
int32_t parseRoot(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCOMPIDFORUPDATESTRUCT** root) {
    if (!allocateOne(root)) return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
    return parseCompIDForUpdate(ctx, reply, *root);
}

}  // namespace

// Encodes one item as fixed fields, then its system attributes if it has some, then its root. The
// attribute count travels with the fixed fields, so the reader knows how many records follow. On a
// failure the stream keeps what was already written and must be given up by the caller.
int32_t buildUpdateItemCLOB(const ItemContext& ctx, _ZORUPDATEITEMSTRUCT* item, _ZORPARMLOB_STRUCT* ps) {
    if (CheckPointer(item, 1))
        return itemFailure(ctx, kFnBuild, __LINE__, ZOR_RC_INVALID_PARAMETER, "Error - Invalid pointer: pItem.");
    // A negative count is turned down before anything is written for this item. Zero is valid, and
    // the attribute pointer is then not looked at in this function.
    if (item->sNumOfSystemAttrs < 0)
        return itemFailure(ctx, kFnBuild, __LINE__, ZOR_RC_INVALID_PARAMETER,
                           "Error - Invalid pItem->sNumOfSystemAttrs < 0.");
    item->lStructID = ZOR_STRUCTID_UPDATE_ITEM;
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, item->lStructID),
                                         fixedText(ZOR_ELEM_ITEM_ID, item->szItemID, kItemIDWidth),
                                         pe::i16(ZOR_ELEM_VERSION_ID, item->sVersionID),
                                         pe::i16(ZOR_ELEM_VERSION_FLAG, item->sVersionFlag),
                                         pe::i32(ZOR_ELEM_ITEM_TYPE_ID, item->lItemTypeID),
                                         pe::i16(ZOR_ELEM_CHECKIN, item->bCheckIn),
                                         pe::i16(ZOR_ELEM_RESOURCE_FLAG, item->bResourceFlag),
                                         pe::i16(ZOR_ELEM_NUM_OF_ATTRS, item->sNumOfSystemAttrs)}))
        return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorLower);
    if (item->sNumOfSystemAttrs > 0) {
        // The whole array must be readable before buildAttributeRecords goes through it. A bad
        // list has its own return code, apart from the one for a bad item pointer.
        if (!recordsReadable(item->pAttributeStruct, item->sNumOfSystemAttrs, sizeof(_ZORATTRIBUTEVALUE_STRUCT)))
            return itemFailure(ctx, kFnBuild, __LINE__, ZOR_RC_INVALID_ATTR_LIST,
                               "Error- invalid pItem->pAttributeStruct");
        if (int32_t code = buildAttributeRecords(ctx, item->sNumOfSystemAttrs, item->pAttributeStruct, ps,
                                                 AttrText::ByLength, kFnBuild))
            return code;
    }
    return buildItemRoot(ctx, kApiUpdateItem, item->pCompTypeInfo, item->pComponent, ps, kFnBuild);
}

// Reads one reply record per item, in the order of the request. The reply is not asked which shape
// comes next: the item's own bResourceFlag decides, so items must be the same array, in the same
// order and with the same flags, as was encoded. For flags 1, 0, 1 the results go to
// withContent[0], withoutContent[0] and withContent[1], so a result's index can differ from its
// item's.
int32_t parseUpdateItemOutCLOB(const ItemContext& ctx, const _ZORUPDATEITEMSTRUCT* items,
                               _ZORUPDATEITEMOUT_STRUCT* withContent, _ZORVERSIONIDSTRUCT* withoutContent,
                               int16_t count, _ZORPARMLOB_STRUCT* reply) {
    if (count <= 0) return 0;
    // All pointers in both arrays are cleared before the first parse, including those of records
    // that will receive nothing. freeUpdateItemResults walks both arrays in full and would
    // otherwise free stray values after an early return.
    for (int16_t i = 0; i < count; ++i) {
        withContent[i].pURL = nullptr;
        withContent[i].pComponentIDStruct = nullptr;
        withoutContent[i].pComponentIDStruct = nullptr;
    }
    // An array that receives no record shows an empty item id in its first record.
    std::memset(withContent[0].szItemID, 0, sizeof withContent[0].szItemID);
    std::memset(withoutContent[0].szItemID, 0, sizeof withoutContent[0].szItemID);

    // Each array has its own cursor, so its filled records stand together at the front with no
    // gaps.
    int16_t nextWith = 0, nextWithout = 0;
    for (int16_t i = 0; i < count; ++i) {
        if (items[i].bResourceFlag != 0) {
            _ZORUPDATEITEMOUT_STRUCT& r = withContent[nextWith++];
            if (int32_t code = ZORParmParse(
                    reply, {pd::i32(ZOR_ELEM_STRUCT_ID, r.lStructID),
                            pd::chars(ZOR_ELEM_ITEM_ID, r.szItemID, kItemIDRead),
                            pd::i16(ZOR_ELEM_VERSION_ID, r.sVersionID), pd::i16(ZOR_ELEM_ITEM_REQ_NUM, r.sItemReqNum),
                            pd::i16(ZOR_ELEM_RM_CODE, r.sRMCode), pd::i16(ZOR_ELEM_COLLECTION_CODE, r.sCollCode),
                            pd::chars(ZOR_ELEM_OBJECT_TOKEN, r.szSecurityToken, kTokenRead, nullptr, true),
                            pd::i16(ZOR_ELEM_NUM_OF_URLS, r.sNumOfURLs)}))
                return itemFailure(ctx, kFnParse, __LINE__, code, kParseError);
            // The URLs come before the component ids in the reply, and their number was read just
            // above, so these steps cannot change places.
            if (int32_t code = parseURLs(ctx, reply, r.sNumOfURLs, &r.pURL, kFnParse)) return code;
            if (int32_t code = parseRoot(ctx, reply, &r.pComponentIDStruct)) return code;
        } else {
            // This shape is shorter: it has no codes, token or URLs, and the component ids follow
            // the request number directly. Reading it with the other list would put the stream out
            // of step for the items after it.
            _ZORVERSIONIDSTRUCT& r = withoutContent[nextWithout++];
            if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, r.lStructID),
                                                    pd::chars(ZOR_ELEM_ITEM_ID, r.szItemID, kItemIDRead),
                                                    pd::i16(ZOR_ELEM_VERSION_ID, r.sVersionID),
                                                    pd::i16(ZOR_ELEM_ITEM_REQ_NUM, r.sItemReqNum)}))
                return itemFailure(ctx, kFnParse, __LINE__, code, kParseError);
            if (int32_t code = parseRoot(ctx, reply, &r.pComponentIDStruct)) return code;
        }
    }
    return 0;
}

// Frees both arrays with all they own, after a full parse or a broken one. It goes through count
// records in each, not just the filled ones, which works because unfilled records hold null
// pointers. Either array may itself be null, as when its allocation failed.
void freeUpdateItemResults(_ZORUPDATEITEMOUT_STRUCT* withContent, _ZORVERSIONIDSTRUCT* withoutContent,
                           int16_t count) {
    for (int16_t i = 0; i < count; ++i) {
        if (withContent) {
            std::free(withContent[i].pURL);
            freeCompIDForUpdateTree(withContent[i].pComponentIDStruct);
        }
        if (withoutContent) freeCompIDForUpdateTree(withoutContent[i].pComponentIDStruct);
    }
    std::free(withContent);
    std::free(withoutContent);
}

// Checks are left to the encoding, as validate is null. The decode and release entries belong
// together: release must be able to free whatever decode had stored when it stopped.
const WriteCall kUpdateItemCall = {
    .function = "ZORUpdateItem",
    .procedure = "ZORUPDATEITEM",
    .recordSize = sizeof(_ZORUPDATEITEMSTRUCT),
    .inputTitle = "ZORUpdateItem Input",
    .callingText = "Calling ZORupdateItem() Stored Procedure",
    .returnedTitle = "Returned from SP",
    .parseText = "Parse returned CLOB..",
    .endText = "End of ZORUpdateItem()",
    .validate = nullptr,
    .walk = walkRecord,
    .encode = encodeRecord,
    .decode = decodeResults,
    .release = releaseResults,
    .failingIndexInParam2 = true,
};

}  // namespace zor

// On success pParam1 holds the results of items with bResourceFlag set and pParam2 those of the
// others. Both arrays are *psNumOfItems records long however many were filled, and both are null
// for a request of zero items.
extern "C" ZOR_API int32_t ZORUpdateItem(void* hConnection, void* hSession, int32_t* plLibraryID, short* psNumOfItems,
                                         _ZORUPDATEITEMSTRUCT* pUpdateItemStruct, _ZORRC_STRUCT* pRC) {
    return zor::runWriteCall(zor::kUpdateItemCall, hConnection, hSession, plLibraryID, psNumOfItems,
                             pUpdateItemStruct, pRC);
}
