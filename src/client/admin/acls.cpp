// Access-control lists and administrative domains: defining them (one definition, two kinds) and
// assigning ACLs and privilege sets to a domain (one assignment, two kinds). The codes of an
// assignment travel in a data stream, one element per code.
#include <cstring>

#include "runtime/admin.h"

using namespace zor;

namespace {

// ---- definitions ----------------------------------------------------------------------------

// What tells an ACL definition from a domain definition.
struct Definition {
    // Goes to Call, while procedure names what prepareCall sets up. The shared define routine
    // branches on the action alone, so whatever differs between the two kinds has to be a field
    // here.
    const char* function;
    const char* procedure;
    const char* codeMessage;  // the code pointer refused
    const char* nameMessage;
    const char* descMessage;
    const char* flowText;     // before the execution
    // Labels of the input and output entries.
    const char* codeLabel;
    // The labels are padded to 18 characters, the width of the literal psAction and
    // pszLanguageCode labels, so the traced values line up.
    const char* nameLabel;
    const char* descLabel;
};

// Designated initializers must follow the declaration order of the fields; a field left out would
// silently become a null pointer.
constexpr Definition kACL{
    .function = "ZORDefineACL",
    .procedure = "ZORDEFINEACL",
    .codeMessage = "Invalid pointer to ACL Code",
    .nameMessage = "Invalid pointer/length to ACL Name",
    .descMessage = "Invalid pointer/length to ACL Description",
    .flowText = "Call SP ZORdefine_ACL",
    .codeLabel = "plACLCode         ",
    .nameLabel = "pszACLName        ",
    .descLabel = "pszACLDescription ",
};

constexpr Definition kDomain{
    .function = "ZORDefineDomain",
    .procedure = "ZORDEFINEDOMAIN",
    .codeMessage = "Invalid pointer to Domain ID",
    .nameMessage = "Invalid pointer/length to Domain Name",
    .descMessage = "Invalid pointer/length to Domain Description",
    .flowText = "Call SP ZORdefine_Domain",
    .codeLabel = "plDomainID        ",
    .nameLabel = "pszDomainName     ",
    .descLabel = "pszDomainDesc     ",
};

// Runs one definition from argument checks to commit. plCode works both ways: it is read on every
// action, add included, so it must point to an initialized value, and it is written only after a
// successful add.
int32_t define(const Definition& d, void* hConnection, void* hSession, const short* psAction,
               const char* pszLanguageCode, int32_t* plCode, const char* pszName, const char* pszDesc,
               _ZORRC_STRUCT* pRC) {
    // The body is a lambda, so each return below leaves only the lambda and its value becomes the
    // result of guarded.
    return guarded(pRC, [&]() -> int32_t {
        Call call(d.function, hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall(d.procedure, 14) != 0) return pRC->lRC;
        // Tracing comes before the checks, so a refused call still shows its arguments. They are
        // passed as the raw pointers because none of them has been validated yet.
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::numAt("psAction          ", psAction),
                                 tp::text("pszLanguageCode   ", pszLanguageCode), tp::numAt(d.codeLabel, plCode),
                                 tp::text(d.nameLabel, pszName), tp::text(d.descLabel, pszDesc)});

        CheckState st(call);
        // The pointer entry for psAction stands before the entry that needs its value. Name and
        // description are checked for add and update only, so a delete may leave them out. The
        // limits 32 and 254 equal the marker sizes below and must change together with them.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to psAction"},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid value to psAction",
             .allowed = kDefineActions},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Pointer, .arg = plCode, .message = d.codeMessage},
            {.kind = CheckKind::Text, .arg = pszName, .message = d.nameMessage, .actions = kActionAdd | kActionUpdate,
             .limit = 32, .emptyOk = false},
            {.kind = CheckKind::Text, .arg = pszDesc, .message = d.descMessage, .actions = kActionAdd | kActionUpdate,
             .limit = 254, .emptyOk = false},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        int16_t action = st.action();
        char language[4];
        // Copies four bytes although the marker sends three, so the checked language text must
        // have four readable bytes.
        std::memcpy(language, st.language(), sizeof language);
        // The code goes on update and delete; on add the marker receives the new one, which reaches
        // the caller only once the work is committed.
        int32_t code = *plCode;
        // outFor and nullFor are masks matched against the action. On delete the name and
        // description go as null, which is why their pointers need no check then. The const_casts
        // only satisfy the type of the value field: neither text is marked as output.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &action},
            {.kind = MarkerKind::Char, .value = language, .size = 3},
            {.kind = MarkerKind::Integer, .value = &code, .outFor = kActionAdd},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszName), .size = 32, .nullFor = kActionDelete},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszDesc), .size = 254, .nullFor = kActionDelete},
        };
        if (bindMarkers(call, markers, action)) return call.exit();
        // Must come before the caller's code is touched: if execution or commit fails, *plCode
        // still holds what the caller passed.
        if (executeAndCommit(call, d.flowText) != 0) return pRC->lRC;
        if (action == ACTION_ADD) {
            *plCode = code;
            // The new code is reported twice. If the add yields 1007, both *plCode and lParam1
            // become 1007; update and delete set neither here.
            pRC->lParam1 = code;
            if (call.traceOn(ZOR_TRACE_DATA)) call.trace("Output", {tp::num(d.codeLabel, code)});
        }
        return call.finish();
    });
}

