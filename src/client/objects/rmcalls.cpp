// The calls resource managers make to the library server: where the replicas of items lie
// (ZORGETREPLICAS), the queue of objects to delete (ZORGETTOBEDELETED), a replica imported
// (ZORRMIMPORTREPLICA), an object checked out for a move (ZORRMCHECKOUT) and its new placement
// ("ZORUpdateRMObject", the one procedure named in mixed case). Each is one procedure on the call
// skeleton; the server decides everything and the calls hand back what it returns.
//
// Markers from 10 on:
//   ZORGETREPLICAS      10 in SMALLINT token type, 11 in/out SMALLINT items (back: tokens), 12/13
//                       the stream in/out (items in; with token type 1 the tokens out); a result set
//                       of replicas
//   ZORGETTOBEDELETED   10/11 the stream in/out (acknowledged objects in; the queue out), 12 in
//                       CHAR(128) the resource manager's name, 13 in/out INTEGER the count, 14 in
//                       SMALLINT the action; for ZOR_TBD_LIST_ROWS a result set of the queue
//   ZORRMIMPORTREPLICA  10 in CHAR(128) the release, 11 in SMALLINT the count, 12/13 the stream in
//   ZORRMCHECKOUT       10 to 16 in: replication flag, CHAR(26) item id, version, source and target
//                       codes; 17 out CHAR(26) transaction id, 18 and 19 out CHAR(256) the
//                       transaction and object tokens
//   ZORUpdateRMObject   10 to 23 in: library id, CHAR(26) transaction id, caller id, CHAR(26) item
//                       id, version, source and target codes, FLOAT length, CHAR(128) object name,
//                       CHAR(26) created and updated, check-in flag
//
// Counts the server returns are checked against the reply before anything is allocated for them;
// a negative count hands back nothing (and stays in lParam1). Every failure after the execution is
// rolled back, and a failure hands nothing back. Results are plain allocations released with free().
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "items/itemstream.h"
#include "objects/arguments.h"
#include "objects/definitions.h"
#include "runtime/admin.h"
#include "runtime/call.h"
#include "runtime/columns.h"

