// Kind 3 of the system-definition migration: privilege sets.
//
// Every old privilege set without a QV2ZORPRIVS row becomes a new set: its bitmap translated into
// new privilege codes through PrivilegeBitMap (MapPrivBits), the set made with
// ZORDefinePrivilegeSet and assigned to the administrative domains 1000, 2 and 1 with
// ZORDefineDomainPrivSet (AddPrivToDomain), the pair of old and new code recorded in QV2ZORPRIVS.
// The reported total also counts the collections and replica rules of kinds 4 and 5: the rules
// counted ahead (CountPairedReplicaRules), as kind 5 reads them once kind 4 has made the collections
// of the same run, so that the group ends at its total.
//
// A set is a resumable unit: a set made before a refused domain assignment waits in
// KOVPENDINGDEFS, and the next run assigns it to the domains still owed instead of making it again.
#pragma once

#include <cstdint>
#include <span>

#include "migrate/records.h"
#include "zorclient.h"
#include "zormigrate.h"

namespace zormig {

// One row of the bit map: a new privilege code and the old privilege bits that grant it (at most
// 14; a 0 ends the list early).
inline constexpr size_t kPrivBitsPerRow = 14;
struct PrivilegeBitRow {
    int32_t code;
    int16_t bits[kPrivBitsPerRow];
};
inline constexpr size_t kPrivilegeBitMapRows = 96;
extern const std::span<const PrivilegeBitRow, kPrivilegeBitMapRows> PrivilegeBitMap;

// The new privilege codes of an old bitmap: a zeroed list of one entry per row of `table`, the
// first *count of which carry a code (a row's code once, at the first of its bits that is set, in
// table order); each code found is logged. Null when the list cannot be allocated. The caller
// frees the list.
_ZORPRIVCODE* mapPrivBits(std::span<const PrivilegeBitRow> table, const unsigned char (&bitmap)[kPrivBitmapBytes],
                          short* count);
// The same over PrivilegeBitMap (96 entries).
_ZORPRIVCODE* MapPrivBits(const unsigned char (&bitmap)[kPrivBitmapBytes], short* count);

int32_t GetPrivSets(ControlBlock* cb, int32_t* n, int32_t* total, PrivilegeSetRecord** array);
int32_t DefinePrivsToQV8(ControlBlock* cb, int32_t n, PrivilegeSetRecord* array);
int32_t RecordPrivSets(ControlBlock* cb, int32_t n, PrivilegeSetRecord* array);

}  // namespace zormig
