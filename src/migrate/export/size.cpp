/*
 * Estimates what an export will move, as bytes and seconds, from row counts taken over the old
 * library server's connection. computeSize opens that connection, lets GetIndexClassSizes walk the
 * index classes, then counts the rows of each entry of UserDataSteps. Each count is timed, and
 * reportSize turns rows, row width and elapsed seconds into one call of the block's callback. The
 * class list stays in the control block after the run; the first failure stops the run, and
 * estimates already reported stand.
 */
#include "size.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "migrate/export/driver.h"
#include "migrate/oldconnect.h"
#include "migrate/records.h"
#include "migrate/runtime/alloc.h"
#include "migrate/runtime/log.h"
#include "migrate/runtime/report.h"
#include "migrate/sql/c7/datamodel.h"
#include "migrate/sql/c7/userdata.h"
#include "migrate/sql/zorpmiqv.h"

namespace zormig {

namespace {

constexpr int kMaxScaling = 3;

// The estimate of `rows` rows of `bytesPerRow` bytes, counted in `countSeconds`, to the callback.
void reportSize(ControlBlock& cb, int32_t rows, int32_t bytesPerRow, std::time_t countSeconds, int32_t stepId,
                int32_t classId) {
    // The callback is optional: without it the counts still run and the class list is still
    // filled.
    if (!cb.SizeComputedCallback) return;
    // For example, 1000 rows of 500 bytes give 1,500,000 bytes, reported as size 1.5 with unit 2.
    const ScaledSize s = scaleBytes(estimatedBytes(rows, bytesPerRow));
    cb.SizeComputedCallback(&cb, s.size, s.unit, stepId, classId, timeEstimate(rows, countSeconds));
}

// Ends the connection of the estimate however it ends.
struct ConnectionEnd {
    ConnectionEnd() = default;
    // A copy would disconnect a second time when it is destroyed.
    ConnectionEnd(const ConnectionEnd&) = delete;
    ConnectionEnd& operator=(const ConnectionEnd&) = delete;
    ~ConnectionEnd() { Disconnect(); }
};

}  // namespace

int64_t attributeWidth(int16_t sqlType, int32_t length) {
    // Clearing the low bit folds the nullable type onto its base type: 449 becomes 448, so length
    // 20 adds 22 bytes. The sums are done in 64 bits, so a length near INT32_MAX does not
    // overflow.
    switch (sqlType & ~1) {
    case 384: return 10;
    case 388: return 8;
    case 392: return 26;
    case 448: return int64_t{length} + 2;
    case 452: return length;
    case 484: return int64_t{length} + 2;
    case 496: return 10;
    case 500: return 5;
    default: return 0;
    }
}

int64_t estimatedBytes(int32_t rows, int32_t bytesPerRow) {
    const int64_t product = int64_t{std::max(rows, 0)} * std::max(bytesPerRow, 0);  // below 2^62
    // The product fits in 64 bits but three times it may not, so the limit is tested by division
    // before multiplying.
    return product > INT64_MAX / 3 ? INT64_MAX : product * 3;
}

ScaledSize scaleBytes(int64_t bytes) {
    ScaledSize s{static_cast<double>(bytes), 0};
    // Exactly 1000 bytes stay 1000 in unit 0. The unit limit ends the loop for huge figures:
    // 5,000,000,000,000 bytes become 5000 in unit 3.
    while (s.size > 1000.0 && s.unit < kMaxScaling) {
        s.size /= 1000.0;
        ++s.unit;
    }
    return s;
}

int32_t timeEstimate(int32_t rows, int64_t countSeconds) {
    // The division comes first and drops the remainder: 2500 rows counted in 4 seconds give 2 * 4
    // = 8, and fewer than 1000 rows give 0. A negative time, possible when the clock is set back,
    // counts as 0.
    const int64_t seconds = int64_t{std::max(rows, 0) / 1000} * std::clamp<int64_t>(countSeconds, 0, INT32_MAX);
    return static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX));
}

// Drives the attribute cursor by its first argument: 0 opens, 1 fetches, 2 closes. *rowSize is
// written only on success, so the caller must test the result before using it.
int32_t GetIndexClassRowSize(ControlBlock& cb, int32_t classId, int32_t* rowSize) {
    int32_t rc = ClassAttrTypeCursor(0, classId, nullptr, nullptr);
    int64_t size = kBaseRowSize;
    if (rc == 0) {
        int16_t type = 0;
        int32_t length = 0;
        while ((rc = ClassAttrTypeCursor(1, classId, &type, &length)) == 0) size += attributeWidth(type, length);
        // Running out of rows is the normal end of the loop; any other code stays in rc as the
        // failure.
        if (rc == sql::kSqlNoRow) rc = 0;
    }
    ClassAttrTypeCursor(2, classId, nullptr, nullptr);
    if (rc != 0) {
        cb.ExtErrorCode = rc;
        setMessage(cb, kTagUT, "Error Fetching attrs for index class %d. SQL Code:%ld (%s %d)", classId, rc);
        return rc;
    }
    *rowSize = static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
    return 0;
}

