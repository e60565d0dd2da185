// Defining a MIME type: its type text, application name, flags and suffixes (each optional), and
// its name and description in one language. The server's id and flag come back to the caller.
#include <cstdint>
#include <cstring>

#include "runtime/admin.h"

using namespace zor;

namespace {

// Adds, changes or deletes a MIME type with one stored procedure call. The handles are checked and
// the call prepared, the arguments pass a table of checks, markers are bound to local copies or
// the caller's texts, and the procedure is executed and committed. A failure on the way returns
// before the new id and flag are copied to the caller. Each optional text is classified once as
// present, empty or absent, and that state decides both whether its length is checked and whether
// it is sent. A delete skips the text checks but still needs readable pointers to the id and the
// flag.
constexpr uint32_t kTextActions = kActionAdd | kActionUpdate;

// The four optional texts, in the order they are checked and sent.
constexpr size_t kOptional = 4;
// Indexed like kOptionalMessages, the texts array and the first four probed pointers. The same
// numbers stand as literal sizes in the markers, so a new limit has to be changed in both places.
constexpr int32_t kOptionalLimits[kOptional] = {254, 512, 512, 512};
constexpr const char* kOptionalMessages[kOptional] = {
    "Invalid pointer/length to MimeType",
    "Invalid pointer/length to Appl Name",
    "Invalid pointer/length to Appl Flags",
    "Invalid pointer/length to Mime Type",
};
// Limits of the name and description, used by their checks and by the traced lengths; the markers
// repeat them as 32 and 254.
constexpr int32_t kNameLimit = 32;
constexpr int32_t kDescLimit = 254;

// How an optional text stands, as the trace shows it.
enum TextState : int16_t { kPresent = 0, kEmpty = 1, kAbsent = 2 };

// Carries one optional text to tooLong through the untyped argument of a check. It holds the
// caller's pointer, not a copy.
struct OptionalText {
    const char* text;
    int32_t limit;
    TextState state;
};

// A text that is given and longer than its limit.
bool tooLong(const CheckState&, const void* arg) {
    const auto* t = static_cast<const OptionalText*>(arg);
    // The state is tested first, so strnlen never gets an absent text. Looking at one character
    // more than the limit is enough to decide: with limit 254, a text of 300 characters counts as
    // 255 and is too long, while one of 254 counts as 254 and passes.
    return t->state == kPresent && strnlen(t->text, static_cast<size_t>(t->limit) + 1) > static_cast<size_t>(t->limit);
}

// Characters of a text the call may read (at most limit + 1 are looked at); 0 for one it may not.
int32_t lengthOf(const char* text, bool bad, int32_t limit) {
    // Serves the trace only. A text over its limit shows as limit + 1, for example 33 for a long
    // name; that can happen on delete, where the lengths are not checked.
    return bad ? 0 : static_cast<int32_t>(strnlen(text, static_cast<size_t>(limit) + 1));
}

}  // namespace

