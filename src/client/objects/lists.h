// The list calls of the storage side (resource managers, access types, collections, replica
// rules): one flow on the call skeleton, the row reader and the list-cache helper. A call
// describes its procedure, its argument checks and markers, and the column schema of its result
// set; the flow fetches the rows into records, ends the transaction and hands the rows back
// through cachedList.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/call.h"
#include "runtime/columns.h"
#include "runtime/listcache.h"
#include "zorclient.h"

namespace zor {

struct ListSpec {
    const char* function;
    const char* procedure;
    int markers;
    ListCall list;                      // row type (the stamp) and size, cache key and search text
    std::span<const ColumnSpec> columns;
    bool secret;                        // the rows hold passwords
    const char* callText;               // ZOR_TRACE_FLOW entry before the execution
    const char* fetchTitle;             // ZOR_TRACE_DATA entry before the fetching, or null
    const char* noRowText;              // the entry of an empty list (7123)
    bool noRowAlways;                   // written whatever the trace level (else with ZOR_TRACE_FLOW)
    bool closeChecked;                  // a failed close of the cursor fails the call
};

inline constexpr size_t kListArguments = 4;

// The parts of a list call that are its own.
class ListSteps {
public:
    virtual ~ListSteps() = default;
    // The pointers the checks test, in their order (at most kListArguments): probed with the
    // handles, answered by Call::argumentBad. Returns how many it wrote.
    virtual size_t arguments(const void** out) const = 0;
    // The argument checks (and the input trace): false when the call returns lRC at once.
    virtual bool check(Call& call) = 0;
    // The call's own markers, from 10 on.
    virtual void bind(Call& call) = 0;
    // Binds the columns the schema leaves unbound for the call itself; returns lRC.
    virtual int32_t bindColumns(Call& call) { return call.rc()->lRC; }
    // Completes the record of the row just fetched (fields that need more than a copy).
    virtual void complete(void*) {}
    // The ZOR_TRACE_DATA continuation line of a record.
    virtual void traceRow(Call& call, const void* row) = 0;

    // The request, as the checks left it: the key (-1: all), the language of the rows and the cache
    // key's filter.
    int32_t id = -1;
    char language[4] = {};
    bool hasFilter = false;
    int64_t filter = 0;
};

// Runs a list call; returns what the exported call returns.
int32_t runList(const ListSpec& spec, ListSteps& steps, void* hConnection, void* hSession, _ZORRC_STRUCT* pRC);

// The language of a list request: an unreadable (`bad`) or empty code is the session's, another
// must have exactly three characters ("Invalid length to language code", 7123). False when refused.
bool listLanguage(Call& call, const char* given, bool bad, char (&language)[4]);

// Refuses an argument: its message as an entry whatever the trace level, 7123. Returns false.
bool refuseArgument(Call& call, const char* message);

}  // namespace zor
