// ZORReindexItem: moving an existing item into another item type.
//
// ZORREINDEXITEM, markers from 10 on: 10 in INTEGER the library id as the caller gives it, 11/12
// in/out the data stream (the request; on return the item result), 13 in SMALLINT the connection's
// transaction flag, 14 in/out CHAR(26) the connection's transaction id (the returned one replaces
// it), 15 in/out CHAR(256) a transaction token, sent empty and not read back.
//
// The request: the create-item record with the target type's class, the version flag, the
// remove-from-auto-folder flag and the link option, with the auto-link record for options 1 and 2.
// The move is committed before the reply (one item result, creation layout) is read.
#include <new>

#include "items/instruct.h"
#include "items/writeflow.h"
#include "runtime/admin.h"
#include "runtime/call.h"

namespace zor {

namespace {

constexpr const char* kFunction = "ZORReindexItem";
constexpr const char* kFnValidate = "validateReindexItem";
constexpr const char* kFnBuild = "buildReindexItemCLOB";
constexpr size_t kTokenWidth = 256;

int32_t refuse(const ItemContext& ctx, const char* message) {
    return itemFailure(ctx, kFnValidate, __LINE__, ZOR_RC_INVALID_PARAMETER, message);
}

// The request, its item, base item and root component, in the order they are reached; `unreadable`:
// the request failed the probe of the call's arguments. The root's attribute list must be readable
// even when the component has no attributes.
int32_t validateReindexItem(const ItemContext& ctx, const _ZOR_REINDEX_ITEM_INSTRUCT* r, bool unreadable) {
    if (unreadable) return refuse(ctx, "Error - Invalid pointer: pReindexItem");
    const _ZOR_CREATE_ITEM_INSTRUCT* item = r->pCreateItem;
    if (CheckPointer(item, 1)) return refuse(ctx, "Error - Invalid pointer: pCreateItem");
    const _ZOR_CREATE_BASEITEM_INSTRUCT* base = item->pBaseItem;
    if (CheckPointer(base, 1)) return refuse(ctx, "Error - Invalid pointer: pBaseItem");
    if (base->bComponent != 1) return refuse(ctx, "Error Invalid pBaseItem->bComponent");
    const _ZOR_COMPONENT_INSTRUCT* root = base->pComponent;
    if (CheckPointer(root, 1) ||
        !recordsReadable(root->pAttributeValueList, root->sNumOfAttrs, sizeof(_ZOR_ATTRIBUTEVALUE_INSTRUCT)))
        return refuse(ctx, "Error - Invalid pointer: pBaseItem");
    return 0;
}

// The request, then what it leads to, one level at a time.
void probeRequestAhead(ProbeAhead& ahead, const _ZOR_REINDEX_ITEM_INSTRUCT* request) {
    ahead.walk([&](const ProbeAhead::Level& level) {
        level.record(request, [](const ProbeAhead::Level& below, const _ZOR_REINDEX_ITEM_INSTRUCT& r) {
            below.record(r.pCreateItem, [](const ProbeAhead::Level& l, const _ZOR_CREATE_ITEM_INSTRUCT& item) {
                instruct::walkCreateItem(l, item, AttrText::ByTerminator);
                // The root's attribute list is checked even when it holds no attribute.
                l.record(item.pBaseItem, [](const ProbeAhead::Level& b, const _ZOR_CREATE_BASEITEM_INSTRUCT& base) {
                    b.record(base.pComponent, [](const ProbeAhead::Level& c, const _ZOR_COMPONENT_INSTRUCT& root) {
                        c.record(root.pAttributeValueList);
                    });
                });
            });
            walkLinkOption(below, r.sLinkOption, r.pAutoLinkStruct);
        });
    });
}

int32_t buildReindexItemCLOB(const ItemContext& ctx, _ZOR_REINDEX_ITEM_INSTRUCT* r, int16_t itemTypeClass,
                             _ZORPARMLOB_STRUCT* ps) {
    if (int32_t code = instruct::buildCreateItemInCLOB(ctx, r->pCreateItem, itemTypeClass, ps))
        return itemFailure(ctx, kFnBuild, __LINE__, code, "Create Item datastream build error");
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_VERSION_FLAG, r->sVersionFlag),
                                         pe::i16(ZOR_ELEM_REMOVE_FROM_AUTOFLDR, r->fRemoveFromAutoFolder)}))
        return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorLower);
    return buildLinkOption(ctx, r->sLinkOption, r->pAutoLinkStruct, ps, kFnBuild);
}

// The item result until it is handed over.
struct ResultHolder {
    _ZOR_COMMON_ITEM_OUTSTRUCT* item = nullptr;
    ResultHolder() = default;
    ResultHolder(const ResultHolder&) = delete;
    ResultHolder& operator=(const ResultHolder&) = delete;
    ~ResultHolder() { instruct::freeCommonItemOut(item); }
};