namespace zor {

namespace {

constexpr const char* kBeginBuild = "Begin Item Level ZORParmBuild()...";
constexpr const char* kBuildFailed = "ZORParmBuild() Error.";
constexpr const char* kCallSP = "Call stored procedure";
constexpr size_t kIDWidth = 26;        // item ids, transaction ids and time stamps
constexpr size_t kNameWidth = 128;     // resource-manager names, releases, object names
constexpr size_t kTokenWidth = 256;    // transaction and object tokens

// An argument check that ends the call at once: its message at any trace level, 7123.
int32_t refuseArgument(Call& call, const char* message) {
    call.trace(message);
    return call.rc()->lRC = ZOR_RC_INVALID_PARAMETER;
}

// Not every byte of the caller's `count` records of T can be read (NULL with a count above 0 included).
template <class T>
bool arrayBad(const T* records, int32_t count) {
    return !recordsWhole(records, count, sizeof(T));
}

// Appends `count` request records, each traced first under the data bit; a failure is 7004 with the
// record named in the block (the flow entry "ZORParmBuild() Error.").
template <class T, size_t N>
int32_t appendRequest(Call& call, _ZORPARMLOB_STRUCT* ps, const FieldSpec (&schema)[N], T* records, int32_t count,
                      void (*traceRecord)(Call&, const T&)) {
    for (int32_t i = 0; i < count; ++i) {
        if (call.traceOn(ZOR_TRACE_DATA)) traceRecord(call, records[i]);
        if (appendRecords(ps, schema, &records[i], 1, sizeof(T)).code != 0) {
            _ZORRC_STRUCT* rc = call.rc();
            rc->lParam1 = i;
            rc->pParam1 = &records[i];
            if (call.traceOn(ZOR_TRACE_FLOW)) call.trace(kBuildFailed);
            return rc->lRC = ZOR_RC_STREAM_BUILD_ERROR;
        }
    }
    return 0;
}

// A plain allocation until it is handed over.
struct Owned {
    void* p = nullptr;
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { std::free(p); }
    void* release() {
        void* out = p;
        p = nullptr;
        return out;
    }
};

// The rows of the result set into `out` (NULL for none), each traced as a continuation line under
// the data bit after `title`. A failure leaves its code in lRC (7015 for the columns and the fetch,
// 7000 for memory) and the rows released.
int32_t readRows(Call& call, const RowSchema& schema, const char* title, std::string (*dump)(const void* row),
                 ListRows& out) {
    _ZORRC_STRUCT* rc = call.rc();
    RowReader reader(call, schema);
    if (reader.bind() != 0) return rc->lRC;
    if (call.traceOn(ZOR_TRACE_DATA)) call.trace(title);
    const RowReader::Fetched f = reader.readAll([&](void* row) {
        if (call.traceOn(ZOR_TRACE_DATA))
            traceOrLose([&] { call.trace("<CONTINUE>", {tp::label(dump(row).c_str())}); });
    });
    if (f == RowReader::Fetched::OverCap) return rc->lRC = ZOR_RC_NO_MEMORY;
    if (f != RowReader::Fetched::End) return rc->lRC;
    return reader.handOut(out);
}

// The end of a call whose rows or reply could not be read: the cursor closed, the work rolled back.
int32_t abandon(Call& call) {
    call.closeCursor();
    call.rollback();  // a failed rollback leaves its own 7015
    return call.rc()->lRC;
}

// The `count` records of T of the reply (none for count <= 0, the count bounded by the reply's bytes,
// at least `recordBytes` BLOB bytes a record), each read by read(reply, record), into `block`. 0, or
// the code of a reply that cannot be read, in lRC and traced at any level.
template <class T, class Read>
int32_t readReply(Call& call, StreamHolder& stream, int32_t count, size_t recordBytes, Owned& block, Read read) {
    const ItemContext ctx{call.connection(), call.session(), call.rc()};
    _ZORPARMLOB_STRUCT reply{};
    if (int32_t code = call.streamReply(stream.ps(), reply))
        return itemFailure(ctx, call.function(), __LINE__, code, kParseError);
    T* list = nullptr;
    const int32_t code = parseRecords(ctx, &reply, count, recordBytes, &list, call.function(),
                                      [&](T& record) { return read(reply, record); });
    block.p = list;
    return code;
}

// ---- ZORGetReplicas -------------------------------------------------------------------------------

constexpr FieldSpec kReplicaRequest[] = {
    {ZOR_ELEM_ITEM_ID, PARM_TYPE_CHAR, offsetof(_ZOR_GET_REPLICA_INSTRUCT, szItemID), kIDWidth},
    {ZOR_ELEM_VERSION_ID, PARM_TYPE_SHORT, offsetof(_ZOR_GET_REPLICA_INSTRUCT, sVersionID), 2},
    {ZOR_ELEM_ITEM_TYPE_VIEW_ID, PARM_TYPE_LONG, offsetof(_ZOR_GET_REPLICA_INSTRUCT, lItemTypeViewID), 4},
    {ZOR_ELEM_COMP_TYPE_REF, PARM_TYPE_LONG, offsetof(_ZOR_GET_REPLICA_INSTRUCT, lCompTypeID), 4},
};

void traceReplicaRequest(Call& call, const _ZOR_GET_REPLICA_INSTRUCT& r) {
    call.trace("Parse Input", {tp::text("ItemID      ", r.szItemID, true, sizeof r.szItemID),
                               tp::num("VersionID   ", r.sVersionID), tp::num("ItemTypeView", r.lItemTypeViewID),
                               tp::num("CompTypeID  ", r.lCompTypeID)});
}

constexpr ColumnSpec kReplicaColumns[] = {
    col::text(1, offsetof(_GETREPLICASSTRUCT, szItemID), 27, 27),
    col::i16(2, offsetof(_GETREPLICASSTRUCT, sVersionID)),
    col::i16(3, offsetof(_GETREPLICASSTRUCT, sRMCode)),
    col::i16(4, offsetof(_GETREPLICASSTRUCT, sSMSCollCode)),
    col::i16(5, offsetof(_GETREPLICASSTRUCT, sResourceFlag)),
    col::i32(6, offsetof(_GETREPLICASSTRUCT, lResourceLength)),
    col::text(7, offsetof(_GETREPLICASSTRUCT, szObjectCreated), 27, 27),
    col::text(8, offsetof(_GETREPLICASSTRUCT, szObjectUpdated), 27, 27),
    col::i16(9, offsetof(_GETREPLICASSTRUCT, sPriority)),
    col::i16(10, offsetof(_GETREPLICASSTRUCT, sRMFlags)),
};
const RowSchema kReplicaRows{kReplicaColumns, sizeof(_GETREPLICASSTRUCT)};

std::string dumpReplica(const void* row) {
    const auto& r = *static_cast<const _GETREPLICASSTRUCT*>(row);
    return format("ItemID %s VersionID %.4d RMCode %.4d SmsCollCode %.3d ResourceFlag %.3d ResourceLength %d "
                  "ObjectCreated %s ObjectUpdated %s Priority %.3d RMFlags %.3d",
                  r.szItemID, r.sVersionID, r.sRMCode, r.sSMSCollCode, r.sResourceFlag, r.lResourceLength,
                  r.szObjectCreated, r.szObjectUpdated, r.sPriority, r.sRMFlags);
}

// Smallest BLOB share of one token of the reply: a CHAR and a SHORT and a CHAR element.
constexpr size_t kTokenRecordBytes = kElemChar + kElemShort + kElemChar;

constexpr int16_t kTokensWanted = 1;

int32_t getReplicas(Call& call, short* psObjTokenType, short* psNumOfItems, _ZOR_GET_REPLICA_INSTRUCT* items,
                    _ZOR_OBJECT_TOKEN_OUTSTRUCT** ppObjectTokens) {
    _ZORRC_STRUCT* rc = call.rc();
    auto refuse = [&](const char* message) { return refuseArgument(call, message); };
    if (call.argumentBad(0)) return refuse("Invalid pointer to NumofItems");
    if (call.argumentBad(1)) return refuse("Invalid pointer to ObjTokenType");
    const int16_t tokenType = *psObjTokenType;
    int16_t count = *psNumOfItems;
    if (count < 0) return refuse("Invalid value - NumofItems < 0");
    if (arrayBad(items, count)) return refuse("Invalid pointer to GetReplicaStruct");
    const bool tokens = tokenType == kTokensWanted;
    if (tokens && arrayBad(ppObjectTokens, 1)) return refuse("Invalid pointer to ObjectTokens");
    if (call.traceOn(ZOR_TRACE_DATA))
        call.trace("Input", {tp::num("NumOfItems  ", count), tp::num("ObjTokenType", tokenType)});
    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace(kBeginBuild);

    StreamHolder stream(call.connection(), rc);
    if (int32_t code = stream.start()) return rc->lRC = code;
    if (appendRequest(call, stream.get(), kReplicaRequest, items, count, traceReplicaRequest) != 0) return rc->lRC;

    call.bindCommon();
    call.in(tokenType);
    call.inOut(count);
    call.stream(stream.ps(), true);
    if (rc->lRC != 0) return call.exit();
    if (call.execute(kCallSP) != 0) return call.exit();  // rolled back
    *psNumOfItems = count;

    ListRows rows;
    Owned rowBlock;
    if (readRows(call, kReplicaRows, "Get Replicas", dumpReplica, rows) != 0) return abandon(call);
    rowBlock.p = rows.rows;

    Owned tokenBlock;
    if (tokens) {
        ZORTrace(call.connection(), call.function(), __LINE__, "Return Num Of Items ", {tp::num("numOfItems ", count)});
        const int32_t code = readReply<_ZOR_OBJECT_TOKEN_OUTSTRUCT>(
            call, stream, count, kTokenRecordBytes, tokenBlock,
            [&](_ZORPARMLOB_STRUCT& reply, _ZOR_OBJECT_TOKEN_OUTSTRUCT& t) {
                const int32_t parsed = ZORParmParse(&reply, {pd::text(ZOR_ELEM_ITEM_ID, t.szItemID),
                                                             pd::i16(ZOR_ELEM_VERSION_ID, t.sVersionID),
                                                             pd::text(ZOR_ELEM_OBJECT_TOKEN, t.szObjToken)});
                if (parsed == 0 && call.traceOn(ZOR_TRACE_DATA))
                    call.trace("Parsed output -- ",
                               {tp::text("ItemID      ", t.szItemID), tp::num("VersionID   ", t.sVersionID)});
                return parsed;
            });
        if (code != 0) return abandon(call);
    }

    call.closeCursor();
    if (call.commit() != 0) return call.exit();  // nothing handed back
    rc->lParam1 = rows.count;
    rc->pParam1 = rowBlock.release();
    if (tokens) *ppObjectTokens = static_cast<_ZOR_OBJECT_TOKEN_OUTSTRUCT*>(tokenBlock.release());
    if (rows.count == 0) {
        if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("No return - No Items were returned");
        rc->lRC = ZOR_RC_INVALID_PARAMETER;
        return call.exit();
    }
    return call.finish();
}

// ---- ZORGetItemsToDelete --------------------------------------------------------------------------

constexpr FieldSpec kDeletedRequest[] = {
    {ZOR_ELEM_ITEM_ID, PARM_TYPE_CHAR, offsetof(_GETITEMDELETE_INSTRUCT, szItemID), kIDWidth},
    {ZOR_ELEM_VERSION_ID, PARM_TYPE_SHORT, offsetof(_GETITEMDELETE_INSTRUCT, sVersionID), 2},
    {ZOR_ELEM_COLLECTION_CODE, PARM_TYPE_SHORT, offsetof(_GETITEMDELETE_INSTRUCT, sSMSCollCode), 2},
    {ZOR_ELEM_OBJECT_UPDATED_TS, PARM_TYPE_CHAR, offsetof(_GETITEMDELETE_INSTRUCT, szObjectUpdatedTS), kIDWidth},
};

void traceDeletedRequest(Call& call, const _GETITEMDELETE_INSTRUCT& r) {
    call.trace("Parse Input", {tp::text("ItemID      ", r.szItemID, true, sizeof r.szItemID),
                               tp::num("VersionID   ", r.sVersionID), tp::num("SMSCollCode ", r.sSMSCollCode),
                               tp::text("ObjUpdatedTS", r.szObjectUpdatedTS, true, sizeof r.szObjectUpdatedTS)});
}

constexpr ColumnSpec kQueueColumns[] = {
    col::text(1, offsetof(_GETITEMDELETE, szItemID), 27, 27),
    col::i16(2, offsetof(_GETITEMDELETE, sVersionID)),
    col::i16(3, offsetof(_GETITEMDELETE, sSMSCollCode)),
    col::text(4, offsetof(_GETITEMDELETE, szRepType), 9, 9),
    col::text(5, offsetof(_GETITEMDELETE, szObjectCreated), 27, 27),
    col::text(6, offsetof(_GETITEMDELETE, szSMSCollName), sizeof(_GETITEMDELETE::szSMSCollName), 245),
    col::text(7, offsetof(_GETITEMDELETE, szURLAddress), sizeof(_GETITEMDELETE::szURLAddress), 513),
};
const RowSchema kQueueRows{kQueueColumns, sizeof(_GETITEMDELETE)};

std::string dumpQueued(const void* row) {
    const auto& r = *static_cast<const _GETITEMDELETE*>(row);
    return format("ItemID %s VersionID %.4d  SmsCollCode %.3d CollName %s  RepType %s ObjectCreated %s  URLAddress %s",
                  r.szItemID, r.sVersionID, r.sSMSCollCode, r.szSMSCollName, r.szRepType, r.szObjectCreated,
                  r.szURLAddress);
}

// Smallest BLOB share of one queued object of the reply: four CHAR and two SHORT elements.
constexpr size_t kQueuedRecordBytes = 4 * kElemChar + 2 * kElemShort;

int32_t getItemsToDelete(Call& call, const char* pszRMName, short* psAction, int32_t* plNumOfItems,
                         _GETITEMDELETE_INSTRUCT* acknowledged) {
    _ZORRC_STRUCT* rc = call.rc();
    auto refuse = [&](const char* message) { return refuseArgument(call, message); };
    if (call.argumentBad(0)) return refuse("Invalid pointer to Action");
    if (call.argumentBad(1)) return refuse("Invalid pointer to NumOfItems");
    if (call.argumentBad(2) || strnlen(pszRMName, kNameWidth + 1) > kNameWidth)
        return refuse("Invalid pointer/length to RM Name");
    const int16_t action = *psAction;
    int32_t count = *plNumOfItems;
    if (action == ZOR_TBD_CONFIRM) {
        if (count < 0) return refuse("Invalid value - NumOfItems < 0");
        if (arrayBad(acknowledged, count)) return refuse("Invalid pointer to InputStruct");
    }
    if (call.traceOn(ZOR_TRACE_DATA)) call.trace("Input", {tp::num("NumOfItems  ", count)});
    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace(kBeginBuild);

    StreamHolder stream(call.connection(), rc);
    if (int32_t code = stream.start()) return rc->lRC = code;
    if (action == ZOR_TBD_CONFIRM &&
        appendRequest(call, stream.get(), kDeletedRequest, acknowledged, count, traceDeletedRequest) != 0)
        return rc->lRC;

    call.bindCommon();
    call.stream(stream.ps(), true);
    call.inText(pszRMName, kNameWidth, static_cast<SQLLEN>(kNameWidth + 1));
    call.inOut(count);
    call.in(action);
    if (rc->lRC != 0) return call.exit();
    if (call.execute(kCallSP) != 0) return call.exit();  // rolled back

    ListRows rows;
    Owned block;
    if (action == ZOR_TBD_FETCH_LIST) {
        const int32_t code = readReply<_GETITEMDELETE>(
            call, stream, count, kQueuedRecordBytes, block, [&](_ZORPARMLOB_STRUCT& reply, _GETITEMDELETE& d) {
                const int32_t parsed = ZORParmParse(&reply, {pd::text(ZOR_ELEM_ITEM_ID, d.szItemID),
                                                             pd::i16(ZOR_ELEM_VERSION_ID, d.sVersionID),
                                                             pd::i16(ZOR_ELEM_COLLECTION_CODE, d.sSMSCollCode),
                                                             pd::text(ZOR_ELEM_COLLECTION_NAME, d.szSMSCollName),
                                                             pd::text(ZOR_ELEM_OBJECT_NAME, d.szURLAddress),
                                                             pd::text(ZOR_ELEM_OBJECT_UPDATED_TS, d.szObjectCreated)});
                if (parsed == 0 && call.traceOn(ZOR_TRACE_DATA))
                    call.trace("DeleteItems",
                               {tp::text("ItemID      ", d.szItemID), tp::num("VersionID   ", d.sVersionID),
                                tp::num("SmsCollCode ", d.sSMSCollCode), tp::text("CollName    ", d.szSMSCollName),
                                tp::text("URLAddress  ", d.szURLAddress), tp::text("ObjectTS    ", d.szObjectCreated)});
                return parsed;
            });
        if (code != 0) return abandon(call);
    } else if (action == ZOR_TBD_LIST_ROWS) {
        count = 0;
        if (readRows(call, kQueueRows, "Get Items To Delete", dumpQueued, rows) != 0) return abandon(call);
        block.p = rows.rows;
        count = rows.count;
    }
    *plNumOfItems = count;

    call.closeCursor();
    if (call.commit() != 0) return call.exit();  // nothing handed back
    rc->lParam1 = count;
    rc->pParam1 = block.release();
    return call.finish();
}

// ---- ZORRMImportReplica ---------------------------------------------------------------------------

class ImportReplicaSteps : public DefineSteps {
public:
    ImportReplicaSteps(const char* release, short* count, const char* itemId, short* version, short* rm, short* coll,
                       short* resourceFlag, double* length, const char* created, const char* updated)
        : release_(release), count_(count), itemId_(itemId), version_(version), rm_(rm), coll_(coll),
          resourceFlag_(resourceFlag), length_(length), created_(created), updated_(updated) {}

