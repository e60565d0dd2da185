// Kind 13 of the system-definition migration: index classes become item types.
//
// Every old index class without a QV2ZORCLASSES row becomes an item type of the new library
// server under a new name (names.h, the item-type rule, uniqueness kind 2; the old name is its
// description), with the class's access-control list, storage defaults and workflow (the process
// name, empty when the class has none), its keyword rows (keywords.h, class 2) as NLS keywords of
// the new id, and five relations to the part item types 300 to 304 that carry the storage of its
// parts (ItemTypeRelations). The fetch step's total covers the kinds that follow on the same
// classes: the index classes, root components, child components and views still to migrate.
//
// An item type is a unit of three sub-steps (the item type, its keywords, its relations): it is
// recorded once all are done; what a failure left done waits in KOVPENDINGDEFS, and the next run
// goes on under the item type made before. Relations the server already has count as done.
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zorclient.h"
#include "zormigrate.h"

namespace zormig {

int32_t GetIndexClasses(ControlBlock* cb, int32_t* n, int32_t* total, IndexClassRecord** array);
int32_t DefineIndexClassesToQV8(ControlBlock* cb, int32_t n, IndexClassRecord* array);
int32_t RecordIndexClasses(ControlBlock* cb, int32_t n, IndexClassRecord* array);

// The relations of a class's new item type, in the order they are sent: to the part item types
// 300 and 303 with the class's first and second storage codes (a code of 0 is the class default),
// then 301, 304 and 302 with the defaults; version control on in all five when the class keeps
// more than one version.
inline constexpr int kItemTypeRelations = 5;
void ItemTypeRelations(const IndexClassRecord& r, _ZORITEMTYPEREL_STRUCT (&relations)[kItemTypeRelations]);

// Adds the relations with one ZORDefItemTypeRel call: 0 (also when the server has them already,
// 7015 with lExtRC -803), or the call's result with ExtErrorCode and ErrorMessage set.
int32_t DefineItemTypeRelations(ControlBlock& cb, const IndexClassRecord& r);

}  // namespace zormig
