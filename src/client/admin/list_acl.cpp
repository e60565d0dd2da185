// ZORListACL: every access-control list, the lists of a domain, or the entries of one list (each
// user or group with its privilege set). The arguments choose the shape of the server's answer;
// with caching on, each answer is kept whole for the request that asked it, so that the same
// request of the same user in the same language is answered as the server answered it.
#include <cstddef>
#include <cstring>

#include "runtime/listengine.h"

using namespace zor;

namespace {

using ACL = _ZORACLINFO_STRUCT;

int32_t aclCode(const void* row) { return static_cast<const ACL*>(row)->lACLCode; }

// A number or text column: a NULL reads as 0 or "".
constexpr ColumnSpec number(SQLUSMALLINT n, size_t field) { return col::i32(n, field); }
#define ACL_TEXT(n, f) col::text(n, offsetof(ACL, f), sizeof(ACL::f))

// The fetched language is only traced: every row carries the request's.
constexpr ColumnSpec kEveryACL[] = {
    number(1, offsetof(ACL, lACLCode)), ACL_TEXT(2, szACLName), ACL_TEXT(3, szACLDesc), col::traceText(4, 4),
};
constexpr ColumnSpec kDomainACLs[] = {
    number(1, offsetof(ACL, lACLCode)), ACL_TEXT(2, szACLName), ACL_TEXT(3, szACLDesc), col::traceText(4, 4),
    number(5, offsetof(ACL, lDomainID)), ACL_TEXT(6, szDomainName), ACL_TEXT(7, szDomainDesc),
};
constexpr ColumnSpec kEntries[] = {
    number(1, offsetof(ACL, lACLCode)),      ACL_TEXT(2, szACLName),
    ACL_TEXT(3, szACLDesc),                  number(4, offsetof(ACL, lPrivSetCode)),
    ACL_TEXT(5, szPrivSetName),              ACL_TEXT(6, szPrivSetDesc),
    col::i16(7, offsetof(ACL, sUserKind)),   ACL_TEXT(8, szUserID),
    ACL_TEXT(9, szUserName),                 number(10, offsetof(ACL, lDomainID)),
    ACL_TEXT(11, szDomainName),              ACL_TEXT(12, szDomainDesc),
    col::traceText(13, 4),
};
#undef ACL_TEXT

// The row entries: names cut to 32 characters, descriptions to 80, the fetched language to 3.
std::string aclPart(const ACL* a) {
    return format("ACLCode %.4d  ACLName %.32s  ACLDesc %.80s", a->lACLCode, a->szACLName, a->szACLDesc);
}
std::string domainPart(const ACL* a) {
    return format("  DomainID %.4d  DomainName %.32s  DomainDesc %.80s", a->lDomainID, a->szDomainName,
                  a->szDomainDesc);
}
std::string languagePart(const RowReader* reader, SQLUSMALLINT column) {
    return format("  Language %.3s", reader != nullptr ? reader->text(column) : "");
}

std::string dumpEvery(const void* row, const RowReader* reader) {
    return aclPart(static_cast<const ACL*>(row)) + languagePart(reader, 4);
}
std::string dumpDomain(const void* row, const RowReader* reader) {
    const auto* a = static_cast<const ACL*>(row);
    return aclPart(a) + languagePart(reader, 4) + domainPart(a);
}
std::string dumpEntry(const void* row, const RowReader* reader) {
    const auto* a = static_cast<const ACL*>(row);
    return aclPart(a) +
           format("  PrivSetCode %.4d  PrivSetName %.32s  PrivSetDesc %.80s  UserKind %d  UserID %.32s  UserName %.32s",
                  a->lPrivSetCode, a->szPrivSetName, a->szPrivSetDesc, a->sUserKind, a->szUserID, a->szUserName) +
           domainPart(a) + languagePart(reader, 13);
}

constexpr ListEmpty kNoACL{
    .code = ZOR_RC_INVALID_PARAMETER, .message = "Invalid ACL Code = no return", .messageBit = ZOR_TRACE_FLOW};

// The shapes, by the rewritten arguments. Only in the first does a code name one row, so only
// there is each row an entry of the per-database cache of its own.
enum Shape : int32_t { kEveryShape = 1, kDomainShape = 2, kEntriesShape = 3 };
const ListShape kShapes[] = {
    {kEveryACL, dumpEvery, kNoACL, true},
    {kDomainACLs, dumpDomain, kNoACL, false},
    {kEntries, dumpEntry, kNoACL, false},
};

constexpr StepLabels kLabels{.execute = "SQL Execute", .fetch = "SQL Fetch"};

const ListSpec kACLs{
    .function = "ZORListACL",
    .procedure = "ZORLISTACL",
    .markers = 12,
    .type = ZOR_STRUCTID_ACLINFO,
    .stamp = ZOR_STRUCTID_ACLINFO,
    .rowSize = sizeof(ACL),
    .key = aclCode,
    .wholeListFlag = &_ZORCONNECTSTRUCT::lCachedACL,
    .statement = Statement::Own,
    .labels = &kLabels,
    .callText = "Call SP ",
    .titles = {{"SQLFetch ACL List", ZOR_TRACE_FLOW}},
    .dumpAt = DumpAt::AsRead,
    .ends = {.bind = End::Exit, .columnBind = End::Exit, .fetch = End::Exit, .memory = End::Exit},
    .wholeByRequest = true,
};

}  // namespace

extern "C" ZOR_API int32_t ZORListACL(void* hConnection, void* hSession, int32_t* plDomainID, int32_t* plACLCode,
                                      const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kACLs, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::numAt("plDomainID      ", plDomainID), tp::numAt("plACLCode       ", plACLCode),
                                 tp::text("pszLanguageCode ", pszLanguageCode)});
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plDomainID, .message = "Invalid pointer to DomainID"},
            {.kind = CheckKind::Rewrite, .arg = plDomainID},
            {.kind = CheckKind::Pointer, .arg = plACLCode, .message = "Invalid pointer to ACL Code"},
            {.kind = CheckKind::Rewrite, .arg = plACLCode},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
        };
        if (r.refused(checks)) return r.result();
        int32_t domain = *plDomainID, code = *plACLCode;
        const Shape shape = domain == 0 ? kEveryShape : code == -1 ? kDomainShape : kEntriesShape;
        const char* language = r.language();
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = &domain},
            {.kind = MarkerKind::Integer, .value = &code},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(language), .size = 3},
        };
        ListHooks hooks;
        hooks.eachRow = [language](void* row) {
            char(&field)[4] = static_cast<ACL*>(row)->szLanguageCode;
            std::memcpy(field, language, strnlen(language, sizeof field - 1));
        };
        return r.answer(kShapes[shape - 1], markers, code, {lf::number(shape), lf::number(domain)}, hooks);
    });
}