    size_t arguments(const void** out) const override {
        return writeArguments(out, count_, release_, itemId_, created_, updated_, version_, rm_, coll_, resourceFlag_,
                              length_);
    }

    void check(Call& call, ArgChecks& checks) override {
        checks.readable(count_, "Invalid pointer to Number of Replicas", Effect::GoesOn);
        if (!checks.text(release_, kNameWidth, "RM Version", Effect::Ends) ||
            !checks.text(itemId_, kIDWidth, "ItemId", Effect::Ends) ||
            !checks.text(created_, kIDWidth, "Object Created Timestamp", Effect::Ends) ||
            !checks.text(updated_, kIDWidth, "Object Updated Timestamp", Effect::Ends))
            return;
        // A NULL number is the stream builder's to refuse; one that cannot be read is never read.
        const void* numbers[] = {version_, rm_, coll_, resourceFlag_, length_};
        for (const void* p : numbers)
            if (p != nullptr && checks.bad(p)) {
                checks.fail("Invalid pointer to a replica value", Effect::Ends);
                return;
            }
        if (checks.failed() || !call.traceOn(ZOR_TRACE_DATA)) return;
        char length[32] = "";
        if (length_) std::snprintf(length, sizeof length, "%.17g", *length_);
        call.trace("Input to Import Replica",
                   {tp::text("RMVersion      ", release_), tp::numAt("NumOfReplicas  ", count_),
                    tp::text("ItemId         ", itemId_), tp::numAt("VersionId      ", version_),
                    tp::numAt("ReplRMCode     ", rm_), tp::numAt("ReplCollCode   ", coll_),
                    tp::numAt("ResourceFlag   ", resourceFlag_), tp::text("ResourceLength ", length),
                    tp::text("ObjCreated     ", created_), tp::text("ObjUpdated     ", updated_)});
    }

