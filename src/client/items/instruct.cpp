/*
 * Turns item records held in memory into the tagged element stream of a request, and reads a
 * reply's stream back into heap-allocated result records. An encoder works from the outside in:
 * document, parts, items, base item, component tree, attribute values; form tables decide which
 * elements a given request carries. Elements have no framing beyond their order, so each count or
 * flag goes out before the records it announces, and a step that returns a code other than 0 ends
 * the encoding with what was appended so far left in the stream. For update items,
 * validateUpdateItems has to pass before buildUpdateItemCLOB runs. The walk functions visit the
 * same records as the encoders so that their pointers can be probed beforehand. Decoders attach
 * each block to its parent before filling it, and the free functions release that same tree by the
 * counts read from the reply.
 */
#include "items/instruct.h"

#include <cstdlib>
#include <cstring>

#include "runtime/checks.h"
#include "runtime/trace.h"

namespace zor::instruct {

namespace {

// Trace messages of the steps (the library server's readers know them by these texts).
constexpr const char* kBuildErrorComponent = "ZOR Data Stream build error";

// Text widths of the fixed fields sent.
constexpr size_t kAPIVersionWidth = 128;
constexpr size_t kComponentIDWidth = 18;
constexpr size_t kUserIDWidth = 32;
// This width also serves the object name, the access data and the encryption key in
// buildRUKRefCLOB, so changing it changes all four fields of that record.
constexpr size_t kAddressWidth = 128;
constexpr size_t kCollNameWidth = 44;
constexpr size_t kTokenWidth = 256;

// Smallest number of BLOB bytes one result of each kind takes in a reply.
constexpr size_t kChildTypeOutBytes = kElemLong + kElemShort;
// Each of these sums mirrors the element list its parser reads, with counts of 0 below it: here
// action, component ID and child-type count, as in parseCompOutCLOB. When a parser gains or loses
// an element, its sum has to follow, because parseArray and parseChildTypeCLOB hand it to
// allocateRecords together with the reply and the count.
constexpr size_t kCompOutBytes = kElemShort + kElemChar + kElemShort;
constexpr size_t kCreateReplicaBytes = 4 * kElemShort;
// The four elements parseCreateReplicaOutCLOB reads, then the resource flag and the two time texts
// that parseUpdateReplicaOutCLOB adds.
constexpr size_t kUpdateReplicaBytes = kCreateReplicaBytes + kElemShort + 2 * kElemChar;
constexpr size_t kURLOutBytes = 4 * kElemShort + 2 * kElemChar + kElemShort;
constexpr size_t kItemOutBytes = kElemChar + kElemShort + kElemChar + kElemLong + kElemShort + kElemShort;
// Action and part number, then one whole item, since parsePartOutCLOB goes straight on into
// parseItemOutCLOB.
constexpr size_t kPartOutBytes = kElemShort + kElemLong + kItemOutBytes;

// Step names that failures carry into the trace. kFnCrtItem and kFnBuildRSItem hold the same text,
// so entries of those two steps differ only by the line and message passed with them.
constexpr const char* kFnBase = "buildCreateBaseItemInCLOB";
constexpr const char* kFnComponent = "buildCompCLOB";
constexpr const char* kFnChildType = "buildChildTypeCLOB";
constexpr const char* kFnAttr = "buildAttrCLOB";
constexpr const char* kFnReplica = "buildReplicaInCLOB";
constexpr const char* kFnRUKRef = "buildRUKRefCLOB";
constexpr const char* kFnCreateItem = "buildCreateItemInCLOB";
constexpr const char* kFnUpdateItem = "buildUpdateItemInCLOB";
constexpr const char* kFnPart = "buildPartInCLOB";
constexpr const char* kFnDocPart = "buildDocPartInCLOB";
constexpr const char* kFnCrtDoc = "buildPrepareCrtDocCLOB";
constexpr const char* kFnCrtBase = "buildCreateBaseItemCLOB";
constexpr const char* kFnCrtItem = "buildCreateItemCLOB";
constexpr const char* kFnCrtPart = "buildCreatePartCLOB";
constexpr const char* kFnBuildRSItem = "buildCreateItemCLOB";  // of the resource items
constexpr const char* kFnItemOut = "parseItemOutCLOB";
constexpr const char* kFnChildTypeOut = "parseChildTypeCLOB";
constexpr const char* kFnCompOut = "parseCompOutCLOB";
constexpr const char* kFnPartOut = "parsePartOutCLOB";
constexpr const char* kFnTokenOut = "parseRSTokenOutCLOB";
constexpr const char* kFnURLOut = "parseRSURLOutCLOB";
constexpr const char* kFnCrtReplicaOut = "parseCreateReplicaOutCLOB";
constexpr const char* kFnUpdReplicaOut = "parseUpdateReplicaOutCLOB";
constexpr const char* kFnDocPartOut = "parseDocPartOutCLOB";
constexpr const char* kFnRSItem = "parseRSItemCLOB";
constexpr const char* kFnValidateUpdate = "validateUpdateItem";
constexpr const char* kFnBuildUpdate = "buildUpdateItemCLOB";
constexpr const char* kFnAddComponent = "addComponentClob";
constexpr const char* kFnAddChildType = "addChildTypeClob";
constexpr const char* kFnAddAttr = "addAttributeValueClob";

// The line comes in as an argument because __LINE__ has to be expanded where the failure is found;
// used in here it would name this helper for every failure. The returned value is what the steps
// pass up as their own result.
int32_t fail(const ItemContext& ctx, const char* function, int line, int32_t code, const char* message) {
    return itemFailure(ctx, function, line, code, message);
}

int32_t invalid(const ItemContext& ctx, const char* function, int line, const char* message) {
    return itemFailure(ctx, function, line, ZOR_RC_INVALID_PARAMETER, message);
}

int32_t parseFailure(const ItemContext& ctx, const char* function, int line, int32_t code) {
    return itemFailure(ctx, function, line, code, kParseError);
}

// How a component tree travels: the codec's own form, and the form of the update-item encoder,
// which measures text values by their length and knows no negative-count codes of its own.
struct TreeForm {
    // Has to agree with the measure given to the walk functions for the same request, since
    // valuePointer picks the address to probe by it.
    AttrText text;                   // how a text attribute value is measured
    int32_t negativeAttrs;           // a negative attribute count of a component
    const char* negativeAttrsMessage;
    int32_t negativeChildTypes;      // a negative child-type count of a component
    const char* negativeChildTypesMessage;
    const char* componentError;      // a failed append of a component's first four elements
    const char* childTypeError;      // a failed append of a child type
    const char* fnComponent;         // the steps, as their trace entries name them
    const char* fnChildType;
    const char* fnAttr;
};

// Form of every encoder here except the update-item one: text ends at its terminator, and negative
// counts have codes of their own.
constexpr TreeForm kCodecTree{AttrText::ByTerminator, ZOR_RC_NEGATIVE_NUM_ATTRS, "Error - NumOfAttrs < 0",
                              ZOR_RC_NEGATIVE_NUM_CHILD_TYPES, "Error- NumOfChildTypes < 0", kBuildErrorComponent,
                              kBuildErrorUpper, kFnComponent, kFnChildType, kFnAttr};
constexpr TreeForm kUpdateTree{AttrText::ByLength,
                               ZOR_RC_INVALID_PARAMETER,
                               "Error - Invalid pComponent->sNumOfAttrs < 0.",
                               ZOR_RC_INVALID_PARAMETER,
                               "Error - Invalid pComponent->sNumOfChildTypes < 0.",
                               kBuildErrorLower,
                               kBuildErrorLower,
                               kFnAddComponent,
                               kFnAddChildType,
                               kFnAddAttr};

// The pointer an attribute's value is read from (kNotProbed for none): a null value reads nothing.
const void* attrValuePointer(const _ZOR_ATTRIBUTEVALUE_INSTRUCT& a, AttrText text) {
    // A length of -1 marks a null value, so whatever its pointer holds is neither probed nor read.
    // This has to match the early return in attribute, or a null value with a stray pointer would
    // be reported as unreadable.
    return a.lAttributeLength == -1 ? kNotProbed : valuePointer(a, text);
}

// One attribute value; `unreadable`: its value pointer failed the probe.
int32_t attribute(const ItemContext& ctx, const _ZOR_ATTRIBUTEVALUE_INSTRUCT* a, _ZORPARMLOB_STRUCT* ps,
                  bool unreadable, const TreeForm& tree) {
    // The four describing elements go out for a null value too; the length of -1 among them is
    // what tells the reader that no value element follows.
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_ATTRIBUTE_ID, a->lAttributeID),
                                         pe::i32(ZOR_ELEM_COMPOSITE_ATTR_ID, a->lCompositeAttrID),
                                         pe::i32(ZOR_ELEM_ATTRIBUTE_LENGTH, a->lAttributeLength),
                                         pe::i16(ZOR_ELEM_ATTRIBUTE_TYPE, a->sAttributeType)}))
        return fail(ctx, tree.fnAttr, __LINE__, code, kBuildErrorLower);
    if (a->lAttributeLength == -1) return 0;  // a null value
    return buildAttributeValue(ctx, a, ps, tree.text, unreadable, tree.fnAttr);
}