// ---- assignments ----------------------------------------------------------------------------

// What tells the ACLs of a domain from its privilege sets.
struct Assignment {
    const char* function;
    const char* procedure;
    // Tag under which each code is stored in the data stream; it is what separates ACL codes from
    // privilege-set codes there.
    int16_t element;
    const char* countMessage;  // the count pointer, or a count of 0 or below -1, refused
    const char* arrayMessage;
    const char* codeText;      // the entry of each code sent
    const char* flowText;
    const char* countLabel;    // of the input entry
};

constexpr Assignment kDomainACLs{
    .function = "ZORDefineDomainACL",
    .procedure = "ZORDEFINEDOMAINACL",
    .element = ZOR_ELEM_ACL_CODE,
    .countMessage = "Invalid pointer/value to Num of ACL Code",
    .arrayMessage = "Invalid pointer to ACLCode Array",
    .codeText = "ACLCode Input",
    .flowText = "Call SP ZORDEFINEDOMAINACL",
    .countLabel = "psNumOfACLCodes ",
};

constexpr Assignment kDomainPrivSets{
    .function = "ZORDefineDomainPrivSet",
    .procedure = "ZORDEFDOMPRIVSET",
    .element = ZOR_ELEM_PRIV_SET_CODE,
    .countMessage = "Invalid pointer/value to Num of PrivSet Code",
    .arrayMessage = "Invalid pointer to PrivSet Array",
    .codeText = "PrivSet Input",
    .flowText = "Call SP ZORDEFDOMPRIVSET",
    .countLabel = "psNumOfPrivSets ",
};

// -1 stands for no codes; 0 and anything below -1 are no count.
constexpr int16_t kNoCodes = -1;

// Reads the count without a null test, so its entry in the checks must stay behind the pointer
// entry for the same argument. Counts 5 and -1 pass; 0 and -2 are refused.
bool badCount(const CheckState&, const void* count) {
    const int16_t n = *static_cast<const short*>(count);
    return n == 0 || n < kNoCodes;
}

