/*
 * Encodes item records into the elements of a writing stream and decodes the component-id trees
 * and address lists of a reply. Encoding and decoding both recurse in pairs, component to child
 * type to component, and the depth grows by one with each component below another. Encoders append
 * in a fixed order and stop at the first failure, so a failed call leaves a partly filled stream
 * behind. Pointers are probed in groups beforehand, but a bad one is reported only when its
 * record's turn comes. Decoders attach each array before filling it, which lets the release
 * functions clear a half-read tree.
 */
#include "items/itemstream.h"

#include <cstring>
#include <type_traits>

#include "runtime/checks.h"
#include "runtime/trace.h"

static_assert(sizeof(ACTION_CODE) == 4 && sizeof(ATTRIBUTETYPE) == 4, "the item vocabulary is held in 32 bits");

namespace zor {

namespace {

// These names only label trace entries; the three component-id trees share one parser, so the name
// is what tells their entries apart.
constexpr const char* kFnComponent = "buildComponentCLOB";
constexpr const char* kFnChildType = "buildChildTypeCLOB";
constexpr const char* kFnComponentID = "parseComponentIDCLOB";
constexpr const char* kFnChildTypeID = "parseChildTypeIDCLOB";
constexpr const char* kFnCompIDForUpdate = "parseCompIDForUpdate";
constexpr const char* kFnChildTypeForUpdate = "parseChildTypeForUpdate";
constexpr const char* kFnCompIDOut = "parseCompIDOutCLOB";
constexpr const char* kFnChildTypeOut = "parseChildTypeOutCLOB";

// Text widths of the fixed fields sent.
constexpr size_t kAccessModNameWidth = 8;

// Smallest number of BLOB bytes one record of a reply takes.
constexpr size_t kURLBytes = kElemLong + kElemChar + kElemChar + kElemLong + kElemChar + kElemShort + kElemShort;
// Sums of element sizes, with text counted as its 8-byte header because the characters lie in the
// CLOB: 12 + 8 + 10 = 30 bytes here. They must stay lower bounds of what a record takes, or
// allocateRecords would refuse valid replies.
constexpr size_t kComponentIDBytes = kElemLong + kElemChar + kElemShort;
// 12 + 10 + 8 + 10 = 40 bytes; the action adds one SHORT element to the plain component-id record.
constexpr size_t kCompIDForUpdateBytes = kElemLong + kElemShort + kElemChar + kElemShort;
// 12 + 12 + 10 = 34 bytes, the child type's own elements without the components that follow it.
constexpr size_t kChildTypeIDBytes = kElemLong + kElemLong + kElemShort;
constexpr size_t kCompIDOutBytes = kCompIDForUpdateBytes;
constexpr size_t kChildTypeOutBytes = kChildTypeIDBytes;

bool flowOn(const ItemContext& ctx) { return levelOn(ctx.conn, ZOR_TRACE_FLOW); }

// A child type and its components; `infoUnreadable`: its type information failed the probe.
int32_t buildChildType(const ItemContext& ctx, int16_t api, _ZORCHILDTYPESTRUCT* ct, _ZORPARMLOB_STRUCT* ps,
                       int depth, bool infoUnreadable);

// A failed append: the stream's code with the message.
int32_t streamFailure(const ItemContext& ctx, const char* function, int line, int32_t code, const char* message) {
    return itemFailure(ctx, function, line, code, message);
}

// A failed read: the parser's code with "ZOR Data Stream Parse Error.".
int32_t parseFailure(const ItemContext& ctx, const char* function, int line, int32_t code) {
    return itemFailure(ctx, function, line, code, kParseError);
}

// Formats the limit into the message, so the text follows kMaxTreeDepth when that changes.
int32_t tooDeep(const ItemContext& ctx, const char* function, int line) {
    return itemFailure(ctx, function, line, ZOR_RC_INVALID_PARAMETER,
                       format("Error - component tree deeper than %d levels", kMaxTreeDepth).c_str());
}


// The shapes of the three component-id trees of the replies: a node (a component, with its action
// in update and document trees) holds an array of child types, each holding an array of nodes.
template <class Node>
struct TreeShape;

// Create replies: no action element. The members are named through pointers to members, so one set
// of templates can parse and free trees whose structs share no base.
template <>
struct TreeShape<_ZORCOMPONENTIDSTRUCT> {
    using ChildType = _ZORCHILDTYPEIDSTRUCT;
    static constexpr bool kAction = false;
    static constexpr auto kTypes = &_ZORCOMPONENTIDSTRUCT::pChildTypeIDStruct;
    static constexpr auto kNumTypes = &_ZORCOMPONENTIDSTRUCT::sNumOfChildTypeIDs;
    // The child-type record also serves update trees, whose nodes have another type, so this
    // pointer does not tell what it points to. Parsing and freeing must therefore name the same
    // Node.
    static constexpr auto kNodes = &_ZORCHILDTYPEIDSTRUCT::pComponentIDStruct;
    static constexpr auto kNumNodes = &_ZORCHILDTYPEIDSTRUCT::sNumOfComponentIDs;
    static constexpr size_t kNodeBytes = kComponentIDBytes;
    static constexpr size_t kTypeBytes = kChildTypeIDBytes;
    static constexpr const char* kNodeFunction = kFnComponentID;
    static constexpr const char* kTypeFunction = kFnChildTypeID;
};

// Update replies: the same child-type record as in create trees, but nodes that carry an action
// and so need 40 bytes instead of 30.
template <>
struct TreeShape<_ZORCOMPIDFORUPDATESTRUCT> {
    using ChildType = _ZORCHILDTYPEIDSTRUCT;
    static constexpr bool kAction = true;
    static constexpr auto kTypes = &_ZORCOMPIDFORUPDATESTRUCT::pChildTypeIDStruct;
    static constexpr auto kNumTypes = &_ZORCOMPIDFORUPDATESTRUCT::sNumOfChildTypeIDs;
    static constexpr auto kNodes = &_ZORCHILDTYPEIDSTRUCT::pComponentIDStruct;
    static constexpr auto kNumNodes = &_ZORCHILDTYPEIDSTRUCT::sNumOfComponentIDs;
    static constexpr size_t kNodeBytes = kCompIDForUpdateBytes;
    static constexpr size_t kTypeBytes = kChildTypeIDBytes;
    static constexpr const char* kNodeFunction = kFnCompIDForUpdate;
    static constexpr const char* kTypeFunction = kFnChildTypeForUpdate;
};

// Document replies: node and child-type structs of their own, with the same element layout and
// minimum sizes as update trees.
template <>
struct TreeShape<_ZORCOMPIDOUT_STRUCT> {
    using ChildType = _ZORCHILDTYPEOUT_STRUCT;
    static constexpr bool kAction = true;
    static constexpr auto kTypes = &_ZORCOMPIDOUT_STRUCT::pChildTypeOutStruct;
    static constexpr auto kNumTypes = &_ZORCOMPIDOUT_STRUCT::sNumOfChildTypes;
    static constexpr auto kNodes = &_ZORCHILDTYPEOUT_STRUCT::pCompIDOutStruct;
    static constexpr auto kNumNodes = &_ZORCHILDTYPEOUT_STRUCT::sNumOfComponentIDs;
    static constexpr size_t kNodeBytes = kCompIDOutBytes;
    static constexpr size_t kTypeBytes = kChildTypeOutBytes;
    static constexpr const char* kNodeFunction = kFnCompIDOut;
    static constexpr const char* kTypeFunction = kFnChildTypeOut;
};

// Declared ahead because freeBelow and freeChildTypes call each other, one level of the tree at a
// time.
template <class Node>
void freeBelow(Node* node);

// A child-type array of `count` records and everything below them.
template <class Node>
void freeChildTypes(typename TreeShape<Node>::ChildType* childTypes, int16_t count) {
    using Shape = TreeShape<Node>;
    // The pointer decides, not the count: when allocateRecords fails, the parent keeps the count
    // read from the reply while its array is NULL.
    if (!childTypes) return;
    for (int16_t i = 0; i < count; ++i) {
        auto* nodes = static_cast<Node*>(childTypes[i].*Shape::kNodes);
        // Records that a failed decode never reached are still zero-filled from calloc, so their
        // node pointer is NULL and they are skipped.
        if (!nodes) continue;
        // The subtrees go first, since the pointers to them are stored in the array freed next.
        for (int16_t k = 0; k < childTypes[i].*Shape::kNumNodes; ++k) freeBelow(&nodes[k]);
        std::free(nodes);
    }
    std::free(childTypes);
}

// Releases the child types below a node but not the node itself, which is usually an element of an
// array that its parent frees as a whole.
template <class Node>
void freeBelow(Node* node) {
    using Shape = TreeShape<Node>;
    if (!node) return;
    freeChildTypes<Node>(node->*Shape::kTypes, node->*Shape::kNumTypes);
    // Clearing pointer and count makes a second call on the same node do nothing.
    node->*Shape::kTypes = nullptr;
    node->*Shape::kNumTypes = 0;
}

template <class Node>
int32_t parseChildType(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, typename TreeShape<Node>::ChildType* ct,
                       int depth);

// `count` child types read into a new array attached at *slot (NULL for count <= 0).
template <class Node>
int32_t parseChildTypes(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, int16_t count,
                        typename TreeShape<Node>::ChildType** slot, int depth, const char* function) {
    using Shape = TreeShape<Node>;
    *slot = nullptr;
    // A negative count is taken as an empty list here, whereas the encoders refuse negative
    // counts.
    if (count <= 0) return 0;
    // The size check runs before the allocation: with 100 bytes left, 2 child types (68 bytes)
    // pass and 3 (102 bytes) are refused.
    if (int32_t code = allocateRecords(ctx, reply, count, Shape::kTypeBytes, slot, function)) return code;
    for (int16_t i = 0; i < count; ++i) {
        // On failure the array stays attached at *slot with its remaining records zero-filled;
        // releasing it is left to the owner of the tree.
        if (int32_t code = parseChildType<Node>(ctx, reply, &(*slot)[i], depth)) return code;
    }
    return 0;
}

// A component-id record (with the action for update and document trees) and its subtree.
template <class Node>
int32_t parseNode(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, Node* node, int depth) {
    using Shape = TreeShape<Node>;
    const char* function = Shape::kNodeFunction;
    // Set before anything can fail, so that a node refused for its depth or its elements can still
    // be handed to freeBelow.
    node->*Shape::kTypes = nullptr;
    // The root is at depth 0, so a node at depth 100 is still read and one at 101 is refused. This
    // bounds the recursion whatever the reply contains.
    if (depth > kMaxTreeDepth) return parseFailure(ctx, function, __LINE__, ZOR_RC_STREAM_ELEMENT_MISMATCH);
    int32_t code;
    // The element lists must follow the order of the reply. The choice is made at compile time
    // because a node without an action has no sAction member to name.
    if constexpr (Shape::kAction)
        code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, node->lStructID),
                                    pd::i16(ZOR_ELEM_ACTION, node->sAction),
                                    pd::text(ZOR_ELEM_COMPONENT_ID, node->szComponentID),
                                    pd::i16(ZOR_ELEM_NUM_OF_CHILD_TYPES, node->*Shape::kNumTypes)});
    else
        code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, node->lStructID),
                                    pd::text(ZOR_ELEM_COMPONENT_ID, node->szComponentID),
                                    pd::i16(ZOR_ELEM_NUM_OF_CHILD_TYPES, node->*Shape::kNumTypes)});
    if (code) return parseFailure(ctx, function, __LINE__, code);
    // The depth is passed on unchanged: child types belong to the level of their component, and
    // parseChildType adds the one for the components below.
    return parseChildTypes<Node>(ctx, reply, node->*Shape::kNumTypes, &(node->*Shape::kTypes), depth, function);
}

