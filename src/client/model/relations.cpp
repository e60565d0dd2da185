// Item-type relations: any number of relations between a source and a target item type in one
// stream, each record stamped with its structure id before it is sent; and the relations of two
// item types read back as a plain allocation.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "runtime/admin.h"
#include "runtime/listengine.h"

using namespace zor;

namespace {

using Relation = _ZORITEMTYPEREL_STRUCT;

// Defines relations between item types and lists them again, through two exported calls. The
// define call checks its arguments, stamps the caller's records and writes them into one stream,
// then binds action, count and stream, executes and commits. The list call hands two ids to a
// shared list request, which is driven by a column table and a list description. Stream, trace and
// fetched rows all address fields by their offset in Relation, so the tables depend on one struct
// layout. In the define call the count is used only after the first checks accept it, and the
// records are stamped only after a second check.
constexpr const char* kNullPointer = "ERROR: NULL pointer";

// An add or update sends the whole record; a delete its first three elements.
const FieldSpec kRelationRecord[] = {
    {ZOR_ELEM_STRUCT_ID, PARM_TYPE_LONG, offsetof(Relation, lStructID), 4},
    {ZOR_ELEM_ITEM_TYPE_ID, PARM_TYPE_LONG, offsetof(Relation, lSourceItemTypeID), 4},
    {ZOR_ELEM_ITEM_TYPE_ID, PARM_TYPE_LONG, offsetof(Relation, lTargetItemTypeID), 4},
    {ZOR_ELEM_RM_CODE, PARM_TYPE_SHORT, offsetof(Relation, sDfltRMCode), 2},
    {ZOR_ELEM_COLLECTION_CODE, PARM_TYPE_SHORT, offsetof(Relation, sDfltCollCode), 2},
    {ZOR_ELEM_ACL_CODE, PARM_TYPE_LONG, offsetof(Relation, lDfltACL), 4},
    {ZOR_ELEM_COLLECTION_CODE, PARM_TYPE_SHORT, offsetof(Relation, sDfltPrefchCollCode), 2},
    {ZOR_ELEM_VERSION_CONTROL, PARM_TYPE_SHORT, offsetof(Relation, sVersionControl), 2},
};
// Works as a prefix because the two key ids directly follow the structure id in the table.
// Reordering the first three rows, or putting a new one among them, changes what a delete sends.
constexpr size_t kDeleteElements = 3;

// The fields after lStructID in the input entry of a record.
const TracedField kTracedFields[] = {
    {"SourceItemTypeID   ", offsetof(Relation, lSourceItemTypeID), 4},
    {"TargetItemTypeID   ", offsetof(Relation, lTargetItemTypeID), 4},
    {"Default RMCode     ", offsetof(Relation, sDfltRMCode), 2},
    {"Default CollCode   ", offsetof(Relation, sDfltCollCode), 2},
    {"Default ACLCode    ", offsetof(Relation, lDfltACL), 4},
    {"Default PrefchColl ", offsetof(Relation, sDfltPrefchCollCode), 2},
    {"VersionControl     ", offsetof(Relation, sVersionControl), 2},
};

// Stamps one relation and appends its elements (the short form for a delete): 0, or 7004.
int32_t buildItemTyepRelCLOB(const Call& call, int16_t action, Relation& relation, _ZORPARMLOB_STRUCT* ps) {
    constexpr const char* kName = "buildItemTyepRelCLOB";
    const bool flow = call.traceOn(ZOR_TRACE_FLOW);
    if (flow) ZORTrace(call.connection(), kName, __LINE__, "Entry");
    // The stamp goes into the caller's own array, since relation is a reference, and it stays
    // there even when a later step fails. It must precede appendRecords, which picks the field up
    // through the first row of the table.
    relation.lStructID = ZOR_STRUCTID_ITEM_TYPE_REL;
    // By the widths in the table, a delete carries 4 + 4 + 4 = 12 bytes of field values, an add or
    // update 24.
    const std::span<const FieldSpec> record(kRelationRecord, action == ACTION_DELETE ? kDeleteElements
                                                                                       : std::size(kRelationRecord));
    // One record is appended per call, so the elements pile up in ps over the caller's loop.
    // Whatever nonzero code comes back, the caller sees the one build error.
    if (appendRecords(ps, record, &relation, 1, sizeof relation).code != 0) {
        ZORTrace(call.connection(), kName, __LINE__, "ZOR Data Stream Build Error.");
        return ZOR_RC_STREAM_BUILD_ERROR;
    }
    if (flow) ZORTrace(call.connection(), kName, __LINE__, "Exit");
    return 0;
}

}  // namespace

