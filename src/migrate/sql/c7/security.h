// ZORPMIC7's statements on the old system's security: access-control lists and their entries,
// languages, content classes, privilege sets, users and groups (sections 1-8 and 45-70, 79).
//
// Every kind has a count and a cursor of the rows still to migrate (the old rows without a row in
// the kind's mapping table; both texts share one FROM clause, so they select the same rows), a
// count of its mapping table and an insert into it. A row that needs a mapping of an earlier kind
// (a new ACL, privilege-set, user, resource-manager or collection code) and finds none is left
// out of both, and is read once that mapping exists:
//
//   ACL entries    their ACL, privilege set and user migrated (the user's new id is the name)
//   users          a user (kind 0) needs its privilege set, object server and collection mapped;
//                  a group takes the codes that exist and 0 for the others (no step reads them)
//   memberships    the group and the member migrated
//
// Names kept in CHAR columns come without their trailing blanks (rtrim); codes and item ids as
// they are. The wizard's lists (CountLanguageList, CountPrivSetList and their cursors) read every
// row. Cursors deliver their rows in key order.
//
// The old password that UserCursor fetches is a secret output: the package wipes its copy after
// every fetch, and nothing here logs or reports it.
#pragma once

#include <array>
#include <cstdint>

#include "migrate/records.h"
#include "migrate/sql/section.h"

