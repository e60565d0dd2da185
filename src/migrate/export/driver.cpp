/*
 * Writes the migration's user data as load files and records what was finished. exportUserData
 * makes the directories, then takes the index classes and after them the steps, passing over
 * finished classes and steps not pending unless ReexportAll is set. runMarked wraps each export:
 * the marker is removed before it and written only after success, so an interrupted export is not
 * taken for a finished one. A failing class or step does not stop the others; finish reports it
 * and Tally carries the last code to the return.
 */
#include "driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "migrate/export/items.h"
#include "migrate/export/paths.h"
#include "migrate/export/workpos.h"
#include "migrate/export/parts.h"
#include "migrate/records.h"
#include "migrate/runtime/text.h"
#include "migrate/runtime/log.h"
#include "migrate/runtime/report.h"
#include "migrate/sql/c7/userdata.h"

namespace zormig {

// The order here is the order of execution, and the position plus one is the step number given to
// the callback. The names become the marker names, so kSharingSteps and the existence checks must
// spell them the same way.
UserDataStepEntry UserDataSteps[kUserDataStepCount] = {
    {CountParts, PartsFileExists, PrepareParts, 1, "PARTS", 785, 1},
    {CountLinks, LinksFileExists, ExportLinks, 2, "LINKS", 92, 1},
    {CountCheckedOutItems, CheckoutFileExists, ExportCheckedOut, 3, "CHECKOUT", 84, 1},
    {CountWipItems, WorkflowFileExists, ExportWipItems, 4, "WIPITEMS", 468, 1},
    {CountSuspendedItems, WorkflowFileExists, ExportSuspendedItems, 5, "WIPSUSPITEMS", 468, 1},
};

namespace {

// Each kStarted is followed by one kFailed or kDone; a class or step that is passed over reports
// nothing.
constexpr int32_t kStarted = 1, kFailed = 3, kDone = 4;

// The steps whose markers the shared files need.
constexpr std::string_view kSharingSteps[] = {"PARTS", "WIPITEMS", "WIPSUSPITEMS"};

bool exists(const char* directory, std::string_view name) {
    std::string path;
    return directory && joinPath(path, directory, name) == 0 && readableFile(path);
}

// A file without its markers may come from an export that broke off, so it does not count.
bool fileAndMarkers(const char* directory, std::string_view file, std::span<const std::string_view> steps) {
    if (!exists(directory, file)) return false;
    return std::all_of(steps.begin(), steps.end(),
                       [&](std::string_view step) { return exists(directory, stepMarkerName(step)); });
}

// Failures of the run's directories: nothing is exported.
int32_t directoryFailure(ControlBlock& cb, const std::string& directory, int code) {
    return fail(cb, kTagUT, ZOR_MIGERR_CREATE_DIR, code)
        .inserts("%d,%d,%s", code, directory)
        .message("Error creating the export data directory: %s (%s %d)\n", directory);
}


// ExportPath, the data directory, one directory per object server (its name cut in the list).
int32_t makeDirectories(ControlBlock& cb, std::string& dataDir) {
    // A path that fills the whole field leaves no room for a closing zero and is refused here,
    // before any directory is made.
    const std::string root(fieldText(cb.ExportPath));
    int rc = root.size() < sizeof cb.ExportPath ? makeDirectory(root) : ENAMETOOLONG;
    if (rc) return directoryFailure(cb, root, rc);
    if ((rc = exportDataDir(cb, dataDir)) || (rc = makeDirectory(dataDir))) return directoryFailure(cb, dataDir, rc);
    if (!cb.ObjectServerList) return 0;
    std::string serverDir;
    for (int32_t k = 0; k < cb.NumObjectServers; ++k) {
        ObjectServerRecord& server = cb.ObjectServerList[k];
        CutAtBlank(server.szName);
        if ((rc = objectServerDir(cb, server, serverDir)) || (rc = makeDirectory(serverDir)))
            return directoryFailure(cb, serverDir, rc);
    }
    return 0;
}

int32_t markerFailure(ControlBlock& cb, const std::string& path, int err) {
    cb.ExtErrorCode = ZOR_MIGERR_CREATE_DIR;
    setMessage(cb, kTagUT, "Error updating the export marker: %s, system error %d (%s %d)\n", path, err);
    return ZOR_MIGERR_CREATE_DIR;
}

int32_t missingExport(ControlBlock& cb, std::string_view what) {
    cb.ExtErrorCode = ZOR_MIGERR_PREPARE_USER_DATA;
    setMessage(cb, kTagUT, "Error preparing user data: no export for %s (%s %d)\n", what);
    return ZOR_MIGERR_PREPARE_USER_DATA;
}

// Runs `run` (which returns its outcome, 0 or the failing code, also left in ExtErrorCode) between
// removing and writing the marker `marker` of the data directory.
template <class Run>
int32_t runMarked(ControlBlock& cb, const std::string& dataDir, const std::string& marker, Run&& run) {
    std::string path;
    int err = joinPath(path, dataDir, marker);
    // A missing marker is normal on a first run. Any other failure ends the attempt, since a stale
    // marker left behind would vouch for an export that may yet fail.
    if (err == 0 && ::unlink(path.c_str()) != 0 && errno != ENOENT) err = errno;
    if (err) return markerFailure(cb, path, err);
    if (const int32_t outcome = run()) return outcome;
    // The marker is an empty file; only its presence counts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0) return markerFailure(cb, path, errno);
    return 0;
}

void progress(ControlBlock& cb, int32_t step, int32_t classNumber, int32_t seconds, int32_t state) {
    if (cb.UpdateCompleteCallback) cb.UpdateCompleteCallback(&cb, step, classNumber, seconds, state);
}

// A clock set back during the run gives 0 rather than a negative time.
int32_t secondsSince(std::time_t start) {
    const std::time_t elapsed = currentTime() - start;
    return elapsed < 0 ? 0 : static_cast<int32_t>(std::min<std::time_t>(elapsed, INT32_MAX));
}

struct Tally {
    int32_t failures = 0;
    int32_t lastCode = 0;
};

// Reports the end of a class (step 0) or step that ended with `code` (0: done): a failure goes to
// the fields and, under its headline naming `printed`, to standard output; then the callback.
void finish(ControlBlock& cb, Tally& tally, int32_t step, int32_t classNumber, int32_t printed, std::time_t start,
            int32_t code) {
    const int32_t seconds = secondsSince(start);
    if (code != 0) {
        // Has to come before the printing below, which takes its text from ErrorMessage.
        fail(cb, kTagUT, ZOR_MIGERR_PREPARE_USER_DATA, code).inserts("%d,%d,%d,%d", step, classNumber, code);
        if (step == 0)
            printTo(stdout, "Error preparing index class: %d\n", printed);
        else
            printTo(stdout, "Error preparing aux data component: %d\n", printed);
        printTo(stdout, "%s\n", cb.ErrorMessage);
        ++tally.failures;
        tally.lastCode = code;
    }
    progress(cb, step, classNumber, seconds, code != 0 ? kFailed : kDone);
}

}  // namespace

std::string itemsMarkerName(int32_t classId) { return "ZORSTITEMS" + std::to_string(classId) + ".DONE"; }

std::string stepMarkerName(std::string_view step) { return std::string(step) + ".DONE"; }

bool ItemsFileExists(const char* directory, int32_t classId) {
    return exists(directory, itemsFileName(classId)) && exists(directory, itemsMarkerName(classId));
}

// False as soon as one of the three sharing steps lacks its marker, even if PARTS itself was
// finished. The unnamed number is not used; the step table's existence checks all take it.
bool PartsFileExists(const char* directory, int32_t) {
    return fileAndMarkers(directory, kItemsPartsFile, kSharingSteps);
}

bool LinksFileExists(const char* directory, int32_t) {
    constexpr std::string_view steps[] = {"LINKS"};
    return fileAndMarkers(directory, kLinksFile, steps);
}

bool CheckoutFileExists(const char* directory, int32_t) {
    constexpr std::string_view steps[] = {"CHECKOUT"};
    return fileAndMarkers(directory, kCheckedOutFile, steps);
}

bool WorkflowFileExists(const char* directory, int32_t) {
    return fileAndMarkers(directory, kWorkNodeFile, kSharingSteps);
}

int32_t exportUserData(ControlBlock& cb, ClassExportFunc exportClass, std::span<UserDataStepEntry> steps) {
    std::string dataDir;
    if (const int32_t rc = makeDirectories(cb, dataDir)) return rc;
    Tally tally;

    // A null list or a negative count means no classes; the steps still run.
    const int32_t classes = cb.IndexClassList ? std::max(cb.NumIndexClasses, 0) : 0;
    for (int32_t i = 1; i <= classes; ++i) {
        const int32_t id = cb.IndexClassList[i - 1].lOldClassID;
        if (!cb.ReexportAll && ItemsFileExists(dataDir.c_str(), id)) continue;
        progress(cb, 0, i, 0, kStarted);
        const std::time_t start = currentTime();
        const int32_t code = runMarked(cb, dataDir, itemsMarkerName(id), [&] {
            // The return value replaces whatever exportClass left in ExtErrorCode.
            return cb.ExtErrorCode = exportClass ? exportClass(cb, id) : missingExport(cb, "an index class");
        });
        finish(cb, tally, 0, i, id, start, code);
    }

    // Settled before the loop, so one pending step among those sharing a load file also brings in
    // the ones placed before it.
    const bool sharedPending = std::any_of(steps.begin(), steps.end(), [](const UserDataStepEntry& e) {
        return sharesLoadFile(e.lStepID) && e.bPending;
    });
    for (size_t k = 0; k < steps.size(); ++k) {
        UserDataStepEntry& step = steps[k];
        // Steps count from 1 because 0 tells the callback and finish that an index class is meant.
        const int32_t s = static_cast<int32_t>(k + 1);
        const bool pending = step.bPending || (sharesLoadFile(step.lStepID) && sharedPending);
        if (!cb.ReexportAll && !pending) continue;
        progress(cb, s, 0, 0, kStarted);
        const std::time_t start = currentTime();
        const int32_t code = runMarked(cb, dataDir, stepMarkerName(fieldText(step.szName)), [&] {
            // Cleared so that a code from earlier work cannot pass for this step's. A code the
            // step leaves here wins over its return value: with -204 here and 22087 returned the
            // outcome is -204, with 0 here it is 22087.
            cb.ExtErrorCode = 0;
            const int32_t rc = step.pfnExport ? step.pfnExport(cb) : missingExport(cb, fieldText(step.szName));
            if (cb.ExtErrorCode == 0) cb.ExtErrorCode = rc;
            return cb.ExtErrorCode;
        });
        // Standard output gets the position counted from 0, the callback the one counted from 1.
        finish(cb, tally, s, 0, s - 1, start, code);
    }

    if (tally.failures == 0) return 0;
    // Both fields are set again at the end, because a later step that succeeds has cleared
    // ExtErrorCode. If one step fails with -204 and a following one with 22087, 22087 is what
    // stays.
    cb.ErrorCode = ZOR_MIGERR_PREPARE_USER_DATA;
    cb.ExtErrorCode = tally.lastCode;
    return ZOR_MIGERR_PREPARE_USER_DATA;
}

int32_t PrepareUserData(ControlBlock& cb) { return exportUserData(cb, ExportIndexClassItems, UserDataSteps); }

}  // namespace zormig

// Without a control block there is nowhere to put error details, so the return code alone tells of
// the failure.
extern "C" ZORMIG_API int32_t PrepareUserData(ControlBlock* cb) {
    if (!cb) return ZOR_MIGERR_PREPARE_USER_DATA;
    return zormig::guardStep(cb, ZOR_MIGERR_PREPARE_USER_DATA, [&] { return zormig::PrepareUserData(*cb); });
}
