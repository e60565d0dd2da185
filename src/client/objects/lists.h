// The list calls of the storage side (resource managers, access types, collections, replica
// rules): one flow on the call skeleton and the list-cache helper. A call describes its procedure,
// its argument checks and markers, and a table of the columns of its result set; the flow fetches
// the rows into records, ends the transaction and hands the rows back through cachedList.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/call.h"
#include "runtime/listcache.h"
#include "zorclient.h"

namespace zor {

inline constexpr size_t kNotKept = static_cast<size_t>(-1);

// One column of a list's result set and the field of the row record it fills. Values are fetched
// into a scratch row of `buffer` bytes per column, then copied into the fresh, zeroed record:
// numbers as they are, texts up to their terminator and never past the field's width less its
// terminator. A NULL leaves the field zero. A column kept nowhere is fetched only.
struct ListColumn {
    SQLUSMALLINT column;
    SQLSMALLINT cType;  // SQL_C_SSHORT, SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_CHAR or SQL_C_BINARY
    size_t field;       // offset in the record, or kNotKept
    size_t width;       // bytes of the field (a text's array, terminator included)
    size_t buffer;      // bytes fetched: a text's column size + 1, a binary column's size
};

namespace lc {
constexpr ListColumn i16(SQLUSMALLINT n, size_t field) { return {n, SQL_C_SSHORT, field, 2, 2}; }
constexpr ListColumn i32(SQLUSMALLINT n, size_t field) { return {n, SQL_C_SLONG, field, 4, 4}; }
constexpr ListColumn f64(SQLUSMALLINT n, size_t field) { return {n, SQL_C_DOUBLE, field, 8, 8}; }
// A text column of `size` characters into a field of `width` bytes.
constexpr ListColumn text(SQLUSMALLINT n, size_t field, size_t width, size_t size) {
    return {n, SQL_C_CHAR, field, width, size + 1};
}
// Fetched, kept in no field.
constexpr ListColumn i16Only(SQLUSMALLINT n) { return {n, SQL_C_SSHORT, kNotKept, 0, 2}; }
constexpr ListColumn binaryOnly(SQLUSMALLINT n, size_t size) { return {n, SQL_C_BINARY, kNotKept, 0, size}; }
}  // namespace lc

// The raw values of the row just fetched.
class FetchedRow {
public:
    FetchedRow(std::span<const ListColumn> columns, const unsigned char* scratch, const size_t* offsets,
               const SQLLEN* indicators)
        : columns_(columns), scratch_(scratch), offsets_(offsets), indicators_(indicators) {}
    // The bytes of a column of the table (null for NULL) and how many were delivered.
    const unsigned char* bytes(SQLUSMALLINT column) const;
    size_t length(SQLUSMALLINT column) const;

private:
    std::span<const ListColumn> columns_;
    const unsigned char* scratch_;
    const size_t* offsets_;
    const SQLLEN* indicators_;
};

struct ListSpec {
    const char* function;
    const char* procedure;
    int markers;
    ListCall list;                      // row type and size, cache key and search text, caching
    std::span<const ListColumn> columns;
    const char* callText;               // ZOR_TRACE_FLOW entry before the execution
    const char* fetchTitle;             // ZOR_TRACE_DATA entry before the fetching, or null
    const char* noRowText;              // the entry of an empty list (7123)
    bool noRowAlways;                   // written whatever the trace level (else with ZOR_TRACE_FLOW)
    bool closeChecked;                  // a failed close of the cursor fails the call
};

// The parts of a list call that are its own.
class ListSteps {
public:
    virtual ~ListSteps() = default;
    // The argument checks (and the input trace): false when the call returns lRC at once.
    virtual bool check(Call& call) = 0;
    // The call's own markers, from 10 on.
    virtual void bind(Call& call) = 0;
    // Completes a record after its columns were copied (fields that need more than a copy).
    virtual void complete(void*, const FetchedRow&) {}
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

// The language of a list request: an unreadable or empty code is the session's, another must have
// exactly three characters ("Invalid length to language code", 7123). False when refused.
bool listLanguage(Call& call, const char* given, char (&language)[4]);

}  // namespace zor