// Reads the child type's own elements, then its components in full, one after another, each with
// its whole subtree before the next begins. `depth` is that of the component owning this child
// type.
template <class Node>
int32_t parseChildType(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, typename TreeShape<Node>::ChildType* ct,
                       int depth) {
    using Shape = TreeShape<Node>;
    const char* function = Shape::kTypeFunction;
    // Cleared first so that a failed read of the elements below leaves nothing for freeChildTypes
    // to follow.
    ct->*Shape::kNodes = nullptr;
    if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, ct->lStructID),
                                            pd::i32(ZOR_ELEM_COMP_TYPE_ID, ct->lCompTypeID),
                                            pd::i16(ZOR_ELEM_NUM_OF_COMPONENTS, ct->*Shape::kNumNodes)}))
        return parseFailure(ctx, function, __LINE__, code);
    const int16_t count = ct->*Shape::kNumNodes;
    if (count <= 0) return 0;
    // A typed local is needed because allocateRecords sizes the records by the pointer's type,
    // which the struct member may not carry.
    Node* nodes = nullptr;
    if (int32_t code = allocateRecords(ctx, reply, count, Shape::kNodeBytes, &nodes, function)) return code;
    // Attached before the first component is read, so a failure in the loop leaves the array
    // reachable from the tree.
    ct->*Shape::kNodes = nodes;
    for (int16_t i = 0; i < count; ++i) {
        // The only place where the decoders' depth grows.
        if (int32_t code = parseNode(ctx, reply, &nodes[i], depth + 1)) return code;
    }
    return 0;
}

}  // namespace

