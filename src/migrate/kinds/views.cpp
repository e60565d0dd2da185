#include "migrate/kinds/views.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "migrate/kinds/names.h"
#include "migrate/kinds/pattern.h"
#include "migrate/sql/zorpmic7.h"
#include "zorworkflow.h"

namespace zormig {

namespace {

namespace detail = kinds::detail;

constexpr short kAdd = 1;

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
    array = a;
    code = ViewCursor(0, nullptr);
    cb.ExtErrorCode = code;
    if (code != 0) {
        detail::endOld(false);
        return detail::readFailed(cb, ZOR_MIGERR_READ_VIEWS, code,
                                  "Error opening View cursor. DB SQL Code: %ld (%s %d)", false);
    }
    while (n < count && (code = ViewCursor(1, &a[n])) == 0) {
        ViewRecord& v = a[n++];
        if (const int32_t attrs = GetViewAttrs(&cb, v.lOldViewID, &v.sNumAttrs, &v.pAttrs); attrs != 0) {
            ViewCursor(2, nullptr);
            detail::endOld(false);
            // The message stays as the attributes' read set it.
            return fail(cb, kTagSD, ZOR_MIGERR_READ_VIEWS, attrs).inserts("%d,%d,0,0", attrs);
        }
    }
    cb.ExtErrorCode = code;
    ViewCursor(2, nullptr);
    if (code != 0 && code != 100) {
        detail::endOld(false);
        return detail::readFailed(cb, ZOR_MIGERR_READ_VIEWS, code,
                                  "Error fetching view cursor. DB SQL Code: %ld (%s %d)", true);
    }
    detail::endOld(true);
    return 0;
}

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
    cb.ExtErrorCode = code;
    if (code != 0 && code != 100) {
        setMessage(cb, kTagSD, "Error fetching view/attr cursor. DB SQL Code: %ld (%s %d)", code);
        return code;
    }
    return 0;
}

_ZORCOMPVIEWATTR_STRUCT entryOf(const ViewAttrRecord& attr) {
    _ZORCOMPVIEWATTR_STRUCT e{};
    e.lStruct = static_cast<int32_t>(sizeof e);
    e.lAttributeID = attr.lAttrID;
    e.sAttributeFlags = attr.sAttrFlags;
    return e;
}