// Declared ahead because component and childType call each other down the tree.
int32_t component(const ItemContext& ctx, const _ZOR_COMPONENT_INSTRUCT* c, _ZORPARMLOB_STRUCT* ps, int depth,
                  const TreeForm& tree);

int32_t childType(const ItemContext& ctx, const _ZOR_CHILDTYPE_INSTRUCT* ct, _ZORPARMLOB_STRUCT* ps, int depth,
                  const TreeForm& tree) {
    // Both view IDs travel under the same element tag, so only their order tells them apart: the
    // child type's own view first, its parent's second.
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_COMP_VIEW_ID, ct->lCompViewID),
                                         pe::i32(ZOR_ELEM_COMP_VIEW_ID, ct->lParentCompViewID),
                                         pe::i16(ZOR_ELEM_NUM_OF_COMPONENTS, ct->sNumOfComponents)}))
        return fail(ctx, tree.fnChildType, __LINE__, code, tree.childTypeError);
    // The count is already in the stream when it is checked. A count of 0 ends the child type
    // here, before pComponent is looked at, so that pointer may be anything for an empty list.
    const int16_t count = ct->sNumOfComponents;
    if (count == 0) return 0;
    if (count < 0) return invalid(ctx, tree.fnChildType, __LINE__, "Error - Invalid pChildType->sNumOfComponents < 0.");
    if (!recordsReadable(ct->pComponent, count, sizeof(_ZOR_COMPONENT_INSTRUCT)))
        return fail(ctx, tree.fnChildType, __LINE__, ZOR_RC_INVALID_COMPONENT_LIST,
                    "Error - Invalid pointer: pChildType->pComponent.");
    // Only this step raises the depth; a child type keeps the depth of the component that owns it.
    // With a root at 0, its child components are at 1 and their children at 2.
    for (int16_t i = 0; i < count; ++i)
        if (int32_t code = component(ctx, &ct->pComponent[i], ps, depth + 1, tree)) return code;
    return 0;
}

int32_t component(const ItemContext& ctx, const _ZOR_COMPONENT_INSTRUCT* c, _ZORPARMLOB_STRUCT* ps, int depth,
                  const TreeForm& tree) {
    // Bounds the recursion, and with it the stack used, when the records form a cycle or a very
    // deep chain. The check is strict, so a component at exactly kMaxTreeDepth is still encoded
    // and the first one below it fails. The formatted text is a temporary that lives until the end
    // of the return statement, which covers the call that uses its pointer.
    if (depth > kMaxTreeDepth)
        return invalid(ctx, tree.fnComponent, __LINE__,
                       format("Error - component tree deeper than %d levels", kMaxTreeDepth).c_str());
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_ACTION, c->sAction),
                                         fixedText(ZOR_ELEM_COMPONENT_ID, c->szComponentID, kComponentIDWidth),
                                         fixedText(ZOR_ELEM_PARENT_COMP_ID, c->szParentCompID, kComponentIDWidth),
                                         pe::i16(ZOR_ELEM_NUM_OF_ATTRS, c->sNumOfAttrs)}))
        return fail(ctx, tree.fnComponent, __LINE__, code, tree.componentError);
    // Attributes come before child types in the stream, and each list directly follows its own
    // count. The attribute count closes the group above, whereas the child-type count can only be
    // appended once all the attribute values are out.
    const int16_t attrs = c->sNumOfAttrs;
    if (attrs < 0) return fail(ctx, tree.fnComponent, __LINE__, tree.negativeAttrs, tree.negativeAttrsMessage);
    if (attrs > 0) {
        const _ZOR_ATTRIBUTEVALUE_INSTRUCT* list = c->pAttributeValueList;
        if (!recordsReadable(list, attrs, sizeof *list))
            return fail(ctx, tree.fnComponent, __LINE__, ZOR_RC_INVALID_ATTR_LIST,
                        "Error - Invalid pointer: pComponent->pAttributeValueList.");
        // The value pointers are probed together; the first bad one fails when its record is reached.
        const size_t badValue =
            firstUnreadable(static_cast<size_t>(attrs), [&](size_t i) { return attrValuePointer(list[i], tree.text); });
        // badValue equals attrs when all value pointers are readable, so no index matches it. With
        // 4 attributes and the second pointer bad it is 1: attribute 0 is encoded whole, attribute
        // 1 gets its four describing elements and then fails, and attributes 2 and 3 are not
        // reached.
        for (int16_t i = 0; i < attrs; ++i)
            if (int32_t code = attribute(ctx, &list[i], ps, static_cast<size_t>(i) == badValue, tree)) return code;
    }

    // Sent even when it is 0, because the count is what tells the reader that the component ends
    // here.
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_NUM_OF_CHILD_TYPES, c->sNumOfChildTypes)}))
        return fail(ctx, tree.fnComponent, __LINE__, code, kBuildErrorLower);
    const int16_t types = c->sNumOfChildTypes;
    if (types == 0) return 0;
    if (types < 0)
        return fail(ctx, tree.fnComponent, __LINE__, tree.negativeChildTypes, tree.negativeChildTypesMessage);
    // pChildTypeIn is not declared with the child-type record's own type, hence the cast; the
    // probe and the indexing below both rely on the elements being _ZOR_CHILDTYPE_INSTRUCT.
    const auto* childTypes = static_cast<const _ZOR_CHILDTYPE_INSTRUCT*>(c->pChildTypeIn);
    if (!recordsReadable(childTypes, types, sizeof(_ZOR_CHILDTYPE_INSTRUCT)))
        return fail(ctx, tree.fnComponent, __LINE__, ZOR_RC_INVALID_CHILD_TYPE_LIST,
                    "Error - Invalid pointer: pComponent->pChildTypeIn.");
    for (int16_t i = 0; i < types; ++i)
        if (int32_t code = childType(ctx, &childTypes[i], ps, depth, tree)) return code;
    return 0;
}

// An array of `count` results read from the reply into a new block attached at *slot before its
// first record is read (nothing for a count of 0 or less): parseOne(record) reads each.
template <class T, class ParseOne>
int32_t parseArray(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, int16_t count, size_t recordBytes, T** slot,
                   const char* function, ParseOne parseOne) {
    // A count of 0 or less leaves *slot as it was, so callers set it to null first. The block is
    // attached before parsing so that a failure part way still leaves it reachable from its
    // parent. The free functions then walk the full count, including records parseOne never
    // reached, and so depend on those records holding null pointers.
    if (count <= 0) return 0;
    if (int32_t code = allocateRecords(ctx, reply, count, recordBytes, slot, function)) return code;
    for (int16_t i = 0; i < count; ++i)
        if (int32_t code = parseOne(&(*slot)[i])) return code;
    return 0;
}

// How a create-item record travels.
struct ItemForm {
    bool destroyFlag;          // the base item carries its destroy flag
    bool trees;                // a component flag that is not 0 is followed by the tree
    bool fields;               // the create fields follow the base item
    bool replicaRecords;       // the replica records follow the create fields
    bool references;           // a reference flag that is not 0 is followed by the reference
    bool baseChecked;          // the caller has checked pBaseItem
    const TreeForm* tree;      // how the component tree travels
    const char* function;      // of the create-item step
    const char* baseFunction;  // of the base-item step
    const char* baseError;     // a failed append of the base item
    const char* fieldsError;   // a failed append of the create fields
};

// The destroy flag, trees and references are sent here, and only the create fields depend on the
// item type class. Where carriesCreateFields says no, the record ends after its base item, and
// neither replicas nor the reference are looked at.
ItemForm inForm(int16_t itemTypeClass) {
    return {.destroyFlag = true, .trees = true, .fields = carriesCreateFields(itemTypeClass), .replicaRecords = true,
            .references = true, .baseChecked = false, .tree = &kCodecTree, .function = kFnCreateItem,
            .baseFunction = kFnBase, .baseError = kBuildErrorUpper, .fieldsError = kBuildErrorUpper};
}

