// Indexes on the table of a component type: created over attribute columns, or dropped by name; and
// the index columns the database's catalogue holds for a type, a row per column, handed out as a
// plain allocation.
#include <cstddef>
#include <cstdint>

#include "runtime/admin.h"
#include "runtime/listengine.h"

using namespace zor;

namespace {

using Column = ZORINDEXATTR_STRUCT;
using IndexRow = _ZORLISTINDEX_STRUCT;


// lAttrLength is not sent.
const FieldSpec kColumnRecord[] = {
    {ZOR_ELEM_INDEX_ATTR_ID, PARM_TYPE_LONG, offsetof(Column, lAttrID), 4},
    {ZOR_ELEM_INDEX_COMP_ATTR_ID, PARM_TYPE_LONG, offsetof(Column, lCompAttrID), 4},
    {ZOR_ELEM_INDEX_ORDER, PARM_TYPE_SHORT, offsetof(Column, sIndexOrder), 2},
};

// Used by the input trace, which runs before the arguments are checked. The order is printed under
// the label AttrFlag. The sizes 4, 4 and 2 are those of the wire record too, so a change to a
// field of the struct has to be made in both tables.
const TracedField kTracedColumn[] = {
    {"AttrID     ", offsetof(Column, lAttrID), 4},
    {"CompAttrID ", offsetof(Column, lCompAttrID), 4},
    {"AttrFlag   ", offsetof(Column, sIndexOrder), 2},
};

// Asked on create alone; a drop sends the order as it stands. An order of 2 or -1 ends a create
// with the index of the column that holds it.
bool orderValid(int16_t order) { return order == 0 || order == 1; }

}  // namespace

