// Kinds 16 and 17 of the system-definition migration: auto-link rules and database indexes.
//
//   auto-link rules  every old rule whose classes and attribute are migrated becomes an
//                    auto-foldering rule (ZORDefineAutoFldr, link type 2, sequence 1).
//   indexes          every index of an old attribute table (AVT, MVT) whose columns are all
//                    migrated attributes becomes an index on the new component type
//                    (ZORDefineIndexOnComp): flags 0 for unique rule D, else 1; order 1 for a
//                    descending column. An index without columns, with a column that is no
//                    attribute, of more than 128 columns or on no migrated component type is not
//                    defined (the last two with a warning).
//
// A failed definition is a warning: the step goes on with the next one, counts the failures in
// one entry before "Exited" and answers 0 once it has logged on. One that exists already (7015
// with lExtRC -803) is silent. Neither kind flags its records, reports progress or writes a
// mapping row: NoMappingRecord is the record step of both, and does nothing.
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zorclient.h"
#include "zormigrate.h"

namespace zormig {

int32_t GetAutoLinks(ControlBlock* cb, int32_t* n, int32_t* total, _ZORDEFINEAUTOFOLDERING_STRUCT** array);
int32_t DefineAutoLinksToQV8(ControlBlock* cb, int32_t n, _ZORDEFINEAUTOFOLDERING_STRUCT* array);

int32_t GetDBIndexes(ControlBlock* cb, int32_t* n, int32_t* total, DBIndexRecord** array);
int32_t DefineDBIndexesToQV8(ControlBlock* cb, int32_t n, DBIndexRecord* array);

// Takes the column count the old server gives an index: over 128 (or below 0) the index is left
// out (count 0) with its warning in the log; false then.
bool admitIndexColumns(DBIndexRecord& index, int32_t count);

// The record step of kinds without mapping rows: nothing, 0.
int32_t NoMappingRecord(ControlBlock* cb, int32_t n, void* array);

}  // namespace zormig
