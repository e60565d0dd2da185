// ZORPMIC7's statements on the old user data: the counts of the export estimate, the index classes
// to export and their mapping, the numbering of the representation types, the storage of a
// class, the attribute row of a part, the parts with their versions and replicas, the items at
// work (old tables: src/migrate/oldschema/userdata.sql).
//
// The parts (KOVPARTS), versions (KOVPARTSEXT) and replicas (KOVCOPIES) are those of the items
// whose index class has its item type and root component (the items the export writes). Their
// new representation number comes from QV2ZORREPTYPES (a part of a type not yet numbered fails
// its fetch: -305); the resource manager, collection and MIME type of a part come from QV2ZORRMS,
// QV2ZORCOLLECTIONS and QV2ZORCCS, 0 when the old code has none, so no part is left out for them.
// Time stamps arrive as 26 characters, "YYYY-MM-DD-HH.MM.SS.NNNNNN"; representation types cut by
// cutRepType. The unnamed values of a part row, in record order: the old object server
// (OBJSERVCODE), the new collection (of OBJSERVCODE and SMSCOLLCODE), the object version
// (VERSIONNUM, the version the object server keeps the object under), the new MIME-type id (of
// CONTENTCLASS), the affiliation (AFFILIATIONS); the second creation and change time stamps are
// those of the part's item.
//
// NumberRepTypes enters every representation type of the parts, versions and replicas that
// QV2ZORREPTYPES lacks, then numbers all rows 0, 1, 2 ... in the order of QVREPTYPE; it stops at
// the first statement that fails and returns its code.
//
// FetchAttrValueRow reads the attribute row of a part from the attribute-value table of the class
// that KOVPARTATTRCLASS names: the part's item id, representation type, part number and, when
// the class has a version attribute whose id is not 0, the version number minus 1 go in as
// markers; the table and column names are made only from ids in 0..99999 (another id is
// kSqlOutOfRange, before any text is built).
#pragma once

#include <array>
#include <cstdint>

#include "migrate/records.h"
#include "migrate/sql/section.h"

