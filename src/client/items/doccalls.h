// The document calls: ZORCreateDoc and ZORUpdateDoc on the shared write flow, their part encoder
// and the reply decoder both use; ZORCheckInItem and ZORCheckOutItem; ZORGetDocTOC.
#pragma once

#include <cstdint>

#include "items/itemstream.h"
#include "items/writeflow.h"
#include "zorclient.h"

namespace zor {

// ---- creating and updating documents -----------------------------------------------------------

// Checks one create-document record, its root component and its parts (clears the four codes of
// the block first); `unreadable`: the record failed its probe.
int32_t validateCreateDoc(const ItemContext& ctx, _ZORCREATEDOC_STRUCT* doc, bool unreadable);
// Appends one create-document record with its link, component tree and parts.
int32_t buildCreateDocCLOB(const ItemContext& ctx, _ZORCREATEDOC_STRUCT* doc, _ZORPARMLOB_STRUCT* ps);
// Appends one update-document record with its component tree and parts.
int32_t buildUpdateDocCLOB(const ItemContext& ctx, _ZORUPDATEDOC_STRUCT* doc, _ZORPARMLOB_STRUCT* ps);

// Checks the part array of a document: a negative count is 7123, an unreadable array 7999; with
// `withAttributes` also every part's attributes (checkPartAttributes).
int32_t checkParts(const ItemContext& ctx, int16_t count, const _ZORPART_STRUCT* parts, bool withAttributes,
                   const char* function);
// A part's attribute count below 0 is 7123; an unreadable attribute array for a count above 0, 7057.
int32_t checkPartAttributes(const ItemContext& ctx, const _ZORPART_STRUCT& part, const char* function);
// Appends one part (stamped 1060) with its attribute values; `api` is kApiCreateDoc (text values
// sent up to their terminating zero; the parts were checked beforehand) or kApiUpdateDoc (text
// values of lAttributeLength characters; the part's attributes are checked once its eleven
// elements are appended).
int32_t buildPartCLOB(const ItemContext& ctx, int16_t api, _ZORPART_STRUCT* part, _ZORPARMLOB_STRUCT* ps,
                      const char* function);

// Names, for probing ahead, `count` parts and their attribute values (measured as `text` says).
void walkParts(const ProbeAhead::Level& level, const _ZORPART_STRUCT* parts, long count, AttrText text);

// Decodes `count` document results into `list` (whose pointer fields it sets before anything else).
int32_t parseDocItemOutCLOB(const ItemContext& ctx, _ZORDOCUMENTOUT_STRUCT* list, int16_t count,
                            _ZORPARMLOB_STRUCT* reply);
// Decodes one part result with its placements.
int32_t parseResourcePartOutCLOB(const ItemContext& ctx, _ZORPARTOUT_STRUCT* part, _ZORPARMLOB_STRUCT* reply);
// Releases `list` with everything below its `count` records (complete or partly decoded).
void freeDocumentOutList(_ZORDOCUMENTOUT_STRUCT* list, int16_t count);

// The write flow's decode and release steps of both document calls: one _ZORDOCUMENTOUT_STRUCT per
// input record in `out.first`.
int32_t decodeDocumentResults(const ItemContext& ctx, void* records, int16_t count, _ZORPARMLOB_STRUCT* reply,
                              WriteResults& out);
void releaseDocumentResults(WriteResults& out, int16_t count);

extern const WriteCall kCreateDocCall;
extern const WriteCall kUpdateDocCall;

// ---- table of contents -------------------------------------------------------------------------

// Releases a table-of-contents result of `count` documents (complete or partly decoded).
void freeDocTOCList(_ZORDOCTOC_OUTPUT_STRUCT* list, int16_t count);

}  // namespace zor
