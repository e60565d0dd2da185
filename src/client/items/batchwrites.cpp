// Preparing updates of resource items and documents with parts, the storage-management token, and
// the batch writes of items and documents with parts: seven rows of the shared write flow, which
// differ in their records, encoder, decoder and a handful of settings (the transaction flag, the
// token marker, how a failed binding of the common markers ends, lParam2 of a failed procedure,
// commit before or after decoding).
#include "items/instruct.h"
#include "items/instructresults.h"
#include "items/writeflow.h"

namespace zor {

namespace {

// Takes the place of the per-record class that encodeItemUpdate looks up. The two calls encoding
// through encodeResourceItemUpdate therefore need no class array from their callers, and their
// rows carry no classesMessage.
constexpr int16_t kResourceItemClass = 1;  // every prepared resource item goes with the create fields
constexpr int16_t kCreateDocApi = 1;       // the create-document encoder with trees and references
constexpr const char* kClassesMessage = "Exit - Invalid pointer - *psItemTypeClass.";

// ---- records --------------------------------------------------------------------------------------

int32_t validateUpdateItems(const ItemContext& ctx, void* records, int16_t count, int* failing) {
    // The cast is unchecked, here and in the adapters below: the shared flow hands records around
    // as void pointers, so a row's recordSize, validateAll, walk and encode must all name the same
    // instruct struct. Pairing functions of two structs in one row would still compile and then
    // misread the caller's array.
    return instruct::validateUpdateItems(ctx, static_cast<_ZOR_UPDATE_ITEM_INSTRUCT*>(records), count, failing);
}

// The index stays unnamed because no choice depends on the position: the first record and the last
// both go with kResourceItemClass.
int32_t encodeResourceItemUpdate(const ItemContext& ctx, void* record, int, _ZORPARMLOB_STRUCT* ps) {
    return instruct::buildUpdateItemCLOB(ctx, static_cast<_ZOR_UPDATE_ITEM_INSTRUCT*>(record), kResourceItemClass, ps);
}

// Same encoder as for resource items, but the class follows the record's position. The record at
// index 2 is sent with recordClass(ctx, 2), where encodeResourceItemUpdate would send 1.
int32_t encodeItemUpdate(const ItemContext& ctx, void* record, int i, _ZORPARMLOB_STRUCT* ps) {
    return instruct::buildUpdateItemCLOB(ctx, static_cast<_ZOR_UPDATE_ITEM_INSTRUCT*>(record), recordClass(ctx, i), ps);
}

// The value recordClass yields here stems from another argument than in the updates:
// ZORCreateItems passes psStartRSItemFlag in the position where they pass psItemTypeClass.
int32_t encodeNewItem(const ItemContext& ctx, void* record, int i, _ZORPARMLOB_STRUCT* ps) {
    return instruct::buildCreateItemInCLOB(ctx, static_cast<_ZOR_CREATE_ITEM_INSTRUCT*>(record), recordClass(ctx, i),
                                           ps);
}

// Neither the index nor a class is consulted, which is why ZORCreateDocPart can leave its
// psItemTypeClass unread. An encoder that called recordClass here would also need the entry point
// to pass that array on.
int32_t encodeNewDocument(const ItemContext& ctx, void* record, int, _ZORPARMLOB_STRUCT* ps) {
    return instruct::buildPrepareCrtDocCLOB(ctx, static_cast<_ZOR_CREATE_DOCPART_INSTRUCT*>(record), kCreateDocApi, ps);
}

int32_t encodeDocumentUpdate(const ItemContext& ctx, void* record, int i, _ZORPARMLOB_STRUCT* ps) {
    return instruct::buildDocPartInCLOB(ctx, static_cast<_ZOR_UPDATE_DOCPART_INSTRUCT*>(record), recordClass(ctx, i),
                                        ps);
}

// The text mode belongs to the record type: attribute texts of an update are walked by length,
// those of a new item (walkNewItem) by terminator. Both rows that update items through this struct
// share this walk, so a change of mode reaches the resource-item preparation, the token call and
// ZORUpdateItems together.
void walkItemUpdate(const ProbeAhead::Level& below, const void* record) {
    instruct::walkUpdateItem(below, *static_cast<const _ZOR_UPDATE_ITEM_INSTRUCT*>(record), AttrText::ByLength);
}

void walkNewItem(const ProbeAhead::Level& below, const void* record) {
    instruct::walkCreateItem(below, *static_cast<const _ZOR_CREATE_ITEM_INSTRUCT*>(record), AttrText::ByTerminator);
}

void walkNewDocument(const ProbeAhead::Level& below, const void* record) {
    instruct::walkCreateDocPart(below, *static_cast<const _ZOR_CREATE_DOCPART_INSTRUCT*>(record));
}

void walkDocumentUpdate(const ProbeAhead::Level& below, const void* record) {
    instruct::walkUpdateDocPart(below, *static_cast<const _ZOR_UPDATE_DOCPART_INSTRUCT*>(record));
}

// ---- the seven calls --------------------------------------------------------------------------------

const WriteCall kPrepareUpdateRSItemCall = {
    .function = "ZORPrepareUpdateRSItem",
    .procedure = "ZORPREPUPDRSITEM",
    .recordSize = sizeof(_ZOR_UPDATE_ITEM_INSTRUCT),
    .inputTitle = "ZORPrepareUpdateRSItem Input",
    .callingText = "Calling ZORprepUpdRSItem() SP.",
    .returnedTitle = "Returned from SP",
    .parseText = "Parse returned RSItem CLOB..",
    .endText = "End of ZORPrepareUpdateRSItem()",
    .validate = nullptr,
    .validateAll = validateUpdateItems,
    .walk = walkItemUpdate,
    .encode = encodeResourceItemUpdate,
    .decode = instruct::decodeRSItemResults<instruct::kReplicaUpdate>,
    .release = instruct::releaseRSItemResults,
    .failingIndexInParam2 = true,
    .commonBindIs7028 = false,
    .token = TokenMarker::InOut,
};

// Has to stay constexpr: kUpdateDocPartCall is computed from it at compile time, and a plain const
// object of class type cannot be read in a constant expression. A setting changed here also
// changes the document update, for instance tranFlag 1 or the outgoing token marker.
constexpr WriteCall kPrepareUpdateDocPartCall = {
    .function = "ZORPrepareUpdateDocPart",
    .procedure = "ZORPREPUPDDOCPART",
    .recordSize = sizeof(_ZOR_UPDATE_DOCPART_INSTRUCT),
    .inputTitle = "ZORPrepareUpdateDocPart Input",
    .callingText = "Calling ZORprepUpdDocPart() SP.",
    .returnedTitle = "Returned from SP",
    .parseText = "Parse returned DocPart CLOB..",
    .endText = "End of ZORPrepareUpdateDocPart()",
    .validate = nullptr,
    .walk = walkDocumentUpdate,
    .encode = encodeDocumentUpdate,
    .decode = instruct::decodeDocPartResults,
    .release = instruct::releaseDocPartResults,
    .failingIndexInParam2 = true,
    .commonBindIs7028 = false,
    .tranFlag = 1,
    .token = TokenMarker::Out,
    .classesMessage = kClassesMessage,
};

// The one row that commits before it decodes. By the time the reply is parsed the new items are
// permanent, so a decoding error returned to the caller does not mean that nothing was created.
// The classes message names psStartRSItemFlag because that is the argument this call passes as the
// per-record array.
const WriteCall kCreateItemsCall = {
    .function = "ZORCreateItems",
    .procedure = "ZORCREATEITEMS",
    .recordSize = sizeof(_ZOR_CREATE_ITEM_INSTRUCT),
    .inputTitle = "ZORCreateItems Input",
    .callingText = "Calling ZORcreateItems() SP.",
    .returnedTitle = "Returned from SP",
    .parseText = "Parse returned Item CLOB..",
    .endText = "End of ZORCreateItems()",
    .validate = nullptr,
    .walk = walkNewItem,
    .encode = encodeNewItem,
    .decode = instruct::decodeItemResults<instruct::kReplicaCreate>,
    .release = instruct::releaseItemResults,
    .tranFlag = 1,
    .token = TokenMarker::Out,
    .commitBeforeDecode = true,
    .classesMessage = "Exit - Invalid pointer - *psStartRSItemFlag.",
};

// Sets neither tranFlag nor commitBeforeDecode nor a classes message, so those keep the defaults
// of WriteCall. It shares decoder and release step with the document updates, so a change to
// either of them affects three calls.
const WriteCall kCreateDocPartCall = {
    .function = "ZORCreateDocPart",
    .procedure = "ZORCREATEDOCPART",
    .recordSize = sizeof(_ZOR_CREATE_DOCPART_INSTRUCT),
    .inputTitle = "ZORCreateDocPart Input",
    .callingText = "Calling ZORcreateDocPart() SP.",
    .returnedTitle = "Returned from SP",
    .parseText = "Parse returned DocPart CLOB..",
    .endText = "End of ZORCreateDocPart()",
    .validate = nullptr,
    .walk = walkNewDocument,
    .encode = encodeNewDocument,
    .decode = instruct::decodeDocPartResults,
    .release = instruct::releaseDocPartResults,
    .token = TokenMarker::Out,
};

// The document update is the preparation of it in every setting but its procedure and names.
constexpr WriteCall renamed(WriteCall wc, const char* function, const char* procedure, const char* inputTitle,
                            const char* callingText, const char* endText) {
    // The row arrives by value, so these assignments change a copy and leave the source row as it
    // was. Whatever is not assigned is inherited, including returnedTitle and parseText: the
    // document update still traces "Parse returned DocPart CLOB..", and the token call "Parse
    // returned RSItem CLOB..".
    wc.function = function;
    wc.procedure = procedure;
    wc.inputTitle = inputTitle;
    wc.callingText = callingText;
    wc.endText = endText;
    return wc;
}

// Evaluated by the compiler, so no start-up order matters for this row, unlike
// kPrepareSMSTokenCall below.
constexpr WriteCall kUpdateDocPartCall =
    renamed(kPrepareUpdateDocPartCall, "ZORUpdateDocPart", "ZORUPDATEDOCPART", "ZORUpdateDocPart Input",
            "Calling ZORupdateDocPart() SP.", "End of ZORUpdateDocPart()");

// The storage-management token is the resource-item update preparation in every setting but its
// procedure and names.
const WriteCall kPrepareSMSTokenCall =
    renamed(kPrepareUpdateRSItemCall, "ZORPrepareSMSToken", "ZORPREPSMSTOKEN", "ZORPrepSMSToken Input",
            "Call ZORPrepSMSToken SP", "End of ZORPrepSMSToken()");

// Takes its record checks, walk and record size from the same functions and struct as
// kPrepareUpdateRSItemCall, but encodes with a class per record and returns common item results.
// Decode and release must be exchanged as a pair: the release step casts the result list to the
// type the decoder is expected to have stored.
const WriteCall kUpdateItemsCall = {
    .function = "ZORUpdateItems",
    .procedure = "ZORUPDATEITEMS",
    .recordSize = sizeof(_ZOR_UPDATE_ITEM_INSTRUCT),
    .inputTitle = "ZORUpdateItems Input",
    .callingText = "Calling ZORupdateItems() SP.",
    .returnedTitle = "Returned from SP",
    .parseText = "Parse returned Item CLOB..",
    .endText = "End of ZORUpdateItems()",
    .validate = nullptr,
    .validateAll = validateUpdateItems,
    .walk = walkItemUpdate,
    .encode = encodeItemUpdate,
    .decode = instruct::decodeItemResults<instruct::kReplicaUpdate>,
    .release = instruct::releaseItemResults,
    .failingIndexInParam2 = true,
    .commonBindIs7028 = false,
    .token = TokenMarker::InOut,
    .classesMessage = kClassesMessage,
};

}  // namespace

// ---- the result steps the instruct calls share ---------------------------------------------------

void instruct::releaseRSItemResults(WriteResults& out, int16_t count) {
    // The count has to be the one the list was decoded with, since the list itself is passed as a
    // bare pointer. Clearing out afterwards keeps the freed address from being released or handed
    // to the caller later.
    freeRSItemList(static_cast<_ZOR_RSITEM_OUTSTRUCT*>(out.first), count);
    out = {};
}

// Serves both ZORCreateItems and ZORUpdateItems, whose decoders are two instances of one template.
void instruct::releaseItemResults(WriteResults& out, int16_t count) {
    freeItemOutList(static_cast<_ZOR_COMMON_ITEM_OUTSTRUCT*>(out.first), count);
    out = {};
}

// The unnamed parameter is not needed, as the results come from the reply alone.
int32_t instruct::decodeDocPartResults(const ItemContext& ctx, void*, int16_t count, _ZORPARMLOB_STRUCT* reply,
                                       WriteResults& out) {
    _ZOR_COMMON_DOCPART_OUTSTRUCT* list = nullptr;
    // The array is obtained before parsing and is tied to out in this call; nothing later in this
    // function sets out. On failure the code already stored in the return structure is passed up
    // and the reply is not parsed.
    if (resultArray(ctx, count, out, &list)) return ctx.rc->lRC;
    // A parsing error is returned without freeing the list here. Freeing is left to
    // releaseDocPartResults, which reaches the list through out.first, so a second release at this
    // point would free it twice.
    return parseDocPartOutCLOB(ctx, reply, list, count);
}

// Counterpart of decodeDocPartResults for the document creation, the update and its preparation.
void instruct::releaseDocPartResults(WriteResults& out, int16_t count) {
    freeDocPartOutList(static_cast<_ZOR_COMMON_DOCPART_OUTSTRUCT*>(out.first), count);
    out = {};
}

}  // namespace zor

