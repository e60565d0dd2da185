/*
 * Supplies the kind-specific parts of two migrations, old index classes to root and parts
 * component types and old multi-value tables to child component types, as constant tables of
 * callbacks that the shared fetch, define and record steps run. The record array is what links the
 * steps: fetch fills it, each define call leaves the new type id in the record, and later calls
 * and the mapping insert read it from there. The order of a call table therefore matters, and its
 * positions are also what the resume callbacks go by. For root components, fetch also loads the
 * attribute list of each class through GetRootCompAttrs, with room for the item-name attribute
 * that the define step may append. The names given to root types are tracked in a static table
 * that is cleared before each define run.
 */
#include "rootcomps.h"

#include <cstdio>
#include <cstdlib>

#include "migrate/kinds/names.h"
#include "migrate/kinds/pattern.h"
#include "migrate/runtime/alloc.h"
#include "migrate/runtime/log.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/c7/datamodel.h"
#include "zorworkflow.h"

namespace zormig {

namespace {

// Common exit for a failed attribute read: frees what was allocated and resets both outputs, so a
// caller never holds a pointer to freed memory. Failures before the allocation pass a null array,
// which std::free accepts.
int32_t attrFailure(ControlBlock& cb, int32_t code, _ZORDEFINECOMPATTR_STRUCT* array, int16_t* count,
                    _ZORDEFINECOMPATTR_STRUCT** attrs) {
    std::free(array);
    *count = 0;
    *attrs = nullptr;
    // Only the external code is set here; the caller decides which migration error the failure
    // belongs to.
    cb.ExtErrorCode = code;
    return code;
}

}  // namespace

// Counts first, allocates once, then drives the cursor by its first argument: 0 opens it, 1
// fetches into an entry, 2 closes it. On success the caller owns the array and releases it with
// std::free.
int32_t GetRootCompAttrs(ControlBlock& cb, int32_t classId, int16_t* count, _ZORDEFINECOMPATTR_STRUCT** attrs) {
    *count = 0;
    *attrs = nullptr;
    // The count fixes the size of the array, so the fetch loop below must never write at or beyond
    // index counted.
    int16_t counted = 0;
    if (int32_t rc = CountRootCompAttrs(classId, &counted)) {
        setMessage(cb, kTagSD, "Error getting count of attributes in the root comp. DB SQL Code: %ld (%s %d)", rc);
        return attrFailure(cb, rc, nullptr, count, attrs);
    }
    // A negative count would turn into a huge size in the cast below, so it is taken as no
    // attributes.
    if (counted < 0) counted = 0;
    // With 3 attributes and MigItemNames set, needed is 4 and the array gets 5 entries: indexes 0
    // to 2 for the attributes, 3 for the item name and 4 as a zeroed spare.
    const size_t needed = static_cast<size_t>(counted) + (cb.MigItemNames ? 1 : 0);
    // This can only happen without MigItemNames, so with item names on, a successful call hands
    // out an array even for a class that has no attributes.
    if (needed == 0) {
        cb.ExtErrorCode = 0;
        return 0;
    }
    auto* array = allocRecords<_ZORDEFINECOMPATTR_STRUCT>(needed + 1);
    if (!array) {
        setMessage(cb, kTagSD, "Error Allocating memory (%s %d)");
        return attrFailure(cb, ZOR_MIGERR_NO_MEMORY, nullptr, count, attrs);
    }
    // The cursor did not open, so this path frees the array without making the closing call.
    if (int32_t rc = RootCompAttrCursor(0, classId, nullptr)) {
        setMessage(cb, kTagSD, "Error opening cursor for root comp attribute. DB SQL Code: %ld (%s %d)", rc);
        return attrFailure(cb, rc, array, count, attrs);
    }
    // Rows past the counted attributes are read into a scratch entry, so that a folded row of the
    // last attribute still marks it and nothing is written past the count.
    _ZORDEFINECOMPATTR_STRUCT scratch{};
    // Serves both as the index of the entry to fill next and as the last sequence number given
    // out.
    int16_t filled = 0;
    int32_t rc;
    for (;;) {
        // The entry is chosen afresh on every pass. If a fetch leaves it without a positive
        // attribute id, filled does not move and the next fetch gets the same entry again.
        _ZORDEFINECOMPATTR_STRUCT* entry = filled < counted ? &array[filled] : &scratch;
        if ((rc = RootCompAttrCursor(1, classId, entry)) != 0) break;
        if (entry == &scratch) {
            // Clears what the extra row left behind, so that the next fetch past the count starts
            // from a zeroed entry again.
            scratch = {};
        } else if (entry->lAttrID > 0) {
            // The increment comes first, so the entry at index 0 gets number 1 and filled then
            // points at index 1. Numbers stay free of gaps because rows that complete no entry do
            // not count.
            entry->sSequenceNum = static_cast<int16_t>(++filled);
            // The mapping is applied once per entry, at the moment it is counted. An old flag
            // value of 5 becomes 11 and 2 becomes 12; applying it again would change the value
            // further.
            entry->sAttrFlags = mapRootCompAttrFlags(entry->sAttrFlags);
        }
    }
    // Closes the cursor after a normal end and after a failed fetch alike. The result is ignored
    // so that rc still holds the code that ended the loop.
    RootCompAttrCursor(2, classId, nullptr);
    // 100 is the SQL code for no more rows, the normal way out of the loop.
    if (rc != 0 && rc != 100) {
        setMessage(cb, kTagSD, "Error fetching root comp attributes. DB SQL Code: %ld (%s %d)", rc);
        return attrFailure(cb, rc, array, count, attrs);
    }
    // Fewer entries than counted means that attributes are missing, and the class is refused
    // rather than defined with an incomplete list. Surplus rows went to the scratch entry and do
    // not count as an error.
    if (filled < counted) {
        logLine("%s: Invalid num of root comp attrs fetched.\n");
        logLine("%s: Check if AVT00005 row missing for IndexClass %d\n", classId);
        setMessage(cb, kTagSD, "Error during get root comp attrs. ZORPMISD");
        // 100 is handed back as a failure code here, although the same value from the cursor was
        // an ordinary end of data.
        return attrFailure(cb, 100, array, count, attrs);
    }
    *count = filled;
    *attrs = array;
    cb.ExtErrorCode = 0;
    return 0;
}

namespace {

using kinds::DefineCall;
using kinds::Kind;
using kinds::SubStep;
using kinds::Total;

// These values are named constants because the define calls take their arguments by address, which
// a literal does not have.
constexpr short kAdd = 1;
constexpr int32_t kNoParent = 0;
constexpr short kZero = 0;  // cardinalities, delete rule, the root and child class, foreign keys
constexpr short kPartsClass = 2;
constexpr int16_t kItemNameFlags = 11;
constexpr int32_t kTextAttr = 20;

// ---------------------------------------------------------------------------------------------
// Kind 14: root components and their parts component types.

// One name table per run of the define step.
NameTable& rootNames() {
    // The table outlives a run because it is static, so DefineRootCompsToQV8 has to clear it
    // before defining anything.
    static NameTable names;
    return names;
}

// Decides both whether the parts type gets its text attribute and whether the text index step
// runs. The two must use the same test, since the index is defined on that parts type.
bool textSearch(const ControlBlock& cb) { return (cb.ServerSystemFlag & 1) != 0; }

// Runs for each fetched row, so the attributes are already in the record when the define step
// starts. A nonzero result is the code of the failed attribute read.
int32_t completeRoot(ControlBlock& cb, RootCompRecord& r) {
    TrimTrailingBlanks(r.szOldName);  // the name column is fixed-width
    return GetRootCompAttrs(cb, r.lOldClassID, &r.sNumAttrs, &r.pAttrs);
}

// Reports both the old class name and the new name, since the new one may differ from it after the
// uniqueness check.
int32_t rootRefused(ControlBlock& cb, const RootCompRecord& r, const _ZORRC_STRUCT& rc) {
    return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ROOT_COMP, rc.lRC)
        .inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, r.szOldName)
        .message("Error in ZORDefineCompType() QV7 Index Class Name: %s, QV8 Root Comp Name: %sAPI Return Code: %ld, "
                 "External Return Code: %ld (%s %d)\n",
                 r.szOldName, r.szNewName, rc.lRC, rc.lExtRC);
}