namespace zormig::c7 {

using sql::chars;
using sql::integer;
using sql::Kind;
using sql::nullable;
using sql::Section;
using sql::smallint;
using sql::vars;

// ---------------------------------------------------------------------------------------------
// Access-control lists (1-4) and their entries (5-8).

#define ZOR_C7_OLD_ACLS \
    " FROM KOVACLNAMES A WHERE NOT EXISTS (SELECT 1 FROM QV2ZORACLS M WHERE M.QVACLCODE = A.ACCESSLISTCODE)"

inline constexpr Section kCountOldACLs{.number = 1, .kind = Kind::Query, .function = "CountOldACLs",
                                       .text = "SELECT count(*)" ZOR_C7_OLD_ACLS, .out = vars<integer()>};
inline constexpr Section kACLCursor{
    .number = 2, .kind = Kind::Cursor, .function = "ACLCursor",
    .text = "SELECT A.ACCESSLISTCODE, rtrim(A.ACLNAME), A.ACLDESC" ZOR_C7_OLD_ACLS " ORDER BY 1",
    .out = vars<integer(), chars(33), chars(255)>};
inline constexpr Section kCountACLMappings{.number = 3, .kind = Kind::Query, .function = "CountACLMappings",
                                           .text = "SELECT count(*) FROM QV2ZORACLS", .out = vars<integer()>};
inline constexpr Section kInsertACLMapping{.number = 4, .kind = Kind::Change, .function = "InsertACLMapping",
                                           .text = "INSERT INTO QV2ZORACLS (QVACLCODE, ZORACLCODE) VALUES (?, ?)",
                                           .in = vars<integer(), integer()>};

#define ZOR_C7_OLD_ACL_USERS                                                                  \
    " FROM KOVTOBEDEFACLUSERS D"                                                              \
    " JOIN KOVACCESSLIST E ON E.ACCESSLISTCODE = D.ACLCODE AND E.USERID = D.USERID"           \
    " JOIN QV2ZORACLS A ON A.QVACLCODE = D.ACLCODE JOIN QV2ZORPRIVS S ON S.QVPRIVCODE = E.PRIVSETCODE" \
    " JOIN QV2ZORUSERS U ON U.QVUSERID = D.USERID JOIN KOVPATRONS P ON P.USERID = D.USERID"

inline constexpr Section kCountOldACLUsers{.number = 5, .kind = Kind::Query, .function = "CountOldACLUsers",
                                           .text = "SELECT count(*)" ZOR_C7_OLD_ACL_USERS, .out = vars<integer()>};
inline constexpr Section kACLUserCursor{
    .number = 6, .kind = Kind::Cursor, .function = "ACLUserCursor",
    .text = "SELECT D.ACLCODE, A.ZORACLCODE, D.USERID, rtrim(U.ZORUSERID), P.USERKIND, S.ZORPRIVCODE"
            ZOR_C7_OLD_ACL_USERS " ORDER BY 1, 3",
    .out = vars<integer(), integer(), integer(), chars(129), smallint(), integer()>};
inline constexpr Section kCountACLUserMappings{.number = 7, .kind = Kind::Query, .function = "CountACLUserMappings",
                                               .text = "SELECT count(*) FROM QV2ZORACLUSERS", .out = vars<integer()>};
inline constexpr Section kInsertACLUserMapping{
    .number = 8, .kind = Kind::Change, .function = "InsertACLUserMapping",
    .text = "INSERT INTO QV2ZORACLUSERS (QVACLCODE, QVUSERID) VALUES (?, ?)", .in = vars<integer(), integer()>};

// ---------------------------------------------------------------------------------------------
// Languages (45, 46, 51-54) and content classes (47-50, 79).

#define ZOR_C7_OLD_LANGS \
    " FROM KOVLANGS L WHERE NOT EXISTS (SELECT 1 FROM QV2ZORLANGS M WHERE M.QVLANGCODE = L.LANGCODE)"
#define ZOR_C7_OLD_CCS \
    " FROM KOVCONTENTCLASS C WHERE NOT EXISTS (SELECT 1 FROM QV2ZORCCS M WHERE M.QVCCLASS = C.CONTENTCLASS)"

inline constexpr Section kCountLanguageList{.number = 45, .kind = Kind::Query, .function = "CountLanguageList",
                                            .text = "SELECT count(*) FROM KOVLANGS", .out = vars<integer()>};
inline constexpr Section kLanguageListCursor{.number = 46, .kind = Kind::Cursor, .function = "LanguageListCursor",
                                             .text = "SELECT LANGCODE, rtrim(LANGNAME) FROM KOVLANGS ORDER BY 1",
                                             .out = vars<chars(4), chars(33)>};
inline constexpr Section kCountOldContentClasses{.number = 47, .kind = Kind::Query,
                                                 .function = "CountOldContentClasses",
                                                 .text = "SELECT count(*)" ZOR_C7_OLD_CCS, .out = vars<integer()>};
inline constexpr Section kContentClassCursor{
    .number = 48, .kind = Kind::Cursor, .function = "ContentClassCursor",
    .text = "SELECT C.CONTENTCLASS, rtrim(C.CLASSNAME), C.CLASSDESC, C.MIMETYPE" ZOR_C7_OLD_CCS " ORDER BY 1",
    .out = vars<smallint(), chars(9), nullable(chars(41)), nullable(chars(513))>};
inline constexpr Section kCountContentClassMappings{.number = 49, .kind = Kind::Query,
                                                    .function = "CountContentClassMappings",
                                                    .text = "SELECT count(*) FROM QV2ZORCCS", .out = vars<integer()>};
inline constexpr Section kInsertContentClassMapping{
    .number = 50, .kind = Kind::Change, .function = "InsertContentClassMapping",
    .text = "INSERT INTO QV2ZORCCS (QVCCLASS, ZORMIMETYPEID) VALUES (?, ?)", .in = vars<integer(), integer()>};
inline constexpr Section kCountOldLanguages{.number = 51, .kind = Kind::Query, .function = "CountOldLanguages",
                                            .text = "SELECT count(*)" ZOR_C7_OLD_LANGS, .out = vars<integer()>};
inline constexpr Section kLanguageCursor{.number = 52, .kind = Kind::Cursor, .function = "LanguageCursor",
                                         .text = "SELECT L.LANGCODE, rtrim(L.LANGNAME)" ZOR_C7_OLD_LANGS " ORDER BY 1",
                                         .out = vars<chars(4), chars(33)>};
inline constexpr Section kCountLangMappings{.number = 53, .kind = Kind::Query, .function = "CountLangMappings",
                                            .text = "SELECT count(*) FROM QV2ZORLANGS", .out = vars<integer()>};
inline constexpr Section kInsertLangMapping{.number = 54, .kind = Kind::Change, .function = "InsertLangMapping",
                                            .text = "INSERT INTO QV2ZORLANGS (QVLANGCODE) VALUES (?)",
                                            .in = vars<chars(4)>};

// ---------------------------------------------------------------------------------------------
// Privilege sets (55-61).

#define ZOR_C7_OLD_PRIVSETS \
    " FROM KOVPRIVSETS P WHERE NOT EXISTS (SELECT 1 FROM QV2ZORPRIVS M WHERE M.QVPRIVCODE = P.PRIVSETCODE)"

inline constexpr Section kCountPrivSetList{.number = 55, .kind = Kind::Query, .function = "CountPrivSetList",
                                           .text = "SELECT count(*) FROM KOVPRIVSETS", .out = vars<integer()>};
inline constexpr Section kPrivSetListCursor{
    .number = 56, .kind = Kind::Cursor, .function = "PrivSetListCursor",
    .text = "SELECT PRIVSETCODE, rtrim(PRIVSETNAME) FROM KOVPRIVSETS ORDER BY 1", .out = vars<integer(), chars(26)>};
inline constexpr Section kCountOldPrivSets{.number = 57, .kind = Kind::Query, .function = "CountOldPrivSets",
                                           .text = "SELECT count(*)" ZOR_C7_OLD_PRIVSETS, .out = vars<integer()>};
inline constexpr Section kPrivSetCursor{
    .number = 58, .kind = Kind::Cursor, .function = "PrivSetCursor",
    .text = "SELECT P.PRIVSETCODE, rtrim(P.PRIVSETNAME), P.PRIVBITMAP, P.PRIVSETDESC" ZOR_C7_OLD_PRIVSETS " ORDER BY 1",
    .out = vars<integer(), chars(26), sql::varchar(kPrivBitmapBytes), chars(255)>};
inline constexpr Section kCountPrivSetMappings{.number = 59, .kind = Kind::Query, .function = "CountPrivSetMappings",
                                               .text = "SELECT count(*) FROM QV2ZORPRIVS", .out = vars<integer()>};
inline constexpr Section kInsertPrivSetMapping{
    .number = 60, .kind = Kind::Change, .function = "InsertPrivSetMapping",
    .text = "INSERT INTO QV2ZORPRIVS (QVPRIVCODE, ZORPRIVCODE) VALUES (?, ?)", .in = vars<integer(), integer()>};
inline constexpr Section kGetNewPrivSetCode{.number = 61, .kind = Kind::Query, .function = "GetNewPrivSetCode",
                                            .text = "SELECT ZORPRIVCODE FROM QV2ZORPRIVS WHERE QVPRIVCODE = ?",
                                            .in = vars<integer()>, .out = vars<integer()>};

// ---------------------------------------------------------------------------------------------
// Users and groups (62-66) and group memberships (67-70).

#define ZOR_C7_OLD_USERS                                                                              \
    " FROM KOVPATRONS P LEFT JOIN QV2ZORPRIVS S ON S.QVPRIVCODE = P.PRIVSETCODE"                      \
    " LEFT JOIN QV2ZORRMS R ON R.QVOSCODE = P.OBJSERVCODE"                                           \
    " LEFT JOIN QV2ZORCOLLECTIONS C ON C.QVOSCODE = P.OBJSERVCODE AND C.QVCOLLECTIONCODE = P.SMSCOLLCODE" \
    " WHERE NOT EXISTS (SELECT 1 FROM QV2ZORUSERS M WHERE M.QVUSERID = P.USERID)"                   \
    " AND (P.USERKIND <> 0 OR (S.QVPRIVCODE IS NOT NULL AND R.QVOSCODE IS NOT NULL AND C.QVOSCODE IS NOT NULL))"

#define ZOR_C7_OLD_MEMBERSHIPS                                                                 \
    " FROM KOVTOBEDEFGROUPS D JOIN KOVPATRONS G ON G.USERNAME = D.GROUPID"                     \
    " JOIN KOVPATRONS U ON U.USERNAME = D.USERID"                                              \
    " WHERE EXISTS (SELECT 1 FROM QV2ZORUSERS M WHERE M.QVUSERID = G.USERID)"                  \
    " AND EXISTS (SELECT 1 FROM QV2ZORUSERS M WHERE M.QVUSERID = U.USERID)"

inline constexpr Section kCountOldUsers{.number = 62, .kind = Kind::Query, .function = "CountOldUsers",
                                        .text = "SELECT count(*)" ZOR_C7_OLD_USERS, .out = vars<integer()>};
// UserCursor's open: the password expiration that every migrated user gets.
inline constexpr Section kUserExpiration{.number = 63, .kind = Kind::Query, .function = "UserCursor",
                                         .text = "SELECT PWDEXPIRATION FROM KOVSYSSETTINGS WHERE SETTINGSKEY = 1",
                                         .out = vars<chars(11)>};
inline constexpr Section kUserCursor{
    .number = 64, .kind = Kind::Cursor, .function = "UserCursor",
    .text = "SELECT P.USERID, rtrim(P.USERNAME), P.USERKIND, P.PASSWORD, coalesce(S.ZORPRIVCODE, 0),"
            " coalesce(R.ZORRMCODE, 0), coalesce(C.ZORCOLLECTIONCODE, 0)" ZOR_C7_OLD_USERS " ORDER BY 1",
    .out = vars<integer(), chars(129), smallint(), sql::secret(chars(33)), integer(), smallint(), smallint()>};
inline constexpr Section kCountUserMappings{.number = 65, .kind = Kind::Query, .function = "CountUserMappings",
                                            .text = "SELECT count(*) FROM QV2ZORUSERS", .out = vars<integer()>};
inline constexpr Section kInsertUserMapping{.number = 66, .kind = Kind::Change, .function = "InsertUserMapping",
                                            .text = "INSERT INTO QV2ZORUSERS (QVUSERID, ZORUSERID) VALUES (?, ?)",
                                            .in = vars<integer(), chars(129)>};
inline constexpr Section kCountOldGroups{.number = 67, .kind = Kind::Query, .function = "CountOldGroups",
                                         .text = "SELECT count(*)" ZOR_C7_OLD_MEMBERSHIPS, .out = vars<integer()>};
inline constexpr Section kGroupCursor{
    .number = 68, .kind = Kind::Cursor, .function = "GroupCursor",
    .text = "SELECT rtrim(D.USERID), rtrim(D.GROUPID)" ZOR_C7_OLD_MEMBERSHIPS " ORDER BY D.GROUPID, D.USERID",
    .out = vars<chars(129), chars(129)>};
inline constexpr Section kCountGroupMappings{.number = 69, .kind = Kind::Query, .function = "CountGroupMappings",
                                             .text = "SELECT count(*) FROM QV2ZORGROUPS", .out = vars<integer()>};
inline constexpr Section kInsertGroupMapping{.number = 70, .kind = Kind::Change, .function = "InsertGroupMapping",
                                             .text = "INSERT INTO QV2ZORGROUPS (USERID, GROUPID) VALUES (?, ?)",
                                             .in = vars<chars(129), chars(129)>};

inline constexpr Section kInsertDefaultContentClassMapping{
    .number = 79, .kind = Kind::Change, .function = "InsertDefaultContentClassMapping",
    .text = "INSERT INTO QV2ZORCCS (QVCCLASS, ZORMIMETYPEID) VALUES (?, ?)", .in = vars<integer(), integer()>};

#undef ZOR_C7_OLD_ACLS
#undef ZOR_C7_OLD_ACL_USERS
#undef ZOR_C7_OLD_LANGS
#undef ZOR_C7_OLD_CCS
#undef ZOR_C7_OLD_PRIVSETS
#undef ZOR_C7_OLD_USERS
#undef ZOR_C7_OLD_MEMBERSHIPS

inline constexpr std::array kSecuritySections{
    kCountOldACLs,        kACLCursor,          kCountACLMappings,         kInsertACLMapping,
    kCountOldACLUsers,    kACLUserCursor,      kCountACLUserMappings,     kInsertACLUserMapping,
    kCountLanguageList,   kLanguageListCursor, kCountOldContentClasses,   kContentClassCursor,
    kCountContentClassMappings, kInsertContentClassMapping, kCountOldLanguages, kLanguageCursor,
    kCountLangMappings,   kInsertLangMapping,  kCountPrivSetList,         kPrivSetListCursor,
    kCountOldPrivSets,    kPrivSetCursor,      kCountPrivSetMappings,     kInsertPrivSetMapping,
    kGetNewPrivSetCode,   kCountOldUsers,      kUserExpiration,           kUserCursor,
    kCountUserMappings,   kInsertUserMapping,  kCountOldGroups,           kGroupCursor,
    kCountGroupMappings,  kInsertGroupMapping, kInsertDefaultContentClassMapping};

}  // namespace zormig::c7