// Creates or drops an index through one procedure call. The steps depend on each other: the input
// is traced, the arguments are checked, the columns are tested and put into a stream, and then the
// markers are bound and the procedure runs. A refused argument or column therefore returns before
// the procedure is executed.
extern "C" ZOR_API int32_t ZORDefineIndexOnComp(void* hConnection, void* hSession, const short* psAction,
                                                const char* pszIndexName, const short* psIndexFlags,
                                                const int32_t* plCompTypeID, const short* psNumOfAttrs,
                                                const ZORINDEXATTR_STRUCT* plIndexAttrInfo, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineIndexOnComp", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall("ZORDEFINDEXONCOMP", 16) != 0) return pRC->lRC;
        // The stream is started on the connection the call holds, so the call has to be declared
        // first: locals are destroyed in reverse order, and the holder goes before the call.
        StreamHolder stream(call.connection(), pRC, StreamHolder::Release::ParmFree);
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;

        // The trace comes before the checks, so that a refused call shows its input as well. The
        // arguments go in as pointers, not as values, because at this point a pointer may still be
        // NULL.
        if (call.traceOn(ZOR_TRACE_DATA)) {
            call.trace("Input", {tp::numAt("Action      ", psAction), tp::text("IndexName   ", pszIndexName),
                                 tp::numAt("IndexFlags  ", psIndexFlags), tp::numAt("CompTypeID  ", plCompTypeID),
                                 tp::numAt("NumOfAttrs  ", psNumOfAttrs)});
            // The count is read here ahead of its own check, hence the test of its pointer. A
            // negative count makes the loop run zero times, and the Count row below refuses it
            // later.
            if (CheckPointer(psNumOfAttrs, sizeof(short)) == 0)
                for (int32_t i = 0; i < *psNumOfAttrs; ++i)
                    traceRecord(call, "Input", plIndexAttrInfo, i, sizeof(Column), kTracedColumn);
        }

        // A drop sends the flag, the type and the columns too: their pointers are checked for both
        // actions, the values only on create.
        CheckState st(call);
        // The order of the rows matters. A pointer row stands before the row that reads the value,
        // and the action is settled before the flag's range, which applies on create alone. A flag
        // of 2 is thus refused on create and accepted on a drop, while a NULL flag pointer is
        // refused for both.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action", .end = End::Exit},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid action", .end = End::Exit,
             .allowed = kActionAdd | kActionDelete},
            {.kind = CheckKind::Text, .arg = pszIndexName, .message = "Invalid pointer/length to Index Name",
             .limit = 32},
            {.kind = CheckKind::Pointer, .arg = psIndexFlags, .message = "Invalid pointer to index flag",
             .end = End::Exit},
            {.kind = CheckKind::Range, .arg = psIndexFlags, .message = "Invalid index flag", .end = End::Exit,
             .actions = kActionAdd, .min = 0, .limit = 1, .width = 2},
            {.kind = CheckKind::Pointer, .arg = plCompTypeID, .message = "Invalid pointer to component type ID",
             .end = End::Exit},
            {.kind = CheckKind::Pointer, .arg = psNumOfAttrs, .message = "Invalid pointer to number of attributes",
             .end = End::Exit},
            {.kind = CheckKind::Count, .arg = psNumOfAttrs, .message = "Invalid number of attributes", .end = End::Exit,
             .width = 2},
        };
        // From here on the scalar pointers can be read. The column array has not been looked at
        // yet: its row in the table covers the count, not the records.
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        // Column by column: its record, then (on create) its order. A failing column is named by its
        // index and its record.
        const int32_t count = *psNumOfAttrs;
        // Addresses are worked out on integers because the array pointer may be NULL or bad at
        // this point, and the address of a failing record is still reported. Column 2 lies at the
        // start plus 2 * sizeof(Column).
        const uintptr_t records = reinterpret_cast<uintptr_t>(plIndexAttrInfo);
        auto column = [&](int32_t i) {
            return reinterpret_cast<const Column*>(records + static_cast<size_t>(i) * sizeof(Column));
        };
        // The index is zero-based, and the pointer leads into the caller's own array, so it stays
        // valid as long as that array does and is not to be freed on its own.
        auto failedColumn = [&](int32_t i) {
            pRC->lParam1 = i;
            pRC->pParam1 = const_cast<Column*>(column(i));
        };
        // This finds the first record that cannot be read; the loop below compares its index
        // before it touches a field.
        const int32_t broken = firstBrokenRecord(plIndexAttrInfo, count, sizeof(Column));
        // The lowest failing column is the one reported. With three columns, order 2 in column 0
        // and an unreadable record 1, a create reports column 0 for its order and a drop reports
        // column 1 for its pointer. The unreadable record ends the loop before its order would be
        // read.
        for (int32_t i = 0; i < count; ++i) {
            const char* message = nullptr;
            if (i == broken) {
                message = "Invalid pointer to ZORINDEXATTR_STRUCT";
            } else if (st.action() == ACTION_ADD && !orderValid(column(i)->sIndexOrder)) {
                message = "Invalid index order";
            }
            if (message == nullptr) continue;
            call.trace(message);
            pRC->lRC = ZOR_RC_INVALID_PARAMETER;
            failedColumn(i);
            return call.exit();
        }

        const bool flow = call.traceOn(ZOR_TRACE_FLOW);
        if (flow) call.trace("Begin Item Level ZORParmBuild()...");
        // A failed append returns the general stream error and not the code the builder gave; the
        // column it stopped at is left in lParam1 and pParam1.
        if (const Appended a = appendRecords(stream.get(), kColumnRecord, plIndexAttrInfo, count, sizeof(Column));
            a.code != 0) {
            failedColumn(a.index);
            if (flow) call.trace("ZORParmBuild() Error.");
            return pRC->lRC = ZOR_RC_STREAM_BUILD_ERROR;
        }

        auto arg = [](const void* p) { return const_cast<void*>(p); };
        // The rows stand in the order of the procedure's parameters, so a row cannot be moved
        // without changing the procedure. On a drop the number of columns goes as NULL, although
        // the stream still carries them.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = arg(psAction)},
            {.kind = MarkerKind::Char, .value = arg(pszIndexName), .size = 32},
            {.kind = MarkerKind::SmallInt, .value = arg(psIndexFlags)},
            {.kind = MarkerKind::Integer, .value = arg(plCompTypeID)},
            {.kind = MarkerKind::SmallInt, .value = arg(psNumOfAttrs), .nullFor = kActionDelete},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        // The action is passed along because it decides whether the count's marker is NULL. The
        // markers hold addresses, so the arguments and the stream have to stay in place until the
        // procedure has run.
        if (bindMarkers(call, markers, st.action())) return pRC->lRC;
        if (executeAndCommit(call, "Call ZORdef_IndexOnComp SP") != 0) return pRC->lRC;
        // Released after the execution, since the last marker refers to the stream. The error
        // returns above skip this line and leave the stream to its holder.
        stream.release();
        return call.finish();
    });
}