// Hands the code back so that callers can trace, set lRC and leave in a single return statement.
int32_t itemFailure(const ItemContext& ctx, const char* function, int line, int32_t code, const char* message) {
    ZORTrace(ctx.conn, function, line, message);
    ctx.rc->lRC = code;
    return code;
}

// The width bounds the scan because a completely filled field may have no terminating zero: an
// 18-character component id in a field of width 18 is sent as 18 characters, "AB" as 2.
ParmElem fixedText(int16_t id, const char* field, size_t width) {
    return pe::chars(id, field, static_cast<int32_t>(strnlen(field, width)));
}

// Works in two steps: choose the element by the attribute type, then append it alone. The caller
// has probed the value pointer beforehand and passes the result in `unreadable`, so nothing is
// probed here.
template <class Attr>
int32_t buildAttributeValue(const ItemContext& ctx, const Attr* a, _ZORPARMLOB_STRUCT* ps, AttrText text,
                            bool unreadable, const char* function) {
    const int16_t id = ZOR_ELEM_ATTRIBUTE_VALUE;
    ParmElem value{};
    if (valueAtPointer(a->sAttributeType)) {
        const bool binary = binaryValue(a->sAttributeType);
        const bool byLength = measuredByLength(*a, text);
        const char* p = a->AttributeValue.pszValue;
        // Must come before the pointer is used, since both strlen and strnlen below read through
        // it.
        if (unreadable)
            return itemFailure(ctx, function, __LINE__, ZOR_RC_INVALID_PARAMETER,
                               "Error - Invalid pointer: pAttributeStruct->pszValue.");
        // A negative length goes to the stream writer, which refuses it as a NULL value.
        int32_t length = a->lAttributeLength;
        // With "abc" stored and lAttributeLength 10, ByLength sends 3 characters, with length 2 it
        // sends 2, and ByTerminator sends 3 in either case. Binary values take lAttributeLength as
        // it stands, because zero bytes are part of their data.
        if (!byLength)
            length = static_cast<int32_t>(std::strlen(p));
        else if (!binary && length > 0)
            length = static_cast<int32_t>(strnlen(p, static_cast<size_t>(length)));
        if (!p) p = "";  // nothing is read from an empty value
        value = binary ? pe::bin(id, p, length) : pe::chars(id, p, length);
    } else {
        // These values lie in the union itself, so no pointer is followed and lAttributeLength
        // plays no part in what is sent.
        switch (a->sAttributeType) {
            case ATTRTYPE_INTEGER: value = pe::i32(id, a->AttributeValue.lValue); break;
            case ATTRTYPE_SMALLINT: value = pe::i16(id, a->AttributeValue.sValue); break;
            case ATTRTYPE_FLOAT:
            case ATTRTYPE_DECIMAL: value = pe::dbl(id, a->AttributeValue.dValue); break;
            default:
                return itemFailure(ctx, function, __LINE__, ZOR_RC_UNSUPPORTED_ATTR_TYPE, kBuildErrorLower);
        }
    }
    if (int32_t code = ZORParmBuild(ps, {value})) return streamFailure(ctx, function, __LINE__, code, kBuildErrorLower);
    return 0;
}