// An apiFlag of 0 drops the component tree and the reference record from the stream. The flags
// bComponent and bRUKRef still go out with the values the item holds.
ItemForm docForm(int16_t apiFlag) {
    return {.destroyFlag = false, .trees = apiFlag != 0, .fields = true, .replicaRecords = true,
            .references = apiFlag != 0, .baseChecked = false, .tree = &kCodecTree, .function = kFnCrtItem,
            .baseFunction = kFnCrtBase, .baseError = kBuildErrorLower, .fieldsError = kBuildErrorUpper};
}

// The update-item encoder's form: no destroy flag, the create fields for any class but 0 and never
// a replica record; the record, its create item and its base item have passed validateUpdateItem.
ItemForm updateForm(int16_t itemTypeClass) {
    // Without replica records the replica count is still sent, but pReplica is not read and the
    // count is not checked for being negative. With baseChecked set, neither pCreateItem nor
    // pBaseItem is probed again, so using this form without validateUpdateItem first would read
    // them unchecked.
    return {.destroyFlag = false, .trees = true, .fields = itemTypeClass != 0, .replicaRecords = false,
            .references = true, .baseChecked = true, .tree = &kUpdateTree, .function = kFnBuildUpdate,
            .baseFunction = kFnBuildUpdate, .baseError = kBuildErrorLower, .fieldsError = kBuildErrorLower};
}

// A base item the caller has checked, with or without the destroy flag; the component tree when
// `trees` allows it and bComponent asks for it.
int32_t baseItem(const ItemContext& ctx, const _ZOR_CREATE_BASEITEM_INSTRUCT* b, _ZORPARMLOB_STRUCT* ps,
                 bool destroyFlag, bool trees, const char* function, const char* buildError,
                 const TreeForm& tree = kCodecTree) {
    // The three appends form one run of elements, split only because the optional destroy flag
    // sits between the ACL code and the item ID. Each later append runs only if the ones before it
    // gave 0, so the single check after them reports the first failure.
    int32_t code = ZORParmBuild(ps, {fixedText(ZOR_ELEM_API_VERSION, b->szAPIVersion, kAPIVersionWidth),
                                     pe::i32(ZOR_ELEM_SEMANTIC_TYPE, b->lSemanticType),
                                     pe::i32(ZOR_ELEM_ITEM_TYPE_ID, b->lItemTypeID),
                                     pe::i32(ZOR_ELEM_ITEM_TYPE_VIEW_ID, b->lItemTypeViewID),
                                     pe::i32(ZOR_ELEM_COMP_VIEW_ID, b->lCompViewID),
                                     pe::i16(ZOR_ELEM_CHECKIN_OUT, b->bCheckInOut),
                                     pe::i32(ZOR_ELEM_ACL_CODE, b->lACLCode)});
    if (code == 0 && destroyFlag) code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_DESTROY_FLAG, b->bDestroyFlag)});
    if (code == 0)
        code = ZORParmBuild(ps, {fixedText(ZOR_ELEM_ITEM_ID, b->szItemID, kItemIDWidth),
                                 fixedText(ZOR_ELEM_COMPONENT_ID, b->szComponentID, kComponentIDWidth),
                                 pe::i16(ZOR_ELEM_VERSION_ID, b->sVersionID),
                                 pe::i16(ZOR_ELEM_COMPONENT_FLAG, b->bComponent)});
    if (code) return fail(ctx, function, __LINE__, code, buildError);
    // bComponent has been sent by now whatever trees says. When either condition stops here,
    // pComponent is not read and may be null.
    if (!trees || b->bComponent == 0) return 0;
    if (CheckPointer(b->pComponent, 1))
        return invalid(ctx, function, __LINE__, "Error - Invalid pointer: pBaseItem->pComponent.");
    // The tree starts at depth 0 here, which leaves it the full kMaxTreeDepth.
    return component(ctx, b->pComponent, ps, 0, tree);
}

// A create-item record the caller has checked. The records it names are probed in one group, and
// each fails when the encoding reaches it.
int32_t createItem(const ItemContext& ctx, const _ZOR_CREATE_ITEM_INSTRUCT* item, const ItemForm& f,
                   _ZORPARMLOB_STRUCT* ps) {
    // The three slots are base item, first replica and reference, in that order, and the bad(0),
    // bad(1) and bad(2) calls below go by it. A record this form will not send is entered as
    // kNotProbed, so a stray pointer next to a count or flag of 0 does no harm.
    const int16_t replicas = item->sNumOfReplicas;
    const bool reference = f.fields && f.references && item->bRUKRef != 0;
    const PointerProbe probe{f.baseChecked ? kNotProbed : item->pBaseItem,
                             f.fields && f.replicaRecords && replicas > 0 ? item->pReplica : kNotProbed,
                             reference ? item->pRUKRef : kNotProbed};
    // Only the base item has to be readable at this point. A bad replica or reference pointer is
    // reported further down, after everything that precedes it in the stream has been encoded, so
    // the earliest fault in stream order is the one the caller sees.
    if (probe.bad(0)) return invalid(ctx, f.function, __LINE__, "Error - Invalid pointer: pItem->pBaseItem.");
    if (int32_t code =
            baseItem(ctx, item->pBaseItem, ps, f.destroyFlag, f.trees, f.baseFunction, f.baseError, *f.tree))
        return code;
    if (!f.fields) return 0;

    // The replica count closes this group, and the replica records, if the form sends them, have
    // to follow at once; the reference flag comes after the last of them.
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_RET_OBJ_TOKEN, item->bRetObjToken),
                                         pe::i16(ZOR_ELEM_INITIAL_RM_CODE, item->sInitialRMCode),
                                         pe::i16(ZOR_ELEM_INITIAL_COLL_CODE, item->sInitialSMSCollCode),
                                         pe::i16(ZOR_ELEM_NUM_OF_REPLICAS, replicas)}))
        return fail(ctx, f.function, __LINE__, code, f.fieldsError);
    if (f.replicaRecords) {
        if (replicas < 0) return invalid(ctx, f.function, __LINE__, "Error - Invalid pItem->sNumOfReplicas < 0.");
        if (replicas > 0) {
            // The first replica was probed with the group, the others as an array.
            const size_t more = static_cast<size_t>(replicas - 1);
            // For 3 replicas more is 2 and the array probe covers the second and third; a result
            // of 2 means both are readable. For a single replica more is 0 and the array probe is
            // skipped.
            if (probe.bad(1) ||
                (more > 0 && firstUnreadableRecord(item->pReplica + 1, more, sizeof *item->pReplica) != more))
                return invalid(ctx, f.function, __LINE__, "Error - Invalid pointer: pItem->pReplica.");
            for (int16_t i = 0; i < replicas; ++i)
                if (int32_t code = buildReplicaInCLOB(ctx, &item->pReplica[i], ps)) return code;
        }
    }
    // The item's own flag is sent even when the form leaves the reference record out, so the test
    // below goes by reference and not by bRUKRef.
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_RUK_REF_FLAG, item->bRUKRef)}))
        return fail(ctx, f.function, __LINE__, code, f.fieldsError);
    if (!reference) return 0;
    if (probe.bad(2)) return invalid(ctx, f.function, __LINE__, "Error - Invalid pointer: pItem->pRUKRef.");
    return buildRUKRefCLOB(ctx, item->pRUKRef, ps);
}

// An update-item record: its create-item record in the form given, then the new version and the
// version flag (`function` names the step). The form's baseChecked says the caller has checked
// pCreateItem too.
int32_t updateItem(const ItemContext& ctx, const _ZOR_UPDATE_ITEM_INSTRUCT* item, const ItemForm& form,
                   _ZORPARMLOB_STRUCT* ps, const char* function) {
    // In the form that is already checked, validateUpdateItem has probed pCreateItem, so this
    // second look is skipped.
    if (!form.baseChecked && CheckPointer(item->pCreateItem, 1))
        return invalid(ctx, function, __LINE__, "Error - Invalid pointer: pUpdateItem->pCreateItem.");
    if (int32_t code = createItem(ctx, item->pCreateItem, form, ps)) return code;
    // These two elements close the record. They follow the whole create-item record, including its
    // tree, replicas and reference, whatever parts of those the form sends.
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_VERSION_ID, item->sNewVersionID),
                                         pe::i16(ZOR_ELEM_VERSION_FLAG, item->sVersionFlag)}))
        return fail(ctx, function, __LINE__, code, form.fieldsError);
    return 0;
}

