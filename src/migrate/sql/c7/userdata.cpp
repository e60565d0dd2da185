/*
 * Runs the user-data sections through the shared package and turns their rows into record fields.
 * Most functions hand their markers and targets straight to a fixed statement; the attribute row
 * of a part differs, because its table and column names are known only at run time and its
 * statement is built as text. NumberRepTypes has to run before the parts, versions and replicas
 * are counted or fetched, since their queries join on the representation types it enters. In the
 * cursor functions action 1 fetches one row into the caller's record, and any other action goes to
 * the package's cursor call.
 */
#include "userdata.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "migrate/sql/c7/statement.h"

namespace zormig {

using namespace c7;

namespace {

// A storage code of a class: the value, 0 without row, the negative code of a failure.
int32_t storageCode(const sql::Section& s, int32_t classId) {
    // The sections deliver a SMALLINT, so the target has 16 bits and is widened on return. A
    // stored code of 0 gives the same result as a missing row.
    int16_t value = 0;
    const int32_t code = pkg().run(s, {classId}, {value});
    return valueOrCode(code, value);
}

// The columns of a part's attribute row (section 106), in order; those the row record keeps are
// copied when they are not NULL.
struct AttrRow {
    // The select list is the whole table, so every column needs a target, even one that is never
    // copied, such as this first one.
    char tableItemId[17] = "";
    char itemId[17] = "";
    char repType[9] = "";
    int32_t value1 = 0;
    char timestamp[27] = "";
    int32_t values[8] = {};  // columns 6, 7, then 12 to 17
    char texts[4][17] = {};  // columns 8 to 11
    char text[121] = "";
    char unkept21[2][21] = {};
    char unkept122[3][122] = {};
    // The indicator of column n is null[n - 5]: column 12 has null[7], column 22 has null[17].
    int16_t null[18] = {};   // columns 5 to 22 in order; column 23's is not needed
    int16_t lastNull = 0;
};

}  // namespace

void cutRepType(char (&type)[9]) {
    // The limit of 8 keeps the write to type[n] inside the nine bytes even when the field holds no
    // terminator. "AB" with six blanks starts at n = 8 and ends at n = 2.
    size_t n = strnlen(type, 8);
    type[n] = '\0';
    while (n > 1 && type[n - 1] == ' ') type[--n] = '\0';
}

int32_t CountClassItems(int32_t classId, int32_t* n) { return queryInto(kCountClassItems, {classId}, n); }
int32_t CountCheckedOutItems(int32_t* n) { return queryInto(kCountCheckedOutItems, {}, n); }
int32_t CountLinks(int32_t* n) { return queryInto(kCountLinks, {}, n); }
// The inner join on QV2ZORREPTYPES drops parts whose type has no row there, so the count is
// complete only after NumberRepTypes has entered the types.
int32_t CountParts(int32_t* n) { return queryInto(kCountParts, {}, n); }
int32_t CountRepTypeMappings(int32_t* n) { return queryInto(kCountRepTypeMappings, {}, n); }
// Covers the rows of WBItemCursor and WFItemCursor together, as those two split the same table by
// whether WFITEMID is NULL.
int32_t CountWipItems(int32_t* n) { return queryInto(kCountWipItems, {}, n); }
int32_t CountSuspendedItems(int32_t* n) { return queryInto(kCountSuspendedItems, {}, n); }
// A class without a keyword in the query language is not counted. ExportClassCursor uses the same
// join, so count and rows agree while the language stays the same.
int32_t CountExportClasses(int32_t* n) { return queryInto(kCountExportClasses, {zorpmic7().queryLanguage}, n); }

int32_t NumberRepTypes() {
    sql::Package& p = pkg();
    int32_t code = p.run(kEnterRepTypes);
    if (code != 0 && code != sql::kSqlNoRow) return code;  // 100: every type is there already
    if ((code = p.open(kRepTypeCursor))) return code;
    // Numbers follow the sort order and are given afresh on each run, so a new type can move the
    // later ones: with A = 0 and C = 1, entering B makes C 2.
    int32_t number = 0;
    char repType[9] = "";
    while ((code = p.fetch(kRepTypeCursor, {repType})) == 0) {
        // The update sets only ZORREPID, not the column the cursor sorts by, so the order of the
        // remaining rows holds. The type goes back as a marker just as it was fetched, without
        // cutRepType.
        if (const int32_t changed = p.run(kNumberRepType, {number, repType})) return closeAfter(kRepTypeCursor, changed);
        ++number;
    }
    return code == sql::kSqlNoRow ? p.close(kRepTypeCursor) : closeAfter(kRepTypeCursor, code);
}

int32_t ExportClassCursor(int32_t action, IndexClassRecord* c) {
    // Only a fetch writes to the record, so a null pointer does no harm on open or close.
    if (action != 1) return pkg().cursor(action, kExportClassCursor, {zorpmic7().queryLanguage}, {});
    if (!c) return badArgument();
    return pkg().fetch(kExportClassCursor, {c->lOldClassID, c->szOldName});
}

int32_t GetClassMapping(int32_t classId, int32_t* itemTypeId, int32_t* rootCompId) {
    if (!itemTypeId || !rootCompId) return badArgument();
    // The two tables are not joined to each other; each is restricted by its own marker, hence the
    // class id twice. A class that lacks a row in either table yields 100.
    return pkg().run(kGetClassMapping, {classId, classId}, {*itemTypeId, *rootCompId});
}

int32_t GetClassRMCode1(int32_t classId) { return storageCode(kGetClassRMCode1, classId); }
int32_t GetClassCollCode1(int32_t classId) { return storageCode(kGetClassCollCode1, classId); }
int32_t GetClassRMCode2(int32_t classId) { return storageCode(kGetClassRMCode2, classId); }
int32_t GetClassCollCode2(int32_t classId) { return storageCode(kGetClassCollCode2, classId); }
int32_t GetClassRMCode3(int32_t classId) { return storageCode(kGetClassRMCode3, classId); }
int32_t GetClassCollCode3(int32_t classId) { return storageCode(kGetClassCollCode3, classId); }

int32_t FetchAttrValueRow(ItemRowRecord* row, const PartRowRecord* part) {
    sql::Package& p = pkg();
    if (!row || !part) return badArgument();
    // The class C and its attributes A1 (item id), A2 (representation type), A3 (part number).
    int32_t ids[4] = {};
    const sql::Section* lookups[] = {&kPartAttrClass, &kPartItemIdAttr, &kPartRepTypeAttr, &kPartNumberAttr};
    // None of these four is optional: a missing row ends the call with 100, unlike the version
    // attribute below.
    for (int k = 0; k < 4; ++k)
        if (int32_t code = p.run(*lookups[k], {}, {ids[k]})) return code;
    // A4, the version: none (100) and 0 both mean no version condition.
    int32_t version = 0;
    int32_t code = p.run(kPartVersionAttr, {}, {version});
    if (code == sql::kSqlNoRow)
        version = 0;
    else if (code != 0)
        return code;
    // The ids become part of the statement text and cannot be markers, so each has to fit the five
    // digits of a name.
    for (int32_t id : ids)
        if (!nameId(id)) return p.refuse(sql::kSqlOutOfRange);
    // The version marker is lVersionNum - 1, which would overflow for the smallest int32_t.
    // Without a version condition the number is not used and so not tested.
    if (!nameId(version) || (version != 0 && part->lVersionNum == std::numeric_limits<int32_t>::min()))
        return p.refuse(sql::kSqlOutOfRange);

    const int32_t c = ids[0];
    char text[320];
    // Ids are padded to five digits, so class 42 gives AVT00042. The text has 130 characters with
    // three conditions and 163 with the fourth; it is never cut, and n is the true place to append
    // at.
    int n = std::snprintf(text, sizeof text,
                          "SELECT AVT%05d.* FROM AVT%05d WHERE AVT%05d.ATTRIBUTE%05d = ? AND AVT%05d.ATTRIBUTE%05d = ?"
                          " AND AVT%05d.ATTRIBUTE%05d = ? ",
                          c, c, c, ids[1], c, ids[2], c, ids[3]);
    if (version != 0)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " AND AVT%05d.ATTRIBUTE%05d = ? ", c,
                           version);
    if ((code = p.prepareText(kAttrValueQuery, std::string_view(text, static_cast<size_t>(n))))) return code;

