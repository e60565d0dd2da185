// ZORCreateDoc: creating documents with their component trees and parts; the part encoder and the
// reply decoder that ZORUpdateDoc shares.
#include <cstdlib>
#include <cstring>

#include "items/doccalls.h"
#include "runtime/checks.h"

namespace zor {

namespace {

// The kFn names go to itemFailure as the place a failure is reported from, so a report can carry a
// name other than that of the C++ function that found the fault.
constexpr const char* kFnValidate = "validateCreateDoc";
constexpr const char* kFnBuild = "buildCreateDocCLOB";
constexpr const char* kFnAttributes = "buildAttributeCLOB";
constexpr const char* kFnParse = "parseDocItemOutCLOB";
constexpr const char* kFnPartOut = "parseResourcePartOutCLOB";

// Smallest number of BLOB bytes of a part result and of a placement.
constexpr size_t kPartOutBytes =
    kElemLong + kElemShort + kElemChar + kElemChar + kElemShort + kElemLong + kElemChar + kElemShort;
// One term per element that parsePlacements reads, in the same order: eleven elements, of which 4
// * kElemChar covers the two collection names, the protocol and the host name. kPartOutBytes does
// the same for the eight elements read in parseResourcePartOutCLOB. Adding or dropping an element
// there means changing the sum here.
constexpr size_t kPlacementBytes = kElemLong + kElemShort + kElemShort + 4 * kElemChar + kElemLong + kElemChar +
                                   kElemShort + kElemShort;

// Callers pass their own __LINE__, so the reported line is that of the parse that failed and not
// of this helper.
int32_t parseFailure(const ItemContext& ctx, const char* function, int line, int32_t code) {
    return itemFailure(ctx, function, line, code, kParseError);
}

// Adapts validateCreateDoc to the untyped record pointer of the call table; the cast relies on
// kCreateDocCall being run with _ZORCREATEDOC_STRUCT records.
int32_t validateRecord(const ItemContext& ctx, void* record, bool unreadable) {
    return validateCreateDoc(ctx, static_cast<_ZORCREATEDOC_STRUCT*>(record), unreadable);
}

// Visits what hangs below one record: link option, component tree, then parts with their
// attributes. ByTerminator has to agree with the mode buildPartCLOB picks for a creation, or text
// would be measured here by another rule than the one it is encoded by.
void walkRecord(const ProbeAhead::Level& below, const void* record) {
    const auto& doc = *static_cast<const _ZORCREATEDOC_STRUCT*>(record);
    walkLinkOption(below, doc.sLinkOption, doc.pAutoLinkStruct);
    below.record(doc.pComponent, walkComponent);
    walkParts(below, doc.pPartStruct, doc.sNumOfParts, AttrText::ByTerminator);
}

// The unnamed int of the table's signature is not needed, as a creation record is encoded the same
// way whatever its value.
int32_t encodeRecord(const ItemContext& ctx, void* record, int, _ZORPARMLOB_STRUCT* ps) {
    return buildCreateDocCLOB(ctx, static_cast<_ZORCREATEDOC_STRUCT*>(record), ps);
}

// Needs part->sNumOfURLs already read from the reply. The array ends up in part->pResourceURL and
// belongs to the part until freeDocumentOutList frees it.
int32_t parsePlacements(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORPARTOUT_STRUCT* part) {
    return parseRecords(ctx, reply, part->sNumOfURLs, kPlacementBytes, &part->pResourceURL, kFnPartOut,
                        [&](_ZORRESOURCEURL_STRUCT& u) {
                            return ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, u.lStructID),
                                                        pd::i16(ZOR_ELEM_RM_CODE, u.sRMCode),
                                                        pd::i16(ZOR_ELEM_COLLECTION_CODE, u.sSMSCollCode),
                                                        pd::text(ZOR_ELEM_URL_COLL_NAME, u.szCollName),
                                                        pd::text(ZOR_ELEM_URL_PREFETCH_COLL_NAME, u.szPrefCollName),
                                                        pd::text(ZOR_ELEM_PROTOCOL, u.szProtocol),
                                                        pd::text(ZOR_ELEM_HOST_NAME, u.szHostName),
                                                        pd::i32(ZOR_ELEM_PORT, u.lPort),
                                                        pd::text(ZOR_ELEM_ACCESS_DATA, u.szAccessData),
                                                        pd::i16(ZOR_ELEM_RESOURCE_FLAG, u.sResourceFlag),
                                                        pd::i16(ZOR_ELEM_RM_FLAGS, u.sRMFlags)});
                        });
}

}  // namespace