using zor::runWriteCall;

// The typed record pointer loses its type in the shared flow, so the row named here must be one
// whose recordSize and functions fit _ZOR_UPDATE_ITEM_INSTRUCT. No class array follows pRC.
extern "C" ZOR_API int32_t ZORPrepareUpdateRSItem(void* hConnection, void* hSession, int32_t* plLibraryID,
                                                  short* psNumOfItems, _ZOR_UPDATE_ITEM_INSTRUCT* pUpdateItemStruct,
                                                  _ZORRC_STRUCT* pRC) {
    return runWriteCall(zor::kPrepareUpdateRSItemCall, hConnection, hSession, plLibraryID, psNumOfItems,
                        pUpdateItemStruct, pRC);
}

// Takes the same records as ZORPrepareUpdateRSItem and returns its results through the same
// decoder; the procedure and the trace texts make the difference.
extern "C" ZOR_API int32_t ZORPrepareSMSToken(void* hConnection, void* hSession, int32_t* plLibraryID,
                                              short* psNumOfItems, _ZOR_UPDATE_ITEM_INSTRUCT* pUpdateItemStruct,
                                              _ZORRC_STRUCT* pRC) {
    return runWriteCall(zor::kPrepareSMSTokenCall, hConnection, hSession, plLibraryID, psNumOfItems,
                        pUpdateItemStruct, pRC);
}

