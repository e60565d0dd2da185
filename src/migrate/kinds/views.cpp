/*
 * Carries the views of the old system over in three steps: read them with their attributes, define
 * each on the new server, write the old and new ids to the mapping table. Defining one view is a
 * chain in which the later calls need the ids of the earlier ones: child component views, then the
 * root component view, then the item-type view that joins them. The sub-step states that
 * fetchViews attaches to the records tell defineOne what an earlier run finished, so reading comes
 * before defining and defining before recording. The exported functions at the end only check
 * pointers and run these steps inside a guard.
 */
#include "migrate/kinds/views.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "migrate/kinds/names.h"
#include "migrate/kinds/pattern.h"
#include "migrate/sql/zorpmic7.h"
#include "zorworkflow.h"

namespace zormig {

namespace {

namespace detail = kinds::detail;

using kinds::SubStep;

// The define calls take this value by address, so it has to be an object and not a literal.
constexpr short kAdd = 1;
constexpr int32_t kKind = 18;
// The longest name a component view can have.
constexpr size_t kMaxCompViewName = 15;

// The sub-steps of a view that a later run reuses: its root component view made (its id and the
// view's new name), and built.
enum : size_t { kRootMade, kRootBuilt, kViewSubSteps };

// Reading and recording pass this same function, so a state saved under an old view id is looked
// up under the same text: id 42 gives "42".
void keyOf(const ViewRecord& v, char (&key)[kinds::kPendingKeySize]) {
    std::snprintf(key, sizeof key, "%d", v.lOldViewID);
}

// Counts the rows first, allocates that many records, then fills them from the cursor. Every exit
// after the connect ends the old server's work, with false after a failure and true when the read
// went through, an empty result included.
int32_t fetchViews(ControlBlock& cb, int32_t& n, int32_t& total, ViewRecord*& array) {
    n = 0;
    total = -1;
    array = nullptr;
    if (int32_t rc = detail::connectOld(cb)) return rc;
    int32_t count = 0;
    int32_t code = CountOldViews(&count);
    cb.ExtErrorCode = code;
    if (code != 0) {
        detail::endOld(false);
        return detail::readFailed(cb, ZOR_MIGERR_READ_VIEWS, code,
                                  "Error getting count of views. DB SQL Code: %ld (%s %d)", false);
    }
    if (count <= 0) {
        detail::endOld(true);
        return 0;
    }
    ViewRecord* a = allocRecords<ViewRecord>(static_cast<size_t>(count));
    if (!a) {
        detail::endOld(false);
        return detail::noMemory(cb);
    }
    // Handed over before the cursor opens, so the caller can release the array with FreeViews
    // after a later failure too; n then tells how many records were filled.
    array = a;
    code = ViewCursor(0, nullptr);
    cb.ExtErrorCode = code;
    if (code != 0) {
        detail::endOld(false);
        return detail::readFailed(cb, ZOR_MIGERR_READ_VIEWS, code,
                                  "Error opening View cursor. DB SQL Code: %ld (%s %d)", false);
    }
    // The bound is tested before the fetch, so rows added since the count cannot run past the
    // array. With a count of 3 and only two rows left, the loop ends with n = 2 and code 100; with
    // all three read it ends with code 0.
    while (n < count && (code = ViewCursor(1, &a[n])) == 0) {
        // n goes up before the attributes are read: if that read fails, the view is already
        // counted and FreeViews reaches whatever attribute array it was given.
        ViewRecord& v = a[n++];
        if (const int32_t attrs = GetViewAttrs(&cb, v.lOldViewID, &v.sNumAttrs, &v.pAttrs); attrs != 0) {
            ViewCursor(2, nullptr);
            detail::endOld(false);
            // The message stays as the attributes' read set it.
            return fail(cb, kTagSD, ZOR_MIGERR_READ_VIEWS, attrs).inserts("%d,%d,0,0", attrs);
        }
    }
    cb.ExtErrorCode = code;
    // The result of the close is dropped, so the code of the last fetch is what gets judged below.
    ViewCursor(2, nullptr);
    // 100 is SQL's "no more rows", the ordinary end of a cursor.
    if (code != 0 && code != 100) {
        detail::endOld(false);
        return detail::readFailed(cb, ZOR_MIGERR_READ_VIEWS, code,
                                  "Error fetching view cursor. DB SQL Code: %ld (%s %d)", true);
    }
    // Gives each view its kViewSubSteps states, which defineOne consults to skip finished work.
    // Only the n records really read take part.
    if (int32_t rc = detail::attachUnits(cb, kKind, a, static_cast<size_t>(n), kViewSubSteps, keyOf)) {
        detail::endOld(false);
        return rc;
    }
    detail::endOld(true);
    return 0;
}

// Same pattern as fetchViews, count, allocate, fill, but errors go back as plain codes with a
// message, because fetchViews itself turns them into the step's error.
int32_t readViewAttrs(ControlBlock& cb, int32_t oldViewID, int16_t& count, ViewAttrRecord*& attrs) {
    count = 0;
    attrs = nullptr;
    int32_t code = CountViewAttrs(oldViewID, &count);
    cb.ExtErrorCode = code;
    if (code != 0) {
        count = 0;
        setMessage(cb, kTagSD, "Error getting count of view/attrs. DB SQL Code: %ld (%s %d)", code);
        return code;
    }
    if (count <= 0) {
        count = 0;
        return 0;
    }
    ViewAttrRecord* a = allocRecords<ViewAttrRecord>(static_cast<size_t>(count));
    if (!a) {
        count = 0;
        cb.ExtErrorCode = ZOR_MIGERR_NO_MEMORY;
        setMessage(cb, kTagSD, "Error Allocating memory (%s %d)");
        return ZOR_MIGERR_NO_MEMORY;
    }
    // Set before the cursor opens, so an array whose read fails still hangs on its view and is
    // freed with it.
    attrs = a;
    code = ViewAttrCursor(0, oldViewID, nullptr);
    cb.ExtErrorCode = code;
    if (code != 0) {
        setMessage(cb, kTagSD, "Error opening viewattr cursor. DB SQL Code: %ld (%s %d)", code);
        return code;
    }
    int16_t filled = 0;
    while (filled < count && (code = ViewAttrCursor(1, oldViewID, &a[filled])) == 0) ++filled;
    ViewAttrCursor(2, oldViewID, nullptr);
    // Only what the cursor filled counts.
    count = filled;
    // 0 here means the array was filled to the count, 100 that the rows ran out earlier; both are
    // successes.
    cb.ExtErrorCode = code;
    if (code != 0 && code != 100) {
        setMessage(cb, kTagSD, "Error fetching view/attr cursor. DB SQL Code: %ld (%s %d)", code);
        return code;
    }
    return 0;
}

// Only the id and the flags come from the old attribute; the braces zero all other fields, and
// lStruct tells the API the size of the block.
_ZORCOMPVIEWATTR_STRUCT entryOf(const ViewAttrRecord& attr) {
    _ZORCOMPVIEWATTR_STRUCT e{};
    e.lStruct = static_cast<int32_t>(sizeof e);
    e.lAttributeID = attr.lAttrID;
    e.sAttributeFlags = attr.sAttrFlags;
    return e;
}

// One call as the step makes it: its "Calling" entry, the call with rc cleared, ExtErrorCode, its
// outcome entry. Returns the call's result.
template <class A, class Make>
int32_t called(ControlBlock& cb, LogFormat<std::type_identity_t<A>> calling, const A& arg,
               LogFormat<int32_t> outcome, _ZORRC_STRUCT& rc, Make&& make) {
    logLine(calling, arg);
    // One rc serves all calls for a view. Without the reset, an lExtRC or pParam1 left by the
    // previous call could be taken for this one's.
    rc = {};
    const int32_t result = make();
    rc.lRC = result;  // also when the call refused the block before it could fill it
    cb.ExtErrorCode = result;
    logLine(outcome, result);
    return result;
}

// The name in the log and the name defined can differ: the root component view is logged under the
// view's old name but created under its new one. The new view's id comes back in id.
int32_t defineCompView(ControlBlock& cb, const char* logged, int32_t& id, const char* name, const char* desc,
                       const int32_t& compType, short count, const _ZORCOMPVIEWATTR_STRUCT* entries,
                       _ZORRC_STRUCT& rc) {
    return called(cb, "%s: Calling ZORDefineCompView. ViewName: %s\n", logged,
                  "%s: ZORDefineCompView return code: %ld\n", rc, [&] {
                      return ZORDefineCompView(cb.ApiConnection, cb.ApiSession, &kAdd, cb.LangCode, &id, name, desc,
                                               &compType, &count, entries, &rc);
                  });
}

int32_t buildCompView(ControlBlock& cb, int32_t& id, _ZORRC_STRUCT& rc) {
    return called(cb, "%s: Calling ZORBuildCompView. ViewID: %ld\n", id, "%s: ZORBuildCompView return code: %ld\n", rc,
                  [&] { return ZORBuildCompView(cb.ApiConnection, cb.ApiSession, &id, &rc); });
}

// A component view the item type has: its name in the step's language, its type and id.
struct KnownView {
    // A copy of its own, because the definitions it is read from are freed before the list is
    // used.
    std::string name;
    int32_t compType;
    int32_t id;
};

// The component views of an item type, read back with ZORGetItemType.
int32_t readCompViews(ControlBlock& cb, int32_t itemType, std::vector<KnownView>& known, _ZORRC_STRUCT& rc) {
    const int32_t one = 1, noCodes = 0;
    const short detail = ZOR_ITDETAIL_COMP_VIEWS;
    const _ZORGETITAPI_STRUCT asked{itemType};
    const int32_t result = called(cb, "%s: Calling ZORGetItemType. ItemTypeID: %ld\n", itemType,
                                  "%s: ZORGetItemType return code: %ld\n", rc, [&] {
                                      return ZORGetItemType(cb.ApiConnection, cb.ApiSession, cb.LangCode, &one, &asked,
                                                            &detail, &noCodes, nullptr, &rc);
                                  });
    // The answer arrives as an allocation in pParam1 that this function must free, so it is
    // unpacked and released even when the call returned an error; the caller still sees that
    // result.
    auto* types = static_cast<_ZORGETITEMTYPE_STRUCT*>(rc.pParam1);
    if (!types) return result;
    const _ZORGETITEMTYPE_STRUCT& first = types[0];
    for (int16_t k = 0; k < first.sNumCompViews; ++k) {
        const _ZORGETCOMPVIEW_STRUCT& v = first.pCompViewDefs[k];
        if (v.lItemTypeId == itemType) known.push_back({v.szKeywordName, v.lCompTypeId, v.lCompViewId});
    }
    // Every child array is an allocation of its own, hung on the first item type.
    for (void* p : {static_cast<void*>(first.pCompTypeDefs), static_cast<void*>(first.pCompViewDefs),
                    static_cast<void*>(first.pCompAttrs), static_cast<void*>(first.pForeignKeys),
                    static_cast<void*>(first.pViewAttrs), static_cast<void*>(first.pITViewInfo),
                    static_cast<void*>(first.pTextIndexConfInfo), static_cast<void*>(first.pAutoLinkInfo),
                    static_cast<void*>(first.pItemTypeRelInfo)})
        std::free(p);
    // Freed last, since the child pointers above are read through it; clearing pParam1 then keeps
    // a dangling pointer out of the caller's rc.
    std::free(types);
    rc.pParam1 = nullptr;
    return result;
}

// Name and component type must both match. The pointer leads into the vector and holds only while
// that stays unchanged, so the caller copies the id at once.
const KnownView* findView(const std::vector<KnownView>& known, const char* name, int32_t compType) {
    for (const KnownView& v : known)
        if (v.compType == compType && v.name == name) return &v;
    return nullptr;
}

// The refusals found before any call: too many component views, a generated name too long.
int32_t checkView(ControlBlock& cb, const ViewRecord& v, size_t nattrs, std::vector<std::string>& names) {
    size_t children = 0;
    for (size_t k = 0; k < nattrs; ++k) children += v.pAttrs[k].lCompTypeID != 0;
    // The 1 is the root component view, which every view gets. With a limit of 750, a view with
    // 749 child attributes passes and one with 750 is refused.
    if (children + 1 > static_cast<size_t>(kMaxViewCompViews)) {
        const int32_t wanted = static_cast<int32_t>(children + 1);
        return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_VIEW, 0)
            .inserts("%d,%d,%d,%s", 0, 0, v.szOldName)
            .message("Error in DefineViewsToQV8() ViewName: %s needs %d component views, more than %d (%s %d)\n",
                     v.szOldName, wanted, kMaxViewCompViews);
    }
    // Kept parallel to pAttrs: root attributes leave an empty string, so the same index k finds an
    // attribute and its name.
    names.assign(nattrs, std::string());
    for (size_t k = 0; k < nattrs; ++k) {
        const ViewAttrRecord& attr = v.pAttrs[k];
        if (attr.lCompTypeID == 0) continue;
        // Three values of at most eight hex digits and the "V" make 25 characters, so nothing is
        // cut off here and the length test sees the full name.
        char name[40] = "";
        MakeCompViewName(v.lItemTypeID, attr.lAttrID, static_cast<int32_t>(k), name, sizeof name);
        if (std::strlen(name) > kMaxCompViewName)
            return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_VIEW, 0)
                .inserts("%d,%d,%d,%s", 0, 0, v.szOldName)
                .message("Error in DefineViewsToQV8() ViewName: %s component view name %s is longer than %d "
                         "characters (%s %d)\n",
                         v.szOldName, name, static_cast<int32_t>(kMaxCompViewName));
        names[k] = name;
    }
    return 0;
}