// The template body is visible only here, so each record type used elsewhere needs its own
// instantiation; a further type would compile against the header and then fail to link.
template int32_t buildAttributeValue(const ItemContext&, const _ZORATTRIBUTEVALUE_STRUCT*, _ZORPARMLOB_STRUCT*,
                                     AttrText, bool, const char*);
template int32_t buildAttributeValue(const ItemContext&, const _ZOR_ATTRIBUTEVALUE_INSTRUCT*, _ZORPARMLOB_STRUCT*,
                                     AttrText, bool, const char*);

// ---- encoders ----------------------------------------------------------------------------------

int32_t buildAttributeRecords(const ItemContext& ctx, int16_t count, _ZORATTRIBUTEVALUE_STRUCT* list,
                              _ZORPARMLOB_STRUCT* ps, AttrText text, const char* function) {
    // The value pointers are probed together; the first bad one fails when its record is reached.
    const size_t badValue = firstUnreadable(count > 0 ? static_cast<size_t>(count) : 0,
                                            [&](size_t i) { return valuePointer(list[i], text); });
    // A count of zero or less appends nothing and returns 0.
    for (int16_t i = 0; i < count; ++i) {
        _ZORATTRIBUTEVALUE_STRUCT* a = &list[i];
        // The stamp goes into the caller's record, not a copy, which is why the list is not const.
        a->lStructID = ZOR_STRUCTID_ATTRIBUTE;
        // The length goes out as the caller gave it, even where the text that follows is shorter
        // because its terminating zero came first.
        if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, a->lStructID),
                                             pe::i32(ZOR_ELEM_ATTRIBUTE_ID, a->lAttributeID),
                                             pe::i32(ZOR_ELEM_COMPOSITE_ATTR_ID, a->lCompositeAttrID),
                                             pe::i32(ZOR_ELEM_ATTRIBUTE_LENGTH, a->lAttributeLength),
                                             pe::i16(ZOR_ELEM_ATTRIBUTE_TYPE, a->sAttributeType)}))
            return streamFailure(ctx, function, __LINE__, code, kBuildErrorLower);
        // Only the first bad pointer is known, which is enough because encoding ends at that
        // record.
        const bool unreadable = static_cast<size_t>(i) == badValue;
        if (int32_t code = buildAttributeValue(ctx, a, ps, text, unreadable, function)) return code;
    }
    return 0;
}