// All relations travel in one execute and are covered by one commit. The array is not const
// because each record gets its structure id written before it is appended.
extern "C" ZOR_API int32_t ZORDefItemTypeRel(void* hConnection, void* hSession, const short* psAction,
                                             const short* psNumOfRel, _ZORITEMTYPEREL_STRUCT* pItemTyepRel,
                                             _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefItemTyepRel", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // A failing step only signals that it failed; the code for the caller is taken from
        // pRC->lRC.
        if (call.prepareCall("ZORDEFITEMTYPEREL", 13) != 0) return pRC->lRC;

        const bool data = call.traceOn(ZOR_TRACE_DATA);
        if (data) call.trace("Input", {tp::numAt("sAction          ", psAction),
                                             tp::numAt("psNumOfRelations ", psNumOfRel)});
        // Set ahead of the argument checks: lParam1 turns to 0 only after the procedure has run,
        // so a call that stops earlier does not look like a completed one.
        pRC->lParam1 = -1;
        pRC->lParam2 = -1;

        CheckState st(call);
        // Each Pointer row stands before the row that reads the value behind it, so a null
        // psAction or psNumOfRel is reported before the action or the count is looked at. The
        // width of 2 is that of the short count.
        const Check arguments[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = kNullPointer},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Error: Invalid Action",
             .code = ZOR_RC_INVALID_ACTION, .end = End::Exit, .allowed = kDefineActions},
            {.kind = CheckKind::Pointer, .arg = psNumOfRel, .message = kNullPointer},
            {.kind = CheckKind::Count, .arg = psNumOfRel, .message = "ERROR: Invalid number of relations", .width = 2},
        };
        if (const Refusal r = runChecks(st, arguments)) return call.end(r.end);
        const int32_t count = *psNumOfRel;
        if (data)
            for (int32_t i = 0; i < count; ++i)
                traceRecord(call, "Input", pItemTyepRel, i, sizeof(Relation), kTracedFields);
        // Every record is read and stamped: the whole array must be there.
        const Check records[] = {{.kind = CheckKind::Records, .arg = pItemTyepRel, .message = kNullPointer,
                                  .width = 2, .count = psNumOfRel, .recordSize = sizeof(Relation)}};
        if (runChecks(st, records)) return pRC->lRC;

        // The error returns below leave the stream to this holder; the success path releases it
        // explicitly.
        StreamHolder stream(call.connection(), pRC, StreamHolder::Release::ParmFree);
        // Any nonzero result of start is reported as lack of memory, whatever its value.
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;
        // If record i fails, records 0 to i already carry their stamp, but nothing has been sent,
        // because the execute comes after the loop.
        for (int32_t i = 0; i < count; ++i) {
            if (buildItemTyepRelCLOB(call, st.action(), pItemTyepRel[i], stream.get()) != 0) {
                call.trace("ZOR Data Stream Build Error.");
                return pRC->lRC = ZOR_RC_STREAM_BUILD_ERROR;
            }
        }

        // The order is that of the procedure's parameters: action, count, stream. The casts are
        // needed because the marker value is not a pointer to const.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = const_cast<short*>(psAction)},
            {.kind = MarkerKind::SmallInt, .value = const_cast<short*>(psNumOfRel)},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        if (bindMarkers(call, markers, st.action())) return pRC->lRC;
        if (call.execute("Call Stored Procedure") != 0) return call.exit();  // rolled back
        // The server took the relations; a commit that fails then says so in lRC.
        pRC->lParam1 = 0;
        // Nothing is allocated for the caller here, so no pointer is left behind in pRC.
        pRC->pParam1 = nullptr;
        call.commit();
        // The stream is bound by its address, so it has to stay until the execute is over.
        stream.release();
        return call.finish();
    });
}

