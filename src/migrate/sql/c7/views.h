// ZORPMIC7's statements on views, auto-link rules, database indexes, the marking of listed parts,
// attribute types, the workflows of index classes and the query language (sections 113-141;
// section 134 is used by no function and has no row).
//
// Views (113-119) and auto-link rules (120, 121) deliver new ids only: a row whose index class,
// root component, access-control list, attribute or child component has no mapping row yet is
// left out of its count and its cursor alike (both texts share one FROM clause), and is read once
// the mapping exists. The views leave out what QV2ZORVIEWS holds and are named in the package's
// query language; a view without a name in that language is not read. The attributes of a view
// come in their order in the view; an attribute that lives in a multi-value table of the view's
// class carries the child component made of that table, the others 0 (the root component).
// Auto-link rules have no mapping table: every run reads all of them.
//
// Database indexes (122-128) come from the server's catalogue, in the connection's current schema
// only: the indexes on the attribute-value tables (AVT and five digits) and the multi-value tables
// (MVT and ten digits), with table, index and column names upper-cased. Only indexes whose name is
// its own lower case (made without quotes, as the old server's were) and has at most 18
// characters are listed, so that the name a cursor hands out finds that index again. The unique
// rule is "P" for a primary key, "U" for another unique index, "D" for duplicates allowed; a
// column's order "D" for descending, "A" for ascending. A column that is an expression has the
// empty name.
//
// MarkListedParts (129-137) reads the class whose attribute-value table names parts (the same
// class and attribute ids that FetchAttrValueRow reads) and sets bit 64 in the flags of every part
// that table names, in KOVPARTS, where PartCursor reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "migrate/records.h"
#include "migrate/sql/section.h"
#include "zorclient.h"

