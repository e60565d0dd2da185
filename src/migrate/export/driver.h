// The user-data export: PrepareUserData writes the load files of every index class of
// IndexClassList (ComputeSize fills it) and runs the five auxiliary steps of UserDataSteps, in
// that order, reporting each through UpdateCompleteCallback (step, class number, seconds, state:
// 1 started, 4 done, 3 failed).
//
//   ExportPath/                      made (an existing directory is fine)
//     <QV7DBName>/                   the data directory: every load file, the completion markers
//     <object-server name>/          one per ObjectServerList entry, its name cut at its first blank
//
// A name that is not a path component (paths.h), a path over 255 characters or something other than a
// directory in the way ends the run with 22071 before anything is exported.
//
// A class or step that succeeded leaves a completion marker in the data directory:
// "ZORSTITEMS<id>.DONE" for a class, "<step name>.DONE" for a step (never "*.DEL", so never
// loaded); the driver removes it before the class or step starts again. The existence checks are
// true only when the load file and its marker exist, so a class or step that failed half-way is
// exported again by the next run. The parts step (1) and the two work-position steps (4, 5) write
// the shared reference file, 4 and 5 the shared work-node file: the three are done or pending
// together (PartsFileExists and WorkflowFileExists need all three markers, and the driver runs all
// three when one of them is pending), so a run rebuilds both shared files whole.
//
// A failed class or step does not stop the run: ErrorCode 22092, ErrorInserts
// "22092,<step>,<class number>,<code>", its own ErrorMessage printed on standard output after
// "Error preparing index class: <id>" or "Error preparing aux data component: <step - 1>", state
// 3. The run then returns 22092 and the fields describe the last failure (ExtErrorCode its code).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zormigrate.h"

namespace zormig {

using StepCountFunc = int32_t (*)(int32_t* count);
// (directory, old index-class id: read by ItemsFileExists only)
using ExportFileCheck = bool (*)(const char* directory, int32_t classId);
// The outcome of a step's export is what it leaves in ExtErrorCode (0 on success); a step that
// returns a failure and leaves 0 there fails with the code it returned.
using StepExportFunc = int32_t (*)(ControlBlock& cb);
// Exports the items and component rows of one old index class: 0 or the failing code.
using ClassExportFunc = int32_t (*)(ControlBlock& cb, int32_t classId);

struct UserDataStepEntry {
    StepCountFunc pfnCount;        // rows of the step (the export-size estimate)
    ExportFileCheck pfnFileExists;
    StepExportFunc pfnExport;
    int32_t lStepID;
    char szName[52];
    int32_t lBytesPerRow;          // estimated bytes of a row (the export-size estimate)
    unsigned char bPending;        // 1 when loaded; the wizard's check of existing files clears it
};

inline constexpr size_t kUserDataStepCount = 5;

// PARTS, LINKS, CHECKOUT, WIPITEMS, WIPSUSPITEMS (ids 1 to 5).
extern UserDataStepEntry UserDataSteps[kUserDataStepCount];

// Whether a step shares a load file with another (the parts and work-position steps).
constexpr bool sharesLoadFile(int32_t stepId) { return stepId == 1 || stepId == 4 || stepId == 5; }

// The completion markers.
std::string itemsMarkerName(int32_t classId);        // "ZORSTITEMS<id>.DONE"
std::string stepMarkerName(std::string_view step);   // "<step>.DONE"

// The existence checks: the load file in `directory` and the marker(s) of what writes it.
bool ItemsFileExists(const char* directory, int32_t classId);
bool PartsFileExists(const char* directory, int32_t classId);
bool LinksFileExists(const char* directory, int32_t classId);
bool CheckoutFileExists(const char* directory, int32_t classId);
bool WorkflowFileExists(const char* directory, int32_t classId);

// The export with ExportIndexClassItems and UserDataSteps: 0, 22071 or 22092. (Until the parts
// export is in the table, its step fails with 22092.)
int32_t PrepareUserData(ControlBlock& cb);

// The export over a class export and a step table of the caller's (the steps are numbered by
// their place in the table; ids tell which share files). A missing export function fails its
// class or step.
int32_t exportUserData(ControlBlock& cb, ClassExportFunc exportClass, std::span<UserDataStepEntry> steps);

}  // namespace zormig