    int32_t build(Call&, _ZORPARMLOB_STRUCT& ps) override {
        auto number = [](int16_t id, uint16_t type, int32_t size, const void* p) {
            return ParmElem{id, type, size, p};
        };
        return ZORParmBuild(&ps, {pe::text(ZOR_ELEM_ITEM_ID, itemId_),
                                  number(ZOR_ELEM_VERSION_ID, PARM_TYPE_SHORT, 2, version_),
                                  number(ZOR_ELEM_REPLICA_RM_CODE, PARM_TYPE_SHORT, 2, rm_),
                                  number(ZOR_ELEM_REPLICA_COLL_CODE, PARM_TYPE_SHORT, 2, coll_),
                                  number(ZOR_ELEM_RESOURCE_FLAG, PARM_TYPE_SHORT, 2, resourceFlag_),
                                  number(ZOR_ELEM_RESOURCE_LENGTH, PARM_TYPE_DOUBLE, 8, length_),
                                  pe::text(ZOR_ELEM_OBJECT_CREATED, created_),
                                  pe::text(ZOR_ELEM_OBJECT_UPDATED_TS, updated_)});
    }

    void bind(Call& call, _ZORPARMLOB_STRUCT* ps) override {
        replicas_ = *count_;
        call.inText(release_, kNameWidth, static_cast<SQLLEN>(kNameWidth + 1));
        call.in(replicas_);
        call.stream(*ps, false);
    }

