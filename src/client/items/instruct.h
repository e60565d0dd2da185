// The instruct codec: the records of the preparation and batch calls for resource items and
// documents with parts, appended to a call's data stream, and their results read from its reply.
//
// Encoders append one record and everything it holds, in the order the library server reads them;
// a caller starts the stream and calls the top-level encoder once per record of its array. Decoders
// read one result from a reply whose parse has started. Every operation returns 0 or the code of
// its first failure, which it also leaves in lRC of the block, traced whatever the trace level.
//
// Encoders read the caller's records and never write them (but for the resource-item encoder, as it
// says). Each probes the records it reaches in groups where it can. A failed encoding leaves the stream
// partly built: the caller releases it and sends nothing. Every record or array that a pointer,
// count or flag says will be read is checked first: an unreadable record 7123, an attribute list
// 7057, a child-type list 7040, a component list 7037, a part list 7999. Negative counts: 7973 for
// the attributes and 7975 for the child types of a component (after its first four elements), 7123
// for the components of a child type, the replicas of an item and the parts of a document. Trees
// deeper than kMaxTreeDepth (or cyclic) are 7123.
//
// Decoders fill records that the caller provides (their pointer fields are set first) and attach
// every block they allocate at once, so that the free helpers release a partly decoded tree
// completely; a count of 0 or less leaves its pointer NULL. Counts read from the reply are checked
// against the bytes left in it before anything is allocated for them (7046); a text longer than its
// field is 7049.
#pragma once

#include <cstdint>

#include "items/itemstream.h"
#include "zorclient.h"