// Picks a free name, appends the item-name attribute if wanted, then defines the type. It must run
// only once per fetched record, because the appended attribute stays in the record and its count.
int32_t defineRoot(ControlBlock& cb, RootCompRecord& r, SubStep& step, _ZORRC_STRUCT& rc) {
    int32_t answer = 0;
    if (!uniqueName(NameRule::ItemType, kUniqueRootComp, r.szOldName, r.szNewName, rootNames(), r.lOldClassID,
                    CheckUniqueName, &answer)) {
        // The failure is reported on the spot because no define call has filled rc, which is what
        // rootRefused reports from. The special return value marks it as already reported.
        fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ROOT_COMP, answer)
            .inserts("%d,%d,%d,%s", answer, 0, r.szOldName)
            .message("Error in CheckUniqueName() QV7 Index Class Name: %s: no free QV8 Root Comp Name, the last tried "
                     "%s, Return Code: %ld (%s %d)\n",
                     r.szOldName, r.szNewName, answer);
        return kinds::kReportedBeforeCall;
    }
    // The fetch left room for it after the class's attributes.
    if (cb.MigItemNames && r.pAttrs) {
        // sNumAttrs is the index just past the last attribute. With 3 attributes the item name
        // goes into pAttrs[3] with sequence number 4, and the count becomes 4.
        _ZORDEFINECOMPATTR_STRUCT& e = r.pAttrs[r.sNumAttrs];
        e = {};
        e.lAttrID = cb.ItemNameAttrID;
        e.sSequenceNum = static_cast<int16_t>(r.sNumAttrs + 1);
        e.sAttrFlags = kItemNameFlags;
        ++r.sNumAttrs;
    }
    logLine("%s: Calling ZORDefineCompType. Index Class Name: %s\n", r.szOldName);
    // The root type has no parent, hence kNoParent in the place where the parts and child types
    // pass the id of their parent. The old class name is passed as the description.
    const int32_t result =
        ZORDefineCompType(cb.ApiConnection, cb.ApiSession, &kAdd, cb.LangCode, &r.lRootCompTypeID, r.szNewName,
                          r.szOldName, &r.lItemTypeID, &kNoParent, &kZero, &kZero, &kZero, &kZero, &kZero, nullptr,
                          &r.sNumAttrs, r.pAttrs, &rc);
    // Both the id and the chosen name go into the sub-step, because a later run that resumes after
    // this call skips the name search and needs them back.
    step.id = r.lRootCompTypeID;
    step.name = r.szNewName;
    return result;
}