int32_t buildCompTypeInfo(const ItemContext& ctx, _ZORCOMPTYPEINFOSTRUCT* info, _ZORPARMLOB_STRUCT* ps,
                          const char* function) {
    // Whatever the caller had in lStructID is overwritten before it is sent.
    info->lStructID = ZOR_STRUCTID_COMP_TYPE_INFO;
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, info->lStructID),
                                         pe::i32(ZOR_ELEM_COMP_TYPE_ID, info->lCompTypeID),
                                         pe::i32(ZOR_ELEM_PARENT_COMP_TYPE_ID, info->lParentCompTypeID),
                                         fixedText(ZOR_ELEM_ACCESS_MOD_NAME, info->szAccessModName,
                                                   kAccessModNameWidth),
                                         pe::i16(ZOR_ELEM_ACCESS_MOD_STATUS, info->sAccessModStatus)}))
        return streamFailure(ctx, function, __LINE__, code, kBuildErrorUpper);
    return 0;
}

int32_t buildLinkOption(const ItemContext& ctx, int16_t option, _AUTOLINKSTRUCT* link, _ZORPARMLOB_STRUCT* ps,
                        const char* function) {
    // The option is appended for every value, so the reader of the stream can tell whether an
    // auto-link record follows.
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_LINK_OPTION, option)}))
        return streamFailure(ctx, function, __LINE__, code, kBuildErrorLower);
    // For other options `link` is never looked at and may be NULL.
    if (option != 1 && option != 2) return 0;
    // Checked only now, so a bad pointer fails with the option already in the stream.
    if (CheckPointer(link, 1))
        return itemFailure(ctx, function, __LINE__, ZOR_RC_INVALID_PARAMETER, "Error - pAutoLinkStruct pointer");
    link->lStructID = ZOR_STRUCTID_AUTOLINK;
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, link->lStructID),
                                         pe::i32(ZOR_ELEM_PARENT_ITEM_TYPE_ID, link->lParentItemTypeID),
                                         pe::i16(ZOR_ELEM_INDEX_TO_NEW_PARENT, link->sIndexToNewParent),
                                         fixedText(ZOR_ELEM_PARENT_ITEM_ID, link->szParentItemID, kItemIDWidth),
                                         pe::i32(ZOR_ELEM_LINK_TYPE_CODE, link->lLinkTypeCode)}))
        return streamFailure(ctx, function, __LINE__, code, kBuildErrorUpper);
    return 0;
}

int32_t buildItemRoot(const ItemContext& ctx, int16_t api, _ZORCOMPTYPEINFOSTRUCT* info,
                      _ZORCOMPONENTSTRUCT* component, _ZORPARMLOB_STRUCT* ps, const char* function) {
    // Both pointers are probed at once, but each result is used at its own place: a bad component
    // is reported only after the component type has been appended, and a failed append of that
    // type takes precedence over it.
    const PointerProbe probe{info, component};
    if (probe.bad(0))
        return itemFailure(ctx, function, __LINE__, ZOR_RC_INVALID_PARAMETER,
                           "Error - Invalid pointer: pItem->pCompTypeInfo.");
    if (int32_t code = buildCompTypeInfo(ctx, info, ps, function)) return code;
    if (probe.bad(1))
        return itemFailure(ctx, function, __LINE__, ZOR_RC_INVALID_PARAMETER,
                           "Error - Invalid pointer: pItem->pComponent.");
    // The root starts at depth 0 through the default argument.
    return buildComponentCLOB(ctx, api, component, ps);
}