// The lambda captures the text mode by value, so it does not depend on this call's stack frame.
// The mode is the caller's choice because creation and update measure text values differently.
void walkParts(const ProbeAhead::Level& level, const _ZORPART_STRUCT* parts, long count, AttrText text) {
    level.records(parts, count, [text](const ProbeAhead::Level& l, const _ZORPART_STRUCT& part) {
        walkAttributes(l, part.pAttributeStruct, part.sNumOfAttrs, text);
    });
}

// Checks one record from the outside in and stops at the first failure. Attribute lists are
// checked here too, because buildPartCLOB does not check them again for a creation.
int32_t validateCreateDoc(const ItemContext& ctx, _ZORCREATEDOC_STRUCT* doc, bool unreadable) {
    _ZORRC_STRUCT* rc = ctx.rc;
    // Clears codes left by an earlier call or record; lParam1 and pParam1 are not touched.
    rc->lRC = rc->lReason = rc->lExtRC = rc->lExtReason = 0;
    // Has to come before the first use of doc, which may not be dereferenced when the flag is set.
    if (unreadable)
        return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER, "Error - Invalid pointer: pItem.");
    // Just 0 and 1 pass; a value such as 2 or -1 is refused although the field could carry it.
    if (doc->bCheckOut != 0 && doc->bCheckOut != 1)
        return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER, "Error Invalid pItem->bCheckOut.");
    // This looks at the pointer to the root component; the tree below it is not examined by this
    // function.
    if (CheckPointer(doc->pComponent, 1))
        return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER,
                           "Error - Invalid pointer: pItem->pComponent.");
    return checkParts(ctx, doc->sNumOfParts, doc->pPartStruct, /*withAttributes=*/true, kFnValidate);
}

// Returns 0 when the list is acceptable, otherwise the code of the first failure, reported under
// the caller's function name. With a count of 0 the parts pointer is not looked at, so it may be
// null.
int32_t checkParts(const ItemContext& ctx, int16_t count, const _ZORPART_STRUCT* parts, bool withAttributes,
                   const char* function) {
    if (count < 0)
        return itemFailure(ctx, function, __LINE__, ZOR_RC_INVALID_PARAMETER, "Error - Invalid sNumOfParts < 0.");
    if (count == 0) return 0;
    // The whole array is probed before parts[i] is touched below. A bad array gives
    // ZOR_RC_INVALID_PART_LIST, while a negative count gives ZOR_RC_INVALID_PARAMETER.
    if (!recordsReadable(parts, count, sizeof(_ZORPART_STRUCT)))
        return itemFailure(ctx, function, __LINE__, ZOR_RC_INVALID_PART_LIST,
                           "Error- pDoc->pPartStruct when sNumOfParts>0 ");
    // Without withAttributes the loop ends before its first pass, leaving the attribute checks to
    // whoever encodes the parts.
    for (int16_t i = 0; withAttributes && i < count; ++i) {
        if (int32_t code = checkPartAttributes(ctx, parts[i], function)) return code;
    }
    return 0;
}