namespace zormig::c7 {

using sql::chars;
using sql::integer;
using sql::Kind;
using sql::nullable;
using sql::Section;
using sql::smallint;
using sql::vars;

// ---------------------------------------------------------------------------------------------
// Views (113-119).

#define ZOR_C7_OLD_VIEWS                                                                                   \
    " FROM KOVVIEWS V"                                                                                     \
    " JOIN KOVKEYWORDS K ON K.KEYWORDCLASS = 3 AND K.KEYWORDCODE = V.VIEWID AND K.LANGCODE = ?"           \
    " JOIN QV2ZORCLASSES C ON C.QVINDEXCLASSID = V.INDXCLASCODE"                                           \
    " JOIN QV2ZORROOTCOMPS R ON R.QVINDEXCLASSID = V.INDXCLASCODE"                                         \
    " JOIN QV2ZORACLS A ON A.QVACLCODE = V.ACCESSLISTCODE"                                                 \
    " WHERE NOT EXISTS (SELECT 1 FROM QV2ZORVIEWS M WHERE M.QVVIEWID = V.VIEWID)"

inline constexpr Section kCountOldViews{.number = 113, .kind = Kind::Query, .function = "CountOldViews",
                                        .text = "SELECT count(*)" ZOR_C7_OLD_VIEWS, .in = vars<chars(4)>,
                                        .out = vars<integer()>};
inline constexpr Section kViewCursor{
    .number = 114, .kind = Kind::Cursor, .function = "ViewCursor",
    .text = "SELECT V.VIEWID, C.ZORITEMTYPEID, R.ZORROOTCOMPID, A.ZORACLCODE, rtrim(K.KEYWORDNAME)" ZOR_C7_OLD_VIEWS
            " ORDER BY 1",
    .in = vars<chars(4)>, .out = vars<integer(), integer(), integer(), integer(), chars(33)>};

// The change of the old class attributes that the default mappings end with: none is known, so
// it changes no row and answers 100.
inline constexpr Section kUpdateClassAttrs{.number = 115, .kind = Kind::Plain, .function = "UpdateClassAttrs",
                                           .text = "UPDATE KOVCLASSATTRS SET ATTRFLAGS = ATTRFLAGS WHERE 1 = 0"};

#define ZOR_C7_VIEW_ATTRS                                                                                  \
    " FROM KOVVIEWATTRS VA JOIN KOVVIEWS V ON V.VIEWID = VA.VIEWID"                                        \
    " JOIN QV2ZORATTRS T ON T.QVATTRID = VA.ATTRIBUTEID"                                                   \
    " LEFT JOIN KOVMVTABLES MV ON MV.INDXCLASCODE = V.INDXCLASCODE AND MV.ATTRIBUTEID = VA.ATTRIBUTEID"    \
    " LEFT JOIN QV2ZORCHILDCOMPS CC ON CC.MVTTABLENAME = MV.MVTTABLENAME"                                  \
    " WHERE VA.VIEWID = ? AND (MV.MVTTABLENAME IS NULL OR CC.MVTTABLENAME IS NOT NULL)"

inline constexpr Section kCountViewAttrs{.number = 116, .kind = Kind::Query, .function = "CountViewAttrs",
                                         .text = "SELECT count(*)" ZOR_C7_VIEW_ATTRS, .in = vars<integer()>,
                                         .out = vars<smallint()>};
inline constexpr Section kViewAttrCursor{
    .number = 117, .kind = Kind::Cursor, .function = "ViewAttrCursor",
    .text = "SELECT T.ZORATTRID, VA.ATTRFLAGS, coalesce(CC.ZORCHILDCOMPID, 0)" ZOR_C7_VIEW_ATTRS
            " ORDER BY VA.SEQUENCENUM",
    .in = vars<integer()>, .out = vars<integer(), smallint(), integer()>};
inline constexpr Section kCountViewMappings{.number = 118, .kind = Kind::Query, .function = "CountViewMappings",
                                            .text = "SELECT count(*) FROM QV2ZORVIEWS", .out = vars<integer()>};
inline constexpr Section kInsertViewMapping{.number = 119, .kind = Kind::Change, .function = "InsertViewMapping",
                                            .text = "INSERT INTO QV2ZORVIEWS (QVVIEWID, ZORVIEWID) VALUES (?, ?)",
                                            .in = vars<smallint(), integer()>};

// ---------------------------------------------------------------------------------------------
// Auto-link rules (120, 121): target item type and component, source item type and component,
// the linking attribute.

#define ZOR_C7_AUTO_LINKS                                                      \
    " FROM KOVAUTOLINKS L"                                                     \
    " JOIN QV2ZORCLASSES TC ON TC.QVINDEXCLASSID = L.TARGETCLASS"              \
    " JOIN QV2ZORROOTCOMPS TR ON TR.QVINDEXCLASSID = L.TARGETCLASS"            \
    " JOIN QV2ZORCLASSES SC ON SC.QVINDEXCLASSID = L.SOURCECLASS"              \
    " JOIN QV2ZORROOTCOMPS SR ON SR.QVINDEXCLASSID = L.SOURCECLASS"            \
    " JOIN QV2ZORATTRS T ON T.QVATTRID = L.ATTRIBUTEID"

inline constexpr Section kCountOldAutoLinks{.number = 120, .kind = Kind::Query, .function = "CountOldAutoLinks",
                                            .text = "SELECT count(*)" ZOR_C7_AUTO_LINKS, .out = vars<integer()>};
inline constexpr Section kAutoLinkCursor{
    .number = 121, .kind = Kind::Cursor, .function = "AutoLinkCursor",
    .text = "SELECT TC.ZORITEMTYPEID, TR.ZORROOTCOMPID, SC.ZORITEMTYPEID, SR.ZORROOTCOMPID, T.ZORATTRID"
            ZOR_C7_AUTO_LINKS " ORDER BY L.SOURCECLASS, L.TARGETCLASS, L.ATTRIBUTEID",
    .out = vars<integer(), integer(), integer(), integer(), integer()>};

// ---------------------------------------------------------------------------------------------
// Database indexes (122-128).

// The indexes of the current schema with their tables, and the name test they all share.
#define ZOR_C7_INDEXES                                                                     \
    " FROM pg_catalog.pg_index X"                                                          \
    " JOIN pg_catalog.pg_class I ON I.oid = X.indexrelid"                                  \
    " JOIN pg_catalog.pg_class T ON T.oid = X.indrelid"                                    \
    " JOIN pg_catalog.pg_namespace N ON N.oid = I.relnamespace"
#define ZOR_C7_INDEXES_WHERE                                                               \
    " WHERE N.nspname = pg_catalog.current_schema()"                                       \
    " AND I.relname = pg_catalog.lower(I.relname) AND pg_catalog.length(I.relname) <= 18"
#define ZOR_C7_OLD_INDEXES                                                                 \
    ZOR_C7_INDEXES ZOR_C7_INDEXES_WHERE                                                    \
    " AND (T.relname ~ '^avt[0-9]{5}$' OR T.relname ~ '^mvt[0-9]{10}$')"
#define ZOR_C7_INDEX_NAMED " AND pg_catalog.upper(I.relname::pg_catalog.text) = ?"

inline constexpr Section kCountOldDBIndexes{.number = 122, .kind = Kind::Query, .function = "CountOldDBIndexes",
                                            .text = "SELECT count(*)" ZOR_C7_OLD_INDEXES, .out = vars<integer()>};
inline constexpr Section kDBIndexCursor{
    .number = 123, .kind = Kind::Cursor, .function = "DBIndexCursor",
    .text = "SELECT pg_catalog.upper(T.relname::pg_catalog.text), pg_catalog.upper(I.relname::pg_catalog.text),"
            " CASE WHEN X.indisprimary THEN 'P' WHEN X.indisunique THEN 'U' ELSE 'D' END" ZOR_C7_OLD_INDEXES
            " ORDER BY 1, 2",
    .out = vars<chars(129), chars(19), chars(2)>};
inline constexpr Section kGetNewRootCompId{
    .number = 124, .kind = Kind::Query, .function = "GetNewRootCompId",
    .text = "SELECT ZORROOTCOMPID FROM QV2ZORROOTCOMPS WHERE QVINDEXCLASSID = ?", .in = vars<integer()>,
    .out = vars<integer()>};
inline constexpr Section kGetNewChildCompId{
    .number = 125, .kind = Kind::Query, .function = "GetNewChildCompId",
    .text = "SELECT ZORCHILDCOMPID FROM QV2ZORCHILDCOMPS WHERE MVTTABLENAME = ?", .in = vars<chars(33)>,
    .out = vars<integer()>};
inline constexpr Section kGetIndexColCount{
    .number = 126, .kind = Kind::Query, .function = "GetIndexColCount",
    .text = "SELECT X.indnkeyatts" ZOR_C7_INDEXES ZOR_C7_INDEXES_WHERE ZOR_C7_INDEX_NAMED, .in = vars<chars(19)>,
    .out = vars<smallint()>};
inline constexpr Section kIndexColumnCursor{
    .number = 127, .kind = Kind::Cursor, .function = "IndexColumnCursor",
    .text = "SELECT coalesce(pg_catalog.upper(A.attname::pg_catalog.text), ''),"
            " CASE WHEN (X.indoption[K.n::integer - 1] & 1) = 1 THEN 'D' ELSE 'A' END" ZOR_C7_INDEXES
            " CROSS JOIN LATERAL pg_catalog.unnest(X.indkey::pg_catalog.int2[]) WITH ORDINALITY AS K(attnum, n)"
            " LEFT JOIN pg_catalog.pg_attribute A ON A.attrelid = X.indrelid AND A.attnum = K.attnum"
            ZOR_C7_INDEXES_WHERE ZOR_C7_INDEX_NAMED " AND K.n <= X.indnkeyatts ORDER BY K.n",
    .in = vars<chars(19)>, .out = vars<chars(129), chars(2)>};
inline constexpr Section kGetNewIndexAttrId{
    .number = 128, .kind = Kind::Query, .function = "IndexColumnCursor",
    .text = "SELECT ZORATTRID FROM QV2ZORATTRS WHERE QVATTRID = ?", .in = vars<smallint()>, .out = vars<integer()>};

// ---------------------------------------------------------------------------------------------
// Listed parts (129-133, 135-137): the class C, the attributes that name a part's item id (A1),
// part number (A2), representation type (A3) and version (A4, optional), a cursor over the
// class's attribute-value table built from them, and each named part's flags read and written.

inline constexpr Section kListingClass{.number = 129, .kind = Kind::Query, .function = "MarkListedParts",
                                       .text = "SELECT INDXCLASCODE FROM KOVPARTATTRCLASS", .out = vars<integer()>};
inline constexpr Section kListingItemIdAttr{.number = 130, .kind = Kind::Query, .function = "MarkListedParts",
                                            .text = "SELECT ITEMIDATTR FROM KOVPARTATTRCLASS",
                                            .out = vars<integer()>};
inline constexpr Section kListingPartNumAttr{.number = 131, .kind = Kind::Query, .function = "MarkListedParts",
                                             .text = "SELECT PARTNUMATTR FROM KOVPARTATTRCLASS",
                                             .out = vars<integer()>};
inline constexpr Section kListingRepTypeAttr{.number = 132, .kind = Kind::Query, .function = "MarkListedParts",
                                             .text = "SELECT REPTYPEATTR FROM KOVPARTATTRCLASS",
                                             .out = vars<integer()>};
inline constexpr Section kListingVersionAttr{
    .number = 133, .kind = Kind::Query, .function = "MarkListedParts",
    .text = "SELECT VERSIONATTR FROM KOVPARTATTRCLASS WHERE VERSIONATTR IS NOT NULL", .out = vars<integer()>};
// Item id, representation type (as stored), part number, version; a row with a NULL names no part.
inline constexpr Section kListedParts{
    .number = 135, .kind = Kind::Dynamic, .function = "MarkListedParts",
    .out = vars<nullable(chars(17)), nullable(chars(9)), nullable(integer()), nullable(smallint())>};
#define ZOR_C7_LISTED_PART " WHERE ITEMID = ? AND REPTYPE = ? AND PARTNUM = ? AND VERSIONNUM = ?"
inline constexpr Section kListedPartFlags{.number = 136, .kind = Kind::Query, .function = "MarkListedParts",
                                          .text = "SELECT PARTFLAGS FROM KOVPARTS" ZOR_C7_LISTED_PART,
                                          .in = vars<chars(17), chars(9), integer(), smallint()>,
                                          .out = vars<integer()>};
inline constexpr Section kSetListedPartFlags{.number = 137, .kind = Kind::Change, .function = "MarkListedParts",
                                             .text = "UPDATE KOVPARTS SET PARTFLAGS = ?" ZOR_C7_LISTED_PART,
                                             .in = vars<integer(), chars(17), chars(9), integer(), smallint()>};

// ---------------------------------------------------------------------------------------------
// The default language (138), attribute types (139), the workflows of index classes (140, 141).

inline constexpr Section kFetchDefaultLanguage{.number = 138, .kind = Kind::Cursor,
                                               .function = "FetchDefaultLanguage",
                                               .text = "SELECT rtrim(LANGCODE) FROM KOVDEFAULTLANG",
                                               .out = vars<chars(4)>};
inline constexpr Section kGetOldAttrType{.number = 139, .kind = Kind::Query, .function = "GetOldAttrType",
                                         .text = "SELECT ATTRIBUTETYPE FROM KOVATTRS WHERE ATTRIBUTEID = ?",
                                         .in = vars<integer()>, .out = vars<smallint()>};
inline constexpr Section kClassWorkflowKey{.number = 140, .kind = Kind::Query, .function = "GetClassWorkflowName",
                                           .text = "SELECT WORKFLOWKEY FROM KOVCLASSWORKFLOW WHERE INDXCLASCODE = ?",
                                           .in = vars<integer()>, .out = vars<chars(81)>};
inline constexpr Section kWorkflowName{.number = 141, .kind = Kind::Query, .function = "GetClassWorkflowName",
                                       .text = "SELECT rtrim(WFNAME) FROM KOVWFNAMES WHERE WFITEMID = ?",
                                       .in = vars<chars(17)>, .out = vars<chars(81)>};

#undef ZOR_C7_OLD_VIEWS
#undef ZOR_C7_VIEW_ATTRS
#undef ZOR_C7_AUTO_LINKS
#undef ZOR_C7_INDEXES
#undef ZOR_C7_INDEXES_WHERE
#undef ZOR_C7_INDEX_NAMED
#undef ZOR_C7_OLD_INDEXES
#undef ZOR_C7_LISTED_PART

inline constexpr std::array kViewSections{
    kCountOldViews,       kViewCursor,         kUpdateClassAttrs,   kCountViewAttrs,     kViewAttrCursor,
    kCountViewMappings,   kInsertViewMapping,  kCountOldAutoLinks,  kAutoLinkCursor,     kCountOldDBIndexes,
    kDBIndexCursor,       kGetNewRootCompId,   kGetNewChildCompId,  kGetIndexColCount,   kIndexColumnCursor,
    kGetNewIndexAttrId,   kListingClass,       kListingItemIdAttr,  kListingPartNumAttr, kListingRepTypeAttr,
    kListingVersionAttr,  kListedParts,        kListedPartFlags,    kSetListedPartFlags, kFetchDefaultLanguage,
    kGetOldAttrType,      kClassWorkflowKey,   kWorkflowName};

// The flag MarkListedParts sets.
inline constexpr int32_t kListedPartFlag = 64;

}  // namespace zormig::c7

