/*
 * Runs the xan export, load and statistics utilities for the migration and turns their results
 * into return codes. Export and load wrap their SELECT or action string in a heap request, call
 * the utility between two log lines, log the row counts and free the request. All three utilities
 * write to one static SQLCA, which callers read through utilitySqlca() before the next utility
 * call overwrites it.
 */
#include "dbutil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "migrate/runtime/alloc.h"
#include "migrate/runtime/log.h"
#include "migrate/sql/codes.h"
#include "xan/xanutil.h"
#include "zormigrate.h"

namespace zormig {

namespace {

sql::Sqlca& sqlca() {
    static sql::Sqlca ca;
    return ca;
}

// The request of an action string: its length (the text's own, however long: a length over the
// capacity tells the utility that the text did not fit) and as much of the text as fits.
xanString* newRequest(const char* text, size_t length) {
    auto* r = static_cast<xanString*>(allocZeroed(1, sizeof(xanString)));
    if (!r) return nullptr;
    // The length field has 16 bits, so a text of 70000 characters is recorded as 65535 instead of
    // wrapping to 4464.
    r->length = static_cast<uint16_t>(std::min<size_t>(length, UINT16_MAX));
    std::memcpy(r->text, text, std::min<size_t>(length, kXanActionCapacity));
    return r;
}

}  // namespace

const sql::Sqlca& utilitySqlca() { return sqlca(); }

int32_t ExportToFile(const char* select, const char* dataFile, const char* messageFile, int32_t formatFlag,
                     int32_t* code) {
    xanString* request = newRequest(select ? select : "", select ? std::strlen(select) : 0);
    if (!request) {
        if (code) *code = ZOR_MIGERR_NO_MEMORY;
        return ZOR_MIGERR_NO_MEMORY;
    }
    logLine("%s: Starting Export Function\n");
    xanExportOutput out{.size = sizeof(xanExportOutput), .rows = 0};
    const int32_t rc = xanExport(dataFile, nullptr, nullptr, kXanMethodDefault, request, formatFlag ? "IXF" : "DEL",
                                 nullptr, messageFile, kXanCallerInitial, &out, &sqlca());
    logLine("%s: Done with Export Function\n");
    logText("Export File: %s, Rows Exported: %d\n", dataFile ? dataFile : "", out.rows);
    // The caller's code gets the raw result, while the return value only separates failure from
    // the rest: an rc of 5 returns 0 but still leaves 5 in code.
    if (code) *code = rc;
    std::free(request);
    return rc < 0 ? ZOR_MIGERR_EXPORT : 0;
}

int32_t LoadTable(const char* dataFile, const char* messageFile, const char* table, int32_t replace) {
    const char* name = table ? table : "";
    const std::string action = replace ? format("REPLACE INTO %s", name) : format("INSERT INTO %s", name);
    xanString* request = newRequest(action.data(), action.size());
    if (!request) return ZOR_MIGERR_NO_MEMORY;
    logLine("%s: Starting Load Function\n");
    const char* locations[] = {dataFile};
    const xanMediaList media{.mediaType = kXanMediaServer, .sessions = 1, .locations = locations};
    // The counters not named here start at zero, so the log below has defined values even when the
    // utility fills in none.
    xanLoadOutput out{.size = sizeof(xanLoadOutput)};
    const int32_t rc = xanLoad(&media, nullptr, kXanMethodDefault, request, "DEL", nullptr, messageFile, nullptr,
                               kXanCallerInitial, nullptr, &out, nullptr, nullptr, nullptr, &sqlca());
    logLine("%s: Done with Load Function\n");
    logText("Load Table: %s\n", table ? table : "");
    logText("Rows Read: %ld, Rows Skipped: %ld RowsLoaded: %ld Rows Rejected: %ld  Rows Deleted: %ld Rows Comitted: "
            "%ld\n",
            out.read, out.skipped, out.loaded, out.rejected, out.deleted, out.committed);
    std::free(request);
    // Unlike the export, a negative utility code goes back unchanged, and it takes precedence over
    // rejected rows.
    if (rc < 0) return rc;
    return out.rejected > 0 ? sql::kXanRowsRejected : 0;  // a load that rejected rows kept nothing
}

int32_t RunStats(const char* table) {
    const int32_t rc = xanRunStats(table, 0, nullptr, kXanStatsAll, kXanShareReference, &sqlca());
    if (rc < 0)
        logLine("%s: RunStats failed for table %s, SQL Code: %d, SQLSTATE: %s\n", table ? table : "", rc,
                sqlca().sqlstate);
    // A failure is only logged; the caller gets 0 either way and finds the details in
    // utilitySqlca().
    return 0;
}

}  // namespace zormig
