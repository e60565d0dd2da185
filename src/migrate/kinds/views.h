// Kind 18 of the system-definition migration: views.
//
// An old view selects attributes of one index class. Each attribute that lies in a child component
// type becomes a component view of its own, named "V%04X%04X%04X" (item type, attribute, position
// in the view counting every attribute); the root attributes make one component view of the root
// component type; an item-type view under the view's new name joins them all, the root component
// view last. The kind has no total of its own (-1: its views are counted with the index classes)
// and reports (2, 1, 0) for each view it defines. The mapping row carries the item-type view id
// (also kept as lNewViewID).
//
// A rerun goes on where a failure stopped. A component view whose generated name the item type has
// already (made for another view with the same attribute at the same position, or for this one
// before the failure) is taken as it is, its id read with ZORGetItemType, and built. The root
// component view made before a failure waits in KOVPENDINGDEFS (kind 18, the old view id) with the
// view's new name; the next run builds it if it was not, and makes the item-type view under that
// name. A view needing more than 750 component views, or a generated name over 15 characters, is
// refused (22075) before any call.
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

// The most component views one item-type view joins.
inline constexpr int32_t kMaxViewCompViews = 750;

int32_t GetViews(ControlBlock* cb, int32_t* n, int32_t* total, ViewRecord** array);
// The attributes of one old view (old server connected): 0, the failing SQL code or 22000; sets
// ExtErrorCode and ErrorMessage, never ErrorCode. A count of 0 hands back no array.
int32_t GetViewAttrs(ControlBlock* cb, int32_t oldViewID, int16_t* count, ViewAttrRecord** attrs);
int32_t DefineViewsToQV8(ControlBlock* cb, int32_t n, ViewRecord* array);
int32_t RecordViews(ControlBlock* cb, int32_t n, ViewRecord* array);
// Frees the records GetViews handed out, with their attributes.
void FreeViews(int32_t n, ViewRecord* array);

// The generated name (and description) of a child-component attribute's view, into name (at least
// 16 bytes; 13 characters when every value fits four digits).
void MakeCompViewName(int32_t itemTypeID, int32_t attrID, int32_t position, char* name, size_t size);

}  // namespace zormig
