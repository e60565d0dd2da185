// Kinds 4 and 5 of the system-definition migration: collections and replica rules. Both count
// towards the total of the privilege-set kind (their fetch steps report -1).
//
//   collections    every old collection (code above 0) of an object server paired with a resource
//                  manager and without a QV2ZORCOLLECTIONS row is made with ZORDefineCollection on
//                  that resource manager (domain 2, prefetch 0); the old collection 1 is the new
//                  collection 1 without a call. Its codes go into QV2ZORCOLLECTIONS.
//   replica rules  every old rule whose servers are paired and whose collections are migrated,
//                  without a QV2ZORREPLICARULES row, is defined with ZORDefineReplicaRules between
//                  the new collections: the source codes as arguments, the target codes in the
//                  rule. ZORDefineReplicaRules sends no priority (the new system orders a source's
//                  rules as they are defined), so one warning entry names the rules whose priority
//                  is not carried over. The old and new codes go into QV2ZORREPLICARULES.
// Each defined collection and rule is reported to the progress callback.
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

int32_t GetCollections(ControlBlock* cb, int32_t* n, int32_t* total, CollectionRecord** array);
int32_t DefineCollectionsToQV8(ControlBlock* cb, int32_t n, CollectionRecord* array);
int32_t RecordCollections(ControlBlock* cb, int32_t n, CollectionRecord* array);

int32_t GetReplicaRules(ControlBlock* cb, int32_t* n, int32_t* total, ReplicaRuleRecord** array);
int32_t DefineReplicaRulesToQV8(ControlBlock* cb, int32_t n, ReplicaRuleRecord* array);
int32_t RecordReplicaRules(ControlBlock* cb, int32_t n, ReplicaRuleRecord* array);

}  // namespace zormig
