// Trace file writer, time stamps, the exit error entry and the reporting of failed SQL/CLI steps.
//
// The library keeps no trace state of its own: everything lives in the connection record, and
// every entry opens the file for appending, writes the whole entry with one write and closes it.
// Nothing in here may fail the calling operation: a file that cannot be opened, or memory that
// cannot be had for an entry, loses that entry and nothing else.

#include "runtime/trace.h"

#include <fcntl.h>
#include <sql.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>

#include "runtime/checks.h"

namespace zor {
namespace {

constexpr size_t kTraceNameMax = sizeof(_ZORCONNECTSTRUCT::szTraceFile) - 1;  // 59 characters
constexpr size_t kTextMax = 1999;         // longest text value written
constexpr int32_t kBadTypeHexMax = 20;    // bytes dumped for a value of unknown type
constexpr const char* kDefaultTraceFile = "ZOR.LOG";
constexpr const char* kContinue = "<CONTINUE>";
constexpr const char* kEndTrace = "ENDTRACE";
constexpr const char* kBadLabel = "Label parameter passed to ZORTrace is invalid\n";
constexpr const char* kPerrName = "ZORPERR.H";
constexpr int kPerrLineBuffer = 255;      // lines of up to 254 characters

// Closes the descriptor it holds when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Writes all bytes (one write for a regular file; a short write is continued).
    void write(std::string_view bytes) const {
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

private:
    int fd_;
};

Fd openTrace(const std::string& name, bool truncate) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd;
    do {
        fd = ::open(name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return Fd(fd);
}

// The trace file name of a connection, bounded by its field.
std::string traceFileName(const _ZORCONNECTSTRUCT& c) {
    return std::string(c.szTraceFile, strnlen(c.szTraceFile, kTraceNameMax));
}

void setTraceFileName(_ZORCONNECTSTRUCT& c, const char* name) {
    size_t n = strnlen(name, kTraceNameMax);
    std::memset(c.szTraceFile, 0, sizeof c.szTraceFile);
    std::memcpy(c.szTraceFile, name, n);
}

void toStdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The set-up that ZORTraceInit performs, also used for the first entry of a connection whose
// tracing was never set up: levels, the file name (only the first name counts), the banner.
void initTrace(_ZORCONNECTSTRUCT& c, short client, short server, int replace, const char* name) {
    c.sTraceClientLevel = client;
    c.sTraceServerLevel = server;
    if (c.szTraceFile[0] == '\0') {
        bool given = CheckPointer(name, 1) == 0 && name[0] != '\0';
        setTraceFileName(c, given ? name : kDefaultTraceFile);
    }
    if (replace != 0) {
        Fd fd = openTrace(traceFileName(c), true);
        if (fd.ok()) fd.write(format("ZORAPI.DLL created %s %s\n\n", __DATE__, __TIME__));
        c.bReplaceFile = 0;
    }
}

void appendHex(std::string& out, const void* value, int32_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(value);
    for (int32_t i = 0; i < length; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0xf];
        out += ' ';
    }
}

// `unreadable`: the value pointer failed its probe.
void appendValue(std::string& out, const TracePair& pair, int position, bool unreadable) {
    if (unreadable) {
        out += format("ZORTrace value %d has invalid pointer\n", position);
        return;
    }
    switch (pair.type) {
    case kTraceBytes:
        appendHex(out, pair.value, pair.length);
        break;
    case kTraceNumber:
        if (pair.length == 2) {
            short v;
            std::memcpy(&v, pair.value, sizeof v);
            out += format("%hd", v);
        } else if (pair.length == 4) {
            int32_t v;
            std::memcpy(&v, pair.value, sizeof v);
            out += format("%d", v);
        } else {
            out += "Invalid length passed for number\n";
        }
        break;
    case kTraceText: {
        size_t bound = kTextMax;
        if (pair.length > 0 && static_cast<size_t>(pair.length) - 1 < bound) {
            bound = static_cast<size_t>(pair.length) - 1;
        }
        const char* text = static_cast<const char*>(pair.value);
        size_t n = strnlen(text, bound);
        if (n > 0) {
            out += '<';
            out.append(text, n);
            out += '>';
        }
        break;
    }
    default:
        out += format("\nZORTrace - Invalid data type for line %d\nHex data follows: ", position);
        appendHex(out, pair.value, pair.length < kBadTypeHexMax ? pair.length : kBadTypeHexMax);
        break;
    }
}

// The code token of a "#define NAME CODE" line, and its name; false for any other line.
bool parseDefine(const char* line, std::string_view& name, std::string_view& code) {
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    const char* p = line;
    while (blank(*p)) ++p;
    if (std::strncmp(p, "#define", 7) != 0 || !blank(p[7])) return false;
    p += 7;
    while (blank(*p)) ++p;
    const char* n = p;
    while (*p != '\0' && !blank(*p)) ++p;
    name = std::string_view(n, static_cast<size_t>(p - n));
    while (blank(*p)) ++p;
    const char* c = p;
    while (*p != '\0' && !blank(*p) && std::strncmp(p, "/*", 2) != 0) ++p;
    code = std::string_view(c, static_cast<size_t>(p - c));
    return !name.empty() && !code.empty();
}

// Opens the first readable regular file named ZORPERR.H in the current directory and then in the
// directories of PATH (an empty element is the current directory); NULL when there is none.
FILE* openPerr() {
    auto tryOpen = [](const std::string& path) -> FILE* {
        FILE* f = std::fopen(path.c_str(), "re");
        if (f == nullptr) return nullptr;
        struct stat st;
        if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fclose(f);
            return nullptr;
        }
        return f;
    };
    if (FILE* f = tryOpen(kPerrName)) return f;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return nullptr;
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::string candidate = dir.empty() ? std::string(kPerrName)
                                            : std::string(dir) + "/" + kPerrName;
        if (FILE* f = tryOpen(candidate)) return f;
        if (colon == std::string_view::npos) return nullptr;
        rest.remove_prefix(colon + 1);
    }
}