    void results(Call&) override {}

private:
    const char* release_;
    short* count_;
    const char* itemId_;
    short* version_;
    short* rm_;
    short* coll_;
    short* resourceFlag_;
    double* length_;
    const char* created_;
    const char* updated_;
    int16_t replicas_ = 0;
};

constexpr DefineSpec kImportReplica = {
    .function = "ZORRMImportReplica",
    .procedure = "ZORRMIMPORTREPLICA",
    .markers = 13,
    .flowText = "Call ZORRM_ImportReplica SP",
    .requestStream = true,
};

// ---- ZORRMCheckOut and ZORUpdateRMObject ---------------------------------------------------------

// A call of the move of an object: its scalars by value, no stream, its texts checked, the codes it
// commits.
struct MoveSpec {
    const char* function;
    const char* procedure;
    int markers;
    const char* callingText;
    const char* endText;
    bool noticesCommit;  // 7660 and 7661 are committed (and returned) like 0
};

// The steps a move call brings: its checks (true: refused, 7123 at once), its input entry, its
// markers, and what it hands over once the work is committed.
struct MoveSteps {
    virtual ~MoveSteps() = default;
    virtual bool refused(ArgChecks& checks) = 0;
    virtual void input(Call& call) = 0;
    virtual void bind(Call& call) = 0;
    virtual void results() {}
};

bool committed(const MoveSpec& spec, int32_t code) {
    const bool notice = code == ZOR_RC_RMCHECKOUT_NOTICE1 || code == ZOR_RC_RMCHECKOUT_NOTICE2;
    return code == 0 || (spec.noticesCommit && notice);
}

int32_t runMove(const MoveSpec& spec, MoveSteps& steps, std::span<const void* const> arguments, void* hConnection,
                void* hSession, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        const void* probed[ArgChecks::kProbed];
        for (size_t i = 0; i < ArgChecks::kProbed; ++i) probed[i] = i < arguments.size() ? arguments[i] : kNotProbed;
        Call call(spec.function, hConnection, hSession, pRC, probed);
        if (call.check()) return call.check();
        // The block's values hold on every way out from here.
        pRC->lParam1 = -1;
        pRC->lParam2 = -1;
        ArgChecks checks(call, arguments);
        if (steps.refused(checks)) return pRC->lRC;
        if (call.traceOn(ZOR_TRACE_DATA)) steps.input(call);
        call.setTimingLabel(spec.endText);
        const SQLRETURN prep = call.prepare(spec.procedure, spec.markers);
        if (!sqlOk(prep)) return static_cast<int32_t>(prep);
        if (call.bindCommon() != 0) {
            pRC->lRC = ZOR_RC_BIND_COMMON_PARMS_ERROR;
            return call.exit();
        }
        steps.bind(call);
        if (pRC->lRC != 0) return call.exit();
        call.execute(spec.callingText, /*rollbackOnFailure=*/false, __LINE__);
        if (call.executeFailed()) {
            call.rollback();
            return call.exit();
        }
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Returned from SP", {tp::num("RC          ", pRC->lRC), tp::num("Reason      ", pRC->lReason),
                                            tp::num("ExtRC       ", pRC->lExtRC),
                                            tp::num("ExtReason   ", pRC->lExtReason)});
        if (!committed(spec, pRC->lRC)) {
            call.rollback();
            return call.exit();
        }
        call.commit();
        if (call.endFailed()) return call.exit();  // nothing handed back
        steps.results();
        // A notice stays in the block and is returned with its exit entry.
        return call.finish();
    });
}