int32_t defineOne(ControlBlock& cb, ViewRecord& v, std::vector<SubStep>& unit, NameTable& names) {
    // A missing array or a count of zero or less is treated as no attributes; the view is still
    // defined, with an empty root component view.
    const size_t nattrs = v.pAttrs && v.sNumAttrs > 0 ? static_cast<size_t>(v.sNumAttrs) : 0;
    auto refused = [&](const _ZORRC_STRUCT& rc) {
        return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_VIEW, rc.lRC).inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, v.szOldName);
    };
    std::vector<std::string> childNames;
    // Runs ahead of every API call, so a view refused here leaves nothing half made on the new
    // server.
    if (const int32_t rc = checkView(cb, v, nattrs, childNames)) return rc;

    if (unit[kRootMade].done) {
        // The root component view made before holds the view's new name.
        v.lRootCompViewID = unit[kRootMade].id;
        copyField(v.szNewName, unit[kRootMade].name.c_str());
    } else {
        int32_t answer = 0;
        if (!uniqueName(NameRule::ItemType, kUniqueView, v.szOldName, v.szNewName, names, v.lOldViewID,
                        CheckUniqueName, &answer))
            return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_VIEW, answer)
                .inserts("%d,%d,%d,%s", answer, 0, v.szOldName)
                .message("Error in CheckUniqueName() ViewName: %s: no free view name, the last tried %s, Return "
                         "Code: %ld (%s %d)\n",
                         v.szOldName, v.szNewName, answer);
    }

    // Root attributes are only collected during the loop, because they all go into a single
    // component view that is defined after the children.
    std::vector<_ZORCOMPVIEWATTR_STRUCT> root;
    root.reserve(nattrs);
    std::vector<int32_t> compViews;
    compViews.reserve(nattrs + 1);
    std::vector<KnownView> known;
    bool read = false;
    _ZORRC_STRUCT rc{};
    for (size_t k = 0; k < nattrs; ++k) {
        const ViewAttrRecord& attr = v.pAttrs[k];
        if (attr.lCompTypeID == 0) {
            root.push_back(entryOf(attr));
            continue;
        }
        // Asked for at the first child attribute, so a view with root attributes only does without
        // the call. The list needs no update after a define: the position is part of the name, so
        // two attributes of one view do not share one.
        if (!read) {
            // The item type's views once per view: one of these names may be there already.
            if (readCompViews(cb, v.lItemTypeID, known, rc) != 0)
                return refused(rc).message("Error in ZORGetItemType() ViewName: %sAPI Return Code: %ld External "
                                           "Return Code: %ld (%s %d)\n",
                                           v.szOldName, rc.lRC, rc.lExtRC);
            read = true;
        }
        const char* name = childNames[k].c_str();
        int32_t id = 0;
        if (const KnownView* made = findView(known, name, attr.lCompTypeID)) {
            id = made->id;
            logLine("%s: Component view %s exists. ViewID: %ld\n", name, id);
        } else {
            const _ZORCOMPVIEWATTR_STRUCT entry = entryOf(attr);
            if (defineCompView(cb, name, id, name, name, attr.lCompTypeID, 1, &entry, rc) != 0)
                return refused(rc).message("Error in ZORDefineCompView() ViewName: %sAPI Return Code: %ld, External "
                                           "Return Code: %ld (%s %d)\n",
                                           v.szOldName, rc.lRC, rc.lExtRC);
        }
        compViews.push_back(id);
        // Built whether found or just defined, since the item type's list does not tell if an
        // earlier run got as far as the build.
        if (buildCompView(cb, id, rc) != 0)
            return refused(rc).message(
                "Error in ZORBuildCompView()View Id: %dAPI Return Code: %ld External Return Code: %ld (%s %d)\n", id,
                rc.lRC, rc.lExtRC);
    }

    if (unit[kRootMade].done) {
        logLine("%s: Component view %s exists. ViewID: %ld\n", v.szNewName, v.lRootCompViewID);
    } else {
        if (defineCompView(cb, v.szOldName, v.lRootCompViewID, v.szNewName, v.szOldName, v.lRootCompTypeID,
                           static_cast<short>(root.size()), root.empty() ? nullptr : root.data(), rc) != 0)
            return refused(rc).message(
                "Error in ZORBuidCompView()View Name: %sAPI Return Code: %ld External Return Code: %ld (%s %d)\n",
                v.szOldName, rc.lRC, rc.lExtRC);
        // Marked before the build: if that fails, the id and the name are kept and the root
        // component view is not defined a second time.
        unit[kRootMade] = SubStep{v.lRootCompViewID, v.szNewName, true, false};
    }
    compViews.push_back(v.lRootCompViewID);
    if (!unit[kRootBuilt].done) {
        if (buildCompView(cb, v.lRootCompViewID, rc) != 0)
            return refused(rc).message(
                "Error in ZORBuildCompView()Comp View id: %dAPI Return Code: %ld External Return Code: %ld (%s %d)\n",
                v.lRootCompViewID, rc.lRC, rc.lExtRC);
        unit[kRootBuilt].done = true;
    }

    // The cast loses nothing, as checkView has capped the number at kMaxViewCompViews.
    const short numViews = static_cast<short>(compViews.size());
    if (called(cb, "%s: Calling ZORDefineItemTypeView. ViewName: %s\n", v.szOldName,
               "%s: ZORDefineItemTypeView return code: %ld\n", rc, [&] {
                   return ZORDefineItemTypeView(cb.ApiConnection, cb.ApiSession, &kAdd, cb.LangCode,
                                                &v.lItemTypeViewID, v.szNewName, v.szOldName, &v.lItemTypeID,
                                                &v.lACLCode, &numViews, compViews.data(), &rc);
               }) != 0)
        return refused(rc).message(
            "Error in ZORDefineItemTypeView()View Name: %sAPI Return Code: %ld External Return Code: %ld (%s %d)\n",
            v.szNewName, rc.lRC, rc.lExtRC);
    v.lNewViewID = v.lItemTypeViewID;
    // Reached only after every call for the view succeeded, so a partly made view is not marked.
    kinds::markDefined(cb, v.bDefined);
    return 0;
}

