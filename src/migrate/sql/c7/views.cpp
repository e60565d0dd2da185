/*
 * Reads the old views, auto-link rules, database indexes and workflow names, and marks the listed
 * parts, all through the shared package. Old table and column names carry their ids as digits, so
 * the index functions first parse a name and then look up the new id for it. The query language is
 * shared state: FetchDefaultLanguage and SetQueryLanguage write it, and the view count and view
 * cursor take it as a marker, so it has to be settled before they run.
 */
#include "views.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "migrate/sql/c7/statement.h"

namespace zormig {

namespace {

using namespace c7;
using sql::Out;

// The number that follows `prefix` in `name`: one to `digits` decimal digits and nothing after
// them; -1 for any other name.
int32_t numberAfter(const char* name, const char* prefix, size_t digits) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0) return -1;
    const char* p = name + n;
    // With prefix "AVT" and 5 digits, "AVT00042" gives 42, while "AVT", "AVT12X" and "AVT123456"
    // give -1.
    int32_t value = 0;
    size_t k = 0;
    for (; p[k] >= '0' && p[k] <= '9'; ++k) {
        // The limit also bounds the value: five digits end at 99999, far below the range of
        // int32_t.
        if (k == digits) return -1;
        value = value * 10 + (p[k] - '0');
    }
    return k == 0 || p[k] != '\0' ? -1 : value;
}

