// Kind 12 of the system-definition migration: attributes and their keywords.
//
// Every old attribute without a QV2ZORATTRS row becomes an attribute of the new library server
// under a new name (names.h, uniqueness kind 1; the old name is its description), with its
// keyword rows (keywords.h, class 1) as NLS keywords of the new id. INTEGER and SMALLINT types
// (496, 497, 500, 501) pass their scale as the length and their length as the scale; CHAR and
// VARCHAR (452, 448) their flags divided by 512 (towards zero). An attribute is a unit of two
// sub-steps (the attribute, its keywords): it is recorded once both are done; what a failure left
// done waits in KOVPENDINGDEFS, and the next run writes the keywords under the attribute made
// before. With MigItemNames the step then defines "ITEMNAME_0001"; its id goes into
// ItemNameAttrID (listed by name when the server answers that the name exists, 7027).
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

int32_t GetAttrs(ControlBlock* cb, int32_t* n, int32_t* total, AttributeRecord** array);
int32_t DefineAttrsToQV8(ControlBlock* cb, int32_t n, AttributeRecord* array);
int32_t RecordAttrs(ControlBlock* cb, int32_t n, AttributeRecord* array);

}  // namespace zormig
