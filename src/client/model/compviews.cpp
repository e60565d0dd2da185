// Component views: a named view of a component type with the attributes it shows. Views and types
// up to 999 are the system's: no view of theirs is deleted or updated in "ENU", and views are added
// to user-defined types only. Every refusal ends the call at once.
#include <cstddef>
#include <cstring>

#include "model/predefined.h"
#include "runtime/admin.h"

using namespace zor;

namespace {

using ViewAttr = _ZORCOMPVIEWATTR_STRUCT;

// Schema of one attribute of a view, in the order in which the elements are sent. The first four
// are numbers of fixed width; the compare value is a text bounded by the size of its field.
const FieldSpec kViewAttrRecord[] = {
    {ZOR_ELEM_ATTRIBUTE_ID, PARM_TYPE_LONG, offsetof(ViewAttr, lAttributeID), 4},
    {ZOR_ELEM_COMPOSITE_ATTR_ID, PARM_TYPE_LONG, offsetof(ViewAttr, lCompositeAttrID), 4},
    {ZOR_ELEM_ATTRIBUTE_FLAGS, PARM_TYPE_SHORT, offsetof(ViewAttr, sAttributeFlags), 2},
    {ZOR_ELEM_OPERATOR, PARM_TYPE_SHORT, offsetof(ViewAttr, sOperator), 2},
    {ZOR_ELEM_COMPARE_VALUE, PARM_TYPE_CHAR, offsetof(ViewAttr, szCompareValue), sizeof(ViewAttr::szCompareValue)},
};

}  // namespace