// A negative count is refused first, so the count handed to recordsReadable is positive. A part
// with 0 attributes passes whatever its pointer holds.
int32_t checkPartAttributes(const ItemContext& ctx, const _ZORPART_STRUCT& part, const char* function) {
    if (part.sNumOfAttrs < 0)
        return itemFailure(ctx, function, __LINE__, ZOR_RC_INVALID_PARAMETER,
                           "Error - Invalid pPartList->sNumOfAttrs < 0.");
    if (part.sNumOfAttrs > 0 &&
        !recordsReadable(part.pAttributeStruct, part.sNumOfAttrs, sizeof(_ZORATTRIBUTEVALUE_STRUCT)))
        return itemFailure(ctx, function, __LINE__, ZOR_RC_INVALID_ATTR_LIST,
                           "Error- pPartList->pAttributeStruct when sNumOfSystemAttrs>0 ");
    return 0;
}

// Writes one part: eleven fixed elements, then its attribute records. The api value decides
// whether the attributes are checked here, how text is measured and which function name attribute
// failures carry.
int32_t buildPartCLOB(const ItemContext& ctx, int16_t api, _ZORPART_STRUCT* part, _ZORPARMLOB_STRUCT* ps,
                      const char* function) {
    // Overwrites the field in the caller's own record, so that memory must be writable and any
    // value the caller set there is ignored.
    part->lStructID = ZOR_STRUCTID_PART;
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, part->lStructID),
                                         pe::i16(ZOR_ELEM_ACTION, part->sAction),
                                         fixedText(ZOR_ELEM_ITEM_ID, part->szPartItemID, kItemIDWidth),
                                         fixedText(ZOR_ELEM_COMPONENT_ID, part->szPartComponentID, kComponentIDWidth),
                                         pe::i16(ZOR_ELEM_VERSION_ID, part->sPartVersionID),
                                         pe::i16(ZOR_ELEM_VERSION_FLAG, part->sPartVersionFlag),
                                         pe::i32(ZOR_ELEM_PART_NUM, part->lPartNum),
                                         pe::i32(ZOR_ELEM_SEMANTIC_TYPE, part->lSemanticType),
                                         pe::i32(ZOR_ELEM_ITEM_TYPE_ID, part->lPartItemTypeID),
                                         pe::i32(ZOR_ELEM_COMP_VIEW_ID, part->lPartCompViewID),
                                         pe::i16(ZOR_ELEM_NUM_OF_ATTRS, part->sNumOfAttrs)}))
        return itemFailure(ctx, function, __LINE__, code, kBuildErrorLower);
    // A creation checked every part before encoding; an update checks each part as it goes.
    const bool create = api == kApiCreateDoc;
    // The part's fixed elements are already in the stream at this point, so after a failure the
    // stream holds an incomplete part.
    if (!create) {
        if (int32_t code = checkPartAttributes(ctx, *part, function)) return code;
    }
    // Negative counts were refused by checkPartAttributes, here or during validation, so this is
    // the case of 0: the count element alone stands for the empty list.
    if (part->sNumOfAttrs <= 0) return 0;
    // A new document's text values go up to their terminating zero; an update sends lAttributeLength.
    return buildAttributeRecords(ctx, part->sNumOfAttrs, part->pAttributeStruct, ps,
                                 create ? AttrText::ByTerminator : AttrText::ByLength,
                                 create ? kFnAttributes : function);
}

// Expects a record that validateCreateDoc has accepted, since the part array is read here without
// another probe. The stream order is header, link option, component tree, part count, parts. The
// record's lStructID is set on the way.
int32_t buildCreateDocCLOB(const ItemContext& ctx, _ZORCREATEDOC_STRUCT* doc, _ZORPARMLOB_STRUCT* ps) {
    doc->lStructID = ZOR_STRUCTID_CREATE_DOC;
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, doc->lStructID),
                                         pe::i32(ZOR_ELEM_SEMANTIC_TYPE, doc->lSemanticType),
                                         pe::i32(ZOR_ELEM_ITEM_TYPE_ID, doc->lItemTypeID),
                                         pe::i32(ZOR_ELEM_COMP_TYPE_REF, doc->lCompTypeID),
                                         pe::i16(ZOR_ELEM_CHECKOUT, doc->bCheckOut)}))
        return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorLower);
    if (int32_t code = buildLinkOption(ctx, doc->sLinkOption, doc->pAutoLinkStruct, ps, kFnBuild)) return code;
    // The root's type travels in element 129: no component-type record precedes the tree.
    if (int32_t code = buildComponentCLOB(ctx, kApiCreateDoc, doc->pComponent, ps)) return code;
    // Written even when it is 0. With two parts the stream gets the number 2 and then two part
    // records; with none it ends after the 0.
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_NUM_OF_PARTS, doc->sNumOfParts)}))
        return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorUpper);
    for (int16_t i = 0; i < doc->sNumOfParts; ++i) {
        if (int32_t code = buildPartCLOB(ctx, kApiCreateDoc, &doc->pPartStruct[i], ps, "buildResourcePartCLOB"))
            return code;
    }
    return 0;
}