// The name that ZORPERR.H gives to code, or "" when no line defines it.
std::string lookUpName(FILE* f, int32_t code) {
    const std::string wanted = std::to_string(code);
    char line[kPerrLineBuffer];
    bool atLineStart = true;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        size_t len = strnlen(line, sizeof line);
        bool startsLine = atLineStart;
        atLineStart = len > 0 && line[len - 1] == '\n';
        if (!startsLine) continue;  // the rest of a line longer than the buffer
        std::string_view name, token;
        if (parseDefine(line, name, token) && token == wanted) return std::string(name);
    }
    return "";
}

}  // namespace

std::string format(const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return "";
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n), '\0');
    va_start(ap, fmt);
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}

void GetTimeDate(char* timedate) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%-2d/%-.2d/%-.2d %-.2d:%-.2d:%-.2d.%-.3d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
    size_t n = strnlen(buf, 29);
    std::memcpy(timedate, buf, n);
    timedate[n] = '\0';
}

int GetMSEC() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<int>(static_cast<uint32_t>(ms));  // wraps; only differences count
}

void ZORTrace(const void* connection, const char* function, int32_t line, const char* firstLine,
              std::span<const TracePair> pairs) {
    try {
        // Every pointer of the entry is probed in one group: the function name, the connection,
        // then the label and the value of each pair.
        const size_t probed = 2 + 2 * pairs.size();
        std::unique_ptr<const void*[]> pointers(new const void*[probed]);
        std::unique_ptr<bool[]> bad(new bool[probed]);
        pointers[0] = function;
        pointers[1] = connection;
        for (size_t i = 0; i < pairs.size(); ++i) {
            pointers[2 + 2 * i] = pairs[i].label;
            pointers[3 + 2 * i] = pairs[i].value;
        }
        probeEach(pointers.get(), probed, bad.get());

        if (bad[0]) function = "";
        _ZORCONNECTSTRUCT temporary{};
        // The record is the application's (or the library's) own, never a constant: the first
        // entry of a connection may name its file.
        auto* conn = static_cast<_ZORCONNECTSTRUCT*>(const_cast<void*>(connection));
        if (bad[1]) {
            if (std::strcmp(function, "ZORConnect") != 0) {
                toStdout(format("Invalid connection pointer passed to trace from %s %d\n", function,
                                line));
            }
            setTraceFileName(temporary, kDefaultTraceFile);
            conn = &temporary;
        }
        if (conn->szTraceFile[0] == '\0') initTrace(*conn, 0, 0, 0, kDefaultTraceFile);

        Fd fd = openTrace(traceFileName(*conn), false);
        if (!fd.ok()) return;
        if (firstLine == nullptr) {
            toStdout("ZORTrace - szFirstLineText pointer is null\n");
            return;
        }

        std::string out;
        out.reserve(256);
        if (std::strcmp(firstLine, kContinue) != 0) {
            char timedate[30];
            GetTimeDate(timedate);
            out += format("%-23s %.5d tid=%-4d pid=%-4d %s %s\n", function, line,
                          static_cast<int>(threadId()), static_cast<int>(processId()), timedate + 5,
                          firstLine);
        }
        bool lineEnded = true;
        int position = 0;
        for (const TracePair& pair : pairs) {
            ++position;
            const char* label = pair.label;
            if (label == nullptr && position > 1) break;
            if (bad[2 * static_cast<size_t>(position)]) {
                label = kBadLabel;
            } else if (std::strncmp(label, kEndTrace, 8) == 0) {
                break;
            }
            if (lineEnded) out += "   ";
            out += label;
            appendValue(out, pair, position, bad[2 * static_cast<size_t>(position) + 1]);
            lineEnded = pair.lineFeed == 1;
            if (lineEnded) out += '\n';
        }
        if (!lineEnded) out += '\n';
        fd.write(out);
    } catch (const std::bad_alloc&) {
        // The entry is lost; the calling operation goes on.
    }
}

