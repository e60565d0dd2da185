// The rows of the mapping tables: the default rows every migration starts from, whether an
// earlier migration left rows, and deleting them all so that everything is migrated again.
//
//   char table[kMappingTableNameSize];
//   if (int32_t rc = AddDefaultMappings(table)) ... report rc and the group in `table`
//
// AddDefaultMappings runs kDefaultMappings on the current connection, group after group: the
// group's name goes into the caller's buffer (cut to fit), then its rows; an insert answering 0 or
// -803 (the row is there already: a repeated run inserts nothing twice) goes on, the numbering of
// the representation types is judged like an insert, and the last group, the change of the old
// class attributes, takes 0 or 100. The first other result ends it with that result; what was
// inserted before stays, uncommitted. When all ran it commits and returns 0.
//
// CountMappingTableRows walks kMappingTables with their count statements on the current
// connection: 22009 (reported) when a count fails, 22010 at the first table that holds a row,
// 22011 when all are empty; the answer is in ErrorCode and returned. CheckExistingMigData and
// ResetMigData (zormigrate.h) connect to the old library server and disconnect themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "migrate/mapping/mappingtables.h"
#include "zormigrate.h"

namespace zormig {

// A mapping table with the statement that counts its rows.
struct MappingTable {
    const char* name;
    int32_t (*count)(int32_t* rows);
};
inline constexpr size_t kMappingTableCount = 18;
extern const MappingTable kMappingTables[kMappingTableCount];

// One default row: its old key and new key, or a text where a key is one.
struct DefaultRow {
    int32_t oldKey = 0;
    int32_t newKey = 0;
    const char* text = nullptr;
};
// A group of default rows: the table reported when it fails, how one row goes in, the rows, and
// the result besides 0 that goes on.
struct DefaultGroup {
    const char* table;
    int32_t (*add)(const DefaultRow& row);
    std::span<const DefaultRow> rows;
    int32_t alsoAccepted;
};
inline constexpr size_t kDefaultGroupCount = 12;
extern const DefaultGroup kDefaultMappings[kDefaultGroupCount];

// The old content classes and the new MIME types they map to, in the order they go in.
inline constexpr size_t kDefaultContentClassCount = 98;
extern const DefaultRow kDefaultContentClasses[kDefaultContentClassCount];

int32_t AddDefaultMappings(char* table, size_t size);
template <size_t N>
int32_t AddDefaultMappings(char (&table)[N]) {
    return AddDefaultMappings(table, N);
}

int32_t CountMappingTableRows(ControlBlock& cb);

}  // namespace zormig
