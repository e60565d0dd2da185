#include "packages.h"

#include "migrate/sql/zorpmic7.h"
#include "migrate/sql/zorpmiqv.h"

namespace zormig::sql {

namespace {
constexpr const PackageDef* kAll[] = {&qv::kPackageDef, &c7::kPackageDef};
}  // namespace

std::span<const PackageDef* const> packageDefs() { return kAll; }

}  // namespace zormig::sql