namespace zormig::c7 {

using namespace sql;

#define ZORMIG_TIMESTAMP(column) "to_char(" column ", 'YYYY-MM-DD-HH24.MI.SS.US')"
// The parts (alias P) of the items that the export writes, with their mapped codes.
#define ZORMIG_PART_JOINS                                                                           \
    " JOIN KOVITEMS I ON I.ITEMID = P.ITEMID"                                                       \
    " JOIN QV2ZORCLASSES C ON C.QVINDEXCLASSID = I.INDXCLASCODE"                                    \
    " JOIN QV2ZORROOTCOMPS O ON O.QVINDEXCLASSID = I.INDXCLASCODE"                                  \
    " JOIN QV2ZORREPTYPES T ON T.QVREPTYPE = P.REPTYPE"                                             \
    " LEFT JOIN QV2ZORRMS R ON R.QVOSCODE = P.OBJSERVCODE"                                          \
    " LEFT JOIN QV2ZORCOLLECTIONS L ON L.QVOSCODE = P.OBJSERVCODE AND L.QVCOLLECTIONCODE = P.SMSCOLLCODE" \
    " LEFT JOIN QV2ZORCCS M ON M.QVCCLASS = P.CONTENTCLASS"
// The storage columns of a part row, from the object server on.
#define ZORMIG_PART_STORAGE \
    " P.OBJSERVCODE, COALESCE(R.ZORRMCODE, 0), COALESCE(L.ZORCOLLECTIONCODE, 0), P.VERSIONNUM," \
    " COALESCE(M.ZORMIMETYPEID, 0), P.PARTFLAGS, P.AFFILIATIONS"
#define ZORMIG_ITEMS_AT_WORK(table)                               \
    " FROM " table " W JOIN KOVITEMS I ON I.ITEMID = W.ITEMID"    \
    " JOIN QV2ZORCLASSES C ON C.QVINDEXCLASSID = I.INDXCLASCODE"  \
    " JOIN QV2ZORROOTCOMPS O ON O.QVINDEXCLASSID = I.INDXCLASCODE"
#define ZORMIG_EXPORT_CLASSES                                                                           \
    " FROM KOVINDEXCLASS C JOIN KOVKEYWORDS K ON K.KEYWORDCLASS = 2 AND K.KEYWORDCODE = C.INDXCLASCODE" \
    " AND K.LANGCODE = ?"
#define ZORMIG_RM_CODE(number)                                                                      \
    "SELECT R.ZORRMCODE FROM KOVCLASSSTORAGE S JOIN QV2ZORRMS R ON R.QVOSCODE = S.OBJSERVCODE"            \
    " WHERE S.INDXCLASCODE = ? AND S.STORAGENUM = " number
#define ZORMIG_COLLECTION(number)                                                                         \
    "SELECT L.ZORCOLLECTIONCODE FROM KOVCLASSSTORAGE S JOIN QV2ZORCOLLECTIONS L"                          \
    " ON L.QVOSCODE = S.OBJSERVCODE AND L.QVCOLLECTIONCODE = S.SMSCOLLCODE"                               \
    " WHERE S.INDXCLASCODE = ? AND S.STORAGENUM = " number

// Counts of the export.
inline constexpr Section kCountClassItems{.number = 82, .kind = Kind::Query, .function = "CountClassItems",
                                          .text = "SELECT count(*) FROM KOVITEMS WHERE INDXCLASCODE = ?",
                                          .in = vars<integer()>, .out = vars<integer()>};
inline constexpr Section kCountCheckedOutItems{.number = 83, .kind = Kind::Query, .function = "CountCheckedOutItems",
                                               .text = "SELECT count(*) FROM KOVCHECKEDOUT", .out = vars<integer()>};
inline constexpr Section kCountLinks{.number = 84, .kind = Kind::Query, .function = "CountLinks",
                                     .text = "SELECT count(*) FROM KOVLINKS WHERE LINKKIND = 1", .out = vars<integer()>};
inline constexpr Section kCountParts{.number = 85, .kind = Kind::Query, .function = "CountParts",
                                     .text = "SELECT count(*) FROM KOVPARTS P" ZORMIG_PART_JOINS, .out = vars<integer()>};
inline constexpr Section kCountRepTypeMappings{.number = 86, .kind = Kind::Query, .function = "CountRepTypeMappings",
                                               .text = "SELECT count(*) FROM QV2ZORREPTYPES", .out = vars<integer()>};

// NumberRepTypes.
inline constexpr Section kEnterRepTypes{
    .number = 87, .kind = Kind::Plain, .function = "NumberRepTypes",
    .text = "INSERT INTO QV2ZORREPTYPES (QVREPTYPE) SELECT REPTYPE FROM KOVPARTS UNION SELECT REPTYPE FROM KOVPARTSEXT"
            " UNION SELECT REPTYPE FROM KOVCOPIES EXCEPT SELECT QVREPTYPE FROM QV2ZORREPTYPES"};
inline constexpr Section kRepTypeCursor{.number = 88, .kind = Kind::Cursor, .function = "NumberRepTypes",
                                        .text = "SELECT QVREPTYPE FROM QV2ZORREPTYPES ORDER BY QVREPTYPE",
                                        .out = vars<chars(9)>};
inline constexpr Section kNumberRepType{.number = 89, .kind = Kind::Change, .function = "NumberRepTypes",
                                        .text = "UPDATE QV2ZORREPTYPES SET ZORREPID = ? WHERE QVREPTYPE = ?",
                                        .in = vars<smallint(), chars(9)>};

inline constexpr Section kCountWipItems{.number = 90, .kind = Kind::Query, .function = "CountWipItems",
                                        .text = "SELECT count(*)" ZORMIG_ITEMS_AT_WORK("KOVWIPITEMS"),
                                        .out = vars<integer()>};
inline constexpr Section kCountSuspendedItems{.number = 91, .kind = Kind::Query, .function = "CountSuspendedItems",
                                              .text = "SELECT count(*)" ZORMIG_ITEMS_AT_WORK("KOVSUSPITEMS"),
                                              .out = vars<integer()>};

// The index classes to export.
inline constexpr Section kCountExportClasses{.number = 92, .kind = Kind::Query, .function = "CountExportClasses",
                                             .text = "SELECT count(*)" ZORMIG_EXPORT_CLASSES,
                                             .in = vars<chars(4)>, .out = vars<integer()>};
inline constexpr Section kExportClassCursor{
    .number = 93, .kind = Kind::Cursor, .function = "ExportClassCursor",
    .text = "SELECT C.INDXCLASCODE, K.KEYWORDNAME" ZORMIG_EXPORT_CLASSES " ORDER BY C.INDXCLASCODE",
    .in = vars<chars(4)>, .out = vars<integer(), chars(33)>};
inline constexpr Section kGetClassMapping{
    .number = 94, .kind = Kind::Query, .function = "GetClassMapping",
    .text = "SELECT C.ZORITEMTYPEID, R.ZORROOTCOMPID FROM QV2ZORCLASSES C, QV2ZORROOTCOMPS R"
            " WHERE C.QVINDEXCLASSID = ? AND R.QVINDEXCLASSID = ?",
    .in = vars<integer(), integer()>, .out = vars<integer(), integer()>};

// The storage of a class.
inline constexpr Section kGetClassRMCode1{.number = 95, .kind = Kind::Query, .function = "GetClassRMCode1",
                                          .text = ZORMIG_RM_CODE("1"), .in = vars<integer()>,
                                          .out = vars<smallint()>};
inline constexpr Section kGetClassCollCode1{.number = 96, .kind = Kind::Query, .function = "GetClassCollCode1",
                                            .text = ZORMIG_COLLECTION("1"), .in = vars<integer()>,
                                            .out = vars<smallint()>};
inline constexpr Section kGetClassRMCode2{.number = 97, .kind = Kind::Query, .function = "GetClassRMCode2",
                                          .text = ZORMIG_RM_CODE("2"), .in = vars<integer()>,
                                          .out = vars<smallint()>};
inline constexpr Section kGetClassCollCode2{.number = 98, .kind = Kind::Query, .function = "GetClassCollCode2",
                                            .text = ZORMIG_COLLECTION("2"), .in = vars<integer()>,
                                            .out = vars<smallint()>};
inline constexpr Section kGetClassRMCode3{.number = 99, .kind = Kind::Query, .function = "GetClassRMCode3",
                                          .text = ZORMIG_RM_CODE("3"), .in = vars<integer()>,
                                          .out = vars<smallint()>};
inline constexpr Section kGetClassCollCode3{.number = 100, .kind = Kind::Query, .function = "GetClassCollCode3",
                                            .text = ZORMIG_COLLECTION("3"), .in = vars<integer()>,
                                            .out = vars<smallint()>};

// FetchAttrValueRow: the class, the attributes that name the part, its attribute row.
inline constexpr Section kPartAttrClass{.number = 101, .kind = Kind::Query, .function = "FetchAttrValueRow",
                                        .text = "SELECT INDXCLASCODE FROM KOVPARTATTRCLASS", .out = vars<integer()>};
inline constexpr Section kPartItemIdAttr{.number = 102, .kind = Kind::Query, .function = "FetchAttrValueRow",
                                         .text = "SELECT ITEMIDATTR FROM KOVPARTATTRCLASS", .out = vars<integer()>};
inline constexpr Section kPartRepTypeAttr{.number = 103, .kind = Kind::Query, .function = "FetchAttrValueRow",
                                          .text = "SELECT REPTYPEATTR FROM KOVPARTATTRCLASS", .out = vars<integer()>};
inline constexpr Section kPartNumberAttr{.number = 104, .kind = Kind::Query, .function = "FetchAttrValueRow",
                                         .text = "SELECT PARTNUMATTR FROM KOVPARTATTRCLASS", .out = vars<integer()>};
inline constexpr Section kPartVersionAttr{
    .number = 105, .kind = Kind::Query, .function = "FetchAttrValueRow",
    .text = "SELECT VERSIONATTR FROM KOVPARTATTRCLASS WHERE VERSIONATTR IS NOT NULL", .out = vars<integer()>};
inline constexpr Section kAttrValueQuery{
    .number = 106, .kind = Kind::Dynamic, .function = "FetchAttrValueRow",
    .in = vars<chars(17), chars(9), integer(), integer()>,
    .out = vars<chars(17), chars(17), chars(9), integer(), nullable(chars(27)), nullable(integer()),
                nullable(integer()), nullable(chars(17)), nullable(chars(17)), nullable(chars(17)),
                nullable(chars(17)), nullable(integer()), nullable(integer()), nullable(integer()),
                nullable(integer()), nullable(integer()), nullable(integer()), nullable(chars(121)),
                nullable(chars(21)), nullable(chars(21)), nullable(chars(122)), nullable(chars(122)),
                nullable(chars(122))>};

// Parts, versions, replicas.
inline constexpr Section kPartCursor{
    .number = 107, .kind = Kind::Cursor, .function = "PartCursor",
    .text = "SELECT P.ITEMID, T.ZORREPID, P.PARTNUM, P.VERSIONNUM, P.PARTLEN, " ZORMIG_TIMESTAMP("P.CREATED") ", "
            ZORMIG_TIMESTAMP("I.CREATED") ", " ZORMIG_TIMESTAMP("P.CHANGED") ", " ZORMIG_TIMESTAMP("I.CHANGED") ","
            ZORMIG_PART_STORAGE ", P.REPTYPE, C.ZORITEMTYPEID, O.ZORROOTCOMPID FROM KOVPARTS P" ZORMIG_PART_JOINS
            " ORDER BY O.ZORROOTCOMPID, P.ITEMID, P.REPTYPE, P.PARTNUM",
    .out = vars<chars(17), smallint(), integer(), smallint(), integer(), chars(27), chars(27), chars(27), chars(27),
                integer(), smallint(), integer(), integer(), integer(), integer(), integer(), chars(9), integer(),
                integer()>};
inline constexpr Section kVersionCursor{
    .number = 108, .kind = Kind::Cursor, .function = "VersionCursor",
    .text = "SELECT P.ITEMID, P.REPTYPE, T.ZORREPID, P.PARTNUM, P.VERSIONNUM, P.PARTLEN, " ZORMIG_TIMESTAMP("P.CREATED")
            ", " ZORMIG_TIMESTAMP("I.CREATED") ", " ZORMIG_TIMESTAMP("P.CHANGED") ", " ZORMIG_TIMESTAMP("I.CHANGED")
            "," ZORMIG_PART_STORAGE " FROM KOVPARTSEXT P" ZORMIG_PART_JOINS
            " ORDER BY P.ITEMID, P.REPTYPE, P.PARTNUM, P.VERSIONNUM",
    .out = vars<chars(17), chars(9), smallint(), integer(), smallint(), integer(), chars(27), chars(27), chars(27),
                chars(27), integer(), smallint(), integer(), integer(), integer(), integer(), integer()>};
inline constexpr Section kReplicaCursor{
    .number = 109, .kind = Kind::Cursor, .function = "ReplicaCursor",
    .text = "SELECT P.ITEMID, P.REPTYPE, T.ZORREPID, P.PARTNUM, P.VERSIONNUM, P.PARTLEN, " ZORMIG_TIMESTAMP("P.CREATED")
            ", " ZORMIG_TIMESTAMP("P.CHANGED") "," ZORMIG_PART_STORAGE " FROM KOVCOPIES P" ZORMIG_PART_JOINS
            " ORDER BY P.ITEMID, P.REPTYPE, P.PARTNUM, P.VERSIONNUM, P.OBJSERVCODE, P.SMSCOLLCODE",
    .out = vars<chars(17), chars(9), smallint(), integer(), smallint(), integer(), chars(27), chars(27), integer(),
                smallint(), integer(), integer(), integer(), integer(), integer()>};

// Items at work.
inline constexpr Section kWBItemCursor{
    .number = 110, .kind = Kind::Cursor, .function = "WBItemCursor",
    .text = "SELECT W.ITEMID, " ZORMIG_TIMESTAMP("W.ENTERED") ", W.WBITEMID, W.PRIORITY, C.ZORITEMTYPEID, O.ZORROOTCOMPID"
            ZORMIG_ITEMS_AT_WORK("KOVWIPITEMS") " WHERE W.WFITEMID IS NULL ORDER BY W.WBITEMID, W.ITEMID",
    .out = vars<chars(17), chars(27), chars(17), integer(), integer(), integer()>};
inline constexpr Section kWFItemCursor{
    .number = 111, .kind = Kind::Cursor, .function = "WFItemCursor",
    .text = "SELECT W.ITEMID, " ZORMIG_TIMESTAMP("W.ENTERED") ", W.WBITEMID, W.WFITEMID, W.PRIORITY, C.ZORITEMTYPEID,"
            " O.ZORROOTCOMPID" ZORMIG_ITEMS_AT_WORK("KOVWIPITEMS")
            " WHERE W.WFITEMID IS NOT NULL ORDER BY W.WFITEMID, W.WBITEMID, W.ITEMID",
    .out = vars<chars(17), chars(27), chars(17), chars(17), integer(), integer(), integer()>};
inline constexpr Section kSuspendedItemCursor{
    .number = 112, .kind = Kind::Cursor, .function = "SuspendedItemCursor",
    .text = "SELECT W.ITEMID, " ZORMIG_TIMESTAMP("W.SUSPENDED") ", W.WBITEMID, W.WFITEMID, W.PRIORITY, W.SUSPENDREASON,"
            " W.SUSPENDUSERID, W.RESUMEACTION, " ZORMIG_TIMESTAMP("W.RESUMETIME") ", C.ZORITEMTYPEID, O.ZORROOTCOMPID"
            ZORMIG_ITEMS_AT_WORK("KOVSUSPITEMS") " ORDER BY W.WFITEMID, W.WBITEMID, W.ITEMID",
    .out = vars<chars(17), chars(27), chars(17), chars(17), integer(), integer(), integer(), integer(), chars(27),
                integer(), integer()>};

#undef ZORMIG_TIMESTAMP
#undef ZORMIG_PART_JOINS
#undef ZORMIG_PART_STORAGE
#undef ZORMIG_ITEMS_AT_WORK
#undef ZORMIG_EXPORT_CLASSES
#undef ZORMIG_RM_CODE
#undef ZORMIG_COLLECTION

inline constexpr std::array kUserDataSections{
    kCountClassItems,  kCountCheckedOutItems, kCountLinks,        kCountParts,        kCountRepTypeMappings,
    kEnterRepTypes,    kRepTypeCursor,        kNumberRepType,     kCountWipItems,     kCountSuspendedItems,
    kCountExportClasses, kExportClassCursor,  kGetClassMapping,   kGetClassRMCode1,   kGetClassCollCode1,
    kGetClassRMCode2,  kGetClassCollCode2,    kGetClassRMCode3,   kGetClassCollCode3, kPartAttrClass,
    kPartItemIdAttr,   kPartRepTypeAttr,      kPartNumberAttr,    kPartVersionAttr,   kAttrValueQuery,
    kPartCursor,       kVersionCursor,        kReplicaCursor,     kWBItemCursor,      kWFItemCursor,
    kSuspendedItemCursor};

// The largest id a table or column name is made of (five digits).
inline constexpr int32_t kMaxNameId = 99999;

}  // namespace zormig::c7