// The parts component type's name and description.
struct PartsName {
    // Nineteen bytes fit the eight letters, the ten digits of the largest positive id, 2147483647,
    // and the terminating null.
    char text[19];
    explicit PartsName(const RootCompRecord& r) { std::snprintf(text, sizeof text, "ZORParts%d", r.lItemTypeID); }
};

// Needs lRootCompTypeID in the record, from defineRoot or from a resumed unit, as it is passed as
// the parent. The name is derived from the item type id, so a later run can rebuild it without
// having stored it.
int32_t defineParts(ControlBlock& cb, RootCompRecord& r, SubStep& step, _ZORRC_STRUCT& rc) {
    const PartsName name(r);
    _ZORDEFINECOMPATTR_STRUCT text{};
    // Stays 0 without text search; the attribute structure is still passed, but the count says
    // that it holds nothing to define.
    short count = 0;
    if (textSearch(cb)) {
        text.lStruct = sizeof text;
        text.lAttrID = kTextAttr;
        text.sSequenceNum = 1;
        text.sAttrFlags = 23;
        text.lMaximumValue = 512;
        text.lCCSID = 0;
        text.lModelCCSID = -1;
        text.lMinChanges = -1;
        text.lCommitCount = -1;
        copyField(text.szFormat, "TEXT");
        copyField(text.szUDFName, "ZORFetchContent");
        copyField(text.szUDFSchema, cb.QV8SchemaID);
        text.lTargetAttrID = -1;
        text.lTargetAttrGroupID = -1;
        count = 1;
    }
    logLine("%s: Calling ZORDefineCompType: CompTypeName %s \n", name.text);
    const int32_t result = ZORDefineCompType(cb.ApiConnection, cb.ApiSession, &kAdd, cb.LangCode, &r.lPartsCompTypeID,
                                             name.text, name.text, &r.lItemTypeID, &r.lRootCompTypeID, &kZero, &kZero,
                                             &kZero, &kPartsClass, &kZero, nullptr, &count, &text, &rc);
    step.id = r.lPartsCompTypeID;
    step.name = name.text;
    return result;
}

