// Whole item-type definitions read back: the item types of a list of ids in one language and, as a
// detail mask asks, nine kinds of child definitions, from one procedure call that answers one result
// set per kind asked for, strictly in the order of the kinds.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <type_traits>

#include "runtime/admin.h"
#include "runtime/columns.h"

using namespace zor;

namespace {

using ItemType = _ZORGETITEMTYPE_STRUCT;
using CompType = _ZORGETCOMPTYPE_STRUCT;
using CompAttr = _ZORGETCOMPATTR_STRUCT;
using CompView = _ZORGETCOMPVIEW_STRUCT;
using ViewAttr = _ZORGETVIEWATTR_STRUCT;
using ITView = _ZORGETITVIEW_STRUCT;
using TextIndex = _ZORGETTEXTINDEX_STRUCT;
using AutoLink = _ZORGETAUTOLINK_STRUCT;
using ForeignKey = _ZORGETFOREIGNKEYS_STRUCT;
using Relation = _ZORGETITEMTYPEREL_STRUCT;

constexpr const char* kFunction = "ZORGetItemType";
// The counts on element [0] are 16-bit.
constexpr size_t kMaxRows = 32767;

// Designated initialiser: just the fetch label is given, and the other members of StepLabels keep
// their defaults.
const StepLabels kLabels{.fetch = "SQL Fetch"};

// ---- the columns of the ten sets ----------------------------------------------------------------
// A column without an indicator (Refused) fails the fetch on a NULL; the others say what a NULL gives.

constexpr OnNull R = OnNull::Refused;

// Each entry pairs a result-set column, numbered from 1, with the offset of the field it fills;
// texts also give the size of the field, terminator included, so 33 leaves room for 32 characters.
// Nothing ties an entry to the field's C type, so col::i16 or col::i32 has to match the declared
// width or the fetch writes the wrong number of bytes. Column 15 goes through i16to32, so the
// width can't be read off the s prefix of sSegmentId. szProcessName, column 24, is the one field
// here that may arrive as NULL.
const ColumnSpec kItemTypeColumns[] = {
    col::text(1, offsetof(ItemType, szKeywordName), 33, 0, R),
    col::text(2, offsetof(ItemType, szKeywordDesc), 255, 0, R),
    col::i32(3, offsetof(ItemType, lItemTypeId), R),
    col::i16(4, offsetof(ItemType, sItemTypeClass), R),
    col::i16(5, offsetof(ItemType, sItemLevelAclFlag), R),
    col::i32(6, offsetof(ItemType, lItemTypeAclCode), R),
    col::i16(7, offsetof(ItemType, sDfltRmCode), R),
    col::i16(8, offsetof(ItemType, sDfltCollCode), R),
    col::i16(9, offsetof(ItemType, sDfltPrefchCollCode), R),
    col::i16(10, offsetof(ItemType, sDfltRetentionUnit), R),
    col::i32(11, offsetof(ItemType, lDfltItemRetention), R),
    col::i32(12, offsetof(ItemType, lDfltQUBObjectId), R),
    col::i16(13, offsetof(ItemType, sAutoLinkEnable), R),
    col::i16(14, offsetof(ItemType, sAutoLinkSMS), R),
    col::i16to32(15, offsetof(ItemType, sSegmentId), R),
    col::i32(16, offsetof(ItemType, lSegmentThreshhold), R),
    col::i16(17, offsetof(ItemType, sPartitionId), R),
    col::i32(18, offsetof(ItemType, lPartitionThreshhold), R),
    col::i16(19, offsetof(ItemType, sVersionControl), R),
    col::i16(20, offsetof(ItemType, sVersionMax), R),
    col::i16(21, offsetof(ItemType, sItemEventFlag), R),
    col::text(22, offsetof(ItemType, szUserID), 33, 0, R),
    col::text(23, offsetof(ItemType, szChangedTS), 27, 0, R),
    col::text(24, offsetof(ItemType, szProcessName), 33),
    col::i32(25, offsetof(ItemType, lDfltPriority), R),
};

// Rows for every requested item type arrive in one flat array, so lItemTypeId is what ties a
// component type to its owner; both dump functions rely on that, and on lCompTypeId to reach
// attributes and foreign keys.
const ColumnSpec kCompTypeColumns[] = {
    col::text(1, offsetof(CompType, szKeywordName), 33, 0, R),
    col::text(2, offsetof(CompType, szKeywordDesc), 255, 0, R),
    col::i32(3, offsetof(CompType, lCompTypeId), R),
    col::i32(4, offsetof(CompType, lItemTypeId), R),
    col::i32(5, offsetof(CompType, lParentCompTypeId), R),
    col::i16(6, offsetof(CompType, sCardinalityMin), R),
    col::i16(7, offsetof(CompType, sCardinalityMax), R),
    col::i16(8, offsetof(CompType, sDeleteRule), R),
    col::i16(9, offsetof(CompType, sCompTypeClass), R),
    col::text(10, offsetof(CompType, szUserID), 33, 0, R),
    col::text(11, offsetof(CompType, szChangedTS), 27, 0, R),
};

// szTargetTableName and sDeleteRule have no column.
const ColumnSpec kCompAttrColumns[] = {
    col::i32(1, offsetof(CompAttr, lItemTypeId), R),
    col::i32(2, offsetof(CompAttr, lCompTypeId), R),
    col::i32(3, offsetof(CompAttr, lAttributeId), R),
    col::i32(4, offsetof(CompAttr, lCompositeAttrId), R),
    col::i16(5, offsetof(CompAttr, sSequenceNum), R),
    col::i16(6, offsetof(CompAttr, sAttrFlags), R),
    col::i16(7, offsetof(CompAttr, sDefaultType), R),
    col::i32(8, offsetof(CompAttr, lMinimumValue), R),
    col::i32(9, offsetof(CompAttr, lMaximumValue), R),
    col::text(10, offsetof(CompAttr, szDefaultValue), 257),
    col::i16(11, offsetof(CompAttr, sBaseViewAttrFlags), R),
};

// sNumViewAttrs and pViewAttrs have no column.
const ColumnSpec kCompViewColumns[] = {
    col::text(1, offsetof(CompView, szKeywordName), 33, 0, R),
    col::text(2, offsetof(CompView, szKeywordDesc), 255, 0, R),
    col::i32(3, offsetof(CompView, lCompViewId), R),
    col::i32(4, offsetof(CompView, lCompTypeId), R),
    col::i16(5, offsetof(CompView, sSegmentId), R),
    col::i32(6, offsetof(CompView, lItemTypeId), R),
    col::text(7, offsetof(CompView, szCompViewName), 33, 0, R),
    col::text(8, offsetof(CompView, szAccessModuleName), 9, 0, R),
    col::i16(9, offsetof(CompView, sAccessModuleStatus), R),
    col::i32(10, offsetof(CompView, lAccessModuleResult), R),
    col::i16(11, offsetof(CompView, sAccessModuleVers), R),
    col::text(12, offsetof(CompView, szPrevAccessModule), 9, 0, R),
    col::text(13, offsetof(CompView, szUserID), 33, 0, R),
    col::text(14, offsetof(CompView, szChangedTS), 27, 0, R),
    col::i32(15, offsetof(CompView, lParentCompViewId), R),
};

// Columns 5 and 6 fill the fields in the opposite order.
const ColumnSpec kViewAttrColumns[] = {
    col::i32(1, offsetof(ViewAttr, lItemTypeId), R),
    col::i32(2, offsetof(ViewAttr, lCompViewId), R),
    col::i32(3, offsetof(ViewAttr, lAttributeId), R),
    col::i32(4, offsetof(ViewAttr, lCompositeAttrId), R),
    col::i16(5, offsetof(ViewAttr, sSequenceNum), R),
    col::i16(6, offsetof(ViewAttr, sAttrFlags), R),
    col::i16(7, offsetof(ViewAttr, sOperator), R),
    col::text(8, offsetof(ViewAttr, szCompareValue), 255),
    col::i16(9, offsetof(ViewAttr, sCompAttrFlags), R),
    col::i32(10, offsetof(ViewAttr, lCompMinValue), R),
    col::i32(11, offsetof(ViewAttr, lCompMaxValue), R),
    col::i16(12, offsetof(ViewAttr, sCompDefaultType), R),
    col::text(13, offsetof(ViewAttr, szCompDefaultValue), 257),
};

// The user id is fetched into 33 bytes of its 257-byte field: at most 32 characters.
const ColumnSpec kITViewColumns[] = {
    col::i32(1, offsetof(ITView, lItemTypeId), R),
    col::i32(2, offsetof(ITView, lItemTypeViewId), R),
    col::i32(3, offsetof(ITView, lCompViewId), R),
    col::i32(4, offsetof(ITView, lACLCode), R),
    col::text(5, offsetof(ITView, szUserId), sizeof ITView::szUserId, 33, R),
    col::text(6, offsetof(ITView, szCreated), 27, 0, R),
};

// The settings the server leaves unset: -1 for a number, "" for a text.
constexpr OnNull M = OnNull::MinusOne;
// The two ids refuse NULL because they tie the configuration to its item type and component type;
// every other column tolerates it. A row with a NULL in column 3 is kept, with lCCSID set to -1,
// while a NULL in column 1 fails the fetch and with it the whole call.
const ColumnSpec kTextIndexColumns[] = {
    col::i32(1, offsetof(TextIndex, lItemTypeId), R),
    col::i32(2, offsetof(TextIndex, lCompTypeId), R),
    col::i32(3, offsetof(TextIndex, lCCSID), M),
    col::i32(4, offsetof(TextIndex, lModelCCSID), M),
    col::i32(5, offsetof(TextIndex, lMinChanges), M),
    col::i32(6, offsetof(TextIndex, lCommitCount), M),
    col::text(7, offsetof(TextIndex, szRukLanguage), 6),
    col::text(8, offsetof(TextIndex, szFormat), 31),
    col::text(9, offsetof(TextIndex, szColumnName), 19),
    col::text(10, offsetof(TextIndex, szIndexName), 19),
    col::text(11, offsetof(TextIndex, szSchemaName), 129),
    col::text(12, offsetof(TextIndex, szUpdateFreq), 301),
    col::text(13, offsetof(TextIndex, szIndexDir), 255),
    col::text(14, offsetof(TextIndex, szWorkingDir), 255),
    col::text(15, offsetof(TextIndex, szModelName), 255),
    col::text(16, offsetof(TextIndex, szModelFile), 255),
    col::text(17, offsetof(TextIndex, szUDFName), 19),
    col::text(18, offsetof(TextIndex, szUDFSchema), 129),
};

// All eight columns refuse NULL, so a single NULL makes readSet fail and the caller roll back; no
// partial list of rules is handed out. A rule carries both a source and a target item type, and
// the trace files it under the source.
const ColumnSpec kAutoLinkColumns[] = {
    col::i32(1, offsetof(AutoLink, lSourceItemTypeId), R),
    col::i32(2, offsetof(AutoLink, lSourceCompTypeId), R),
    col::i32(3, offsetof(AutoLink, lTargetItemTypeId), R),
    col::i32(4, offsetof(AutoLink, lTargetCompTypeId), R),
    col::i32(5, offsetof(AutoLink, lLinkType), R),
    col::i32(6, offsetof(AutoLink, lAttributeId), R),
    col::i32(7, offsetof(AutoLink, lCompositeAttrId), R),
    col::i16(8, offsetof(AutoLink, sSequenceNum), R),
};

// The columns fill the fields out of order; the constraint name is never NULL, the column name, the
// schema and the target table each empty on its own NULL.
const ColumnSpec kForeignKeyColumns[] = {
    col::i32(1, offsetof(ForeignKey, lSrcCompTypeId), R),
    col::i32(2, offsetof(ForeignKey, lSrcAttrId), R),
    col::i32(3, offsetof(ForeignKey, lSrcAttrGroupId), R),
    col::i16(4, offsetof(ForeignKey, sColumnSeq), R),
    col::i32(5, offsetof(ForeignKey, lTargetCompTypeId), R),
    col::i32(6, offsetof(ForeignKey, lTargetAttrId), R),
    col::i32(7, offsetof(ForeignKey, lTargetAttrGroupId), R),
    col::text(8, offsetof(ForeignKey, szColumnName), 19),
    col::i16(9, offsetof(ForeignKey, sDeleteRule), R),
    col::i16(10, offsetof(ForeignKey, sUpdateRule), R),
    col::text(11, offsetof(ForeignKey, szConstraintName), 19, 0, R),
    col::text(12, offsetof(ForeignKey, szTableSchemaName), 129),
    col::text(13, offsetof(ForeignKey, szTargetTableName), 19),
};

// Both ends of the relation are item types. The trace matches on lSrcItemTypeId, so a relation in
// which a requested type is just the target is fetched but not dumped under that type.
const ColumnSpec kRelationColumns[] = {
    col::i32(1, offsetof(Relation, lSrcItemTypeId), R),
    col::i32(2, offsetof(Relation, lTgtItemTypeId), R),
    col::i16(3, offsetof(Relation, sDfltRMCode), R),
    col::i16(4, offsetof(Relation, sDfltCollCode), R),
    col::i32(5, offsetof(Relation, lDfltACLCode), R),
    col::i16(6, offsetof(Relation, sDfltPrefchCollCode), R),
    col::i16(7, offsetof(Relation, sVersionControl), R),
};

// ---- the sets ---------------------------------------------------------------------------------

// Sets the count and the array of a child set on element [0].
using Hang = void (*)(ItemType& first, void* rows, int16_t count);
// Count and Pointer are pointers to members of ItemType, fixed at compile time. Each pair
// therefore yields a separate plain function with the same signature, which is what lets kSets
// keep them in one column although the arrays have different row types. A count paired with the
// wrong array would still compile, so the two arguments have to be kept together by hand.
template <auto Count, auto Pointer>
void hang(ItemType& first, void* rows, int16_t count) {
    // The count is 16-bit, which holds because readSet lets no set past kMaxRows.
    first.*Count = count;
    // decltype of first.*Pointer is a reference to the pointer type, because the expression is an
    // lvalue; removing the reference leaves a type such as CompType* that a void* can be cast to.
    first.*Pointer = static_cast<std::remove_reference_t<decltype(first.*Pointer)>>(rows);
}

// One result set, described as data so that the read loop needs no code per kind. The position in
// kSets matters as much as the content: element i is read into rows[i], and the loop advances the
// cursor in table order. A new kind needs its own mask bit, a column table, a hang instantiation
// and the place in the table that matches the server's order.
struct DetailSet {
    int16_t bit;             // the mask bit that asks for it (0: always read)
    const char* fetchLabel;  // the flow entry before its rows
    const char* name;        // in the error entry of a set of too many rows
    RowSchema schema;
    Hang hang;               // null for the item types
};

// Row has to be named by the caller, while N is deduced from the table. A ColumnSpec holds offsets
// without their struct, so the compiler can't notice a Row that differs from the struct used in
// the table's offsetof; the row size would then be wrong for those offsets.
template <class Row, size_t N>
constexpr RowSchema schema(const ColumnSpec (&columns)[N], int32_t stamp) {
    // rowSize is the full size of the struct, so consecutive rows form an ordinary C array that
    // can be indexed as types[t]. The same row limit goes into every schema, the item types
    // included, although their count is returned in lParam1 and not in a 16-bit field.
    return {.columns = columns, .rowSize = sizeof(Row), .stamp = stamp, .maxRows = kMaxRows};
}

// In the order the server sends them.
const DetailSet kSets[] = {
    {0, "SQLFetch Item Type Definitions List", "item types",
     schema<ItemType>(kItemTypeColumns, ZOR_STRUCTID_GET_ITEM_TYPE), nullptr},
    {ZOR_ITDETAIL_COMP_TYPES, "SQLFetch Component Type List", "component types",
     schema<CompType>(kCompTypeColumns, ZOR_STRUCTID_GET_COMP_TYPE),
     hang<&ItemType::sNumCompTypes, &ItemType::pCompTypeDefs>},
    {ZOR_ITDETAIL_COMP_ATTRS, "SQLFetch Composite Attribute List", "component attributes",
     schema<CompAttr>(kCompAttrColumns, ZOR_STRUCTID_GET_COMP_ATTR), hang<&ItemType::sNumCompAttrs, &ItemType::pCompAttrs>},
    {ZOR_ITDETAIL_COMP_VIEWS, "SQLFetch Component View Definition List", "component views",
     schema<CompView>(kCompViewColumns, ZOR_STRUCTID_GET_COMP_VIEW),
     hang<&ItemType::sNumCompViews, &ItemType::pCompViewDefs>},
    {ZOR_ITDETAIL_VIEW_ATTRS, "SQLFetch Composite Attribute List", "view attributes",
     schema<ViewAttr>(kViewAttrColumns, ZOR_STRUCTID_GET_VIEW_ATTR), hang<&ItemType::sNumViewAttrs, &ItemType::pViewAttrs>},
    {ZOR_ITDETAIL_IT_VIEWS, "SQLFetch ITViews", "item-type views", schema<ITView>(kITViewColumns, ZOR_STRUCTID_GET_IT_VIEW),
     hang<&ItemType::sNumITViews, &ItemType::pITViewInfo>},
    {ZOR_ITDETAIL_TEXT_INDEX, "SQLFetch TextIndexConfig", "text-index configurations",
     schema<TextIndex>(kTextIndexColumns, ZOR_STRUCTID_GET_TEXT_INDEX),
     hang<&ItemType::sNumTextIndexConf, &ItemType::pTextIndexConfInfo>},
    {ZOR_ITDETAIL_AUTOLINKS, "SQLFetch AutoLink", "auto-link rules",
     schema<AutoLink>(kAutoLinkColumns, ZOR_STRUCTID_GET_AUTOLINK), hang<&ItemType::sNumAutoLink, &ItemType::pAutoLinkInfo>},
    {ZOR_ITDETAIL_FOREIGN_KEYS, "SQLFetch Foreign Keys", "foreign keys",
     schema<ForeignKey>(kForeignKeyColumns, ZOR_STRUCTID_GET_FOREIGN_KEYS),
     hang<&ItemType::sNumForeignKeys, &ItemType::pForeignKeys>},
    {ZOR_ITDETAIL_RELATIONS, "SQLFetch Item Type Relationships", "item-type relations",
     schema<Relation>(kRelationColumns, ZOR_STRUCTID_GET_ITEM_TYPE_REL),
     hang<&ItemType::sNumItemTypeRels, &ItemType::pItemTypeRelInfo>},
};
// Taken from the table, so the array of holders in ZORGetItemType grows with it and rows[i] keeps
// matching kSets[i].
constexpr size_t kSetCount = std::size(kSets);

// Both alternatives are tested in one step: the result is true when the mask shares a bit with
// this kind or with ZOR_ITDETAIL_ALL. A mask of 0 asks for no child set. The item types have bit 0
// and are not tested here, since the loop reads them unconditionally.
bool asked(int16_t mask, int16_t bit) { return (mask & (bit | ZOR_ITDETAIL_ALL)) != 0; }

// Binds and fetches one set into `rows`. Returns lRC: 0, 7015 (a failed binding or fetch, or more
// rows than the counts hold: the error entry names the set) or 7000.
int32_t readSet(Call& call, const DetailSet& set, HeldRows& rows) {
    // The reader is local to this call, and so are the column buffers it binds; that is why the
    // columns have to be unbound before it goes out of scope.
    RowReader reader(call, set.schema);
    // A failed binding skips the fetch but still reaches unbindColumns below, because some columns
    // may already have been bound.
    if (reader.bind() == 0) {
        if (call.traceOn(ZOR_TRACE_FLOW)) call.trace(set.fetchLabel);
        // The per-row callback is empty because the column table alone fills a row; no field here
        // needs further work after the fetch. Rows reach the caller's holder at the End case and
        // nowhere else, so after a failure `rows` is left as it was passed in.
        switch (reader.readAll([](void*) {})) {
            case RowReader::Fetched::End: reader.handOut(rows.rows); break;
            case RowReader::Fetched::OverCap:
                // Building the message may need memory, so it runs inside traceOrLose. For the
                // component types the entry reads "More than 32767 rows of component types".
                traceOrLose([&] {
                    call.failWith(ZOR_RC_SQL_ERROR, format("More than %zu rows of %s", kMaxRows, set.name).c_str());
                });
                // Set again outside traceOrLose, so that the return code is right even when the
                // error entry could not be written. Without it the caller could take an oversized
                // set for a good one.
                call.rc()->lRC = ZOR_RC_SQL_ERROR;
                break;
            default: break;  // the fetch failed or no memory was left: lRC says which
        }
    }
    // The next set binds buffers of its own; none may point into this reader's.
    call.unbindColumns();
    // The code is read back from the shared return structure, where the binding, the fetch and the
    // over-limit case all leave their result; the caller needs no other sign of failure.
    return call.rc()->lRC;
}

// ---- the dumps ----------------------------------------------------------------------------------

const TracedField kItemTypeDump[] = {
    {"lStruct              ", offsetof(ItemType, lStruct), 4},
    {"szKeywordName        ", offsetof(ItemType, szKeywordName), 33, true},
    {"szKeywordDesc        ", offsetof(ItemType, szKeywordDesc), 255, true},
    {"lItemTypeId          ", offsetof(ItemType, lItemTypeId), 4},
    {"szLanguageCode       ", offsetof(ItemType, szLanguageCode), 4, true},
    {"szTypeName           ", offsetof(ItemType, szTypeName), 33, true},
    {"szTypeDesc           ", offsetof(ItemType, szTypeDesc), 255, true},
    {"sItemTypeClass       ", offsetof(ItemType, sItemTypeClass), 2},
    {"sItemLevelAclFlag    ", offsetof(ItemType, sItemLevelAclFlag), 2},
    {"lItemTypeAclCode     ", offsetof(ItemType, lItemTypeAclCode), 4},
    {"sDfltRmCode          ", offsetof(ItemType, sDfltRmCode), 2},
    {"sDfltCollCode        ", offsetof(ItemType, sDfltCollCode), 2},
    {"sDfltPrefchCollCode  ", offsetof(ItemType, sDfltPrefchCollCode), 2},
    {"sDfltRetentionUnit   ", offsetof(ItemType, sDfltRetentionUnit), 2},
    {"lDfltItemRetention   ", offsetof(ItemType, lDfltItemRetention), 4},
    {"sAutoLinkEnable      ", offsetof(ItemType, sAutoLinkEnable), 2},
    {"lSegmentThreshhold   ", offsetof(ItemType, lSegmentThreshhold), 4},
    {"lPartitionThreshhold ", offsetof(ItemType, lPartitionThreshhold), 4},
    {"sVersionControl      ", offsetof(ItemType, sVersionControl), 2},
    {"sVersionMax          ", offsetof(ItemType, sVersionMax), 2},
    {"szUserID             ", offsetof(ItemType, szUserID), 33, true},
    {"szChangedTS          ", offsetof(ItemType, szChangedTS), 27, true},
};
// Labels are padded to 21 characters so that the values line up in the trace. The sizes repeat the
// widths of the fields, 4 for a 32-bit and 2 for a 16-bit number, and `true` marks a text. A field
// whose width changes has to be changed both here and in the column table.
const TracedField kCompTypeDump[] = {
    {"lStruct              ", offsetof(CompType, lStruct), 4},
    {"szKeywordName        ", offsetof(CompType, szKeywordName), 33, true},
    {"szKeywordDesc        ", offsetof(CompType, szKeywordDesc), 255, true},
    {"lCompTypeId          ", offsetof(CompType, lCompTypeId), 4},
    {"lItemTypeId          ", offsetof(CompType, lItemTypeId), 4},
    {"lParentCompTypeId    ", offsetof(CompType, lParentCompTypeId), 4},
    {"sCardinalityMin      ", offsetof(CompType, sCardinalityMin), 2},
    {"sCardinalityMax      ", offsetof(CompType, sCardinalityMax), 2},
    {"sDeleteRule          ", offsetof(CompType, sDeleteRule), 2},
    {"sCompTypeClass       ", offsetof(CompType, sCompTypeClass), 2},
    {"szUserID             ", offsetof(CompType, szUserID), 33, true},
    {"szChangedTS          ", offsetof(CompType, szChangedTS), 27, true},
};
// szTargetTableName and sDeleteRule are traced although no column fills them, so what they show
// does not come from the server. In the other direction, lItemTypeId and sBaseViewAttrFlags are
// fetched but not traced.
const TracedField kCompAttrDump[] = {
    {"lStruct              ", offsetof(CompAttr, lStruct), 4},
    {"lCompTypeId          ", offsetof(CompAttr, lCompTypeId), 4},
    {"lAttributeId         ", offsetof(CompAttr, lAttributeId), 4},
    {"lCompositeAttrId     ", offsetof(CompAttr, lCompositeAttrId), 4},
    {"sSequenceNum         ", offsetof(CompAttr, sSequenceNum), 2},
    {"sAttrFlags           ", offsetof(CompAttr, sAttrFlags), 2},
    {"szTargetTableName    ", offsetof(CompAttr, szTargetTableName), 19, true},
    {"sDefaultType         ", offsetof(CompAttr, sDefaultType), 2},
    {"lMinimumValue        ", offsetof(CompAttr, lMinimumValue), 4},
    {"lMaximumValue        ", offsetof(CompAttr, lMaximumValue), 4},
    {"szDefaultValue       ", offsetof(CompAttr, szDefaultValue), 257, true},
    {"sDeleteRule          ", offsetof(CompAttr, sDeleteRule), 2},
};
// Covers all fifteen fetched columns. sSegmentId is traced as 2 bytes, in step with the col::i16
// that fills it in this struct.
const TracedField kCompViewDump[] = {
    {"lStruct              ", offsetof(CompView, lStruct), 4},
    {"szKeywordName        ", offsetof(CompView, szKeywordName), 33, true},
    {"szKeywordDesc        ", offsetof(CompView, szKeywordDesc), 255, true},
    {"lCompViewId          ", offsetof(CompView, lCompViewId), 4},
    {"lCompTypeId          ", offsetof(CompView, lCompTypeId), 4},
    {"sSegmentId           ", offsetof(CompView, sSegmentId), 2},
    {"lItemTypeId          ", offsetof(CompView, lItemTypeId), 4},
    {"szCompViewName       ", offsetof(CompView, szCompViewName), 33, true},
    {"szAccessModuleName   ", offsetof(CompView, szAccessModuleName), 9, true},
    {"sAccessModuleStatus  ", offsetof(CompView, sAccessModuleStatus), 2},
    {"lAccessModuleResult  ", offsetof(CompView, lAccessModuleResult), 4},
    {"sAccessModuleVers    ", offsetof(CompView, sAccessModuleVers), 2},
    {"szPrevAccessModule   ", offsetof(CompView, szPrevAccessModule), 9, true},
    {"szUserID             ", offsetof(CompView, szUserID), 33, true},
    {"szChangedTS          ", offsetof(CompView, szChangedTS), 27, true},
    {"lParentCompViewId    ", offsetof(CompView, lParentCompViewId), 4},
};
// A shortened view of the row: the owning item type and the five fields copied from the component
// attribute (flags, minimum, maximum, default type, default value) are fetched but left out of the
// trace.
const TracedField kViewAttrDump[] = {
    {"lStruct              ", offsetof(ViewAttr, lStruct), 4},
    {"lCompViewId          ", offsetof(ViewAttr, lCompViewId), 4},
    {"lAttributeId         ", offsetof(ViewAttr, lAttributeId), 4},
    {"lCompositeAttrId     ", offsetof(ViewAttr, lCompositeAttrId), 4},
    {"sAttrFlags           ", offsetof(ViewAttr, sAttrFlags), 2},
    {"sSequenceNum         ", offsetof(ViewAttr, sSequenceNum), 2},
    {"sOperator            ", offsetof(ViewAttr, sOperator), 2},
    {"szCompareValue       ", offsetof(ViewAttr, szCompareValue), 255, true},
};
// The user id and the creation time are fetched but not traced, so an empty-looking entry says
// nothing about them.
const TracedField kITViewDump[] = {
    {"lStruct              ", offsetof(ITView, lStruct), 4},
    {"lItemTypeId          ", offsetof(ITView, lItemTypeId), 4},
    {"lItemTypeViewId      ", offsetof(ITView, lItemTypeViewId), 4},
    {"lCompViewId          ", offsetof(ITView, lCompViewId), 4},
    {"lACLCode             ", offsetof(ITView, lACLCode), 4},
};
// Settings the server left NULL show up here as -1 or as an empty text, as kTextIndexColumns
// defines them; the trace can't tell them from a stored -1 or a stored empty text.
const TracedField kTextIndexDump[] = {
    {"lStruct              ", offsetof(TextIndex, lStruct), 4},
    {"lItemTypeId          ", offsetof(TextIndex, lItemTypeId), 4},
    {"lCompTypeId          ", offsetof(TextIndex, lCompTypeId), 4},
    {"lCCSID               ", offsetof(TextIndex, lCCSID), 4},
    {"lModelCCSID          ", offsetof(TextIndex, lModelCCSID), 4},
    {"lMinChanges          ", offsetof(TextIndex, lMinChanges), 4},
    {"lCommitCount         ", offsetof(TextIndex, lCommitCount), 4},
    {"szRukLanguage        ", offsetof(TextIndex, szRukLanguage), 6, true},
    {"szFormat             ", offsetof(TextIndex, szFormat), 31, true},
    {"szColumnName         ", offsetof(TextIndex, szColumnName), 19, true},
    {"szIndexName          ", offsetof(TextIndex, szIndexName), 19, true},
    {"szSchemaName         ", offsetof(TextIndex, szSchemaName), 129, true},
    {"szUpdateFreq         ", offsetof(TextIndex, szUpdateFreq), 301, true},
    {"szIndexDir           ", offsetof(TextIndex, szIndexDir), 255, true},
    {"szWorkingDir         ", offsetof(TextIndex, szWorkingDir), 255, true},
    {"szModelName          ", offsetof(TextIndex, szModelName), 255, true},
    {"szModelFile          ", offsetof(TextIndex, szModelFile), 255, true},
    {"szUDFName            ", offsetof(TextIndex, szUDFName), 19, true},
    {"szUDFSchema          ", offsetof(TextIndex, szUDFSchema), 129, true},
};
// All eight fetched columns, in the order in which they are fetched.
const TracedField kAutoLinkDump[] = {
    {"lStruct              ", offsetof(AutoLink, lStruct), 4},
    {"lSourceItemTypeId    ", offsetof(AutoLink, lSourceItemTypeId), 4},
    {"lSourceCompTypeId    ", offsetof(AutoLink, lSourceCompTypeId), 4},
    {"lTargetItemTypeId    ", offsetof(AutoLink, lTargetItemTypeId), 4},
    {"lTargetCompTypeId    ", offsetof(AutoLink, lTargetCompTypeId), 4},
    {"lLinkType            ", offsetof(AutoLink, lLinkType), 4},
    {"lAttributeId         ", offsetof(AutoLink, lAttributeId), 4},
    {"lCompositeAttrId     ", offsetof(AutoLink, lCompositeAttrId), 4},
    {"sSequenceNum         ", offsetof(AutoLink, sSequenceNum), 2},
};
// Holds all thirteen fetched columns, but in an order other than that of the result set; compare
// by label, not by position, when checking a trace against kForeignKeyColumns.
const TracedField kForeignKeyDump[] = {
    {"lStruct              ", offsetof(ForeignKey, lStruct), 4},
    {"lSrcCompTypeId       ", offsetof(ForeignKey, lSrcCompTypeId), 4},
    {"lSrcAttrId           ", offsetof(ForeignKey, lSrcAttrId), 4},
    {"lSrcAttrGroupId      ", offsetof(ForeignKey, lSrcAttrGroupId), 4},
    {"szConstraintName     ", offsetof(ForeignKey, szConstraintName), 19, true},
    {"sDeleteRule          ", offsetof(ForeignKey, sDeleteRule), 2},
    {"sUpdateRule          ", offsetof(ForeignKey, sUpdateRule), 2},
    {"lTargetCompTypeId    ", offsetof(ForeignKey, lTargetCompTypeId), 4},
    {"szTargetTableName    ", offsetof(ForeignKey, szTargetTableName), 19, true},
    {"szTableSchemaName    ", offsetof(ForeignKey, szTableSchemaName), 129, true},
    {"sColumnSeq           ", offsetof(ForeignKey, sColumnSeq), 2},
    {"lTargetAttrId        ", offsetof(ForeignKey, lTargetAttrId), 4},
    {"lTargetAttrGroupId   ", offsetof(ForeignKey, lTargetAttrGroupId), 4},
    {"szColumnName         ", offsetof(ForeignKey, szColumnName), 19, true},
};
// All seven fetched columns are traced; the entries for the default ACL code and the prefetch
// collection use the widths of their columns, 4 and 2.
const TracedField kRelationDump[] = {
    {"lStruct              ", offsetof(Relation, lStruct), 4},
    {"lSrcItemTypeId       ", offsetof(Relation, lSrcItemTypeId), 4},
    {"lTgtItemTypeId       ", offsetof(Relation, lTgtItemTypeId), 4},
    {"sDfltRMCode          ", offsetof(Relation, sDfltRMCode), 2},
    {"sDfltCollCode        ", offsetof(Relation, sDfltCollCode), 2},
    {"lDfltACLCode         ", offsetof(Relation, lDfltACLCode), 4},
    {"sDfltPrefchCollCode  ", offsetof(Relation, sDfltPrefchCollCode), 2},
    {"sVersionControl      ", offsetof(Relation, sVersionControl), 2},
};

// Writes the rows of a child array whose `key` is `id`, from the last to the first.
template <class Row>
void dumpMatching(const Call& call, const Row* rows, int16_t count, int32_t Row::*key, int32_t id,
                  std::span<const TracedField> fields) {
    // A count of 3 visits rows 2, 1 and 0. With a count of 0 the index starts at -1 and the loop
    // ends before `rows` is touched, so an empty set needs no test by the callers. The row index
    // is passed on together with sizeof(Row), so the trace finds the record from the start of the
    // array.
    for (int32_t i = count - 1; i >= 0; --i)
        if (rows[i].*key == id) traceRecord(call, "Input", rows, i, sizeof(Row), fields);
}

// Each item type with its component types and views, then the attributes of each component type
// and of each view.
void printDataStructures1(const Call& call, const ItemType* types, int32_t count) {
    // The child arrays hang on element [0] alone, whatever the number of item types, so they are
    // always reached through `first` and never through types[t]. This needs at least one element;
    // ZORGetItemType calls the dumps only when the item-type array is not null.
    const ItemType& first = types[0];
    for (int32_t t = 0; t < count; ++t) {
        traceRecord(call, "Input", types, t, sizeof(ItemType), kItemTypeDump);
        const int32_t id = types[t].lItemTypeId;
        dumpMatching(call, first.pCompTypeDefs, first.sNumCompTypes, &CompType::lItemTypeId, id, kCompTypeDump);
        dumpMatching(call, first.pCompViewDefs, first.sNumCompViews, &CompView::lItemTypeId, id, kCompViewDump);
    }
    // Attributes are selected by component type, so they are reached through the component types
    // and not in the loop over item types. If the mask asked for attributes but not for component
    // types, there is nothing to walk here and the attributes, though returned, are not traced.
    for (int32_t j = 0; j < first.sNumCompTypes; ++j)
        dumpMatching(call, first.pCompAttrs, first.sNumCompAttrs, &CompAttr::lCompTypeId,
                     first.pCompTypeDefs[j].lCompTypeId, kCompAttrDump);
    // The same dependence holds for views: view attributes appear in the trace only under a
    // component view that was read as well.
    for (int32_t j = 0; j < first.sNumCompViews; ++j)
        dumpMatching(call, first.pViewAttrs, first.sNumViewAttrs, &ViewAttr::lCompViewId,
                     first.pCompViewDefs[j].lCompViewId, kViewAttrDump);
}

// Each item type's views, text-index configurations, auto-link rules and relations, then the
// foreign keys of each component type.
void printDataStructures2(const Call& call, const ItemType* types, int32_t count) {
    // As in the first dump, every array is taken from element [0]. This function relies on nothing
    // the first one did, but the component types it walks at the end are traced only there.
    const ItemType& first = types[0];
    // The sets in this loop carry an item-type id of their own, so a direct match is enough. With
    // item types 7 and 9, for example, the views of 7 are followed by its configurations, rules
    // and relations before 9 begins.
    for (int32_t t = 0; t < count; ++t) {
        const int32_t id = types[t].lItemTypeId;
        dumpMatching(call, first.pITViewInfo, first.sNumITViews, &ITView::lItemTypeId, id, kITViewDump);
        dumpMatching(call, first.pTextIndexConfInfo, first.sNumTextIndexConf, &TextIndex::lItemTypeId, id,
                     kTextIndexDump);
        dumpMatching(call, first.pAutoLinkInfo, first.sNumAutoLink, &AutoLink::lSourceItemTypeId, id, kAutoLinkDump);
        dumpMatching(call, first.pItemTypeRelInfo, first.sNumItemTypeRels, &Relation::lSrcItemTypeId, id,
                     kRelationDump);
    }
    // A foreign key row has no item-type id, just lSrcCompTypeId, so it can be found only through
    // the component types. Keys read without the component types are returned to the caller but
    // not traced.
    for (int32_t j = 0; j < first.sNumCompTypes; ++j)
        dumpMatching(call, first.pForeignKeys, first.sNumForeignKeys, &ForeignKey::lSrcCompTypeId,
                     first.pCompTypeDefs[j].lCompTypeId, kForeignKeyDump);
}

// ---- the streams --------------------------------------------------------------------------------

const FieldSpec kIdRecord[] = {
    {ZOR_ELEM_ITEM_TYPE_ID, PARM_TYPE_LONG, offsetof(_ZORGETITAPI_STRUCT, lItemTypeID), 4}};
// As for the item-type ids, one 32-bit field is sent per record. Other members of the caller's
// struct are not sent, but they still count towards the stride, which buildStream takes from the
// struct's size.
const FieldSpec kPrivilegeRecord[] = {
    {ZOR_ELEM_PRIV_CODE, PARM_TYPE_LONG, offsetof(ZORPRIVARRAY_STRUCT, lPrivCode), 4}};

// Starts a stream and appends one element per record (none for a count of 0): 0 or the builder's
// code.
template <class Record>
int32_t buildStream(StreamHolder& stream, std::span<const FieldSpec> record, const Record* records, int32_t count) {
    // Starting comes first, and a failure returns before anything is appended to a stream that was
    // not set up.
    if (const int32_t code = stream.start()) return code;
    // Only the code of the append result is passed on. With a count of 0 the stream stays started
    // but empty, and it is still bound as a parameter, so the procedure gets the same number of
    // arguments either way.
    return appendRecords(stream.get(), record, records, count, sizeof(Record)).code;
}

}  // namespace