// The record a part's action names (kNotProbed for none); in the create-document form always the
// part to add.
const void* partRecord(const _ZOR_PART_INSTRUCT& p, bool createDoc) {
    // The create-document form encodes pAddPart whatever sAction says, so the probe has to pick
    // the same record or createPart would be told about the wrong pointer.
    if (createDoc) return p.pAddPart;
    switch (p.sAction) {
        case ACTION_ADD: return p.pAddPart;
        case ACTION_UPDATE: return p.pUpdPart;
        case ACTION_DELETE: return p.pDelPart;
        // An action outside these three names no record. part then sends just the action and the
        // part number and reports success.
        default: return kNotProbed;
    }
}

// A part the caller has checked; `unreadable`: the record its action names failed the probe.
int32_t part(const ItemContext& ctx, const _ZOR_PART_INSTRUCT* p, _ZORPARMLOB_STRUCT* ps, bool unreadable) {
    if (int32_t code =
            ZORParmBuild(ps, {pe::i16(ZOR_ELEM_ACTION, p->sAction), pe::i32(ZOR_ELEM_PART_NUM, p->lPartNum)}))
        return fail(ctx, kFnPart, __LINE__, code, kBuildErrorUpper);
    // Parts are encoded under this class whatever the class of their document, so inForm decides
    // on the create fields for the part and not for the document around it.
    constexpr int16_t kDocPartClass = 3;
    switch (p->sAction) {
        case ACTION_ADD:
            if (unreadable) return invalid(ctx, kFnPart, __LINE__, "Error - Invalid pointer: pPart->pAddPart.");
            return createItem(ctx, p->pAddPart, inForm(kDocPartClass), ps);
        case ACTION_UPDATE:
            if (unreadable) return invalid(ctx, kFnPart, __LINE__, "Error - Invalid pointer: pPart->pUpdPart.");
            return updateItem(ctx, p->pUpdPart, inForm(kDocPartClass), ps, kFnUpdateItem);
        case ACTION_DELETE:
            if (unreadable) return invalid(ctx, kFnPart, __LINE__, "Error - Invalid pointer: pPart->pDelPart.");
            // A part to delete needs only a base item: there are no create fields, replicas or
            // version elements behind it.
            return baseItem(ctx, p->pDelPart, ps, /*destroyFlag=*/true, /*trees=*/true, kFnBase, kBuildErrorUpper);
        default: return 0;
    }
}

// A part of the create-document form the caller has checked.
int32_t createPart(const ItemContext& ctx, const _ZOR_PART_INSTRUCT* p, int16_t apiFlag, _ZORPARMLOB_STRUCT* ps,
                   bool unreadable) {
    if (int32_t code =
            ZORParmBuild(ps, {pe::i16(ZOR_ELEM_ACTION, p->sAction), pe::i32(ZOR_ELEM_PART_NUM, p->lPartNum)}))
        return fail(ctx, kFnCrtPart, __LINE__, code, kBuildErrorLower);
    // Checked after the action and part number are out, so a bad pAddPart is reported once the
    // encoding reaches it, as in part.
    if (unreadable) return invalid(ctx, kFnCrtPart, __LINE__, "Error - Invalid pointer: pPart->pAddPart.");
    // The action sent above does not choose a branch here: in this form each part is followed by a
    // create item.
    return createItem(ctx, p->pAddPart, docForm(apiFlag), ps);
}

// The part count of a document, the check of its part list and the probe of the records its parts
// name: -1 on a failure (already reported), else the count, with *bad the index of the first part
// whose record is unreadable (the count when none is).
int32_t partList(const ItemContext& ctx, int16_t count, const _ZOR_PART_INSTRUCT* parts, bool createDoc,
                 _ZORPARMLOB_STRUCT* ps, const char* function, const char* buildError, size_t* bad) {
    // The count goes out first, even a negative one that is rejected just below. A failure returns
    // -1 rather than its code so that it cannot be taken for a part count; the callers fetch the
    // code from ctx.rc->lRC, which relies on the reporting call having stored it there.
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_NUM_OF_PARTS, count)})) {
        fail(ctx, function, __LINE__, code, buildError);
        return -1;
    }
    if (count < 0) {
        invalid(ctx, function, __LINE__, "Error - Invalid pDocPart->sNumOfParts < 0.");
        return -1;
    }
    // With a count of 0 the list pointer is not examined and may be null. The list itself has to
    // be readable before the probe that follows, because partRecord reads the action and the
    // pointers inside each part.
    if (count > 0 && !recordsReadable(parts, count, sizeof *parts)) {
        fail(ctx, function, __LINE__, ZOR_RC_INVALID_PART_LIST, "Error - Invalid pointer: pDocPart->pPart.");
        return -1;
    }
    *bad = firstUnreadable(static_cast<size_t>(count), [&](size_t i) { return partRecord(parts[i], createDoc); });
    return count;
}

}  // namespace

// ---- encoders ----------------------------------------------------------------------------------

int32_t buildCreateBaseItemInCLOB(const ItemContext& ctx, const _ZOR_CREATE_BASEITEM_INSTRUCT* base,
                                  _ZORPARMLOB_STRUCT* ps) {
    // The checked entry point. Internal callers that have already probed the record go straight to
    // baseItem and save the second probe.
    if (CheckPointer(base, 1)) return invalid(ctx, kFnBase, __LINE__, "Error - Invalid pointer: pBaseItem.");
    return baseItem(ctx, base, ps, /*destroyFlag=*/true, /*trees=*/true, kFnBase, kBuildErrorUpper);
}

// The component record itself is not checked here, so the caller has to know that it is readable.
// The depth given counts against kMaxTreeDepth: a caller already inside a tree passes its current
// depth, not 0.
int32_t buildCompCLOB(const ItemContext& ctx, const _ZOR_COMPONENT_INSTRUCT* c, _ZORPARMLOB_STRUCT* ps, int depth) {
    return component(ctx, c, ps, depth, kCodecTree);
}

int32_t buildChildTypeCLOB(const ItemContext& ctx, const _ZOR_CHILDTYPE_INSTRUCT* ct, _ZORPARMLOB_STRUCT* ps,
                           int depth) {
    return childType(ctx, ct, ps, depth, kCodecTree);
}

int32_t buildAttrCLOB(const ItemContext& ctx, const _ZOR_ATTRIBUTEVALUE_INSTRUCT* a, _ZORPARMLOB_STRUCT* ps) {
    // component probes the values of a whole list in one group; a single attribute has no group,
    // so its one pointer is probed here. A null value gives kNotProbed and skips the probe.
    const void* value = attrValuePointer(*a, AttrText::ByTerminator);
    return attribute(ctx, a, ps, value != kNotProbed && CheckPointer(value, 1) != 0, kCodecTree);
}

// Sends three elements and does not probe r: createItem has checked the whole replica array before
// its loop, and any other caller has to do the same.
int32_t buildReplicaInCLOB(const ItemContext& ctx, const _ZOR_REPLICA_INSTRUCT* r, _ZORPARMLOB_STRUCT* ps) {
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_REPLICA_RM_CODE, r->sRMCode),
                                         pe::i16(ZOR_ELEM_REPLICA_COLL_CODE, r->sSMSCollCode),
                                         pe::i16(ZOR_ELEM_PRIORITY, r->sPriority)}))
        return fail(ctx, kFnReplica, __LINE__, code, kBuildErrorUpper);
    return 0;
}

// Reads the record unprobed, so the caller checks it first, as createItem does through its third
// probe slot. Prefetch collection name comes last, apart from the other collection name.
int32_t buildRUKRefCLOB(const ItemContext& ctx, const _ZOR_RUKREF_INSTRUCT* r, _ZORPARMLOB_STRUCT* ps) {
    if (int32_t code = ZORParmBuild(ps, {fixedText(ZOR_ELEM_ITEM_ID, r->szItemID, kItemIDWidth),
                                         pe::i16(ZOR_ELEM_VERSION_ID, r->sVersionID),
                                         fixedText(ZOR_ELEM_USER_ID, r->szUserID, kUserIDWidth),
                                         fixedText(ZOR_ELEM_INET_ADDR, r->szINetAddr, kAddressWidth),
                                         fixedText(ZOR_ELEM_COLLECTION_NAME, r->szSMSCollName, kCollNameWidth),
                                         fixedText(ZOR_ELEM_OBJECT_NAME, r->szExtObjName, kAddressWidth),
                                         fixedText(ZOR_ELEM_OBJECT_TOKEN, r->szObjectToken, kTokenWidth),
                                         fixedText(ZOR_ELEM_ACCESS_DATA, r->szRMAccessData, kAddressWidth),
                                         fixedText(ZOR_ELEM_ENCRYPTION_KEY, r->szEncryptionKey, kAddressWidth),
                                         pe::dbl(ZOR_ELEM_RESOURCE_LENGTH, r->dResourceLength),
                                         pe::i32(ZOR_ELEM_PORT, r->lPort),
                                         pe::i16(ZOR_ELEM_ACCESS_TYPE, r->sAccessTokenType),
                                         fixedText(ZOR_ELEM_PREFETCH_COLL_NAME, r->szPrfCollName, kCollNameWidth)}))
        return fail(ctx, kFnRUKRef, __LINE__, code, kBuildErrorUpper);
    return 0;
}

