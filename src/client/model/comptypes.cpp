// Component types: a type with its foreign keys and attributes (two streams), and the attribute
// settings of a user-defined type changed later (one stream). The records go element by element in
// their fixed order; element numbers that occur twice are told apart by position on the server.
#include <array>
#include <climits>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/admin.h"

using namespace zor;

namespace {

using ForeignKey = _ZORDEFINE_FOREIGN_KEY_STRUCT;
using Attr = _ZORDEFINECOMPATTR_STRUCT;


// The widths are fixed at 2 and 4 bytes here, not taken from the field, so i16 must be given the
// offset of a short and i32 that of a 32-bit integer.
constexpr FieldSpec i16(int16_t element, size_t offset) { return {element, PARM_TYPE_SHORT, offset, 2}; }
constexpr FieldSpec i32(int16_t element, size_t offset) { return {element, PARM_TYPE_LONG, offset, 4}; }
// A text field: sent up to its terminator, never past the field.
#define TEXT_FIELD(T, element, field) FieldSpec{element, PARM_TYPE_CHAR, offsetof(T, field), sizeof(T::field)}

// Schema of one foreign key in the first stream of ZORDefineCompType. The order of the entries is
// the order in which the elements are sent, so a new field can't simply be put where it reads
// best. Each key carries an action of its own, separate from the action of the call.
const FieldSpec kForeignKeyRecord[] = {
    i16(ZOR_ELEM_FOREIGN_KEY_ACTION, offsetof(ForeignKey, sForeignKeyAction)),
    TEXT_FIELD(ForeignKey, ZOR_ELEM_CONSTRAINT_NAME, szConstraintName),
    i16(ZOR_ELEM_DELETE_RULE, offsetof(ForeignKey, sDeleteRule)),
    i16(ZOR_ELEM_UPDATE_RULE, offsetof(ForeignKey, sUpdateRule)),
    i32(ZOR_ELEM_COMP_TYPE_REF, offsetof(ForeignKey, lTargetCompTypeID)),
    TEXT_FIELD(ForeignKey, ZOR_ELEM_TARGET_TABLE_NAME, szTargetTableName),
    TEXT_FIELD(ForeignKey, ZOR_ELEM_TABLE_SCHEMA_NAME, szTableSchemaName),
};

#undef TEXT_FIELD

// One element of the attribute record: the field it carries, its label in the input entries and,
// for the elements a modification sends too, the message of the field's check there (numbers must
// be readable, texts must fit their fields; a define-only element has none).
struct AttrElement {
    // Not unique within the table: the attribute ID, composite attribute ID and attribute flags
    // numbers each occur twice, for different fields. Look an entry up by its position or offset,
    // not by this number.
    int16_t element;
    uint16_t type;
    // Offset and width are measured in Attr, the caller's record, so the schemas, checks and trace
    // tables derived from this entry read the caller's memory in place.
    size_t offset;
    size_t width;
    // Padded to sixteen characters so that the values line up in the trace.
    const char* label;
    // Null keeps the element out of kModifyAttrRecord, kModifyChecks and kModifyTracedFields
    // alike. Giving a define-only element a message therefore adds it to what a modification
    // sends, checks and traces, all at once.
    const char* modifyCheck;
};

// The type follows from the size of the field: two bytes make a short, any other size a long.
// sAttrFlags becomes PARM_TYPE_SHORT with width 2, lCCSID becomes PARM_TYPE_LONG with width 4.
#define ATTR_NUMBER(element, field, label, check)                                                         \
    AttrElement{element, sizeof(Attr::field) == 2 ? PARM_TYPE_SHORT : PARM_TYPE_LONG, offsetof(Attr, field), \
                sizeof(Attr::field), label, check}
// The message is joined by literal concatenation, so check must be a string literal. With "ruk
// format" it becomes "Invalid pointer/length to ruk format".
#define ATTR_TEXT(element, field, label, check) \
    AttrElement{element, PARM_TYPE_CHAR, offsetof(Attr, field), sizeof(Attr::field), label, "Invalid pointer/length to " check}
// Here the type is given by hand, because these elements include both numbers and texts; it has to
// agree with the declared type of the field.
#define DEFINE_ONLY(element, field, type, label) \
    AttrElement{element, type, offsetof(Attr, field), sizeof(Attr::field), label, nullptr}

// The 29 elements of a definition, in their fixed order; a modification sends the 22 with a check.
constexpr AttrElement kAttrElements[] = {
    ATTR_NUMBER(ZOR_ELEM_ATTRIBUTE_ID, lAttrID, "AttrID          ", "Invalid pointer to attributeID"),
    ATTR_NUMBER(ZOR_ELEM_COMPOSITE_ATTR_ID, lCompositeAttrID, "CompositeAttrID ",
                "Invalid pointer to composite attributeID"),
    DEFINE_ONLY(ZOR_ELEM_ATTR_SEQUENCE_NUM, sSequenceNum, PARM_TYPE_SHORT, "SequenceNum     "),
    ATTR_NUMBER(ZOR_ELEM_ATTRIBUTE_FLAGS, sAttrFlags, "AttrFlags       ", "Invalid pointer to attribute flags"),
    ATTR_NUMBER(ZOR_ELEM_DEFAULT_TYPE, sDefaultType, "DefaultType     ", "Invalid pointer to default type"),
    ATTR_NUMBER(ZOR_ELEM_MINIMUM_VALUE, lMinimumValue, "MinimumValue    ", "Invalid pointer to minimum value"),
    ATTR_NUMBER(ZOR_ELEM_MAXIMUM_VALUE, lMaximumValue, "MaximumValue    ", "Invalid pointer to maximum value"),
    ATTR_TEXT(ZOR_ELEM_DEFAULT_VALUE, szDefaultValue, "DefaultValue    ", "attribute default value"),
    ATTR_NUMBER(ZOR_ELEM_ATTRIBUTE_FLAGS, sBaseViewRepItem, "BaseViewRepItem ", "Invalid pointer to BaseViewRepItem"),
    ATTR_NUMBER(ZOR_ELEM_CCSID, lCCSID, "CCSID           ", "Invalid pointer to CCSID"),
    ATTR_NUMBER(ZOR_ELEM_MODEL_CCSID, lModelCCSID, "ModelCCSID      ", "Invalid pointer to Model CCSID"),
    ATTR_NUMBER(ZOR_ELEM_MIN_CHANGES, lMinChanges, "MinChanges      ", "Invalid pointer to minimum changes"),
    ATTR_NUMBER(ZOR_ELEM_COMMIT_COUNT, lCommitCount, "CommitCount     ", "Invalid pointer to commit count"),
    ATTR_TEXT(ZOR_ELEM_LANGUAGE_CODE, szLanguageCode, "LanguageCode    ", "ruk language code"),
    ATTR_TEXT(ZOR_ELEM_FORMAT, szFormat, "Format          ", "ruk format"),
    ATTR_TEXT(ZOR_ELEM_UPDATE_FREQ, szUpdateFreq, "UpdateFreq      ", "ruk update frequency"),
    ATTR_TEXT(ZOR_ELEM_INDEX_DIR, szIndexDir, "IndexDir        ", "ruk index directory"),
    ATTR_TEXT(ZOR_ELEM_WORKING_DIR, szWorkingDir, "WorkingDir      ", "ruk working directory"),
    ATTR_TEXT(ZOR_ELEM_MODEL_NAME, szModelName, "ModelName       ", "ruk model name"),
    ATTR_TEXT(ZOR_ELEM_MODEL_FILE, szModelFile, "ModelFile       ", "ruk model file"),
    ATTR_TEXT(ZOR_ELEM_UDF_NAME, szUDFName, "UDFName         ", "UDF name"),
    ATTR_TEXT(ZOR_ELEM_UDF_SCHEMA, szUDFSchema, "UDFSchema       ", "UDF schema"),
    DEFINE_ONLY(ZOR_ELEM_FOREIGN_KEY_PART, sForeignKeyPart, PARM_TYPE_SHORT, "ForeignKeyPart  "),
    DEFINE_ONLY(ZOR_ELEM_CONSTRAINT_NAME, szConstraintName, PARM_TYPE_CHAR, "ConstraintName  "),
    DEFINE_ONLY(ZOR_ELEM_COLUMN_SEQ, sColumnSeq, PARM_TYPE_SHORT, "ColumnSeq       "),
    DEFINE_ONLY(ZOR_ELEM_ATTRIBUTE_ID, lTargetAttrID, PARM_TYPE_LONG, "TargetAttrID    "),
    DEFINE_ONLY(ZOR_ELEM_COMPOSITE_ATTR_ID, lTargetAttrGroupID, PARM_TYPE_LONG, "TargetGroupID   "),
    DEFINE_ONLY(ZOR_ELEM_COLUMN_NAME, szColumnName, PARM_TYPE_CHAR, "ColumnName      "),
    ATTR_NUMBER(ZOR_ELEM_DELETE_RULE, sRefAttrDeleteRule, "RefAttrDelRule  ", "Invalid pointer to RefAttrDeleteRule"),
};

// A definition's input entry of a record shows its first nine elements.
constexpr size_t kDefineTraced = 9;

#undef ATTR_NUMBER
#undef ATTR_TEXT
#undef DEFINE_ONLY

// Counted at compile time from the table, so the sizes of the arrays below follow when an element
// gains or loses its check. At present this gives 22 of 29.
constexpr size_t kModifyElements = [] {
    size_t n = 0;
    for (const AttrElement& e : kAttrElements) n += e.modifyCheck != nullptr;
    return n;
}();

// The record schema of a definition (every element) or of a modification.
template <size_t N>
constexpr std::array<FieldSpec, N> attrRecord(bool modify) {
    // N must equal the number of elements that pass the filter. If it were smaller, the write past
    // the end would stop the constant evaluation and with it the build; if it were larger, zeroed
    // entries would stay at the end unnoticed.
    std::array<FieldSpec, N> out{};
    size_t n = 0;
    for (const AttrElement& e : kAttrElements)
        if (!modify || e.modifyCheck != nullptr) out[n++] = {e.element, e.type, e.offset, e.width};
    return out;
}
// Both schemas come from one table, so an element sent by both calls has the same type, offset and
// width in each, and the relative order is the same.
constexpr auto kDefineAttrRecord = attrRecord<std::size(kAttrElements)>(false);
constexpr auto kModifyAttrRecord = attrRecord<kModifyElements>(true);

// The checks of a modification, in record order: a number that cannot be read ends the call with
// its exit entry, a text that does not fit at once.
constexpr std::array<FieldCheck, kModifyElements> kModifyChecks = [] {
    // Built with the same filter as kModifyAttrRecord, so entry n here checks the field that entry
    // n there sends. For lAttrID that is a width of 4, not a text, ending with End::Exit; for
    // szFormat it is the width of the field, a text, ending with End::AtOnce.
    std::array<FieldCheck, kModifyElements> out{};
    size_t n = 0;
    for (const AttrElement& e : kAttrElements) {
        if (e.modifyCheck == nullptr) continue;
        const bool text = e.type == PARM_TYPE_CHAR;
        out[n++] = {e.offset, e.width, text, e.modifyCheck, text ? End::AtOnce : End::Exit};
    }
    return out;
}();

// The fields an input entry of a record shows: a definition its first elements, a modification
// those it sends.
template <size_t N>
constexpr std::array<TracedField, N> tracedFields(bool modify) {
    // With modify false, the filter is the position in the table: elements 0 to 8 are taken, from
    // AttrID to BaseViewRepItem, SequenceNum among them. With modify true, it is the presence of a
    // check, so SequenceNum is left out and 22 fields are shown.
    std::array<TracedField, N> out{};
    size_t n = 0;
    // The test n < N ends the loop once the array is full: for a definition after the ninth
    // element, with twenty still to come.
    for (size_t k = 0; k < std::size(kAttrElements) && n < N; ++k) {
        const AttrElement& e = kAttrElements[k];
        if (modify ? e.modifyCheck == nullptr : k >= kDefineTraced) continue;
        out[n++] = {e.label, e.offset, e.width, e.type == PARM_TYPE_CHAR};
    }
    return out;
}
constexpr auto kDefineTracedFields = tracedFields<kDefineTraced>(false);
constexpr auto kModifyTracedFields = tracedFields<kModifyElements>(true);

// Appends the records of one stream; a failure is the builder's code with the error entry `what`.
int32_t appendOrLog(Call& call, _ZORPARMLOB_STRUCT* ps, std::span<const FieldSpec> schema, const void* records,
                    int32_t count, size_t recordSize, const char* what) {
    // The callers test the result against zero and then return pRC->lRC, so the value returned
    // here serves them just as a sign of failure.
    const Appended a = appendRecords(ps, schema, records, count, recordSize);
    return a.code == 0 ? 0 : call.streamBuildFailed(a.code, what);
}

}  // namespace