namespace zormig {

// Views.
int32_t CountOldViews(int32_t* count);
int32_t ViewCursor(int32_t action, ViewRecord* view);
// No change of the old class attributes is known: answers 100 and changes nothing.
int32_t UpdateClassAttrs();
int32_t CountViewAttrs(int32_t oldViewID, int16_t* count);
// The open reads the view id; a fetch fills the record.
int32_t ViewAttrCursor(int32_t action, int32_t oldViewID, ViewAttrRecord* attr);
int32_t CountViewMappings(int32_t* count);
int32_t InsertViewMapping(int32_t oldViewID, int32_t newViewID);

// Auto-link rules: a fetch fills every field but lStruct (link type 2, sequence 1, no composite
// attribute).
int32_t CountOldAutoLinks(int32_t* count);
int32_t AutoLinkCursor(int32_t action, _ZORDEFINEAUTOFOLDERING_STRUCT* rule);

// Database indexes. A fetch of DBIndexCursor that delivers a row returns 0 and sets the
// component type id to the new root component of the class (AVT tables) or the child component
// of the table (MVT tables), 0 when there is none or the lookup failed.
int32_t CountOldDBIndexes(int32_t* count);
int32_t DBIndexCursor(int32_t action, DBIndexRecord* index);
// The new ids, or 0 when there is no mapping row, or the negative code of another failure.
int32_t GetNewRootCompId(int32_t oldClassID);
int32_t GetNewChildCompId(const char* mvtTableName);  // its first 32 characters
int32_t GetIndexColCount(const char* indexName, int16_t* count);  // its first 18 characters
// Opened with the index name (its first 18 characters). A fetch of a column named ATTRIBUTE and
// one to five digits looks the attribute's new id up and, when the lookup answers 0, sets lAttrID
// and sIndexOrder (0 ascending, 1 descending); it returns the lookup's code. Any other column
// name ends the list: 100, the entry untouched.
int32_t IndexColumnCursor(int32_t action, const char* indexName, ZORINDEXATTR_STRUCT* column);

// Sets bit 64 in the flags of every part that the listing class's attribute-value table names.
// 0, or the code of the first statement that failed: a class or one of the attributes A1-A3 that
// is not found (100) or out of 0..99999 marks nothing; a part the table names that KOVPARTS does
// not hold is passed over. What was marked before a failure stays, uncommitted.
int32_t MarkListedParts();

// The old system's default language into the query language; without a row it stays as it was.
void FetchDefaultLanguage();
// At most the first 3 characters of `code` into the query language, terminated after them; a
// null code changes nothing.
void SetQueryLanguage(const char* code);
// The query language (at most 3 characters).
const char* QueryLanguage();

int32_t GetOldAttrType(int32_t oldAttrID, int16_t* type);

// The name of the index class's workflow, at most 32 characters ("" when the class has none or a
// lookup fails), into `name` (cut further to size - 1).
inline constexpr size_t kWorkflowNameSize = 33;
void GetClassWorkflowName(int32_t oldClassID, char* name, size_t size);
template <size_t N>
void GetClassWorkflowName(int32_t oldClassID, char (&name)[N]) {
    GetClassWorkflowName(oldClassID, name, N);
}

}  // namespace zormig