int32_t buildCreateItemInCLOB(const ItemContext& ctx, const _ZOR_CREATE_ITEM_INSTRUCT* item, int16_t itemTypeClass,
                              _ZORPARMLOB_STRUCT* ps) {
    if (CheckPointer(item, 1)) return invalid(ctx, kFnCreateItem, __LINE__, "Error - Invalid pointer: pCreateItem.");
    return createItem(ctx, item, inForm(itemTypeClass), ps);
}

int32_t buildUpdateItemInCLOB(const ItemContext& ctx, const _ZOR_UPDATE_ITEM_INSTRUCT* item, int16_t itemTypeClass,
                              _ZORPARMLOB_STRUCT* ps) {
    if (CheckPointer(item, 1)) return invalid(ctx, kFnUpdateItem, __LINE__, "Error - Invalid pointer: pUpdateItem.");
    return updateItem(ctx, item, inForm(itemTypeClass), ps, kFnUpdateItem);
}

int32_t buildPartInCLOB(const ItemContext& ctx, const _ZOR_PART_INSTRUCT* p, _ZORPARMLOB_STRUCT* ps) {
    if (CheckPointer(p, 1)) return invalid(ctx, kFnPart, __LINE__, "Error - Invalid pointer: pPart.");
    // A single part brings its own probe, where partList probes the records of a whole list
    // together. For an action that names no record the comparison with kNotProbed keeps the
    // pointer from being tested.
    const void* record = partRecord(*p, false);
    return part(ctx, p, ps, record != kNotProbed && CheckPointer(record, 1) != 0);
}

int32_t buildDocPartInCLOB(const ItemContext& ctx, const _ZOR_UPDATE_DOCPART_INSTRUCT* d, int16_t itemTypeClass,
                           _ZORPARMLOB_STRUCT* ps) {
    if (CheckPointer(d, 1)) return invalid(ctx, kFnDocPart, __LINE__, "Error - Invalid pointer: pDocPart.");
    if (CheckPointer(d->pDoc, 1)) return invalid(ctx, kFnDocPart, __LINE__, "Error - Invalid pointer: pDocPart->pDoc.");
    // The document goes first as a full update-item record under its own class; the part count and
    // the parts follow it.
    if (int32_t code = updateItem(ctx, d->pDoc, inForm(itemTypeClass), ps, kFnUpdateItem)) return code;
    size_t bad = 0;
    const int32_t count = partList(ctx, d->sNumOfParts, d->pPart, false, ps, kFnDocPart, kBuildErrorLower, &bad);
    // partList gave -1, which is no return code, so the stored one is passed up.
    if (count < 0) return ctx.rc->lRC;
    for (int32_t i = 0; i < count; ++i)
        if (int32_t code = part(ctx, &d->pPart[i], ps, static_cast<size_t>(i) == bad)) return code;
    // Every part record read here was checked while its part was encoded.
    if (d->pDoc->sVersionFlag == 0) {
        for (int32_t i = 0; i < count; ++i) {
            const _ZOR_PART_INSTRUCT& p = d->pPart[i];
            if (p.sAction == ACTION_UPDATE && p.pUpdPart->sVersionFlag == 1)
                return invalid(ctx, kFnDocPart, __LINE__, "Versioning of parts only but not the document is invalid");
        }
    }
    return 0;
}

int32_t buildCreateBaseItemCLOB(const ItemContext& ctx, const _ZOR_CREATE_BASEITEM_INSTRUCT* base, int16_t apiFlag,
                                _ZORPARMLOB_STRUCT* ps) {
    if (CheckPointer(base, 1)) return invalid(ctx, kFnCrtBase, __LINE__, "Error - Invalid pointer: pBaseItem.");
    // An apiFlag of 0 leaves the tree out, the same rule docForm applies to items.
    return baseItem(ctx, base, ps, /*destroyFlag=*/false, /*trees=*/apiFlag != 0, kFnCrtBase, kBuildErrorLower);
}

int32_t buildCreateItemCLOB(const ItemContext& ctx, const _ZOR_CREATE_ITEM_INSTRUCT* item, int16_t apiFlag,
                            _ZORPARMLOB_STRUCT* ps) {
    if (CheckPointer(item, 1)) return invalid(ctx, kFnCrtItem, __LINE__, "Error - Invalid pointer: pCreateItem.");
    return createItem(ctx, item, docForm(apiFlag), ps);
}

int32_t buildCreatePartCLOB(const ItemContext& ctx, const _ZOR_PART_INSTRUCT* p, int16_t apiFlag,
                            _ZORPARMLOB_STRUCT* ps) {
    if (CheckPointer(p, 1)) return invalid(ctx, kFnCrtPart, __LINE__, "Error - Invalid pointer: pPart.");
    // pAddPart is probed whatever the action is, matching what partRecord picks for the
    // create-document form.
    return createPart(ctx, p, apiFlag, ps, CheckPointer(p->pAddPart, 1) != 0);
}

int32_t buildPrepareCrtDocCLOB(const ItemContext& ctx, const _ZOR_CREATE_DOCPART_INSTRUCT* d, int16_t apiFlag,
                               _ZORPARMLOB_STRUCT* ps) {
    if (CheckPointer(d, 1)) return invalid(ctx, kFnCrtDoc, __LINE__, "Error - Invalid pointer: pDocPart.");
    if (CheckPointer(d->pDoc, 1)) return invalid(ctx, kFnCrtDoc, __LINE__, "Error - Invalid pointer: pDocPart->pDoc.");
    // The base item is checked here because baseItem expects a record that has been checked, and
    // this path bypasses createItem, which would otherwise do it.
    if (CheckPointer(d->pDoc->pBaseItem, 1))
        return invalid(ctx, kFnCrtDoc, __LINE__, "Error - Invalid pointer: pDocPart->pDoc->pBaseItem.");
    // Only the base item of pDoc is sent. Its create fields, replicas and reference are not part
    // of this stream, unlike those of the parts below, which go through createItem.
    if (int32_t code = baseItem(ctx, d->pDoc->pBaseItem, ps, false, apiFlag != 0, kFnCrtBase, kBuildErrorLower))
        return code;
    size_t bad = 0;
    const int32_t count = partList(ctx, d->sNumOfParts, d->pPart, true, ps, kFnCrtDoc, kBuildErrorUpper, &bad);
    if (count < 0) return ctx.rc->lRC;
    for (int32_t i = 0; i < count; ++i)
        if (int32_t code = createPart(ctx, &d->pPart[i], apiFlag, ps, static_cast<size_t>(i) == bad)) return code;
    return 0;
}

int32_t buildCreateRSItemCLOB(const ItemContext& ctx, _ZOR_CREATE_ITEM_INSTRUCT* item, _ZORPARMLOB_STRUCT* ps) {
    // Writes into the caller's records before encoding them: the component, replicas and reference
    // are switched off and the identifiers replaced, and these changes stay after the call. Both
    // item and its base item are used without a check, so the caller has to pass readable and
    // writable ones.
    _ZOR_CREATE_BASEITEM_INSTRUCT* base = item->pBaseItem;
    base->bComponent = 0;
    // Clearing the whole array first matters because one character is written next: the ID becomes
    // the text "0" with a terminator behind it and nothing left of an older, longer ID.
    std::memset(base->szItemID, 0, sizeof base->szItemID);
    base->szItemID[0] = '0';
    std::memset(base->szComponentID, 0, sizeof base->szComponentID);
    base->szComponentID[0] = '0';
    base->sVersionID = -1;
    item->bRUKRef = 0;
    item->sNumOfReplicas = 0;
    // bComponent was set to 0 above, so the stream carries no tree and says so itself.
    if (int32_t code = baseItem(ctx, base, ps, /*destroyFlag=*/true, /*trees=*/false, kFnBuildRSItem, kBuildErrorUpper))
        return code;
    // The same create fields that createItem sends, here in one append: with the replica count and
    // the reference flag both 0, no records come between them.
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_RET_OBJ_TOKEN, item->bRetObjToken),
                                         pe::i16(ZOR_ELEM_INITIAL_RM_CODE, item->sInitialRMCode),
                                         pe::i16(ZOR_ELEM_INITIAL_COLL_CODE, item->sInitialSMSCollCode),
                                         pe::i16(ZOR_ELEM_NUM_OF_REPLICAS, item->sNumOfReplicas),
                                         pe::i16(ZOR_ELEM_RUK_REF_FLAG, item->bRUKRef)}))
        return fail(ctx, kFnBuildRSItem, __LINE__, code, kBuildErrorUpper);
    return 0;
}

