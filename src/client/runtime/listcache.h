// The caching list calls: a request for system definitions that the library server already
// answered is served from the per-database cache, without a stored-procedure call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "runtime/cache.h"
#include "runtime/call.h"

namespace zor {

// One argument of a list request that shapes the server's answer (a domain, a code, a text). It
// becomes part of the search key of the per-database cache.
struct ListFilter {
    bool isText;
    int64_t number;
    const char* text;  // may be null (counts as empty)
    size_t maxLength;  // characters of the text that count
};

namespace lf {
inline ListFilter number(int64_t v) { return {false, v, nullptr, 0}; }
inline ListFilter text(const char* v, size_t maxLength) { return {true, 0, v, maxLength}; }
}  // namespace lf

// The rows a list call fetched: `count` rows in one malloc'ed block (null when there is none).
// `failureEnd`: how the call ends when the fetch fails (by default with its exit entry).
struct ListRows {
    void* rows = nullptr;
    int32_t count = 0;
    End failureEnd = End::Exit;
};

// What a caching list call keeps.
struct ListCall {
    short type;                       // structure type of the rows (ZOR_STRUCTID_*)
    int32_t rowSize;                  // bytes of one row
    int32_t (*key)(const void* row);  // the key field of a row (its code or id); null: as perDatabase
                                      // false
    const char* searchText;           // flow entry before the search ("Search cache for ...")
    bool perDatabase = true;          // false: the per-database cache is neither searched nor filled
    bool registered = true;           // false: the rows handed back are not registered (free())
    // A field of the connection set to 1 once a whole list (id -1) is in the per-database cache.
    int32_t _ZORCONNECTSTRUCT::*wholeListFlag = nullptr;
    // How the call ends when memory runs out before the server is asked or for a copy of a hit.
    End memoryEnd = End::Exit;
    // What a fetched result leaves in the per-database cache: each row under its key (rowEntries),
    // and the whole result under -1; with wholeByRequest the whole result under the request's id,
    // whatever it is (a row whose key is that id then adds no entry of its own).
    bool rowEntries = true;
    bool wholeByRequest = false;
    // A result is one block: headerSize bytes, then the rows. A result of no rows is then still a
    // block (the header), handed back, cached and registered like any other.
    int32_t headerSize = 0;
    // Re-aims the pointers a block holds into itself; run on every copy of a block (each entry of
    // the per-database cache, each copy a hit hands back).
    void (*reaim)(void* block) = nullptr;
    // A hit writes the timing entry before the exit entry.
    bool timingOnHit = false;
};

// Fetches the list from the library server: binds, executes, fetches and ends the transaction as
// the call does without caching, writing no exit entry. Returns lRC. The rows it leaves in `rows`
// are handed to the caller whatever lRC says (a call that must not hand back rows after a failed
// commit releases them itself and leaves `rows` empty); on a failure it releases what it
// allocated and leaves `rows` empty, setting rows.failureEnd to how the call ends.
using ListFetch = std::function<int32_t(ListRows& rows)>;

// Answers a list request of `call` (a call with a session whose handle and argument checks have
// passed, its statement prepared) for the key `id` (-1: the whole list) in `language`:
// - Room for the registration is made in the session cache first, so that what is handed back is
//   always registered (no room: 7000, the call ends as list.memoryEnd says).
// - When the call keeps rows (perDatabase, a key), the connection's caching flag is on and it has a
//   per-database cache, that cache is searched (flow entry `searchText`) for the type and the id
//   under a key made of the whole connect user (see connectUser), the session's user, the
//   language and `filters`, so that no request sees what was fetched for another user, language
//   or filter. A hit (flow entry "Found in cache") is answered with a copy of the entry: no
//   procedure call, no end of a transaction.
// - Otherwise `fetch` runs. After a fetch that succeeded with rows and with caching possible, each
//   row is entered into the per-database cache as a copy of its own under its key and, for id -1,
//   a copy of the whole array under -1 (a row whose own key is -1 is not entered by itself); the
//   rows handed back are never an entry's. ListCall says where a call departs from this (entries
//   of the whole result by request, results that are one block with a header).
// - What is handed back (pParam1 = the rows, lParam1 = their count) is registered in the session
//   cache: the type, the header and count times the row size, no owner, id 0, the language, no
//   character id.
//   A list whose ListCall says so skips the per-database cache, or the registration.
// Ends the call with its last entries (exit after a hit or a failure; timing and exit after a
// fetch) and returns lRC.
int32_t cachedList(Call& call, const ListCall& list, int32_t id, const char* language,
                   std::initializer_list<ListFilter> filters, const ListFetch& fetch);

// The search key of the per-database cache for a request of the connection's user (a connection
// that ZORConnect made) in a session of the session's user (szUserID; null: none).
CacheKey listCacheKey(const _ZORCONNECTSTRUCT* connection, const _ZOR_STRUCT_SESSION* session, const char* language,
                      std::initializer_list<ListFilter> filters);

}  // namespace zor
