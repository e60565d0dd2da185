// Kinds 14 and 15 of the system-definition migration: the component types of the new item types.
//
// Kind 14, root components: every old index class without a QV2ZORROOTCOMPS row becomes the root
// component type of the item type that kind 13 made of it, under a new name (names.h, item-type
// rule, uniqueness kind 5; the old name is its description), with the class's attributes
// (GetRootCompAttrs) and, with MigItemNames, the item-name attribute after them (flags 11). It is
// built and gets its access module; then AddPartChildComp makes its parts component type
// "ZORParts<item type>" (class 2, parent the root type), builds it and generates its access
// module; on a server with text search (bit 0 of ServerSystemFlag) the parts type also holds the
// text attribute and gets a text index.
//
// Kind 15, child components: every old multi-value table without a QV2ZORCHILDCOMPS row becomes a
// child component type of its class's root component type, named and described by the table's
// name (trailing blanks cut), with the table's one attribute; built, with its access module.
//
// A component type is a resumable unit: its calls are sub-steps (kind 14: the root type, its
// build, its access module, the parts type, its build, its access module, its text index; kind 15:
// the type, its build, its access module). It is recorded, and reported to the progress callback
// (2, 1, 0), only once all are done; what a failure left done waits in KOVPENDINGDEFS (keys: the
// old class id, the table name), and the next run goes on from the first sub-step not done under
// the ids and names made before. Neither kind reports a total of its own (-1).
//
// GetRootCompAttrs reads the attributes of one old class on the current connection (the old
// library server):
//
//   int16_t n = 0;
//   _ZORDEFINECOMPATTR_STRUCT* attrs = nullptr;
//   if (int32_t rc = GetRootCompAttrs(cb, classId, &n, &attrs)) ...   // reported; nothing handed out
//   ... attrs[0 .. n-1], then a zeroed spare entry (attrs[n]: room for the item-name attribute) ...
//   std::free(attrs);
//
// one entry per attribute in the order of the class (several rows of one attribute fold into one
// entry), numbered 1, 2, 3 ... without gaps, flags mapped (mapRootCompAttrFlags), the
// representative mark kept. The array holds the count, plus one when MigItemNames is set, plus
// one, entries, zeroed; no attribute and no item names: no array (0). Returns 0, the failing
// SQLCODE, 22000 when the array cannot be had, or 100 when fewer attributes come than were
// counted (two warnings in the log); sets ExtErrorCode and ErrorMessage (tag ZORPMISD), never
// ErrorCode. After a failure *count is 0 and *attrs null.
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zorclient.h"
#include "zormigrate.h"

namespace zormig {

int32_t GetRootComps(ControlBlock* cb, int32_t* n, int32_t* total, RootCompRecord** array);
int32_t DefineRootCompsToQV8(ControlBlock* cb, int32_t n, RootCompRecord* array);
int32_t RecordRootComps(ControlBlock* cb, int32_t n, RootCompRecord* array);

int32_t GetChildComps(ControlBlock* cb, int32_t* n, int32_t* total, ChildCompRecord** array);
int32_t DefineChildCompToQV8(ControlBlock* cb, int32_t n, ChildCompRecord* array);
int32_t RecordChildComps(ControlBlock* cb, int32_t n, ChildCompRecord* array);

int32_t GetRootCompAttrs(ControlBlock& cb, int32_t classId, int16_t* count, _ZORDEFINECOMPATTR_STRUCT** attrs);

// The new flags of an old attribute flag value: 4 and more lose 4, then every value gains 10.
constexpr int16_t mapRootCompAttrFlags(int16_t old) {
    return static_cast<int16_t>((old >= 4 ? old - 4 : old) + 10);
}

}  // namespace zormig