bool traceOn(const void* connection, unsigned bits) {
    if (CheckPointer(connection, sizeof(_ZORCONNECTSTRUCT)) != 0) return false;
    const auto* conn = static_cast<const _ZORCONNECTSTRUCT*>(connection);
    return (static_cast<unsigned>(static_cast<unsigned short>(conn->sTraceClientLevel)) & bits) != 0;
}

int32_t printSQLca(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* /*session*/,
                   const char* function, int line, const char* step, void* henv, void* hdbc,
                   void* hstmt, _ZORRC_STRUCT* rc) {
    SQLSMALLINT handleType = SQL_HANDLE_ENV;
    SQLHANDLE handle = henv;
    if (hstmt != nullptr) {
        handleType = SQL_HANDLE_STMT;
        handle = hstmt;
    } else if (hdbc != nullptr) {
        handleType = SQL_HANDLE_DBC;
        handle = hdbc;
    }
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1025] = {};
    SQLSMALLINT messageLength = 0;
    SQLRETURN ret = SQL_ERROR;
    if (handle != nullptr) {
        ret = SQLGetDiagRec(handleType, handle, 1, state, &native, message,
                            static_cast<SQLSMALLINT>(sizeof message), &messageLength);
    }
    if (ret != SQL_SUCCESS && ret != SQL_SUCCESS_WITH_INFO) {
        native = 0;
        state[0] = '\0';
        message[0] = '\0';
    }
    state[sizeof state - 1] = '\0';
    message[sizeof message - 1] = '\0';

    const int32_t reason = rc != nullptr ? rc->lReason : 0;
    const int32_t code = native;
    ZORTrace(connection, function, line, "SQL Error",
             {tp::text("sql statement: ", step != nullptr ? step : ""),
              tp::num("sql RC:        ", reason),
              tp::num("sqlcode:       ", code),
              tp::text("sqlstate:      ", reinterpret_cast<const char*>(state)),
              tp::text("sql message:   ", reinterpret_cast<const char*>(message))});
    return code;
}

void logSqlError(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, const char* function,
                 int line, const char* step, SqlFailure form, int32_t sqlrc, void* henv, void* hdbc,
                 void* hstmt, _ZORRC_STRUCT* rc) {
    if (form == SqlFailure::Step) {
        rc->lReason = rc->lRC;
        rc->lExtRC = sqlrc;
    } else {
        rc->lReason = sqlrc;
        rc->lExtRC = 0;
    }
    rc->lRC = ZOR_RC_SQL_ERROR;
    rc->lExtReason = printSQLca(connection, session, function, line, step, henv, hdbc, hstmt, rc);
}

void traceSqlWarning(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, const char* function, int line,
                     const char* step, void* henv, void* hdbc, void* hstmt) {
    _ZORRC_STRUCT shown{};
    shown.lReason = SQL_SUCCESS_WITH_INFO;
    printSQLca(connection, session, function, line, step, henv, hdbc, hstmt, &shown);
}

