// ZORListPrivilege: the privilege definitions of every domain or of one, all or one code, in one
// language. The privilege-group and privilege-set lists call it with their own handles, so it
// keeps nothing between calls.
#include <cstddef>

#include "runtime/listengine.h"

using namespace zor;

namespace {

// Lists privilege definitions by describing the query as constant tables and letting ListRequest
// run it. The entry point opens a request, traces the input, runs the checks, then hands two
// integers and the language to answer() with the column layout that suits the domain. The columns
// name fields of _ZORPRIVCODE by offset, and the key and dump functions read the same struct back.
// The order matters: ended() is tested first, and the arguments are dereferenced only once
// refused() has let them pass.
int32_t privilegeCode(const void* row) { return static_cast<const _ZORPRIVCODE*>(row)->lPrivCode; }

std::string dumpPrivilege(const void* row, const RowReader*) {
    const auto* p = static_cast<const _ZORPRIVCODE*>(row);
    return format("DomainID %.4d Privilege Code: %.4d  Name %-20s  Description %-80s", p->lDomainID, p->lPrivCode,
                  p->szPrivCodeName, p->szPrivCodeDesc);
}

constexpr ListEmpty kNoPrivileges{.code = ZOR_RC_NO_PRIVILEGES};

// Domain 0: the privileges of every domain, without a domain column.
constexpr ColumnSpec kEveryDomain[] = {
    col::i32(1, offsetof(_ZORPRIVCODE, lPrivCode), OnNull::Refused),
    col::text(2, offsetof(_ZORPRIVCODE, szPrivCodeName), sizeof(_ZORPRIVCODE::szPrivCodeName), 0, OnNull::Refused),
    col::text(3, offsetof(_ZORPRIVCODE, szPrivCodeDesc), sizeof(_ZORPRIVCODE::szPrivCodeDesc), 0, OnNull::Refused),
};
// With a domain given, the result starts with the domain id, so the later columns stand one higher
// than in kEveryDomain: the privilege code is column 2 here and column 1 there.
constexpr ColumnSpec kOneDomain[] = {
    col::i32(1, offsetof(_ZORPRIVCODE, lDomainID), OnNull::Refused),
    col::i32(2, offsetof(_ZORPRIVCODE, lPrivCode), OnNull::Refused),
    col::text(3, offsetof(_ZORPRIVCODE, szPrivCodeName), sizeof(_ZORPRIVCODE::szPrivCodeName), 0, OnNull::Refused),
    col::text(4, offsetof(_ZORPRIVCODE, szPrivCodeDesc), sizeof(_ZORPRIVCODE::szPrivCodeDesc), 0, OnNull::Refused),
};
// No column of this shape fills lDomainID, so the domain that dumpPrivilege prints for it does not
// come from the server's row.
const ListShape kEveryDomainShape{kEveryDomain, dumpPrivilege, kNoPrivileges};
const ListShape kOneDomainShape{kOneDomain, dumpPrivilege, kNoPrivileges};

// The marker count is nine above the three markers the entry point supplies, as in the other lists
// (four give 13, one gives 10). A marker added below means a higher count here.
const ListSpec kPrivileges{
    .function = "ZORListPrivilege",
    .procedure = "ZORLISTPRIVILEGE",
    .markers = 12,
    .type = ZOR_STRUCTID_PRIVCODE,
    .stamp = ZOR_STRUCTID_PRIVCODE,
    .rowSize = sizeof(_ZORPRIVCODE),
    .key = privilegeCode,
    .wholeListFlag = &_ZORCONNECTSTRUCT::lCachedPrivileges,
    .callText = "Calling ZORlist_Privilege SP...",
    .titles = {{"Privileges...", ZOR_TRACE_DATA}},
};

}  // namespace

extern "C" ZOR_API int32_t ZORListPrivilege(void* hConnection, void* hSession, const int32_t* plDomainID,
                                            int32_t* plPrivDefCode, const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kPrivileges, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::numAt("DomainID     ", plDomainID), tp::numAt("PrivDefCode  ", plPrivDefCode),
                                 tp::text("LanguageCode ", pszLanguageCode)});
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plDomainID, .message = "Invalid pointer to DomainID"},
            {.kind = CheckKind::Pointer, .arg = plPrivDefCode, .message = "Invalid pointer to privilege code",
             .end = End::Exit},
            {.kind = CheckKind::Rewrite, .arg = plPrivDefCode},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
        };
        // The copies below must wait for this test: it covers both pointers, and code then carries
        // what the Rewrite check leaves in *plPrivDefCode.
        if (r.refused(checks)) return r.result();
        // The domain is a filter of the request, never rewritten.
        int32_t domain = *plDomainID, code = *plPrivDefCode;
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = &domain},
            {.kind = MarkerKind::Integer, .value = &code},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(r.language()), .size = 3},
        };
        // Just 0 selects the layout without a domain column; any other value, negative ones
        // included, takes kOneDomainShape.
        return r.answer(domain == 0 ? kEveryDomainShape : kOneDomainShape, markers, code, {lf::number(domain)});
    });
}