// The order of the six texts handed to Call fixes the indexes used with argumentBad() further
// down: 0 to 3 are the optional texts, 4 is the name and 5 the description. Moving one there means
// moving it everywhere.
extern "C" ZOR_API int32_t ZORDefineMimeType(void* hConnection, void* hSession, const short* psAction,
                                             int32_t* plMimeTypeID, int32_t* plMimeTypeFlag, const char* pszMimeType,
                                             const char* pszApplName, const char* pszApplFlags,
                                             const char* pszSuffixes, const char* pszLanguageCode,
                                             const char* pszMimeTypeName, const char* pszMimeTypeDesc,
                                             _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        // The texts are probed with the handles: the optional ones are absent when they cannot be read.
        Call call("ZORDefineMimeType", hConnection, hSession, pRC,
                  {pszMimeType, pszApplName, pszApplFlags, pszSuffixes, pszMimeTypeName, pszMimeTypeDesc});
        if (call.check()) return call.check();
        // The count 19 is nine above the ten markers bound below, the same difference as in the
        // list specs, and has to change along with them.
        if (call.prepareCall("ZORDEFMIMETYPE", 19) != 0) return pRC->lRC;
        const TracePair arguments[] = {
            tp::numAt("psAction        ", psAction),
            tp::numAt("plMimeTypeID    ", plMimeTypeID),
            tp::numAt("plMimeTypeFlag  ", plMimeTypeFlag),
            tp::text("pszMimeType     ", pszMimeType),
            tp::text("pszApplName     ", pszApplName),
            tp::text("pszApplFlags    ", pszApplFlags),
            tp::text("pszSuffixes     ", pszSuffixes),
            tp::text("pszLanguageCode ", pszLanguageCode),
            tp::text("pszMimeTypeName ", pszMimeTypeName),
            tp::text("pszMimeTypeDesc ", pszMimeTypeDesc),
        };
        // Asked once and kept, so the input, the checked input and the output are traced together
        // or not at all.
        const bool data = call.traceOn(ZOR_TRACE_DATA);
        if (data) ZORTrace(call.connection(), call.function(), __LINE__, "Input", arguments);

        const char* const optional[kOptional] = {pszMimeType, pszApplName, pszApplFlags, pszSuffixes};
        OptionalText texts[kOptional];
        for (size_t i = 0; i < kOptional; ++i) {
            const bool bad = call.argumentBad(i);
            // The bad pointer has to be ruled out before the first character is read. An
            // unreadable text becomes kAbsent instead of an error, "" becomes kEmpty, and
            // "text/plain" becomes kPresent.
            texts[i] = {optional[i], kOptionalLimits[i], bad ? kAbsent : optional[i][0] == '\0' ? kEmpty : kPresent};
        }
        CheckState st(call);
        // Each row keeps the address of texts[i], so the array must be filled before the checks
        // run and stay in place while they do. The action mask lets a delete through whatever the
        // length of these texts.
        const auto optionalRow = [&](size_t i) {
            return Check{.kind = CheckKind::Test, .arg = &texts[i], .message = kOptionalMessages[i],
                         .actions = kTextActions, .test = tooLong};
        };
        // A pointer row stands before the row that reads through the pointer, for the action as
        // well as for the flag and the id. The id must be at least 1 on update and delete; on add
        // it has no range check, so 0 is accepted there.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to Action", .end = End::Exit},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid action",
             .code = ZOR_RC_INVALID_ACTION_CODE, .end = End::Exit, .allowed = kDefineActions},
            optionalRow(0),
            optionalRow(1),
            optionalRow(2),
            optionalRow(3),
            {.kind = CheckKind::Language, .arg = pszLanguageCode, .actions = kTextActions},
            {.kind = CheckKind::Text, .arg = pszMimeTypeName, .message = "Invalid pointer/length to MimeType Name",
             .actions = kTextActions, .limit = kNameLimit},
            {.kind = CheckKind::Text, .arg = pszMimeTypeDesc,
             .message = "Invalid pointer/length to MimeType Description", .actions = kTextActions,
             .limit = kDescLimit},
            // The flag and the id are read and written back on every action.
            {.kind = CheckKind::Pointer, .arg = plMimeTypeFlag, .message = "Invalid pointer to MimeTypeFlag",
             .end = End::Exit},
            {.kind = CheckKind::Range, .arg = plMimeTypeFlag, .message = "MimeTypeFlag has Invalid value",
             .end = End::Exit, .actions = kTextActions, .min = 0, .limit = INT32_MAX},
            {.kind = CheckKind::Pointer, .arg = plMimeTypeID, .message = "Invalid pointer to MimeType Id",
             .end = End::Exit},
            {.kind = CheckKind::Range, .arg = plMimeTypeID, .message = "MimeTypeId has Invalid value",
             .end = End::Exit, .actions = kActionUpdate | kActionDelete, .min = 1, .limit = INT32_MAX},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        if (data) {
            ZORTrace(call.connection(), call.function(), __LINE__, "Input: After Error Checks", arguments);
            const int32_t lengths[] = {
                lengthOf(pszMimeType, call.argumentBad(0), kOptionalLimits[0]),
                lengthOf(pszApplName, call.argumentBad(1), kOptionalLimits[1]),
                lengthOf(pszApplFlags, call.argumentBad(2), kOptionalLimits[2]),
                lengthOf(pszSuffixes, call.argumentBad(3), kOptionalLimits[3]),
                lengthOf(pszMimeTypeName, call.argumentBad(4), kNameLimit),
                lengthOf(pszMimeTypeDesc, call.argumentBad(5), kDescLimit),
            };
            // The states tell apart what the lengths cannot: an empty and an absent text both have
            // length 0, but show as 1 and 2 here.
            const int16_t states[] = {texts[0].state, texts[1].state, texts[2].state, texts[3].state};
            call.trace("Input: After Error Checks",
                       {tp::num("MimeType Length     ", lengths[0]), tp::num("ApplName Length     ", lengths[1]),
                        tp::num("ApplFlags Length    ", lengths[2]), tp::num("Suffixes Length     ", lengths[3]),
                        tp::num("MimeTypeName Length ", lengths[4]), tp::num("MimeTypeDesc Length ", lengths[5]),
                        tp::num("MimeType State      ", states[0]), tp::num("ApplName State      ", states[1]),
                        tp::num("ApplFlags State     ", states[2]), tp::num("Suffixes State      ", states[3])});
        }

        int16_t action = st.action();
        char language[4] = {};
        // At most three characters go into four zeroed bytes, so the copy is terminated even when
        // the code fills all three places.
        std::memcpy(language, st.language(), strnlen(st.language(), 3));
        // What the procedure writes back reaches the caller once the work is committed.
        int32_t id = *plMimeTypeID;
        int32_t flag = *plMimeTypeFlag;
        // An absent or empty optional text goes as NULL; on delete every text does.
        const auto sent = [&](size_t i) {
            // Returns the caller's own buffer, not a copy, so the text must stay unchanged until
            // the procedure has run.
            return texts[i].state == kPresent ? const_cast<char*>(texts[i].text) : nullptr;
        };
        // The id and flag are bound in both directions to the local copies. The name and
        // description bypass sent(), so an empty one is not turned into NULL here as an empty
        // optional text is.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &action},
            {.kind = MarkerKind::Integer, .value = &id, .io = Io::InOut},
            {.kind = MarkerKind::Integer, .value = &flag, .io = Io::InOut},
            {.kind = MarkerKind::Char, .value = sent(0), .size = 254, .nullFor = kActionDelete},
            {.kind = MarkerKind::Char, .value = sent(1), .size = 512, .nullFor = kActionDelete},
            {.kind = MarkerKind::Char, .value = sent(2), .size = 512, .nullFor = kActionDelete},
            {.kind = MarkerKind::Char, .value = sent(3), .size = 512, .nullFor = kActionDelete},
            {.kind = MarkerKind::Char, .value = language, .size = 3, .nullFor = kActionDelete},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszMimeTypeName), .size = 32,
             .nullFor = kActionDelete},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszMimeTypeDesc), .size = 254,
             .nullFor = kActionDelete},
        };
        if (bindMarkers(call, markers, action)) return call.exit();
        if (executeAndCommit(call, "Call DefineMimeType SP") != 0) return pRC->lRC;
        *plMimeTypeID = id;
        *plMimeTypeFlag = flag;
        // Only an add reports the id in lParam1 and clears pParam1; update and delete leave both
        // fields alone here. In the trace an id of 27 reads 0027.
        if (action == ACTION_ADD) {
            pRC->lParam1 = id;
            pRC->pParam1 = nullptr;
            if (data)
                traceOrLose(
                    [&] { call.trace("Output", {tp::label(format("New MimeType: %.4d  ", id).c_str())}); });
        }
        return call.finish();
    });
}
