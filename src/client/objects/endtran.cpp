// Ending object transactions and transaction tokens.
//
// ZOREndTran reports the connection's object-transaction list to the library server in one call of
// ZORUPDATEOBJDATA and commits or rolls back. Markers from 10 on: 10 in INTEGER the library id (1),
// 11 in SMALLINT the number of records, 12/13 in the data stream, 14 out SMALLINT the index of the
// record the procedure refused, 15 in SMALLINT the connection's sTran, 16 in/out CHAR(26) its
// szTranID, 17 out CHAR(256) a transaction token (received, not used).
//
// Each object record travels as one update record (buildUpdateObjDataCLOB): the item and its two
// versions, two system attribute values, and a text-index reference naming the object, whose
// resource-manager fields come from the connection's resource-manager list (the entry with the
// object's code; empty texts and port 0 without one). The records are made zeroed, inside the call.
// A commit that succeeds ends the transaction: the flag, the id and the object list are emptied, so
// the same records are never reported twice.
//
// ZORGenTranToken asks ZORGENTRANTOKEN (10 in CHAR(26) the transaction id, 11 out CHAR(32) the
// token) for the token of a transaction. It commits nothing: the work stays in the caller's
// transaction. A refusal is rolled back.
#include <cstdio>
#include <cstring>

#include "items/instruct.h"
#include "items/itemstream.h"
#include "items/writeflow.h"
#include "runtime/admin.h"
#include "runtime/call.h"

namespace zor {

namespace {

constexpr const char* kEndTran = "ZOREndTran";
constexpr const char* kGenTranToken = "ZORGenTranToken";
constexpr const char* kFnBuild = "buildUpdateObjDataCLOB()";

// The record one object travels as.
struct _ZOR_UPDATE_OBJDATA_INSTRUCT {
    char szRelVersion[129];
    short sReplicationFlag;
    char szItemID[27];
    short sBaseVersionID;
    short sNewVersionID;
    short bCheckIn;
    short sNumOfAttrs;
    _ZOR_ATTRIBUTEVALUE_INSTRUCT* pAttributeStruct;
    short bRUKRefFlag;
    _ZOR_RUKREF_INSTRUCT* pRUKRef;
};

// The system attributes every object record carries: ids 11 and 12 of composite 3, small integers.
constexpr int32_t kSystemComposite = 3;
constexpr int32_t kSystemAttrs[2][2] = {{11, 3}, {12, 1}};  // attribute id, value
constexpr int16_t kSystemAttrCount = 2;
constexpr const char* kRelVersion = "8.2.0.00";
constexpr const char* kObjectCollection = "COLL1";
constexpr const char* kPrefetchCollection = "COLL2";
constexpr double kReportedLength = 1000.0;
constexpr int16_t kAccessTokenType = 1;
constexpr SQLULEN kTokenWidth = 256;
constexpr SQLULEN kGenTokenWidth = 32;
constexpr size_t kMaxTranIDLength = 26;

// Copies a text field of another record into `to`, never past either field, always terminated.
template <size_t N, size_t M>
void copyField(char (&to)[N], const char (&from)[M]) {
    constexpr size_t most = (N < M ? N : M) - 1;
    const size_t n = strnlen(from, most);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

template <size_t N>
void copyText(char (&to)[N], const char* from) {
    const size_t n = strnlen(from, N - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// ---- the update record --------------------------------------------------------------------------

int32_t buildUpdateObjDataCLOB(const ItemContext& ctx, _ZOR_UPDATE_OBJDATA_INSTRUCT* d, _ZORPARMLOB_STRUCT* ps) {
    _ZORCONNECTSTRUCT* conn = ctx.conn;
    if (levelOn(conn, ZOR_TRACE_FLOW)) ZORTrace(conn, kFnBuild, __LINE__, "Entry");
    copyText(d->szRelVersion, kRelVersion);
    d->sReplicationFlag = 0;
    _ZOR_RUKREF_INSTRUCT* ref = d->pRUKRef;
    ref->szObjectToken[0] = '\0';
    ref->sAccessTokenType = kAccessTokenType;
    d->bRUKRefFlag = 1;

    if (levelOn(conn, ZOR_TRACE_DATA)) {
        ZORTrace(conn, kFnBuild, __LINE__, "UpdateObjData Structure",
                 {tp::text("ItemID      ", d->szItemID), tp::num("BaseVersn   ", d->sBaseVersionID),
                  tp::num("NewVersn    ", d->sNewVersionID), tp::num("CheckIn     ", d->bCheckIn),
                  tp::num("NumOfAttrs  ", d->sNumOfAttrs)});
    }
    if (d->sNumOfAttrs > 0 && !recordsReadable(d->pAttributeStruct, d->sNumOfAttrs, sizeof *d->pAttributeStruct))
        return itemFailure(ctx, kFnBuild, __LINE__, ZOR_RC_INVALID_ATTR_LIST,
                           "Error- pObjData->pAttributeStruct when sNumOfAttrs>0 ");

    if (int32_t code = ZORParmBuild(ps, {pe::text(ZOR_ELEM_API_VERSION, d->szRelVersion),
                                         pe::i16(ZOR_ELEM_REPLICATION_FLAG, d->sReplicationFlag),
                                         fixedText(ZOR_ELEM_ITEM_ID, d->szItemID, kItemIDWidth),
                                         pe::i16(ZOR_ELEM_VERSION_ID, d->sBaseVersionID),
                                         pe::i16(ZOR_ELEM_VERSION_ID, d->sNewVersionID),
                                         pe::i16(ZOR_ELEM_CHECKIN, d->bCheckIn),
                                         pe::i16(ZOR_ELEM_NUM_OF_ATTRS, d->sNumOfAttrs)}))
        return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorLower);
    for (int16_t i = 0; i < d->sNumOfAttrs; ++i) {
        const _ZOR_ATTRIBUTEVALUE_INSTRUCT& a = d->pAttributeStruct[i];
        if (levelOn(conn, ZOR_TRACE_DATA)) {
            ZORTrace(conn, kFnBuild, __LINE__, "System AttrValue Input",
                     {tp::num("AttributeID ", a.lAttributeID), tp::num("CompositeID ", a.lCompositeAttrID),
                      tp::num("AttributeLength", a.lAttributeLength), tp::num("AttributeType", a.sAttributeType)});
        }
        if (int32_t code = instruct::buildAttrCLOB(ctx, &a, ps))
            return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorLower);
    }
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_RUK_REF_FLAG, d->bRUKRefFlag)}))
        return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorLower);
    if (levelOn(conn, ZOR_TRACE_DATA)) {
        // The key and the token are not written.
        ZORTrace(conn, kFnBuild, __LINE__, "RUKRef structure input",
                 {tp::text("ItemID      ", ref->szItemID), tp::num("VersionID   ", ref->sVersionID),
                  tp::text("UserID      ", ref->szUserID), tp::text("INetAddr    ", ref->szINetAddr),
                  tp::text("SMSCollName ", ref->szSMSCollName), tp::text("ExtObjName  ", ref->szExtObjName),
                  tp::text("RMAccessData", ref->szRMAccessData), tp::num("lPort       ", ref->lPort),
                  tp::num("AccessType  ", ref->sAccessTokenType), tp::text("PrfCollName ", ref->szPrfCollName)});
    }
    if (int32_t code = instruct::buildRUKRefCLOB(ctx, ref, ps))
        return itemFailure(ctx, kFnBuild, __LINE__, code, kBuildErrorLower);
    if (levelOn(conn, ZOR_TRACE_FLOW)) ZORTrace(conn, kFnBuild, __LINE__, "Exit");
    return 0;
}