int32_t defineViews(ControlBlock& cb, int32_t n, ViewRecord* array) {
    if (int32_t rc = kinds::beginDefine(cb, "%s: DefineViewsToQV8 Entered\n")) return rc;
    const size_t count = array && n > 0 ? static_cast<size_t>(n) : 0;
    // Bound by reference: the sub-steps defineOne marks must land in the kept states, not in a
    // copy that ends with this function.
    auto& units = detail::unitStates(kKind, array, count, kViewSubSteps);
    // One table for the whole run, so each view's name search works with the same table as those
    // before it.
    NameTable names;
    for (size_t i = 0; i < count; ++i) {
        if (const int32_t rc = defineOne(cb, array[i], units[i], names); rc != 0) {
            // The first failure ends the step and later views are not tried, but the commit keeps
            // the views and sub-steps finished so far.
            kinds::CommitWork();
            return rc;
        }
    }
    return kinds::endDefine(cb, "%s: DefineViewsToQV8 Exited\n");
}

int32_t recordViews(ControlBlock& cb, int32_t n, ViewRecord* array) {
    // What a view left undone waits for the next run.
    return kinds::recordUnits(cb, kKind, n, array, kViewSubSteps, keyOf, [&](const ViewRecord& v) -> int32_t {
        // ExtErrorCode takes the SQL code of the insert in either case; a failed insert hands its
        // error back to recordUnits.
        const int32_t code = InsertViewMapping(v.lOldViewID, v.lItemTypeViewID);
        cb.ExtErrorCode = code;
        if (code == 0) return 0;
        return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
            .inserts("%d,%d,%s,%d,%d", code, "QV2ZORVIEWS", v.lOldViewID, v.lItemTypeViewID)
            .message("Error Adding defined views to mapping table. QV7 View Id: %d, QV8 View Id: %d, SqlCode: %ld "
                     "(%s %d)\n",
                     v.lOldViewID, v.lItemTypeViewID, code);
    });
}

}  // namespace