extern "C" ZOR_API int32_t ZORDefineCompView(void* hConnection, void* hSession, const short* psAction,
                                             const char* pszLanguageCode, int32_t* plCompViewID,
                                             const char* pszViewDisplayName, const char* pszViewDisplayDesc,
                                             const int32_t* plCompTypeID, const short* psNumOfViewAttrs,
                                             const _ZORCOMPVIEWATTR_STRUCT* pCompViewAttrStruct, _ZORRC_STRUCT* pRC) {
    // The action decides how much of the input counts. An add uses every argument, an update
    // leaves out the component type and the attributes, and a delete leaves out the name and the
    // description too. The masks in the checks and those in the markers express the same rule and
    // must be changed together.
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineCompView", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // Nine markers ahead, seven plain values and two for the stream: 9 + 7 + 2 = 18.
        if (call.prepareCall("ZORDEFINECOMPVIEW", 18) != 0) return pRC->lRC;
        StreamHolder stream(call.connection(), pRC);
        // The stream is started for each action, as its marker is bound each time; an update or a
        // delete sends it without records.
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;

        // Asked once and kept, since the answer is needed again for each attribute and for the
        // output entry.
        const bool data = call.traceOn(ZOR_TRACE_DATA);
        if (data)
            call.trace("Input", {tp::numAt("Action          ", psAction), tp::text("Language        ", pszLanguageCode),
                                 tp::numAt("CompViewID      ", plCompViewID),
                                 tp::text("ViewName        ", pszViewDisplayName),
                                 tp::text("ViewDesc        ", pszViewDisplayDesc),
                                 tp::numAt("CompTypeID      ", plCompTypeID),
                                 tp::numAt("NumOfViewAttrs  ", psNumOfViewAttrs)});

        CheckState st(call);
        // The action comes first because the masks depend on it, and each pointer check precedes
        // the checks that read through that pointer. No entry names an end, which makes each
        // refusal end at once. The name and the description must not be empty here. An update or a
        // delete may pass null for the component type and the attribute count, as neither is
        // checked nor sent for them.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to psAction"},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid value to psAction",
             .allowed = kDefineActions},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Pointer, .arg = plCompViewID, .message = "Invalid pointer to Component View ID"},
            {.kind = CheckKind::Test, .arg = plCompViewID, .message = "Invalid Component View ID - System Pre-defined",
             .test = predefinedView},
            {.kind = CheckKind::Text, .arg = pszViewDisplayName, .message = "Invalid pointer/length to Comp View Name",
             .actions = kActionAdd | kActionUpdate, .limit = 15, .emptyOk = false},
            {.kind = CheckKind::Text, .arg = pszViewDisplayDesc,
             .message = "Invalid pointer/length to Comp View Description", .actions = kActionAdd | kActionUpdate,
             .limit = 254, .emptyOk = false},
            {.kind = CheckKind::Pointer, .arg = plCompTypeID, .message = "Invalid pointer to Component Type ID",
             .actions = kActionAdd},
            {.kind = CheckKind::Test, .arg = plCompTypeID, .message = "Invalid Component Type ID - System Pre-defined",
             .actions = kActionAdd, .test = predefinedID},
            // The attributes an add sends: their count and every byte of the records it names.
            {.kind = CheckKind::Pointer, .arg = psNumOfViewAttrs, .message = "Invalid pointer to number of view attributes",
             .actions = kActionAdd},
            {.kind = CheckKind::Count, .arg = psNumOfViewAttrs, .message = "Invalid number of view attributes",
             .actions = kActionAdd, .width = 2},
            {.kind = CheckKind::Records, .arg = pCompViewAttrStruct,
             .message = "Invalid pointer to ZORCOMPVIEWATTR_STRUCT", .actions = kActionAdd, .width = 2,
             .count = psNumOfViewAttrs, .recordSize = sizeof(ViewAttr)},
        };
        if (runChecks(st, checks)) return pRC->lRC;

        const int16_t action = st.action();
        if (action == ACTION_ADD) {
            // Reached for an add alone, the one action for which the count and the records have
            // been checked. A count of zero appends nothing.
            for (int32_t i = 0; i < *psNumOfViewAttrs; ++i) {
                const ViewAttr& a = pCompViewAttrStruct[i];
                if (data)
                    call.trace("Attr Input", {tp::num("AttributeID     ", a.lAttributeID),
                                              tp::num("CompositeAttrID ", a.lCompositeAttrID),
                                              tp::num("AttributeFlags  ", a.sAttributeFlags),
                                              tp::num("Operator        ", a.sOperator),
                                              tp::text("CompareValue    ", a.szCompareValue, true,
                                                       sizeof a.szCompareValue)});
                // Appended one at a time, so that each record's trace entry comes right before its
                // own append: if the third record fails, the trace ends with the input of the
                // third.
                if (const int32_t code = appendRecords(stream.get(), kViewAttrRecord, &a, 1, sizeof a).code) {
                    return call.streamBuildFailed(code);
                }
            }
        }

        char language[4];
        std::memcpy(language, st.language(), sizeof language);
        auto arg = [](const void* p) { return const_cast<void*>(p); };
        // The masks choose the use of a marker by action. The view ID is an output for an add and
        // an input otherwise. For an update the type and the count go as NULL, and for a delete
        // the name and the description do as well, so whatever the caller passed there is not
        // sent.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = arg(psAction)},
            {.kind = MarkerKind::Char, .value = language, .size = 3},
            {.kind = MarkerKind::Integer, .value = plCompViewID, .outFor = kActionAdd},
            {.kind = MarkerKind::Char, .value = arg(pszViewDisplayName), .size = 15, .nullFor = kActionDelete},
            {.kind = MarkerKind::Char, .value = arg(pszViewDisplayDesc), .size = 254, .nullFor = kActionDelete},
            {.kind = MarkerKind::Integer, .value = arg(plCompTypeID), .nullFor = kActionUpdate | kActionDelete},
            {.kind = MarkerKind::SmallInt, .value = arg(psNumOfViewAttrs), .nullFor = kActionUpdate | kActionDelete},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        // The action has to be passed along, or the outFor and nullFor masks would have nothing to
        // be compared with.
        if (bindMarkers(call, markers, action)) return pRC->lRC;
        if (executeAndCommit(call, "Call SP ZORdefineCompView") != 0) return pRC->lRC;

        // Just an add has an ID to report. It is read after the execution, which fills
        // plCompViewID through the output marker, and is handed back in lParam1 too.
        if (action == ACTION_ADD) {
            pRC->lParam1 = *plCompViewID;
            if (data) call.trace("Output", {tp::num("plCompViewID   ", *plCompViewID)});
        }
        stream.release();  // before the last entries
        return call.finish();
    });
}