// The entry of the resource-manager list with this code, or null (only the counted entries are read).
const _ZORRMTRXSTRUCT* rmEntry(const _ZORCONNECTSTRUCT* c, int16_t code) {
    for (int16_t i = 0; i < c->sNumOfRMgrs; ++i)
        if (c->pRMTrxStruct[i].sRMCode == code) return &c->pRMTrxStruct[i];
    return nullptr;
}

// Appends the update record of object record `o`.
int32_t appendObject(const ItemContext& ctx, const _ZOROBJTRXSTRUCT& o, _ZORPARMLOB_STRUCT* ps) {
    _ZOR_ATTRIBUTEVALUE_INSTRUCT attrs[kSystemAttrCount] = {};
    for (int16_t i = 0; i < kSystemAttrCount; ++i) {
        attrs[i].lAttributeID = kSystemAttrs[i][0];
        attrs[i].lCompositeAttrID = kSystemComposite;
        attrs[i].lAttributeLength = 2;
        attrs[i].sAttributeType = ATTRTYPE_SMALLINT;
        attrs[i].AttributeValue.sValue = static_cast<short>(kSystemAttrs[i][1]);
    }
    _ZOR_RUKREF_INSTRUCT ref{};
    copyField(ref.szItemID, o.szItemID);
    ref.sVersionID = o.sNewVersionID;
    if (const _ZORRMTRXSTRUCT* rm = rmEntry(ctx.conn, o.sRMCode)) {
        copyField(ref.szUserID, rm->szUserID);
        copyField(ref.szINetAddr, rm->szINetAddr);
        copyField(ref.szRMAccessData, rm->szRMAccessData);
        copyField(ref.szEncryptionKey, rm->szEncryptionKey);
        ref.lPort = rm->lPort;
    }
    copyText(ref.szSMSCollName, kObjectCollection);
    copyField(ref.szExtObjName, o.szObjectName);
    copyText(ref.szPrfCollName, kPrefetchCollection);
    ref.dResourceLength = kReportedLength;

    _ZOR_UPDATE_OBJDATA_INSTRUCT d{};
    copyField(d.szItemID, o.szItemID);
    d.sBaseVersionID = o.sBaseVersionID;
    d.sNewVersionID = o.sNewVersionID;
    d.sNumOfAttrs = kSystemAttrCount;
    d.pAttributeStruct = attrs;
    d.pRUKRef = &ref;
    const int32_t code = buildUpdateObjDataCLOB(ctx, &d, ps);
    explicit_bzero(ref.szEncryptionKey, sizeof ref.szEncryptionKey);
    return code;
}

