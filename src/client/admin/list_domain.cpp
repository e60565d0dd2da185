// ZORListDomain: the administrative domains, all or one, named in one language; kept in the
// per-database cache by domain id.
#include <cstddef>

#include "runtime/listengine.h"

using namespace zor;

namespace {

using Domain = _ZORDOMAININFOSTRUCT;

// Gives the cache the id under which a row is kept; it must be the same number a caller asks for
// in plDomainID.
int32_t domainId(const void* row) { return static_cast<const Domain*>(row)->lDomainID; }

std::string dumpDomain(const void* row, const RowReader*) {
    const auto* d = static_cast<const Domain*>(row);
    return format("DomainID %5.5d   DomainName %-32.32s   DomainDesc %-80.80s   LanguageCode %-3.3s  ", d->lDomainID,
                  d->szDomainName, d->szDomainDesc, d->szLanguageCode);
}

// The server returns the language with each row, so unlike the MIME-type list no hook has to fill
// it in. A NULL in one of these four columns fails the fetch.
constexpr ColumnSpec kDomainColumns[] = {
    col::i32(1, offsetof(Domain, lDomainID), OnNull::Refused),
    col::text(2, offsetof(Domain, szDomainName), sizeof(Domain::szDomainName), 0, OnNull::Refused),
    col::text(3, offsetof(Domain, szDomainDesc), sizeof(Domain::szDomainDesc), 0, OnNull::Refused),
    col::text(4, offsetof(Domain, szLanguageCode), sizeof(Domain::szLanguageCode), 0, OnNull::Refused),
};
// No row for the requested id is answered as a bad parameter, with the message written at flow
// level.
const ListShape kDomains{kDomainColumns, dumpDomain,
                         {.code = ZOR_RC_INVALID_PARAMETER, .message = "Invalid Domain ID",
                          .messageBit = ZOR_TRACE_FLOW}};

constexpr StepLabels kLabels{.execute = "SQL Execute", .fetch = "SQL Fetch"};

const ListSpec kDomainList{
    .function = "ZORListDomain",
    .procedure = "ZORLISTDOMAIN",
    .markers = 11,
    .type = ZOR_STRUCTID_DOMAIN,
    .stamp = ZOR_STRUCTID_DOMAIN,
    .rowSize = sizeof(Domain),
    .key = domainId,
    .labels = &kLabels,
    .callText = "Call SP ZORlist_Domain",
    .titles = {{"SQLFetch Domain List", ZOR_TRACE_FLOW}},
    .ends = {.bind = End::Exit},
};

}  // namespace

extern "C" ZOR_API int32_t ZORListDomain(void* hConnection, void* hSession, int32_t* plDomainID,
                                         const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kDomainList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        // Written before the checks, so it shows the number as the caller passed it, and it works
        // from the pointer because nothing has been verified yet.
        r.input(ZOR_TRACE_DATA,
                {tp::numAt("plDomainID      ", plDomainID), tp::text("pszLanguageCode ", pszLanguageCode)});
        // The null check must come first, since Rewrite works on the number behind the pointer and
        // can change it in place. That is why plDomainID is not a pointer to const.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plDomainID, .message = "Invalid pointer to Domain ID"},
            {.kind = CheckKind::Rewrite, .arg = plDomainID},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
        };
        if (r.refused(checks)) return r.result();
        // Read after the checks to pick up the rewritten number, not the one traced above.
        int32_t id = *plDomainID;
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = &id},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(r.language()), .size = 3},
        };
        // The id goes out twice: as a marker it selects the rows on the server, as the code
        // argument it is the counterpart of the domainId row key.
        return r.answer(kDomains, markers, id, {});
    });
}
