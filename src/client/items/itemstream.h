// The classic item stream: attribute values, component trees, resource-manager addresses and
// component-id trees, shared by the item and document write calls.
//
// Encoders append to a writing stream, decoders read from a reply stream. Every operation returns
// 0 or a return code and leaves a failure's code in the block's lRC. Encoding writes the structure
// ids into the caller's records as it goes, whatever becomes of the call.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "runtime/checks.h"
#include "runtime/stream.h"
#include "zorclient.h"

namespace zor {

// What an operation of a call works with.
struct ItemContext {
    _ZORCONNECTSTRUCT* conn;
    _ZOR_STRUCT_SESSION* session;
    _ZORRC_STRUCT* rc;
    const void* callData = nullptr;  // a call's own argument for its encoder (e.g. class arrays)
};

// Which call encodes a component tree: only item creation changes the encoding (component ids
// go out empty and are cleared in the caller's records).
enum ItemApi : int16_t {
    kApiCreateItem = 1,
    kApiUpdateItem = 2,
    kApiUpdateDoc = 4,
    kApiCreateDoc = 5,
};

// Deepest component tree encoded or decoded; deeper trees (or cyclic ones) are refused.
constexpr int kMaxTreeDepth = 100;

// How a text attribute value is measured: by lAttributeLength (never past the text's terminating
// zero), or by its terminating zero alone.
enum class AttrText { ByLength, ByTerminator };

// Trace messages of the encoders and decoders.
inline constexpr const char* kBuildErrorLower = "ZOR datastream build error";
inline constexpr const char* kBuildErrorUpper = "ZOR Data Stream Build Error.";
inline constexpr const char* kParseError = "ZOR Data Stream Parse Error.";

// Sets lRC, writes `message` as an entry of `function` whatever the trace level; returns code.
int32_t itemFailure(const ItemContext& ctx, const char* function, int line, int32_t code, const char* message);

// Fixed-width text of at most `width` characters: up to its first zero, never past the width.
ParmElem fixedText(int16_t id, const char* field, size_t width);
// Widths of the item ids and component ids sent.
constexpr size_t kItemIDWidth = 26;
constexpr size_t kComponentIDWidth = 18;

// The value of one attribute record (classic or instruct) by the encoding table: text types as CHAR
// (measured as `text` says), INTEGER as LONG, SMALLINT as SHORT, FLOAT and DECIMAL as DOUBLE, BLOB,
// DBCLOB and BIGINT as lAttributeLength bytes of BINARY; any other type is 7103. A negative length
// of a value measured by it goes to the stream writer, which refuses it as a NULL (7056).
//
// Attribute types whose value is read at pszValue, and of those the ones sent as bytes.
inline bool valueAtPointer(int16_t type) {
    switch (type) {
        case ATTRTYPE_DATE:
        case ATTRTYPE_TIME:
        case ATTRTYPE_TIMESTAMP:
        case ATTRTYPE_CLOB:
        case ATTRTYPE_VARCHAR:
        case ATTRTYPE_CHAR:
        case ATTRTYPE_LVARCHAR:
        case ATTRTYPE_BLOB:
        case ATTRTYPE_DBCLOB:
        case ATTRTYPE_BIGINT: return true;
        default: return false;
    }
}
inline bool binaryValue(int16_t type) {
    return type == ATTRTYPE_BLOB || type == ATTRTYPE_DBCLOB || type == ATTRTYPE_BIGINT;
}
template <class Attr>
inline bool measuredByLength(const Attr& a, AttrText text) {
    return binaryValue(a.sAttributeType) || text == AttrText::ByLength;
}

// The pointer the value is read from, kNotProbed when none is read (a value of another type, an
// empty value, a negative length): callers probe the pointers of a list in one group.
template <class Attr>
inline const void* valuePointer(const Attr& a, AttrText text) {
    if (!valueAtPointer(a.sAttributeType)) return kNotProbed;
    if (measuredByLength(a, text) && a.lAttributeLength <= 0) return kNotProbed;
    return a.AttributeValue.pszValue;
}
// Appends the value element; `unreadable`: its value pointer failed the probe (7123). `function`
// names the trace entries.
template <class Attr>
int32_t buildAttributeValue(const ItemContext& ctx, const Attr* a, _ZORPARMLOB_STRUCT* ps, AttrText text,
                            bool unreadable, const char* function);

// ---- encoders ----------------------------------------------------------------------------------

// Appends `count` attribute records from `list` (already checked readable): each is stamped 1003
// and sent as structure id, attribute id, composite id, length and type in one step, then the value
// by its type (7103 for a type outside the encoding table). `function` names the trace entries.
int32_t buildAttributeRecords(const ItemContext& ctx, int16_t count, _ZORATTRIBUTEVALUE_STRUCT* list,
                              _ZORPARMLOB_STRUCT* ps, AttrText text, const char* function);

// Appends a root component type (stamped 1018): structure id, type id, parent type id, access-module
// name and status. A failed append is the stream's code with "ZOR Data Stream Build Error.".
int32_t buildCompTypeInfo(const ItemContext& ctx, _ZORCOMPTYPEINFOSTRUCT* info, _ZORPARMLOB_STRUCT* ps,
                          const char* function);

// Appends the link option and, for options 1 and 2, the auto-link record (stamped 1017): structure
// id, parent item type, index to a new parent, parent item id and link type code. An unreadable
// record is 7123 "Error - pAutoLinkStruct pointer"; a failed append of the option is the stream's
// code with "ZOR datastream build error", of the record with "ZOR Data Stream Build Error.".
int32_t buildLinkOption(const ItemContext& ctx, int16_t option, _AUTOLINKSTRUCT* link, _ZORPARMLOB_STRUCT* ps,
                        const char* function);

// Appends the root of an item record: its component type, then its component tree (`api` is an
// ItemApi value). Either pointer unreadable is 7123 under `function`.
int32_t buildItemRoot(const ItemContext& ctx, int16_t api, _ZORCOMPTYPEINFOSTRUCT* info,
                      _ZORCOMPONENTSTRUCT* component, _ZORPARMLOB_STRUCT* ps, const char* function);

// Appends one component and its subtree; `api` is an ItemApi value.
int32_t buildComponentCLOB(const ItemContext& ctx, int16_t api, _ZORCOMPONENTSTRUCT* component,
                           _ZORPARMLOB_STRUCT* ps, int depth = 0);
// Appends one child type and its components.
int32_t buildChildTypeCLOB(const ItemContext& ctx, int16_t api, _ZORCHILDTYPESTRUCT* childType,
                           _ZORPARMLOB_STRUCT* ps, int depth = 0);

// ---- probing ahead -----------------------------------------------------------------------------
// What the encoders above probe, named for a ProbeAhead walk at the level it is given.

// An attribute list of `count` records and their values (measured as `text` says).
void walkAttributes(const ProbeAhead::Level& level, const _ZORATTRIBUTEVALUE_STRUCT* list, long count, AttrText text);
// Below a component: its attribute values, its child types with their type information and
// components, and so on down.
void walkComponent(const ProbeAhead::Level& level, const _ZORCOMPONENTSTRUCT& component);
// The root of an item record: its component type and component (walked below it).
void walkItemRoot(const ProbeAhead::Level& level, const _ZORCOMPTYPEINFOSTRUCT* info,
                  const _ZORCOMPONENTSTRUCT* component);
// An auto-link record, for the link options that read it.
void walkLinkOption(const ProbeAhead::Level& level, int16_t option, const _AUTOLINKSTRUCT* link);

// ---- decoders ----------------------------------------------------------------------------------
// A decoder attaches every block it allocates at once, so that the free helpers below release a
// partly decoded result completely. Counts read from the reply are checked against the bytes left
// in it before anything is allocated for them (a count that cannot be there is 7046).

// Smallest number of BLOB bytes an element of a reply takes: its 8-byte header, then the value of a
// SHORT or LONG (CHAR values lie in the CLOB).
constexpr size_t kElemShort = 10, kElemLong = 12, kElemChar = 8;

// 7046 with a trace entry: a count read from the reply names more records than it can hold.
int32_t countTooLarge(const ItemContext& ctx, int32_t count, const char* function, int line);

// Allocates `count` (> 0) zero-filled records at *slot once the rest of the reply can still hold
// that many records of at least `recordBytes` BLOB bytes each: 7046 when it cannot, 7000 without
// memory (*slot stays NULL on either failure).
template <class T>
int32_t allocateRecords(const ItemContext& ctx, const _ZORPARMLOB_STRUCT* reply, int32_t count, size_t recordBytes,
                        T** slot, const char* function, int line = __builtin_LINE()) {
    *slot = nullptr;
    const size_t left = reply->lBlobOffset <= reply->lBlobLength ? reply->lBlobLength - reply->lBlobOffset : 0;
    if (static_cast<size_t>(count) * recordBytes > left) return countTooLarge(ctx, count, function, line);
    *slot = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
    if (*slot) return 0;
    return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
}

// Reads `count` flat records (count <= 0: none, *slot NULL) into a new array attached at *slot, each
// by read(record) (the elements of one ZORParmParse): a failed read ends the reading with its code
// and "ZOR Data Stream Parse Error." under `function`.
template <class T, class Read>
int32_t parseRecords(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, int32_t count, size_t recordBytes, T** slot,
                     const char* function, Read read, int line = __builtin_LINE()) {
    *slot = nullptr;
    if (count <= 0) return 0;
    if (int32_t code = allocateRecords(ctx, reply, count, recordBytes, slot, function, line)) return code;
    for (int32_t i = 0; i < count; ++i) {
        if (int32_t code = read((*slot)[i])) return itemFailure(ctx, function, line, code, kParseError);
    }
    return 0;
}

// Reads `count` resource-manager addresses into a new array attached at *urls (NULL for count <= 0).
int32_t parseURLs(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, int16_t count, _ZORURLSTRUCT** urls,
                  const char* function);

// One component-id record of a create reply and, recursively, its subtree.
int32_t parseComponentIDCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCOMPONENTIDSTRUCT* node,
                             int depth = 0);