// Runs the procedure and turns its result sets into one linked answer. The two input lists become
// streams, the call is executed, each set that was asked for is read into a holder, and after the
// commit the item types go to pRC->pParam1 with their number in lParam1, the child arrays hanging
// on element [0]. Every array is held locally until the commit has succeeded, so an error on the
// way leaves the caller with no rows to release. After success the arrays have left their holders
// and belong to the caller.
extern "C" ZOR_API int32_t ZORGetItemType(void* hConnection, void* hSession, const char* pszLanguageCode,
                                          const int32_t* plNumItemTypeIDs, const _ZORGETITAPI_STRUCT* pGetITAPI,
                                          const short* psDetail, const int32_t* plNumPrivilegeCodes,
                                          const ZORPRIVARRAY_STRUCT* pPrivilegeCodes, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call(kFunction, hConnection, hSession, pRC);
        // Comes before anything that uses the connection. Nothing has been prepared at this point,
        // so the code is returned directly, without an exit step.
        if (call.check()) return call.check();
        call.setLabels(kLabels);
        call.setTimingLabel(" ");
        // The call is prepared before the arguments are checked, so a refusal further down has to
        // end through call.end and can't simply return.
        if (call.prepareCall("ZORGETITEMTYPE", 17) != 0) return pRC->lRC;
        // The arguments are traced before they are checked, so that the trace also shows a refused
        // call. For this reason the counts and the mask are handed over as pointers and not
        // dereferenced here.
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::text("LanguageCode   ", pszLanguageCode),
                                 tp::numAt("NumItemTypeIDs ", plNumItemTypeIDs), tp::numAt("Detail         ", psDetail)});

        // The counts and the mask are collected into one refusal with its exit entry; the language
        // and a list its count says will be read end the call at once.
        constexpr const char* kBadIdCount = "Invalid number of item type IDs";
        constexpr const char* kBadPrivilegeCount = "Invalid number of privilege codes";
        // Keeps what the Noted checks found, so that several of them can end in a single refusal.
        CheckState st(call);
        // The order of the entries matters: for each list the pointer to the count comes first,
        // then the count itself, then the records, whose check reads that same count. Five of the
        // eight entries belong to the Noted group; the language and the two record lists do not.
        // The language limit of 3 agrees with the size of the first marker below.
        const Check checks[] = {
            {.kind = CheckKind::Text, .arg = pszLanguageCode, .message = "Invalid pointer/length to Language Code",
             .limit = 3},
            {.kind = CheckKind::Pointer, .arg = plNumItemTypeIDs, .message = kBadIdCount, .end = End::Exit,
             .group = Group::Noted},
            {.kind = CheckKind::Count, .arg = plNumItemTypeIDs, .message = kBadIdCount, .end = End::Exit,
             .group = Group::Noted},
            {.kind = CheckKind::Records, .arg = pGetITAPI, .message = "Invalid pointer/length to Item Type ID list",
             .count = plNumItemTypeIDs, .recordSize = sizeof(_ZORGETITAPI_STRUCT)},
            {.kind = CheckKind::Pointer, .arg = psDetail, .message = "Invalid item type detail flag", .end = End::Exit,
             .group = Group::Noted},
            {.kind = CheckKind::Pointer, .arg = plNumPrivilegeCodes, .message = kBadPrivilegeCount,
             .end = End::Exit, .group = Group::Noted},
            {.kind = CheckKind::Count, .arg = plNumPrivilegeCodes, .message = kBadPrivilegeCount, .end = End::Exit,
             .group = Group::Noted},
            {.kind = CheckKind::Records, .arg = pPrivilegeCodes,
             .message = "Invalid pointer/length to Privilege Code list", .count = plNumPrivilegeCodes,
             .recordSize = sizeof(ZORPRIVARRAY_STRUCT)},
        };
        // From here on the two count pointers and the detail pointer may be dereferenced, as the
        // code below does without testing them again.
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        // Both holders exist before either stream is built, so the returns between here and the
        // execution need no release calls of their own, including the case where the first stream
        // was built and the second failed.
        StreamHolder ids(call.connection(), pRC, StreamHolder::Release::ParmFree);
        StreamHolder privileges(call.connection(), pRC, StreamHolder::Release::ParmFree);
        // The builder's code is not returned as it is; streamBuildFailed turns it, with a text
        // naming the list concerned, into the result of the call.
        if (const int32_t code = buildStream(ids, kIdRecord, pGetITAPI, *plNumItemTypeIDs))
            return call.streamBuildFailed(code, "Data stream build error on item types");
        if (const int32_t code = buildStream(privileges, kPrivilegeRecord, pPrivilegeCodes, *plNumPrivilegeCodes))
            return call.streamBuildFailed(code, "Data stream build error on priv codes");

        // The positions follow the procedure's arguments: language, id count, ids, detail mask,
        // privilege count, privileges. The array holds addresses, not copies, so the caller's
        // variables and both streams have to stay alive until the execution is over. The
        // const_casts are there because a marker takes a non-const pointer.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszLanguageCode), .size = 3},
            {.kind = MarkerKind::Integer, .value = const_cast<int32_t*>(plNumItemTypeIDs)},
            {.kind = MarkerKind::Stream, .value = ids.get()},
            {.kind = MarkerKind::SmallInt, .value = const_cast<short*>(psDetail)},
            {.kind = MarkerKind::Integer, .value = const_cast<int32_t*>(plNumPrivilegeCodes)},
            {.kind = MarkerKind::Stream, .value = privileges.get()},
        };
        if (bindMarkers(call, markers)) return pRC->lRC;  // at once
        // The result is kept in a variable so that both streams can be released before it is
        // tested; success and failure then share the same release. Reading the rows no longer
        // needs the input streams.
        const int32_t executed = call.execute("Call ZORget_ItemType");
        ids.release();
        privileges.release();
        if (executed != 0) return call.exit();  // rolled back

        // Any failure from here on rolls the work back; the rows read so far go with the holders.
        HeldRows rows[kSetCount];
        // The same mask was sent to the procedure and now decides which sets are expected back.
        // The two have to agree: if a set that was sent were skipped here, every later set would
        // be read with the column table of another kind.
        const int16_t mask = *psDetail;
        bool moreSets = true;  // the cursor is open on a set (no data closed it)
        // Suppose the mask asks for component views and foreign keys only. Step 0 reads the item
        // types from the first result set, steps 1 and 2 are skipped, step 3 moves to the second
        // result set for the views, steps 4 to 7 are skipped, step 8 moves to the third for the
        // foreign keys, and step 9 is skipped.
        for (size_t i = 0; i < kSetCount; ++i) {
            const DetailSet& set = kSets[i];
            // The first set is already open after the execution; moving on at step 0 would lose
            // the item types.
            if (i > 0) {
                // This test has to come before the cursor moves. The server sends nothing for a
                // kind that was not asked for, so advancing for it would use up the set of the
                // next kind.
                if (!asked(mask, set.bit) || !moreSets) continue;
                // Moves the one cursor forward; a set that has been passed can't be read again.
                const SQLRETURN next = call.nextResultSet();
                // Fewer sets than expected is not an error. The holders of the remaining kinds
                // stay empty, and the call still commits and returns what was read.
                if (next == SQL_NO_DATA) {
                    moreSets = false;  // this set and the later ones stay empty
                    continue;
                }
                // Any other outcome ends the call. The sets read so far are dropped, since nothing
                // has been released from the holders yet.
                if (next != SQL_SUCCESS) {
                    call.rollback();
                    return pRC->lRC;
                }
            }
            // readSet leaves its code in pRC as well, so lRC still names the cause when it is
            // returned after the rollback.
            if (readSet(call, set, rows[i]) != 0) {
                call.rollback();
                return pRC->lRC;
            }
        }
        // The cursor is closed before the commit, and only if it is still open: running out of
        // result sets has closed it already, and moreSets is false then. After a mask of 0 it is
        // still open on the item types, so the close happens in that case too.
        if (moreSets && call.closeCursorChecked() != 0) {
            call.rollback();
            return call.exit();
        }
        // Work whose commit failed did not happen: nothing is handed back.
        if (call.commit() != 0) return call.finish();

        // Taken before release() below, which empties the holder but does not free the array;
        // `types` stays usable for hanging the children and for the dumps.
        auto* types = static_cast<ItemType*>(rows[0].rows.rows);
        const int32_t count = rows[0].rows.count;
        pRC->lParam1 = count;
        // Ownership passes to the caller here. Since this comes after the commit, no later step
        // rolls back or takes the array away again.
        pRC->pParam1 = rows[0].release();
        // Without an item type there is no element [0]: the child rows are released with their holders.
        if (types != nullptr) {
            // Starts at 1 because set 0 is the item types themselves, whose hang is null and must
            // not be called.
            for (size_t i = 1; i < kSetCount; ++i) {
                // The narrowing loses nothing: readSet refuses a set of more than 32767 rows,
                // which is the largest value an int16_t holds.
                const auto n = static_cast<int16_t>(rows[i].rows.count);
                // An empty set is not hung: its count and pointer on element [0] stay as the
                // reader left them. For the others release() gives up the array at the moment
                // element [0] takes it, so it has one owner throughout.
                if (n > 0) kSets[i].hang(types[0], rows[i].release(), n);
            }
            // The dumps come after the hanging because they find every child array, and its count,
            // through element [0].
            if (call.traceOn(ZOR_TRACE_DATA)) {
                printDataStructures1(call, types, count);
                printDataStructures2(call, types, count);
            }
        }
        return call.finish();
    });
}