// ---- the list ---------------------------------------------------------------------------------

namespace {

// Eight columns without indicators (a NULL fails the fetch); a text longer than its field is cut
// and the row still counts.
const ColumnSpec kIndexColumns[] = {
    col::i32(1, offsetof(IndexRow, lCompTypeID), OnNull::Refused),
    col::text(2, offsetof(IndexRow, szName), sizeof(IndexRow::szName), 0, OnNull::Refused),
    col::text(3, offsetof(IndexRow, szIndschema), sizeof(IndexRow::szIndschema), 0, OnNull::Refused),
    col::text(4, offsetof(IndexRow, szUniquerule), sizeof(IndexRow::szUniquerule), 0, OnNull::Refused),
    col::i32(5, offsetof(IndexRow, lColcount), OnNull::Refused),
    col::text(6, offsetof(IndexRow, szColname), sizeof(IndexRow::szColname), 0, OnNull::Refused),
    col::i32(7, offsetof(IndexRow, lColseq), OnNull::Refused),
    col::text(8, offsetof(IndexRow, szColorder), sizeof(IndexRow::szColorder), 0, OnNull::Refused),
};

// No index: a zero-filled block of 15 rows all the same.
const ListShape kIndexes{kIndexColumns, nullptr, {.blockRows = 15}};

// The rows carry no structure id; they are the caller's to free.
const ListSpec kIndexList{
    .function = "ZORListIndexOnComp",
    .procedure = "ZORLISTINDEXONCOMP",
    .markers = 10,
    .type = 0,
    .stamp = 0,
    .rowSize = sizeof(IndexRow),
    .statement = Statement::Own,
    .callText = "Call ZORListIndexOnComp SP",
    .callTextBit = ZOR_TRACE_DATA,
    .titles = {{"List IndexOnComp", ZOR_TRACE_DATA}, {"Fetching from cursor", ZOR_TRACE_DATA}},
    .registration = Registration::Never,
};

}  // namespace

// Lists the index columns of one component type. The request object carries the connection, the
// checks and the result from step to step; the two tables above say how a row is read and what an
// empty answer looks like.
extern "C" ZOR_API int32_t ZORListIndexOnComp(void* hConnection, void* hSession, const int32_t* plCompTypeID,
                                              _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kIndexList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::numAt("CompTypeID ", plCompTypeID)});
        // -1 and every id from 0 up are the server's to answer.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plCompTypeID, .message = "Invalid pointer to Component type ID",
             .end = End::Exit},
            {.kind = CheckKind::Range, .arg = plCompTypeID, .message = "CompTypeID has invalid value", .end = End::Exit,
             .min = -1, .limit = INT32_MAX},
        };
        // The pointer row comes before the range row, which reads the id: NULL is refused by the
        // first, -2 by the second, and -1 passes.
        if (r.refused(checks)) return r.result();
        const MarkerSpec markers[] = {{.kind = MarkerKind::Integer, .value = const_cast<int32_t*>(plCompTypeID)}};
        // The id is read only now, after its pointer has been checked. An index over three columns
        // comes back as three rows, one per column.
        return r.answer(kIndexes, markers, *plCompTypeID, {});
    });
}
