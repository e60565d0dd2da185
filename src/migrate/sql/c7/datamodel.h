// ZORPMIC7's statements on the old data model: attributes and their names, index classes, the
// attributes of a class, root and child components, the multi-value tables (old tables:
// src/migrate/oldschema/datamodel.sql).
//
// Rows still to migrate: a count and its cursor select the same rows, the old rows without a row
// in the kind's mapping table. A new code that an earlier kind made (an access-control list, a
// resource manager, a collection, an attribute) is looked up in its mapping table, and a row
// without it is left out of both. The item types and root components of kinds 13 and 14 are
// made in the same run after the counts that size the progress are taken, so the root and child
// components are counted and read without them: a missing one reads 0.
//
// The statements that select by name take the language of the names: the package's query
// language (zorpmic7().queryLanguage), AttrCursor the language of the record given with its
// open. The keyword statements give the names of one object in the languages other than the one
// asked for (it is defined in that one with its name anyway).
//
// RootCompAttrCursor folds the rows of one attribute (adjacent, by sequence number) into the record
// it filled first, which it keeps until the close: a later row that names the attribute as the
// representative of a base view sets sBaseViewRepItem there. Its section 17 is a statement
// without effect that the open runs first; its outcome is not used.
#pragma once

#include <array>
#include <cstdint>

#include "migrate/records.h"
#include "migrate/sql/section.h"