// ---- the update-item encoder ------------------------------------------------------------------------

int32_t validateUpdateItems(const ItemContext& ctx, const _ZOR_UPDATE_ITEM_INSTRUCT* items, int16_t count,
                            int* failing) {
    // A count of 0 or less checks nothing, returns 0 and leaves *failing and the return codes
    // untouched.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    // Each level is probed for the records whose level above is readable.
    const size_t badItem = firstUnreadableRecord(items, n, sizeof *items);
    // Each result is the limit for the next probe, so no pointer is followed out of a record that
    // is itself unreadable. With 5 items and item 3 unreadable, badItem is 3, and only items 0 to
    // 2 are asked for their create item; if those are fine, badCreate and badBase are 3 as well.
    const size_t badCreate = firstUnreadable(badItem, [&](size_t i) { return items[i].pCreateItem; });
    const size_t badBase = firstUnreadable(badCreate, [&](size_t i) { return items[i].pCreateItem->pBaseItem; });
    _ZORRC_STRUCT* rc = ctx.rc;
    for (size_t i = 0; i < n; ++i) {
        *failing = static_cast<int>(i);
        // Cleared for each item, so after a failure the codes belong to the item named by *failing
        // alone, and after a full pass they are 0. *failing is set before the checks, so on
        // success it holds the last index.
        rc->lRC = rc->lReason = rc->lExtRC = rc->lExtReason = 0;
        // The outermost level has to be tested first: the three indexes can be equal, as in the
        // case of 5 items above, and then only the first test names the real cause. When all is
        // readable, all three equal n and none matches.
        if (i == badItem) return invalid(ctx, kFnValidateUpdate, __LINE__, "Error - Invalid pointer: pItem.");
        if (i == badCreate)
            return invalid(ctx, kFnValidateUpdate, __LINE__, "Error - Invalid pointer: pItem->pCreateItem.");
        if (i == badBase)
            return invalid(ctx, kFnValidateUpdate, __LINE__, "Error - Invalid pointer: pItem->pCreateItem->pBaseItem.");
        // Three pointers are followed here without a test. That holds because the loop has
        // returned by the time i reaches the lowest of the bad indexes.
        const short flag = items[i].pCreateItem->pBaseItem->bCheckInOut;
        if (flag != 0 && flag != 1)
            return invalid(ctx, kFnValidateUpdate, __LINE__,
                           "Error Invalid pItem->pCreateItem->pBaseItem->bCheckInOut.");
    }
    return 0;
}

int32_t validateUpdateItem(const ItemContext& ctx, const _ZOR_UPDATE_ITEM_INSTRUCT* item) {
    // For a single item the failing index can only be 0, so it is dropped.
    int failing = 0;
    return validateUpdateItems(ctx, item, 1, &failing);
}

int32_t buildUpdateItemCLOB(const ItemContext& ctx, const _ZOR_UPDATE_ITEM_INSTRUCT* item, int16_t itemTypeClass,
                            _ZORPARMLOB_STRUCT* ps) {
    // Checks neither the item nor its create item or base item; validateUpdateItem has to have
    // returned 0 for this record, with the record unchanged since.
    return updateItem(ctx, item, updateForm(itemTypeClass), ps, kFnBuildUpdate);
}

// ---- probing ahead -----------------------------------------------------------------------------

namespace {

// Follows the same pointers as component does: attribute values as leaves, then child types and
// the components under them. Each callback receives the level for whatever lies below its record,
// so a pointer is followed only from within the callback of the record that holds it. A pointer
// added to component should be added here too.
void walkComponent(const ProbeAhead::Level& level, const _ZOR_COMPONENT_INSTRUCT& c, AttrText text) {
    level.leaves(c.pAttributeValueList, c.sNumOfAttrs,
                 [text](const _ZOR_ATTRIBUTEVALUE_INSTRUCT& a) { return attrValuePointer(a, text); });
    level.records(static_cast<const _ZOR_CHILDTYPE_INSTRUCT*>(c.pChildTypeIn), c.sNumOfChildTypes,
                  [text](const ProbeAhead::Level& l, const _ZOR_CHILDTYPE_INSTRUCT& ct) {
                      l.records(ct.pComponent, ct.sNumOfComponents,
                                [text](const ProbeAhead::Level& below, const _ZOR_COMPONENT_INSTRUCT& component) {
                                    walkComponent(below, component, text);
                                });
                  });
}

// The record a part's action names, and what lies below it.
void walkPart(const ProbeAhead::Level& level, const _ZOR_PART_INSTRUCT& p, bool createDoc) {
    // The codec's trees measure text by its terminator, so the probe has to do so as well. Being
    // constexpr, the constant can be passed by value inside the lambdas without a capture.
    constexpr AttrText kText = AttrText::ByTerminator;
    // Replaces the action in the create-document form, the same choice partRecord makes, so that
    // the records visited are those createPart encodes.
    const int16_t action = createDoc ? static_cast<int16_t>(ACTION_ADD) : p.sAction;
    switch (action) {
        case ACTION_ADD:
            level.record(p.pAddPart, [](const ProbeAhead::Level& l, const _ZOR_CREATE_ITEM_INSTRUCT& item) {
                walkCreateItem(l, item, kText);
            });
            break;
        case ACTION_UPDATE:
            level.record(p.pUpdPart, [](const ProbeAhead::Level& l, const _ZOR_UPDATE_ITEM_INSTRUCT& item) {
                walkUpdateItem(l, item, kText);
            });
            break;
        case ACTION_DELETE:
            level.record(p.pDelPart, [](const ProbeAhead::Level& l, const _ZOR_CREATE_BASEITEM_INSTRUCT& base) {
                walkBaseItem(l, base, kText);
            });
            break;
        default: break;
    }
}

void walkParts(const ProbeAhead::Level& level, const _ZOR_PART_INSTRUCT* parts, int16_t count, bool createDoc) {
    level.records(parts, count, [createDoc](const ProbeAhead::Level& l, const _ZOR_PART_INSTRUCT& p) {
        walkPart(l, p, createDoc);
    });
}

}  // namespace

void walkBaseItem(const ProbeAhead::Level& below, const _ZOR_CREATE_BASEITEM_INSTRUCT& base, AttrText text) {
    // Without the flag pComponent has no meaning for the encoders, so it is not visited either.
    if (base.bComponent == 0) return;
    below.record(base.pComponent, [text](const ProbeAhead::Level& l, const _ZOR_COMPONENT_INSTRUCT& c) {
        walkComponent(l, c, text);
    });
}

// Knows nothing of the form in use and goes by the record's own count and flag. It can therefore
// visit replicas or a reference that a particular form, such as the one from updateForm, does not
// send.
void walkCreateItem(const ProbeAhead::Level& below, const _ZOR_CREATE_ITEM_INSTRUCT& item, AttrText text) {
    below.record(item.pBaseItem, [text](const ProbeAhead::Level& l, const _ZOR_CREATE_BASEITEM_INSTRUCT& base) {
        walkBaseItem(l, base, text);
    });
    if (item.sNumOfReplicas > 0) below.records(item.pReplica, item.sNumOfReplicas);
    if (item.bRUKRef != 0) below.record(item.pRUKRef);
}

void walkUpdateItem(const ProbeAhead::Level& below, const _ZOR_UPDATE_ITEM_INSTRUCT& item, AttrText text) {
    below.record(item.pCreateItem, [text](const ProbeAhead::Level& l, const _ZOR_CREATE_ITEM_INSTRUCT& created) {
        walkCreateItem(l, created, text);
    });
}

// The doc record itself is read directly, so it has to be readable before this is called.
void walkCreateDocPart(const ProbeAhead::Level& below, const _ZOR_CREATE_DOCPART_INSTRUCT& doc) {
    // The document goes as its base item alone.
    below.record(doc.pDoc, [](const ProbeAhead::Level& l, const _ZOR_CREATE_ITEM_INSTRUCT& item) {
        // Goes past the item straight to its base item, as buildPrepareCrtDocCLOB does; visiting
        // the item through walkCreateItem would also touch replicas and a reference that are not
        // sent.
        l.record(item.pBaseItem, [](const ProbeAhead::Level& b, const _ZOR_CREATE_BASEITEM_INSTRUCT& base) {
            walkBaseItem(b, base, AttrText::ByTerminator);
        });
    });
    walkParts(below, doc.pPart, doc.sNumOfParts, true);
}