int32_t buildComponentCLOB(const ItemContext& ctx, int16_t api, _ZORCOMPONENTSTRUCT* c, _ZORPARMLOB_STRUCT* ps,
                           int depth) {
    // Tested before the component is touched. As every level below passes through here with a
    // larger depth, a tree that points back into itself ends with this error instead of exhausting
    // the stack.
    if (depth > kMaxTreeDepth) return tooDeep(ctx, kFnComponent, __LINE__);
    c->lStructID = ZOR_STRUCTID_COMPONENT;
    // Clearing the field makes fixedText find a length of 0, so an empty id is sent. `api` is
    // passed down the tree, so the components below lose their ids as well, in the caller's
    // records.
    if (api == kApiCreateItem) std::memset(c->szComponentID, 0, sizeof c->szComponentID);
    // The layout per component is this header, the attribute records, the child-type count, then
    // the child types. The attribute count goes out here, ahead of the check of its sign.
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, c->lStructID),
                                         pe::i16(ZOR_ELEM_ACTION, c->sAction),
                                         fixedText(ZOR_ELEM_COMPONENT_ID, c->szComponentID, kComponentIDWidth),
                                         fixedText(ZOR_ELEM_PARENT_COMP_ID, c->szParentCompID, kComponentIDWidth),
                                         pe::i16(ZOR_ELEM_NUM_OF_ATTRS, c->sNumOfAttrs)}))
        return streamFailure(ctx, kFnComponent, __LINE__, code, kBuildErrorLower);

    if (c->sNumOfAttrs < 0)
        return itemFailure(ctx, kFnComponent, __LINE__, ZOR_RC_NEGATIVE_NUM_ATTRS, "Error - NumOfAttrs < 0");
    if (c->sNumOfAttrs > 0) {
        // Probes the whole array, count times the record size, because buildAttributeRecords
        // writes a stamp into each record and reads it without further checks.
        if (!recordsReadable(c->pAttributeStruct, c->sNumOfAttrs, sizeof(_ZORATTRIBUTEVALUE_STRUCT)))
            return itemFailure(ctx, kFnComponent, __LINE__, ZOR_RC_INVALID_ATTR_LIST,
                               "Error - Invalid pointer: pComponent->pAttributeStruct.");
        if (int32_t code = buildAttributeRecords(ctx, c->sNumOfAttrs, c->pAttributeStruct, ps, AttrText::ByLength,
                                                 kFnComponent))
            return code;
    }

    // Sent even when it is 0, as this count is what marks the end of the component.
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_NUM_OF_CHILD_TYPES, c->sNumOfChildTypes)}))
        return streamFailure(ctx, kFnComponent, __LINE__, code, kBuildErrorLower);
    if (c->sNumOfChildTypes == 0) {
        // A leaf is the normal end of the recursion, and the entry is written only when flow
        // tracing is on.
        if (flowOn(ctx)) ZORTrace(ctx.conn, kFnComponent, __LINE__, "Exit- NumOfChildTypes = 0");
        return 0;
    }
    if (c->sNumOfChildTypes < 0)
        return itemFailure(ctx, kFnComponent, __LINE__, ZOR_RC_NEGATIVE_NUM_CHILD_TYPES, "Error- NumOfChildTypes < 0");
    auto* childTypes = static_cast<_ZORCHILDTYPESTRUCT*>(c->pChildTypeStruct);
    // The child-type records, then the type information of those that can be read, each probed
    // together; the first bad one fails when its child type is reached.
    const size_t count = static_cast<size_t>(c->sNumOfChildTypes);
    // Gives the index of the first child-type record that cannot be read, which also limits the
    // next probe.
    const size_t badRecord = firstUnreadableRecord(childTypes, count, sizeof *childTypes);
    // Only records before badRecord are examined, since pCompTypeInfo cannot be fetched from an
    // unreadable one.
    const size_t badInfo = firstUnreadable(badRecord, [&](size_t i) { return childTypes[i].pCompTypeInfo; });
    for (size_t i = 0; i < count; ++i) {
        // Child types before the bad one are encoded in full first, and their failures win: with
        // badInfo 1 and badRecord 3, child type 0 is appended, child type 1 fails for its type
        // information, and record 3 is never reported.
        if (i == badRecord)
            return itemFailure(ctx, kFnComponent, __LINE__, ZOR_RC_INVALID_CHILD_TYPE_LIST,
                               "Error- pComponent->pChildTypeStruct pointer");
        if (int32_t code = buildChildType(ctx, api, &childTypes[i], ps, depth, i == badInfo)) return code;
    }
    return 0;
}

// Entry for a single child type: it probes the type information itself, while buildComponentCLOB
// has probed a whole group and calls buildChildType directly.
int32_t buildChildTypeCLOB(const ItemContext& ctx, int16_t api, _ZORCHILDTYPESTRUCT* ct, _ZORPARMLOB_STRUCT* ps,
                           int depth) {
    return buildChildType(ctx, api, ct, ps, depth, CheckPointer(ct->pCompTypeInfo, 1) != 0);
}