int32_t defineOne(ControlBlock& cb, ViewRecord& v, NameTable& names) {
    const size_t nattrs = v.pAttrs && v.sNumAttrs > 0 ? static_cast<size_t>(v.sNumAttrs) : 0;
    auto refused = [&](int32_t result, const _ZORRC_STRUCT& rc) {
        return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_VIEW, result).inserts("%d,%d,%d,%s", result, rc.lExtRC, v.szOldName);
    };
    size_t children = 0;
    for (size_t k = 0; k < nattrs; ++k) children += v.pAttrs[k].lCompTypeID != 0;
    if (children + 1 > static_cast<size_t>(kMaxViewCompViews)) {
        const int32_t wanted = static_cast<int32_t>(children + 1);
        return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_VIEW, 0)
            .inserts("%d,%d,%d,%s", 0, 0, v.szOldName)
            .message("Error in DefineViewsToQV8() ViewName: %s needs %d component views, more than %d (%s %d)\n",
                     v.szOldName, wanted, kMaxViewCompViews);
    }
    std::vector<_ZORCOMPVIEWATTR_STRUCT> root;
    root.reserve(nattrs);
    std::vector<int32_t> compViews;
    compViews.reserve(children + 1);

    int32_t answer = 0;
    if (!uniqueName(NameRule::ItemType, kUniqueView, v.szOldName, v.szNewName, names, v.lOldViewID, CheckUniqueName,
                    &answer))
        return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_VIEW, answer)
            .inserts("%d,%d,%d,%s", answer, 0, v.szOldName)
            .message("Error in CheckUniqueName() ViewName: %s: no free view name, the last tried %s, Return Code: "
                     "%ld (%s %d)\n",
                     v.szOldName, v.szNewName, answer);

    for (size_t k = 0; k < nattrs; ++k) {
        const ViewAttrRecord& attr = v.pAttrs[k];
        if (attr.lCompTypeID == 0) {
            root.push_back(entryOf(attr));
            continue;
        }
        const _ZORCOMPVIEWATTR_STRUCT entry = entryOf(attr);
        char name[40] = "";
        MakeCompViewName(v.lItemTypeID, attr.lAttrID, static_cast<int32_t>(k), name, sizeof name);
        logLine("%s: Calling ZORDefineCompView. ViewName: %s\n", name);
        const short one = 1;
        int32_t id = 0;
        _ZORRC_STRUCT rc{};
        int32_t result = ZORDefineCompView(cb.ApiConnection, cb.ApiSession, &kAdd, cb.LangCode, &id, name, name,
                                           &attr.lCompTypeID, &one, &entry, &rc);
        cb.ExtErrorCode = result;
        logLine("%s: ZORDefineCompView return code: %ld\n", result);
        if (result != 0)
            return refused(result, rc).message(
                "Error in ZORDefineCompView() ViewName: %sAPI Return Code: %ld, External Return Code: %ld (%s %d)\n",
                v.szOldName, result, rc.lExtRC);
        compViews.push_back(id);
        logLine("%s: Calling ZORBuildCompView. ViewID: %ld\n", id);
        rc = {};
        result = ZORBuildCompView(cb.ApiConnection, cb.ApiSession, &id, &rc);
        cb.ExtErrorCode = result;
        logLine("%s: ZORBuildCompView return code: %ld\n", result);
        if (result != 0)
            return refused(result, rc).message(
                "Error in ZORBuildCompView()View Id: %dAPI Return Code: %ld External Return Code: %ld (%s %d)\n", id,
                result, rc.lExtRC);
    }

    logLine("%s: Calling ZORDefineCompView. ViewName: %s\n", v.szOldName);
    const short rootCount = static_cast<short>(root.size());
    _ZORRC_STRUCT rc{};
    int32_t result = ZORDefineCompView(cb.ApiConnection, cb.ApiSession, &kAdd, cb.LangCode, &v.lRootCompViewID,
                                       v.szNewName, v.szOldName, &v.lRootCompTypeID, &rootCount,
                                       root.empty() ? nullptr : root.data(), &rc);
    cb.ExtErrorCode = result;
    logLine("%s: ZORDefineCompView return code: %ld\n", result);
    if (result != 0)
        return refused(result, rc).message(
            "Error in ZORBuidCompView()View Name: %sAPI Return Code: %ld External Return Code: %ld (%s %d)\n",
            v.szOldName, result, rc.lExtRC);
    compViews.push_back(v.lRootCompViewID);
    logLine("%s: Calling ZORBuildCompView. ViewID: %ld\n", v.lRootCompViewID);
    rc = {};
    result = ZORBuildCompView(cb.ApiConnection, cb.ApiSession, &v.lRootCompViewID, &rc);
    cb.ExtErrorCode = result;
    logLine("%s: ZORBuildCompView return code: %ld\n", result);
    if (result != 0)
        return refused(result, rc).message(
            "Error in ZORBuildCompView()Comp View id: %dAPI Return Code: %ld External Return Code: %ld (%s %d)\n",
            v.lRootCompViewID, result, rc.lExtRC);

    logLine("%s: Calling ZORDefineItemTypeView. ViewName: %s\n", v.szOldName);
    const short numViews = static_cast<short>(compViews.size());
    rc = {};
    result = ZORDefineItemTypeView(cb.ApiConnection, cb.ApiSession, &kAdd, cb.LangCode, &v.lItemTypeViewID,
                                   v.szNewName, v.szOldName, &v.lItemTypeID, &v.lACLCode, &numViews, compViews.data(),
                                   &rc);
    cb.ExtErrorCode = result;
    logLine("%s: ZORDefineItemTypeView return code: %ld\n", result);
    if (result != 0)
        return refused(result, rc).message(
            "Error in ZORDefineItemTypeView()View Name: %sAPI Return Code: %ld External Return Code: %ld (%s %d)\n",
            v.szNewName, result, rc.lExtRC);
    v.lNewViewID = v.lItemTypeViewID;
    kinds::markDefined(cb, v.bDefined, false);
    return 0;
}