// Covers what buildDocPartInCLOB encodes: the document as a full update item, then the record
// named by each part's action.
void walkUpdateDocPart(const ProbeAhead::Level& below, const _ZOR_UPDATE_DOCPART_INSTRUCT& doc) {
    below.record(doc.pDoc, [](const ProbeAhead::Level& l, const _ZOR_UPDATE_ITEM_INSTRUCT& item) {
        walkUpdateItem(l, item, AttrText::ByTerminator);
    });
    walkParts(below, doc.pPart, doc.sNumOfParts, false);
}

// ---- decoders ----------------------------------------------------------------------------------

int32_t parseItemOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_COMMON_ITEM_OUTSTRUCT* r,
                         int16_t layout) {
    // Both pointers are cleared before anything is read, so after a failure at any element the
    // record can go to freeCommonItemOutBelow without following stale addresses.
    r->pChildTypeOut = nullptr;
    r->pRSTokenOut = nullptr;
    if (int32_t code = ZORParmParse(reply, {pd::text(ZOR_ELEM_ITEM_ID, r->szItemID),
                                            pd::i16(ZOR_ELEM_VERSION_ID, r->sNewVersionID),
                                            pd::text(ZOR_ELEM_COMPONENT_ID, r->szComponentID),
                                            pd::i32(ZOR_ELEM_ITEM_TYPE_VIEW_ID, r->lItemTypeViewID),
                                            pd::i16(ZOR_ELEM_NUM_OF_CHILD_TYPES, r->sNumOfChildTypes)}))
        return parseFailure(ctx, kFnItemOut, __LINE__, code);
    if (int32_t code = parseArray(ctx, reply, r->sNumOfChildTypes, kChildTypeOutBytes, &r->pChildTypeOut, kFnItemOut,
                                  [&](_ZOR_CHILDTYPE_OUTSTRUCT* ct) { return parseChildTypeCLOB(ctx, reply, ct); }))
        return code;
    if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_RET_OBJ_TOKEN, r->sRSTokenOutFlag)}))
        return parseFailure(ctx, kFnItemOut, __LINE__, code);
    // A flag of 0 means that no token record follows in the reply, and pRSTokenOut stays null.
    if (r->sRSTokenOutFlag == 0) return 0;
    // Running out of memory sets the code directly, without a trace entry from here. The new
    // record hangs on the item before it is parsed, so a failure inside it does not lose the
    // block.
    if (!allocateOne(&r->pRSTokenOut)) return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
    return parseRSTokenOutCLOB(ctx, reply, r->pRSTokenOut, layout);
}

int32_t parseChildTypeCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_CHILDTYPE_OUTSTRUCT* ct,
                           int depth) {
    ct->pComponentOut = nullptr;
    if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_COMP_VIEW_ID, ct->lCompViewID),
                                            pd::i16(ZOR_ELEM_NUM_OF_COMPONENTS, ct->sNumOfComponentIDs)}))
        return parseFailure(ctx, kFnChildTypeOut, __LINE__, code);
    // Written out rather than left to parseArray because pComponentOut needs a cast to the
    // component type; the typed local takes the block and is then attached before the first
    // component is read. A count of 0 or less leaves the pointer null.
    const int16_t count = ct->sNumOfComponentIDs;
    if (count <= 0) return 0;
    _ZORCOMPONENT_OUTSTRUCT* components = nullptr;
    if (int32_t code = allocateRecords(ctx, reply, count, kCompOutBytes, &components, kFnChildTypeOut)) return code;
    ct->pComponentOut = components;
    // As in the encoders, the depth grows by one per component level, not per child type.
    for (int16_t i = 0; i < count; ++i)
        if (int32_t code = parseCompOutCLOB(ctx, reply, &components[i], depth + 1)) return code;
    return 0;
}

int32_t parseCompOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZORCOMPONENT_OUTSTRUCT* c, int depth) {
    c->pChildTypeOut = nullptr;
    // The depth here is driven by the reply's contents, so this limit is what bounds the
    // recursion. A tree that is too deep is reported as a stream that does not match, the same
    // kind of failure as a wrong element.
    if (depth > kMaxTreeDepth) return parseFailure(ctx, kFnCompOut, __LINE__, ZOR_RC_STREAM_ELEMENT_MISMATCH);
    if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_ACTION, c->sAction),
                                            pd::text(ZOR_ELEM_COMPONENT_ID, c->szComponentID),
                                            pd::i16(ZOR_ELEM_NUM_OF_CHILD_TYPES, c->sNumOfChildTypes)}))
        return parseFailure(ctx, kFnCompOut, __LINE__, code);
    return parseArray(ctx, reply, c->sNumOfChildTypes, kChildTypeOutBytes, &c->pChildTypeOut, kFnCompOut,
                      [&](_ZOR_CHILDTYPE_OUTSTRUCT* ct) { return parseChildTypeCLOB(ctx, reply, ct, depth); });
}

int32_t parsePartOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_PART_OUTSTRUCT* p) {
    p->pPartItemOut = nullptr;
    if (int32_t code =
            ZORParmParse(reply, {pd::i16(ZOR_ELEM_ACTION, p->sAction), pd::i32(ZOR_ELEM_PART_NUM, p->lPartNum)}))
        return parseFailure(ctx, kFnPartOut, __LINE__, code);
    if (!allocateOne(&p->pPartItemOut)) return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
    // The part's own action serves as the layout. It travels unchanged down to parseRSURLOutCLOB,
    // where an action equal to kReplicaCreate selects the create replicas and any other the update
    // replicas, so parts of one document can differ.
    return parseItemOutCLOB(ctx, reply, p->pPartItemOut, p->sAction);
}

int32_t parseRSTokenOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_RSTOKEN_OUTSTRUCT* t,
                            int16_t layout) {
    t->pURLOut = nullptr;
    if (int32_t code = ZORParmParse(reply, {pd::text(ZOR_ELEM_OBJECT_TOKEN, t->szObjectToken, nullptr, true),
                                            pd::i16(ZOR_ELEM_NUM_OF_URLS, t->sNumOfURLs)}))
        return parseFailure(ctx, kFnTokenOut, __LINE__, code);
    // The layout only passes through here; it matters once a URL has replicas.
    return parseArray(ctx, reply, t->sNumOfURLs, kURLOutBytes, &t->pURLOut, kFnTokenOut,
                      [&](_ZOR_RESOURCEURL_OUTSTRUCT* u) { return parseRSURLOutCLOB(ctx, reply, u, layout); });
}

int32_t parseRSURLOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_RESOURCEURL_OUTSTRUCT* u,
                          int16_t layout) {
    // At most one of these two is filled below, depending on the layout, and the other stays null.
    // freeResourceURLList releases both without knowing the layout and relies on that.
    u->pCrtReplica = nullptr;
    u->pUpdReplica = nullptr;
    if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_RM_CODE, u->sRMCode),
                                            pd::i16(ZOR_ELEM_COLLECTION_CODE, u->sSMSCollCode),
                                            pd::i16(ZOR_ELEM_RESOURCE_FLAG, u->sResourceFlag),
                                            pd::i16(ZOR_ELEM_RM_FLAGS, u->sRMFlags),
                                            pd::text(ZOR_ELEM_OBJECT_CREATED, u->ObjectCreated),
                                            pd::text(ZOR_ELEM_OBJECT_UPDATED, u->ObjectUpdated),
                                            pd::i16(ZOR_ELEM_NUM_OF_REPLICAS, u->sNumOfReplicas)}))
        return parseFailure(ctx, kFnURLOut, __LINE__, code);
    // The reply does not say which replica form it carries, so the caller has to pass the layout
    // that fits the request. With the wrong one the next elements read would not be those the
    // server wrote. sNumOfReplicas counts whichever list is filled.
    if (layout == kReplicaCreate)
        return parseArray(ctx, reply, u->sNumOfReplicas, kCreateReplicaBytes, &u->pCrtReplica, kFnURLOut,
                          [&](_ZOR_CREATE_REPLICA_OUTSTRUCT* r) { return parseCreateReplicaOutCLOB(ctx, reply, r); });
    return parseArray(ctx, reply, u->sNumOfReplicas, kUpdateReplicaBytes, &u->pUpdReplica, kFnURLOut,
                      [&](_ZOR_UPDATE_REPLICA_OUTSTRUCT* r) { return parseUpdateReplicaOutCLOB(ctx, reply, r); });
}