namespace {

int32_t buildChildType(const ItemContext& ctx, int16_t api, _ZORCHILDTYPESTRUCT* ct, _ZORPARMLOB_STRUCT* ps,
                       int depth, bool infoUnreadable) {
    _ZORCOMPTYPEINFOSTRUCT* info = ct->pCompTypeInfo;
    // `info` is only copied above; it must not be followed until this test has passed.
    if (infoUnreadable)
        return itemFailure(ctx, kFnChildType, __LINE__, ZOR_RC_INVALID_PARAMETER,
                           "Error - Invalid pointer: pChildTypeList->pCompTypeInfo.");
    // Two records are stamped because the child type and its type information go out as one run of
    // elements, with two structure ids in a row.
    ct->lStructID = ZOR_STRUCTID_CHILD_TYPE;
    info->lStructID = ZOR_STRUCTID_COMP_TYPE_INFO;
    // A failure here is reported as ZOR_RC_STREAM_BUILD_ERROR whatever code the stream returned,
    // unlike the appends that go through streamFailure.
    if (ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, ct->lStructID), pe::i32(ZOR_ELEM_STRUCT_ID, info->lStructID),
                          pe::i32(ZOR_ELEM_COMP_TYPE_ID, info->lCompTypeID),
                          pe::i32(ZOR_ELEM_PARENT_COMP_TYPE_ID, info->lParentCompTypeID),
                          fixedText(ZOR_ELEM_ACCESS_MOD_NAME, info->szAccessModName, kAccessModNameWidth),
                          pe::i16(ZOR_ELEM_ACCESS_MOD_STATUS, info->sAccessModStatus),
                          pe::i16(ZOR_ELEM_NUM_OF_COMPONENTS, ct->sNumOfComponents)}) != 0)
        return itemFailure(ctx, kFnChildType, __LINE__, ZOR_RC_STREAM_BUILD_ERROR, kBuildErrorUpper);
    if (ct->sNumOfComponents == 0) {
        if (flowOn(ctx)) ZORTrace(ctx.conn, kFnChildType, __LINE__, "Exit - pChildTypeList->sNumOfComponents=0.");
        return 0;
    }
    if (ct->sNumOfComponents < 0)
        return itemFailure(ctx, kFnChildType, __LINE__, ZOR_RC_NEGATIVE_NUM_COMPONENTS,
                           "Error - pChildTypeList->sNumOfComponents < 0.");
    const size_t count = static_cast<size_t>(ct->sNumOfComponents);
    // The sizeof operand is not evaluated, so pComponent is not followed before it has been
    // probed.
    const size_t badRecord = firstUnreadableRecord(ct->pComponent, count, sizeof *ct->pComponent);
    for (size_t i = 0; i < count; ++i) {
        if (i == badRecord)
            return itemFailure(ctx, kFnChildType, __LINE__, ZOR_RC_INVALID_COMPONENT_LIST,
                               "Error - pChildTypeList->pComponent pointer.");
        // The only place where the encoders' depth grows; a component's child types share its
        // depth.
        if (int32_t code = buildComponentCLOB(ctx, api, &ct->pComponent[i], ps, depth + 1)) return code;
    }
    return 0;
}

}  // namespace

// ---- probing ahead -----------------------------------------------------------------------------

void walkAttributes(const ProbeAhead::Level& level, const _ZORATTRIBUTEVALUE_STRUCT* list, long count, AttrText text) {
    // Uses the same valuePointer as buildAttributeRecords, so values that are not read through a
    // pointer, or are empty, are not probed here either.
    level.leaves(list, count, [text](const _ZORATTRIBUTEVALUE_STRUCT& a) { return valuePointer(a, text); });
}

// Follows the same pointers as buildComponentCLOB and buildChildType. A pointer added to those
// encoders needs its counterpart here to be covered by the walk.
void walkComponent(const ProbeAhead::Level& level, const _ZORCOMPONENTSTRUCT& c) {
    // ByLength has to match what buildComponentCLOB passes, because the measure decides which
    // value pointers count as read.
    walkAttributes(level, c.pAttributeStruct, c.sNumOfAttrs, AttrText::ByLength);
    level.records(static_cast<const _ZORCHILDTYPESTRUCT*>(c.pChildTypeStruct), c.sNumOfChildTypes,
                  [](const ProbeAhead::Level& l, const _ZORCHILDTYPESTRUCT& ct) {
                      l.record(ct.pCompTypeInfo);
                      l.records(ct.pComponent, ct.sNumOfComponents, walkComponent);
                  });
}

void walkItemRoot(const ProbeAhead::Level& level, const _ZORCOMPTYPEINFOSTRUCT* info,
                  const _ZORCOMPONENTSTRUCT* component) {
    // The component type holds no further pointers that the encoder reads, so nothing is walked
    // below it.
    level.record(info);
    level.record(component, walkComponent);
}

void walkLinkOption(const ProbeAhead::Level& level, int16_t option, const _AUTOLINKSTRUCT* link) {
    // The same condition as in buildLinkOption; the two must change together, or the walk would
    // probe a pointer that the encoder ignores or miss one that it reads.
    if (option == 1 || option == 2) level.record(link);
}

// ---- decoders ----------------------------------------------------------------------------------

int32_t parseURLs(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, int16_t count, _ZORURLSTRUCT** urls,
                  const char* function) {
    // The smallest record takes 12 + 8 + 8 + 12 + 8 + 10 + 10 = 68 bytes, so 3 addresses need 204
    // bytes left in the reply and are refused with 203. The lambda only reads one record;
    // parseRecords allocates, loops and reports failures.
    return parseRecords(ctx, reply, count, kURLBytes, urls, function, [&](_ZORURLSTRUCT& u) {
        return ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, u.lStructID), pd::text(ZOR_ELEM_PROTOCOL, u.szProtocol),
                                    pd::text(ZOR_ELEM_HOST_NAME, u.szHostName), pd::i32(ZOR_ELEM_PORT, u.lPort),
                                    pd::text(ZOR_ELEM_ACCESS_DATA, u.szAccessData),
                                    pd::i16(ZOR_ELEM_RESOURCE_FLAG, u.sResourceFlag),
                                    pd::i16(ZOR_ELEM_RM_FLAGS, u.sRMFlags)});
    });
}

