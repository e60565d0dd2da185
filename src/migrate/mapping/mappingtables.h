// The migration's own tables in the old library-server database: the work tables, the mapping
// tables (old key to new key, one table per kind of definition) and the views of what is still
// to define.
//
//   char table[19];
//   if (int32_t rc = CreateMappingTables(table)) ... report rc and table (no commit, no rollback
//                                                    was made: the caller decides)
//
// CreateMappingTables runs the statements of kMappingStatements through ExecImmediate on the
// current connection: the first (emptying QV2ZORRMS, so that the object-server pairs are chosen
// anew) with its result ignored and committed at once; then every creation in order, where 0 and
// -601 (it exists, of whatever layout) go on. The first other result ends it: the name reported
// for that statement goes into the caller's buffer (cut to fit, terminated) and the result is
// returned; what was created before stays, uncommitted. 0 when all ran.
//
// Further steps on these tables (the default rows, counting and resetting the mapping rows) go in
// this module beside it; the statements that read and write single rows are sections of ZORPMIC7.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zormig {

struct MappingStatement {
    const char* text;      // exactly as the server receives it
    const char* reported;  // the name a failure of it reports
};

inline constexpr size_t kMappingStatementCount = 27;
extern const MappingStatement kMappingStatements[kMappingStatementCount];

// The longest name reported has 18 characters.
inline constexpr size_t kMappingTableNameSize = 19;

int32_t CreateMappingTables(char* table, size_t size);
template <size_t N>
int32_t CreateMappingTables(char (&table)[N]) {
    return CreateMappingTables(table, N);
}

}  // namespace zormig
