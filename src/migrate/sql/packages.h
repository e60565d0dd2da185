// Every statement package of the library, for the tools that work on all of them (the bind files).
#pragma once

#include <span>

#include "migrate/sql/section.h"

namespace zormig::sql {

// ZORPMIQV, then ZORPMIC7.
std::span<const PackageDef* const> packageDefs();

}  // namespace zormig::sql
