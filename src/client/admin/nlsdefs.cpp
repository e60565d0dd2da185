// The national-language definitions: the languages the library server supports and its keywords
// (a class and a code with a name and a description in one language). Keywords whose class and code
// are both at most 999 are the system's: none of them is deleted.
#include <cstdint>
#include <cstring>

#include "runtime/admin.h"

using namespace zor;

namespace {

// Adds, changes or deletes languages and keywords, each through its own stored procedure. Both
// functions take the same path: handle check, prepared call, input trace, check table, markers,
// then execute and commit. The action and the language are taken from the CheckState, so they may
// be read only after runChecks has passed. The keyword function also refuses to delete system
// keywords and, on an add, hands the resulting class and code back to the caller.
constexpr int32_t kLastSystemCode = 999;
// Delete is left out, because names and descriptions are neither checked nor sent for it.
constexpr uint32_t kNamedActions = kActionAdd | kActionUpdate;

// Holds pointers instead of values because it is built before the checks, when either pointer may
// still turn out to be invalid.
struct Keyword {
    const short* keywordClass;
    const int32_t* code;
};

bool systemKeyword(const CheckState&, const void* arg) {
    const auto* k = static_cast<const Keyword*>(arg);
    // Reads both pointers without testing them, so their Pointer rows must come earlier in the
    // check table. Both numbers have to be at most 999: class 12 with code 500 is a system
    // keyword, while class 12 with code 1000 or class 1000 with code 5 is not. Zero and negative
    // numbers count as within the limit.
    return *k->keywordClass <= kLastSystemCode && *k->code <= kLastSystemCode;
}

// The language in use, for its marker.
struct Language {
    // Three characters at most are copied into four zeroed bytes, which keeps the text terminated.
    // The marker points into this object, so it must live until the procedure has run.
    char code[4] = {};
    explicit Language(const CheckState& st) { std::memcpy(code, st.language(), strnlen(st.language(), 3)); }
};

}  // namespace

// The language code says which definition is meant, so it is sent on delete as well; only the name
// goes as NULL then.
extern "C" ZOR_API int32_t ZORDefineNLSLanguage(void* hConnection, void* hSession, const short* psAction,
                                                const char* pszLanguageCode, const char* pszLanguageName,
                                                _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineNLSLanguage", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall("ZORDEFINENLSLANG", 12) != 0) return pRC->lRC;
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::numAt("psAction        ", psAction),
                                 tp::text("pszLanguageCode ", pszLanguageCode),
                                 tp::text("pszLanguageName ", pszLanguageName)});

        CheckState st(call);
        // For add and update the name must have 1 to 32 characters. On delete its row does not
        // apply, so any name pointer is accepted.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action",
             .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid action", .allowed = kDefineActions,
             .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Text, .arg = pszLanguageName, .message = "Invalid pointer/length to Language Name",
             .actions = kNamedActions, .limit = 32, .emptyOk = false},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        int16_t action = st.action();
        Language language(st);
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &action},
            {.kind = MarkerKind::Char, .value = language.code, .size = 3},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszLanguageName), .size = 32,
             .nullFor = kActionDelete},
        };
        // A failed bind leaves through call.exit(), while a failed execution returns the code
        // already in pRC.
        if (bindMarkers(call, markers, action)) return call.exit();
        if (executeAndCommit(call, "Call SP ZORdefine_NLSLang") != 0) return pRC->lRC;
        return call.finish();
    });
}

// The class and the code are input on update and delete, and the caller's variables are not
// written then. On an add both are written back, with whatever the procedure generated.
extern "C" ZOR_API int32_t ZORDefineNLSKeywrd(void* hConnection, void* hSession, const short* psAction,
                                              short* psKeywordClass, int32_t* plKeywordCode,
                                              const char* pszLanguageCode, const char* pszKeywordName,
                                              const char* pszKeywordDesc, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineNLSKeywrd", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall("ZORDEFINENLSKEYWRD", 15) != 0) return pRC->lRC;
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::numAt("psAction        ", psAction),
                                 tp::numAt("psKeywordClass  ", psKeywordClass),
                                 tp::numAt("plKeywordCode   ", plKeywordCode),
                                 tp::text("pszLanguageCode ", pszLanguageCode),
                                 tp::text("pszKeywordName  ", pszKeywordName),
                                 tp::text("pszKeywordDesc  ", pszKeywordDesc)});

        CheckState st(call);
        const Keyword keyword{psKeywordClass, plKeywordCode};
        // The system keyword test is the last row, behind the pointer rows it relies on. It
        // applies to delete alone, so a system keyword can still be updated.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action"},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid action", .allowed = kDefineActions},
            {.kind = CheckKind::Pointer, .arg = psKeywordClass, .message = "Invalid pointer to KeywordClass"},
            {.kind = CheckKind::Pointer, .arg = plKeywordCode, .message = "Invalid pointer to KeywordCode"},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Text, .arg = pszKeywordName, .message = "Invalid pointer/length to Keyword Name",
             .actions = kNamedActions, .limit = 32, .emptyOk = false},
            {.kind = CheckKind::Text, .arg = pszKeywordDesc, .message = "Invalid pointer/length to Keyword Desc",
             .actions = kNamedActions, .limit = 254, .emptyOk = false},
            {.kind = CheckKind::Test, .arg = &keyword, .message = "No Delete for sys-defined keyword",
             .actions = kActionDelete, .test = systemKeyword},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        int16_t action = st.action();
        Language language(st);
        // What the procedure writes back reaches the caller once the work is committed.
        int16_t keywordClass = *psKeywordClass;
        int32_t code = *plKeywordCode;
        // Class 0 on an add asks for a new class: the marker goes in as NULL and comes back with
        // the generated number. With class 1200 it is input only, so keywordClass stays 1200 and
        // is later written back unchanged.
        const bool newClass = action == ACTION_ADD && keywordClass == 0;
        // The code is an output on add, so the value the caller passed in *plKeywordCode does not
        // choose the new code. On update and delete it is an input that names the keyword.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &action},
            {.kind = MarkerKind::SmallInt, .value = &keywordClass, .io = newClass ? Io::InOut : Io::In,
             .nullIn = newClass},
            {.kind = MarkerKind::Integer, .value = &code, .outFor = kActionAdd},
            {.kind = MarkerKind::Char, .value = language.code, .size = 3},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszKeywordName), .size = 32,
             .nullFor = kActionDelete},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszKeywordDesc), .size = 254,
             .nullFor = kActionDelete},
        };
        if (bindMarkers(call, markers, action)) return call.exit();
        if (executeAndCommit(call, "Call SP ZORdefine_NLSKeywrd") != 0) return pRC->lRC;
        // Reached only after the commit, so a failed call leaves the caller's class and code as
        // they were. If the procedure returns class 1200 with code 0, lParam1 is 1200; with class
        // 1200 and code 1001 it is 1001.
        if (action == ACTION_ADD) {
            *psKeywordClass = keywordClass;
            *plKeywordCode = code;
            // A new class comes back with code 0: the class is the result.
            pRC->lParam1 = code == 0 ? keywordClass : code;
            if (call.traceOn(ZOR_TRACE_DATA))
                traceOrLose([&] {
                    // Makes the same test on code as lParam1 does, so the trace names the number
                    // the caller receives. The string is kept in a variable so that c_str() stays
                    // valid during the trace call.
                    const std::string label = code == 0 ? format("KeywordClass %d generated\n", keywordClass)
                                                        : format("KeywordCode %d generated\n", code);
                    call.trace("Output", {tp::label(label.c_str())});
                });
        }
        return call.finish();
    });
}
