/*
 * Holds the process's one log stream and builds the time stamps that its lines begin with. Opening
 * goes through reopenLog, which closes the old stream first, so at most one is held. While the
 * stream is null, the line writers of the header return without output.
 */
#include "log.h"

#include <cerrno>
#include <cstring>

namespace zormig {

namespace {
FILE* g_log = nullptr;
seams::Clock g_clock = nullptr;
char g_stamp[20];

constexpr const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

std::time_t currentTime() { return g_clock ? g_clock() : std::time(nullptr); }

const char* LogTimestamp() {
    const std::time_t now = currentTime();
    std::tm t{};
    if (!localtime_r(&now, &t) || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11) {
        // The fallback has 19 characters like a real stamp, so with its terminator it fills the 20
        // bytes exactly.
        std::memcpy(g_stamp, "??? ??? 00 00:00:00", sizeof g_stamp);
        return g_stamp;
    }
    formatField(g_stamp, "%s %s %02d %02d:%02d:%02d", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
    return g_stamp;
}

void closeLog() {
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
}

bool reopenLog(const char* path) {
    closeLog();
    g_log = std::fopen(path, "ae");
    if (!g_log) {
        // errno is read at once, before another call can change it.
        const int err = errno;
        printTo(stderr, "zormigrate: cannot open %s for appending (%s); log lines are dropped\n", path,
                std::strerror(err));
        return false;
    }
    return true;
}

void OpenMigrationLog() { reopenLog("migration.log"); }

FILE* logStream() { return g_log; }

void seams::setClock(Clock clock) { g_clock = clock; }

}  // namespace zormig
