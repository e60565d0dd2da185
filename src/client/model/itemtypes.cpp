// Item types: the definition items are made from, carried as one call of scalar arguments. The
// pointers are checked together (each that fails writes its message, the call returns one 7123);
// the language and the texts end the call at once. The id travels in marker 29, between the
// version settings and the event flag; the two auto-link flags are sent as INTEGER values.
#include <cstring>

#include "runtime/admin.h"

using namespace zor;

namespace {

// A pointer whose refusal is noted: its message, and one 7123 with the exit entry at the end.
constexpr Check noted(const void* arg, const char* message) {
    // The group is what sets these rows apart. If the pointers for the RM code and the maximum
    // version are both bad, two messages are written and the call returns a single 7123. A row
    // without the group stops the checks where it stands.
    return Check{.kind = CheckKind::Pointer, .arg = arg, .message = message, .end = End::Exit, .group = Group::Noted};
}

}  // namespace

// Adds, changes or removes an item type with one procedure call and no stream. The arguments are
// checked first and traced afterwards, the reverse of the index call, so a refused call leaves its
// messages but no input entry. The id is both input and output: the caller's variable is bound
// directly and an add finds the new id in it.
extern "C" ZOR_API int32_t ZORDefineItemType(
    void* hConnection, void* hSession, const short* psAction, int32_t* plItemTypeId, const char* pszLanguageCode,
    const char* pszTypeName, const char* pszTypeDesc, const short* psItemTypeClass, const short* psItemLevelAclFlag,
    const int32_t* plItemTypeAclCode, const short* psDfltRmCode, const short* psDfltCollCode,
    const short* psDfltPrefchCollCode, const short* psDfltRetentionUnit, const short* psDfltItemRetention,
    const int32_t* plDfltQUBClassID, const short* psAutoLinkEnable, const short* psAutoLinkSMS,
    const int32_t* plSegmentThreshold, const int32_t* plPartitionThreshold, const short* psVersionControl,
    const short* psVersionMax, const short* psItemEventFlag, const char* pszProcessName, const int32_t* plDfltPriority,
    _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineItemType", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // The number of markers is larger than the table of arguments below. The id is row 20
        // there and marker 29 in the call, so nine markers come before the first row, and 23 rows
        // plus nine give 32. A new argument needs a row below and a higher number here.
        if (call.prepareCall("ZORDEFINEITEMTYPE", 32) != 0) return pRC->lRC;

        CheckState st(call);
        // No row is limited to certain actions, so a delete has to pass readable pointers for
        // everything, just as an add does. The rows also decide which messages appear: a type name
        // that is too long ends the checks at its row, and a bad pointer in a row further down is
        // then not mentioned.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action", .end = End::Exit},
            {.kind = CheckKind::Action, .arg = psAction, .code = ZOR_RC_INVALID_ACTION, .end = End::Exit,
             .allowed = kDefineActions},
            // Every action sends the id, and an add reads back what the server wrote into it.
            noted(plItemTypeId, "Invalid pointer to item type id"),
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Text, .arg = pszTypeName, .message = "Invalid pointer/length to Item type name",
             .limit = 32},
            {.kind = CheckKind::Text, .arg = pszTypeDesc, .message = "Invalid pointer/length to Item type description",
             .limit = 254},
            {.kind = CheckKind::Text, .arg = pszProcessName, .message = "Invalid pointer/length to Process Name",
             .limit = 32},
            noted(psItemTypeClass, "Invalid pointer to item type class"),
            noted(psItemLevelAclFlag, "Invalid pointer to item type level ACL flag"),
            noted(plItemTypeAclCode, "Invalid pointer to item type level ACL code"),
            noted(psDfltRmCode, "Invalid pointer to default RM code"),
            noted(psDfltCollCode, "Invalid pointer to default collection code"),
            noted(psDfltPrefchCollCode, "Invalid pointer to default prefetch collection code"),
            noted(psDfltRetentionUnit, "Invalid pointer to default retention unit"),
            noted(psDfltItemRetention, "Invalid pointer to default item retention"),
            noted(psAutoLinkEnable, "Invalid pointer to auto link enable flag"),
            noted(plSegmentThreshold, "Invalid pointer to segment threshold"),
            noted(plPartitionThreshold, "Invalid pointer to partition threshold"),
            noted(psVersionControl, "Invalid pointer to version control"),
            noted(psAutoLinkSMS, "Invalid pointer to auto link SMS flag"),
            noted(plDfltQUBClassID, "Invalid pointer to default QUB class ID"),
            noted(psVersionMax, "Invalid pointer to version max"),
            noted(plDfltPriority, "Invalid pointer to DfltPriority"),
            noted(psItemEventFlag, "Invalid pointer to item event flag"),
        };
        // The noted rows are summed up in this one refusal. Past this line each pointer in the
        // table has been checked, and the trace and the markers below rely on that.
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        char language[4];
        // The language is taken from the check state, where the Language row has left it, and not
        // from the caller's argument. Four bytes hold the three letters and the terminator. The
        // copy can be read only after the checks have run, and it has to live until the procedure
        // has been executed because its address goes into a marker.
        std::memcpy(language, st.language(), sizeof language);
        // The values are those the markers will send, the language in its checked form included.
        // On an add the id shown here is the caller's input, not the new id.
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::numAt("psAction             ", psAction),
                                 tp::text("pszLanguageCode      ", language),
                                 tp::text("pszTypeName          ", pszTypeName),
                                 tp::text("pszTypeDesc          ", pszTypeDesc),
                                 tp::numAt("psItemTypeClass      ", psItemTypeClass),
                                 tp::numAt("psItemLevelAclFlag   ", psItemLevelAclFlag),
                                 tp::numAt("plItemTypeAclCode    ", plItemTypeAclCode),
                                 tp::numAt("psDfltRmCode         ", psDfltRmCode),
                                 tp::numAt("psDfltCollCode       ", psDfltCollCode),
                                 tp::numAt("psDfltPrefchCollCode ", psDfltPrefchCollCode),
                                 tp::numAt("psDfltRetentionUnit  ", psDfltRetentionUnit),
                                 tp::numAt("psDfltItemRetention  ", psDfltItemRetention),
                                 tp::numAt("plDfltQUBClassID     ", plDfltQUBClassID),
                                 tp::numAt("psAutoLinkEnable     ", psAutoLinkEnable),
                                 tp::numAt("psAutoLinkSMS        ", psAutoLinkSMS),
                                 tp::numAt("plSegmentThreshold   ", plSegmentThreshold),
                                 tp::numAt("plPartitionThreshold ", plPartitionThreshold),
                                 tp::numAt("psVersionControl     ", psVersionControl),
                                 tp::numAt("psVersionMax         ", psVersionMax),
                                 tp::numAt("plItemTypeId         ", plItemTypeId),
                                 tp::numAt("psItemEventFlag      ", psItemEventFlag),
                                 tp::text("pszProcessName       ", pszProcessName),
                                 tp::numAt("plDfltPriority       ", plDfltPriority)});

        // Marker rows take a plain void pointer, so const is cast away for the arguments. Except
        // for the id, the rows below name no output direction and serve as input.
        auto arg = [](const void* p) { return const_cast<void*>(p); };
        auto i16 = [&](const short* p) { return MarkerSpec{.kind = MarkerKind::SmallInt, .value = arg(p)}; };
        auto i32 = [&](const int32_t* p) { return MarkerSpec{.kind = MarkerKind::Integer, .value = arg(p)}; };
        // The caller's flag is a short of two bytes while the marker is an INTEGER of four. A
        // plain Integer row on the same address would read two bytes beyond the flag, so the two
        // kinds must not be exchanged.
        auto flag = [&](const short* p) { return MarkerSpec{.kind = MarkerKind::SmallAsInteger, .value = arg(p)}; };
        auto text = [&](const char* p, SQLULEN size) {
            return MarkerSpec{.kind = MarkerKind::Char, .value = arg(p), .size = size};
        };
        // The position in this table is the position in the procedure call, and it differs from
        // the parameter order of the function: the id is the second argument there and stands
        // after the version settings here. Two neighbours of the same kind that are swapped would
        // bind without an error and store each other's values.
        const MarkerSpec markers[] = {
            i16(psAction),
            text(language, 3),
            text(pszTypeName, 32),
            text(pszTypeDesc, 254),
            i16(psItemTypeClass),
            i16(psItemLevelAclFlag),
            i32(plItemTypeAclCode),
            i16(psDfltRmCode),
            i16(psDfltCollCode),
            i16(psDfltPrefchCollCode),
            i16(psDfltRetentionUnit),
            i16(psDfltItemRetention),
            i32(plDfltQUBClassID),
            flag(psAutoLinkEnable),
            flag(psAutoLinkSMS),
            i32(plSegmentThreshold),
            i32(plPartitionThreshold),
            i16(psVersionControl),
            i16(psVersionMax),
            {.kind = MarkerKind::Integer, .value = plItemTypeId, .io = Io::InOut},
            i16(psItemEventFlag),
            text(pszProcessName, 32),
            i32(plDfltPriority),
        };
        // A failure here leaves through the exit entry, unlike a failed execution on the next
        // line, which returns the code as it is.
        if (bindMarkers(call, markers, st.action())) return call.exit();
        if (executeAndCommit(call, "Call ZORdefine_ItemType\n") != 0) return pRC->lRC;
        // The id is read after the execution, when the output marker has been filled. For the
        // other actions lParam1 is not set here, though the id is bound as input and output for
        // them too.
        if (st.action() == ACTION_ADD) pRC->lParam1 = *plItemTypeId;
        return call.finish();
    });
}