// Reads one part result and then its placements, whose number is the last element of the part's
// header.
int32_t parseResourcePartOutCLOB(const ItemContext& ctx, _ZORPARTOUT_STRUCT* part, _ZORPARMLOB_STRUCT* reply) {
    // Reset before the first parse, so that a failure in the header leaves a null pointer for
    // freeDocumentOutList and no old text in buffers that were not reached.
    part->pResourceURL = nullptr;
    std::memset(part->szPartItemID, 0, sizeof part->szPartItemID);
    std::memset(part->szPartCompID, 0, sizeof part->szPartCompID);
    std::memset(part->szSecurityToken, 0, sizeof part->szSecurityToken);
    if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, part->lStructID),
                                            pd::i16(ZOR_ELEM_ACTION, part->sAction),
                                            pd::text(ZOR_ELEM_ITEM_ID, part->szPartItemID),
                                            pd::text(ZOR_ELEM_COMPONENT_ID, part->szPartCompID),
                                            pd::i16(ZOR_ELEM_VERSION_ID, part->sPartVersionID),
                                            pd::i32(ZOR_ELEM_PART_NUM, part->lPartNum),
                                            pd::text(ZOR_ELEM_OBJECT_TOKEN, part->szSecurityToken, nullptr, true),
                                            pd::i16(ZOR_ELEM_NUM_OF_URLS, part->sNumOfURLs)}))
        return parseFailure(ctx, kFnPartOut, __LINE__, code);
    return parsePlacements(ctx, reply, part);
}

// Reads the results in the order they lie in the reply: document header, child types, part count,
// parts. The elements are taken in sequence from one stream, so a step cannot be moved or left
// out. On failure, what was allocated so far stays attached to the list.
int32_t parseDocItemOutCLOB(const ItemContext& ctx, _ZORDOCUMENTOUT_STRUCT* list, int16_t count,
                            _ZORPARMLOB_STRUCT* reply) {
    // A separate pass over the whole list, before any parsing. If the first of three documents
    // fails, the other two were never read, yet freeDocumentOutList still walks them and must find
    // null pointers.
    for (int16_t i = 0; i < count; ++i) {
        list[i].pChildTypeOutStruct = nullptr;
        list[i].pPartOutStruct = nullptr;
    }
    for (int16_t i = 0; i < count; ++i) {
        _ZORDOCUMENTOUT_STRUCT& d = list[i];
        std::memset(d.szDocItemID, 0, sizeof d.szDocItemID);
        std::memset(d.szDocCompID, 0, sizeof d.szDocCompID);
        if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, d.lStructID),
                                                pd::i16(ZOR_ELEM_ITEM_REQ_NUM, d.sDocReqNum),
                                                pd::text(ZOR_ELEM_ITEM_ID, d.szDocItemID),
                                                pd::text(ZOR_ELEM_COMPONENT_ID, d.szDocCompID),
                                                pd::i16(ZOR_ELEM_VERSION_ID, d.sDocVersionID),
                                                pd::i16(ZOR_ELEM_NUM_OF_CHILD_TYPES, d.sNumOfChildTypes)}))
            return parseFailure(ctx, kFnParse, __LINE__, code);
        // Uses the child type count just read as the last element of the header.
        if (int32_t code = parseChildTypeOutList(ctx, reply, d.sNumOfChildTypes, &d.pChildTypeOutStruct, kFnParse))
            return code;
        if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_NUM_OF_PARTS, d.sNumOfParts)}))
            return parseFailure(ctx, kFnParse, __LINE__, code);
        if (d.sNumOfParts <= 0) continue;  // a document without parts ends here
        // The array is stored in the document before its parts are read, so a failure in a later
        // part still leaves it reachable for freeing.
        if (int32_t code = allocateRecords(ctx, reply, d.sNumOfParts, kPartOutBytes, &d.pPartOutStruct, kFnParse))
            return code;
        for (int16_t k = 0; k < d.sNumOfParts; ++k) {
            if (int32_t code = parseResourcePartOutCLOB(ctx, &d.pPartOutStruct[k], reply)) return code;
        }
    }
    return 0;
}

