#include "rootcomps.h"

#include <cstdlib>

#include "migrate/runtime/alloc.h"
#include "migrate/runtime/log.h"
#include "migrate/runtime/report.h"
#include "migrate/sql/c7/datamodel.h"

namespace zormig {

namespace {

int32_t attrFailure(ControlBlock& cb, int32_t code, _ZORDEFINECOMPATTR_STRUCT* array, int16_t* count,
                    _ZORDEFINECOMPATTR_STRUCT** attrs) {
    std::free(array);
    *count = 0;
    *attrs = nullptr;
    cb.ExtErrorCode = code;
    return code;
}

}  // namespace

int32_t GetRootCompAttrs(ControlBlock& cb, int32_t classId, int16_t* count, _ZORDEFINECOMPATTR_STRUCT** attrs) {
    *count = 0;
    *attrs = nullptr;
    int16_t counted = 0;
    if (int32_t rc = CountRootCompAttrs(classId, &counted)) {
        setMessage(cb, kTagSD, "Error getting count of attributes in the root comp. DB SQL Code: %ld (%s %d)", rc);
        return attrFailure(cb, rc, nullptr, count, attrs);
    }
    if (counted < 0) counted = 0;
    const size_t needed = static_cast<size_t>(counted) + (cb.MigItemNames ? 1 : 0);
    if (needed == 0) {
        cb.ExtErrorCode = 0;
        return 0;
    }
    auto* array = allocRecords<_ZORDEFINECOMPATTR_STRUCT>(needed + 1);
    if (!array) {
        setMessage(cb, kTagSD, "Error Allocating memory (%s %d)");
        return attrFailure(cb, ZOR_MIGERR_NO_MEMORY, nullptr, count, attrs);
    }
    if (int32_t rc = RootCompAttrCursor(0, classId, nullptr)) {
        setMessage(cb, kTagSD, "Error opening cursor for root comp attribute. DB SQL Code: %ld (%s %d)", rc);
        return attrFailure(cb, rc, array, count, attrs);
    }
    // Rows past the counted attributes are read into a scratch entry, so that a folded row of the
    // last attribute still marks it and nothing is written past the count.
    _ZORDEFINECOMPATTR_STRUCT scratch{};
    int16_t filled = 0;
    int32_t rc;
    for (;;) {
        _ZORDEFINECOMPATTR_STRUCT* entry = filled < counted ? &array[filled] : &scratch;
        if ((rc = RootCompAttrCursor(1, classId, entry)) != 0) break;
        if (entry == &scratch) {
            scratch = {};
        } else if (entry->lAttrID > 0) {
            entry->sSequenceNum = static_cast<int16_t>(++filled);
            entry->sAttrFlags = mapRootCompAttrFlags(entry->sAttrFlags);
        }
    }
    RootCompAttrCursor(2, classId, nullptr);
    if (rc != 0 && rc != 100) {
        setMessage(cb, kTagSD, "Error fetching root comp attributes. DB SQL Code: %ld (%s %d)", rc);
        return attrFailure(cb, rc, array, count, attrs);
    }
    if (filled < counted) {
        logLine("%s: Invalid num of root comp attrs fetched.\n");
        logLine("%s: Check if AVT00005 row missing for IndexClass %d\n", classId);
        setMessage(cb, kTagSD, "Error during get root comp attrs. ZORPMISD");
        return attrFailure(cb, 100, array, count, attrs);
    }
    *count = filled;
    *attrs = array;
    cb.ExtErrorCode = 0;
    return 0;
}

}  // namespace zormig