int32_t parseChildTypeIDCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCHILDTYPEIDSTRUCT* childType,
                             int depth = 0);
// The same for an update reply (each component carries its action).
int32_t parseCompIDForUpdate(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCOMPIDFORUPDATESTRUCT* node,
                             int depth = 0);
int32_t parseChildTypeForUpdate(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCHILDTYPEIDSTRUCT* childType,
                                int depth = 0);

// The same for a document reply; parseChildTypeOutList reads `count` child types into a new array
// attached at *list (NULL for count <= 0).
int32_t parseCompIDOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCOMPIDOUT_STRUCT* node,
                           int depth = 0);
int32_t parseChildTypeOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCHILDTYPEOUT_STRUCT* childType,
                              int depth = 0);
int32_t parseChildTypeOutList(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, int16_t count,
                              _ZORCHILDTYPEOUT_STRUCT** list, const char* function);

// Allocates one zero-filled record for `*slot` (a root of a component-id tree); false without memory.
template <class T>
inline bool allocateOne(T** slot) {
    *slot = static_cast<T*>(std::calloc(1, sizeof(T)));
    return *slot != nullptr;
}

// ---- releasing results -------------------------------------------------------------------------

// Everything below a component-id record (not the record itself, which lives in an array or is a
// block of its own).
void freeComponentIDBelow(_ZORCOMPONENTIDSTRUCT* node);
void freeCompIDForUpdateBelow(_ZORCOMPIDFORUPDATESTRUCT* node);
// A child-type array of a document reply (`count` records) and everything below it.
void freeChildTypeOutList(_ZORCHILDTYPEOUT_STRUCT* list, int16_t count);
// A root component-id record and everything below it.
void freeComponentIDTree(_ZORCOMPONENTIDSTRUCT* root);
void freeCompIDForUpdateTree(_ZORCOMPIDFORUPDATESTRUCT* root);

// Releases the buffers of a writing stream (BLOB, then CLOB); the block is neither read nor changed.
// Returns 0. With ZOR_TRACE_FLOW it writes "Entry" and "Exit" under "freeMemory()".
int32_t freeMemory(_ZORCONNECTSTRUCT* conn, _ZORPARMLOB_STRUCT* ps, _ZORRC_STRUCT* rc);

}  // namespace zor