// Copies a text the procedure returned into the caller's buffer of N bytes (already checked whole).
template <size_t N>
void handOver(char* to, char (&from)[N]) {
    std::memset(to, 0, N);
    std::memcpy(to, from, strnlen(from, N - 1));
    explicit_bzero(from, N);
}

constexpr MoveSpec kCheckOut = {"ZORRMCheckOut", "ZORRMCHECKOUT", 19, "Calling migrator checkout SP...",
                                "End of ZORRMCheckOut()", true};

class CheckOutSteps : public MoveSteps {
public:
    CheckOutSteps(short replication, const char* itemId, short version, short fromRM, short fromColl, short toRM,
                  short toColl, char* tranId, char* tranToken, char* objToken)
        : replication_(replication), itemId_(itemId), version_(version), fromRM_(fromRM), fromColl_(fromColl),
          toRM_(toRM), toColl_(toColl), tranIdOut_(tranId), tranTokenOut_(tranToken), objTokenOut_(objToken) {}

    bool refused(ArgChecks& checks) override {
        // The outputs are written whole: each must be there to its last byte.
        auto whole = [&](const char* buffer, size_t size, const char* message) {
            return !arrayBad(buffer, static_cast<int32_t>(size)) || checks.fail(message, Effect::Ends);
        };
        return !checks.text(itemId_, kIDWidth, "ItemID", Effect::Ends) ||
               !whole(tranIdOut_, kIDWidth + 1, "Invalid pointer to TranID") ||
               !whole(tranTokenOut_, kTokenWidth + 1, "Invalid pointer to TranToken") ||
               !whole(objTokenOut_, kTokenWidth + 1, "Invalid pointer to ObjToken");
    }