// The first record of either list that cannot be read whole: 7123 with its index and address.
bool listsUnreadable(Call& call) {
    _ZORCONNECTSTRUCT* c = call.connection();
    _ZORRC_STRUCT* rc = call.rc();
    auto refuse = [&](const char* message, const void* list, size_t index, size_t size) {
        call.trace(message);
        rc->lParam1 = static_cast<int32_t>(index);
        rc->pParam1 = const_cast<char*>(static_cast<const char*>(list) + index * size);
        rc->lRC = ZOR_RC_INVALID_PARAMETER;
        return true;
    };
    if (c->sNumOfObjects < 0 || c->sNumOfRMgrs < 0) {
        call.trace(c->sNumOfObjects < 0 ? "Invalid number of object transactions"
                                        : "Invalid number of RM transactions");
        rc->lRC = ZOR_RC_INVALID_PARAMETER;
        return true;
    }
    const size_t objects = static_cast<size_t>(c->sNumOfObjects);
    size_t bad = firstIncompleteRecord(c->pObjTrxStruct, objects, sizeof *c->pObjTrxStruct);
    if (bad < objects)
        return refuse("Invalid pointer pObjTrxStruct ", c->pObjTrxStruct, bad, sizeof *c->pObjTrxStruct);
    const size_t rms = static_cast<size_t>(c->sNumOfRMgrs);
    bad = firstIncompleteRecord(c->pRMTrxStruct, rms, sizeof *c->pRMTrxStruct);
    if (bad < rms) return refuse("Invalid pointer pRMTrxStruct ", c->pRMTrxStruct, bad, sizeof *c->pRMTrxStruct);
    return false;
}

void traceFirstRecords(Call& call) {
    const _ZORCONNECTSTRUCT* c = call.connection();
    // The records may have been filled by the application: every text is bounded by its field.
    if (c->sNumOfObjects > 0) {
        const _ZOROBJTRXSTRUCT& o = c->pObjTrxStruct[0];
        call.trace("ObjTrx Structure I/P",
                   {tp::num("StructID    ", o.lStructID), tp::text("ItemID      ", o.szItemID, true, sizeof o.szItemID),
                    tp::num("BaseVersn   ", o.sBaseVersionID), tp::num("NewVersn    ", o.sNewVersionID),
                    tp::text("ObjectName  ", o.szObjectName, true, sizeof o.szObjectName),
                    tp::num("RMCode      ", o.sRMCode)});
    }
    if (c->sNumOfRMgrs > 0) {
        const _ZORRMTRXSTRUCT& r = c->pRMTrxStruct[0];
        call.trace("RMTrx structure input",
                   {tp::num("StructID    ", r.lStructID), tp::num("RMCode      ", r.sRMCode),
                    tp::text("INetAddr    ", r.szINetAddr, true, sizeof r.szINetAddr), tp::num("lPort       ", r.lPort),
                    tp::text("UserID      ", r.szUserID, true, sizeof r.szUserID),
                    tp::text("ChangedTS   ", r.szChangedTS, true, sizeof r.szChangedTS),
                    tp::text("RMAgent     ", r.szRMAccessData, true, sizeof r.szRMAccessData)});
    }
}

