/*
 * Moves rows between the caller's records and the package's sections. Each kind follows one path:
 * count the rows left, open its cursor, fetch record by record, and insert a mapping row once the
 * new object exists, which takes that row out of later counts or lets dependent kinds be read.
 * Output lists follow the order of the select lists, since values are matched by position. The one
 * state kept here between calls is the password expiration that UserCursor reads at its open.
 */
#include "security.h"

#include "migrate/sql/c7/statement.h"

namespace zormig {

namespace {

using namespace c7;
using sql::Out;

// The new privilege set of an old set without mapping row.
constexpr int32_t kDefaultNewPrivSetCode = 2;

// UserCursor's password expiration: read by the open, handed to every record it fetches.
char userExpiration[11] = "";

}  // namespace

// Access-control lists and their entries.

int32_t CountOldACLs(int32_t* n) { return queryInto(kCountOldACLs, {}, n); }

// Only a fetch with a record reaches the package's fetch here; open, close and a fetch with a null
// record all go through cursorAction. The other cursors without special handling follow this
// pattern.
int32_t ACLCursor(int32_t action, ACLRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kACLCursor);
    return pkg().fetch(kACLCursor, {r->lOldCode, r->szName, r->szDesc});
}

int32_t CountACLMappings(int32_t* n) { return queryInto(kCountACLMappings, {}, n); }

// Besides taking the list out of CountOldACLs and ACLCursor, the row makes the list's entries
// eligible for ACLUserCursor, which joins on it.
int32_t InsertACLMapping(int32_t oldCode, int32_t newCode) {
    return pkg().run(kInsertACLMapping, {oldCode, newCode});
}

int32_t CountOldACLUsers(int32_t* n) { return queryInto(kCountOldACLUsers, {}, n); }

int32_t ACLUserCursor(int32_t action, ACLUserRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kACLUserCursor);
    // The privilege set arrives as its new code, so it needs no lookup through GetNewPrivSetCode.
    return pkg().fetch(kACLUserCursor,
                       {r->lOldACLCode, r->lNewACLCode, r->lOldUserID, r->szUserName, r->sUserKind, r->lPrivSetCode});
}

int32_t CountACLUserMappings(int32_t* n) { return queryInto(kCountACLUserMappings, {}, n); }

int32_t InsertACLUserMapping(int32_t oldACLCode, int32_t oldUserID) {
    return pkg().run(kInsertACLUserMapping, {oldACLCode, oldUserID});
}

// Languages.

int32_t CountLanguageList(int32_t* n) { return queryInto(kCountLanguageList, {}, n); }

int32_t LanguageListCursor(int32_t action, LanguageRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kLanguageListCursor);
    return pkg().fetch(kLanguageListCursor, {r->szCode, r->szName});
}

int32_t CountOldLanguages(int32_t* n) { return queryInto(kCountOldLanguages, {}, n); }

int32_t LanguageCursor(int32_t action, LanguageRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kLanguageCursor);
    return pkg().fetch(kLanguageCursor, {r->szCode, r->szName});
}

int32_t CountLangMappings(int32_t* n) { return queryInto(kCountLangMappings, {}, n); }

// The mapping table holds the code alone: a row means the language is done, and there is no new id
// to record.
int32_t InsertLangMapping(const char* code) { return pkg().run(kInsertLangMapping, {code}); }

// Content classes.

int32_t CountOldContentClasses(int32_t* n) { return queryInto(kCountOldContentClasses, {}, n); }

int32_t ContentClassCursor(int32_t action, ContentClassRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kContentClassCursor);
    int16_t noDesc = 0, noMimeType = 0;
    const int32_t code = pkg().fetch(kContentClassCursor, {r->lClass, r->szName, Out(r->szDesc).nullInto(noDesc),
                                                           Out(r->szMimeType).nullInto(noMimeType)});
    // After the last row or a failure there are no fetched columns to complete, so the defaults
    // apply only to a code of 0.
    if (code != 0) return code;
    // A negative indicator marks a NULL column, and each is tested on its own: a row with a NULL
    // description and the type "image/tiff" gets the two blanks but keeps its type.
    if (noDesc < 0) copyField(r->szDesc, "  ");
    if (noMimeType < 0) copyField(r->szMimeType, "application/octet-stream");
    return code;
}

int32_t CountContentClassMappings(int32_t* n) { return queryInto(kCountContentClassMappings, {}, n); }

int32_t InsertContentClassMapping(int32_t oldClass, int32_t mimeTypeID) {
    return pkg().run(kInsertContentClassMapping, {oldClass, mimeTypeID});
}

