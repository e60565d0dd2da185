/*
 * Turns old index classes into item types of the new library server and records which id became
 * which. Each class is a resumable unit of three sub-steps: the item type, its keywords, and its
 * relations to five fixed target types. The fetch completes a row with its storage codes and
 * keywords, which the define step then uses. The state of the units outlives a failure, so a later
 * run takes up a class at its first sub-step not done, with the id and name made earlier. The
 * define step also needs a connection to the old server while it works, because workflow names are
 * read there.
 */
#include "migrate/kinds/itemtypes.h"

#include <cstdio>
#include <vector>

#include "migrate/kinds/keywords.h"
#include "migrate/kinds/names.h"
#include "migrate/kinds/pattern.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/zorpmic7.h"
#include "zorworkflow.h"

namespace zormig {

namespace {

namespace detail = kinds::detail;
using kinds::SubStep;

constexpr short kAdd = 1;
// Used both to read the old keywords and to define the new ones, so the two sides must keep the
// same value.
constexpr int16_t kItemTypeKeywords = 2;
constexpr int32_t kRelationStructID = 24;
// The values index the unit's vector of sub-steps and follow the order of work: keywords and
// relations need the id that the first one yields. kSubSteps is their count, 3, and must stay
// last.
enum Sub : size_t { kItemType, kKeywords, kRelations, kSubSteps };

// The old class id in decimal, so class 57 has the key "57". It does not depend on the new id,
// which is unknown until the first sub-step is done.
void keyOf(const IndexClassRecord& r, char (&key)[kinds::kPendingKeySize]) {
    std::snprintf(key, sizeof key, "%d", r.lOldClassID);
}

// Only the item type hands something back, its id and its name; for the other two sub-steps the
// done flag is enough.
void resume(IndexClassRecord& r, size_t subStep, const SubStep& step) {
    if (subStep != kItemType) return;
    r.lNewItemTypeID = step.id;
    copyField(r.szNewName, step.name.c_str());
}

// The class's name without the padding of its column, then its storage for the part types: each
// lookup gives 0 when the class has no such pair, a negative code when it fails.
int32_t storageOf(IndexClassRecord& r) {
    // Done first because the name is used from here on as it stands: as the base of the new name,
    // in the define call and in the messages.
    TrimTrailingBlanks(r.szOldName);
    struct Lookup {
        int32_t (*code)(int32_t classId);
        int16_t IndexClassRecord::*field;
    };
    // Each row pairs a lookup with the field that takes its answer, so a further code needs only
    // one more row.
    static constexpr Lookup kLookups[] = {
        {GetClassCollCode1, &IndexClassRecord::sCollCode1}, {GetClassRMCode1, &IndexClassRecord::sRMCode1},
        {GetClassCollCode2, &IndexClassRecord::sCollCode2}, {GetClassRMCode2, &IndexClassRecord::sRMCode2},
        {GetClassCollCode3, &IndexClassRecord::sCollCode3}, {GetClassRMCode3, &IndexClassRecord::sRMCode3},
    };
    for (const Lookup& l : kLookups) {
        const int32_t value = l.code(r.lOldClassID);
        // Zero passes as "no such pair" and is stored, to be replaced by the default in
        // ItemTypeRelations. A negative code ends the lookups at once, so the fields after it are
        // not filled.
        if (value < 0) return value;
        r.*l.field = static_cast<int16_t>(value);
    }
    return 0;
}

int32_t keywordsOf(ControlBlock& cb, IndexClassRecord& r) {
    return GetKeywords(cb, kItemTypeKeywords, r.lOldClassID, cb.LangCode, &r.lNumKeywords, &r.pKeywords);
}

constexpr kinds::RowHook<IndexClassRecord> kStorage{
    storageOf, "Error getting the storage codes of an index class. DB SQL Code: %ld (%s %d)"};

// Further counts made by the same fetch step. Each has its own error code and text, so a failure
// names the query that broke.
constexpr kinds::Count kAlsoCounted[] = {
    {CountOldRootComps, ZOR_MIGERR_READ_ROOT_COMPS,
     "Error getting count of root components. DB SQL Code: %ld (%s %d)"},
    {CountOldChildComps, ZOR_MIGERR_READ_CHILD_COMPS,
     "Error getting count of child components. DB SQL Code: %ld (%s %d)"},
    {CountOldViews, ZOR_MIGERR_READ_VIEWS, "Error getting count of views. DB SQL Code: %ld (%s %d)"},
};

// Needs lNewItemTypeID, which comes from defineItemType or, for a class begun in an earlier run,
// from resume.
int32_t insertMapping(const IndexClassRecord& r) { return InsertClassMapping(r.lOldClassID, r.lNewItemTypeID); }

int32_t mappingRefused(ControlBlock& cb, const IndexClassRecord& r, int32_t sqlcode) {
    return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, sqlcode)
        .inserts("%d,%d,%s,%d,%d", sqlcode, "QV2ZORCLASSES", r.lOldClassID, r.lNewItemTypeID)
        .message("Error Adding defined index class to mapping table. QV7 Index Class id: %d, QV8 Item Type id: %d, "
                 "SqlCode: %ld (%s %d)\n",
                 r.lOldClassID, r.lNewItemTypeID, sqlcode);
}

constexpr kinds::Units<IndexClassRecord> kUnits{.kind = 13, .key = keyOf, .resume = resume, .subSteps = kSubSteps};

const kinds::Kind<IndexClassRecord> kIndexClasses{
    .fetch = {.count = {CountOldIndexClasses, ZOR_MIGERR_READ_INDEX_CLASSES,
                        "Error getting count of index classes. DB SQL Code: %ld (%s %d)"},
              .alsoCounted = kAlsoCounted,
              .total = kinds::Total::Counted,
              .cursor = IndexClassCursor,
              .readCode = ZOR_MIGERR_READ_INDEX_CLASSES,
              .openText = "Error opening index class cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching index classes. DB SQL Code: %ld (%s %d)",
              .perRow = &kStorage,
              .completeRow = keywordsOf},
    .define = {.entered = "%s: DefineIndexClassesToQV8 Entered\n", .exited = "%s: DefineIndexClassesToQV8 Exited\n"},
    .record = {.insert = insertMapping, .refused = mappingRefused},
    .units = &kUnits,
};

// The item type itself: its name, then ZORDefineItemType; *ext the call's lExtRC.
int32_t defineItemType(ControlBlock& cb, IndexClassRecord& r, NameTable& names, int32_t& ext) {
    int32_t answer = 0;
    // No API call has been made at this point, so the report puts 0 where the external return code
    // stands. The new name is left in r.szNewName, which the define call and the keywords use.
    if (!uniqueName(NameRule::ItemType, kUniqueItemType, r.szOldName, r.szNewName, names, r.lOldClassID,
                    CheckUniqueName, &answer))
        return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ITEM_TYPE, answer)
            .inserts("%d,%d,%d,%s", answer, 0, r.szOldName)
            .message("Error in CheckUniqueName() QV7 Index Class Name: %s: no free QV8 Item Type Name, the last "
                     "tried %s, Return Code: %ld (%s %d)\n",
                     r.szOldName, r.szNewName, answer);
    char process[kWorkflowNameSize] = "";
    // Reads from the old library server and therefore relies on the connection that defineClasses
    // opened.
    GetClassWorkflowName(r.lOldClassID, process);
    logLine("%s: Calling ZORDefineItemType. Index Class: %s\n", r.szOldName);
    // Parameters are passed by address, so one zero and one none serve several of them; changing
    // either changes all the arguments that share it.
    const short itemTypeClass = 2, aclFlag = 1, autoLink = 1, zero = 0;
    const int32_t none = 0;
    _ZORRC_STRUCT rc{};
    // r.sDfltCollCode appears twice in a row because two separate parameters take the default
    // collection. Dropping one would shift the arguments after it.
    const int32_t result = ZORDefineItemType(
        cb.ApiConnection, cb.ApiSession, &kAdd, &r.lNewItemTypeID, cb.LangCode, r.szNewName, r.szOldName,
        &itemTypeClass, &aclFlag, &r.lACLCode, &r.sDfltRMCode, &r.sDfltCollCode, &r.sDfltCollCode,
        /* retention unit, retention */ &zero, &zero, /* QUB class */ &none, &autoLink, /* auto-link SMS */ &zero,
        /* segment, partition thresholds */ &none, &none, /* version control, maximum */ &zero, &zero,
        /* event flag */ &zero, process, /* priority */ &none, &rc);
    cb.ExtErrorCode = result;
    logLine("%s: ZORDefineItemType return code: %ld\n", result);
    // Handed out before the result is checked, since a later failure of the keywords or relations
    // reports it too, even though this call succeeded.
    ext = rc.lExtRC;
    if (result == 0) return 0;
    return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ITEM_TYPE, result)
        .inserts("%d,%d,%d,%s", result, rc.lExtRC, r.szOldName)
        .message("Error in ZORDefineItemType() QV7 Index Class Name: %s, QV8 Item Type Name: %s API Return Code: %ld, "
                 "External Return Code: %ld (%s %d)\n",
                 r.szOldName, r.szNewName, result, rc.lExtRC);
}

