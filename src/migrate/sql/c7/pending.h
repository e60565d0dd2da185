// ZORPMIC7's statements on the work table of unfinished units (sections 142-145).
//
// A definition whose unit makes several objects in the new system by separate calls (a set and
// its assignments, say) is recorded in its mapping table only when the whole unit is done. What a
// failure leaves done, sub-step by sub-step, waits in KOVPENDINGDEFS:
//
//   KIND     INTEGER       the kind's number in the system-definition migration
//   OLDKEY   VARCHAR(128)  the old definition's key, as the kind writes it
//   SUBSTEP  INTEGER       the sub-step that was done (from 0)
//   NEWID    INTEGER       the new object's id from that sub-step (0 when it gave none)
//   NEWNAME  VARCHAR(128)  the new object's name from that sub-step ("" when it gave none)
//   key (KIND, OLDKEY, SUBSTEP)
//
// The record step writes the rows of a unit left half done and deletes them once the unit is
// recorded; the fetch step reads its kind's rows back; ResetMigData empties the table.
#pragma once

#include <array>
#include <cstdint>

#include "migrate/records.h"
#include "migrate/sql/section.h"

namespace zormig::c7 {

inline constexpr sql::Section kInsertPendingDef{
    .number = 142, .kind = sql::Kind::Change, .function = "InsertPendingDef",
    .text = "INSERT INTO KOVPENDINGDEFS (KIND, OLDKEY, SUBSTEP, NEWID, NEWNAME) VALUES (?, ?, ?, ?, ?)",
    .in = sql::vars<sql::integer(), sql::chars(129), sql::integer(), sql::integer(), sql::chars(129)>};
inline constexpr sql::Section kDeletePendingDefs{.number = 143, .kind = sql::Kind::Change,
                                            .function = "DeletePendingDefs",
                                            .text = "DELETE FROM KOVPENDINGDEFS WHERE KIND = ? AND OLDKEY = ?",
                                            .in = sql::vars<sql::integer(), sql::chars(129)>};
inline constexpr sql::Section kPendingDefCursor{
    .number = 144, .kind = sql::Kind::Cursor, .function = "PendingDefCursor",
    .text = "SELECT OLDKEY, SUBSTEP, NEWID, NEWNAME FROM KOVPENDINGDEFS WHERE KIND = ? ORDER BY 1, 2",
    .in = sql::vars<sql::integer()>,
    .out = sql::vars<sql::chars(129), sql::integer(), sql::integer(), sql::chars(129)>};
inline constexpr sql::Section kClearPendingDefs{.number = 145, .kind = sql::Kind::Change,
                                           .function = "ClearPendingDefs", .text = "DELETE FROM KOVPENDINGDEFS"};

inline constexpr std::array kPendingSections{kInsertPendingDef, kDeletePendingDefs, kPendingDefCursor,
                                             kClearPendingDefs};

}  // namespace zormig::c7

namespace zormig {

// Each returns the package's SQLCODE (codes.h). Keys and names over 128 characters are refused
// (kSqlTextTooLong), never cut: a cut key would name another definition.
int32_t InsertPendingDef(int32_t kind, const char* oldKey, int32_t subStep, int32_t newID, const char* newName);
int32_t DeletePendingDefs(int32_t kind, const char* oldKey);  // 100 when the unit had none
// Action 0 opens the kind's rows (by key, then sub-step), 1 fetches into the record, 2 closes.
int32_t PendingDefCursor(int32_t action, int32_t kind, PendingDefRecord* record);
int32_t ClearPendingDefs();  // 100 when the table was empty

}  // namespace zormig
