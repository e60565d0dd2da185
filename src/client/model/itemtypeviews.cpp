// Item-type views: a named view of an item type made of component views, whose ids an add sends
// as a stream. Every refusal ends the call at once.
#include <cstring>

#include "model/predefined.h"
#include "runtime/admin.h"

using namespace zor;

namespace {

// Shared by two rows, so a caller gets the same text for a NULL pointer to the count and for a
// count of 0.
constexpr const char* kCountMessage = "Invalid pointer/value to Num of Comp Views";

}  // namespace

// Adds, updates or deletes a view. Which arguments matter depends on the action: an add needs
// everything, an update leaves out the component views, and a delete is content with the view's id
// and the language. The action masks of the checks and the NULL masks of the markers express the
// same rule and have to be changed together.
extern "C" ZOR_API int32_t ZORDefineItemTypeView(void* hConnection, void* hSession, const short* psAction,
                                                 const char* pszLanguageCode, int32_t* plItemTypeViewID,
                                                 const char* pszItemTypeViewName, const char* pszItemTypeViewDesc,
                                                 const int32_t* plItemTypeID, const int32_t* plACLCode,
                                                 const short* psNumOfCompViews, const int32_t* plaCompViews,
                                                 _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineItemTypeView", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall("ZORDEFITEMTYPEVIEW", 19) != 0) return pRC->lRC;
        StreamHolder stream(call.connection(), pRC, StreamHolder::Release::ParmFree);
        // The stream is started for every action, because its marker is bound for an update and a
        // delete as well; for those two it carries no component view.
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;

        const bool data = call.traceOn(ZOR_TRACE_DATA);
        // Arguments are traced unchecked here, through their pointers. The ids of the component
        // views are left for the loop further down, which runs once the array is known to be
        // readable.
        if (data)
            call.trace("Input", {tp::numAt("Action          ", psAction), tp::text("Language        ", pszLanguageCode),
                                 tp::numAt("ITViewID        ", plItemTypeViewID),
                                 tp::text("ITViewName      ", pszItemTypeViewName),
                                 tp::text("ITViewDesc      ", pszItemTypeViewDesc),
                                 tp::numAt("ItemTypeID      ", plItemTypeID), tp::numAt("ACLCode         ", plACLCode),
                                 tp::numAt("NumOfCompViews  ", psNumOfCompViews)});

        CheckState st(call);
        // Later rows use what earlier ones have settled. The test for a predefined view reads the
        // id and asks for the action and the language, so it has to follow all three rows. With id
        // 500 a delete is refused, an update is refused for "ENU" and passes for another language,
        // and an add passes; with id 1000 the test lets each action through.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to psAction"},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid value to psAction",
             .allowed = kActionAdd | kActionUpdate | kActionDelete},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Pointer, .arg = plItemTypeViewID, .message = "Invalid pointer to Item Type View ID"},
            {.kind = CheckKind::Test, .arg = plItemTypeViewID, .message = "Invalid Item Type View ID - System Pre-defined",
             .test = predefinedView},
            {.kind = CheckKind::Text, .arg = pszItemTypeViewName,
             .message = "Invalid pointer/length to Item Type View Name", .actions = kActionAdd | kActionUpdate, .limit = 32,
             .emptyOk = false},
            {.kind = CheckKind::Text, .arg = pszItemTypeViewDesc,
             .message = "Invalid pointer/length to Item Type View Description", .actions = kActionAdd | kActionUpdate,
             .limit = 254, .emptyOk = false},
            // An update sends the item type and the ACL too.
            {.kind = CheckKind::Pointer, .arg = plItemTypeID, .message = "Invalid pointer to Item Type ID",
             .actions = kActionAdd | kActionUpdate},
            {.kind = CheckKind::Test, .arg = plItemTypeID, .message = "Invalid Item Type ID - System Pre-defined",
             .actions = kActionAdd, .test = predefinedID},
            {.kind = CheckKind::Pointer, .arg = plACLCode, .message = "Invalid pointer to ACL Code",
             .actions = kActionAdd | kActionUpdate},
            // An add sends one component view or more: the count, and every id it names.
            {.kind = CheckKind::Pointer, .arg = psNumOfCompViews, .message = kCountMessage, .actions = kActionAdd},
            {.kind = CheckKind::Range, .arg = psNumOfCompViews, .message = kCountMessage, .actions = kActionAdd, .min = 1,
             .limit = INT16_MAX, .width = 2},
            {.kind = CheckKind::Records, .arg = plaCompViews, .message = "Invalid pointer to Comp View Array",
             .actions = kActionAdd, .width = 2, .count = psNumOfCompViews, .recordSize = sizeof(int32_t)},
        };
        // No row names an end of its own, so the code is returned directly and not by way of the
        // exit entry.
        if (runChecks(st, checks)) return pRC->lRC;

        const int16_t action = st.action();
        // The count and the array were checked for an add alone; on an update or a delete they may
        // be NULL and must not be read.
        if (action == ACTION_ADD) {
            for (int32_t i = 0; i < *psNumOfCompViews; ++i) {
                if (data) call.trace("Comp View Input", {tp::num("plaCompViews    ", plaCompViews[i])});
                // One element goes into the stream per id, in the caller's order, and a repeated
                // id is sent twice. The first failure ends the call with the builder's code,
                // before the markers are bound.
                if (const int32_t code = ZORParmBuild(stream.get(), {pe::i32(ZOR_ELEM_COMP_VIEW_ID, plaCompViews[i])})) {
                    return call.streamBuildFailed(code);
                }
            }
        }

        char language[4];
        // Three letters and the terminator, taken from the check state. The buffer is bound below
        // and has to last until the execution.
        std::memcpy(language, st.language(), sizeof language);
        auto arg = [](const void* p) { return const_cast<void*>(p); };
        // An argument that was not checked for an action is sent as NULL for it, so its pointer is
        // not needed: the count on an update, and the texts, item type, ACL and count on a delete.
        // The id is input for each action and is written back on an add only.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = arg(psAction)},
            {.kind = MarkerKind::Char, .value = language, .size = 3},
            {.kind = MarkerKind::Integer, .value = plItemTypeViewID, .outFor = kActionAdd},
            {.kind = MarkerKind::Char, .value = arg(pszItemTypeViewName), .size = 32, .nullFor = kActionDelete},
            {.kind = MarkerKind::Char, .value = arg(pszItemTypeViewDesc), .size = 254, .nullFor = kActionDelete},
            {.kind = MarkerKind::Integer, .value = arg(plItemTypeID), .nullFor = kActionDelete},
            {.kind = MarkerKind::Integer, .value = arg(plACLCode), .nullFor = kActionDelete},
            {.kind = MarkerKind::SmallInt, .value = arg(psNumOfCompViews), .nullFor = kActionUpdate | kActionDelete},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        // The action selects the NULL and output markers, so it must be the checked one that the
        // loop above used as well.
        if (bindMarkers(call, markers, action)) return pRC->lRC;
        if (executeAndCommit(call, "Call SP ZORdefItemTypeView") != 0) return pRC->lRC;

        // The new id is available only after the execution. It is handed over twice: in the
        // caller's variable, through the marker, and in lParam1.
        if (action == ACTION_ADD) {
            pRC->lParam1 = *plItemTypeViewID;
            if (data) call.trace("Output", {tp::num("plItemTypeViewID ", *plItemTypeViewID)});
        }
        stream.release();  // before the last entries
        return call.finish();
    });
}
