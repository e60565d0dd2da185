// Privilege sets: defined with their privilege codes, listed by themselves (with the domains they
// are assigned to when a domain is asked for), and listed with their privileges' names. Sets have
// no system codes: every code reaches the server.
#include <cstddef>

#include "admin/privcollections.h"

using namespace zor;

namespace {

using Set = _ZORPRIVSET_STRUCT;

int32_t setCode(const void* row) { return static_cast<const Set*>(row)->lPrivSetCode; }

// ---- ZORListPrivilegeSet ----------------------------------------------------------------------------

std::string dumpSet(const void* row, const RowReader*) {
    const auto* s = static_cast<const Set*>(row);
    return format("DomainID %.4d  PrivSetCode: %.4d  PrivsetName %-20s  PrivsetDesc %-80s", s->lDomainID,
                  s->lPrivSetCode, s->szPrivSetName, s->szPrivSetDesc);
}

std::string dumpDomainSet(const void* row, const RowReader*) {
    const auto* s = static_cast<const Set*>(row);
    return format("DomainID %.4d  DomainName %-20s DomainDesc %-80s PrivSetCode: %.4d   PrivsetName %-20s  "
                  "PrivsetDesc %-80s",
                  s->lDomainID, s->szDomainName, s->szDomainDesc, s->lPrivSetCode, s->szPrivSetName,
                  s->szPrivSetDesc);
}

#define SET_TEXT(n, f, ...) col::text(n, offsetof(Set, f), sizeof(Set::f), 0 __VA_OPT__(, ) __VA_ARGS__)
// Codes and set names are never NULL (a NULL fails the fetch); a NULL text of another kind reads "".
constexpr ColumnSpec kSetColumns[] = {
    col::i32(1, offsetof(Set, lPrivSetCode), OnNull::Refused),
    SET_TEXT(2, szPrivSetName, OnNull::Refused),
    SET_TEXT(3, szPrivSetDesc),
};
constexpr ColumnSpec kDomainSetColumns[] = {
    col::i32(1, offsetof(Set, lDomainID), OnNull::Refused),
    SET_TEXT(2, szDomainName),
    SET_TEXT(3, szDomainDesc),
    col::i32(4, offsetof(Set, lPrivSetCode), OnNull::Refused),
    SET_TEXT(5, szPrivSetName, OnNull::Refused),
    SET_TEXT(6, szPrivSetDesc),
};
#undef SET_TEXT

// Domain 0: the sets, one row each, so each row is an entry of its own under its code. Another
// domain: a row per assignment of a set to a domain, which the whole answer keeps.
constexpr ListEmpty kNoSets{.code = ZOR_RC_NO_PRIV_SETS, .end = End::Finish};
const ListShape kSets{kSetColumns, dumpSet, kNoSets, true};
const ListShape kDomainSets{kDomainSetColumns, dumpDomainSet, kNoSets, false};

const ListSpec kSetList{
    .function = "ZORListPrivilegeSet",
    .procedure = "ZORLISTPRIVSET",
    .markers = 12,
    .type = ZOR_STRUCTID_PRIVSET,
    .stamp = 0,  // the rows carry no structure id
    .rowSize = sizeof(Set),
    .key = setCode,
    .statement = Statement::Own,
    .callText = "Calling ZORlist_PrivSet SP...",
    .titles = {{"Privilege Sets...", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AfterCommit,
    .timingOnHit = true,
    .wholeByRequest = true,
};

// ---- the privileges of a set ------------------------------------------------------------------------

const ListSpec kPrivilegesInSet =
    inCollectionList("ZORListPrivilegeInSet", "ZORLISTPRIVINSET", ZOR_STRUCTID_PRIVSET_PRIVS,
                     "Calling ZORlist_PrivInSet SP...", "Privilege codes in set", sizeof(Set), aimAtPrivileges<Set>);

const CollectionTraits kSetTraits{
    .recordSize = sizeof(Set),
    .codeField = offsetof(Set, lPrivSetCode),
    .nameField = offsetof(Set, szPrivSetName),
    .descField = offsetof(Set, szPrivSetDesc),
    .countField = offsetof(Set, sNumPrivCodes),
    .codesField = offsetof(Set, pZORPrivCodes),
    .defineFunction = "ZORDefinePrivilegeSet",
    .defineProcedure = "ZORDEFINEPRIVSET",
    .recordMessage = "Invalid pointer to PrivSetStruct",
    .codeMessage = "Invalid pointer to privilege set code",
    .nameMessage = "Invalid pointer/length to PrivSet Name",
    .descMessage = "Invalid pointer/length to PrivSet Description",
    .systemMessage = nullptr,
    .defineFlow = "Call ZORdefine_PrivSet SP",
    .codeLabel = "lPrivSetCode    ",
    .nameLabel = "szPrivSetName   ",
    .descLabel = "szPrivSetDesc   ",
    .privilegeLabel = "PrivCode ",
    .inList = &kPrivilegesInSet,
    .inShape = &kPrivilegeCodes,
    .inCodeLabel = "plPrivSetCode   ",
    .inCodeMessage = "Invalid pointer to privilege set code",
    .inNegativeMessage = "-1 not supported for listing all privilege sets",
    .kindWord = "Set",
};

}  // namespace

extern "C" ZOR_API int32_t ZORDefinePrivilegeSet(void* hConnection, void* hSession, const short* psAction,
                                                 const char* pszLanguageCode, _ZORPRIVSET_STRUCT* pPrivSetStruct,
                                                 _ZORRC_STRUCT* pRC) {
    return defineCollection(kSetTraits, hConnection, hSession, psAction, pszLanguageCode, pPrivSetStruct, pRC);
}

extern "C" ZOR_API int32_t ZORListPrivilegeSet(void* hConnection, void* hSession, const int32_t* plDomainID,
                                               int32_t* plPrivSetCode, const char* pszLanguageCode,
                                               _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kSetList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_DATA,
                {tp::numAt("plPrivSetCode   ", plPrivSetCode), tp::text("pszLanguageCode ", pszLanguageCode)});
        // The code is rewritten before the language is looked at, so also when the language is refused.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plDomainID, .message = "Invalid pointer to DomainID"},
            {.kind = CheckKind::Pointer, .arg = plPrivSetCode, .message = "Invalid pointer to privilege set code",
             .end = End::Exit},
            {.kind = CheckKind::Rewrite, .arg = plPrivSetCode},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
        };
        if (r.refused(checks)) return r.result();
        int32_t domain = *plDomainID, code = *plPrivSetCode;
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = &domain},
            {.kind = MarkerKind::Integer, .value = &code},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(r.language()), .size = 3},
        };
        // The domain shapes the answer: it is part of the cache key.
        return r.answer(domain == 0 ? kSets : kDomainSets, markers, code, {lf::number(domain)});
    });
}

extern "C" ZOR_API int32_t ZORListPrivilegeInSet(void* hConnection, void* hSession, const int32_t* plPrivSetCode,
                                                 const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return listPrivilegesIn(kSetTraits, hConnection, hSession, plPrivSetCode, pszLanguageCode, pRC);
}