extern "C" ZOR_API int32_t ZORDefineCompType(void* hConnection, void* hSession, const short* psAction,
                                             const char* pszLanguageCode, int32_t* plCompTypeId,
                                             const char* pszCompTypeName, const char* pszCompTypeDesc,
                                             const int32_t* plItemTypeId, const int32_t* plParentCompId,
                                             const short* psCardinalityMin, const short* psCardinalityMax,
                                             const short* psDeleteRule, const short* psCompTypeClass,
                                             const short* psNumOfFKConstraints,
                                             const _ZORDEFINE_FOREIGN_KEY_STRUCT* pFKConstraintInfo,
                                             short* psNumOfAttrs, const _ZORDEFINECOMPATTR_STRUCT* pCompAttrInfo,
                                             _ZORRC_STRUCT* pRC) {
    // The steps depend on each other: the checks supply the action and the language, a delete then
    // clears the attribute count, the two streams are built from the counts as they stand by then,
    // and the markers are bound last, before the call is executed. Moving a step up would make it
    // work with values not yet checked or set.
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineCompType", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // The total agrees with nine markers ahead of those listed below, one for each plain value
        // and two for each stream: 9 + 13 + 2 * 2 = 26. The component type ID, bound last, is thus
        // marker 26.
        if (call.prepareCall("ZORDEFINECOMPTYPE", 26) != 0) return pRC->lRC;

        // The input is traced before the checks, so that a refused call shows what it was given.
        // Nothing has been verified yet, which is why the entries take pointers and don't
        // dereference them here.
        if (call.traceOn(ZOR_TRACE_DATA)) {
            call.trace("Input", {tp::numAt("Action          ", psAction), tp::text("Language        ", pszLanguageCode),
                                 tp::numAt("CompTypeId      ", plCompTypeId),
                                 tp::text("CompTypeName    ", pszCompTypeName),
                                 tp::text("CompTypeDesc    ", pszCompTypeDesc),
                                 tp::numAt("ItemTypeId      ", plItemTypeId),
                                 tp::numAt("ParentCompId    ", plParentCompId),
                                 tp::numAt("CardinalityMin  ", psCardinalityMin),
                                 tp::numAt("CardinalityMax  ", psCardinalityMax),
                                 tp::numAt("DeleteRule      ", psDeleteRule),
                                 tp::numAt("CompTypeClass   ", psCompTypeClass),
                                 tp::numAt("NumOfAttrs      ", psNumOfAttrs)});
            // The count is read before its own check has run, hence the probe. A count of zero or
            // less traces no record.
            if (CheckPointer(psNumOfAttrs, sizeof(short)) == 0) {
                for (int32_t i = 0; i < *psNumOfAttrs; ++i)
                    traceRecord(call, "Input", pCompAttrInfo, i, sizeof(Attr), kDefineTracedFields);
            }
        }

        // The pointer checks are noted and the checks go on; the texts end the call at once, the
        // noted refusals with one 7123 and one exit entry.
        CheckState st(call);
        // Builds a pointer check of the noted group. Leaving actions at 0 means that the check
        // applies whatever the action is; a mask limits it to the actions named.
        const auto noted = [](const void* arg, const char* message, uint32_t actions = 0) {
            return Check{.kind = CheckKind::Pointer, .arg = arg, .message = message, .end = End::Exit,
                         .actions = actions, .group = Group::Noted};
        };
        // The action has to be checked first, because the masks of the later entries depend on it.
        // An entry that names no end, such as the language and the two texts, ends the call at
        // once. The foreign key count and records carry no mask, since the keys are appended for a
        // delete as well, while the attribute records are checked just for add and update.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action", .end = End::Exit,
             .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Action, .arg = psAction, .code = ZOR_RC_INVALID_ACTION, .end = End::Exit,
             .allowed = kDefineActions},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            noted(plCompTypeId, "Invalid pointer to component type id"),
            {.kind = CheckKind::Text, .arg = pszCompTypeName, .message = "Invalid pointer/length to Component type name",
             .actions = kActionAdd | kActionUpdate, .limit = 18},
            {.kind = CheckKind::Text, .arg = pszCompTypeDesc,
             .message = "Invalid pointer/length to Component description name", .actions = kActionAdd | kActionUpdate,
             .limit = 254},
            noted(plItemTypeId, "Invalid pointer to component type item type id", kActionAdd | kActionUpdate),
            noted(plParentCompId, "Invalid pointer to parent component type id", kActionAdd | kActionUpdate),
            noted(psCardinalityMin, "Invalid pointer to cardinality min", kActionAdd | kActionUpdate),
            noted(psCardinalityMax, "Invalid pointer to cardinality max", kActionAdd | kActionUpdate),
            noted(psDeleteRule, "Invalid pointer to delete rule", kActionAdd | kActionUpdate),
            noted(psCompTypeClass, "Invalid pointer to component type class", kActionAdd | kActionUpdate),
            // A delete writes the count: it is checked for every action.
            noted(psNumOfAttrs, "Invalid pointer to number of attributes"),
            {.kind = CheckKind::Count, .arg = psNumOfAttrs, .message = "Invalid number of attributes",
             .end = End::Exit, .actions = kActionAdd | kActionUpdate, .width = 2, .group = Group::Noted},
            noted(psNumOfFKConstraints, "Invalid pointer to number of foreign keys"),
            {.kind = CheckKind::Count, .arg = psNumOfFKConstraints, .message = "Invalid number of foreign keys",
             .end = End::Exit, .width = 2, .group = Group::Noted},
            {.kind = CheckKind::Records, .arg = pCompAttrInfo, .message = "Invalid pointer to ZORDEFINECOMPATTR_STRUCT",
             .end = End::Exit, .actions = kActionAdd | kActionUpdate, .width = 2, .group = Group::Noted,
             .count = psNumOfAttrs, .recordSize = sizeof(Attr)},
            {.kind = CheckKind::Records, .arg = pFKConstraintInfo,
             .message = "Invalid pointer to ZORDEFINE_FOREIGN_KEY_STRUCT", .end = End::Exit, .width = 2,
             .group = Group::Noted, .count = psNumOfFKConstraints, .recordSize = sizeof(ForeignKey)},
        };
        // The action and the language are read from st further down. They are found by this run,
        // so st must not be consulted before it.
        const Refusal r = runChecks(st, checks);
        // This return comes before the attribute count is cleared: a delete refused for its
        // language leaves the caller's count as it was.
        if (r && r.end == End::AtOnce) return pRC->lRC;
        // A delete sends no attribute, and says so in the caller's count, also when the call then
        // ends for a noted refusal.
        const bool deleting = st.action() == ACTION_DELETE;
        // After a clean run the count pointer has passed its check; after a refusal it may be the
        // very pointer refused, so it is probed again before the write. The zero also matters
        // below: a delete leaves pCompAttrInfo unchecked, and a count of 3 left standing would
        // make the append read three records through it.
        if (deleting && (!r || CheckPointer(psNumOfAttrs, sizeof(short)) == 0)) *psNumOfAttrs = 0;
        if (r) return call.exit();

        StreamHolder keys(call.connection(), pRC);
        // The code is stored in pRC and returned in one step, so the caller finds the same value
        // in both places.
        if (keys.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;
        if (appendOrLog(call, keys.get(), kForeignKeyRecord, pFKConstraintInfo, *psNumOfFKConstraints,
                        sizeof(ForeignKey), "Data stream build error - foreign keys") != 0)
            return pRC->lRC;
        // The attributes get a stream of their own, which is started even when the count is zero,
        // because its marker is bound for every action. A delete thus sends an attribute stream
        // without records.
        StreamHolder attrs(call.connection(), pRC);
        if (attrs.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;
        if (appendOrLog(call, attrs.get(), kDefineAttrRecord, pCompAttrInfo, *psNumOfAttrs, sizeof(Attr),
                        "Data stream build error - attributes") != 0)
            return pRC->lRC;

        // What a delete left unchecked goes as it stands: NULL as SQL NULL, a pointer that cannot be
        // read refused before anything is bound.
        char language[4];
        std::memcpy(language, st.language(), sizeof language);
        // MarkerSpec holds a pointer to non-const data, since a marker may also receive a value;
        // the input arguments are const and need the cast.
        auto arg = [](const void* p) { return const_cast<void*>(p); };
        // For the numbers that the checks above cover just for add and update. The messages repeat
        // those of the checks, so a bad pointer is reported in the same words whichever step finds
        // it.
        auto number = [&](MarkerKind kind, const void* p, const char* message) {
            return MarkerSpec{.kind = kind, .value = arg(p), .probe = true, .message = message};
        };
        // The order is that of the procedure's parameters, and each count directly precedes its
        // stream. The ID comes last and goes both ways: it names the type for an update or a
        // delete and is read back after an add.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = arg(psAction)},
            {.kind = MarkerKind::Char, .value = language, .size = 3},
            {.kind = MarkerKind::Char, .value = arg(pszCompTypeName), .size = 18, .probe = true,
             .message = "Invalid pointer/length to Component type name"},
            {.kind = MarkerKind::Char, .value = arg(pszCompTypeDesc), .size = 254, .probe = true,
             .message = "Invalid pointer/length to Component description name"},
            number(MarkerKind::Integer, plItemTypeId, "Invalid pointer to component type item type id"),
            number(MarkerKind::Integer, plParentCompId, "Invalid pointer to parent component type id"),
            number(MarkerKind::SmallInt, psCardinalityMin, "Invalid pointer to cardinality min"),
            number(MarkerKind::SmallInt, psCardinalityMax, "Invalid pointer to cardinality max"),
            number(MarkerKind::SmallInt, psDeleteRule, "Invalid pointer to delete rule"),
            number(MarkerKind::SmallInt, psCompTypeClass, "Invalid pointer to component type class"),
            {.kind = MarkerKind::SmallInt, .value = arg(psNumOfFKConstraints)},
            {.kind = MarkerKind::Stream, .value = keys.get()},
            {.kind = MarkerKind::SmallInt, .value = psNumOfAttrs},
            {.kind = MarkerKind::Stream, .value = attrs.get()},
            {.kind = MarkerKind::Integer, .value = plCompTypeId, .io = Io::InOut},
        };
        if (const BindFailure f = bindMarkers(call, markers, st.action())) {
            // A refused pointer ends like the other pointer checks; a failed bind at once, but
            // for the id's.
            const bool exit = pRC->lRC == ZOR_RC_INVALID_PARAMETER || f.marker == 26;
            return call.end(exit ? End::Exit : End::AtOnce);
        }
        if (executeAndCommit(call, "Call ZORdefine_CompType") != 0) return pRC->lRC;
        // Read after the execution, when the ID's in-out marker has been filled; the caller gets
        // the new ID in the record as well as in its own variable.
        if (st.action() == ACTION_ADD) pRC->lParam1 = *plCompTypeId;
        keys.release();  // before the last entries
        attrs.release();
        return call.finish();
    });
}

