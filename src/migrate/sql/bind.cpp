/*
 * Checks the SQL of one package against the connected server and writes one line per problem to a
 * message file. bindPackage opens that file, then bind() checks the file name, the bind file, its
 * package and token, the connection and the qualifier, in that order, and the first refusal ends
 * the run. What passes goes to Analysis, which points search_path at the qualifier, has the server
 * prepare the sections that can be prepared, compares the result columns of queries with the
 * section's outputs, and puts the path back. Negative codes mean failure.
 */
#include "bind.h"

#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/runtime/format.h"
#include "migrate/sql/bindfile.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/connection.h"
#include "migrate/sql/sqlca.h"
#include "migrate/sql/sqltext.h"
#include "zormigrate.h"

namespace zormig {

namespace sql {

namespace {

// 1 << 20 is 1048576 bytes; readBindFile stops with EFBIG before its text would pass this.
constexpr size_t kMaxBindFileBytes = 1 << 20;
constexpr size_t kMaxQualifier = 128;

// ---------------------------------------------------------------------------------------------
// The message file: one line per problem.

class Messages {
public:
    // Mode "w" empties an existing file, so it holds the messages of this run only. When the open
    // fails, file_ stays null and line() drops its text, but the bind itself goes on.
    explicit Messages(const char* path) : file_(std::fopen(path, "we")) {
        if (!file_)
            printTo(stderr, "zormigrate: cannot open %s for writing (%s); bind messages are dropped\n", path,
                    std::strerror(errno));
    }
    ~Messages() {
        if (file_) std::fclose(file_);
    }
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;

    void line(std::string_view subject, std::string_view sqlstate, std::string_view text) {
        if (file_) printTo(file_, "%s: %s %s\n", subject, sqlstate, clean(text));
    }
    void line(std::string_view subject, const Sqlca& ca) { line(subject, ca.sqlstate, ca.message); }

private:
    // The first line of a diagnostic without the driver's "ERROR:" and its trailing context.
    static std::string clean(std::string_view text) {
        // Without a line break find() gives npos, and substr() then keeps the whole text.
        text = text.substr(0, text.find('\n'));
        for (std::string_view severity : {"ERROR:", "WARNING:"})
            if (text.substr(0, severity.size()) == severity) text.remove_prefix(severity.size());
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.remove_suffix(1);
        // Control characters left in the text, such as tabs, become blanks, so that one problem
        // stays one readable line.
        std::string out(text);
        for (char& c : out)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        return out;
    }

    FILE* file_;
};

// ---------------------------------------------------------------------------------------------
// The bind file.

std::string libraryDirectory() {
    // The mapping that holds this code names the file it came from (an absolute path).
    const auto here = reinterpret_cast<uintptr_t>(&libraryDirectory);
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return "";
    std::string dir;
    char line[4096 + 256];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long lo = 0, hi = 0;
        int path = 0;
        // sscanf does not count %n, so the two addresses alone make a full result of 2. path stays
        // 0 when the line ends before %n is reached, and such a line is skipped.
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &lo, &hi, &path) < 2 || path == 0) continue;
        // The range is half open: hi is the first address after the mapping.
        if (here < lo || here >= hi) continue;
        std::string_view p(line + path);
        if (!p.empty() && p.back() == '\n') p.remove_suffix(1);
        const size_t slash = p.rfind('/');
        // Only an absolute path counts: "/opt/lib/x.so" gives "/opt/lib", and "/x.so" gives "/".
        // Names such as "[vdso]" leave dir empty, which bind() reports as having no directory to
        // look in.
        if (!p.empty() && p.front() == '/' && slash != std::string_view::npos)
            dir = slash == 0 ? "/" : std::string(p.substr(0, slash));
        break;
    }
    std::fclose(maps);
    return dir;
}

