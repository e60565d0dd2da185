// ZORDeleteItem and ZORDeleteDoc: deleting items with options for their links, and documents.
//
// ZORDELETEITEM, markers from 10 on: 10 in SMALLINT the number of items, 11/12 in the request
// stream, 13 out SMALLINT the number of the item the procedure failed on (preset -1).
// ZORDELETEDOC: 10 in INTEGER the library id as the caller gives it, 11 in SMALLINT the number of
// documents, 12/13 in the request stream, 14 in SMALLINT the connection's transaction flag, 15 in/out
// CHAR(26) the connection's transaction id, which replaces it once the procedure succeeded.
//
// The streams hold one group of elements per record, in array order, without header elements.
#include <cstddef>
#include <new>

#include "items/itemstream.h"
#include "items/writeflow.h"
#include "runtime/admin.h"
#include "runtime/call.h"

namespace zor {

namespace {

// Title of the trace lines for the single records, which follow the "Input" line carrying the
// count.
constexpr const char* kContinue = "<CONTINUE>";
constexpr size_t kAPIVersionWidth = 128;

// The group of one record: API version, structure id, item id, version, then the call's own flags.
constexpr FieldSpec kDeleteItemFields[] = {
    {ZOR_ELEM_API_VERSION, PARM_TYPE_CHAR, offsetof(_ZORDELETEITEMSTRUCT, szAPIVersion), kAPIVersionWidth},
    {ZOR_ELEM_STRUCT_ID, PARM_TYPE_LONG, offsetof(_ZORDELETEITEMSTRUCT, lStruct), 4},
    {ZOR_ELEM_ITEM_ID, PARM_TYPE_CHAR, offsetof(_ZORDELETEITEMSTRUCT, szItemID), kItemIDWidth},
    {ZOR_ELEM_VERSION_ID, PARM_TYPE_SHORT, offsetof(_ZORDELETEITEMSTRUCT, sVersionID), 2},
    {ZOR_ELEM_DELETE_TARGET, PARM_TYPE_SHORT, offsetof(_ZORDELETEITEMSTRUCT, bDeleteTarget), 2},
    {ZOR_ELEM_TARGET_LINK_TYPE, PARM_TYPE_SHORT, offsetof(_ZORDELETEITEMSTRUCT, sTargetLinkType), 2},
    {ZOR_ELEM_DELETE_SOURCE, PARM_TYPE_SHORT, offsetof(_ZORDELETEITEMSTRUCT, bDeleteSource), 2},
    {ZOR_ELEM_SOURCE_LINK_TYPE, PARM_TYPE_SHORT, offsetof(_ZORDELETEITEMSTRUCT, sSourceLinkType), 2},
    {ZOR_ELEM_FORCE_DELETE, PARM_TYPE_SHORT, offsetof(_ZORDELETEITEMSTRUCT, bForceDelete), 2},
};

// Each row pairs an element with the type, offset and width of its field, so appendRecords can
// encode a record knowing only its address. The order of the rows is the order in the stream. The
// first four rows match those of kDeleteItemFields, though the members are named differently.
constexpr FieldSpec kDeleteDocFields[] = {
    {ZOR_ELEM_API_VERSION, PARM_TYPE_CHAR, offsetof(_ZORDELETEDOCSTRUCT, szAPIVersion), kAPIVersionWidth},
    {ZOR_ELEM_STRUCT_ID, PARM_TYPE_LONG, offsetof(_ZORDELETEDOCSTRUCT, lStructID), 4},
    {ZOR_ELEM_ITEM_ID, PARM_TYPE_CHAR, offsetof(_ZORDELETEDOCSTRUCT, szDocItemID), kItemIDWidth},
    {ZOR_ELEM_VERSION_ID, PARM_TYPE_SHORT, offsetof(_ZORDELETEDOCSTRUCT, sDocVersionID), 2},
    {ZOR_ELEM_DESTROY_FLAG, PARM_TYPE_SHORT, offsetof(_ZORDELETEDOCSTRUCT, bDestroyFlag), 2},
};

// A refusal of the arguments: the message at any trace level, 7123, and the record it names
// (index < 0: none).
int32_t refuse(Call& call, const char* message, int32_t index = -1, void* record = nullptr) {
    call.trace(message);
    _ZORRC_STRUCT* rc = call.rc();
    // Refusals that concern the whole call, such as a negative count, pass no index and leave
    // lParam1 and pParam1 as they were.
    if (index >= 0) {
        rc->lParam1 = index;
        rc->pParam1 = record;
    }
    return rc->lRC = ZOR_RC_INVALID_PARAMETER;
}

// A failed stream build at `index`: the builder's code, the record named, the record traced.
int32_t buildFailed(Call& call, int32_t code, int32_t index, void* record, const char* number, const char* itemID,
                    const int16_t& version) {
    // Sets the return block before tracing. `index` is the position in the caller's array, counted
    // from 0, and `number` is only the label it gets in the trace.
    _ZORRC_STRUCT* rc = call.rc();
    rc->lRC = code;
    rc->lParam1 = index;
    rc->pParam1 = record;
    call.trace(kBuildErrorUpper);
    call.trace("Input", {tp::num(number, index), tp::text("ItemID      ", itemID, true, kItemIDWidth + 1),
                         tp::num("VersionID   ", version)});
    return code;
}

// A failed execution: 7015 with the SQL/CLI code in lReason as in lExtRC.
int32_t executionFailed(Call& call) {
    call.rc()->lReason = call.rc()->lExtRC;
    return call.exit();
}

// Checks the arguments, encodes all records into one stream, binds it, runs the procedure and
// commits. Nothing is sent before the whole array has passed its check and been encoded, so a bad
// record stops the call before any item is deleted.
int32_t deleteItems(Call& call, _ZORDELETEITEMSTRUCT* records, short* psNumOfItems) {
    _ZORRC_STRUCT* pRC = call.rc();
    // Bound as an output below, so it has to live until the procedure has run. The preset -1
    // matches no array index and remains if the procedure names no item.
    int16_t failing = -1;
    StreamHolder stream(call.connection(), pRC);
    if (int32_t code = stream.start()) {
        pRC->lRC = code;
        return call.exit();
    }
    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Verify input pointers are OK.");
    // The count is read only once its pointer passed.
    if (call.argumentBad(0)) {
        refuse(call, "Invalid pointer to number of items to delete");
        return call.exit();
    }
    // From here on the local copy is used for the checks, the loops and the binding, so they all
    // work with the same number.
    const int16_t count = *psNumOfItems;
    call.trace("Input", {tp::num("psNumOfItems", count)});
    if (count < 0) {
        refuse(call, "Invalid number of items to delete");
        return call.exit();
    }
    const size_t n = static_cast<size_t>(count);
    // A result equal to n means that every record is complete. With a count of 0 no index is below
    // n, so the array pointer is not refused, even if null. With 3 records and the last one
    // incomplete, bad is 2 and that record is named.
    if (const size_t bad = firstIncompleteRecord(records, n, sizeof *records); bad < n) {
        refuse(call, "Invalid pointer pDeleteItemStruct", static_cast<int32_t>(bad), records + bad);
        return call.exit();
    }

    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Begin Item Level ZORDataBuild()...");
    // One call encodes the whole array, so the position of a failing record comes back in
    // built.index.
    const Appended built = appendRecords(stream.get(), kDeleteItemFields, records, count, sizeof *records);
    if (built.code) {
        _ZORDELETEITEMSTRUCT& r = records[built.index];
        return buildFailed(call, built.code, built.index, &r, "Item#       ", r.szItemID, r.sVersionID);
    }
    if (call.traceOn(ZOR_TRACE_DATA)) {
        for (int16_t i = 0; i < count; ++i)
            call.trace(kContinue, {tp::text("API Version ", records[i].szAPIVersion, true, kAPIVersionWidth + 1),
                                   tp::text("ItemID      ", records[i].szItemID, true, kItemIDWidth + 1),
                                   tp::num("VersionID   ", records[i].sVersionID)});
    }

    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Bind parameters...");
    // Takes the markers before 10, so it has to precede the binds below. Those take theirs in the
    // order of the calls: count 10, stream 11 and 12, failing 13.
    if (call.bindCommon() != 0) {
        call.trace("ZOR Bind common parameter error.");
        return call.exit();
    }
    call.in(count);
    call.stream(stream.ps(), false);
    call.out(failing);
    // The binds above return nothing that is tested here; an error among them shows up in lRC.
    if (pRC->lRC != 0) {
        call.trace("ZOR Bind parameter error.");
        return call.exit();
    }

    call.execute("Call SP", /*rollbackOnFailure=*/true, __LINE__);
    // The stream is bound to the statement, so it is given up only after execution, but before the
    // outcome is examined, so that every path below has it released.
    stream.release();
    // Separates a failed execution from a procedure that ran and returned its own code. Only in
    // the second case is `failing` used.
    if (call.executeFailed()) return executionFailed(call);
    if (pRC->lRC != 0) {  // the procedure's own code: rolled back
        call.trace("Returned from ZORdelete_Item() SP with non-zero RC");
        pRC->lParam1 = failing;
        // Yields null when the number fits no record, so pParam1 is then null and the record trace
        // is skipped, while lParam1 still carries the number.
        auto* r = static_cast<_ZORDELETEITEMSTRUCT*>(failingRecord(records, sizeof *records, count, failing));
        pRC->pParam1 = r;
        if (r)
            call.trace("Input", {tp::text("ItemID      ", r->szItemID, true, kItemIDWidth + 1),
                                 tp::num("VersionID   ", r->sVersionID)});
        return call.exit();
    }
    call.commit();
    return call.finish();
}

// Differs from deleteItems in that it passes the library id and the connection's transaction
// state, stamps each record, and encodes record by record. Refused arguments return straight from
// refuse, without call.exit().
int32_t deleteDocuments(Call& call, int32_t* plLibraryID, short* psNumOfDocs, _ZORDELETEDOCSTRUCT* records) {
    _ZORRC_STRUCT* pRC = call.rc();
    _ZORCONNECTSTRUCT* conn = call.connection();
    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Verify input pointers are OK.");
    if (call.argumentBad(0)) return refuse(call, "Exit - Invalid pointer - plLibraryID");
    if (call.argumentBad(1)) return refuse(call, "Exit - Invalid pointer - psNumOfDocs");
    const int32_t libraryID = *plLibraryID;
    const int16_t count = *psNumOfDocs;
    if (call.traceOn(ZOR_TRACE_DATA))
        call.trace("ZORDeleteDoc Input", {tp::num("LibraryID   ", libraryID), tp::num("NumOfDocs   ", count)});
    if (count < 0) return refuse(call, "Exit - Invalid value - *psNumOfDocs < 0.");
    // Every record is read and stamped: the array pointer is tested whatever the count, and then
    // each record whole.
    const size_t n = static_cast<size_t>(count);
    // An unusable array pointer counts as index 0, so the refusal names the first record even for
    // a count of 0. Otherwise `bad` is the first incomplete record, or n if there is none.
    const size_t bad = call.argumentBad(2) ? 0 : firstIncompleteRecord(records, n, sizeof *records);
    if (call.argumentBad(2) || bad < n)
        return refuse(call, "Error - Invalid pointer: pDeleteDocStruct", static_cast<int32_t>(bad), records + bad);

    StreamHolder stream(conn, pRC);
    if (int32_t code = stream.start()) return pRC->lRC = code;
    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Begin Item Level ZORDataBuild()...");
    for (int16_t i = 0; i < count; ++i) {
        _ZORDELETEDOCSTRUCT& r = records[i];
        // Set before the trace and the build, since both read it. It overwrites the value in the
        // caller's record.
        r.lStructID = ZOR_STRUCTID_DELETE_DOC;
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Item level Input", {tp::num("lStructID   ", r.lStructID),
                                            tp::text("DocItemID   ", r.szDocItemID, true, kItemIDWidth + 1),
                                            tp::num("VersionID   ", r.sDocVersionID)});
        // Each call passes a single record, so built.index would not tell its place in the array;
        // the loop counter is reported instead.
        if (const Appended built = appendRecords(stream.get(), kDeleteDocFields, &r, 1, sizeof r); built.code)
            return buildFailed(call, built.code, i, &r, "Document#   ", r.szDocItemID, r.sDocVersionID);
    }

    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Bind parameters...");
    if (call.bindCommon() != 0) {
        call.trace("ZOR Bind common parameter error.");
        return call.exit();
    }
    const int16_t tranFlag = conn->sTran;
    // One character longer than the id, for the terminating zero. Working on a copy keeps the
    // connection's own id unchanged if the procedure fails.
    char tranID[kTranIDWidth + 1];
    copyTranID(tranID, conn->szTranID);
    // The order of these calls fixes the markers: library id 10, count 11, stream 12 and 13,
    // transaction flag 14, transaction id 15. A parameter added here also changes the count given
    // to prepare in ZORDeleteDoc.
    call.in(libraryID);
    call.in(count);
    call.stream(stream.ps(), false);
    call.in(tranFlag);
    call.outText(tranID, kTranIDWidth, sizeof tranID, true, SQL_CHAR);
    if (pRC->lRC != 0) return call.exit();