// Each component type is defined, then built (ZORBuildCompType), then given its access module
// (ZORGenerateAccessModule): a call of the unit on the type that `Comp` names.
using BuildCall = int32_t (*)(void* connection, void* session, const int32_t* id, _ZORRC_STRUCT* rc);

// The API function and the id member are template arguments, so each instance is a plain function
// that fits the call table. The id is read from the record when the call runs, which makes it work
// equally for a type just defined and for one restored by resume.
template <class R, BuildCall Call, int32_t R::*Comp>
int32_t build(ControlBlock& cb, R& r, SubStep& step, _ZORRC_STRUCT& rc) {
    step.id = r.*Comp;
    return Call(cb.ApiConnection, cb.ApiSession, &(r.*Comp), &rc);
}

// Works on the parts type, not the root type, so it has to follow the definition of the parts
// type.
int32_t defineTextIndex(ControlBlock& cb, RootCompRecord& r, SubStep& step, _ZORRC_STRUCT& rc) {
    step.id = r.lPartsCompTypeID;
    return ZORDefineRUKIndex(cb.ApiConnection, cb.ApiSession, &r.lPartsCompTypeID, &kAdd, &rc);
}

// The refusal of a build call: the kind's define code with the old name, and the message of the
// call with the type's id, the return code and lExtRC.
using BuildText = MessageFormat<int32_t, int32_t, int32_t>;

// One reporter for every build and access module call and for the text index. The message is a
// reference template argument, so the texts below must be objects with static storage.
template <class R, int32_t Code, const BuildText& Text, int32_t R::*Comp>
int32_t buildRefused(ControlBlock& cb, const R& r, const _ZORRC_STRUCT& rc) {
    const char* old = nullptr;
    // The record type decides at compile time which name is reported: records with szOldName use
    // it, the others fall back to szTableName.
    if constexpr (requires { r.szOldName; })
        old = r.szOldName;
    else
        old = r.szTableName;
    return fail(cb, kTagSD, Code, rc.lRC).inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, old).message(Text, r.*Comp, rc.lRC, rc.lExtRC);
}

constexpr BuildText kRootBuildText{
    "Error in ZORBuildCompType()RootComp Id: %dAPI Return Code: %ld External Return Code: %ld (%s %d)\n"};
constexpr BuildText kRootModuleText{
    "Error in ZORGenerateAccessModule()RootComp Id: %dAPI Return Code: %ld External Return Code: %ld (%s %d)\n"};