// One unit from its first sub-step not done: 0, or the step's code with the report set.
int32_t defineClass(ControlBlock& cb, IndexClassRecord& r, std::vector<SubStep>& unit, NameTable& names) {
    // Stays 0 when the item type comes from an earlier run, as no define call is made then.
    int32_t typeExt = 0;
    // If an earlier run made the type and then failed on the keywords, the id and name are
    // restored here, the keywords are tried again and the relations follow. Calling defineItemType
    // again would make a second type for the same class.
    if (unit[kItemType].done) {
        resume(r, kItemType, unit[kItemType]);
    } else {
        if (int32_t rc = defineItemType(cb, r, names, typeExt)) return rc;
        // Stored in the unit before the keywords are tried, so a failure there does not lose the
        // new id.
        unit[kItemType] = SubStep{r.lNewItemTypeID, r.szNewName, true, false};
    }
    // A failure of the keywords or the relations keeps the message its function set.
    if (!unit[kKeywords].done) {
        // A class without keywords makes no call, yet its sub-step is marked done below so that
        // the unit can become complete.
        if (r.lNumKeywords != 0)
            if (int32_t kw = DefineNLSString(cb, kItemTypeKeywords, r.lNewItemTypeID, r.szNewName, r.lNumKeywords,
                                             r.pKeywords))
                return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ITEM_TYPE, kw).inserts("%d,%d,%d,%s", kw, typeExt, r.szOldName);
        unit[kKeywords].done = true;
    }
    if (!unit[kRelations].done) {
        if (int32_t rel = DefineItemTypeRelations(cb, r))
            return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ITEM_TYPE, rel).inserts("%d,%d,%d,%s", rel, typeExt, r.szOldName);
        unit[kRelations].done = true;
    }
    // Reached only with all three sub-steps done, so a half-made class is not marked as defined.
    kinds::markDefined(cb, r.bDefined);
    return 0;
}