namespace zormig::c7 {

using namespace sql;

// The rows still to migrate of each kind (count and cursor alike); a query-language marker each.
#define ZORMIG_OLD_ATTRS                                                                            \
    " FROM KOVATTRS A JOIN KOVKEYWORDS K ON K.KEYWORDCLASS = 1 AND K.KEYWORDCODE = A.ATTRIBUTEID" \
    " AND K.LANGCODE = ?"                                                                           \
    " WHERE NOT EXISTS (SELECT 1 FROM QV2ZORATTRS M WHERE M.QVATTRID = A.ATTRIBUTEID)"
#define ZORMIG_OLD_CLASSES                                                                              \
    " FROM KOVINDEXCLASS C JOIN KOVKEYWORDS K ON K.KEYWORDCLASS = 2 AND K.KEYWORDCODE = C.INDXCLASCODE" \
    " AND K.LANGCODE = ?"                                                                               \
    " JOIN QV2ZORACLS A ON A.QVACLCODE = C.ACCESSLISTCODE"                                              \
    " JOIN QV2ZORRMS R ON R.QVOSCODE = C.OBJSERVCODE"                                                   \
    " JOIN QV2ZORCOLLECTIONS L ON L.QVOSCODE = C.OBJSERVCODE AND L.QVCOLLECTIONCODE = C.SMSCOLLCODE"    \
    " WHERE NOT EXISTS (SELECT 1 FROM QV2ZORCLASSES M WHERE M.QVINDEXCLASSID = C.INDXCLASCODE)"
#define ZORMIG_OLD_ROOTS                                                                                \
    " FROM KOVINDEXCLASS C JOIN KOVKEYWORDS K ON K.KEYWORDCLASS = 2 AND K.KEYWORDCODE = C.INDXCLASCODE" \
    " AND K.LANGCODE = ?"                                                                               \
    " LEFT JOIN QV2ZORCLASSES T ON T.QVINDEXCLASSID = C.INDXCLASCODE"                                   \
    " WHERE NOT EXISTS (SELECT 1 FROM QV2ZORROOTCOMPS M WHERE M.QVINDEXCLASSID = C.INDXCLASCODE)"
#define ZORMIG_OLD_CHILDREN                                                                    \
    " FROM KOVMVTABLES V"                                                                      \
    " JOIN KOVCLASSATTRS A ON A.INDXCLASCODE = V.INDXCLASCODE AND A.ATTRIBUTEID = V.ATTRIBUTEID" \
    " JOIN QV2ZORATTRS N ON N.QVATTRID = V.ATTRIBUTEID"                                        \
    " LEFT JOIN QV2ZORCLASSES T ON T.QVINDEXCLASSID = V.INDXCLASCODE"                          \
    " LEFT JOIN QV2ZORROOTCOMPS R ON R.QVINDEXCLASSID = V.INDXCLASCODE"                        \
    " WHERE NOT EXISTS (SELECT 1 FROM QV2ZORCHILDCOMPS M WHERE M.MVTTABLENAME = V.MVTTABLENAME)"
// The attributes of class A.INDXCLASCODE that its attribute-value table holds (not multi-valued).
#define ZORMIG_SINGLE_VALUED \
    " AND NOT EXISTS (SELECT 1 FROM KOVMVTABLES V"                                      \
    " WHERE V.INDXCLASCODE = A.INDXCLASCODE AND V.ATTRIBUTEID = A.ATTRIBUTEID)"

// Attributes and their names.
inline constexpr Section kCountOldAttrs{.number = 9, .kind = Kind::Query, .function = "CountOldAttrs",
                                        .text = "SELECT count(*)" ZORMIG_OLD_ATTRS,
                                        .in = vars<chars(4)>, .out = vars<integer()>};
inline constexpr Section kCountKeywords{
    .number = 10, .kind = Kind::Query, .function = "CountKeywords",
    .text = "SELECT count(*) FROM KOVKEYWORDS WHERE KEYWORDCLASS = ? AND KEYWORDCODE = ? AND LANGCODE <> ?",
    .in = vars<smallint(), integer(), chars(4)>, .out = vars<integer()>};
inline constexpr Section kAttrCursor{
    .number = 11, .kind = Kind::Cursor, .function = "AttrCursor",
    .text = "SELECT A.ATTRIBUTEID, A.ATTRIBUTETYPE, A.ATTRSCALE, A.ATTRLENGTH, A.USERFLAGS, K.KEYWORDNAME"
            ZORMIG_OLD_ATTRS " ORDER BY A.ATTRIBUTEID",
    .in = vars<chars(4)>, .out = vars<integer(), smallint(), integer(), integer(), integer(), chars(33)>};
inline constexpr Section kKeywordCursor{
    .number = 12, .kind = Kind::Cursor, .function = "KeywordCursor",
    .text = "SELECT LANGCODE, KEYWORDNAME FROM KOVKEYWORDS"
            " WHERE KEYWORDCLASS = ? AND KEYWORDCODE = ? AND LANGCODE <> ? ORDER BY LANGCODE",
    .in = vars<smallint(), integer(), chars(4)>, .out = vars<chars(4), chars(33)>};
inline constexpr Section kCountAttrMappings{.number = 13, .kind = Kind::Query, .function = "CountAttrMappings",
                                            .text = "SELECT count(*) FROM QV2ZORATTRS", .out = vars<integer()>};
inline constexpr Section kInsertAttrMapping{.number = 14, .kind = Kind::Change, .function = "InsertAttrMapping",
                                            .text = "INSERT INTO QV2ZORATTRS (QVATTRID, ZORATTRID) VALUES (?, ?)",
                                            .in = vars<integer(), integer()>};
inline constexpr Section kGetOldAttrId{
    .number = 15, .kind = Kind::Query, .function = "GetOldAttrId",
    .text = "SELECT QVATTRID FROM QV2ZORATTRS WHERE ZORATTRID = ? ORDER BY QVATTRID",
    .in = vars<integer()>, .out = vars<integer()>};

// The attributes of a class.
inline constexpr Section kCountRootCompAttrs{
    .number = 16, .kind = Kind::Query, .function = "CountRootCompAttrs",
    .text = "SELECT count(*) FROM KOVCLASSATTRS A WHERE A.INDXCLASCODE = ?" ZORMIG_SINGLE_VALUED,
    .in = vars<integer()>, .out = vars<smallint()>};
inline constexpr Section kRootCompAttrPrelude{.number = 17, .kind = Kind::Plain, .function = "RootCompAttrCursor",
                                              .text = "SELECT 0"};
inline constexpr Section kRootCompAttrCursor{
    .number = 18, .kind = Kind::Cursor, .function = "RootCompAttrCursor",
    .text = "SELECT A.ATTRIBUTEID, COALESCE(M.ZORATTRID, 0), A.SEQUENCENUM, A.ATTRFLAGS, B.REPATTRID"
            " FROM KOVCLASSATTRS A LEFT JOIN QV2ZORATTRS M ON M.QVATTRID = A.ATTRIBUTEID"
            " LEFT JOIN KOVBASEVIEWS B ON B.INDXCLASCODE = A.INDXCLASCODE"
            " WHERE A.INDXCLASCODE = ?" ZORMIG_SINGLE_VALUED " ORDER BY A.SEQUENCENUM, B.BASEVIEWNUM",
    .in = vars<integer()>, .out = vars<integer(), integer(), smallint(), smallint(), nullable(integer())>};
inline constexpr Section kClassAttrTypeCursor{
    .number = 19, .kind = Kind::Cursor, .function = "ClassAttrTypeCursor",
    .text = "SELECT T.ATTRIBUTETYPE, T.ATTRLENGTH FROM KOVCLASSATTRS A JOIN KOVATTRS T ON T.ATTRIBUTEID = A.ATTRIBUTEID"
            " WHERE A.INDXCLASCODE = ?" ZORMIG_SINGLE_VALUED " ORDER BY A.SEQUENCENUM",
    .in = vars<integer()>, .out = vars<smallint(), integer()>};

// Index classes, root and child components.
inline constexpr Section kCountOldIndexClasses{.number = 32, .kind = Kind::Query, .function = "CountOldIndexClasses",
                                               .text = "SELECT count(*)" ZORMIG_OLD_CLASSES,
                                               .in = vars<chars(4)>, .out = vars<integer()>};
inline constexpr Section kIndexClassCursor{
    .number = 33, .kind = Kind::Cursor, .function = "IndexClassCursor",
    .text = "SELECT C.INDXCLASCODE, A.ZORACLCODE, R.ZORRMCODE, L.ZORCOLLECTIONCODE, C.MAXVERSIONS, K.KEYWORDNAME"
            ZORMIG_OLD_CLASSES " ORDER BY C.INDXCLASCODE",
    .in = vars<chars(4)>, .out = vars<integer(), integer(), smallint(), smallint(), integer(), chars(33)>};
inline constexpr Section kCountClassMappings{.number = 34, .kind = Kind::Query, .function = "CountClassMappings",
                                             .text = "SELECT count(*) FROM QV2ZORCLASSES", .out = vars<integer()>};
inline constexpr Section kInsertClassMapping{
    .number = 35, .kind = Kind::Change, .function = "InsertClassMapping",
    .text = "INSERT INTO QV2ZORCLASSES (QVINDEXCLASSID, ZORITEMTYPEID) VALUES (?, ?)", .in = vars<integer(), integer()>};
inline constexpr Section kCountOldRootComps{.number = 36, .kind = Kind::Query, .function = "CountOldRootComps",
                                            .text = "SELECT count(*)" ZORMIG_OLD_ROOTS,
                                            .in = vars<chars(4)>, .out = vars<integer()>};
inline constexpr Section kRootCompCursor{
    .number = 37, .kind = Kind::Cursor, .function = "RootCompCursor",
    .text = "SELECT C.INDXCLASCODE, COALESCE(T.ZORITEMTYPEID, 0), K.KEYWORDNAME" ZORMIG_OLD_ROOTS
            " ORDER BY C.INDXCLASCODE",
    .in = vars<chars(4)>, .out = vars<integer(), integer(), chars(33)>};
inline constexpr Section kCountRootCompMappings{.number = 38, .kind = Kind::Query, .function = "CountRootCompMappings",
                                                .text = "SELECT count(*) FROM QV2ZORROOTCOMPS", .out = vars<integer()>};
inline constexpr Section kInsertRootCompMapping{
    .number = 39, .kind = Kind::Change, .function = "InsertRootCompMapping",
    .text = "INSERT INTO QV2ZORROOTCOMPS (QVINDEXCLASSID, ZORROOTCOMPID) VALUES (?, ?)", .in = vars<integer(), integer()>};
inline constexpr Section kCountOldChildComps{.number = 40, .kind = Kind::Query, .function = "CountOldChildComps",
                                             .text = "SELECT count(*)" ZORMIG_OLD_CHILDREN, .out = vars<integer()>};
inline constexpr Section kChildCompCursor{
    .number = 41, .kind = Kind::Cursor, .function = "ChildCompCursor",
    .text = "SELECT V.INDXCLASCODE, COALESCE(T.ZORITEMTYPEID, 0), COALESCE(R.ZORROOTCOMPID, 0), V.ATTRIBUTEID,"
            " A.ATTRFLAGS, N.ZORATTRID, V.MVTTABLENAME" ZORMIG_OLD_CHILDREN " ORDER BY V.MVTTABLENAME",
    .out = vars<integer(), integer(), integer(), integer(), smallint(), integer(), chars(33)>};
inline constexpr Section kCountChildCompMappings{.number = 42, .kind = Kind::Query, .function = "CountChildCompMappings",
                                                 .text = "SELECT count(*) FROM QV2ZORCHILDCOMPS", .out = vars<integer()>};
inline constexpr Section kInsertChildCompMapping{
    .number = 43, .kind = Kind::Change, .function = "InsertChildCompMapping",
    .text = "INSERT INTO QV2ZORCHILDCOMPS (MVTTABLENAME, ZORCHILDCOMPID) VALUES (?, ?)", .in = vars<chars(33), integer()>};
inline constexpr Section kMultiValueCursor{
    .number = 44, .kind = Kind::Cursor, .function = "MultiValueCursor",
    .text = "SELECT V.ATTRIBUTEID, T.ATTRIBUTETYPE, A.ATTRFLAGS, C.ZORITEMTYPEID, R.ZORROOTCOMPID, M.ZORCHILDCOMPID"
            " FROM KOVMVTABLES V"
            " JOIN KOVCLASSATTRS A ON A.INDXCLASCODE = V.INDXCLASCODE AND A.ATTRIBUTEID = V.ATTRIBUTEID"
            " JOIN KOVATTRS T ON T.ATTRIBUTEID = V.ATTRIBUTEID"
            " JOIN QV2ZORCLASSES C ON C.QVINDEXCLASSID = V.INDXCLASCODE"
            " JOIN QV2ZORROOTCOMPS R ON R.QVINDEXCLASSID = V.INDXCLASCODE"
            " JOIN QV2ZORCHILDCOMPS M ON M.MVTTABLENAME = V.MVTTABLENAME"
            " WHERE V.INDXCLASCODE = ? ORDER BY V.ATTRIBUTEID",
    .in = vars<integer()>, .out = vars<integer(), smallint(), smallint(), integer(), integer(), integer()>};

#undef ZORMIG_OLD_ATTRS
#undef ZORMIG_OLD_CLASSES
#undef ZORMIG_OLD_ROOTS
#undef ZORMIG_OLD_CHILDREN
#undef ZORMIG_SINGLE_VALUED

inline constexpr std::array kDataModelSections{
    kCountOldAttrs,        kCountKeywords,        kAttrCursor,          kKeywordCursor,         kCountAttrMappings,
    kInsertAttrMapping,    kGetOldAttrId,         kCountRootCompAttrs,  kRootCompAttrPrelude,   kRootCompAttrCursor,
    kClassAttrTypeCursor,  kCountOldIndexClasses, kIndexClassCursor,    kCountClassMappings,    kInsertClassMapping,
    kCountOldRootComps,    kRootCompCursor,       kCountRootCompMappings, kInsertRootCompMapping, kCountOldChildComps,
    kChildCompCursor,      kCountChildCompMappings, kInsertChildCompMapping, kMultiValueCursor};

}  // namespace zormig::c7