CallTrace::CallTrace(_ZORCONNECTSTRUCT* connection, const char* function, int line)
    : connection_(connection), function_(function), start_(GetMSEC()) {
    if (levelOn(connection_, ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_FLOW)) {
        ZORTrace(connection_, function_, line, "Entry");
    }
}

void CallTrace::timing(int line, const char* label) const {
    if (!levelOn(connection_, ZOR_TRACE_TIMING)) return;
    // Unsigned difference: the counter wraps.
    int elapsed = static_cast<int>(static_cast<unsigned>(GetMSEC()) - static_cast<unsigned>(start_));
    traceOrLose(
        [&] { ZORTrace(connection_, function_, line, format("%6d msec %s", elapsed, label ? label : "").c_str()); });
}

void CallTrace::exit(_ZOR_STRUCT_SESSION* session, int line, _ZORRC_STRUCT* rc) const {
    if (rc == nullptr || rc->lRC != 0) {
        ZORLogError(connection_, session, function_, line, "Exit", rc);
    } else if (levelOn(connection_, ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_FLOW)) {
        ZORTrace(connection_, function_, line, "Exit rc=0");
    }
}

}  // namespace zor

using namespace zor;

extern "C" ZOR_API void ZORTraceInit(void* hConnection, short sTraceClientLevel,
                                     short sTraceServerLevel, int bReplaceFile,
                                     const char* szTraceFileName) {
    try {
        _ZORCONNECTSTRUCT temporary{};
        auto* conn = static_cast<_ZORCONNECTSTRUCT*>(hConnection);
        const bool useTemporary = CheckPointer(hConnection, sizeof(_ZORCONNECTSTRUCT)) != 0;
        if (useTemporary) {
            toStdout("ERROR: ZORTraceInit called with NULL connection handle\n");
            conn = &temporary;
        }
        initTrace(*conn, sTraceClientLevel, sTraceServerLevel, bReplaceFile, szTraceFileName);
        if (useTemporary) {
            Fd fd = openTrace(traceFileName(*conn), false);
            if (fd.ok()) fd.write("ZORTraceInit was called NULL connection handle\n");
        }
    } catch (...) {
        // Nothing crosses the interface; tracing never fails the application.
    }
}

extern "C" ZOR_API void ZORLogError(_ZORCONNECTSTRUCT* pConnection, _ZOR_STRUCT_SESSION* /*pSession*/,
                                    const char* pszFunction, int32_t lLineNumber, const char* msg,
                                    _ZORRC_STRUCT* pRC) {
    try {
        // The block is only read. Without a readable block the entry shows zeros.
        _ZORRC_STRUCT rc{};
        if (CheckPointer(pRC, sizeof(_ZORRC_STRUCT)) == 0) std::memcpy(&rc, pRC, sizeof rc);

        const std::string codes = format("lRC=%d  lReason=%d  lExtRC=%d  lExtReason=%d", rc.lRC,
                                         rc.lReason, rc.lExtRC, rc.lExtReason);
        const char* first = (CheckPointer(msg, 1) == 0 && msg[0] != '\0') ? msg : "ERROR";

        FILE* perr = openPerr();
        if (perr == nullptr) {
            ZORTrace(pConnection, pszFunction, lLineNumber, first,
                     {tp::label(codes.c_str()),
                      tp::label("ZORPERR.H could not be opened to look up return code ")});
            return;
        }
        std::string name;
        try {
            name = lookUpName(perr, rc.lRC);
        } catch (...) {
            std::fclose(perr);
            throw;
        }
        std::fclose(perr);
        ZORTrace(pConnection, pszFunction, lLineNumber, first, {tp::text(codes.c_str(), name.c_str())});

        if (rc.lRC == ZOR_RC_SQL_ERROR && rc.lExtRC == -818) {
            ZORTrace(pConnection, pszFunction, lLineNumber, kContinue,
                     {tp::label("The timestamp generated by the precompiler at precompile"),
                      tp::label("time is not the same as the timestamp stored with the "),
                      tp::label("package at bind time.  Bind the application again.")});
        }
    } catch (...) {
        // Nothing crosses the interface; the entry is lost.
    }
}