    char repType[9] = "";
    // The part is const and cutRepType works in place, so a copy is cut.
    std::memcpy(repType, part->szRepType, sizeof repType);
    cutRepType(repType);
    // The number of markers has to match the conditions written above. A part with version number
    // 3 looks for 2 in the version attribute.
    code = version != 0 ? p.open(kAttrValueQuery, {part->szItemID, repType, part->lPartNum, part->lVersionNum - 1})
                        : p.open(kAttrValueQuery, {part->szItemID, repType, part->lPartNum});
    if (code) return code;

    AttrRow r;
    int16_t* null = r.null;
    // The targets stand in the table's column order. Only one row is fetched; further matches are
    // not read.
    const int32_t fetched = p.fetch(
        kAttrValueQuery,
        {r.tableItemId, r.itemId, r.repType, r.value1, sql::Out(r.timestamp).nullInto(null[0]),
         sql::Out(r.values[0]).nullInto(null[1]), sql::Out(r.values[1]).nullInto(null[2]),
         sql::Out(r.texts[0]).nullInto(null[3]), sql::Out(r.texts[1]).nullInto(null[4]),
         sql::Out(r.texts[2]).nullInto(null[5]), sql::Out(r.texts[3]).nullInto(null[6]),
         sql::Out(r.values[2]).nullInto(null[7]), sql::Out(r.values[3]).nullInto(null[8]),
         sql::Out(r.values[4]).nullInto(null[9]), sql::Out(r.values[5]).nullInto(null[10]),
         sql::Out(r.values[6]).nullInto(null[11]), sql::Out(r.values[7]).nullInto(null[12]),
         sql::Out(r.text).nullInto(null[13]), sql::Out(r.unkept21[0]).nullInto(null[14]),
         sql::Out(r.unkept21[1]).nullInto(null[15]), sql::Out(r.unkept122[0]).nullInto(null[16]),
         sql::Out(r.unkept122[1]).nullInto(null[17]), sql::Out(r.unkept122[2]).nullInto(r.lastNull)});
    if (fetched == 0) {
        // The first four columns have no indicator and are copied untested. The item id kept is
        // that of column 2.
        std::memcpy(row->szItemID, r.itemId, sizeof row->szItemID);
        std::memcpy(row->szRepType, r.repType, sizeof row->szRepType);
        cutRepType(row->szRepType);
        row->lValue1 = r.value1;
        if (null[0] == 0) std::memcpy(row->szTimestamp, r.timestamp, sizeof row->szTimestamp);
        // Values: columns 6, 7 (indicators 1, 2), then 12 to 17 (7 to 12).
        for (int k = 0; k < 8; ++k)
            if (null[k < 2 ? 1 + k : 5 + k] == 0) row->alValues[k] = r.values[k];
        for (int k = 0; k < 4; ++k)
            if (null[3 + k] == 0) std::memcpy(row->aszTexts[k], r.texts[k], sizeof row->aszTexts[k]);
        if (null[13] == 0) std::memcpy(row->szText, r.text, sizeof row->szText);
    }
    return fetched == 0 || fetched == sql::kSqlNoRow ? p.close(kAttrValueQuery) : closeAfter(kAttrValueQuery, fetched);
}