// Runs the same INSERT text as InsertContentClassMapping, but as section 79 instead of 50. A row
// from either one takes the class out of CountOldContentClasses.
int32_t InsertDefaultContentClassMapping(int32_t oldClass, int32_t mimeTypeID) {
    return pkg().run(kInsertDefaultContentClassMapping, {oldClass, mimeTypeID});
}

// Privilege sets.

int32_t CountPrivSetList(int32_t* n) { return queryInto(kCountPrivSetList, {}, n); }

int32_t PrivSetListCursor(int32_t action, PrivilegeSetRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kPrivSetListCursor);
    // Fills the code and the name only; the record's bitmap and description are not part of this
    // list.
    return pkg().fetch(kPrivSetListCursor, {r->lOldCode, r->szName});
}

int32_t CountOldPrivSets(int32_t* n) { return queryInto(kCountOldPrivSets, {}, n); }

int32_t PrivSetCursor(int32_t action, PrivilegeSetRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kPrivSetCursor);
    // The bitmap as fetched, the rest of the record's bytes zero: a shorter set never keeps the
    // privileges of the set fetched before it.
    int16_t length = 0;
    const Out bitmap = Out::bytes(r->abPrivBitmap, sizeof r->abPrivBitmap, length);
    return pkg().fetch(kPrivSetCursor, {r->lOldCode, r->szName, bitmap, r->szDesc});
}

int32_t CountPrivSetMappings(int32_t* n) { return queryInto(kCountPrivSetMappings, {}, n); }

int32_t InsertPrivSetMapping(int32_t oldCode, int32_t newCode) {
    return pkg().run(kInsertPrivSetMapping, {oldCode, newCode});
}

int32_t GetNewPrivSetCode(int32_t oldCode) {
    int32_t newCode = 0;
    const int32_t code = pkg().run(kGetNewPrivSetCode, {oldCode}, {newCode});
    // One return value carries either a code or an error, told apart by sign. A row holding 1004
    // gives 1004, no row gives 2, and -911 comes back as -911.
    if (code == 0) return newCode;
    if (code == sql::kSqlNoRow) return kDefaultNewPrivSetCode;
    // A warning that delivered no row is a failure here too: it must not read as a set's code.
    return code < 0 ? code : sql::kSqlServerError;
}

// Users and groups.

int32_t CountOldUsers(int32_t* n) { return queryInto(kCountOldUsers, {}, n); }

int32_t UserCursor(int32_t action, UserRecord* r) {
    if (action == 0) {
        // Clearing the buffer on any nonzero code keeps the value of an earlier open from reaching
        // the users of this one.
        if (pkg().run(kUserExpiration, {}, {userExpiration}) != 0) userExpiration[0] = '\0';
        return pkg().open(kUserCursor);
    }
    if (action != 1 || !r) return cursorAction(action, kUserCursor);
    // The last three outputs are already new codes, with 0 for a group whose mapping is missing.
    const int32_t code = pkg().fetch(
        kUserCursor, {r->lOldUserID, r->szName, r->lKind, r->szPassword, r->lPrivSetCode, r->sRMCode, r->sCollCode});
    if (code == 0) copyField(r->szPwdExpiration, userExpiration);
    return code;
}

int32_t CountUserMappings(int32_t* n) { return queryInto(kCountUserMappings, {}, n); }

// Later kinds depend on this row: memberships need it for both group and member, and ACLUserCursor
// delivers the new id stored here as its user name.
int32_t InsertUserMapping(int32_t oldUserID, const char* newUserID) {
    return pkg().run(kInsertUserMapping, {oldUserID, newUserID});
}

int32_t CountOldGroups(int32_t* n) { return queryInto(kCountOldGroups, {}, n); }

int32_t GroupCursor(int32_t action, GroupMemberRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kGroupCursor);
    // The user comes before the group, the reverse of InsertGroupMapping's parameters, although
    // the rows are sorted by group first.
    return pkg().fetch(kGroupCursor, {r->szUserName, r->szGroupName});
}

int32_t CountGroupMappings(int32_t* n) { return queryInto(kCountGroupMappings, {}, n); }

int32_t InsertGroupMapping(const char* groupName, const char* userName) {
    // Both markers have the same type, so binding in parameter order would still run but store the
    // membership reversed: ("staff", "anna") must become USERID "anna", GROUPID "staff".
    return pkg().run(kInsertGroupMapping, {userName, groupName});
}

}  // namespace zormig