int32_t GetIndexClassSizes(ControlBlock& cb) {
    std::free(cb.IndexClassList);
    // Cleared before anything can fail, so an early return leaves an empty list and not a pointer
    // to freed memory.
    cb.IndexClassList = nullptr;
    cb.NumIndexClasses = 0;

    // The count of the classes and that of a class's items fail alike.
    auto countFailure = [&cb](int32_t code) {
        cb.ExtErrorCode = code;
        setMessage(cb, kTagUT, "Error getting a count of index classes. SQL Code: %ld (%s %d)", code);
        return code;
    };
    int32_t count = 0;
    int32_t rc = CountExportClasses(&count);
    if (rc != 0) return countFailure(rc);
    // No classes is a success with a null list.
    if (count <= 0) return 0;
    IndexClassRecord* const list = allocRecords<IndexClassRecord>(static_cast<size_t>(count));
    if (!list) {
        cb.ExtErrorCode = ZOR_MIGERR_NO_MEMORY;
        setMessage(cb, kTagUT, "Error Allocating memory (%s %d)");
        return ZOR_MIGERR_NO_MEMORY;
    }
    // From here the block owns the list, even if a later step fails; the next call frees it.
    cb.IndexClassList = list;

    int32_t fetch = ExportClassCursor(0, nullptr);
    // The bound is tested before the fetch, so classes added since the count cannot run past the
    // array. Ending at the bound leaves fetch at 0, which counts as success.
    while (fetch == 0 && cb.NumIndexClasses < count && (fetch = ExportClassCursor(1, &list[cb.NumIndexClasses])) == 0) {
        // The entry is counted as soon as it is fetched, so a class whose item count then fails is
        // still in NumIndexClasses.
        const int32_t id = list[cb.NumIndexClasses++].lOldClassID;
        const std::time_t start = currentTime();
        int32_t items = 0;
        rc = CountClassItems(id, &items);
        const std::time_t seconds = currentTime() - start;
        if (rc != 0) {
            countFailure(rc);
            break;
        }
        int32_t rowSize = 0;
        if ((rc = GetIndexClassRowSize(cb, id, &rowSize)) != 0) break;
        reportSize(cb, items, rowSize, seconds, 0, id);
    }
    // A failed fetch may have written part of the next entry: the entries not filled stay zero.
    if (fetch != 0 && cb.NumIndexClasses < count) std::memset(&list[cb.NumIndexClasses], 0, sizeof *list);
    // Reached by every way out of the loop, before the codes are examined.
    ExportClassCursor(2, nullptr);
    // rc holds a failed item count or row size, whose message is already set; fetch holds the
    // cursor's own outcome.
    if (rc != 0) return rc;
    if (fetch != 0 && fetch != sql::kSqlNoRow) {
        cb.ExtErrorCode = fetch;
        setMessage(cb, kTagUT, "Error Fetching Index Class Info. SQL Code: %ld (%s %d)", fetch);
        return fetch;
    }
    return 0;
}

int32_t computeSize(ControlBlock& cb) {
    if (const int32_t rc = ConnectOldLibraryServer(cb)) return rc;
    // Declared only after the connect succeeded, so a failed connect is not followed by a
    // disconnect, while every later return is.
    const ConnectionEnd end;

    const int32_t classes = GetIndexClassSizes(cb);
    cb.ExtErrorCode = classes;
    if (classes != 0) return fail(cb, kTagUT, ZOR_MIGERR_COMPUTE_SIZE, classes).inserts("%d,%d,%d,%d,0", classes, 0, 0);

    for (const UserDataStepEntry& step : UserDataSteps) {
        const std::time_t start = currentTime();
        int32_t rows = 0;
        const int32_t rc = step.pfnCount(&rows);
        const std::time_t seconds = currentTime() - start;
        cb.ExtErrorCode = rc;
        if (rc != 0)
            return fail(cb, kTagUT, ZOR_MIGERR_COMPUTE_SIZE, rc)
                .inserts("%d,%d,%d,%d,%d", rc, step.lStepID, 0, 0)
                .message("Error getting a count of the %s rows. SQL Code: %ld (%s %d)", step.szName, rc);
        reportSize(cb, rows, step.lBytesPerRow, seconds, step.lStepID, 0);
    }
    return 0;
}

}  // namespace zormig

extern "C" ZORMIG_API int32_t ComputeSize(ControlBlock* cb) {
    // Without a block there is nowhere to record an error, so the code is returned directly.
    if (!cb) return ZOR_MIGERR_COMPUTE_SIZE;
    return zormig::guardStep(cb, ZOR_MIGERR_COMPUTE_SIZE, [&] { return zormig::computeSize(*cb); });
}
