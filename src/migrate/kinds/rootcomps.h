// The root-component kind of the system-definition migration: every old index class becomes the
// root component type of its item type, with the class's attributes.
//
//   int16_t n = 0;
//   _ZORDEFINECOMPATTR_STRUCT* attrs = nullptr;
//   if (int32_t rc = GetRootCompAttrs(cb, classId, &n, &attrs)) ...   // reported; nothing handed out
//   ... attrs[0 .. n-1], then a zeroed spare entry (attrs[n]: room for the item-name attribute) ...
//   std::free(attrs);
//
// GetRootCompAttrs reads the attributes of one old class on the current connection (the old
// library server): one entry per attribute in the order of the class (several rows of one
// attribute fold into one entry), numbered 1, 2, 3 ... without gaps, flags mapped
// (mapRootCompAttrFlags), the representative mark kept. The array holds the count, plus one when
// MigItemNames is set, plus one, entries, zeroed; no attribute and no item names: no array (0).
// Returns 0, the failing SQLCODE, 22000 when the array cannot be had, or 100 when fewer
// attributes come than were counted (two warnings in the log); sets ExtErrorCode and
// ErrorMessage (tag ZORPMISD), never ErrorCode. After a failure *count is 0 and *attrs null.
#pragma once

#include <cstdint>

#include "zorclient.h"
#include "zormigrate.h"

namespace zormig {

int32_t GetRootCompAttrs(ControlBlock& cb, int32_t classId, int16_t* count, _ZORDEFINECOMPATTR_STRUCT** attrs);

// The new flags of an old attribute flag value: 4 and more lose 4, then every value gains 10.
constexpr int16_t mapRootCompAttrFlags(int16_t old) {
    return static_cast<int16_t>((old >= 4 ? old - 4 : old) + 10);
}

}  // namespace zormig
