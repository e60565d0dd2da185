/*
 * Runs the statements of the package behind pkg() that count old definitions, walk through them
 * and record mappings from old to new ids. Counts and single values go through queryInto, inserts
 * through run. The cursor functions share one protocol: action 0 opens, action 1 fetches a row
 * into the caller's variables, and other actions are handed to the package's cursor call. Several
 * statements take their language from zorpmic7().queryLanguage, so that must be set before they
 * run. RootCompAttrCursor also keeps state between calls, in previousSequence and lastFilled, so
 * only one pass over it can be under way at a time.
 */
#include "datamodel.h"

#include "migrate/sql/c7/statement.h"

namespace zormig {

using namespace c7;

namespace {

// The record RootCompAttrCursor filled last on its open cursor.
_ZORDEFINECOMPATTR_STRUCT* lastFilled = nullptr;

}  // namespace

int32_t CountOldAttrs(int32_t* n) { return queryInto(kCountOldAttrs, {zorpmic7().queryLanguage}, n); }

int32_t CountKeywords(int16_t keywordClass, int32_t objectId, const char* language, int32_t* n) {
    if (!language) return badArgument();
    return queryInto(kCountKeywords, {keywordClass, objectId, language}, n);
}

// The record serves both ways: szLanguage must be filled in before the open, and the fetch writes
// the other fields. It may be null for actions other than 0 and 1.
int32_t AttrCursor(int32_t action, AttributeRecord* a) {
    if (!a && (action == 0 || action == 1)) return badArgument();
    if (action != 1) return pkg().cursor(action, kAttrCursor, {action == 0 ? a->szLanguage : ""}, {});
    return pkg().fetch(kAttrCursor, {a->lOldAttrID, a->sSQLType, a->lScale, a->lLength, a->lFlags, a->szOldName});
}

// Each argument is checked only where it is used: language at the open, k at the fetch.
int32_t KeywordCursor(int32_t action, int16_t keywordClass, int32_t objectId, const char* language, KeywordRecord* k) {
    if (action == 0) {
        if (!language) return badArgument();
        return pkg().open(kKeywordCursor, {keywordClass, objectId, language});
    }
    if (action != 1) return pkg().cursor(action, kKeywordCursor, {}, {});
    if (!k) return badArgument();
    return pkg().fetch(kKeywordCursor, {k->szLanguage, k->szText});
}

int32_t CountAttrMappings(int32_t* n) { return queryInto(kCountAttrMappings, {}, n); }

int32_t InsertAttrMapping(int32_t oldAttrId, int32_t newAttrId) {
    return pkg().run(kInsertAttrMapping, {oldAttrId, newAttrId});
}

int32_t GetOldAttrId(int32_t newAttrId, int32_t* oldAttrId) { return queryInto(kGetOldAttrId, {newAttrId}, oldAttrId); }

int32_t CountRootCompAttrs(int32_t classId, int16_t* n) { return queryInto(kCountRootCompAttrs, {classId}, n); }

// Folds consecutive rows with the same sequence number into one record. The first row fills attr;
// later ones can only raise sBaseViewRepItem in that first record, whatever attr they are given.
// For rows with old ids 11 and 12, both sequence 1 and representative 12, the first fills the
// record with 0 and the second turns it to 1. The record must therefore stay valid while further
// rows are fetched.
int32_t RootCompAttrCursor(int32_t action, int32_t classId, _ZORDEFINECOMPATTR_STRUCT* attr) {
    sql::Package& p = pkg();
    Zorpmic7& c7 = zorpmic7();
    switch (action) {
    case 0:
        p.run(kRootCompAttrPrelude);
        // Both are reset so that the first row of this pass starts a record, even if the last pass
        // ended on the same sequence number.
        c7.previousSequence = kNoSequence;
        lastFilled = nullptr;
        return p.open(kRootCompAttrCursor, {classId});
    case 1:
        break;
    case 2:
        // Drops the pointer into the caller's memory, so that no later fetch writes through it.
        lastFilled = nullptr;
        [[fallthrough]];
    default:
        return p.cursor(action, kRootCompAttrCursor, {}, {});
    }
    if (!attr) return badArgument();
    int32_t oldId = 0, newId = 0, representative = 0;
    int16_t sequence = 0, flags = 0, null = 0;
    // Any non-zero code returns before attr or the remembered state is touched. The row goes into
    // locals first because a repeated sequence number must not overwrite attr.
    if (int32_t code = p.fetch(kRootCompAttrCursor,
                               {oldId, newId, sequence, flags, sql::Out(representative).nullInto(null)}))
        return code;
    // The null indicator is tested as well, since representative starts at 0 and would otherwise
    // match an old id of 0 when the column is null.
    const bool represents = null == 0 && representative == oldId;
    // The test of lastFilled makes a row start a record whenever there is none to add to, so the
    // branch below never follows a null pointer.
    if (sequence != c7.previousSequence || !lastFilled) {
        c7.previousSequence = sequence;
        attr->lAttrID = newId;
        attr->sSequenceNum = sequence;
        attr->sAttrFlags = flags;
        attr->sBaseViewRepItem = represents ? 1 : 0;
        lastFilled = attr;
    } else if (represents) {
        lastFilled->sBaseViewRepItem = 1;
    }
    return 0;
}

// The two pointers are needed for the fetch alone; the open uses only classId.
int32_t ClassAttrTypeCursor(int32_t action, int32_t classId, int16_t* sqlType, int32_t* length) {
    if (action == 0) return pkg().open(kClassAttrTypeCursor, {classId});
    if (action != 1) return pkg().cursor(action, kClassAttrTypeCursor, {}, {});
    if (!sqlType || !length) return badArgument();
    return pkg().fetch(kClassAttrTypeCursor, {*sqlType, *length});
}

int32_t CountOldIndexClasses(int32_t* n) { return queryInto(kCountOldIndexClasses, {zorpmic7().queryLanguage}, n); }

// The query language goes along with every action but the fetch, and c may be null for those.
int32_t IndexClassCursor(int32_t action, IndexClassRecord* c) {
    if (action != 1) return pkg().cursor(action, kIndexClassCursor, {zorpmic7().queryLanguage}, {});
    if (!c) return badArgument();
    return pkg().fetch(kIndexClassCursor,
                       {c->lOldClassID, c->lACLCode, c->sDfltRMCode, c->sDfltCollCode, c->lVersion, c->szOldName});
}

int32_t CountClassMappings(int32_t* n) { return queryInto(kCountClassMappings, {}, n); }

int32_t InsertClassMapping(int32_t classId, int32_t itemTypeId) {
    return pkg().run(kInsertClassMapping, {classId, itemTypeId});
}

int32_t CountOldRootComps(int32_t* n) { return queryInto(kCountOldRootComps, {zorpmic7().queryLanguage}, n); }

int32_t RootCompCursor(int32_t action, RootCompRecord* r) {
    if (action != 1) return pkg().cursor(action, kRootCompCursor, {zorpmic7().queryLanguage}, {});
    if (!r) return badArgument();
    return pkg().fetch(kRootCompCursor, {r->lOldClassID, r->lItemTypeID, r->szOldName});
}

int32_t CountRootCompMappings(int32_t* n) { return queryInto(kCountRootCompMappings, {}, n); }

int32_t InsertRootCompMapping(int32_t classId, int32_t rootCompId) {
    return pkg().run(kInsertRootCompMapping, {classId, rootCompId});
}

int32_t CountOldChildComps(int32_t* n) { return queryInto(kCountOldChildComps, {}, n); }

int32_t ChildCompCursor(int32_t action, ChildCompRecord* c) {
    if (action != 1) return pkg().cursor(action, kChildCompCursor, {}, {});
    if (!c) return badArgument();
    // Targets are matched to the result columns by position, so their order must follow the
    // outputs of kChildCompCursor.
    return pkg().fetch(kChildCompCursor, {c->lOldClassID, c->lItemTypeID, c->lParentCompTypeID, c->lOldAttrID,
                                          c->sAttrFlags, c->lAttrID, c->szTableName});
}

int32_t CountChildCompMappings(int32_t* n) { return queryInto(kCountChildCompMappings, {}, n); }

int32_t InsertChildCompMapping(const char* tableName, int32_t childCompId) {
    if (!tableName) return badArgument();
    return pkg().run(kInsertChildCompMapping, {tableName, childCompId});
}

int32_t MultiValueCursor(int32_t action, int32_t classId, int32_t* oldAttrId, int16_t* sqlType, int16_t* attrFlags,
                         int32_t* itemTypeId, int32_t* rootCompId, int32_t* childCompId) {
    if (action == 0) return pkg().open(kMultiValueCursor, {classId});
    if (action != 1) return pkg().cursor(action, kMultiValueCursor, {}, {});
    // All six are checked together because the fetch list below dereferences each of them.
    if (!oldAttrId || !sqlType || !attrFlags || !itemTypeId || !rootCompId || !childCompId) return badArgument();
    return pkg().fetch(kMultiValueCursor, {*oldAttrId, *sqlType, *attrFlags, *itemTypeId, *rootCompId, *childCompId});
}

}  // namespace zormig