namespace zormig {

// Each returns the package's SQLCODE unless said otherwise; cursors take the action first (0
// open, 1 fetch, 2 close). A null pointer that a call would read or write is kSqlBadArgument.

int32_t CountClassItems(int32_t classId, int32_t* count);
int32_t CountCheckedOutItems(int32_t* count);
int32_t CountLinks(int32_t* count);
int32_t CountParts(int32_t* count);
int32_t CountRepTypeMappings(int32_t* count);
// 0, or the code of the first statement that failed.
int32_t NumberRepTypes();
int32_t CountWipItems(int32_t* count);
int32_t CountSuspendedItems(int32_t* count);
int32_t CountExportClasses(int32_t* count);
// Fetch: the old id and the name in the query language into `indexClass`.
int32_t ExportClassCursor(int32_t action, IndexClassRecord* indexClass);
int32_t GetClassMapping(int32_t classId, int32_t* itemTypeId, int32_t* rootCompId);

// The new resource-manager or collection code of a class's storage pair 1, 2 or 3: the value, 0
// when the class has none, or the negative code of a failure.
int32_t GetClassRMCode1(int32_t classId);
int32_t GetClassCollCode1(int32_t classId);
int32_t GetClassRMCode2(int32_t classId);
int32_t GetClassCollCode2(int32_t classId);
int32_t GetClassRMCode3(int32_t classId);
int32_t GetClassCollCode3(int32_t classId);

// The attribute row of `part` into `row` (its NULL columns leave the row's fields as they are):
// the code of the close, 0 also when the part has no row; a failure before is returned.
int32_t FetchAttrValueRow(ItemRowRecord* row, const PartRowRecord* part);

int32_t PartCursor(int32_t action, PartRowRecord* part);
// The second argument is not read.
int32_t VersionCursor(int32_t action, const void* unused, VersionRowRecord* version);
// Stores the version number plus 1 and each time stamp in both of its fields.
int32_t ReplicaCursor(int32_t action, const void* unused, ReplicaRowRecord* replica);
int32_t WBItemCursor(int32_t action, WorkbasketItemRecord* item);
int32_t WFItemCursor(int32_t action, WorkflowItemRecord* item);
int32_t SuspendedItemCursor(int32_t action, SuspendedItemRecord* item);

// A representation type as it arrives (8 characters, blank-padded): terminated after the eighth,
// then blanks from the eighth down to the second become terminators; the first character stays
// (eight blanks give one blank).
void cutRepType(char (&type)[9]);

}  // namespace zormig