    void input(Call& call) override {
        call.trace("Input", {tp::num("ReplicationFlag ", replication_), tp::text("ItemID          ", itemId_),
                             tp::num("VersionID       ", version_), tp::num("FromRMCode      ", fromRM_),
                             tp::num("FromSMSCollCode ", fromColl_), tp::num("ToRMCode        ", toRM_),
                             tp::num("ToSMSCollCode   ", toColl_)});
    }

    void bind(Call& call) override {
        call.in(replication_);
        call.inText(itemId_, kIDWidth, static_cast<SQLLEN>(kIDWidth + 1));
        call.in(version_);
        call.in(fromRM_);
        call.in(fromColl_);
        call.in(toRM_);
        call.in(toColl_);
        call.outText(tranId_, kIDWidth, sizeof tranId_);
        call.outText(tranToken_, kTokenWidth, sizeof tranToken_);
        call.outText(objToken_, kTokenWidth, sizeof objToken_);
    }

    void results() override {
        handOver(tranIdOut_, tranId_);
        handOver(tranTokenOut_, tranToken_);
        handOver(objTokenOut_, objToken_);
    }

    ~CheckOutSteps() override {
        explicit_bzero(tranToken_, sizeof tranToken_);
        explicit_bzero(objToken_, sizeof objToken_);
    }

private:
    const int16_t replication_;
    const char* itemId_;
    const int16_t version_, fromRM_, fromColl_, toRM_, toColl_;
    char* tranIdOut_;
    char* tranTokenOut_;
    char* objTokenOut_;
    char tranId_[kIDWidth + 1] = {};
    char tranToken_[kTokenWidth + 1] = {};
    char objToken_[kTokenWidth + 1] = {};
};

constexpr MoveSpec kUpdateRMObject = {"ZORUpdateRMObject", "ZORUpdateRMObject", 23, "Calling update RM object SP...",
                                      "End of ZORUpdateRMObject()", false};

class UpdateRMObjectSteps : public MoveSteps {
public:
    struct Args {
        int32_t libraryID;
        const char* tranId;
        int16_t callerID;
        const char* itemId;
        int16_t version, fromRM, fromColl, toRM, toColl;
        double length;
        const char* objectName;
        const char* created;
        const char* updated;
        int16_t checkIn;
    };
    explicit UpdateRMObjectSteps(const Args& a) : a_(a) {}

    bool refused(ArgChecks& checks) override {
        return !checks.text(a_.tranId, kIDWidth, "TranID", Effect::Ends) ||
               !checks.text(a_.itemId, kIDWidth, "ItemID", Effect::Ends) ||
               !checks.text(a_.objectName, kNameWidth, "ExtObjectName", Effect::Ends) ||
               !checks.text(a_.created, kIDWidth, "Created", Effect::Ends) ||
               !checks.text(a_.updated, kIDWidth, "Updated", Effect::Ends);
    }

    void input(Call& call) override {
        call.trace("Input", {tp::num("LibraryID       ", a_.libraryID), tp::text("TranID          ", a_.tranId),
                             tp::num("CallerID        ", a_.callerID), tp::text("ItemID          ", a_.itemId),
                             tp::num("VersionID       ", a_.version), tp::num("FromRMCode      ", a_.fromRM),
                             tp::num("FromSMSCollCode ", a_.fromColl), tp::num("ToRMCode        ", a_.toRM),
                             tp::num("ToSMSCollCode   ", a_.toColl),
                             tp::hex("ResourceLength  ", &a_.length, sizeof a_.length),
                             tp::text("ExtObjectName   ", a_.objectName), tp::text("Created         ", a_.created),
                             tp::text("Updated         ", a_.updated), tp::num("CheckIn         ", a_.checkIn)});
    }