int32_t defineViews(ControlBlock& cb, int32_t n, ViewRecord* array) {
    if (int32_t rc = kinds::beginDefine(cb, "%s: DefineViewsToQV8 Entered\n")) return rc;
    NameTable names;
    for (int32_t i = 0; array && i < n; ++i) {
        if (const int32_t rc = defineOne(cb, array[i], names); rc != 0) {
            kinds::CommitWork();
            return rc;
        }
    }
    return kinds::endDefine(cb, "%s: DefineViewsToQV8 Exited\n");
}

int32_t recordViews(ControlBlock& cb, int32_t n, ViewRecord* array) {
    if (int32_t rc = detail::connectOld(cb)) return rc;
    int32_t rc = 0;
    for (int32_t i = 0; array && i < n && rc == 0; ++i) {
        const ViewRecord& v = array[i];
        if (v.bDefined != 1) continue;
        const int32_t code = InsertViewMapping(v.lOldViewID, v.lItemTypeViewID);
        cb.ExtErrorCode = code;
        if (code != 0)
            rc = fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                     .inserts("%d,%d,%s,%d,%d", code, "QV2ZORVIEWS", v.lOldViewID, v.lItemTypeViewID)
                     .message("Error Adding defined views to mapping table. QV7 View Id: %d, QV8 View Id: %d, "
                              "SqlCode: %ld (%s %d)\n",
                              v.lOldViewID, v.lItemTypeViewID, code);
    }
    // The rows that went in name definitions that exist: they stay.
    detail::endOld(true);
    return rc;
}

}  // namespace

void MakeCompViewName(int32_t itemTypeID, int32_t attrID, int32_t position, char* name, size_t size) {
    std::snprintf(name, size, "V%04X%04X%04X", static_cast<unsigned>(itemTypeID), static_cast<unsigned>(attrID),
                  static_cast<unsigned>(position));
}

void FreeViews(int32_t n, ViewRecord* array) {
    for (int32_t i = 0; array && i < n; ++i) std::free(array[i].pAttrs);
    std::free(array);
}

int32_t GetViews(ControlBlock* cb, int32_t* n, int32_t* total, ViewRecord** array) {
    if (!cb || !n || !total || !array) return ZOR_MIGERR_READ_VIEWS;
    return guardStep(cb, ZOR_MIGERR_READ_VIEWS, [&] { return fetchViews(*cb, *n, *total, *array); }, kTagSD);
}
int32_t GetViewAttrs(ControlBlock* cb, int32_t oldViewID, int16_t* count, ViewAttrRecord** attrs) {
    if (!cb || !count || !attrs) return ZOR_MIGERR_READ_VIEWS;
    return guardStep(cb, ZOR_MIGERR_READ_VIEWS, [&] { return readViewAttrs(*cb, oldViewID, *count, *attrs); }, kTagSD);
}
int32_t DefineViewsToQV8(ControlBlock* cb, int32_t n, ViewRecord* array) {
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_VIEW, cb, [&](ControlBlock& c) { return defineViews(c, n, array); });
}
int32_t RecordViews(ControlBlock* cb, int32_t n, ViewRecord* array) {
    if (!cb) return ZOR_MIGERR_RECORD_MAPPING;
    return guardStep(cb, ZOR_MIGERR_RECORD_MAPPING, [&] { return recordViews(*cb, n, array); }, kTagSD);
}

}  // namespace zormig
