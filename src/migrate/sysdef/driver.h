// The migration of the system definitions: MigrateSysDefinitions (exported, zormigrate.h) runs the
// definition kinds of kDefinitionKinds in order, each as a fetch, a define and a record step.
//
//   1. the new database is ready: connected (22004), CheckQV8NOINDEX of the workflow library at
//      least 1 (else 100, nothing else runs), disconnected;
//   2. the old library server gets its default mapping rows (AddDefaultMappings; a failure is 22003
//      and keeps none of them), disconnected;
//   3. the query language of the old library server's statements becomes LangCode (when set);
//   4. per kind: fetch (control block, n, reported total, array), the progress group, define
//      (control block, n, array), record (control block, n, array), Commit; then the kind's array
//      goes back through its release step. A failing fetch ends the run with its code; a failing
//      define is kept, the record step still runs (so every definition made gets its mapping row),
//      and the run ends with the kept code after the commit; a failing record step ends it with the
//      kept code when there is one, else its own, its error fields left in the block.
//
// The steps report their failures in the block themselves and return ErrorCode. A fetch hands its
// array (zeroed records from allocRecords, or null when there is nothing) and keeps no pointer to
// it: the driver owns it from then on and releases it through the kind's release step once the
// kind is done, also after a failure (no kind array outlives its kind). The release step frees
// what the fetch allocated: the array and the arrays its records point to, after wiping any secret
// the records hold (releaseRecords below).
//
// Progress, when the block's SysDefMigrationUpdateCallback is set: (group, 0, total) when a kind
// reports a total other than -1 (a new group; the group before it ends first with (group, 2, 0)),
// (group, 2, 0) once after the last kind; the define steps report (2, 1, 0) per item themselves. A
// kind whose fetch reports -1 counts into the group of the kind before it.
//
// Adding a kind: fill its row of the table in driver.cpp with its steps. A row without steps
// is a kind whose steps are not part of this library yet: the run passes over it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string.h>
#include <type_traits>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

// The steps of one definition kind, as the driver calls them.
using FetchStep = int32_t (*)(ControlBlock& cb, int32_t& n, int32_t& total, void*& array);
using DefineStep = int32_t (*)(ControlBlock& cb, int32_t n, void* array);
using RecordStep = int32_t (*)(ControlBlock& cb, int32_t n, void* array);
using ReleaseStep = void (*)(void* array, int32_t n);

struct DefinitionKind {
    int32_t number;    // 1 to 18, the order of the run
    const char* name;  // what the kind migrates
    FetchStep fetch;
    DefineStep define;
    RecordStep record;
    ReleaseStep release;

    bool built() const { return fetch && define && record && release; }
};

inline constexpr size_t kDefinitionKindCount = 18;
extern const std::span<const DefinitionKind, kDefinitionKindCount> kDefinitionKinds;

// The run over a table of kinds (the library's own, or a test's).
int32_t migrateSysDefinitions(ControlBlock& cb, std::span<const DefinitionKind> kinds);

// ---------------------------------------------------------------------------------------------
// Release steps. releaseRecords<R> frees an array of n records of type R that a fetch allocated:
// the arrays its records point to (keywords, attributes, work baskets), then the array. User
// records lose their old passwords first (explicit_bzero).

inline void wipeUserPasswords(UserRecord* users, int32_t n) {
    for (int32_t i = 0; users && i < n; ++i) explicit_bzero(users[i].szPassword, sizeof users[i].szPassword);
}

template <class R>
void releaseRecords(void* array, int32_t n) {
    R* records = static_cast<R*>(array);
    if (!records) return;
    for (int32_t i = 0; i < n; ++i) {
        R& r = records[i];
        if constexpr (requires { r.pKeywords; }) std::free(r.pKeywords);
        if constexpr (requires { r.pAttrs; }) std::free(r.pAttrs);
        if constexpr (requires { r.pWorkbaskets; }) std::free(r.pWorkbaskets);
    }
    if constexpr (std::is_same_v<R, UserRecord>) wipeUserPasswords(records, n);
    std::free(records);
}

}  // namespace zormig