// The name is joined to the bind directory, so a slash or ".." would lead out of it; "." and an
// empty name would mean the directory itself.
bool plainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The file's text, or the errno of the failure (EFBIG: larger than a bind file ever is).
int readBindFile(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st {};
    int err = 0;
    // The type is checked on the open descriptor, so the file examined is the very one that is
    // read. Anything but a regular file sets err, and the read loop is then never entered.
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    char buffer[8192];
    while (err == 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        // The size is tested before appending, so the text never grows past the limit; setting err
        // ends the loop.
        if (text.size() + static_cast<size_t>(n) > kMaxBindFileBytes)
            err = EFBIG;
        else
            text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return err;
}

// ---------------------------------------------------------------------------------------------
// The server's checks, on the process connection.

std::atomic<unsigned> g_bindSequence{0};

// Only these statements can be prepared by the server.
bool preparable(std::string_view text) {
    // Opening parentheses are skipped, so "(SELECT 1) UNION (SELECT 2)" is judged by its SELECT. A
    // text whose first other token is not a word is not preparable.
    Tokenizer t(text);
    Token k = t.next();
    while (k.kind == TokenKind::Symbol && t.text(k) == "(") k = t.next();
    if (k.kind != TokenKind::Word) return false;
    const std::string_view w = t.text(k);
    for (std::string_view verb : {"SELECT", "VALUES", "TABLE", "WITH", "INSERT", "UPDATE", "DELETE", "MERGE"})
        if (sameWord(w, verb)) return true;
    return false;
}

struct Column {
    char category = 'X';  // pg_type.typcategory
    // For the character types PostgreSQL stores the declared length plus 4, so character(32) has
    // 36; -1 means that no length was declared.
    int32_t typmod = -1;
    std::string type;     // format_type: "character(32)"
};

// One bind run on the process connection. The methods share one statement handle, so each closes
// its result before the next statement runs. They also share ca_, which later calls overwrite: a
// diagnostic must be written or copied before anything else is executed.
class Analysis {
public:
    Analysis(Messages& messages, std::string_view subject)
        : messages_(messages), subject_(subject), sequence_(++g_bindSequence) {}
    ~Analysis() {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;

    int32_t run(const PackageDef& def, const char* qualifier) {
        SQLHDBC dbc = Connection::process().handle();
        const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_);
        if (!SQL_SUCCEEDED(rc)) {
            // The handle is reset so that the destructor does not free one that was never
            // allocated. The diagnostic is read from the connection, as there is no statement to
            // ask.
            stmt_ = SQL_NULL_HSTMT;
            const int32_t code = setFromOdbc(ca_, rc, SQL_HANDLE_DBC, dbc);
            messages_.line(subject_, ca_);
            // Without a statement nothing can be checked, so the result is made negative even when
            // the diagnostic gives no negative code.
            return code < 0 ? code : kSqlServerError;
        }
        std::string saved;
        // The old path is read before it is changed; if that fails, run() returns with the session
        // as it was.
        if (int32_t code = queryText("SELECT pg_catalog.current_setting('search_path')", saved); code < 0)
            return fail(code);
        // quote_ident makes the qualifier a single schema name, whatever characters it holds. The
        // last argument, false, sets the path for the session and not just for the transaction,
        // which is why it has to be restored below.
        if (int32_t code = exec("SELECT pg_catalog.set_config('search_path', pg_catalog.quote_ident(?), false)",
                                qualifier);
            code < 0)
            return fail(code);

        int32_t first = 0;
        // The loop goes on after a failure, so one run lists the problems of all sections. With
        // codes 0, -5, -7 the result is -5.
        for (const Section& s : def.sections) {
            const int32_t code = section(def, s);
            if (first == 0 && code < 0) first = code;
        }

        // The saved value is already a complete list and goes back as it is; quote_ident would
        // turn "a, b" into one name. A failure here is returned only when no section failed before
        // it.
        const int32_t restored = exec("SELECT pg_catalog.set_config('search_path', ?, false)", saved.c_str());
        if (restored < 0) messages_.line(subject_, ca_);
        return first != 0 ? first : restored < 0 ? restored : 0;
    }

private:
    int32_t fail(int32_t code) {
        messages_.line(subject_, ca_);
        return code;
    }

    // Runs `sql` (one text parameter, or none); a result set is dropped. The SQLCODE.
    int32_t exec(const std::string& sql, const char* parameter = nullptr) {
        // A result or binding left from an earlier statement would interfere with this one.
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        SQLLEN ind = parameter ? static_cast<SQLLEN>(std::strlen(parameter)) : 0;
        if (parameter) {
            // The column size is at least 1 because an empty parameter would otherwise give 0; its
            // true length travels in ind.
            const SQLRETURN rc =
                SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(1, ind), 0,
                                 const_cast<char*>(parameter), ind + 1, &ind);
            if (!SQL_SUCCEEDED(rc)) return setFromOdbc(ca_, SQL_ERROR, SQL_HANDLE_STMT, stmt_);
        }
        const SQLRETURN rc =
            SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        const int32_t code = setFromOdbc(ca_, rc, SQL_HANDLE_STMT, stmt_);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        // The driver keeps the address of ind, a local variable, so the binding must be gone
        // before this method returns.
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        // These statements are run for their effect, so "no row" counts as success. Other positive
        // codes reach the caller as warnings.
        return code == kSqlNoRow ? 0 : code;
    }

    // Column `n` of the current row as text ("" for NULL), however long. The SQLCODE.
    int32_t text(SQLUSMALLINT n, std::string& out) {
        out.clear();
        char chunk[1024];
        // SQLGetData hands out a long value in pieces, and each call continues where the last one
        // stopped.
        for (;;) {
            SQLLEN ind = 0;
            const SQLRETURN rc = SQLGetData(stmt_, n, SQL_C_CHAR, chunk, sizeof chunk, &ind);
            if (rc == SQL_NO_DATA) return 0;
            if (!SQL_SUCCEEDED(rc)) return setFromOdbc(ca_, rc, SQL_HANDLE_STMT, stmt_);
            if (ind == SQL_NULL_DATA) return 0;
            // ind is the length that was left before this call, not the length delivered. A value
            // of 3000 bytes reports 3000, 1977 and 954, and the pieces appended are 1023, 1023 and
            // 954. A full chunk holds one byte less than its size because of the terminator.
            const size_t got = ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof chunk)
                                   ? sizeof chunk - 1
                                   : static_cast<size_t>(ind);
            out.append(chunk, got);
            // Success with information means that the value was cut and more of it follows.
            if (rc == SQL_SUCCESS) return 0;
        }
    }

    // The first column of the first row of a query.
    int32_t queryText(const std::string& sql, std::string& out) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        int32_t code = setFromOdbc(ca_, rc, SQL_HANDLE_STMT, stmt_);
        // Each step runs only if the one before it succeeded, so code and ca_ describe the first
        // that failed.
        if (code >= 0 && code != kSqlNoRow) code = setFromOdbc(ca_, SQLFetch(stmt_), SQL_HANDLE_STMT, stmt_);
        if (code >= 0 && code != kSqlNoRow) code = text(1, out);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        // The caller needs a value, so an empty result is turned into an error here, unlike in
        // exec().
        return code == kSqlNoRow ? setCode(ca_, kSqlServerError, "02000", "the query returned no row") : code;
    }

    // The columns of a table in pg_temp, in order.
    int32_t columns(const std::string& table, std::vector<Column>& out) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        // attnum > 0 leaves out the system columns, and the order by attnum lets result() pair
        // columns with outputs by position. The table name is built in lower case from letters,
        // digits and underscores, so it needs no quoting inside the literal.
        const std::string sql =
            "SELECT t.typcategory, a.atttypmod, pg_catalog.format_type(a.atttypid, a.atttypmod)"
            " FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid"
            " WHERE a.attrelid = 'pg_temp." + table + "'::pg_catalog.regclass AND a.attnum > 0"
            " AND NOT a.attisdropped ORDER BY a.attnum";
        SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        int32_t code = setFromOdbc(ca_, rc, SQL_HANDLE_STMT, stmt_);
        while (code >= 0) {
            code = setFromOdbc(ca_, SQLFetch(stmt_), SQL_HANDLE_STMT, stmt_);
            // Running out of rows is the normal end of the loop.
            if (code == kSqlNoRow) {
                code = 0;
                break;
            }
            if (code < 0) break;
            Column c;
            std::string category, typmod;
            // Any nonzero code ends the reading, a warning too; result() then writes it but passes
            // on only a negative one.
            if ((code = text(1, category)) != 0 || (code = text(2, typmod)) != 0 || (code = text(3, c.type)) != 0) break;
            c.category = category.empty() ? 'X' : category[0];
            c.typmod = static_cast<int32_t>(std::strtol(typmod.c_str(), nullptr, 10));
            out.push_back(std::move(c));
        }
        SQLFreeStmt(stmt_, SQL_CLOSE);
        return code;
    }

    std::string sectionSubject(const PackageDef& def, const Section& s) const {
        return std::string(def.name) + " section " + std::to_string(s.number) + " " + s.function;
    }

    // One static section: prepared, its result described. The worst code of its problems.
    int32_t section(const PackageDef& def, const Section& s) {
        // Sections passed over here return 0 and so never make a bind fail.
        if (s.runTimeText() || s.checkedAtRun || !preparable(s.text)) return 0;
        const std::string subject = sectionSubject(def, s);
        // Prepared statements belong to the session, so the name carries the number of this run
        // and that of the section: run 4, section 12 gives "zorbind_4_12". A later bind on the
        // same connection takes a new number.
        const std::string name = "zorbind_" + std::to_string(sequence_) + "_" + std::to_string(s.number);
        // PREPARE makes the server parse the statement and resolve its tables, columns and types
        // without running it.
        int32_t code = exec("PREPARE " + name + " AS " + numberedMarkers(s.text));
        // A warning is written, but the result columns are still checked; only a negative code
        // stops here, when there is no prepared statement to describe or free.
        if (code != 0) {
            messages_.line(subject, ca_);
            if (code < 0) return code;
        }
        if (s.kind == Kind::Query || s.kind == Kind::Cursor) code = result(subject, s, name);
        // The outcome is not looked at, but it replaces ca_, so the problems found above must
        // already be written.
        exec("DEALLOCATE " + name);
        return code;
    }

    // The result columns of prepared statement `name` against the section's outputs.
    int32_t result(const std::string& subject, const Section& s, const std::string& name) {
        const size_t outputs = s.out.size();
        const std::string table = name + "_columns";
        // The outputs' columns get names of their own, so that a result with two columns of one
        // name can be described.
        std::string sql = "CREATE TEMPORARY TABLE " + table + " (";
        // For "zorbind_4_12" with two outputs and one input the text becomes: CREATE TEMPORARY
        // TABLE zorbind_4_12_columns (zorbind_4_12_1, zorbind_4_12_2) AS EXECUTE zorbind_4_12
        // (NULL) WITH NO DATA.
        for (size_t j = 0; j < outputs; ++j) sql += (j ? ", " : "") + name + "_" + std::to_string(j + 1);
        sql += ") AS EXECUTE " + name;
        // EXECUTE needs a value for every parameter. NULL fits any type, and WITH NO DATA creates
        // the columns without running the query.
        for (size_t i = 0; i < s.in.size(); ++i) sql += i ? ", NULL" : " (NULL";
        sql += s.in.empty() ? " WITH NO DATA" : ") WITH NO DATA";
        const std::string outputsText = std::to_string(outputs) + (outputs == 1 ? " output" : " outputs");
        if (int32_t code = exec(sql); code < 0) {
            if (std::string_view(ca_.sqlstate) == "42601")  // more names than columns
                return mismatch(subject, "the statement yields fewer columns than the section's " + outputsText);
            if (std::string_view(ca_.sqlstate) == "42701")  // an unnamed column repeats a name
                return mismatch(subject, "the statement yields more columns than the section's " + outputsText);
            messages_.line(subject, ca_);
            return code;
        }
        std::vector<Column> cols;
        const int32_t read = columns(table, cols);
        // The DROP below overwrites ca_, so the diagnostic of the read is copied first.
        const Sqlca readCa = ca_;
        exec("DROP TABLE pg_temp." + table);
        if (read != 0) {
            messages_.line(subject, readCa);
            return read < 0 ? read : 0;
        }
        // The server accepts fewer names than columns and lets the rest keep their own, so surplus
        // columns with distinct names show up only in this count.
        if (cols.size() != outputs)
            return mismatch(subject, "the statement yields " + std::to_string(cols.size()) + " columns, the section has " +
                                         outputsText);
        int32_t worst = 0;
        for (size_t j = 0; j < outputs; ++j) {
            const Var& v = s.out[j];
            const Column& c = cols[j];
            const std::string which = "output " + std::to_string(j + 1);
            // A number takes a numeric (N) or boolean (B) column. The loop continues after a
            // mismatch so that every output is reported, while worst keeps the first code.
            if (v.number()) {
                if (c.category != 'N' && c.category != 'B') {
                    const int32_t code = mismatch(subject, which + " is a number, its column is " + c.type);
                    if (worst == 0) worst = code;
                }
                continue;
            }
            // A Char variable gives one byte to its terminator: a width of 33 leaves room for 32.
            const size_t room = v.type == HostType::Char ? v.width - 1u : v.width;
            // varchar(128) has typmod 132, and 132 - 4 = 128 is more than a room of 32, so a
            // warning is written. A column without a declared length has -1 and gets none. The
            // warning leaves the result code alone.
            if (c.category == 'S' && c.typmod > 4 && static_cast<size_t>(c.typmod - 4) > room)
                messages_.line(subject, "01004",
                               which + " may be cut: its column is " + c.type + ", its variable holds " +
                                   std::to_string(room) + (v.type == HostType::Char ? " characters" : " bytes"));
        }
        return worst;
    }

    // setRefusal supplies the code and the SQLSTATE, while the line carries the more precise text
    // given here.
    int32_t mismatch(const std::string& subject, const std::string& text) {
        const int32_t code = setRefusal(ca_, kSqlHostMismatch);
        messages_.line(subject, ca_.sqlstate, text);
        return code;
    }

    Messages& messages_;
    std::string subject_;
    unsigned sequence_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    Sqlca ca_;
};

