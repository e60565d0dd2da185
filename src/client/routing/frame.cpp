/*
 * Drives the routing calls from tables: a Frame holds what differs between them, and RoutingCall
 * runs the shared steps of preparing, tracing input, checking arguments, binding and ending. The
 * steps share one return-code block, so a caller that gets a failure result returns the block's
 * lRC. Write calls finish through executeWrite(), which alone decides between commit and rollback
 * for them, while the reading calls use the earlier steps and end themselves. The rest serves both
 * kinds: the container stream builder, the array check, and the column table and row trace of the
 * work-package set.
 */
#include "routing/frame.h"

#include <algorithm>

#include "runtime/checks.h"

namespace zor::routing {

// ---- the calls -----------------------------------------------------------------------------------

namespace {

// Labels are matched to the values given to input() by position alone. The order here is that of
// the input() call, not of the markers: the assigned user precedes the process name, although it
// is bound after it.
constexpr const char* kStartLabels[] = {"Item ID       ", "Item Type     ", "Comp ID       ", "Comp Type     ",
                                        "Assigned User ", "ProcessName   ", "Priority      ", "Count         "};
constexpr const char* kRouteLabels[] = {"WPCompID        ", "CurrentWNItemID ", "MenuName        ",
                                        "Assigned User   ", "Count           "};
// The first two labels are for values taken from the connection. The priority is bound but not
// passed to input(), so it has no label; adding one in the middle would shift the labels after it.
constexpr const char* kUpdateLabels[] = {"Tran flag   ", "TranID      ", "Action      ", "WPCompID    ", "WNItemID    ",
                                         "SuspendTime ", "Assign to   ", "SizeOfList  ", "Count       "};
constexpr const char* kEndLabels[] = {"WorkPackage Comp ID ", "WorkNode Item ID   "};
constexpr const char* kWorkListLabels[] = {"WorkListItemID ", "WorkListName   ", "CountFlag      ", "Assigned User  "};
constexpr const char* kWorkLabels[] = {"Type             ", "IDString         ", "CurrentWNItemID  ",
                                       "Assigned User    ", "CheckOutFlag     ", "LanguageCode     "};
constexpr const char* kItemRoutingLabels[] = {"pszItemID       "};

}  // namespace

// Bind failures: the write calls that send streams end at once up to their last stream marker; the
// others, and the markers after the last stream, end with the exit entry.
const Frame kStartProcess{"ZORStartProcess", "ZORSTARTPROCESS", 21, kStartLabels, "Call SP", "",
                          End::AtOnce, 0, 20};
// The marker total includes the nine common ones: 17 is 9 plus the call's own 10 to 17. The stream
// takes markers 15 and 16, so a failure at 16 ends at once and one at the count, 17, ends with the
// exit entry.
const Frame kItemRoute{"ZORItemRoute", "ZORITEMROUTE", 17, kRouteLabels, "Calling ZORItemRoute() SP...", "",
                       End::AtOnce, 0, 16};
// The only frame that replaces the code of a common-marker failure. Its 20 covers both streams,
// 17/18 and 19/20; the second stream and the count are bound by the export itself, which then
// calls endBinding() directly.
const Frame kUpdateWorkPkg{"ZORUpdateWorkPkg", "ZORUPDATEWORKPKG", 21, kUpdateLabels, "Calling update work SP...",
                           "End of ZORUpdateWorkPkg()", End::Exit, ZOR_RC_BIND_COMMON_PARMS_ERROR, 20, true};
// The calls' own markers start at 10, so a limit of 9 means that none of them ends at once.
const Frame kEndProcess{"ZOREndProcess", "ZORENDPROCESS", 11, kEndLabels, "Call SP", "", End::Exit, 0, 9};
const Frame kGetWorkList{"ZORGetWorkList", "ZORGETWORKLIST", 14, kWorkListLabels, "Calling ZORgetWorkList() SP...",
                         "", End::Exit, 0, 9};
const Frame kGetWork{"ZORGetWork", "ZORGETWORK", 15, kWorkLabels, "Calling ZORgetWork() SP...", "", End::Exit, 0, 9};
const Frame kGetItemRouting{"ZORGetItemRouting", "ZORGETITEMROUTING", 10, kItemRoutingLabels,
                            "Call ZORget_ItemRouting", "", End::Exit, 0, 9};

// ---- the frame -------------------------------------------------------------------------------------

RoutingCall::RoutingCall(const Frame& frame, void* hConnection, void* hSession, _ZORRC_STRUCT* rc)
    : frame_(frame), call_(frame.function, hConnection, hSession, rc), st_(call_) {
    // st_ is built from call_, so call_ must stay declared before it in the class. The frame is
    // kept by reference and has to outlive the call, as the namespace-scope frames do.
    call_.setTimingLabel(frame.timingLabel);
}

bool RoutingCall::prepare() { return call_.prepareCall(frame_.procedure, frame_.markers, Statement::Own) == 0; }

void RoutingCall::input(std::initializer_list<Traced> values) const {
    if (!call_.traceOn(ZOR_TRACE_DATA)) return;
    constexpr size_t kMaxValues = 16;
    TracePair pairs[kMaxValues];
    // The shortest of the three sizes wins, so a value without a label, or a label without a
    // value, is left out instead of being read past an end.
    const size_t n = std::min({values.size(), frame_.inputLabels.size(), kMaxValues});
    const Traced* v = values.begin();
    for (size_t i = 0; i < n; ++i) pairs[i] = tp::raw(frame_.inputLabels[i], v[i].value, v[i].type, v[i].length, 1);
    ZORTrace(call_.connection(), call_.function(), __LINE__, "Input", std::span<const TracePair>(pairs, n));
}

bool RoutingCall::refused(std::span<const Check> checks) {
    const Refusal r = runChecks(st_, checks);
    if (!r) return false;
    // Each check row carries its own way of ending, so the caller must only return lRC and not end
    // the call again.
    call_.end(r.end);
    return true;
}

bool RoutingCall::bindFailed(std::span<const MarkerSpec> markers) {
    const BindFailure f = bindMarkers(call_, markers);
    if (!f) return false;
    // endBinding() may replace lRC, so callers read the code from the block after this returns
    // true.
    endBinding(f.marker);
    return true;
}

int32_t RoutingCall::endBinding(int marker) {
    _ZORRC_STRUCT* rc = call_.rc();
    // Tested before the marker ranges, so a refused pointer gets the exit entry even in a frame
    // whose markers end at once.
    if (rc->lRC == ZOR_RC_INVALID_PARAMETER) return call_.exit();  // a pointer refused, nothing bound
    if (marker < 10) {
        if (frame_.commonCode != 0) rc->lRC = frame_.commonCode;
        return call_.end(frame_.commonEnd);
    }
    // For ZORStartProcess, with a limit of 20, a failure at marker 20 ends at once and one at 21
    // writes the exit entry.
    return call_.end(marker <= frame_.lastAtOnce ? End::AtOnce : End::Exit);
}

int32_t RoutingCall::executeWrite(std::initializer_list<StreamHolder*> streams) {
    _ZORRC_STRUCT* rc = call_.rc();
    // The result is not used here: the branch below goes by lRC, which covers a failed execution
    // and a code returned by the procedure alike. Rollback is switched off because that branch
    // does it.
    call_.execute(frame_.callText, /*rollbackOnFailure=*/false, __LINE__);
    // The streams are bound to the statement, so they are released only after the execution, and
    // before the branch so that both outcomes free them.
    for (StreamHolder* s : streams) s->release();
    if (frame_.traceReturned && !call_.executeFailed() && call_.traceOn(ZOR_TRACE_DATA))
        call_.trace("Returned from SP", {tp::num("RC         ", rc->lRC), tp::num("Reason     ", rc->lReason),
                                         tp::num("ExtRC      ", rc->lExtRC), tp::num("ExtReason  ", rc->lExtReason)});
    // A failed execution is rolled back like a refusal of the procedure.
    if (rc->lRC != 0) {
        call_.rollback();
        return call_.exit();
    }
    call_.commit();
    return call_.finish();
}

// ---- streams and records -------------------------------------------------------------------------

bool containerStreamFailed(Call& call, StreamHolder& stream, const _ZORCONTAINERDATA_STRUCT* data, int16_t count) {
    // Each field goes with its text up to the first zero, never past its array.
    static constexpr FieldSpec kContainerFields[] = {
        {ZOR_ELEM_CONTAINER_NAME, PARM_TYPE_CHAR, offsetof(_ZORCONTAINERDATA_STRUCT, szContainerName),
         sizeof(_ZORCONTAINERDATA_STRUCT::szContainerName)},
        {ZOR_ELEM_CONTAINER_VALUE, PARM_TYPE_CHAR, offsetof(_ZORCONTAINERDATA_STRUCT, szContainerVal),
         sizeof(_ZORCONTAINERDATA_STRUCT::szContainerVal)},
    };
    _ZORRC_STRUCT* rc = call.rc();
    if (const int32_t code = stream.start()) {
        rc->lRC = code;
        return true;
    }
    // The builder's own code is dropped for one fixed code, unlike the resume list, which passes
    // it on. The call is not ended here; the caller returns directly.
    if (appendRecords(stream.get(), kContainerFields, data, count, sizeof *data).code == 0) return false;
    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("ZORParmBuild Error.");
    rc->lRC = ZOR_RC_STREAM_BUILD_ERROR;
    return true;
}

bool recordsUnreadable(const CheckState&, const void* arg) {
    const auto* a = static_cast<const RecordsArg*>(arg);
    // Reads through the count pointer unchecked, so the rows testing that pointer must stand
    // before this one in the table.
    const int16_t n = *a->count;
    // With nothing to read, even a null array passes.
    if (n <= 0) return false;
    const auto* first = static_cast<const char*>(a->records);
    if (first == nullptr) return true;
    // The second address is the last byte of the last record: 3 records of 10 bytes give first +
    // 29. A result of 2 means that neither of the two addresses was bad.
    const PointerProbe probe{first, first + static_cast<size_t>(n) * a->size - 1};
    return probe.firstBad() != 2;
}

// ---- the work-package result set -------------------------------------------------------------------

namespace {

using W = _ZORWORKLISTRESULTSTRUCT;
// Expands to two arguments, offset and size, so the copy bound follows the field's declared array.
#define ZOR_FIELD(f) offsetof(W, f), sizeof(W::f)

// Entries must stay in column order, because the shorter reads take the first 20 by position; the
// two descriptions therefore come last. Column 20 has no field in the record and is fetched from
// the reader by its number.
constexpr ColumnSpec kColumns[] = {
    col::text(1, ZOR_FIELD(szCompID), 0, OnNull::Refused),
    col::text(2, ZOR_FIELD(szItemID), 0, OnNull::Refused),
    col::i32(3, offsetof(W, lPriority), OnNull::Refused),
    col::text(4, ZOR_FIELD(szProcessItemID), 0, OnNull::Refused),
    col::text(5, ZOR_FIELD(szProcessLastChg), 0, OnNull::Refused),
    col::text(6, ZOR_FIELD(szLastAccessUserID), 0, OnNull::Refused),
    col::text(7, ZOR_FIELD(szLastAccessTime), 0, OnNull::Refused),
    col::i16(8, offsetof(W, sNotifyFlag), OnNull::Refused),
    col::text(9, ZOR_FIELD(szNotifyTime), 0, OnNull::Stars),
    col::i16(10, offsetof(W, sSuspendFlag), OnNull::Refused),
    col::text(11, ZOR_FIELD(szResumeTime), 0, OnNull::Stars),
    col::text(12, ZOR_FIELD(szAssignedUserID), 0, OnNull::Refused),
    col::text(13, ZOR_FIELD(szTargetItemID), 0, OnNull::Refused),
    col::i32(14, offsetof(W, lTargetItemTypeID), OnNull::Refused),
    col::text(15, ZOR_FIELD(szTargetCompID), 0, OnNull::Refused),
    col::i32(16, offsetof(W, lTargetCompTypeID), OnNull::Refused),
    col::i16(17, offsetof(W, sItemVersionID), OnNull::Refused),
    col::text(18, ZOR_FIELD(szProcessName), 0, OnNull::Refused),
    col::text(19, ZOR_FIELD(szWorkNodeName), 0, OnNull::Refused),
    col::traceI16(kWPVersionColumn, OnNull::Refused),
    col::text(21, ZOR_FIELD(szProcessDesc), 0, OnNull::Refused),
    col::text(22, ZOR_FIELD(szWorkNodeDesc), 0, OnNull::Refused),
};
#undef ZOR_FIELD
static_assert(std::size(kColumns) == 22 && kWorkColumnsShort < std::size(kColumns));

// Labels of the row trace, in column order (column 12 is never traced), the two descriptions last.
constexpr const char* kLineLabels[] = {
    "CompID ",         " ItemID ",         " Priority ",         " ProcessItemID ", " ProcessLastChg ",
    " LastAccessUserID ", " LastAccessTime ", " NotifyFlag ",      " NotifyTime ",    " SuspendFlag ",
    " ResumeTime ",    " TargetItemID ",   " TargetItemTypeID ", " TargetCompID ",  " TargetCompTypeID ",
    " ItemVersionID ", " ProcessName ",    " WorkNodeName ",     " WPVersionID ",   " ProcessDesc ",
    " WorkNodeDesc ",
};
// Same order as the one-line labels but without the descriptions. As column 12 is skipped, index
// 10 is column 11 and index 11 is column 13.
constexpr const char* kValueLabels[] = {
    "CompID           ", "ItemID           ", "Priority         ", "ProcessItemID    ", "ProcessLastChg   ",
    "LastAccessUserID ", "LastAccessTime   ", "NotifyFlag       ", "NotifyTime       ", "SuspendFlag      ",
    "ResumeTime       ", "TargetItemID     ", "TargetItemTypeID ", "TargetCompID     ", "TargetCompTypeID ",
    "ItemVersionID    ", "ProcessName      ", "WorkNodeName     ", "WPVersionID      ",
};
// One label fewer than the columns read, 22 and 20, because of the untraced column 12.
static_assert(std::size(kLineLabels) == 21 && std::size(kValueLabels) == 19);

}  // namespace

// Gives other sources access to the table while the array itself stays local to this one.
const std::span<const ColumnSpec> kWorkColumns{kColumns};

void traceWorkRow(const Call& call, const _ZORWORKLISTRESULTSTRUCT& r, int16_t wpVersion, RowTrace how) {
    const bool oneLine = how == RowTrace::OneLine;
    const char* const* labels = oneLine ? kLineLabels : kValueLabels;
    const int32_t lf = oneLine ? 0 : 1;
    auto t = [&](size_t i, const char* v) { return tp::raw(labels[i], v, kTraceText, 0, lf); };
    auto n = [&](size_t i, const void* v, int32_t width) { return tp::raw(labels[i], v, kTraceNumber, width, lf); };
    // One array serves both forms. For one line per value the last two entries become end marks,
    // and the conditional keeps labels 19 and 20, which that label table lacks, from being read.
    // Those calls do not fetch the descriptions either.
    const TracePair pairs[] = {
        t(0, r.szCompID),        t(1, r.szItemID),        n(2, &r.lPriority, 4),      t(3, r.szProcessItemID),
        t(4, r.szProcessLastChg), t(5, r.szLastAccessUserID), t(6, r.szLastAccessTime), n(7, &r.sNotifyFlag, 2),
        t(8, r.szNotifyTime),    n(9, &r.sSuspendFlag, 2), t(10, r.szResumeTime),     t(11, r.szTargetItemID),
        n(12, &r.lTargetItemTypeID, 4), t(13, r.szTargetCompID), n(14, &r.lTargetCompTypeID, 4),
        n(15, &r.sItemVersionID, 2), t(16, r.szProcessName), t(17, r.szWorkNodeName), n(18, &wpVersion, 2),
        oneLine ? t(19, r.szProcessDesc) : tp::end(), oneLine ? t(20, r.szWorkNodeDesc) : tp::end(),
    };
    ZORTrace(call.connection(), call.function(), __LINE__, "<CONTINUE>", std::span<const TracePair>(pairs));
}

}  // namespace zor::routing
