// xanLoad: a delimited file into a table, inside the caller's unit of work.
//
// The table's columns are described by a query of no row; one INSERT with a marker per column is
// prepared, each marker bound once to a buffer of its column (text, rebound only when a longer
// value needs a larger buffer). Every row of the file is converted into those buffers and the
// statement executed. The data source's statement-level rollback keeps the unit of work open
// after a rejected row, so the load goes on to list every rejected line; the savepoint taken at
// the start then takes back all that the file did.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "migrate/del.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/sqltext.h"
#include "tools.h"
#include "xanutil.h"

using namespace zormig::sql;
namespace del = zormig::del;

namespace {

// The SQLSTATEs of rows that the load refuses itself.
constexpr const char* kFieldCountState = "ZX014";
constexpr const char* kDatetimeState = "22007";

// Text columns take an empty quoted field as the empty text; the others take any empty field as
// NULL. Dates, times and time stamps are checked for the file's forms and given the server's.
enum class Kind : uint8_t { Text, Other, Date, Time, Timestamp };

// One parameter of the INSERT. The driver keeps the addresses of data and ind and reads them at
// each SQLExecute, so a Column must not move once it is bound, and data may be reallocated only if
// bind follows.
struct Column {
    Kind kind = Kind::Text;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    std::vector<char> data;
    SQLLEN ind = 0;
};

Kind kindOf(SQLSMALLINT sqlType) {
    switch (xan::columnKind(sqlType)) {
    case xan::ColumnKind::Text:
        return Kind::Text;
    case xan::ColumnKind::Date:
        return Kind::Date;
    case xan::ColumnKind::Time:
        return Kind::Time;
    case xan::ColumnKind::Timestamp:
        return Kind::Timestamp;
    default:
        return Kind::Other;
    }
}

// The caller must have checked that s holds at least at + n characters; there is no bounds check
// here.
bool digitsAt(std::string_view s, size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// "YYYY-MM-DD"
bool isDate(std::string_view s) {
    // The size test comes first, so the fixed positions exist. Only the shape is checked:
    // 2023-02-31 passes, and the verdict on the calendar is left to the server.
    return s.size() == 10 && digitsAt(s, 0, 4) && s[4] == '-' && digitsAt(s, 5, 2) && s[7] == '-' && digitsAt(s, 8, 2);
}

// "HH.MM.SS" at `at`
bool isTime(std::string_view s, size_t at) {
    // Text after the eight characters is allowed, as isTimestamp needs for its fraction; convert
    // adds the exact length for a plain time.
    return s.size() >= at + 8 && digitsAt(s, at, 2) && s[at + 2] == '.' && digitsAt(s, at + 3, 2) &&
           s[at + 5] == '.' && digitsAt(s, at + 6, 2);
}

// "YYYY-MM-DD-HH.MM.SS", then "." and one to six digits, or nothing.
bool isTimestamp(std::string_view s) {
    if (s.size() < 19 || !isDate(s.substr(0, 10)) || s[10] != '-' || !isTime(s, 11)) return false;
    if (s.size() == 19) return true;
    // A length of 21 to 26 leaves one to six digits after the point at index 19; a length of 20
    // would be a bare point and is refused.
    return s[19] == '.' && s.size() >= 21 && s.size() <= 26 && digitsAt(s, 20, s.size() - 20);
}

// Holds one load from savepoint to release. ca_, msg_ and out_ belong to the caller and must
// outlive the object. Whatever way run ends, the destructor undoes the work as long as savepoint_
// is set.
class Load {
public:
    Load(Sqlca& ca, xan::MessageFile& msg, xanLoadOutput& out) : ca_(ca), msg_(msg), out_(out) {}
    ~Load();

    int32_t run(std::string_view table, bool replace, int fd);

private:
    int32_t describe(std::string_view table);
    int32_t prepareInsert(std::string_view table);
    bool bind(size_t k);
    // The row's fields into the buffers; false (and the line listed) when the row is refused.
    bool convert(std::span<const del::Field> fields, int64_t line);
    void reject(int64_t line, const char* sqlstate, std::string_view text);

    Sqlca& ca_;
    xan::MessageFile& msg_;
    xanLoadOutput& out_;
    xan::Statement st_;
    std::vector<Column> columns_;
    bool savepoint_ = false;
};

// Uses a Sqlca and a statement of its own, so that the failure already in ca_ still reaches the
// caller. ROLLBACK TO undoes the work but leaves the savepoint defined, hence the RELEASE after
// it.
Load::~Load() {
    if (savepoint_) {
        Sqlca undo;
        xan::Statement s;
        if (s.allocate(undo) == 0) {
            s.run(undo, "ROLLBACK TO SAVEPOINT xan_load");
            s.run(undo, "RELEASE SAVEPOINT xan_load");
        }
    }
}

// The counter stops at INT32_MAX instead of overflowing, while the lines are still written; run
// later takes any count above 0 as a failed load.
void Load::reject(int64_t line, const char* sqlstate, std::string_view text) {
    if (out_.rejected < INT32_MAX) ++out_.rejected;
    msg_.line("Line %lld: SQLSTATE %s: %s\n", static_cast<long long>(line), sqlstate, text);
}

// Fills columns_ from the result's description, in the table's own order. It must run before
// prepareInsert, which makes one marker per entry.
int32_t Load::describe(std::string_view table) {
    const std::string text = "SELECT * FROM " + std::string(table) + " WHERE 1 = 0";
    SQLRETURN rc = SQLExecDirect(st_.handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                                 static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return st_.outcome(ca_, rc, Verb::Select);
    SQLSMALLINT n = 0;
    rc = SQLNumResultCols(st_.handle(), &n);
    if (!SQL_SUCCEEDED(rc)) return st_.outcome(ca_, rc);
    columns_.resize(static_cast<size_t>(std::max<SQLSMALLINT>(n, 0)));
    for (SQLUSMALLINT k = 1; k <= columns_.size(); ++k) {
        Column& c = columns_[k - 1];
        SQLSMALLINT nullable = 0;
        rc = SQLDescribeCol(st_.handle(), k, nullptr, 0, nullptr, &c.sqlType, &c.size, &c.digits, &nullable);
        if (!SQL_SUCCEEDED(rc)) return st_.outcome(ca_, rc);
        c.kind = kindOf(c.sqlType);
        // 256 is a starting size that convert enlarges on demand. 32 is enough for good: the
        // longest accepted time stamp has 26 characters, 27 bytes with its NUL.
        c.data.resize(c.kind == Kind::Text || c.kind == Kind::Other ? 256 : 32);
    }
    // The cursor must be closed before the same handle can run the DELETE or prepare the INSERT.
    SQLFreeStmt(st_.handle(), SQL_CLOSE);
    if (columns_.empty()) return xan::refuse(ca_, kXanBadAction, "the table has no columns");
    return 0;
}

// Called for every column after the prepare, and again by convert when a buffer was enlarged.
// Markers count from 1 and columns_ from 0, hence k + 1. On failure the error is left in ca_.
bool Load::bind(size_t k) {
    Column& c = columns_[k];
    const SQLRETURN rc =
        SQLBindParameter(st_.handle(), static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType,
                         c.size, c.digits, c.data.data(), static_cast<SQLLEN>(c.data.size()), &c.ind);
    if (SQL_SUCCEEDED(rc)) return true;
    st_.outcome(ca_, rc);
    return false;
}

int32_t Load::prepareInsert(std::string_view table) {
    std::string text = "INSERT INTO " + std::string(table) + " VALUES (";
    // Three columns give VALUES (?,?,?). With no column list, the n-th field of a line goes to the
    // n-th column of the table.
    for (size_t k = 0; k < columns_.size(); ++k) text += k ? ",?" : "?";
    text += ")";
    const SQLRETURN rc = SQLPrepare(st_.handle(), reinterpret_cast<SQLCHAR*>(text.data()),
                                    static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(rc)) return st_.outcome(ca_, rc, Verb::Insert);
    for (size_t k = 0; k < columns_.size(); ++k)
        if (!bind(k)) return ca_.sqlcode;
    return 0;
}

// Every column is set anew for each row, so nothing of an earlier row, or of one refused halfway,
// is left when SQLExecute runs.
bool Load::convert(std::span<const del::Field> fields, int64_t line) {
    if (fields.size() != columns_.size()) {
        reject(line, kFieldCountState,
               zormig::format("the row has %d fields, the table %d columns", fields.size(), columns_.size()));
        return false;
    }
    for (size_t k = 0; k < fields.size(); ++k) {
        Column& c = columns_[k];
        const del::Field& f = fields[k];
        if (f.isNull() || (f.text.empty() && c.kind != Kind::Text)) {
            c.ind = SQL_NULL_DATA;
            continue;
        }
        std::string_view v = f.text;
        const char* form = nullptr;
        if (c.kind == Kind::Date && !isDate(v)) form = "a date YYYY-MM-DD";
        if (c.kind == Kind::Time && (v.size() != 8 || !isTime(v, 0))) form = "a time HH.MM.SS";
        if (c.kind == Kind::Timestamp && !isTimestamp(v)) form = "a time stamp YYYY-MM-DD-HH.MM.SS.ffffff";
        if (form) {
            reject(line, kDatetimeState, zormig::format("field %d is not %s", k + 1, form));
            return false;
        }
        if (v.size() + 1 > c.data.size()) {
            // Doubling keeps rebinds few: in a 256-byte buffer a value of 300 bytes needs 301 and
            // gets 512, while one of 600 needs more than the double and gets 601. The resize may
            // move the data, so the old binding no longer holds.
            c.data.resize(std::max(v.size() + 1, c.data.size() * 2));
            if (!bind(k)) {
                reject(line, ca_.sqlstate, xan::withoutValues(ca_.message));
                return false;
            }
        }
        char* d = c.data.data();
        std::memcpy(d, v.data(), v.size());
        d[v.size()] = '\0';
        c.ind = static_cast<SQLLEN>(v.size());
        if (c.kind == Kind::Time) {
            d[2] = d[5] = ':';
        } else if (c.kind == Kind::Timestamp) {
            d[10] = ' ';
            d[13] = d[16] = ':';
        }
    }
    return true;
}

// The savepoint comes first so that the DELETE of a replace can be undone too. The INSERT is
// prepared last, because another statement run on st_ would displace it.
int32_t Load::run(std::string_view table, bool replace, int fd) {
    if (int32_t code = st_.allocate(ca_)) return code;
    if (int32_t code = st_.run(ca_, "SAVEPOINT xan_load"); code < 0) return code;
    savepoint_ = true;
    if (int32_t code = describe(table)) return code;
    if (replace) {
        const std::string text = "DELETE FROM " + std::string(table);
        const SQLRETURN rc = SQLExecDirect(st_.handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                                           static_cast<SQLINTEGER>(text.size()));
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return st_.outcome(ca_, rc, Verb::Delete);
        SQLLEN count = 0;
        if (rc != SQL_NO_DATA && SQL_SUCCEEDED(SQLRowCount(st_.handle(), &count)) && count > 0)
            out_.deleted = static_cast<int32_t>(std::min<SQLLEN>(count, INT32_MAX));
        SQLFreeStmt(st_.handle(), SQL_CLOSE);
    }
    if (int32_t code = prepareInsert(table)) return code;

    del::Reader in(fd);
    while (in.next()) {
        // Refused rows count as read too, so below the INT32_MAX limit read equals loaded plus
        // rejected.
        if (out_.read < INT32_MAX) ++out_.read;
        if (!convert(in.fields(), in.line())) continue;
        const SQLRETURN rc = SQLExecute(st_.handle());
        if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
            if (out_.loaded < INT32_MAX) ++out_.loaded;
            continue;
        }
        Sqlca row;
        st_.outcome(row, rc, Verb::Insert);
        reject(in.line(), row.sqlstate, xan::withoutValues(row.message));
    }
    int32_t code = 0;
    // The loop can also end through an error of the reader, so its end alone does not prove that
    // the whole file was read. Such an error outranks rejected rows.
    if (in.error() != del::Error::None) {
        const bool io = in.error() == del::Error::Io;
        msg_.line("Line %lld: %s\n", static_cast<long long>(in.errorLine()),
                  io ? std::strerror(in.sysError()) : del::describe(in.error()));
        code = io ? xan::refuse(ca_, kXanDataFile, "the data file cannot be read")
                  : xan::refuse(ca_, kXanFileFormat,
                                zormig::format("line %lld: %s", static_cast<long long>(in.errorLine()),
                                               del::describe(in.error())));
    } else if (out_.rejected > 0) {
        code = setRefusal(ca_, kXanRowsRejected);
    }
    if (code < 0) return code;  // the savepoint is rolled back at the end
    // Cleared only now, when no failure of the file is left to undo; from here the destructor
    // keeps the rows, and committing them is up to the caller.
    savepoint_ = false;
    Sqlca release;
    if (int32_t r = st_.run(release, "RELEASE SAVEPOINT xan_load"); r < 0) {
        ca_ = release;
        return r;
    }
    return setOk(ca_);
}

// "INSERT INTO t" / "REPLACE INTO t": t (everything after INTO, to be checked as a table name);
// wellFormed false when the action is none of them.
std::string_view tableOf(std::string_view action, bool& replace, bool& wellFormed) {
    auto word = [](std::string_view& s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        size_t n = 0;
        while (n < s.size() && s[n] != ' ') ++n;
        const std::string_view w = s.substr(0, n);
        s.remove_prefix(n);
        return w;
    };
    std::string_view s = action;
    // REPLACE INTO S.T gives verb REPLACE and into INTO, and leaves S.T in s. The two calls run
    // left to right, which this line relies on.
    const std::string_view verb = word(s), into = word(s);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    replace = sameWord(verb, "REPLACE");
    wellFormed = (replace || sameWord(verb, "INSERT")) && sameWord(into, "INTO");
    return s;
}

}  // namespace

int32_t xanLoad(const xanMediaList* media, const void* lobPaths, char columnMethod, const xanString* action,
                const char* fileType, const xanString* modifiers, const char* localMessageFile,
                const char* remoteMessageFile, int16_t callerAction, const void* inputOptions, xanLoadOutput* output,
                const void* workDirectories, const void* copyTarget, const void* nullIndicators, Sqlca* sqlca) {
    if (!sqlca) return kSqlBadArgument;
    Sqlca& ca = *sqlca;
    if (!media || !action || !fileType || !localMessageFile || !output || output->size != sizeof(xanLoadOutput))
        return setRefusal(ca, kSqlBadArgument);
    *output = xanLoadOutput{.size = sizeof(xanLoadOutput)};
    if (std::strcmp(fileType, "DEL") != 0) return setRefusal(ca, kXanFileTypeUnsupported);
    if (modifiers && modifiers->length != 0) return setRefusal(ca, kXanModifierUnsupported);
    if (media->mediaType != kXanMediaServer || media->sessions != 1 || !media->locations || !media->locations[0])
        return setRefusal(ca, kXanMediaUnsupported);
    if (callerAction != kXanCallerInitial) return setRefusal(ca, kXanCallerActionUnsupported);
    if (lobPaths || columnMethod != kXanMethodDefault || remoteMessageFile || inputOptions || workDirectories ||
        copyTarget || nullIndicators)
        return setRefusal(ca, kXanOptionUnsupported);
    if (action->length > kXanActionCapacity) return setRefusal(ca, kXanActionTooLong);
    bool replace = false, wellFormed = false;
    const std::string_view table = tableOf(std::string_view(action->text, action->length), replace, wellFormed);
    if (!wellFormed) return setRefusal(ca, kXanBadAction);
    // The name is pasted into the SELECT, DELETE and INSERT as it stands, so it must be a bare
    // identifier with at most one qualifier; a rest such as T (A, B) is refused here.
    if (!xan::isTableName(table)) return setRefusal(ca, kXanBadTableName);

    xan::MessageFile msg;
    // Opened before the data file, so that a failure to open the data file can already be listed
    // in it.
    if (!msg.open(localMessageFile)) return setRefusal(ca, kXanMessageFile);
    const char* path = media->locations[0];
    int32_t code;
    int fd;
    do fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        code = xan::refuse(ca, kXanDataFile, zormig::format("data file %s cannot be opened: %s", path, std::strerror(errno)));
    } else {
        {
            // The inner block ends the Load, and with it any rollback, before the descriptor is
            // closed and the result is written to the message file.
            Load load(ca, msg, *output);
            code = load.run(table, replace, fd);
        }
        ::close(fd);
    }
    // A failed load reports no row as loaded or deleted; read and rejected keep their counts, as
    // they describe the file.
    if (code < 0) {
        msg.outcome(ca);
        output->loaded = 0;
        output->deleted = 0;
        msg.line("Nothing of the file was kept.\n");
    }
    msg.line("Rows read: %d, skipped: %d, loaded: %d, rejected: %d, deleted: %d, committed: %d\n", output->read,
             output->skipped, output->loaded, output->rejected, output->deleted, output->committed);
    // A failure to write the messages is reported only if the load itself succeeded, so it never
    // hides the earlier error.
    if (!msg.close() && code >= 0) return setRefusal(ca, kXanMessageFile);
    return code;
}