constexpr BuildText kPartsBuildText{
    "Error in ZORBuildCompType() Part Comp id: %dAPI Return Code: %ld, External Return Code: %ld (%s %d)\n"};
constexpr BuildText kPartsModuleText{
    "Error in ZORGenerateAccessModule() Part Comp id: %dAPI Return Code: %ld, External Return Code: %ld (%s %d)\n"};
constexpr BuildText kTextIndexText{
    "Error in ZORDefimeRUKIndex() Part Comp id: %dAPI Return Code: %ld, External Return Code: %ld (%s %d)\n"};
constexpr BuildText kChildBuildText{
    "Error in ZORBuildCompType()ChildComp Id: %dAPI Return Code: %ld External Return Code: %ld (%s %d)\n"};
constexpr BuildText kChildModuleText{
    "Error in ZORGenerateAccessModule()ChildComp Id: %dAPI Return Code: %ld External Return Code: %ld (%s %d)\n"};

// Fixes the record type and error code of kind 14, leaving only the message and the id member to
// choose. Parts type failures are thus reported under the root component code as well.
template <const BuildText& Text, int32_t RootCompRecord::*Comp>
constexpr auto rootBuildRefused = buildRefused<RootCompRecord, ZOR_MIGERR_DEFINE_ROOT_COMP, Text, Comp>;

// The position in this table is the sub-step number. The resume callback knows position 0 as the
// root definition and kPartsFirst as the parts definition, so adding, removing or moving an entry
// means checking both.
constexpr DefineCall<RootCompRecord> kRootCalls[] = {
    {.logCalling = nullptr,
     .call = defineRoot,
     .outcome = "%s: ZORDefineCompType return code: %ld\n",
     .refused = rootRefused},
    {.logCalling = [](const ControlBlock&, const RootCompRecord& r) {
         logLine("%s: Calling ZORBuildCompType. CompID: %ld\n", r.lRootCompTypeID);
     },
     .call = build<RootCompRecord, ZORBuildCompType, &RootCompRecord::lRootCompTypeID>,
     .outcome = "%s: ZORBuildCompType return code: %ld\n",
     .refused = rootBuildRefused<kRootBuildText, &RootCompRecord::lRootCompTypeID>},
    {.logCalling = [](const ControlBlock&, const RootCompRecord& r) {
         logLine("%s: Calling ZORGenAccessModule. CompID: %ld\n", r.lRootCompTypeID);
     },
     .call = build<RootCompRecord, ZORGenerateAccessModule, &RootCompRecord::lRootCompTypeID>,
     .outcome = "%s: ZORGenAccessModule return code: %ld\n",
     .refused = rootBuildRefused<kRootModuleText, &RootCompRecord::lRootCompTypeID>},
    // AddPartChildComp.
    {.logCalling = nullptr,
     .call = defineParts,
     .outcome = "%s: ZORDefineCompType return code: %ld\n",
     .refused = [](ControlBlock& cb, const RootCompRecord& r, const _ZORRC_STRUCT& rc) -> int32_t {
         // The parts type has no record of its own, so the failure is reported against the old
         // class, while the message names the item type and root type ids.
         return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ROOT_COMP, rc.lRC)
             .inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, r.szOldName)
             .message("Error in ZORDefineCompType() Item Type id: %d, rootcomp id: %dAPI Return Code: %ld, External "
                      "Return Code: %ld (%s %d)\n",
                      r.lItemTypeID, r.lRootCompTypeID, rc.lRC, rc.lExtRC);
     }},
    {.logCalling = [](const ControlBlock&, const RootCompRecord& r) {
         logLine("%s: Calling ZORBuildCompType: CompTypeId: %d \n", r.lPartsCompTypeID);
     },
     .call = build<RootCompRecord, ZORBuildCompType, &RootCompRecord::lPartsCompTypeID>,
     .outcome = "%s: ZORBuildCompType return code: %ld\n",
     .refused = rootBuildRefused<kPartsBuildText, &RootCompRecord::lPartsCompTypeID>},
    {.logCalling = [](const ControlBlock&, const RootCompRecord& r) {
         logLine("%s: Calling ZORGenAccessModule: CompTypeId: %d \n", r.lPartsCompTypeID);
     },
     .call = build<RootCompRecord, ZORGenerateAccessModule, &RootCompRecord::lPartsCompTypeID>,
     .outcome = "%s: ZORGenAccessModule return code: %ld\n",
     .refused = rootBuildRefused<kPartsModuleText, &RootCompRecord::lPartsCompTypeID>},
    // The text index has no entries of its own.
    {.logCalling = nullptr,
     .call = defineTextIndex,
     .outcome = "%s: ZORDefineRUKIndex return code: %ld\n",
     .refused = rootBuildRefused<kTextIndexText, &RootCompRecord::lPartsCompTypeID>,
     .wanted = [](const ControlBlock& cb, const RootCompRecord&) { return textSearch(cb); },
     .quiet = true},
};