int32_t reindex(Call& call, int32_t* plLibraryID, short* psItemTypeClass, _ZOR_REINDEX_ITEM_INSTRUCT* pReindexItem,
                bool& transactionOpen) {
    _ZORRC_STRUCT* pRC = call.rc();
    _ZORCONNECTSTRUCT* conn = call.connection();
    const ItemContext ctx{conn, call.session(), pRC};
    if (call.argumentBad(0)) {
        call.trace("Exit - Invalid pointer - plLibraryID");
        return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
    }
    if (call.argumentBad(1)) {
        call.trace("Exit - Invalid pointer - psItemTypeClass");
        return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
    }
    // The request and what it leads to, one level at a time, ahead of the checks and the encoding.
    ProbeAhead ahead;
    if (!call.argumentBad(2)) probeRequestAhead(ahead, pReindexItem);
    if (validateReindexItem(ctx, pReindexItem, call.argumentBad(2))) return call.exit();

    StreamHolder stream(conn, pRC);
    if (int32_t code = stream.start()) return pRC->lRC = code;
    const int32_t built = buildReindexItemCLOB(ctx, pReindexItem, *psItemTypeClass, stream.get());
    ahead.finish();
    if (int32_t code = built) {
        stream.release();
        return pRC->lRC = code;
    }

    if (call.bindCommon() != 0) {
        stream.release();
        return pRC->lRC = ZOR_RC_BIND_COMMON_PARMS_ERROR;
    }
    const int32_t libraryID = *plLibraryID;
    const int16_t tranFlag = conn->sTran;
    char tranID[kTranIDWidth + 1];
    copyTranID(tranID, conn->szTranID);
    char token[kTokenWidth + 1] = {};
    call.in(libraryID);
    call.stream(stream.ps(), true);
    call.in(tranFlag);
    call.outText(tranID, kTranIDWidth, sizeof tranID, true, SQL_CHAR);
    call.outText(token, kTokenWidth, sizeof token, true, SQL_CHAR);
    if (pRC->lRC != 0) {
        stream.release();
        return call.exit();
    }

    // Either failure is rolled back; a failed execution returns 7015 with its diagnostics alone.
    transactionOpen = true;
    call.execute("Call ReindexItem SP", /*rollbackOnFailure=*/true, __LINE__);
    transactionOpen = pRC->lRC == 0;
    if (call.executeFailed()) {
        stream.release();
        return pRC->lRC;
    }
    if (call.traceOn(ZOR_TRACE_DATA))
        call.trace("Returned from SP",
                   {tp::num("lRC         ", pRC->lRC), tp::num("lReason     ", pRC->lReason),
                    tp::num("lExtRC      ", pRC->lExtRC), tp::num("lExtReason  ", pRC->lExtReason)});
    if (pRC->lRC != 0) {
        stream.release();
        return call.exit();
    }
    // The move is committed before its reply is read; a failed commit hands nothing back.
    transactionOpen = false;
    if (call.commit() != 0) {
        stream.release();
        return call.exit();
    }
    copyTranID(conn->szTranID, tranID);

    ResultHolder result;
    _ZORPARMLOB_STRUCT reply{};
    int32_t code = call.streamReply(stream.ps(), reply);
    if (code != 0) {
        itemFailure(ctx, kFunction, __LINE__, code, kParseError);
    } else if (!allocateOne(&result.item)) {
        code = pRC->lRC = ZOR_RC_NO_MEMORY;
    } else {
        code = instruct::parseItemOutCLOB(ctx, &reply, result.item, instruct::kReplicaCreate);
    }
    stream.release();
    if (code != 0) {
        pRC->lRC = code;
        return call.exit();
    }
    pRC->lParam1 = -1;
    pRC->pParam1 = result.item;
    result.item = nullptr;
    return call.finish();
}

}  // namespace

}  // namespace zor

extern "C" ZOR_API int32_t ZORReindexItem(void* hConnection, void* hSession, int32_t* plLibraryID,
                                          short* psItemTypeClass, _ZOR_REINDEX_ITEM_INSTRUCT* pReindexItem,
                                          _ZORRC_STRUCT* pRC) {
    using namespace zor;
    try {
        Call call(kFunction, hConnection, hSession, pRC, {plLibraryID, psItemTypeClass, pReindexItem});
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare("ZORREINDEXITEM", 15);
        if (!sqlOk(prep)) return prep;
        call.setTimingLabel("End of ZORReindexItem()");
        bool transactionOpen = false;
        try {
            return reindex(call, plLibraryID, psItemTypeClass, pReindexItem, transactionOpen);
        } catch (const std::bad_alloc&) {
            pRC->lRC = ZOR_RC_NO_MEMORY;
            pRC->pParam1 = nullptr;
            if (transactionOpen) call.rollback();
            return pRC->lRC;
        }
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}
