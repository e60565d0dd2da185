// Kinds 10 and 11 of the system-definition migration: work baskets and workflows, made as routing
// items with the workflow library (zorworkflow.h) on the process connection to the new library
// server's database.
//
//   work baskets  every old work basket without a QV2ZORWBS row becomes a work node (item id +
//                 "WNODE"), a single-step process (+ "WPROC") whose route steps (+ "00", + "01")
//                 lead from the start through the node to the end, and a work list (+ "WLIST")
//                 that shows the node. Its item id goes into QV2ZORWBS.
//   workflows     every old workflow without a QV2ZORWFS row becomes a process (its own item id)
//                 whose route steps (item id + "%02X": 00, 01, ...) lead from the start through
//                 the work nodes of its work baskets, in their order, to the end; a workflow
//                 without work baskets gets one step from the start to the end. Its item id goes
//                 into QV2ZORWFS.
//
// A work basket or a workflow is one unit: its items are committed together (CommitDBXAN) after
// its last call, and a failing call rolls the unit back, so that nothing of it stays. A unit whose
// first item exists already (-803) was committed by an earlier run: it counts as defined. The
// define steps connect (QV8DBName, QV8AdminID, QV8AdminPW), set the authorization id (QV8SchemaID)
// and disconnect when done; a failed connect or authorization id is 22004.
//
// Every call that sets attributes, adds a route step or fills a work list takes first the stamp
// number: the digits of the record's first time stamp from its 21st character on (its fractions
// of a second).
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

int32_t GetWorkbaskets(ControlBlock* cb, int32_t* n, int32_t* total, WorkbasketRecord** array);
int32_t DefineWBsToQV8(ControlBlock* cb, int32_t n, WorkbasketRecord* array);
int32_t RecordWorkbaskets(ControlBlock* cb, int32_t n, WorkbasketRecord* array);

// The workflows, each with its list of work baskets (only the item ids; calloc'ed, released with
// free by whoever releases the array).
int32_t GetWorkflows(ControlBlock* cb, int32_t* n, int32_t* total, WorkflowRecord** array);
int32_t DefineWFToQV8(ControlBlock* cb, int32_t n, WorkflowRecord* array);
int32_t RecordWorkflows(ControlBlock* cb, int32_t n, WorkflowRecord* array);

// The work baskets of a workflow, on the current connection: *count and a list of that many
// records (none for 0). Returns 0, the failing SQL code or 22000, with ExtErrorCode and
// ErrorMessage set; nothing is handed out after a failure.
int32_t GetWorkbasketsInWorkflow(ControlBlock& cb, const char* workflowItemID, int16_t* count,
                                 WorkbasketRecord** list);

// The stamp number of a first time stamp.
int32_t routingStampNumber(const char* timestamp);

}  // namespace zormig