namespace zor::instruct {

// Layout of the replicas in the placements of a result: the creation layout (four shorts) for 1,
// the update layout (a replica record, its resource flag and two timestamps) for any other value.
enum ReplicaLayout : int16_t {
    kReplicaCreate = 1,
    kReplicaUpdate = 2,
};

// The item-type classes whose create-item records carry the create fields (resource items and
// document parts).
constexpr bool carriesCreateFields(int16_t itemTypeClass) { return itemTypeClass == 1 || itemTypeClass == 3; }

// ---- encoders ----------------------------------------------------------------------------------

// The twelve elements of a base item (destroy flag included), then its component tree when
// bComponent is not 0.
int32_t buildCreateBaseItemInCLOB(const ItemContext& ctx, const _ZOR_CREATE_BASEITEM_INSTRUCT* base,
                                  _ZORPARMLOB_STRUCT* ps);
// One component: action, ids, its attributes, its child types and, recursively, their components.
int32_t buildCompCLOB(const ItemContext& ctx, const _ZOR_COMPONENT_INSTRUCT* component, _ZORPARMLOB_STRUCT* ps,
                      int depth = 0);
// One child type: its view, its parent's view, its components.
int32_t buildChildTypeCLOB(const ItemContext& ctx, const _ZOR_CHILDTYPE_INSTRUCT* childType, _ZORPARMLOB_STRUCT* ps,
                           int depth = 0);
// One attribute value: ids, length and type, then the value unless the length is -1 (a text by its
// terminating zero, not by lAttributeLength).
int32_t buildAttrCLOB(const ItemContext& ctx, const _ZOR_ATTRIBUTEVALUE_INSTRUCT* attr, _ZORPARMLOB_STRUCT* ps);
int32_t buildReplicaInCLOB(const ItemContext& ctx, const _ZOR_REPLICA_INSTRUCT* replica, _ZORPARMLOB_STRUCT* ps);
// The thirteen elements of a text-index reference (its MIME type and flag are not sent).
int32_t buildRUKRefCLOB(const ItemContext& ctx, const _ZOR_RUKREF_INSTRUCT* ref, _ZORPARMLOB_STRUCT* ps);
// The base item; for the classes of carriesCreateFields also the create fields, the replicas and,
// when bRUKRef is not 0, the reference.
int32_t buildCreateItemInCLOB(const ItemContext& ctx, const _ZOR_CREATE_ITEM_INSTRUCT* item, int16_t itemTypeClass,
                              _ZORPARMLOB_STRUCT* ps);
// The create-item record of pCreateItem with the class, then the new version id and the version flag.
int32_t buildUpdateItemInCLOB(const ItemContext& ctx, const _ZOR_UPDATE_ITEM_INSTRUCT* item, int16_t itemTypeClass,
                              _ZORPARMLOB_STRUCT* ps);
// Action and part number, then by the action: 1 the part to add, 2 the part to update (both with
// class 3), 3 the base item of the part to delete; any other action nothing more.
int32_t buildPartInCLOB(const ItemContext& ctx, const _ZOR_PART_INSTRUCT* part, _ZORPARMLOB_STRUCT* ps);
// A document update with its parts. A part update that makes a new version of a document update
// that does not is refused with 7123 ("Versioning of parts only but not the document is invalid").
int32_t buildDocPartInCLOB(const ItemContext& ctx, const _ZOR_UPDATE_DOCPART_INSTRUCT* doc, int16_t itemTypeClass,
                           _ZORPARMLOB_STRUCT* ps);

// The create-document variant. `apiFlag` 0 (preparing) sends no component tree and no text-index
// reference, 1 (creating) sends both where the records ask for them.
//
// The document as its base item alone, its parts by buildCreatePartCLOB.
int32_t buildPrepareCrtDocCLOB(const ItemContext& ctx, const _ZOR_CREATE_DOCPART_INSTRUCT* doc, int16_t apiFlag,
                               _ZORPARMLOB_STRUCT* ps);
// A base item without the destroy flag; its component tree only with apiFlag and bComponent.
int32_t buildCreateBaseItemCLOB(const ItemContext& ctx, const _ZOR_CREATE_BASEITEM_INSTRUCT* base, int16_t apiFlag,
                                _ZORPARMLOB_STRUCT* ps);
// The base item as above, the create fields and the replicas whatever the class, the reference only
// with apiFlag and bRUKRef.
int32_t buildCreateItemCLOB(const ItemContext& ctx, const _ZOR_CREATE_ITEM_INSTRUCT* item, int16_t apiFlag,
                            _ZORPARMLOB_STRUCT* ps);
// Action, part number and the create-item record of pAddPart, whatever the action.
int32_t buildCreatePartCLOB(const ItemContext& ctx, const _ZOR_PART_INSTRUCT* part, int16_t apiFlag,
                            _ZORPARMLOB_STRUCT* ps);

// A new resource item: writes item id "0", component id "0", version -1, no component, no
// replicas and no reference into the caller's records, then appends the base item (destroy flag
// included) and the create fields. The caller has checked the record and its base item.
int32_t buildCreateRSItemCLOB(const ItemContext& ctx, _ZOR_CREATE_ITEM_INSTRUCT* item, _ZORPARMLOB_STRUCT* ps);

// ---- the update-item encoder --------------------------------------------------------------------
// The update records of resource items and batch item updates travel in a form of their own: the
// base item without its destroy flag, text attribute values by lAttributeLength (never past their
// terminating zero), the create fields for any class but 0 with no replica record whatever
// sNumOfReplicas says, then the new version and the version flag. Its trees refuse negative counts
// with 7123; the other checks are the codec's.

// Checks `count` update records before anything is encoded: each record, its pCreateItem and that
// one's pBaseItem readable (each level probed in one group), bCheckInOut 0 or 1; 7123 on the first
// failure, with *failing its index. Clears the four codes of the block first.
int32_t validateUpdateItems(const ItemContext& ctx, const _ZOR_UPDATE_ITEM_INSTRUCT* items, int16_t count,
                            int* failing);
// The same for one record.
int32_t validateUpdateItem(const ItemContext& ctx, const _ZOR_UPDATE_ITEM_INSTRUCT* item);
// Appends one update record that passed validateUpdateItem.
int32_t buildUpdateItemCLOB(const ItemContext& ctx, const _ZOR_UPDATE_ITEM_INSTRUCT* item, int16_t itemTypeClass,
                            _ZORPARMLOB_STRUCT* ps);

// ---- probing ahead -----------------------------------------------------------------------------
// What the encoders above probe below a record, named for a ProbeAhead walk at the level below the
// record. Text values are measured as `text` says: by their terminator in the codec's trees, by
// their length in the update-item encoder's. What a class or a flag of the call leaves out may be
// named as well (a probe has no effect of its own).

void walkBaseItem(const ProbeAhead::Level& below, const _ZOR_CREATE_BASEITEM_INSTRUCT& base, AttrText text);
void walkCreateItem(const ProbeAhead::Level& below, const _ZOR_CREATE_ITEM_INSTRUCT& item, AttrText text);
void walkUpdateItem(const ProbeAhead::Level& below, const _ZOR_UPDATE_ITEM_INSTRUCT& item, AttrText text);
void walkCreateDocPart(const ProbeAhead::Level& below, const _ZOR_CREATE_DOCPART_INSTRUCT& doc);
void walkUpdateDocPart(const ProbeAhead::Level& below, const _ZOR_UPDATE_DOCPART_INSTRUCT& doc);

// ---- decoders ----------------------------------------------------------------------------------

// One item result: ids, version, view, the root's child types, the token flag and the token.
int32_t parseItemOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_COMMON_ITEM_OUTSTRUCT* item,
                         int16_t layout);