// The class array stands before pRC in the exported signature but after it in the shared call.
extern "C" ZOR_API int32_t ZORPrepareUpdateDocPart(void* hConnection, void* hSession, int32_t* plLibraryID,
                                                   short* psNumOfItems, _ZOR_UPDATE_DOCPART_INSTRUCT* pDocPartInStruct,
                                                   short* psItemTypeClass, _ZORRC_STRUCT* pRC) {
    return runWriteCall(zor::kPrepareUpdateDocPartCall, hConnection, hSession, plLibraryID, psNumOfItems,
                        pDocPartInStruct, pRC, psItemTypeClass);
}

// Here the flag array comes before the records, the reverse of the update calls. Both are pointers
// handed on by position, so compare the order with the shared call when editing.
extern "C" ZOR_API int32_t ZORCreateItems(void* hConnection, void* hSession, int32_t* plLibraryID, short* psNumOfItems,
                                          short* psStartRSItemFlag, _ZOR_CREATE_ITEM_INSTRUCT* pStartCreateItem,
                                          _ZORRC_STRUCT* pRC) {
    return runWriteCall(zor::kCreateItemsCall, hConnection, hSession, plLibraryID, psNumOfItems, pStartCreateItem, pRC,
                        psStartRSItemFlag);
}

extern "C" ZOR_API int32_t ZORCreateDocPart(void* hConnection, void* hSession, int32_t* plLibraryID,
                                            short* psNumOfItems, _ZOR_CREATE_DOCPART_INSTRUCT* pCreateDocPart,
                                            short* /*psItemTypeClass: accepted, not read*/, _ZORRC_STRUCT* pRC) {
    return runWriteCall(zor::kCreateDocPartCall, hConnection, hSession, plLibraryID, psNumOfItems, pCreateDocPart, pRC);
}

extern "C" ZOR_API int32_t ZORUpdateDocPart(void* hConnection, void* hSession, int32_t* plLibraryID,
                                            short* psNumOfItems, _ZOR_UPDATE_DOCPART_INSTRUCT* pDocPartInStruct,
                                            short* psItemTypeClass, _ZORRC_STRUCT* pRC) {
    return runWriteCall(zor::kUpdateDocPartCall, hConnection, hSession, plLibraryID, psNumOfItems, pDocPartInStruct,
                        pRC, psItemTypeClass);
}

// Unlike the two resource-item entry points, which take the same struct, this one needs the class
// array, because encodeItemUpdate asks for a class for each record.
extern "C" ZOR_API int32_t ZORUpdateItems(void* hConnection, void* hSession, int32_t* plLibraryID, short* psNumOfItems,
                                          _ZOR_UPDATE_ITEM_INSTRUCT* pUpdateItemStruct, short* psItemTypeClass,
                                          _ZORRC_STRUCT* pRC) {
    return runWriteCall(zor::kUpdateItemsCall, hConnection, hSession, plLibraryID, psNumOfItems, pUpdateItemStruct, pRC,
                        psItemTypeClass);
}
