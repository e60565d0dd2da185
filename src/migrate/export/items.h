// The items and component rows of one old index class (the user-data export):
//
//   ExportDataDir/ZORSTITEMS<class>.DEL        the items, by the export utility (items SELECT)
//   ExportDataDir/ZORUT<root comp>001.DEL      one row per item with its attribute values, by the
//                                              export utility (root SELECT); every row of a class
//                                              carries the one key drawn for it
//   ExportDataDir/ZORUT<child comp>001.DEL     one per multi-value attribute: one line per value,
//                                              written here through the load-file codec, each
//                                              with a key of its own
//
//   if (int32_t rc = ExportIndexClassItems(cb, classId)) ...   // the message is in the block
//
// ExportIndexClassItems connects to the old library server itself and ends the connection on
// every path (rolling back after a failure); it returns 0 or the first failure's code (22001,
// 22038, 22087, 22000, 22071, 22096, a statement's SQLCODE), which also goes to ExtErrorCode;
// ErrorCode is set for 22001 and 22038 only (the driver sets it for the rest). Files written before
// a failure stay. ExportMultiValueAttrs and WriteMultiValueRows run on the caller's connection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "migrate/sql/descriptor.h"
#include "zormigrate.h"

namespace zormig {

int32_t ExportIndexClassItems(ControlBlock& cb, int32_t classId);
int32_t ExportMultiValueAttrs(ControlBlock& cb, int32_t classId);
// One multi-value file: the rows of MVT<class><attribute>, the value formed by the attribute's
// SQL type as the old system records it (with or without nulls). 0, 22071 (the file cannot be
// opened), 22096 (a write failed), or the failing SQLCODE (-305: a NULL item id, -9010: a column
// whose described type does not hold the attribute's type, -9001: a value that did not fit).
int32_t WriteMultiValueRows(ControlBlock& cb, int32_t classId, int32_t oldAttrId, int16_t sqlType,
                            int32_t childCompId);

// Gives the two entries of a multi-value query's described descriptor their zeroed buffers and
// indicators (FreeSqlVarBuffer gives them back): 0, or 22000 when memory cannot be had (then
// nothing is kept).
int32_t AllocSqlVarBuffer(sql::SqlDescriptor* descriptor);
void FreeSqlVarBuffer(sql::SqlDescriptor* descriptor);

// The statement texts, as the export utility receives them.
std::string itemsSelect(int32_t classId);
// The root SELECT of a class: key, administrator (as an SQL literal), the old attribute ids in
// the order of the root component, the item-name column unless itemNames is 0 or the class is 6.
std::string rootSelect(int32_t key, std::string_view adminId, int32_t classId, std::span<const int32_t> oldAttrIds,
                       bool itemNames);

// The text of a packed decimal of the described length (precision in its first byte, scale in its
// second): the sign (nibbles B and D "-", any other "+"), every digit, the point before the scale's
// digits (after the last digit when the scale is 0). `packed` holds precision / 2 + 1 bytes.
std::string decimalText(const unsigned char* packed, int16_t describedLength);

// A SELECT into a load file by the export utility: 0, or its result (22087, 22000), also in
// ExtErrorCode, with the export-failure message.
int32_t exportSelect(ControlBlock& cb, const std::string& select, const std::string& dataFile,
                     const std::string& messageFile);

// The path of a load file in the export data directory (ExportPath/QV7DBName/name): 0, or 22071
// with "Error opening file" (ExtErrorCode too) when exportDataDir or joinPath refuse it (paths.h:
// a database name that is no path component, a path too long).
int32_t dataFilePath(ControlBlock& cb, std::string_view name, std::string& path);
// Ends an export's connection with its outcome: rolled back first when rc is not 0; rc goes to
// ExtErrorCode and is returned.
int32_t endExport(ControlBlock& cb, int32_t rc);
// 22071 with "Error opening file: <path>" in ErrorMessage and ExtErrorCode.
int32_t openFailure(ControlBlock& cb, const std::string& path);

}  // namespace zormig
