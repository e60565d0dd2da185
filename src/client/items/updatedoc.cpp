// ZORUpdateDoc: changing documents, their component trees and parts.
#include "items/doccalls.h"
#include "runtime/checks.h"

namespace zor {

namespace {

constexpr const char* kFnBuild = "buildUpdateDocCLOB";

// The record's index is left unnamed because the encoding of a document does not depend on its
// place in the array. The cast back from void* holds because kUpdateDocCall gives the size of this
// same struct as recordSize.
int32_t encodeRecord(const ItemContext& ctx, void* record, int, _ZORPARMLOB_STRUCT* ps) {
    return buildUpdateDocCLOB(ctx, static_cast<_ZORUPDATEDOC_STRUCT*>(record), ps);
}

// Announces the pointers that buildUpdateDocCLOB will check later, so that they can be probed
// together. It passes no verdict: a bad pointer is reported by the build. A pointer added to the
// build belongs here too.
void walkRecord(const ProbeAhead::Level& below, const void* record) {
    const auto& doc = *static_cast<const _ZORUPDATEDOC_STRUCT*>(record);
    below.record(doc.pComponent, walkComponent);
    walkParts(below, doc.pPartStruct, doc.sNumOfParts, AttrText::ByLength);
}

}  // namespace

// Writes one document in the order fixed fields, component tree, number of parts, parts. A
// document with two parts thus gives its header, its tree, the count 2, part 0 and part 1. The
// first failure returns its code and leaves the stream half written; flow then gives the stream
// up.
int32_t buildUpdateDocCLOB(const ItemContext& ctx, _ZORUPDATEDOC_STRUCT* doc, _ZORPARMLOB_STRUCT* ps) {
    if (CheckPointer(doc, 1))
        return itemFailure(ctx, kFnBuild, __LINE__, ZOR_RC_INVALID_PARAMETER, "Error - Invalid pointer: pDoc.");
    // The caller's own record is changed here, so whatever struct id it came with does not matter.
    doc->lStructID = ZOR_STRUCTID_UPDATE_DOC;
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, doc->lStructID),
                                         fixedText(ZOR_ELEM_ITEM_ID, doc->szDocItemID, kItemIDWidth),
                                         pe::i16(ZOR_ELEM_VERSION_ID, doc->sDocVersionID),
                                         pe::i16(ZOR_ELEM_VERSION_FLAG, doc->sVersionFlag),
                                         pe::i32(ZOR_ELEM_ITEM_TYPE_ID, doc->lDocItemTypeID),
                                         pe::i32(ZOR_ELEM_COMP_VIEW_ID, doc->lDocCompViewID),
                                         pe::i16(ZOR_ELEM_CHECKIN, doc->bCheckIn)}))
        return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorLower);
    // The component is required: no branch leaves it out, even for a document with no parts.
    if (CheckPointer(doc->pComponent, 1))
        return itemFailure(ctx, kFnBuild, __LINE__, ZOR_RC_INVALID_PARAMETER,
                           "Error - Invalid pointer: pDoc->pComponent.");
    if (int32_t code = buildComponentCLOB(ctx, kApiUpdateDoc, doc->pComponent, ps)) return code;
    // The check comes before the count is written and before the loop below indexes the array.
    if (int32_t code = checkParts(ctx, doc->sNumOfParts, doc->pPartStruct, /*withAttributes=*/false, kFnBuild))
        return code;
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_NUM_OF_PARTS, doc->sNumOfParts)}))
        return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorLower);
    for (int16_t i = 0; i < doc->sNumOfParts; ++i) {
        if (int32_t code = buildPartCLOB(ctx, kApiUpdateDoc, &doc->pPartStruct[i], ps, kFnBuild)) return code;
    }
    return 0;
}

// With no validate function, the records are checked only while they are encoded, and a refusal
// there still names the record by index and address.
const WriteCall kUpdateDocCall = {
    .function = "ZORUpdateDoc",
    .procedure = "ZORUPDATEDOC",
    .recordSize = sizeof(_ZORUPDATEDOC_STRUCT),
    .inputTitle = "ZORUpdateDoc Input",
    .callingText = "Calling ZORupdateDoc() Stored Procedure",
    .returnedTitle = "Returned from SP",
    .parseText = "Parse returned CLOB..",
    .endText = "End of ZORUpdateDoc()",
    .validate = nullptr,
    .walk = walkRecord,
    .encode = encodeRecord,
    .decode = decodeDocumentResults,
    .release = releaseDocumentResults,
    .failingIndexInParam2 = true,
};

}  // namespace zor

extern "C" ZOR_API int32_t ZORUpdateDoc(void* hConnection, void* hSession, int32_t* plLibraryID, short* psNumOfItems,
                                        _ZORUPDATEDOC_STRUCT* pUpdateDocStruct, _ZORRC_STRUCT* pRC) {
    return zor::runWriteCall(zor::kUpdateDocCall, hConnection, hSession, plLibraryID, psNumOfItems,
                             pUpdateDocStruct, pRC);
}