// As many characters of `text` as `buffer` holds with its terminator (cut at a character).
template <size_t N>
const char* firstCharacters(char (&buffer)[N], const char* text) {
    // The result points into the caller's buffer, which therefore has to live until the statement
    // has run.
    copyField(buffer, text);
    return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Views.

int32_t CountOldViews(int32_t* n) { return queryInto(kCountOldViews, {zorpmic7().queryLanguage}, n); }

int32_t ViewCursor(int32_t action, ViewRecord* v) {
    if (action != 1) return pkg().cursor(action, kViewCursor, {zorpmic7().queryLanguage}, {});
    if (!v) return badArgument();
    return pkg().fetch(kViewCursor, {v->lOldViewID, v->lItemTypeID, v->lRootCompTypeID, v->lACLCode, v->szOldName});
}

int32_t UpdateClassAttrs() { return pkg().run(kUpdateClassAttrs); }

int32_t CountViewAttrs(int32_t oldViewID, int16_t* n) { return queryInto(kCountViewAttrs, {oldViewID}, n); }

int32_t ViewAttrCursor(int32_t action, int32_t oldViewID, ViewAttrRecord* a) {
    // A fetch does not read oldViewID; its rows belong to the view given at the open.
    if (action != 1) return pkg().cursor(action, kViewAttrCursor, {oldViewID}, {});
    if (!a) return badArgument();
    return pkg().fetch(kViewAttrCursor, {a->lAttrID, a->sAttrFlags, a->lCompTypeID});
}

int32_t CountViewMappings(int32_t* n) { return queryInto(kCountViewMappings, {}, n); }

int32_t InsertViewMapping(int32_t oldViewID, int32_t newViewID) {
    return pkg().run(kInsertViewMapping, {oldViewID, newViewID});
}

// ---------------------------------------------------------------------------------------------
// Auto-link rules.

int32_t CountOldAutoLinks(int32_t* n) { return queryInto(kCountOldAutoLinks, {}, n); }

int32_t AutoLinkCursor(int32_t action, _ZORDEFINEAUTOFOLDERING_STRUCT* r) {
    if (action != 1) return pkg().cursor(action, kAutoLinkCursor, {}, {});
    if (!r) return badArgument();
    // The row goes into locals first, so the caller's structure stays unchanged at the end of the
    // rows or on a failure. The query delivers the target before the source.
    int32_t targetItemType = 0, targetComp = 0, sourceItemType = 0, sourceComp = 0, attr = 0;
    const int32_t code = pkg().fetch(kAutoLinkCursor, {targetItemType, targetComp, sourceItemType, sourceComp, attr});
    if (code != 0) return code;
    r->lSourceItemTypeID = sourceItemType;
    r->lSourceCompTypeID = sourceComp;
    r->lTargetItemTypeID = targetItemType;
    r->lTargetCompTypeID = targetComp;
    // The link type, composite attribute id and sequence number are the same for every rule; no
    // column is read for them.
    r->lLinkType = 2;
    r->lAttributeID = attr;
    r->lCompositeAttrID = 0;
    r->sSequenceNum = 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Database indexes.

int32_t CountOldDBIndexes(int32_t* n) { return queryInto(kCountOldDBIndexes, {}, n); }

int32_t DBIndexCursor(int32_t action, DBIndexRecord* r) {
    if (action != 1) return pkg().cursor(action, kDBIndexCursor, {}, {});
    if (!r) return badArgument();
    const int32_t code = pkg().fetch(kDBIndexCursor, {r->szTableName, r->szIndexName, r->szUniqueRule});
    if (code != 0) return code;
    // A name made of "AVT" and up to five digits is a class's own table and leads to the root
    // component. Any other name is looked up as a child component's table.
    const int32_t classID = numberAfter(r->szTableName, "AVT", 5);
    const int32_t comp = classID >= 0 ? GetNewRootCompId(classID) : GetNewChildCompId(r->szTableName);
    // A lookup without a row (0) and a failed one (negative) both store 0, and the fetch still
    // returns 0, so the index row itself is delivered either way.
    r->lCompTypeID = comp > 0 ? comp : 0;
    return 0;
}

int32_t GetNewRootCompId(int32_t oldClassID) {
    int32_t id = 0;
    const int32_t code = pkg().run(kGetNewRootCompId, {oldClassID}, {id});
    return valueOrCode(code, id);
}

int32_t GetNewChildCompId(const char* mvtTableName) {
    if (!mvtTableName) return badArgument();
    // Holds 32 bytes and the terminator; a longer table name is cut, not refused.
    char name[33];
    int32_t id = 0;
    const int32_t code = pkg().run(kGetNewChildCompId, {firstCharacters(name, mvtTableName)}, {id});
    return valueOrCode(code, id);
}

int32_t GetIndexColCount(const char* indexName, int16_t* n) {
    if (!indexName) return badArgument();
    char name[19];
    return queryInto(kGetIndexColCount, {firstCharacters(name, indexName)}, n);
}

int32_t IndexColumnCursor(int32_t action, const char* indexName, ZORINDEXATTR_STRUCT* c) {
    // Only the open needs the index name, so fetch and close accept a null one.
    if (action == 0) {
        if (!indexName) return badArgument();
        char name[19];
        return pkg().open(kIndexColumnCursor, {firstCharacters(name, indexName)});
    }
    if (action != 1) return pkg().cursor(action, kIndexColumnCursor, {}, {});
    if (!c) return badArgument();
    char column[129], order[2];
    int32_t code = pkg().fetch(kIndexColumnCursor, {column, order});
    if (code != 0) return code;
    const int32_t oldAttrID = numberAfter(column, "ATTRIBUTE", 5);
    // Such a column is reported with 100, the code that also ends the rows; the message text tells
    // the two apart. The cursor stays open.
    if (oldAttrID < 0) return sql::setCode(pkg().sqlca(), sql::kSqlNoRow, "02000", "not an attribute column");
    int32_t newAttrID = 0;
    code = pkg().run(kGetNewIndexAttrId, {oldAttrID}, {newAttrID});
    if (code != 0) return code;
    // Reached only when both the fetch and the id lookup gave 0, so the structure is never half
    // filled.
    c->lAttrID = newAttrID;
    c->sIndexOrder = std::strcmp(order, "A") == 0 ? 0 : 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Listed parts.

int32_t MarkListedParts() {
    sql::Package& p = pkg();
    int32_t classID = 0, itemIdAttr = 0, partNumAttr = 0, repTypeAttr = 0, versionAttr = 0;
    // These four settings are required: the first lookup that does not return 0, a missing row
    // included, ends the call before anything is marked.
    for (auto [section, value] : {std::pair{&kListingClass, &classID}, std::pair{&kListingItemIdAttr, &itemIdAttr},
                                  std::pair{&kListingPartNumAttr, &partNumAttr},
                                  std::pair{&kListingRepTypeAttr, &repTypeAttr}}) {
        if (const int32_t code = p.run(*section, {}, {*value})) return code;
    }
    const int32_t versionCode = p.run(kListingVersionAttr, {}, {versionAttr});
    if (versionCode == sql::kSqlNoRow)
        versionAttr = 0;
    else if (versionCode != 0)
        return versionCode;
    // The ids are written into the statement as text, so each has to fit five digits.
    for (int32_t id : {classID, itemIdAttr, partNumAttr, repTypeAttr, versionAttr})
        if (!nameId(id)) return p.refuse(sql::kSqlOutOfRange);

    // At most 84 characters with five-digit ids.
    char text[128];
    // Both forms select four columns in the same order, so one fetch serves them; without a
    // version attribute the constant 0 stands in for the version.
    if (versionAttr != 0)
        std::snprintf(text, sizeof text, "select attribute%05d, attribute%05d, attribute%05d, attribute%05d from avt%05d ",
                      itemIdAttr, repTypeAttr, partNumAttr, versionAttr, classID);
    else
        std::snprintf(text, sizeof text, "select attribute%05d, attribute%05d, attribute%05d, 0 from avt%05d ",
                      itemIdAttr, repTypeAttr, partNumAttr, classID);
    if (int32_t code = p.prepareText(kListedParts, text)) return code;
    if (int32_t code = p.open(kListedParts)) return code;

    char itemID[17], repType[9];
    int32_t partNum = 0;
    int16_t version = 0, nullItem = 0, nullType = 0, nullNum = 0, nullVersion = 0;
    int32_t code = 0;
    while ((code = p.fetch(kListedParts, {Out(itemID).nullInto(nullItem), Out(repType).nullInto(nullType),
                                          Out(partNum).nullInto(nullNum), Out(version).nullInto(nullVersion)})) == 0) {
        // A listing row with a NULL in any of its columns cannot name a part and is passed over.
        if (nullItem || nullType || nullNum || nullVersion) continue;
        int32_t flags = 0;
        code = p.run(kListedPartFlags, {itemID, repType, partNum, version}, {flags});
        // The next fetch overwrites this 100, so an absent part is not taken for the end of the
        // list.
        if (code == sql::kSqlNoRow) continue;  // a part the old system does not hold
        if (code != 0) break;
        // The mark is OR-ed into the flags just read, so the other bits survive and marking a part
        // twice changes nothing.
        code = p.run(kSetListedPartFlags, {flags | kListedPartFlag, itemID, repType, partNum, version});
        if (code != 0) break;
    }
    // Code 100 means that the list is used up, and the result is then that of the close.
    return code == sql::kSqlNoRow ? p.close(kListedParts) : closeAfter(kListedParts, code);
}

// ---------------------------------------------------------------------------------------------
// The query language, attribute types, workflows.

void FetchDefaultLanguage() {
    sql::Package& p = pkg();
    // The function has no result: if the open or the fetch fails, the language set earlier stays
    // in force.
    if (p.open(kFetchDefaultLanguage) != 0) return;
    p.fetch(kFetchDefaultLanguage, {zorpmic7().queryLanguage});  // no row: the language stays
    p.close(kFetchDefaultLanguage);
}

void SetQueryLanguage(const char* code) {
    // A null code leaves the language as it is.
    if (code) copyField(zorpmic7().queryLanguage, code);
}

// Points into the shared state, so a later change of the language shows through the pointer; copy
// the text to keep it.
const char* QueryLanguage() { return zorpmic7().queryLanguage; }

int32_t GetOldAttrType(int32_t oldAttrID, int16_t* type) { return queryInto(kGetOldAttrType, {oldAttrID}, type); }

void GetClassWorkflowName(int32_t oldClassID, char* name, size_t size) {
    if (!name || size == 0) return;
    // Set before any statement runs, so a class without a workflow and a failed lookup both leave
    // an empty name.
    name[0] = '\0';
    char key[81] = "";
    if (pkg().run(kClassWorkflowKey, {oldClassID}, {key}) != 0) return;
    char workflow[17];  // the old workflow's item id: the key's first 16 characters
    char value[81] = "";
    if (pkg().run(kWorkflowName, {firstCharacters(workflow, key)}, {value}) != 0) return;
    // The copy is bounded by the smaller of the caller's size and kWorkflowNameSize, so a larger
    // buffer does not get a longer name.
    copyField(name, std::min(size, kWorkflowNameSize), value);
}

}  // namespace zormig