int32_t defineClasses(ControlBlock& cb, int32_t n, IndexClassRecord* array) {
    if (int32_t rc = kinds::beginDefine(cb, kIndexClasses.define.entered)) return rc;
    // A null array or an n of zero or less gives 0, and then no connection to the old server is
    // opened.
    const size_t count = array && n > 0 ? static_cast<size_t>(n) : 0;
    // Taken by reference and matched to the array by position: states[i] belongs to array[i], and
    // what defineClass changes in it stays after this function returns.
    auto& states = detail::unitStates(kUnits.kind, array, count, kSubSteps);
    // The workflows are the old library server's: the step reads their names over a connection to
    // it of its own, open while it defines.
    struct OldServer {
        // Set only after connectOld has succeeded, so a failed connect is not ended. The
        // destructor covers every return below and runs after the return value is computed, hence
        // after endDefine.
        bool open = false;
        ~OldServer() {
            if (open) detail::endOld(true);
        }
    } old;
    if (count > 0) {
        if (int32_t rc = detail::connectOld(cb)) return rc;
        old.open = true;
    }
    // One table for the whole loop, so that the names given to earlier classes are at hand when
    // the next one is chosen.
    NameTable names;
    for (size_t i = 0; i < count; ++i) {
        // The first failure ends the step: classes made before it stay made, and those after it
        // are not tried.
        if (int32_t rc = defineClass(cb, array[i], states[i], names)) {
            kinds::CommitWork();
            return rc;
        }
    }
    return kinds::endDefine(cb, kIndexClasses.define.exited);
}

}  // namespace