// Index of defineParts in kRootCalls, after the definition, build and access module of the root
// type at 0, 1 and 2. It must follow any change to the entries before it.
constexpr size_t kPartsFirst = 3;
constexpr kinds::Routine kAddPartChildComp{kPartsFirst, "%s: AddPartChildComp Entered\n",
                                           "%s: AddPartChildComp Exited\n"};

// The key is the old class id in decimal, for example 412 gives "412". It comes from the old
// system and so is the same in every run, unlike the new ids.
constexpr kinds::Units<RootCompRecord> kRootUnits{
    .kind = 14,
    .key = [](const RootCompRecord& r,
              char (&key)[kinds::kPendingKeySize]) { std::snprintf(key, sizeof key, "%d", r.lOldClassID); },
    .resume = [](RootCompRecord& r, size_t subStep, const SubStep& s) {
        // Only sub-steps 0 and kPartsFirst create an id, so only these put something back into the
        // record; the others work on ids that are already there. The new name is restored too,
        // because defineRoot does not run again to choose it.
        if (subStep == 0) {
            r.lRootCompTypeID = s.id;
            copyField(r.szNewName, s.name.c_str());
        } else if (subStep == kPartsFirst) {
            r.lPartsCompTypeID = s.id;
        }
    }};

// The mapping row pairs the old class id with the root type id alone; the id of the parts type is
// not recorded in it.
constexpr Kind<RootCompRecord> kRootComps{
    .fetch = {.count = {CountOldRootComps, ZOR_MIGERR_READ_ROOT_COMPS,
                        "Error getting count of root comps. DB SQL Code: %ld (%s %d)"},
              .total = Total::Folded,
              .cursor = RootCompCursor,
              .readCode = ZOR_MIGERR_READ_ROOT_COMPS,
              .openText = "Error opening rootcomp cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching rootcomp cursor. DB SQL Code: %ld (%s %d)",
              .completeRow = completeRoot},
    .define = {.entered = "%s: DefineRootCompsToQV8 Entered\n",
               .exited = "%s: DefineRootCompsToQV8 Exited\n",
               .calls = kRootCalls,
               .routine = &kAddPartChildComp},
    .record = {.insert = [](const RootCompRecord& r) { return InsertRootCompMapping(r.lOldClassID, r.lRootCompTypeID); },
               .refused = [](ControlBlock& cb, const RootCompRecord& r, int32_t code) -> int32_t {
                   // By this point the types exist on the new server, so the message gives both
                   // ids of the pair that could not be written.
                   return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                       .inserts("%d,%d,%s,%d,%d", code, "QV2ZORROOTCOMPS", r.lOldClassID, r.lRootCompTypeID)
                       .message("Error Adding defined root comp to mapping table. QV7 Index Class Id: %d, QV8 Root "
                                "Comp ID: %d SqlCode: %ld (%s %d)\n",
                                r.lOldClassID, r.lRootCompTypeID, code);
               }},
    .units = &kRootUnits,
};