int32_t parseChildTypeCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_CHILDTYPE_OUTSTRUCT* childType,
                           int depth = 0);
int32_t parseCompOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCOMPONENT_OUTSTRUCT* component,
                         int depth = 0);
// One part result; its item's replicas come in the layout its own action names.
int32_t parsePartOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_PART_OUTSTRUCT* part);
// A security token and its placements.
int32_t parseRSTokenOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_RSTOKEN_OUTSTRUCT* token,
                            int16_t layout);
int32_t parseRSURLOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_RESOURCEURL_OUTSTRUCT* url,
                          int16_t layout);
int32_t parseCreateReplicaOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply,
                                  _ZOR_CREATE_REPLICA_OUTSTRUCT* replica);
int32_t parseUpdateReplicaOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply,
                                  _ZOR_UPDATE_REPLICA_OUTSTRUCT* replica);
// `count` documents into `list`: the document's item result (update layout), its parts.
int32_t parseDocPartOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_COMMON_DOCPART_OUTSTRUCT* list,
                            int16_t count);
// `count` resource items into `list`: item id, component id, version, view, then always a token.
int32_t parseRSItemCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_RSITEM_OUTSTRUCT* list,
                        int16_t count, int16_t layout);

// ---- releasing results -------------------------------------------------------------------------
// Each releases complete or partly decoded trees; NULL pointers and counts of 0 or less are fine.

// An array of `count` child-type results and everything below it.
void freeChildTypeOutList(_ZOR_CHILDTYPE_OUTSTRUCT* list, int16_t count);
// An array of `count` placements with their replicas.
void freeResourceURLList(_ZOR_RESOURCEURL_OUTSTRUCT* list, int16_t count);
// A token record and its placements.
void freeRSTokenOut(_ZOR_RSTOKEN_OUTSTRUCT* token);
// Everything below an item result (not the record, which may lie in an array); its pointers end NULL.
void freeCommonItemOutBelow(_ZOR_COMMON_ITEM_OUTSTRUCT* item);
// An item result that is a block of its own, and everything below it.
void freeCommonItemOut(_ZOR_COMMON_ITEM_OUTSTRUCT* item);
// Result arrays of `count` records and everything below them.
void freeItemOutList(_ZOR_COMMON_ITEM_OUTSTRUCT* list, int16_t count);
void freePartOutList(_ZOR_PART_OUTSTRUCT* list, int16_t count);
void freeDocPartOutList(_ZOR_COMMON_DOCPART_OUTSTRUCT* list, int16_t count);
void freeRSItemList(_ZOR_RSITEM_OUTSTRUCT* list, int16_t count);

}  // namespace zor::instruct