namespace zormig {

// Each returns the package's SQLCODE (codes.h); a count or cursor given a null pointer to fill
// returns kSqlBadArgument. Cursors: action 0 open, 1 fetch into the record, 2 close.

int32_t CountOldACLs(int32_t* count);
int32_t ACLCursor(int32_t action, ACLRecord* record);
int32_t CountACLMappings(int32_t* count);
int32_t InsertACLMapping(int32_t oldCode, int32_t newCode);
int32_t CountOldACLUsers(int32_t* count);
int32_t ACLUserCursor(int32_t action, ACLUserRecord* record);
int32_t CountACLUserMappings(int32_t* count);
int32_t InsertACLUserMapping(int32_t oldACLCode, int32_t oldUserID);

int32_t CountLanguageList(int32_t* count);
int32_t LanguageListCursor(int32_t action, LanguageRecord* record);
int32_t CountOldLanguages(int32_t* count);
int32_t LanguageCursor(int32_t action, LanguageRecord* record);
int32_t CountLangMappings(int32_t* count);
int32_t InsertLangMapping(const char* code);  // at most 3 characters

// A NULL description arrives as "  ", a NULL MIME type as "application/octet-stream".
int32_t CountOldContentClasses(int32_t* count);
int32_t ContentClassCursor(int32_t action, ContentClassRecord* record);
int32_t CountContentClassMappings(int32_t* count);
int32_t InsertContentClassMapping(int32_t oldClass, int32_t mimeTypeID);
int32_t InsertDefaultContentClassMapping(int32_t oldClass, int32_t mimeTypeID);

// PrivSetCursor copies the bitmap as fetched and zeroes the rest of the record's 50 bytes.
int32_t CountPrivSetList(int32_t* count);
int32_t PrivSetListCursor(int32_t action, PrivilegeSetRecord* record);
int32_t CountOldPrivSets(int32_t* count);
int32_t PrivSetCursor(int32_t action, PrivilegeSetRecord* record);
int32_t CountPrivSetMappings(int32_t* count);
int32_t InsertPrivSetMapping(int32_t oldCode, int32_t newCode);
// The new code of an old privilege set; 2 when it has no mapping row; a negative SQLCODE when the
// lookup failed (a failure never chooses a privilege set).
int32_t GetNewPrivSetCode(int32_t oldCode);

// UserCursor's open reads the password expiration first ("" when it cannot be read; its result is
// not the open's), and every fetched record carries it.
int32_t CountOldUsers(int32_t* count);
int32_t UserCursor(int32_t action, UserRecord* record);
int32_t CountUserMappings(int32_t* count);
int32_t InsertUserMapping(int32_t oldUserID, const char* newUserID);
int32_t CountOldGroups(int32_t* count);
int32_t GroupCursor(int32_t action, GroupMemberRecord* record);
int32_t CountGroupMappings(int32_t* count);
// The group first, as the callers hand them over; stored as (user, group).
int32_t InsertGroupMapping(const char* groupName, const char* userName);

}  // namespace zormig