int32_t PartCursor(int32_t action, PartRowRecord* r) {
    if (action != 1) return pkg().cursor(action, kPartCursor, {}, {});
    if (!r) return badArgument();
    // The targets have to follow the section's select list. The representation type is 17th here
    // but second in VersionCursor and ReplicaCursor, so the lists are not interchangeable.
    const int32_t code = pkg().fetch(
        kPartCursor, {r->szItemID, r->lNewRepNum, r->lPartNum, r->lVersionNum, r->lPartLength, r->szCreated,
                      r->szCreated2, r->szChanged, r->szChanged2, r->lOSCode, r->lNewRMCode, r->lValue2,
                      r->lObjectVersion, r->lNewMimeTypeID, r->lPartFlags, r->lAffiliation, r->szRepType,
                      r->lNewItemTypeID, r->lNewRootCompID});
    if (code == 0) cutRepType(r->szRepType);
    return code;
}

int32_t VersionCursor(int32_t action, const void*, VersionRowRecord* r) {
    if (action != 1) return pkg().cursor(action, kVersionCursor, {}, {});
    if (!r) return badArgument();
    const int32_t code = pkg().fetch(
        kVersionCursor, {r->szItemID, r->szRepType, r->lNewRepNum, r->lPartNum, r->lVersionNum, r->lPartLength,
                         r->szCreated, r->szCreated2, r->szChanged, r->szChanged2, r->lOSCode, r->lNewRMCode,
                         r->lValue2, r->lObjectVersion, r->lNewMimeTypeID, r->lPartFlags, r->lAffiliation});
    if (code == 0) cutRepType(r->szRepType);
    return code;
}

