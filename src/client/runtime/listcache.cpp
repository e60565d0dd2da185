#include "runtime/listcache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "runtime/checks.h"
#include "runtime/connect.h"

namespace zor {

namespace {

constexpr int32_t kWholeList = -1;

// Bytes of a result of `count` rows (at most INT32_MAX, else -1).
int32_t resultSize(const ListCall& list, int32_t count) {
    const int64_t total = static_cast<int64_t>(list.headerSize) + static_cast<int64_t>(count) * list.rowSize;
    return total <= INT32_MAX ? static_cast<int32_t>(total) : -1;
}

// What the cache steps of one request read besides their structures, probed in one group: the
// session's cache and the database's, the language code and the texts of the search key (the
// connect user, the session's user, the filters). The connection passed its handle check; the
// character id is an empty text of the library's own.
class RequestProbes {
public:
    RequestProbes(const _ZORCONNECTSTRUCT* connection, const _ZOR_STRUCT_SESSION* session,
                  const _ZOR_CACHE_CONTROL* database, const char* language, std::initializer_list<ListFilter> filters,
                  bool keyed) {
        const void* pointers[kFixed + kMaxFilters] = {
            session != nullptr ? &session->ZORCacheControl : kNotProbed,
            database != nullptr ? database : kNotProbed,
            language,
            keyed ? zor::connectUser(connection) : kNotProbed,
            keyed && session != nullptr ? session->szUserID : kNotProbed,
        };
        size_t n = kFixed;
        for (const ListFilter& f : filters) {
            if (n == kFixed + kMaxFilters) break;
            pointers[n++] = keyed && f.isText ? static_cast<const void*>(f.text) : kNotProbed;
        }
        probeEach(pointers, n, bad_);
    }
    // The answers for the session's cache and for the database's.
    CacheProbes session() const { return {true, !bad_[0], !bad_[2], true}; }
    CacheProbes database() const { return {true, !bad_[1], !bad_[2], true}; }
    bool language() const { return !bad_[2]; }
    bool user() const { return !bad_[3]; }
    bool sessionUser() const { return !bad_[4]; }
    // Filter i, where it was probed here (-1: not).
    int filter(size_t i) const { return i < kMaxFilters ? !bad_[kFixed + i] : -1; }

private:
    static constexpr size_t kFixed = 5, kMaxFilters = 11;
    bool bad_[kFixed + kMaxFilters] = {};
};

// The search key of a request whose texts `probes` probed.
CacheKey requestKey(const _ZORCONNECTSTRUCT* connection, const _ZOR_STRUCT_SESSION* session, const char* language,
                    std::initializer_list<ListFilter> filters, const RequestProbes& probes) {
    // The whole connect user: two users that share a beginning are two users. The session's user
    // may be another one (a connect user who acts for others), and the server answers for it.
    CacheKey key = CacheKey::forList(connectUser(connection), probes.user(), language, probes.language());
    const size_t userWidth = sizeof session->szUserID - 1;
    if (session != nullptr) {
        key.text(session->szUserID, userWidth, probes.sessionUser());
    } else {
        key.text("", userWidth, true);
    }
    size_t i = 0;
    for (const ListFilter& f : filters) {
        const int probed = probes.filter(i++);
        if (!f.isText) {
            key.number(f.number);
        } else if (probed >= 0) {
            key.text(f.text, f.maxLength, probed != 0);
        } else {
            key.text(f.text, f.maxLength);
        }
    }
    return key;
}

// Enters the rows of a successful fetch into the per-database cache, each entry a block of its own.
void enterRows(Call& call, _ZOR_CACHE_CONTROL* cc, const ListCall& list, int32_t id, const char* language,
               const CacheKey& key, const ListRows& got, const CacheProbes& probed) {
    _ZORCONNECTSTRUCT* c = call.connection();
    _ZOR_STRUCT_SESSION* s = call.session();
    const bool whole = id == kWholeList || list.wholeByRequest;
    if (list.rowEntries) {
        const char* bytes = static_cast<const char*>(got.rows) + list.headerSize;
        for (int32_t i = 0; i < got.count; ++i) {
            const char* row = bytes + static_cast<size_t>(i) * static_cast<size_t>(list.rowSize);
            const int32_t rowKey = list.key(row);
            // A row keyed -1 would answer requests for the whole list; one keyed as the request is
            // the whole result's entry.
            if (rowKey == kWholeList || (whole && rowKey == id)) continue;
            cacheAddCopy(c, s, cc, 0, list.type, row, list.rowSize, rowKey, language, "", &key, &probed);
        }
    }
    const int32_t total = resultSize(list, got.count);
    if (!whole || total < 0) return;
    void* copy = cacheAddCopy(c, s, cc, 0, list.type, got.rows, total, id, language, "", &key, &probed);
    if (copy == nullptr) return;
    if (list.reaim != nullptr) list.reaim(copy);
    if (id == kWholeList && list.wholeListFlag != nullptr) c->*list.wholeListFlag = 1;
}

// Hands the rows back and registers them in the session cache.
void handBack(Call& call, const ListCall& list, const char* language, const ListRows& rows, const CacheProbes& probed) {
    _ZORRC_STRUCT* rc = call.rc();
    rc->pParam1 = rows.rows;
    rc->lParam1 = rows.count;
    const int32_t total = resultSize(list, rows.count);
    _ZOR_STRUCT_SESSION* s = call.session();
    if (!list.registered || rows.rows == nullptr || s == nullptr || total < 0) return;
    cacheAdd(call.connection(), s, &s->ZORCacheControl, 0, list.type, total, rows.rows, nullptr, 0, language, "", nullptr,
             &probed);
}

}  // namespace

CacheKey listCacheKey(const _ZORCONNECTSTRUCT* connection, const _ZOR_STRUCT_SESSION* session, const char* language,
                      std::initializer_list<ListFilter> filters) {
    const RequestProbes probes(connection, session, nullptr, language, filters, true);
    return requestKey(connection, session, language, filters, probes);
}

int32_t cachedList(Call& call, const ListCall& list, int32_t id, const char* language,
                   std::initializer_list<ListFilter> filters, const ListFetch& fetch) {
    _ZORCONNECTSTRUCT* c = call.connection();
    _ZORRC_STRUCT* rc = call.rc();
    if (language == nullptr) language = "";
    _ZOR_CACHE_CONTROL* cc = c->sEnableCaching != 0 ? c->pGlobalCacheControl : nullptr;
    const bool caching = cc != nullptr && list.rowSize > 0 && list.perDatabase && list.key != nullptr;

    _ZOR_STRUCT_SESSION* s = call.session();
    const RequestProbes probes(c, s, caching ? cc : nullptr, language, filters, caching);
    const CacheProbes own = probes.session();

    // What is handed back is registered: the room for it is had before anything is asked.
    if (list.registered && s != nullptr && !cacheReserve(c, &s->ZORCacheControl, 1, &own)) {
        rc->lRC = ZOR_RC_NO_MEMORY;
        return call.end(list.memoryEnd);
    }

    std::optional<CacheKey> key;
    if (caching) {
        key = requestKey(c, s, language, filters, probes);
        if (call.traceOn(ZOR_TRACE_FLOW)) call.trace(list.searchText);
        const CacheProbes database = probes.database();
        if (_ZOR_STORAGE* hit = cacheSearch(c, s, cc, 0, list.type, id, "", &*key, &database)) {
            if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Found in cache");
            const int32_t size = hit->lStructureSize > 0 ? hit->lStructureSize : 0;
            const int32_t rows = size >= list.headerSize ? (size - list.headerSize) / list.rowSize : 0;
            void* copy = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
            if (copy == nullptr) {
                rc->lRC = ZOR_RC_NO_MEMORY;
                return call.end(list.memoryEnd);
            }
            if (size > 0) std::memcpy(copy, hit->pStructure, static_cast<size_t>(size));
            if (list.reaim != nullptr && size >= list.headerSize) list.reaim(copy);
            handBack(call, list, language, ListRows{copy, rows}, own);
            rc->lRC = 0;
            return call.end(list.timingOnHit ? End::Finish : End::Exit);
        }
    }

    ListRows got;
    const int32_t code = fetch(got);
    rc->lRC = code;
    if (got.rows == nullptr) {
        // Nothing to hand back: a failure, or a list without rows.
        got.count = 0;
        if (code != 0) return call.end(got.failureEnd);
        rc->pParam1 = nullptr;
        rc->lParam1 = 0;
        return call.finish();
    }
    if (got.count < 0) got.count = 0;
    if (caching && code == 0 && (got.count > 0 || list.headerSize > 0))
        enterRows(call, cc, list, id, language, *key, got, probes.database());
    handBack(call, list, language, got, own);
    return call.finish();
}

}  // namespace zor
