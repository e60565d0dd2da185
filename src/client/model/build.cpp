// Turning definitions into database objects: building component types and views, generating access
// modules, and the text index of a component type. Four calls of one shape: an id (and for the text
// index an action) checked, sent, committed.
#include "runtime/admin.h"

using namespace zor;

namespace {

// Bounds for the Range check in runBuild, shared by component type IDs and component view IDs.
constexpr int32_t kLowestID = 1;
constexpr int32_t kHighestID = 46665;

// One constant of this type holds what differs between the exported calls, and runBuild holds the
// sequence they share. Another call of the same shape needs a constant and a thin entry point.
struct BuildCall {
    const char* function;
    const char* procedure;
    const char* idPointerMessage;
    const char* idValueMessage;
    // Padded to fifteen characters, as is the "psAction" label, so that the two values line up in
    // the entry.
    const char* idLabel;  // of the input entry
    // Switches four places in runBuild together: the marker total, the number of checks, the shape
    // of the input entry and the number of markers bound. They have to stay in step.
    bool withAction;      // the text index: an action as marker 11
};

constexpr BuildCall kBuildCompType{"ZORBuildCompType", "ZORBUILDCOMPTYPE", "Invalid pointer to Comp Type ID",
                                   "Invalid Component Type ID value", "plCompTypeID   ", false};
constexpr BuildCall kBuildCompView{"ZORBuildCompView", "ZORBUILDCOMPVIEW", "Invalid pointer to Comp View ID",
                                   "Invalid Component View ID value", "plCompViewID   ", false};
constexpr BuildCall kGenAccessModule{"ZORGenerateAccessModule", "ZORGENACCESSMODULE",
                                     "Invalid pointer to Comp Type ID", "Invalid Component Type ID value",
                                     "plCompTypeID   ", false};
constexpr BuildCall kDefineRUKIndex{"ZORDefineRUKIndex", "ZORDEFINERUKINDEX", "Invalid pointer to Comp Type ID",
                                    "Invalid Component Type ID value", "plCompTypeID   ", true};

// psAction is null for the calls without an action. That works because the tables below merely
// store the pointer, and the shorter spans stop before the entries that hold it.
int32_t runBuild(const BuildCall& b, void* hConnection, void* hSession, const int32_t* plID, const short* psAction,
                 _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call(b.function, hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // Nine markers come ahead of the ID, which is therefore marker 10; an action follows it as
        // marker 11.
        if (call.prepareCall(b.procedure, b.withAction ? 11 : 10) != 0) return pRC->lRC;

        CheckState st(call);
        // Each pointer check stands before the value check that reads through the same pointer.
        // The two ID entries must stay first: a call without an action takes the first two,
        // ZORDefineRUKIndex takes four.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plID, .message = b.idPointerMessage, .end = End::Exit},
            {.kind = CheckKind::Range, .arg = plID, .message = b.idValueMessage, .end = End::Exit, .min = kLowestID,
             .limit = kHighestID},
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to Action", .end = End::Exit},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid Action", .end = End::Exit,
             .allowed = actionSet(ACTION_ADD, ACTION_UPDATE, ACTION_DELETE, ACTION_ALTER, ACTION_REORG)},
        };
        if (const Refusal r = runChecks(st, std::span(checks, b.withAction ? 4 : 2))) return call.end(r.end);

        // Traced after the checks, so the ID and the action can be dereferenced directly here.
        if (call.traceOn(ZOR_TRACE_DATA)) {
            if (b.withAction)
                call.trace("Input", {tp::num(b.idLabel, *plID), tp::num("psAction       ", *psAction)});
            else
                call.trace("Input", {tp::num(b.idLabel, *plID)});
        }

        // The ID comes first so that a span of one leaves the action out.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = const_cast<int32_t*>(plID)},
            {.kind = MarkerKind::SmallInt, .value = const_cast<short*>(psAction)},
        };
        if (bindMarkers(call, std::span(markers, b.withAction ? 2 : 1))) return call.exit();
        if (executeAndCommit(call, "Call SP") != 0) return pRC->lRC;
        return call.finish();
    });
}

}  // namespace

extern "C" ZOR_API int32_t ZORBuildCompType(void* hConnection, void* hSession, const int32_t* plCompTypeID,
                                            _ZORRC_STRUCT* pRC) {
    return runBuild(kBuildCompType, hConnection, hSession, plCompTypeID, nullptr, pRC);
}

extern "C" ZOR_API int32_t ZORBuildCompView(void* hConnection, void* hSession, const int32_t* plCompViewID,
                                            _ZORRC_STRUCT* pRC) {
    return runBuild(kBuildCompView, hConnection, hSession, plCompViewID, nullptr, pRC);
}

extern "C" ZOR_API int32_t ZORGenerateAccessModule(void* hConnection, void* hSession, const int32_t* plCompTypeID,
                                                   _ZORRC_STRUCT* pRC) {
    return runBuild(kGenAccessModule, hConnection, hSession, plCompTypeID, nullptr, pRC);
}

extern "C" ZOR_API int32_t ZORDefineRUKIndex(void* hConnection, void* hSession, const int32_t* plCompTypeID,
                                             const short* psAction, _ZORRC_STRUCT* pRC) {
    return runBuild(kDefineRUKIndex, hConnection, hSession, plCompTypeID, psAction, pRC);
}