// Only the first two targets, 300 and 303, can have storage of their own. With default 3/5, no
// first pair and a second pair of 4/7, target 303 gets resource manager 4 and collection 7, and
// the other four get 3 and 5.
void ItemTypeRelations(const IndexClassRecord& r, _ZORITEMTYPEREL_STRUCT (&relations)[kItemTypeRelations]) {
    // Resource manager and collection are defaulted separately, each only when its own code is 0.
    auto orDefault = [](int16_t code, int16_t dflt) { return code != 0 ? code : dflt; };
    struct Target {
        int32_t itemType;
        int16_t rm, coll;
    };
    const Target targets[kItemTypeRelations] = {
        {300, orDefault(r.sRMCode1, r.sDfltRMCode), orDefault(r.sCollCode1, r.sDfltCollCode)},
        {303, orDefault(r.sRMCode2, r.sDfltRMCode), orDefault(r.sCollCode2, r.sDfltCollCode)},
        {301, r.sDfltRMCode, r.sDfltCollCode},
        {304, r.sDfltRMCode, r.sDfltCollCode},
        {302, r.sDfltRMCode, r.sDfltCollCode},
    };
    for (int k = 0; k < kItemTypeRelations; ++k) {
        _ZORITEMTYPEREL_STRUCT& rel = relations[k];
        // Clears the caller's uninitialised array, so the fields not set below go out as zero.
        rel = {};
        rel.lStructID = kRelationStructID;
        rel.lSourceItemTypeID = r.lNewItemTypeID;
        rel.lTargetItemTypeID = targets[k].itemType;
        rel.sDfltRMCode = targets[k].rm;
        rel.sDfltCollCode = targets[k].coll;
        rel.lDfltACL = r.lACLCode;
        rel.sDfltPrefchCollCode = r.sDfltCollCode;
        // An lVersion of 0 or 1 gives 0, and 2 or more gives 1.
        rel.sVersionControl = r.lVersion > 1 ? 1 : 0;
    }
}

// Sends the five relations in a single call, which is why they form one sub-step. The id must
// already be in r.lNewItemTypeID.
int32_t DefineItemTypeRelations(ControlBlock& cb, const IndexClassRecord& r) {
    logLine("%s: DefineItemTypeRelations Entered\n");
    _ZORITEMTYPEREL_STRUCT relations[kItemTypeRelations];
    ItemTypeRelations(r, relations);
    logLine("%s: Calling ZORDefineItemTypeRel: ItemTypeId: %d\n", r.lNewItemTypeID);
    const short count = kItemTypeRelations;
    _ZORRC_STRUCT rc{};
    const int32_t result = ZORDefItemTypeRel(cb.ApiConnection, cb.ApiSession, &kAdd, &count, relations, &rc);
    logLine("%s: ZORDefineItemTypeRel return code: %ld\n", result);
    // foundExisting judges by the struct, so the call's return value is put there before it is
    // asked.
    rc.lRC = result;
    // An earlier run that made them and lost its answer: they are there.
    if (result != 0 && !kinds::foundExisting(rc)) {
        cb.ExtErrorCode = result;
        setMessage(cb, kTagSD, "Error in ZORDefineItemTypeRel() Item Type id: %d API Return Code: %ld, External "
                               "Return Code: %ld (%s %d)\n",
                   r.lNewItemTypeID, result, rc.lExtRC);
        // The raw API result goes back with the message already set; defineClass turns it into the
        // migration's error code and adds the inserts.
        return result;
    }
    logLine("%s: DefineItemTypeRelations Exited\n");
    return 0;
}

int32_t GetIndexClasses(ControlBlock* cb, int32_t* n, int32_t* total, IndexClassRecord** array) {
    return kinds::fetchStep(kIndexClasses, cb, n, total, array);
}
int32_t DefineIndexClassesToQV8(ControlBlock* cb, int32_t n, IndexClassRecord* array) {
    // The code passed here is the same one the sub-steps report, so every failure of this step is
    // filed under the item type definition.
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_ITEM_TYPE, cb,
                                [&](ControlBlock& c) { return defineClasses(c, n, array); });
}
int32_t RecordIndexClasses(ControlBlock* cb, int32_t n, IndexClassRecord* array) {
    return kinds::recordStep(kIndexClasses, cb, n, array);
}

}  // namespace zormig