// Frees from the inside out, because the placement pointers live in the part array and the part
// pointers in the list. The count must be the one the list was decoded with. A null list is
// accepted.
void freeDocumentOutList(_ZORDOCUMENTOUT_STRUCT* list, int16_t count) {
    if (!list) return;
    for (int16_t i = 0; i < count; ++i) {
        freeChildTypeOutList(list[i].pChildTypeOutStruct, list[i].sNumOfChildTypes);
        // sNumOfParts is read just when there is an array, as it may be unset in a document that
        // was never parsed. Parts without placements are harmless, since free ignores null.
        if (_ZORPARTOUT_STRUCT* parts = list[i].pPartOutStruct) {
            for (int16_t k = 0; k < list[i].sNumOfParts; ++k) std::free(parts[k].pResourceURL);
            std::free(parts);
        }
    }
    std::free(list);
}

// The input records, the unnamed argument, are not needed: results are matched by position and
// count alone.
int32_t decodeDocumentResults(const ItemContext& ctx, void*, int16_t count, _ZORPARMLOB_STRUCT* reply,
                              WriteResults& out) {
    return decodeList<_ZORDOCUMENTOUT_STRUCT>(ctx, count, out, [&](_ZORDOCUMENTOUT_STRUCT* list) {
        return parseDocItemOutCLOB(ctx, list, count, reply);
    });
}

// Counterpart of decodeDocumentResults: out.first is the document list. Clearing out afterwards
// keeps the freed list from being reached through it again.
void releaseDocumentResults(WriteResults& out, int16_t count) {
    freeDocumentOutList(static_cast<_ZORDOCUMENTOUT_STRUCT*>(out.first), count);
    out = {};
}

// Supplies runWriteCall with what is particular to creating documents. The callbacks cast untyped
// pointers, so recordSize, validate, walk and encode must agree on one record type, and decode and
// release on one result type. Designated initializers have to stay in the order in which WriteCall
// declares its members.
const WriteCall kCreateDocCall = {
    .function = "ZORCreateDoc",
    .procedure = "ZORCREATEDOC",
    .recordSize = sizeof(_ZORCREATEDOC_STRUCT),
    .inputTitle = "ZORCreateDoc Input",
    .callingText = "Calling ZORcreateItem() SP.",
    .returnedTitle = "Returned from SP- ZORcreate_DOC()",
    .parseText = "Parse the returned Document Output CLOB..",
    .endText = "End of ZORCreateDoc()",
    .validate = validateRecord,
    .walk = walkRecord,
    .encode = encodeRecord,
    .decode = decodeDocumentResults,
    .release = releaseDocumentResults,
};

}  // namespace zor

// The record pointer loses its type on the way into runWriteCall; kCreateDocCall is what ties it
// to _ZORCREATEDOC_STRUCT again, so the two must be changed together.
extern "C" ZOR_API int32_t ZORCreateDoc(void* hConnection, void* hSession, int32_t* plLibraryID, short* psNumOfItems,
                                        _ZORCREATEDOC_STRUCT* pCreateDocStruct, _ZORRC_STRUCT* pRC) {
    return zor::runWriteCall(zor::kCreateDocCall, hConnection, hSession, plLibraryID, psNumOfItems,
                             pCreateDocStruct, pRC);
}
