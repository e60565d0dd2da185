/*
 * Binds the arguments of the work-table calls in the order of each statement's markers and hands
 * them to the package, refusing a null key or name first.
 */
#include "migrate/sql/c7/pending.h"

#include "migrate/sql/c7/statement.h"

namespace zormig {

using namespace c7;

int32_t InsertPendingDef(int32_t kind, const char* oldKey, int32_t subStep, int32_t newID, const char* newName) {
    if (!oldKey || !newName) return badArgument();
    return pkg().run(kInsertPendingDef, {kind, oldKey, subStep, newID, newName});
}

int32_t DeletePendingDefs(int32_t kind, const char* oldKey) {
    if (!oldKey) return badArgument();
    return pkg().run(kDeletePendingDefs, {kind, oldKey});
}

int32_t PendingDefCursor(int32_t action, int32_t kind, PendingDefRecord* r) {
    // The kind fills the cursor's one marker, so it counts only at the open; fetch and close
    // ignore it.
    if (action == 0) return cursorAction(action, kPendingDefCursor, {kind});
    if (action != 1 || !r) return cursorAction(action, kPendingDefCursor);
    return pkg().fetch(kPendingDefCursor, {r->szOldKey, r->lSubStep, r->lNewID, r->szNewName});
}

int32_t ClearPendingDefs() { return pkg().run(kClearPendingDefs); }

}  // namespace zormig