// ---------------------------------------------------------------------------------------------
// Kind 15: child components.

int32_t defineChild(ControlBlock& cb, ChildCompRecord& r, SubStep& step, _ZORRC_STRUCT& rc) {
    // A child type has exactly one attribute, built here from the fields of the record. Its flags
    // are mapped at this point because the fetch of child components has no completeRow callback
    // to do it earlier.
    _ZORDEFINECOMPATTR_STRUCT attr{};
    attr.lAttrID = r.lAttrID;
    attr.sSequenceNum = 1;
    attr.sAttrFlags = mapRootCompAttrFlags(r.sAttrFlags);
    short count = 1;
    // The trimmed name stays in the record, so the type name, its description, the log and the
    // later mapping row all use the same text.
    TrimTrailingBlanks(r.szTableName);
    logLine("%s: Calling ZORDefineCompType. MVTTable Name: %s\n", r.szTableName);
    // The parent id has to be in the record already, as nothing in this kind's calls sets it; it
    // ties the child type to the root type of its class.
    const int32_t result = ZORDefineCompType(cb.ApiConnection, cb.ApiSession, &kAdd, cb.LangCode, &r.lChildCompTypeID,
                                             r.szTableName, r.szTableName, &r.lItemTypeID, &r.lParentCompTypeID,
                                             &kZero, &kZero, &kZero, &kZero, &kZero, nullptr, &count, &attr, &rc);
    // No name is stored in the sub-step, since the type is named after the table and a later run
    // reads that name again from its own record.
    step.id = r.lChildCompTypeID;
    return result;
}

template <const BuildText& Text>
constexpr auto childBuildRefused =
    buildRefused<ChildCompRecord, ZOR_MIGERR_DEFINE_CHILD_COMP, Text, &ChildCompRecord::lChildCompTypeID>;

// As with the root calls, the position is the sub-step number, and the definition must stay at 0
// because resume takes the type id from there.
constexpr DefineCall<ChildCompRecord> kChildCalls[] = {
    {.logCalling = nullptr,
     .call = defineChild,
     .outcome = "%s: ZORDefineCompType Return Code: %ld\n",
     .refused = [](ControlBlock& cb, const ChildCompRecord& r, const _ZORRC_STRUCT& rc) -> int32_t {
         return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_CHILD_COMP, rc.lRC)
             .inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, r.szTableName)
             .message("Error in ZORDefineCompType() QV7 MVT Table Name: %sAPI Return Code: %ld, External Return Code: "
                      "%ld (%s %d)\n",
                      r.szTableName, rc.lRC, rc.lExtRC);
     }},
    {.logCalling = [](const ControlBlock&, const ChildCompRecord& r) {
         logLine("%s: Calling ZORBuildCompType.  CompId: %ld\n", r.lChildCompTypeID);
     },
     .call = build<ChildCompRecord, ZORBuildCompType, &ChildCompRecord::lChildCompTypeID>,
     .outcome = "%s: ZORBuildCompType return code: %ld\n",
     .refused = childBuildRefused<kChildBuildText>},
    {.logCalling = [](const ControlBlock&, const ChildCompRecord& r) {
         logLine("%s: Calling ZORGenAccessModule.  CompId: %ld\n", r.lChildCompTypeID);
     },
     .call = build<ChildCompRecord, ZORGenerateAccessModule, &ChildCompRecord::lChildCompTypeID>,
     .outcome = "%s: ZORGenAccessModule return code: %ld\n",
     .refused = childBuildRefused<kChildModuleText>},
};