    if (call.traceOn(ZOR_TRACE_DATA))
        call.trace("TransactionMgr Input", {tp::num("Tran flag   ", tranFlag), tp::text("TranID      ", tranID)});
    call.execute("Call DeleteDoc SP", /*rollbackOnFailure=*/true, __LINE__);
    stream.release();
    if (call.executeFailed()) return executionFailed(call);
    if (call.traceOn(ZOR_TRACE_DATA))
        call.trace("Returned from SP",
                   {tp::num("RC          ", pRC->lRC), tp::num("Reason      ", pRC->lReason),
                    tp::num("ExtRC       ", pRC->lExtRC), tp::num("ExtReason   ", pRC->lExtReason)});
    if (pRC->lRC != 0) {  // the procedure's own code: rolled back; its reason names the document
        call.trace("Returned from ZORdelete_Doc() SP with non-zero RC");
        // The reason is used as an index counted from 0 and comes from the procedure, so its range
        // is checked before it selects a record. With 3 documents, reason 2 names the last one;
        // reason 5 goes into lParam1 as it is, but pParam1 becomes null.
        const int32_t index = pRC->lReason;
        pRC->lParam1 = index;
        _ZORDELETEDOCSTRUCT* r = index >= 0 && index < count ? &records[index] : nullptr;
        pRC->pParam1 = r;
        if (r)
            call.trace("Input", {tp::num("DocNumber   ", index),
                                 tp::text("DocItemID   ", r->szDocItemID, true, kItemIDWidth + 1),
                                 tp::num("VersionID   ", r->sDocVersionID)});
        return call.exit();
    }
    // Reached only when both the execution and the procedure succeeded, so a failed call leaves
    // the id in the connection as it was.
    copyTranID(conn->szTranID, tranID);
    if (call.traceOn(ZOR_TRACE_DATA)) call.trace("TransactionMgr Output", {tp::text("TranID      ", conn->szTranID)});
    call.commit();
    return call.finish();
}

}  // namespace

}  // namespace zor

