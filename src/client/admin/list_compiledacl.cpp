// ZORListCompiledACL: what the library server compiled for one user under a list of
// access-control lists. The codes travel as a data stream; nothing is cached, every call asks the
// server.
#include <cstddef>

#include "runtime/listengine.h"

using namespace zor;

namespace {

using Compiled = _ZORCOMPILEDACL_STRUCT;

// Used as the limit of the argument check and as the size of the marker, so a user id that passes
// the check also fits the marker. Change them together, through this constant.
constexpr int16_t kMaxUserID = 32;
// Shared by the null check and the range check on the count, so the message does not tell which of
// them failed.
constexpr const char* kCountMessage = "Invalid pointer/value to Num of ACL Code";

std::string dumpCompiled(const void* row, const RowReader*) {
    const auto* c = static_cast<const Compiled*>(row);
    return format("UserID %-32.32s  ACLCode %5d   PrivDefCode %5d", c->szUserID, c->lACLCode, c->lPrivDefCode);
}

constexpr ColumnSpec kCompiledColumns[] = {
    col::text(1, offsetof(Compiled, szUserID), sizeof(Compiled::szUserID), 0, OnNull::Refused),
    col::i32(2, offsetof(Compiled, lACLCode), OnNull::Refused),
    col::i32(3, offsetof(Compiled, lPrivDefCode), OnNull::Refused),
};
// A result without rows is an error for this call, even when the arguments passed every check.
const ListShape kCompiled{kCompiledColumns, dumpCompiled,
                          {.code = ZOR_RC_INVALID_PARAMETER, .message = "Fetch 0 row", .messageBit = ZOR_TRACE_FLOW}};

constexpr StepLabels kLabels{.execute = "SQL Execute", .fetch = "SQL Fetch"};

const ListSpec kCompiledList{
    .function = "ZORListCompiledACL",
    .procedure = "ZORLISTCOMPILEDACL",
    .markers = 13,
    .type = ZOR_STRUCTID_COMPILED_ACL,
    .stamp = ZOR_STRUCTID_COMPILED_ACL,
    .rowSize = sizeof(Compiled),
    .registerLanguage = false,
    .labels = &kLabels,
    .callText = "Call SP ",
    .titles = {{"SQLFetch Compiled ACL for User", ZOR_TRACE_FLOW}},
    .ends = {.bind = End::Exit},
};

// The codes the count announces, their array read from its first to its last byte.
struct Codes {
    // May still be null or too short when the struct is built; only codesUnreadable decides that.
    const int32_t* codes;
    const int16_t* count;  // checked before
};

// True means refuse. It reads the count, so the pointer and range checks on the count must stand
// before it: a count of 3 asks for 3 * 4 = 12 readable bytes. The sizeof operand is not evaluated,
// so a null array is not touched there.
bool codesUnreadable(const CheckState&, const void* arg) {
    const auto* c = static_cast<const Codes*>(arg);
    return !recordsWhole(c->codes, *c->count, sizeof *c->codes);
}

}  // namespace

extern "C" ZOR_API int32_t ZORListCompiledACL(void* hConnection, void* hSession, const char* pszUserID,
                                              const short* psNumOfACLCode, const int32_t* plaACLCode,
                                              _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kCompiledList, hConnection, hSession, pRC);
        // The stream must be started before the loop below can add codes to it. The || keeps a
        // request that has already ended from starting one.
        if (r.ended() || r.startStream() != 0) return r.result();
        // Runs before the checks, so the count is passed as a pointer, not read here.
        r.input(ZOR_TRACE_DATA,
                {tp::text("pszUserID       ", pszUserID), tp::numAt("psNumOfACLCode  ", psNumOfACLCode)});
        const Codes codes{plaACLCode, psNumOfACLCode};
        const Check checks[] = {
            {.kind = CheckKind::Text, .arg = pszUserID, .message = "Invalid pointer/length to User ID",
             .limit = kMaxUserID, .emptyOk = false},
            {.kind = CheckKind::Pointer, .arg = psNumOfACLCode, .message = kCountMessage},
            {.kind = CheckKind::Range, .arg = psNumOfACLCode, .message = kCountMessage, .min = 1, .limit = INT16_MAX,
             .width = 2},
            {.kind = CheckKind::Test, .arg = &codes, .message = "Invalid pointer to ACLCode Array",
             .test = codesUnreadable},
        };
        if (r.refused(checks)) return r.result();
        int16_t count = *psNumOfACLCode;
        Call& call = r.call();
        // One element per code, in the caller's order; a code given twice is sent twice. At the
        // largest count, 32767, i stops at 32767 and does not overflow. A failed build ends the
        // call before the procedure runs.
        for (int16_t i = 0; i < count; ++i) {
            const int32_t code = plaACLCode[i];
            if (call.traceOn(ZOR_TRACE_DATA)) call.trace("ACLCode Input", {tp::num("plaACLCode    ", code)});
            if (r.streamFailed(ZORParmBuild(r.stream(), {pe::i32(ZOR_ELEM_ACL_CODE, code)}))) return r.result();
        }
        // The count is the same local that bounded the loop, so it agrees with the number of
        // elements in the stream.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszUserID), .size = kMaxUserID},
            {.kind = MarkerKind::SmallInt, .value = &count},
            {.kind = MarkerKind::Stream, .value = r.stream()},
        };
        return r.answer(kCompiled, markers, 0, {});
    });
}