namespace zormig {

// Each returns the package's SQLCODE; cursors take the action first (0 open, 1 fetch, 2 close).
// A null pointer that a call would read or write is kSqlBadArgument.

int32_t CountOldAttrs(int32_t* count);
int32_t CountKeywords(int16_t keywordClass, int32_t objectId, const char* language, int32_t* count);
// Open: the language of `attr` (of the first record); fetch: id, type, scale, length, user flags
// and name into `attr`.
int32_t AttrCursor(int32_t action, AttributeRecord* attr);
// Open: class, id and language; fetch: language and name into `keyword`.
int32_t KeywordCursor(int32_t action, int16_t keywordClass, int32_t objectId, const char* language,
                      KeywordRecord* keyword);
int32_t CountAttrMappings(int32_t* count);
int32_t InsertAttrMapping(int32_t oldAttrId, int32_t newAttrId);
int32_t GetOldAttrId(int32_t newAttrId, int32_t* oldAttrId);

int32_t CountRootCompAttrs(int32_t classId, int16_t* count);
// Open: the class; fetch: into `attr` when the row starts an attribute (lAttrID, sSequenceNum,
// sAttrFlags, sBaseViewRepItem), else only the representative mark of the record filled last.
int32_t RootCompAttrCursor(int32_t action, int32_t classId, _ZORDEFINECOMPATTR_STRUCT* attr);
int32_t ClassAttrTypeCursor(int32_t action, int32_t classId, int16_t* sqlType, int32_t* length);

int32_t CountOldIndexClasses(int32_t* count);
int32_t IndexClassCursor(int32_t action, IndexClassRecord* indexClass);
int32_t CountClassMappings(int32_t* count);
int32_t InsertClassMapping(int32_t classId, int32_t itemTypeId);
int32_t CountOldRootComps(int32_t* count);
int32_t RootCompCursor(int32_t action, RootCompRecord* root);
int32_t CountRootCompMappings(int32_t* count);
int32_t InsertRootCompMapping(int32_t classId, int32_t rootCompId);
int32_t CountOldChildComps(int32_t* count);
int32_t ChildCompCursor(int32_t action, ChildCompRecord* child);
int32_t CountChildCompMappings(int32_t* count);
int32_t InsertChildCompMapping(const char* tableName, int32_t childCompId);
// Open: the class; fetch: into the six variables.
int32_t MultiValueCursor(int32_t action, int32_t classId, int32_t* oldAttrId, int16_t* sqlType, int16_t* attrFlags,
                         int32_t* itemTypeId, int32_t* rootCompId, int32_t* childCompId);

}  // namespace zormig