// ---- the list -----------------------------------------------------------------------------------

namespace {

// Seven integer columns, each without an indicator: a NULL fails the fetch.
const ColumnSpec kRelationColumns[] = {
    col::i32(1, offsetof(Relation, lSourceItemTypeID), OnNull::Refused),
    col::i32(2, offsetof(Relation, lTargetItemTypeID), OnNull::Refused),
    col::i16(3, offsetof(Relation, sDfltRMCode), OnNull::Refused),
    col::i16(4, offsetof(Relation, sDfltCollCode), OnNull::Refused),
    col::i32(5, offsetof(Relation, lDfltACL), OnNull::Refused),
    col::i16(6, offsetof(Relation, sDfltPrefchCollCode), OnNull::Refused),
    col::i16(7, offsetof(Relation, sVersionControl), OnNull::Refused),
};

// The precision pads with zeros and does not cut: a source id of 12 prints as 0012, one of 123456
// in full. The structure id is left out, and the unnamed reader parameter is not needed for these
// columns.
std::string dumpRelation(const void* row, const RowReader*) {
    const auto* r = static_cast<const Relation*>(row);
    return format("SourceItemType %.4d TargetItemType %.4d DfltRMCode %.3d DfltCollCode %.3d DfltACL %.4d "
                  "DfltPrefCollCode %.3d   VersionControl %.3d",
                  r->lSourceItemTypeID, r->lTargetItemTypeID, r->sDfltRMCode, r->sDfltCollCode, r->lDfltACL,
                  r->sDfltPrefchCollCode, r->sVersionControl);
}

// Column table and row printer must agree on Relation: a column added to the first shows up in the
// trace only when the second prints it.
const ListShape kRelations{kRelationColumns, dumpRelation};

// No cache; the rows are the caller's to free.
const ListSpec kRelationList{
    .function = "ZORListItemTypeRel",
    .procedure = "ZORLISTITEMTYPEREL",
    .markers = 11,
    .type = ZOR_STRUCTID_ITEM_TYPE_REL,
    .stamp = ZOR_STRUCTID_ITEM_TYPE_REL,
    .rowSize = sizeof(Relation),
    .statement = Statement::Own,
    .callText = "Call stored procedure",
    .titles = {{"ItemType Relation", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AsRead,
    .registration = Registration::Never,
};

}  // namespace

// Every return takes its value from the request object, and only a request that was neither ended
// nor refused gets as far as answer.
extern "C" ZOR_API int32_t ZORListItemTypeRel(void* hConnection, void* hSession, const int32_t* plSourceItemTypeID,
                                              const int32_t* plTargetItemTypeID, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kRelationList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plSourceItemTypeID, .message = "Invalid pointer to SourceItemTypeID"},
            {.kind = CheckKind::Pointer, .arg = plTargetItemTypeID, .message = "Invalid pointer to TargetItemTypeID"},
        };
        // Has to come before the trace and the markers, and above all before the source id is
        // dereferenced for answer.
        if (r.refused(checks)) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::numAt("SourceItemTypeID ", plSourceItemTypeID),
                                 tp::numAt("TargetItemTypeID ", plTargetItemTypeID)});
        // Source first, target second; the position alone tells the two integers apart.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = const_cast<int32_t*>(plSourceItemTypeID)},
            {.kind = MarkerKind::Integer, .value = const_cast<int32_t*>(plTargetItemTypeID)},
        };
        return r.answer(kRelations, markers, *plSourceItemTypeID, {});
    });
}
