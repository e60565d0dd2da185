// Built into the shared library only: the log is opened when the library is loaded, before any
// of its functions can be called. (The static library of the tests opens nothing by itself.)
#include "migrate/runtime/log.h"

namespace {
[[gnu::constructor]] void openLogAtLoad() { zormig::OpenMigrationLog(); }
}  // namespace