    void bind(Call& call) override {
        call.in(a_.libraryID);
        call.inText(a_.tranId, kIDWidth, static_cast<SQLLEN>(kIDWidth + 1));
        call.in(a_.callerID);
        call.inText(a_.itemId, kIDWidth, static_cast<SQLLEN>(kIDWidth + 1));
        call.in(a_.version);
        call.in(a_.fromRM);
        call.in(a_.fromColl);
        call.in(a_.toRM);
        call.in(a_.toColl);
        call.in(a_.length);
        call.inText(a_.objectName, kNameWidth, static_cast<SQLLEN>(kNameWidth + 1));
        call.inText(a_.created, kIDWidth, static_cast<SQLLEN>(kIDWidth + 1));
        call.inText(a_.updated, kIDWidth, static_cast<SQLLEN>(kIDWidth + 1));
        call.in(a_.checkIn);
    }

private:
    const Args a_;
};

}  // namespace

}  // namespace zor

using namespace zor;

extern "C" ZOR_API int32_t ZORGetReplicas(void* hConnection, void* hSession, short* psObjTokenType,
                                          short* psNumOfItems, _ZOR_GET_REPLICA_INSTRUCT* pGetReplicaStruct,
                                          _ZOR_OBJECT_TOKEN_OUTSTRUCT** ppObjectTokens, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        Call call("ZORGetReplicas", hConnection, hSession, pRC, {psNumOfItems, psObjTokenType});
        if (call.check()) return call.check();
        const SQLRETURN prep = call.prepare("ZORGETREPLICAS", 13);
        if (!sqlOk(prep)) return static_cast<int32_t>(prep);
        return getReplicas(call, psObjTokenType, psNumOfItems, pGetReplicaStruct, ppObjectTokens);
    });
}

extern "C" ZOR_API int32_t ZORGetItemsToDelete(void* hConnection, void* hSession, const char* pszRMName,
                                               short* psAction, int32_t* plNumOfItems,
                                               _GETITEMDELETE_INSTRUCT* pInputStruct, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        Call call("ZORGetItemsToDelete", hConnection, hSession, pRC, {psAction, plNumOfItems, pszRMName});
        if (call.check()) return call.check();
        const SQLRETURN prep = call.prepare("ZORGETTOBEDELETED", 14);
        if (!sqlOk(prep)) return static_cast<int32_t>(prep);
        return getItemsToDelete(call, pszRMName, psAction, plNumOfItems, pInputStruct);
    });
}

extern "C" ZOR_API int32_t ZORRMImportReplica(void* hConnection, void* hSession, const char* RMVersion,
                                              short* psNumOfReplicas, const char* ItemId, short* VersionId,
                                              short* ReplRMCode, short* ReplCollCode, short* ResourceFlag,
                                              double* ResourceLength, const char* ObjCreated, const char* ObjUpdated,
                                              _ZORRC_STRUCT* pRC) {
    ImportReplicaSteps steps(RMVersion, psNumOfReplicas, ItemId, VersionId, ReplRMCode, ReplCollCode, ResourceFlag,
                             ResourceLength, ObjCreated, ObjUpdated);
    return runDefine(kImportReplica, steps, hConnection, hSession, pRC);
}

extern "C" ZOR_API int32_t ZORRMCheckOut(void* hConnection, void* hSession, short sReplicationFlag,
                                         const char* pszItemID, short sVersionID, short sFromRMCode,
                                         short sFromSMSCollCode, short sToRMCode, short sToSMSCollCode,
                                         char* pszTranID, char* pszTranToken, char* pszObjToken, _ZORRC_STRUCT* pRC) {
    CheckOutSteps steps(sReplicationFlag, pszItemID, sVersionID, sFromRMCode, sFromSMSCollCode, sToRMCode,
                        sToSMSCollCode, pszTranID, pszTranToken, pszObjToken);
    const void* arguments[] = {pszItemID};
    return runMove(kCheckOut, steps, arguments, hConnection, hSession, pRC);
}

extern "C" ZOR_API int32_t ZORUpdateRMObject(void* hConnection, void* hSession, int32_t lLibraryID,
                                             const char* pszTranID, short sCallerID, const char* pszItemID,
                                             short sVersionID, short sFromRMCode, short sFromSMSCollCode,
                                             short sToRMCode, short sToSMSCollCode, double dResourceLength,
                                             const char* pszExtObjectName, const char* pszCreated,
                                             const char* pszUpdated, short bCheckIn, _ZORRC_STRUCT* pRC) {
    UpdateRMObjectSteps steps({lLibraryID, pszTranID, sCallerID, pszItemID, sVersionID, sFromRMCode, sFromSMSCollCode,
                               sToRMCode, sToSMSCollCode, dResourceLength, pszExtObjectName, pszCreated, pszUpdated,
                               bCheckIn});
    const void* arguments[] = {pszTranID, pszItemID, pszExtObjectName, pszCreated, pszUpdated};
    return runMove(kUpdateRMObject, steps, arguments, hConnection, hSession, pRC);
}
