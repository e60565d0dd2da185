// ZORPMIC8, the workflow library's package: its statements in the new library-server database,
// over the tables of schema.sql, run on the process connection (the migration's runtime). The build
// writes its bind file "zorpmic8.bnd" from this table (zor_wfbindgen), and BindDBXAN binds it as
// the migration binds its packages (migrate/sql/bind.h).
//
// A further statement: its section below (the next number), its entry in kSections, its function
// in workflow.cpp (zorworkflow_control.h tells how).
#pragma once

#include "migrate/sql/package.h"
#include "migrate/sql/section.h"

namespace zorwf {

using namespace zormig::sql;

// The library server's system flag.
inline constexpr Section kGetSystemFlag{.number = 1, .kind = Kind::Query, .function = "GetSystemFlag",
                                        .text = "SELECT SYSTEMFLAG FROM ZORWFSYSTEM", .out = vars<integer()>};

// The item types named NOINDEX.
inline constexpr Section kCheckQV8NOINDEX{.number = 2, .kind = Kind::Query, .function = "CheckQV8NOINDEX",
                                          .text = "SELECT count(*) FROM ZORITEMTYPES WHERE ITEMTYPENAME = 'NOINDEX'",
                                          .out = vars<integer()>};

// The routing items and what is set on them (schema.sql); ids at most 26 characters, names 32.
#define ZOR_WF_ATTRS13 "STAMP, OLDITEMID, ITEMID, A4, ACLCODE, A6, A7, CHANGED, A9, CREATED, A11, NAME1, NAME2"
#define ZOR_WF_VARS13                                                                                          \
    integer(), chars(27), chars(27), integer(), integer(), integer(), chars(27), chars(27), chars(33), chars(27), \
        chars(33), chars(33), chars(33)
inline constexpr Section kCreateItem{
    .number = 3, .kind = Kind::Change, .function = "CreateItem",
    .text = "INSERT INTO ZORWFITEMS (ITEMID, A2, OLDITEMID, A4, ACLCODE, A6, TYPE1, TYPE2, CREATED, A10)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    .in = vars<chars(27), integer(), chars(27), integer(), integer(), integer(), integer(), integer(), chars(27),
               integer()>};
inline constexpr Section kSetWorkNodeItemAttributes{
    .number = 4, .kind = Kind::Change, .function = "SetWorkNodeItemAttributes",
    .text = "INSERT INTO ZORWFATTRS (CALLNAME, " ZOR_WF_ATTRS13 ", A14, A15, A16)"
            " VALUES ('SetWorkNodeItemAttributes', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    .in = vars<ZOR_WF_VARS13, integer(), integer(), integer()>};
inline constexpr Section kSetProcessItemAttributes{
    .number = 5, .kind = Kind::Change, .function = "SetProcessItemAttributes",
    .text = "INSERT INTO ZORWFATTRS (CALLNAME, " ZOR_WF_ATTRS13 ")"
            " VALUES ('SetProcessItemAttributes', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    .in = vars<ZOR_WF_VARS13>};
inline constexpr Section kSetWorkListItemAttributes{
    .number = 6, .kind = Kind::Change, .function = "SetWorkListItemAttributes",
    .text = "INSERT INTO ZORWFATTRS (CALLNAME, " ZOR_WF_ATTRS13 ", A14, A15, A16, A17, A18)"
            " VALUES ('SetWorkListItemAttributes', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    .in = vars<ZOR_WF_VARS13, integer(), integer(), integer(), integer(), integer()>};
inline constexpr Section kSetProcessStepAttributes{
    .number = 7, .kind = Kind::Change, .function = "SetProcessStepAttributes",
    .text = "INSERT INTO ZORWFSTEPS (STAMP, STEPID, PROCESSID, A4, OLDITEMID, A6, A7, FROMNODE, TONODE, ACTION)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, NULLIF(CAST(? AS VARCHAR(26)), ''), NULLIF(CAST(? AS VARCHAR(26)), ''), ?)",
    .in = vars<integer(), chars(27), chars(27), integer(), chars(27), chars(27), chars(27), chars(27), chars(27),
               chars(33)>};
inline constexpr Section kAddWorkNodeToList{
    .number = 8, .kind = Kind::Change, .function = "AddWorkNodeToList",
    .text = "INSERT INTO ZORWFLISTNODES (STAMP, WBITEMID, LISTID, A4, A5, A6, A7, NODEID, A9)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
    .in = vars<integer(), chars(27), chars(27), integer(), chars(27), chars(27), chars(27), chars(27), integer()>};
#undef ZOR_WF_ATTRS13
#undef ZOR_WF_VARS13

// The objects of the resource manager named by the input, as the loaded library server holds them:
// the parts of one part item type (its component table ZORUT00<type>001), then the replicas
// (ZORSTREPLICAS); each with its item id, collection name (ZORWFCOLLECTIONS), version and the
// creation and last-change time stamps as "YYYY-MM-DD-HH.MM.SS.ffffff". The tables are the loaded
// library server's, not the library's own: checked when the cursor first opens.
#define ZOR_WF_CHANGED(table)                                                                              \
    "SELECT o.ITEMID, c.COLLNAME, o.VERSIONID, to_char(o.CREATEDTS, 'YYYY-MM-DD-HH24.MI.SS.US'),"          \
    " to_char(o.LASTCHANGEDTS, 'YYYY-MM-DD-HH24.MI.SS.US') FROM " table " o JOIN ZORWFCOLLECTIONS c"       \
    " ON c.RMCODE = o.RMCODE AND c.SMSCOLLCODE = o.SMSCOLLCODE WHERE c.RMNAME = ? ORDER BY o.ITEMID, o.VERSIONID"
#define ZOR_WF_CHANGED_SECTION(n, table)                                                                  \
    Section {                                                                                             \
        .number = n, .kind = Kind::Cursor, .function = "FetchResItemChanged", .text = ZOR_WF_CHANGED(table), \
        .in = vars<chars(129)>, .out = vars<chars(27), chars(45), integer(), chars(27), chars(27)>,      \
        .checkedAtRun = true                                                                              \
    }
inline constexpr Section kResItemChanged[] = {
    ZOR_WF_CHANGED_SECTION(9, "ZORUT00300001"),  ZOR_WF_CHANGED_SECTION(10, "ZORUT00301001"),
    ZOR_WF_CHANGED_SECTION(11, "ZORUT00302001"), ZOR_WF_CHANGED_SECTION(12, "ZORUT00303001"),
    ZOR_WF_CHANGED_SECTION(13, "ZORUT00304001")};
inline constexpr Section kReplicaChanged{.number = 14, .kind = Kind::Cursor, .function = "FetchReplicaChanged",
                                         .text = ZOR_WF_CHANGED("ZORSTREPLICAS"), .in = vars<chars(129)>,
                                         .out = vars<chars(27), chars(45), integer(), chars(27), chars(27)>,
                                         .checkedAtRun = true};
#undef ZOR_WF_CHANGED_SECTION
#undef ZOR_WF_CHANGED

inline constexpr Section kSections[] = {kGetSystemFlag,             kCheckQV8NOINDEX,          kCreateItem,
                                        kSetWorkNodeItemAttributes, kSetProcessItemAttributes,
                                        kSetWorkListItemAttributes, kSetProcessStepAttributes,
                                        kAddWorkNodeToList,         kResItemChanged[0],        kResItemChanged[1],
                                        kResItemChanged[2],         kResItemChanged[3],        kResItemChanged[4],
                                        kReplicaChanged};
static_assert(sectionTableError(kSections) == nullptr);

inline constexpr PackageDef kPackageDef{"ZORPMIC8", kSections};

// The package: its SQLCA and section states on the process connection.
Package& c8();

}  // namespace zorwf