// Only psNumOfItems is in the list given to Call, which makes it argument 0 in deleteItems. The
// record array is left to firstIncompleteRecord, which needs the count first.
extern "C" ZOR_API int32_t ZORDeleteItem(void* hConnection, void* hSession, _ZORDELETEITEMSTRUCT* pDeleteItemStruct,
                                         short* psNumOfItems, _ZORRC_STRUCT* pRC) {
    using namespace zor;
    try {
        Call call("ZORDeleteItem", hConnection, hSession, pRC, {psNumOfItems});
        if (call.check()) return call.check();
        // 13 is the last marker deleteItems binds. A failed prepare returns the SQL return code
        // itself.
        SQLRETURN prep = call.prepare("ZORDELETEITEM", 13);
        if (!sqlOk(prep)) return prep;
        call.setTimingLabel("End of ZORDeleteItem()");
        return deleteItems(call, pDeleteItemStruct, psNumOfItems);
    } catch (const std::bad_alloc&) {
        // Stops the exception here, so that it does not leave a function with C linkage, and turns
        // it into a return code.
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}

extern "C" ZOR_API int32_t ZORDeleteDoc(void* hConnection, void* hSession, int32_t* plLibraryID, short* psNumOfDocs,
                                        _ZORDELETEDOCSTRUCT* pDeleteDocStruct, _ZORRC_STRUCT* pRC) {
    using namespace zor;
    try {
        // The position in this list is the number used with argumentBad: 0 the library id, 1 the
        // count, 2 the record array.
        Call call("ZORDeleteDoc", hConnection, hSession, pRC, {plLibraryID, psNumOfDocs, pDeleteDocStruct});
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare("ZORDELETEDOC", 15);
        if (!sqlOk(prep)) return prep;
        call.setTimingLabel("End of ZORDeleteDoc()");
        return deleteDocuments(call, plLibraryID, psNumOfDocs, pDeleteDocStruct);
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}
