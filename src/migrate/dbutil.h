// The database utilities as the migration steps call them: a query into a load file, a load file
// into a table, a table's statistics. All three run on the process connection that the calling
// step opened (ZORPMIQV's Connect), inside its unit of work; none connects or commits.
//
//   rc = ExportToFile(select, "ZORSTLINKS001001.DEL", "ZORSTLINKSEXP.ERR", 0, &cb.ExtErrorCode);
//   rc = LoadTable("ZORSTITEMS12.DEL", "ZORSTITEMS001001LOAD.ERR", "ZORSTITEMS001001", 0);
//   RunStats("QV8ADMIN.QV2ZORPARTS");
//
// ExportToFile(select, data file, message file, format flag, code field): 0 (also with a warning:
// +100 when no row came), 22087 when the export failed, 22000 when its request cannot be
// allocated; the export's SQLCODE (or 22000) goes to the code field. The format flag not 0 asks
// for IXF, which the export refuses. A SELECT over 4,098 characters is refused by the export
// (22087). Log: "Starting Export Function", "Done with Export Function", then the file and rows.
// LoadTable(data file, message file, table, replace flag): 0, the load's negative SQLCODE (a load
// that rejected any row is one: the table keeps nothing of the file), or 22000. Log: "Starting
// Load Function", "Done with Load Function", the table, the counts.
// RunStats(table): 0; a failing statistics run is logged with its code.
//
// utilitySqlca() holds the outcome of the last of the three (SQLSTATE and text); the message file
// the details (xan/xanutil.h).
#pragma once

#include <cstdint>

#include "migrate/sql/sqlca.h"

namespace zormig {

int32_t ExportToFile(const char* select, const char* dataFile, const char* messageFile, int32_t formatFlag,
                     int32_t* code);
int32_t LoadTable(const char* dataFile, const char* messageFile, const char* table, int32_t replace);
int32_t RunStats(const char* table);

const sql::Sqlca& utilitySqlca();

}  // namespace zormig