int32_t endTran(Call& call, bool& transactionOpen) {
    _ZORRC_STRUCT* rc = call.rc();
    _ZORCONNECTSTRUCT* c = call.connection();
    const ItemContext ctx{c, call.session(), rc};

    std::fputs("Entering endtr API\n", stdout);
    if (listsUnreadable(call)) return call.exit();
    if (call.traceOn(ZOR_TRACE_DATA)) traceFirstRecords(call);
    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Verify input pointers are OK.");

    const int16_t count = c->sNumOfObjects;
    StreamHolder stream(c, rc);
    if (int32_t code = stream.start()) return rc->lRC = code;
    for (int16_t i = 0; i < count; ++i) {
        if (int32_t code = appendObject(ctx, c->pObjTrxStruct[i], stream.get())) {
            stream.release();
            // The record of the list: the update record made from it is gone once the call returns.
            rc->lParam1 = i;
            rc->pParam1 = &c->pObjTrxStruct[i];
            return rc->lRC = code;
        }
    }

    if (call.bindCommon() != 0) {
        stream.release();
        return rc->lRC = ZOR_RC_BIND_COMMON_PARMS_ERROR;
    }
    if (call.traceOn(ZOR_TRACE_DATA)) call.trace("Bind appl parameters", {tp::num("NumOfItems  ", count)});
    const int32_t libraryID = 1;
    int16_t refused = -1;
    const int16_t tranFlag = c->sTran;
    char tranID[kTranIDWidth + 1];
    copyTranID(tranID, c->szTranID);
    char token[kTokenWidth + 1] = {};
    call.in(libraryID);
    call.in(count);
    call.stream(stream.ps(), false);
    call.out(refused);
    call.in(tranFlag);
    call.outText(tranID, kTranIDWidth, sizeof tranID, true, SQL_CHAR);
    call.outText(token, kTokenWidth, sizeof token, false, SQL_CHAR);
    if (rc->lRC != 0) {
        stream.release();
        call.trace("ZOR Bind parameter error.");
        return call.exit();
    }

    transactionOpen = true;
    call.execute("Call SP", /*rollbackOnFailure=*/false, __LINE__);
    stream.release();
    explicit_bzero(token, sizeof token);
    if (call.executeFailed()) {
        transactionOpen = false;
        call.rollback();
        return call.exit();
    }
    if (rc->lRC != 0) {  // rolled back; the list and the flag stay for another attempt
        call.trace("Returned from ZORUpdateObjData API with non-zero RC");
        if (refused >= 0 && refused < count)
            call.trace("Input", {tp::text("ItemID      ", c->pObjTrxStruct[refused].szItemID, true,
                                          sizeof c->pObjTrxStruct[refused].szItemID)});
        transactionOpen = false;
        call.rollback();
        copyTranID(c->szTranID, tranID);
        return call.exit();
    }

    call.trace("Connect to the Object Servers");
    transactionOpen = false;
    // A failed commit left nothing behind on the server: the transaction stays as it was.
    if (call.commit() != 0) {
        copyTranID(c->szTranID, tranID);
        return call.exit();
    }
    c->sTran = 0;
    std::memset(c->szTranID, 0, sizeof c->szTranID);
    c->sNumOfObjects = 0;
    return call.finish();
}

}  // namespace

}  // namespace zor

using namespace zor;

extern "C" ZOR_API int32_t ZOREndTran(void* hConnection, void* hSession, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        Call call(kEndTran, hConnection, hSession, pRC);
        if (call.check()) return call.check();
        const SQLRETURN prep = call.prepare("ZORUPDATEOBJDATA", 17);
        if (!sqlOk(prep)) return static_cast<int32_t>(prep);
        bool transactionOpen = false;
        try {
            return endTran(call, transactionOpen);
        } catch (const std::bad_alloc&) {
            pRC->lRC = ZOR_RC_NO_MEMORY;
            if (transactionOpen) call.rollback();
            return pRC->lRC;
        }
    });
}

extern "C" ZOR_API int32_t ZORGenTranToken(void* hConnection, void* hSession, const char* pszTranID,
                                           char* pszTranToken, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        Call call(kGenTranToken, hConnection, hSession, pRC, {pszTranID, pszTranToken});
        if (call.check()) return call.check();
        const SQLRETURN prep = call.prepare("ZORGENTRANTOKEN", 11);
        if (!sqlOk(prep)) return static_cast<int32_t>(prep);
        const size_t idLength = call.argumentBad(0) ? 0 : strnlen(pszTranID, kMaxTranIDLength + 1);
        if (idLength == 0 || idLength > kMaxTranIDLength) {
            call.trace("Invalid pointer/length to TranID");
            return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
        }
        // The token is written into the caller's buffer: all of its 33 bytes must be there.
        if (!recordsWhole(pszTranToken, 1, kGenTokenWidth + 1)) {
            call.trace("Invalid pointer to TranToken");
            return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
        }
        if (call.traceOn(ZOR_TRACE_DATA)) call.trace("Input", {tp::text("TranID      ", pszTranID)});
        if (call.bindCommon() != 0) return call.exit();
        call.inText(pszTranID, kTranIDWidth, static_cast<SQLLEN>(kTranIDWidth + 1));
        call.outText(pszTranToken, kGenTokenWidth, static_cast<SQLLEN>(kGenTokenWidth + 1));
        if (pRC->lRC != 0) return call.exit();
        // A refusal (or a failed execution) is rolled back; success is left to the caller's commit.
        call.execute("Call SP ZORgen_TranToken", /*rollbackOnFailure=*/true, __LINE__);
        if (pRC->lRC != 0) return call.exit();
        return call.finish();
    });
}
