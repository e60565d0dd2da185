// Defining a privilege: a code with a name and a description in one language. Codes up to 999 are
// the system's: none of them is deleted.
#include <cstdint>
#include <cstring>

#include "runtime/admin.h"

using namespace zor;

namespace {

// Lowest code a delete accepts: 999 is refused and 1000 passes, and so are 0 and negative codes
// refused. It has to stay one above kLastSystemCode of the collections.
constexpr int32_t kFirstUserCode = 1000;

// Used by both the text check and the probed marker, so a bad name gets the same message on add,
// update and delete.
constexpr const char* kNameMessage = "Invalid pointer/length to PrivDef Name";
constexpr const char* kDescMessage = "Invalid pointer/length to PrivDef Description";

}  // namespace

// plPrivDefCode goes both ways: its value is sent with each action and replaced by what the
// procedure writes back, so it must be set even for an add.
extern "C" ZOR_API int32_t ZORDefinePrivilege(void* hConnection, void* hSession, const short* psAction,
                                              const char* pszLanguageCode, const char* pszPrivDefName,
                                              const char* pszPrivDefDesc, int32_t* plPrivDefCode,
                                              _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefinePrivilege", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall("ZORDEFINEPRIVILEGE", 14) != 0) return pRC->lRC;
        // Traced ahead of the checks so that a refused call still shows its input. For that reason
        // the action and the code are passed as addresses and not read here.
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::numAt("psAction        ", psAction),
                                 tp::text("pszLanguageCode ", pszLanguageCode),
                                 tp::numAt("plPrivDefCode   ", plPrivDefCode),
                                 tp::text("pszPrivDefName  ", pszPrivDefName),
                                 tp::text("pszPrivDefDesc  ", pszPrivDefDesc)});

        CheckState st(call);
        // The order matters: the action is settled first, because the entries with an actions mask
        // depend on it, and the code's pointer is checked before the range reads through it. That
        // pointer check has no mask, since the code is read below for every action.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action", .end = End::Exit},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid action", .end = End::Exit,
             .allowed = kDefineActions},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Text, .arg = pszPrivDefName, .message = kNameMessage,
             .actions = kActionAdd | kActionUpdate, .limit = 32},
            {.kind = CheckKind::Text, .arg = pszPrivDefDesc, .message = kDescMessage,
             .actions = kActionAdd | kActionUpdate, .limit = 254},
            {.kind = CheckKind::Pointer, .arg = plPrivDefCode, .message = "Invalid pointer to privilege code",
             .end = End::Exit},
            {.kind = CheckKind::Range, .arg = plPrivDefCode, .message = "Invalid privilege code", .end = End::Exit,
             .actions = kActionDelete, .min = kFirstUserCode, .limit = INT32_MAX},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        // Action, language and code are local copies whose addresses go into the markers, so they
        // must stay in scope until executeAndCommit returns.
        int16_t action = st.action();
        char language[4];
        std::memcpy(language, st.language(), sizeof language);
        // What the procedure writes back reaches the caller once the work is committed.
        int32_t code = *plPrivDefCode;
        // On delete the texts are not checked: NULL goes as NULL, one that cannot be read is refused.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &action},
            {.kind = MarkerKind::Char, .value = language, .size = 3},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszPrivDefName), .size = 32, .probe = true,
             .message = kNameMessage},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszPrivDefDesc), .size = 254, .probe = true,
             .message = kDescMessage},
            {.kind = MarkerKind::Integer, .value = &code, .io = Io::InOut},
        };
        if (bindMarkers(call, markers, action)) return call.exit();
        if (executeAndCommit(call, "Call ZORdefine_Privilege SP") != 0) return pRC->lRC;
        *plPrivDefCode = code;
        // Only an add reports its code in lParam1 too; update and delete leave that field alone
        // here.
        if (action == ACTION_ADD) {
            pRC->lParam1 = code;
            if (call.traceOn(ZOR_TRACE_DATA))
                traceOrLose([&] {
                    // Building the text can throw, and by now the privilege is committed, hence
                    // the wrapper around this entry. The temporary string lives until the trace
                    // call returns, so its c_str() stays valid.
                    call.trace("Output", {tp::label(format("New Privilege Code: %.4d  ", code).c_str())});
                });
        }
        return call.finish();
    });
}
