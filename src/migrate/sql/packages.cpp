/*
 * Keeps the package definitions in one fixed array, so that a bind through BindPackage covers the
 * same section tables that the packages run their statements from.
 */
#include "packages.h"

#include "migrate/sql/bind.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/sql/zorpmiqv.h"

namespace zormig::sql {

namespace {
constexpr const PackageDef* kAll[] = {&qv::kPackageDef, &c7::kPackageDef};
}  // namespace

std::span<const PackageDef* const> packageDefs() { return kAll; }

}  // namespace zormig::sql

namespace zormig {

int32_t BindPackage(const char* bindFile, const char* qualifier, const char* messageFile) {
    return sql::bindPackage(bindFile, qualifier, messageFile, sql::packageDefs());
}

}  // namespace zormig