// The table name without its trailing blanks: the key, the name and the mapping row.
void tableKey(const ChildCompRecord& r, char (&key)[kinds::kPendingKeySize]) {
    // Trims the copy and leaves the record untouched. The key is therefore the same before and
    // after defineChild has trimmed the name, so a pending unit is found again from a freshly
    // fetched, still padded row.
    copyField(key, r.szTableName);
    TrimTrailingBlanks(key);
}

// Resume has to do what a skipped defineChild would have done to the record: trim the table name
// and set the type id.
constexpr kinds::Units<ChildCompRecord> kChildUnits{
    .kind = 15, .key = tableKey, .resume = [](ChildCompRecord& r, size_t subStep, const SubStep& s) {
        // Without this, a unit resumed after its definition would reach the mapping insert with a
        // blank-padded name.
        TrimTrailingBlanks(r.szTableName);
        if (subStep == 0) r.lChildCompTypeID = s.id;
    }};

// There is no completeRow here, because the single attribute is held in the record itself and no
// second query is needed.
constexpr Kind<ChildCompRecord> kChildComps{
    .fetch = {.count = {CountOldChildComps, ZOR_MIGERR_READ_CHILD_COMPS,
                        "Error getting count of childcomps. DB SQL Code: %ld (%s %d)"},
              .total = Total::Folded,
              .cursor = ChildCompCursor,
              .readCode = ZOR_MIGERR_READ_CHILD_COMPS,
              .openText = "Error opening child comp query. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching child comps. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefineChildCompToQV8 Entered\n",
               .exited = "%s: DefineChildCompToQV8 Exited\n",
               .calls = kChildCalls},
    .record = {.insert = [](const ChildCompRecord& r) { return InsertChildCompMapping(r.szTableName, r.lChildCompTypeID); },
               .refused = [](ControlBlock& cb, const ChildCompRecord& r, int32_t code) -> int32_t {
                   // Identifies the pair by table name and new type id, the same two values that
                   // the insert was given.
                   return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                       .inserts("%d,%d,%s,%s,%d", code, "QV2ZORCHILDCOMPS", r.szTableName, r.lChildCompTypeID)
                       .message("Error Adding defined child comp to mapping table. QV7 MVT Table Name: %s, QV8 Child "
                                "Co,p ID: %d SqlCode: %ld (%s %d)\n",
                                r.szTableName, r.lChildCompTypeID, code);
               }},
    .units = &kChildUnits,
};

}  // namespace

// First of three steps on one array: the define step writes the new ids into it, and the record
// step then reads them.
int32_t GetRootComps(ControlBlock* cb, int32_t* n, int32_t* total, RootCompRecord** array) {
    return kinds::fetchStep(kRootComps, cb, n, total, array);
}
int32_t DefineRootCompsToQV8(ControlBlock* cb, int32_t n, RootCompRecord* array) {
    // Names handed out in an earlier run in the same process would otherwise still count as taken
    // and change the names chosen now.
    rootNames().clear();
    return kinds::defineStep(kRootComps, ZOR_MIGERR_DEFINE_ROOT_COMP, cb, n, array);
}
// Inserts the ids found in the records, so it has to follow the define step on the same array.
int32_t RecordRootComps(ControlBlock* cb, int32_t n, RootCompRecord* array) {
    return kinds::recordStep(kRootComps, cb, n, array);
}

int32_t GetChildComps(ControlBlock* cb, int32_t* n, int32_t* total, ChildCompRecord** array) {
    return kinds::fetchStep(kChildComps, cb, n, total, array);
}
// Needs no name table, since child types take the table name as it is instead of searching for a
// free one.
int32_t DefineChildCompToQV8(ControlBlock* cb, int32_t n, ChildCompRecord* array) {
    return kinds::defineStep(kChildComps, ZOR_MIGERR_DEFINE_CHILD_COMP, cb, n, array);
}
int32_t RecordChildComps(ControlBlock* cb, int32_t n, ChildCompRecord* array) {
    return kinds::recordStep(kChildComps, cb, n, array);
}

}  // namespace zormig