// Position is written in hex like the ids: item type 1000, attribute 1001, position 2 gives
// "V03E803E90002". Four digits are a minimum width, so a larger value lengthens the name instead
// of being cut, which is why checkView measures it.
void MakeCompViewName(int32_t itemTypeID, int32_t attrID, int32_t position, char* name, size_t size) {
    std::snprintf(name, size, "V%04X%04X%04X", static_cast<unsigned>(itemTypeID), static_cast<unsigned>(attrID),
                  static_cast<unsigned>(position));
}

// n must be the count GetViews returned, because records past it were not filled. A null array is
// accepted, and so is a view without attributes, as free ignores null.
void FreeViews(int32_t n, ViewRecord* array) {
    for (int32_t i = 0; array && i < n; ++i) std::free(array[i].pAttrs);
    std::free(array);
}

int32_t GetViews(ControlBlock* cb, int32_t* n, int32_t* total, ViewRecord** array) {
    // Without a control block there is nowhere to store an error, so bad pointers are answered by
    // the return value alone.
    if (!cb || !n || !total || !array) return ZOR_MIGERR_READ_VIEWS;
    return guardStep(cb, ZOR_MIGERR_READ_VIEWS, [&] { return fetchViews(*cb, *n, *total, *array); }, kTagSD);
}
int32_t GetViewAttrs(ControlBlock* cb, int32_t oldViewID, int16_t* count, ViewAttrRecord** attrs) {
    if (!cb || !count || !attrs) return ZOR_MIGERR_READ_VIEWS;
    return guardStep(cb, ZOR_MIGERR_READ_VIEWS, [&] { return readViewAttrs(*cb, oldViewID, *count, *attrs); }, kTagSD);
}
int32_t DefineViewsToQV8(ControlBlock* cb, int32_t n, ViewRecord* array) {
    // The array is not checked here; defineViews takes a null one as zero views.
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_VIEW, cb, [&](ControlBlock& c) { return defineViews(c, n, array); });
}
int32_t RecordViews(ControlBlock* cb, int32_t n, ViewRecord* array) {
    if (!cb) return ZOR_MIGERR_RECORD_MAPPING;
    return guardStep(cb, ZOR_MIGERR_RECORD_MAPPING, [&] { return recordViews(*cb, n, array); }, kTagSD);
}

}  // namespace zormig