int32_t parseComponentIDCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCOMPONENTIDSTRUCT* node,
                             int depth) {
    return parseNode(ctx, reply, node, depth);
}

// Node has to be spelled out because the compiler cannot deduce it from
// TreeShape<Node>::ChildType.
int32_t parseChildTypeIDCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCHILDTYPEIDSTRUCT* ct,
                             int depth) {
    return parseChildType<_ZORCOMPONENTIDSTRUCT>(ctx, reply, ct, depth);
}

int32_t parseCompIDForUpdate(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCOMPIDFORUPDATESTRUCT* node,
                             int depth) {
    return parseNode(ctx, reply, node, depth);
}

int32_t parseChildTypeForUpdate(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCHILDTYPEIDSTRUCT* ct,
                                int depth) {
    // Takes the same struct as parseChildTypeIDCLOB; the Node named here is what makes the
    // components be read with an action and stored as update records.
    return parseChildType<_ZORCOMPIDFORUPDATESTRUCT>(ctx, reply, ct, depth);
}

int32_t parseCompIDOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCOMPIDOUT_STRUCT* node,
                           int depth) {
    return parseNode(ctx, reply, node, depth);
}

int32_t parseChildTypeOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCHILDTYPEOUT_STRUCT* ct,
                              int depth) {
    return parseChildType<_ZORCOMPIDOUT_STRUCT>(ctx, reply, ct, depth);
}

int32_t parseChildTypeOutList(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, int16_t count,
                              _ZORCHILDTYPEOUT_STRUCT** list, const char* function) {
    // Starts at depth 0 although no component owns this list, so the first components read are at
    // depth 1.
    return parseChildTypes<_ZORCOMPIDOUT_STRUCT>(ctx, reply, count, list, 0, function);
}

// Traces on its own rather than through itemFailure because it adds the refused count to the
// entry.
int32_t countTooLarge(const ItemContext& ctx, int32_t count, const char* function, int line) {
    ZORTrace(ctx.conn, function, line, kParseError, {tp::num("Count larger than the reply: ", count)});
    ctx.rc->lRC = ZOR_RC_STREAM_ELEMENT_MISMATCH;
    return ZOR_RC_STREAM_ELEMENT_MISMATCH;
}

// ---- releasing ---------------------------------------------------------------------------------

void freeComponentIDBelow(_ZORCOMPONENTIDSTRUCT* node) { freeBelow(node); }
void freeCompIDForUpdateBelow(_ZORCOMPIDFORUPDATESTRUCT* node) { freeBelow(node); }

// `count` must be the one the list was decoded with. After a failed decode the list can be passed
// as it is, NULL included.
void freeChildTypeOutList(_ZORCHILDTYPEOUT_STRUCT* list, int16_t count) {
    freeChildTypes<_ZORCOMPIDOUT_STRUCT>(list, count);
}

// The root is released with free, so it must be a calloc block of its own, as allocateOne makes,
// and not an element of an array. A NULL root is accepted.
void freeComponentIDTree(_ZORCOMPONENTIDSTRUCT* root) {
    freeBelow(root);
    std::free(root);
}

// The update counterpart; passing a tree of the other kind through a cast would walk its nodes
// with the wrong record size.
void freeCompIDForUpdateTree(_ZORCOMPIDFORUPDATESTRUCT* root) {
    freeBelow(root);
    std::free(root);
}

int32_t freeMemory(_ZORCONNECTSTRUCT* conn, _ZORPARMLOB_STRUCT* ps, _ZORRC_STRUCT*) {
    const bool flow = levelOn(conn, ZOR_TRACE_FLOW);
    if (flow) ZORTrace(conn, "freeMemory()", __LINE__, "Entry");
    // Buffers the stream does not own are left to their holder, though the stream lets go of them
    // below all the same.
    if (ps->bOwnsBuffers) {
        std::free(ps->pBlob);
        std::free(ps->pClob);
    }
    // Nothing is left pointing at the released buffers.
    ps->pBlob = nullptr;
    ps->pClob = nullptr;
    // Lengths and offsets go to zero along with the pointers, so the stream does not claim room in
    // buffers it no longer has.
    ps->lBlobLength = ps->lBlobOffset = ps->lClobLength = ps->lClobOffset = 0;
    // With ownership dropped, a second call frees nothing.
    ps->bOwnsBuffers = false;
    if (flow) ZORTrace(conn, "freeMemory()", __LINE__, "Exit");
    return 0;
}

}  // namespace zor
