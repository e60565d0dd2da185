// The classic item write calls: ZORCreateItem and ZORUpdateItem, their record encoders, reply
// decoders and result release.
#pragma once

#include <cstdint>

#include "items/itemstream.h"
#include "items/writeflow.h"
#include "zorclient.h"

namespace zor {

// ---- creating items ----------------------------------------------------------------------------

// Checks one create-item record (clears the four codes of the block first); `unreadable`: the
// record failed its probe.
int32_t validateCreateItem(const ItemContext& ctx, _ZORCREATEITEMSTRUCT* item, bool unreadable);
// Appends one create-item record with its attributes, auto-link, root type and component tree.
int32_t buildCreateItemCLOB(const ItemContext& ctx, _ZORCREATEITEMSTRUCT* item, _ZORPARMLOB_STRUCT* ps);
// Decodes `count` item results into `list` (whose pointer fields it sets before anything else).
int32_t parseItemIDCLOB(const ItemContext& ctx, _ZORITEMIDSTRUCT* list, int16_t count, _ZORPARMLOB_STRUCT* reply);
// Releases `list` with everything below its `count` records (complete or partly decoded).
void freeItemIDList(_ZORITEMIDSTRUCT* list, int16_t count);

extern const WriteCall kCreateItemCall;

// ---- updating items ----------------------------------------------------------------------------

// Appends one update-item record with its attributes, root type and component tree.
int32_t buildUpdateItemCLOB(const ItemContext& ctx, _ZORUPDATEITEMSTRUCT* item, _ZORPARMLOB_STRUCT* ps);
// Decodes one result per input record into the next record of `withContent` (bResourceFlag set)
// or of `withoutContent`; both arrays hold `count` records and get their pointer fields set first.
int32_t parseUpdateItemOutCLOB(const ItemContext& ctx, const _ZORUPDATEITEMSTRUCT* items,
                               _ZORUPDATEITEMOUT_STRUCT* withContent, _ZORVERSIONIDSTRUCT* withoutContent,
                               int16_t count, _ZORPARMLOB_STRUCT* reply);
// Releases both arrays with everything below their records.
void freeUpdateItemResults(_ZORUPDATEITEMOUT_STRUCT* withContent, _ZORVERSIONIDSTRUCT* withoutContent,
                           int16_t count);

extern const WriteCall kUpdateItemCall;

}  // namespace zor