// Runs one assignment: checks the arguments, packs the codes into a stream, then sends action,
// domain, count and stream in a single procedure call, so a list of codes is committed together.
int32_t assign(const Assignment& a, void* hConnection, void* hSession, const short* psAction,
               const int32_t* plDomainID, const short* psCount, const int32_t* plaCodes, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call(a.function, hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall(a.procedure, 14) != 0) return pRC->lRC;
        // Local to the lambda, so the holder goes out of scope on every later return, refusals and
        // failed stores included.
        StreamHolder stream(call.connection(), pRC, StreamHolder::Release::ParmFree);
        // Any failure to start the stream is reported as out of memory, whatever value start gave.
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::numAt("psAction        ", psAction), tp::numAt("plDomainID      ", plDomainID),
                                 tp::numAt(a.countLabel, psCount)});

        CheckState st(call);
        // Only add and delete are allowed; an update is refused. With a count of 3 the array must
        // have 3 times 4, or 12, readable bytes.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to psAction"},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid value to psAction",
             .allowed = kActionAdd | kActionDelete},
            {.kind = CheckKind::Pointer, .arg = plDomainID, .message = "Invalid pointer to Domain ID"},
            {.kind = CheckKind::Pointer, .arg = psCount, .message = a.countMessage},
            {.kind = CheckKind::Test, .arg = psCount, .message = a.countMessage, .test = badCount},
            // The codes a count above 0 names (-1 names none): every byte of them readable.
            {.kind = CheckKind::Records, .arg = plaCodes, .message = a.arrayMessage, .width = 2,
             .count = psCount, .recordSize = sizeof(int32_t)},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        int16_t action = st.action(), count = *psCount;
        int32_t domain = *plDomainID;
        // A count of -1 runs the loop zero times: the array is not read, no code enters the
        // stream, and the procedure still receives -1. The largest count, 32767, ends the loop
        // without overflowing the index.
        for (int16_t i = 0; i < count; ++i) {
            if (call.traceOn(ZOR_TRACE_DATA)) call.trace(a.codeText, {tp::num("Code ", plaCodes[i])});
            if (const int32_t code = ZORParmStore(stream.get(), a.element, PARM_TYPE_LONG, 4, &plaCodes[i])) {
                // Set before logging, since ZORLogError is handed the same structure. The
                // procedure has not run yet, so codes already stored have had no effect on the
                // domain.
                pRC->lRC = code;
                ZORLogError(call.connection(), call.session(), a.function, __LINE__, "Data stream build error", pRC);
                return code;
            }
        }
        // No marker has outFor or nullFor, so all four are plain inputs for both actions.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &action},
            {.kind = MarkerKind::Integer, .value = &domain},
            {.kind = MarkerKind::SmallInt, .value = &count},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        if (bindMarkers(call, markers, action)) return call.exit();
        if (executeAndCommit(call, a.flowText) != 0) return pRC->lRC;
        return call.finish();
    });
}

}  // namespace

// On add, plACLCode receives the new code; on update and delete it names the list to change.
extern "C" ZOR_API int32_t ZORDefineACL(void* hConnection, void* hSession, const short* psAction,
                                        const char* pszLanguageCode, int32_t* plACLCode, const char* pszACLName,
                                        const char* pszACLDescription, _ZORRC_STRUCT* pRC) {
    return define(kACL, hConnection, hSession, psAction, pszLanguageCode, plACLCode, pszACLName, pszACLDescription,
                  pRC);
}

extern "C" ZOR_API int32_t ZORDefineDomain(void* hConnection, void* hSession, const short* psAction,
                                           const char* pszLanguageCode, int32_t* plDomainID,
                                           const char* pszDomainName, const char* pszDomainDesc, _ZORRC_STRUCT* pRC) {
    return define(kDomain, hConnection, hSession, psAction, pszLanguageCode, plDomainID, pszDomainName,
                  pszDomainDesc, pRC);
}

// Pass -1 in psNumOfACLCodes to send no codes; 0 is refused.
extern "C" ZOR_API int32_t ZORDefineDomainACL(void* hConnection, void* hSession, const short* psAction,
                                              const int32_t* plDomainID, const short* psNumOfACLCodes,
                                              const int32_t* plaACLCode, _ZORRC_STRUCT* pRC) {
    return assign(kDomainACLs, hConnection, hSession, psAction, plDomainID, psNumOfACLCodes, plaACLCode, pRC);
}

extern "C" ZOR_API int32_t ZORDefineDomainPrivSet(void* hConnection, void* hSession, const short* psAction,
                                                  const int32_t* plDomainID, const short* psNumOfPrivSets,
                                                  const int32_t* plaPrivSet, _ZORRC_STRUCT* pRC) {
    return assign(kDomainPrivSets, hConnection, hSession, psAction, plDomainID, psNumOfPrivSets, plaPrivSet, pRC);
}
