// The routing procedures of the test library server (routing.cpp): what tests need to seed their
// tables and to tell the family's answers apart. The tables and what each procedure does with them
// are described in routing.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libserver.h"

namespace zorls::routing {

// Codes of the family's own.
constexpr int32_t kUnknownProcess = 7520;   // ZORSTARTPROCESS: no such process
constexpr int32_t kUnknownMenu = 7521;      // ZORITEMROUTE: no route of that name from the work node
constexpr int32_t kUnknownPackage = 7522;   // no work package of that id at that work node
constexpr int32_t kUnknownWorkList = 7523;  // no work list of that item id or name
constexpr int32_t kUnknownAction = 7524;    // ZORUPDATEWORKPKG: an action it does not know

// The actions of ZORUPDATEWORKPKG.
constexpr int16_t kSuspend = 1;
constexpr int16_t kResume = 2;
constexpr int16_t kReprioritise = 3;
constexpr int16_t kReassign = 4;

// Columns of "WORKPACKAGES": the 22 columns of the work-package result set in their order, then the
// state and the user who took the package with ZORGETWORK.
enum WorkPackageColumn {
    kWpCompId, kWpNodeItemId, kWpPriority, kWpProcessItemId, kWpProcessLastChg, kWpLastAccessUser,
    kWpLastAccessTime, kWpNotifyFlag, kWpNotifyTime, kWpSuspendFlag, kWpResumeTime, kWpAssignedUser,
    kWpTargetItemId, kWpTargetItemType, kWpTargetCompId, kWpTargetCompType, kWpItemVersion, kWpProcessName,
    kWpNodeName, kWpVersion, kWpProcessDesc, kWpNodeDesc, kWpState, kWpCheckedOutBy,
};

// The item id of the process in row `n` (from 1) of "PROCESSES", and the last-change time stamp
// every process carries.
std::string processItemId(size_t n);
inline constexpr const char* kProcessLastChange = "2024-05-01-08.00.00.000000";
// The first n (at most 22) columns of the work-package result set.
std::vector<Column> workPackageColumns(size_t n);
// The description of a work node.
inline std::string nodeDescription(const std::string& node) { return "Work node " + node; }

}  // namespace zorls::routing