int32_t bind(const char* bindFile, const char* qualifier, Messages& messages,
             std::span<const PackageDef* const> packages) {
    Sqlca ca;
    // An empty text stands for the standard message that belongs to the code.
    auto refuse = [&](int32_t code, const std::string& text) {
        setRefusal(ca, code);
        messages.line(bindFile, ca.sqlstate, text.empty() ? ca.message : text);
        return code;
    };
    if (!plainName(bindFile)) return refuse(kSqlBadArgument, "a bind file is named without a directory");

    const std::string dir = bindDirectory();
    if (dir.empty()) return refuse(kSqlBindFileMissing, "bind file not found: no directory to look in");
    const std::string path = dir + "/" + bindFile;
    std::string text;
    if (const int err = readBindFile(path, text); err == EFBIG)
        return refuse(kSqlBindTokenMismatch, path + " is no bind file");
    else if (err != 0)
        return refuse(kSqlBindFileMissing, "bind file not found: " + path + " (" + std::strerror(err) + ")");

    const std::optional<BindFileHeader> header = parseBindFile(text);
    if (!header) return refuse(kSqlBindTokenMismatch, path + " is no bind file");
    const PackageDef* def = nullptr;
    // Null entries are skipped; if two packages bear the same name, the later one is taken.
    for (const PackageDef* p : packages)
        if (p && header->package == p->name) def = p;
    if (!def) return refuse(kSqlBindTokenMismatch, path + " binds package " + header->package + ", which this library has not");
    // A matching name is not enough: the token must equal the one computed from this library's
    // definition, or the file describes other sections than those about to be checked.
    if (header->token != packageToken(*def))
        return refuse(kSqlBindTokenMismatch, path + " is of another build of package " + header->package);

    // The connection is looked at only after the file, so a wrong file is reported even without
    // one.
    if (!Connection::process().connected()) return refuse(kSqlNoConnection, "");
    // Counting stops at 129 bytes, however long the text is: 128 passes, 129 is refused.
    if (strnlen(qualifier, kMaxQualifier + 1) > kMaxQualifier)
        return refuse(kSqlTextTooLong, "the qualifier is longer than 128 characters");
    return Analysis(messages, bindFile).run(*def, qualifier);
}

}  // namespace

std::string bindDirectory() {
    const char* env = std::getenv("ZOR_BINDDIR");
    // A variable that is set but empty counts as not set.
    if (env && *env) return env;
    return libraryDirectory();
}

int32_t bindPackage(const char* bindFile, const char* qualifier, const char* messageFile,
                    std::span<const PackageDef* const> packages) {
    // Null arguments are refused before the message file is opened, so an existing file keeps its
    // contents and no line is written.
    if (!bindFile || !qualifier || !messageFile) return kSqlBadArgument;
    try {
        Messages messages(messageFile);
        return bind(bindFile, qualifier, messages, packages);
    } catch (const std::bad_alloc&) {
        // Only a lack of memory becomes a code here. By then unwinding has closed the message file
        // and freed the statement handle.
        return ZOR_MIGERR_NO_MEMORY;
    }
}

}  // namespace sql

}  // namespace zormig