extern "C" ZOR_API int32_t ZORModifyCompAttr(void* hConnection, void* hSession, const char* pszLanguageCode,
                                             const int32_t* plCompTypeID, const short* psNumOfAttrs,
                                             const _ZORDEFINECOMPATTR_STRUCT* pCompAttrInfo, _ZORRC_STRUCT* pRC) {
    // Unlike a definition, this call starts its stream before it looks at the input, so a failure
    // to start it is reported ahead of any bad argument.
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORModifyCompAttr", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // Counted as in a definition: nine markers ahead, three plain values and two for the
        // stream make 14.
        if (call.prepareCall("ZORMODIFYCOMPATTR", 14) != 0) return pRC->lRC;
        StreamHolder stream(call.connection(), pRC);
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;

        if (call.traceOn(ZOR_TRACE_DATA)) {
            call.trace("Input", {tp::text("Language        ", pszLanguageCode),
                                 tp::numAt("CompTypeID      ", plCompTypeID),
                                 tp::numAt("NumOfAttrs      ", psNumOfAttrs)});
            if (CheckPointer(psNumOfAttrs, sizeof(short)) == 0) {
                // The records are traced ahead of checkRecords, with the 22 fields a modification
                // sends and not the nine shown for a definition.
                for (int32_t i = 0; i < *psNumOfAttrs; ++i)
                    traceRecord(call, "Input", pCompAttrInfo, i, sizeof(Attr), kModifyTracedFields);
            }
        }

        CheckState st(call);
        // The ID goes through two Range checks so that each side has its own message, the unused
        // bound being opened with INT32_MIN or INT32_MAX. An ID of 500 is refused as system
        // defined, one of 50000 as an invalid value.
        const Check checks[] = {
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Pointer, .arg = plCompTypeID, .message = "Invalid pointer to Comp Type ID",
             .end = End::Exit},
            {.kind = CheckKind::Range, .arg = plCompTypeID, .message = "Cannot modify system defined Component Type ID",
             .end = End::Exit, .min = 1000, .limit = INT32_MAX},
            {.kind = CheckKind::Range, .arg = plCompTypeID, .message = "Invalid Component Type ID value",
             .end = End::Exit, .min = INT32_MIN, .limit = 46665},
            {.kind = CheckKind::Pointer, .arg = psNumOfAttrs, .message = "Invalid pointer to number of attributes",
             .end = End::Exit},
            {.kind = CheckKind::Count, .arg = psNumOfAttrs, .message = "Invalid number of attributes", .end = End::Exit,
             .width = 2},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);
        const int32_t count = *psNumOfAttrs;
        // The records are checked as a whole before the first is appended, so the stream is never
        // begun with data that a later record would invalidate. This needs the count verified just
        // above.
        if (const RecordRefusal r = checkRecords(call, kModifyChecks, pCompAttrInfo, count, sizeof(Attr)))
            return call.end(r.refusal.end);

        if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Begin Item Level ZORParmBuild()...");
        // Doesn't go through appendOrLog: the entry here depends on the flow trace, and the return
        // code is ZOR_RC_STREAM_BUILD_ERROR whatever code the builder gave.
        if (appendRecords(stream.get(), kModifyAttrRecord, pCompAttrInfo, count, sizeof(Attr)).code != 0) {
            if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("ZORParmBuild() Error.");
            return pRC->lRC = ZOR_RC_STREAM_BUILD_ERROR;
        }

        char language[4];
        std::memcpy(language, st.language(), sizeof language);
        // The count is sent next to the stream and is the same one the append used, so the two
        // agree. Nothing here is an output: the call changes none of the caller's arguments except
        // pRC.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Char, .value = language, .size = 3},
            {.kind = MarkerKind::Integer, .value = const_cast<int32_t*>(plCompTypeID)},
            {.kind = MarkerKind::SmallInt, .value = const_cast<short*>(psNumOfAttrs)},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        // A failed bind returns at once, without the exit entry that a refused pointer or range
        // gets above.
        if (bindMarkers(call, markers)) return pRC->lRC;
        if (executeAndCommit(call, "Call ZORmodify_CompAttr SP") != 0) return pRC->lRC;
        stream.release();  // before the last entries
        return call.finish();
    });
}
