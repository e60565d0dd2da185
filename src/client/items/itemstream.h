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
// Width of the item ids sent.
constexpr size_t kItemIDWidth = 26;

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

// ---- decoders ----------------------------------------------------------------------------------
// A decoder attaches every block it allocates at once, so that the free helpers below release a
// partly decoded result completely. Counts read from the reply are checked against the bytes left
// in it before anything is allocated for them (a count that cannot be there is 7046).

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
// A root component-id record and everything below it.
void freeComponentIDTree(_ZORCOMPONENTIDSTRUCT* root);
void freeCompIDForUpdateTree(_ZORCOMPIDFORUPDATESTRUCT* root);

// Releases the buffers of a writing stream (BLOB, then CLOB); the block is neither read nor changed.
// Returns 0. With ZOR_TRACE_FLOW it writes "Entry" and "Exit" under "freeMemory()".
int32_t freeMemory(_ZORCONNECTSTRUCT* conn, _ZORPARMLOB_STRUCT* ps, _ZORRC_STRUCT* rc);

}  // namespace zor