int32_t ReplicaCursor(int32_t action, const void*, ReplicaRowRecord* r) {
    if (action != 1) return pkg().cursor(action, kReplicaCursor, {}, {});
    if (!r) return badArgument();
    const int32_t code = pkg().fetch(
        kReplicaCursor, {r->szItemID, r->szRepType, r->lNewRepNum, r->lPartNum, r->lVersionNum, r->lPartLength,
                         r->szCreated, r->szChanged, r->lOSCode, r->lNewRMCode, r->lValue2, r->lObjectVersion,
                         r->lNewMimeTypeID, r->lPartFlags, r->lAffiliation});
    // Without a new row the record must stay as it is: with a reused record, the step below would
    // add 1 to the previous replica's version number again.
    if (code != 0) return code;
    cutRepType(r->szRepType);
    r->lVersionNum += 1;  // a SMALLINT's value: no overflow
    // The query selects only the replica's own two time stamps, not those of its item, so the
    // second fields are filled from the first.
    std::memcpy(r->szCreated2, r->szCreated, sizeof r->szCreated2);
    std::memcpy(r->szChanged2, r->szChanged, sizeof r->szChanged2);
    return 0;
}

int32_t WBItemCursor(int32_t action, WorkbasketItemRecord* r) {
    if (action != 1) return pkg().cursor(action, kWBItemCursor, {}, {});
    if (!r) return badArgument();
    return pkg().fetch(kWBItemCursor,
                       {r->szItemID, r->szTimestamp, r->szWBItemID, r->lPosition, r->lNewItemTypeID, r->lNewRootCompID});
}

int32_t WFItemCursor(int32_t action, WorkflowItemRecord* r) {
    if (action != 1) return pkg().cursor(action, kWFItemCursor, {}, {});
    if (!r) return badArgument();
    return pkg().fetch(kWFItemCursor, {r->szItemID, r->szTimestamp, r->szWBItemID, r->szWFItemID, r->lPosition,
                                       r->lNewItemTypeID, r->lNewRootCompID});
}

int32_t SuspendedItemCursor(int32_t action, SuspendedItemRecord* r) {
    if (action != 1) return pkg().cursor(action, kSuspendedItemCursor, {}, {});
    if (!r) return badArgument();
    // lValue2, lValue3 and lValue4 receive the suspend reason, the suspending user's id and the
    // resume action, in this order; szTimestamp2 receives the resume time.
    return pkg().fetch(kSuspendedItemCursor,
                       {r->szItemID, r->szTimestamp, r->szWBItemID, r->szWFItemID, r->lPosition, r->lValue2,
                        r->lValue3, r->lValue4, r->szTimestamp2, r->lNewItemTypeID, r->lNewRootCompID});
}

}  // namespace zormig
