// Links, check-outs and work positions (the auxiliary steps LINKS, CHECKOUT, WIPITEMS and
// WIPSUSPITEMS of the user-data export). Each takes the control block, connects to the old library
// server itself and ends the connection on every path (rolled back after a failure), and leaves its
// outcome in ExtErrorCode (0 on success), which it also returns.
//
//   ExportDataDir/ZORSTLINKS001001.DEL     the links of kind 1, by the export utility
//   ExportDataDir/ZORSTCHECKEDOUT.DEL      the check-outs, by the export utility
//   ExportDataDir/ZORUT00204001.DEL        the work-node rows (23 columns): made anew by the
//                                          work-basket export, appended to by the workflow and
//                                          suspended-item exports
//   ExportDataDir/ZORSTRI001001.DEL        a reference row per work-node row, appended by all three
//
// Rows are numbered from 0 in each export; each work-node row begins with a key of its own.
// ExportWipItems runs the work-basket export, then, when it succeeded, the workflow export.
// Results: 0, 22001 (connect), 22071 (a file cannot be opened), 22096 (a write failed), the export
// utility's 22087 / 22000, or the failing cursor's SQLCODE.
#pragma once

#include <cstdint>

#include "zormigrate.h"

namespace zormig {

int32_t ExportLinks(ControlBlock& cb);
int32_t ExportCheckedOut(ControlBlock& cb);
int32_t ExportWipItems(ControlBlock& cb);
int32_t ExportWBItems(ControlBlock& cb);
int32_t ExportWFItems(ControlBlock& cb);
int32_t ExportSuspendedItems(ControlBlock& cb);

}  // namespace zormig
