/*
 * Builds the tables of argument checks that object requests share. The builders test nothing
 * themselves: they return rows that hold the caller's pointers, which must stay valid until the
 * rows are run. Row order matters, since a row that reads a value relies on an earlier one having
 * accepted its pointer. objectTextRefused stands apart and gives its answer at once.
 */
#include "objects/objchecks.h"

#include <cstring>
#include <limits>

namespace zor::rm {

namespace {

// Reads the word up to its terminator, so it depends on the Text row before it in exactPutChecks.
// The comparison is case-sensitive: "put" is refused.
bool notExactlyPut(const CheckState&, const void* arg) { return std::strcmp(static_cast<const char*>(arg), "PUT") != 0; }

}  // namespace

std::array<Check, 7> leadingChecks(const Leading& l, bool (*differs)(const CheckState&, const void*)) {
    using K = CheckKind;
    // The method's length is checked before differs gets the pointer. Empty texts pass these
    // request text rows, as emptyOk keeps its default, unlike in exactPutChecks.
    return {{
        {.kind = K::Language, .arg = l.language},
        {.kind = K::Text, .arg = l.method, .message = "Invalid pointer/length to PutOrPost", .limit = 5},
        {.kind = K::Test, .arg = l.method, .message = "Invalid input to pszPutOrPost", .end = End::Exit,
         .test = differs},
        requestTextCheck(l.lsHost, "Invalid pointer/length to LSHostName", 128),
        requestTextCheck(l.database, "Invalid pointer/length to DBName", 128),
        requestTextCheck(l.schema, "Invalid pointer/length to SchemaName", 128),
        requestTextCheck(l.token, "Invalid pointer/length to SecToken", 256),
    }};
}

std::array<Check, 6> exactPutChecks(const Leading& l) {
    using K = CheckKind;
    return {{
        {.kind = K::Language, .arg = l.language},
        {.kind = K::Text, .arg = l.method, .message = "Invalid pointer/length to PutOrPost", .limit = 5,
         .emptyOk = false},
        {.kind = K::Test, .arg = l.method, .message = "Invalid value for  pszPutOrPost", .test = notExactlyPut},
        requestTextCheck(l.lsHost, "Invalid pointer/length to pszLSHostName", 128, false),
        requestTextCheck(l.database, "Invalid pointer/length to pszLibDBName", 128, false),
        requestTextCheck(l.schema, "Invalid pointer/length to pszSchema", 128, false),
    }};
}

bool objectTextRefused(const void* text, int32_t limit, size_t& length) {
    // A negative limit must go first: cast to size_t, -1 plus one wraps to 0, strnlen would return
    // 0 and the text would pass.
    if (limit < 0 || CheckPointer(text, 1) != 0) return true;
    // One character beyond the limit is looked at, no more: with a limit of 10, a result of 11
    // means too long or unterminated.
    length = strnlen(static_cast<const char*>(text), static_cast<size_t>(limit) + 1);
    return length > static_cast<size_t>(limit);
}

std::array<Check, 11> thirdPartyChecks(const ThirdParty& t, bool (*applies)(const CheckState&)) {
    using K = CheckKind;
    // For the mode and the access mode the pointer row precedes the range row, which reads two
    // bytes through it.
    return {{
        {.kind = K::Pointer, .arg = t.syncAsync, .message = "Invalid pointer to SynchAsynch", .end = End::Exit,
         .applies = applies},
        {.kind = K::Range, .arg = t.syncAsync, .message = "Invalid SyncAsync", .end = End::Exit, .min = 1,
         .limit = 2, .width = 2, .applies = applies},
        {.kind = K::Text, .arg = t.host, .message = "Invalid pointer/length to 3rdHostName", .limit = 128,
         .applies = applies},
        {.kind = K::Text, .arg = t.user, .message = "Invalid pointer/length to 3rdUserId", .limit = 32,
         .applies = applies},
        {.kind = K::Text, .arg = t.password, .message = "Invalid pointer/length to 3rdPassword", .limit = 32,
         .applies = applies},
        {.kind = K::Text, .arg = t.protocol, .message = "Invalid pointer/length to 3rdProtocol", .limit = 32,
         .applies = applies},
        {.kind = K::Pointer, .arg = t.port, .message = "Invalid pointer to 3rdHostPort", .end = End::Exit,
         .applies = applies},
        {.kind = K::Pointer, .arg = t.bitRate, .message = "Invalid pointer to 3rdBitRate", .end = End::Exit,
         .applies = applies},
        {.kind = K::Pointer, .arg = t.accessMode, .message = "Invalid pointer to AccessMode", .end = End::Exit,
         .applies = applies},
        {.kind = K::Range, .arg = t.accessMode, .message = "Invalid AccessMode", .end = End::Exit, .min = 0,
         .limit = 2, .width = 2, .applies = applies},
        {.kind = K::Pointer, .arg = t.duration, .message = "Invalid pointer to Duration", .end = End::Exit,
         .applies = applies},
    }};
}

std::array<Check, 2> codeChecks(const short* code, const char* pointerMessage, const char* valueMessage, End end) {
    // The upper bound is the largest short, so only the lower one can refuse: -1 fails, 0 and
    // 32767 pass.
    return {{
        {.kind = CheckKind::Pointer, .arg = code, .message = pointerMessage, .end = end},
        {.kind = CheckKind::Range, .arg = code, .message = valueMessage, .end = end, .min = 0,
         .limit = std::numeric_limits<int16_t>::max(), .width = 2},
    }};
}

}  // namespace zor::rm