int32_t parseCreateReplicaOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply,
                                  _ZOR_CREATE_REPLICA_OUTSTRUCT* r) {
    if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_REPLICA_RM_CODE, r->sRMCode),
                                            pd::i16(ZOR_ELEM_REPLICA_COLL_CODE, r->sSMSCollCode),
                                            pd::i16(ZOR_ELEM_RM_FLAGS, r->sRMFlags),
                                            pd::i16(ZOR_ELEM_PRIORITY, r->sPriority)}))
        return parseFailure(ctx, kFnCrtReplicaOut, __LINE__, code);
    return 0;
}

int32_t parseUpdateReplicaOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply,
                                  _ZOR_UPDATE_REPLICA_OUTSTRUCT* r) {
    // The four elements shared with the create form live in a record of their own, allocated per
    // replica, so one parser serves both forms. freeResourceURLList therefore frees each pReplica
    // before the array.
    if (!allocateOne(&r->pReplica)) return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
    if (int32_t code = parseCreateReplicaOutCLOB(ctx, reply, r->pReplica)) return code;
    if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_RESOURCE_FLAG, r->sResourceFlag),
                                            pd::text(ZOR_ELEM_OBJECT_CREATED, r->ObjectCreated),
                                            pd::text(ZOR_ELEM_OBJECT_UPDATED, r->ObjectUpdated)}))
        return parseFailure(ctx, kFnUpdReplicaOut, __LINE__, code);
    return 0;
}

int32_t parseDocPartOutCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_COMMON_DOCPART_OUTSTRUCT* list,
                            int16_t count) {
    // The whole list is cleared before the first entry is parsed. If entry 1 of 3 fails, entry 2
    // still has null pointers, and freeDocPartOutList can walk all three. Its sNumOfParts is then
    // unset, but freePartOutList does not look at the count of a null list.
    for (int16_t i = 0; i < count; ++i) {
        list[i].pDocItemOut = nullptr;
        list[i].pPartOut = nullptr;
    }
    for (int16_t i = 0; i < count; ++i) {
        _ZOR_COMMON_DOCPART_OUTSTRUCT& d = list[i];
        if (!allocateOne(&d.pDocItemOut)) return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
        // The document's item is read with the update layout; each part below brings its own
        // action for that.
        if (int32_t code = parseItemOutCLOB(ctx, reply, d.pDocItemOut, kReplicaUpdate)) return code;
        if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_NUM_OF_PARTS, d.sNumOfParts)}))
            return parseFailure(ctx, kFnDocPartOut, __LINE__, code);
        if (int32_t code = parseArray(ctx, reply, d.sNumOfParts, kPartOutBytes, &d.pPartOut, kFnDocPartOut,
                                      [&](_ZOR_PART_OUTSTRUCT* p) { return parsePartOutCLOB(ctx, reply, p); }))
            return code;
    }
    return 0;
}

int32_t parseRSItemCLOB(const ItemContext& ctx, _ZORPARMLOB_STRUCT* reply, _ZOR_RSITEM_OUTSTRUCT* list,
                        int16_t count, int16_t layout) {
    // Cleared in a separate pass for the same reason as in parseDocPartOutCLOB: a failure in the
    // middle must leave the later entries fit for freeRSItemList.
    for (int16_t i = 0; i < count; ++i) list[i].pRSTokenOut = nullptr;
    for (int16_t i = 0; i < count; ++i) {
        _ZOR_RSITEM_OUTSTRUCT& r = list[i];
        if (int32_t code = ZORParmParse(reply, {pd::text(ZOR_ELEM_ITEM_ID, r.szItemID),
                                                pd::text(ZOR_ELEM_COMPONENT_ID, r.szComponentID),
                                                pd::i16(ZOR_ELEM_VERSION_ID, r.sNewVersionID),
                                                pd::i32(ZOR_ELEM_ITEM_TYPE_VIEW_ID, r.lItemTypeViewID)}))
            return parseFailure(ctx, kFnRSItem, __LINE__, code);
        // Each entry gets a token record; unlike in parseItemOutCLOB, no flag in the reply
        // announces it.
        if (!allocateOne(&r.pRSTokenOut)) return ctx.rc->lRC = ZOR_RC_NO_MEMORY;
        if (int32_t code = parseRSTokenOutCLOB(ctx, reply, r.pRSTokenOut, layout)) return code;
    }
    return 0;
}

// ---- releasing ---------------------------------------------------------------------------------

void freeChildTypeOutList(_ZOR_CHILDTYPE_OUTSTRUCT* list, int16_t count) {
    // Releases from the bottom up: the child types of each component, then the component array,
    // then this list, since each count and pointer is read from a block that is freed afterwards.
    // The count has to be the one the array was allocated for. The blocks go to std::free, so they
    // have to come from the malloc family.
    if (!list) return;
    for (int16_t i = 0; i < count; ++i) {
        auto* components = static_cast<_ZORCOMPONENT_OUTSTRUCT*>(list[i].pComponentOut);
        if (!components) continue;
        for (int16_t k = 0; k < list[i].sNumOfComponentIDs; ++k)
            freeChildTypeOutList(components[k].pChildTypeOut, components[k].sNumOfChildTypes);
        std::free(components);
    }
    std::free(list);
}

void freeResourceURLList(_ZOR_RESOURCEURL_OUTSTRUCT* list, int16_t count) {
    if (!list) return;
    for (int16_t i = 0; i < count; ++i) {
        // std::free accepts null, so the pointer for the layout that was not used needs no test.
        // The create replicas own nothing further, while each update replica owns its pReplica.
        std::free(list[i].pCrtReplica);
        if (_ZOR_UPDATE_REPLICA_OUTSTRUCT* replicas = list[i].pUpdReplica) {
            for (int16_t k = 0; k < list[i].sNumOfReplicas; ++k) std::free(replicas[k].pReplica);
            std::free(replicas);
        }
    }
    std::free(list);
}

void freeRSTokenOut(_ZOR_RSTOKEN_OUTSTRUCT* token) {
    if (!token) return;
    // The URL count is read from the token, so the token itself has to go last.
    freeResourceURLList(token->pURLOut, token->sNumOfURLs);
    std::free(token);
}

// Leaves the record itself alone, for items that sit inside an array and cannot be freed one by
// one. Both pointers are cleared afterwards, so a second call on the same record finds nothing to
// release.
void freeCommonItemOutBelow(_ZOR_COMMON_ITEM_OUTSTRUCT* item) {
    if (!item) return;
    freeChildTypeOutList(item->pChildTypeOut, item->sNumOfChildTypes);
    freeRSTokenOut(item->pRSTokenOut);
    item->pChildTypeOut = nullptr;
    item->pRSTokenOut = nullptr;
}

// For an item with a block of its own, as allocateOne gives for pDocItemOut and pPartItemOut. Null
// is accepted: the first call returns at once and std::free ignores it. An element of an array
// must go through freeItemOutList instead.
void freeCommonItemOut(_ZOR_COMMON_ITEM_OUTSTRUCT* item) {
    freeCommonItemOutBelow(item);
    std::free(item);
}

void freeItemOutList(_ZOR_COMMON_ITEM_OUTSTRUCT* list, int16_t count) {
    if (!list) return;
    // The items share one block, so only what hangs below them is freed here, and the block once
    // at the end.
    for (int16_t i = 0; i < count; ++i) freeCommonItemOutBelow(&list[i]);
    std::free(list);
}

void freePartOutList(_ZOR_PART_OUTSTRUCT* list, int16_t count) {
    if (!list) return;
    // The parts share one block, but each part's item was allocated singly and is freed whole.
    for (int16_t i = 0; i < count; ++i) freeCommonItemOut(list[i].pPartItemOut);
    std::free(list);
}

void freeDocPartOutList(_ZOR_COMMON_DOCPART_OUTSTRUCT* list, int16_t count) {
    if (!list) return;
    // Entries that parsing never reached have both pointers null, and both calls accept that, so a
    // list that was filled only in part is released by its full count.
    for (int16_t i = 0; i < count; ++i) {
        freeCommonItemOut(list[i].pDocItemOut);
        freePartOutList(list[i].pPartOut, list[i].sNumOfParts);
    }
    std::free(list);
}

void freeRSItemList(_ZOR_RSITEM_OUTSTRUCT* list, int16_t count) {
    if (!list) return;
    // Each entry owns just its token record, with the URLs and replicas below it; the texts and
    // numbers sit in the list's own block.
    for (int16_t i = 0; i < count; ++i) freeRSTokenOut(list[i].pRSTokenOut);
    std::free(list);
}

}  // namespace zor::instruct
