// xancmd: runs a script of the database's command processor on one connection.
//
//   xancmd [--password-fd N] SCRIPT
//
// The script's first line connects:   xan connect to DB user ID
// DB is a plain database name (letters, digits, "_", "$", "#", "@"), resolved through the database
// directory (migrate/sql/dbdirectory.h); ID an ordinary identifier (a letter, then letters, digits,
// "_", "$", "#", "@"). The line carries no password and nothing else. The password is read from
// descriptor N up to a line break (the caller hands it through a pipe), else from the terminal
// with echo off; never from the script, the arguments or the environment. It is wiped once the
// connection is made.
//
// Every further line is "xan [+o] STATEMENT" (blank lines are skipped):
//   commit                                   ends the unit of work
//   set integrity for T immediate checked    validates every constraint of table T not yet
//                                            validated, which ends its check-pending state; on a
//                                            failure T stays as it was
//   anything else                            a statement, through the dialect hook
// Without "+o" a statement that succeeded is reported on stdout ("line N: done"). A failing line is
// reported on stderr with its number, SQLSTATE and the server's message, and the run goes on. The
// work still open at the end is committed.
//
// Exit status: 0 all lines ran; 1 a line (or the final commit) failed; 2 the script cannot be read,
// its first line is no connect line, no password can be read, or the connection fails.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/runtime/format.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/connection.h"
#include "migrate/sql/sqltext.h"
#include "migrate/sql/zorpmiqv.h"
#include "tools.h"

namespace {

using namespace zormig::sql;

constexpr size_t kMaxName = 128;
constexpr size_t kMaxPassword = 128;

enum Exit { kAllRan = 0, kLineFailed = 1, kUnusable = 2 };

template <class... A>
void report(zormig::Format<std::type_identity_t<A>...> f, const A&... a) {
    zormig::printTo(stderr, f, a...);
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

bool isPlainName(std::string_view s) { return s.size() <= kMaxName && zormig::isPlainName(s); }

bool isOrdinaryIdentifier(std::string_view s) { return s.size() <= kMaxName && zormig::isOrdinaryIdentifier(s); }

// The password, wiped when it goes.
struct Password {
    char text[kMaxPassword + 2] = {};
    ~Password() { explicit_bzero(text, sizeof text); }
};

// Up to a line break or the end; false when the descriptor cannot be read or the text is too long.
bool readLine(int fd, Password& pw) {
    size_t n = 0;
    for (;;) {
        char c;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0 || c == '\n') break;
        if (n > kMaxPassword) return false;
        pw.text[n++] = c;
    }
    if (n > 0 && pw.text[n - 1] == '\r') --n;
    if (n > kMaxPassword) return false;
    pw.text[n] = '\0';
    return true;
}

bool askTerminal(const std::string& user, const std::string& database, Password& pw) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    termios old{};
    const bool isTerminal = tcgetattr(tty, &old) == 0;
    if (isTerminal) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const std::string prompt = zormig::format("Password for %s on %s: ", user, database);
    const bool ok = ::write(tty, prompt.data(), prompt.size()) >= 0 && readLine(tty, pw);
    if (isTerminal) tcsetattr(tty, TCSAFLUSH, &old);
    [[maybe_unused]] const ssize_t nl = ::write(tty, "\n", 1);
    ::close(tty);
    return ok && isTerminal;
}

// "set integrity for T immediate checked": T's text, or empty when the statement is not this one.
std::string_view integrityTable(std::string_view statement) {
    Tokenizer t(statement);
    const char* const head[] = {"SET", "INTEGRITY", "FOR"};
    for (const char* w : head) {
        const Token k = t.next();
        if (k.kind != TokenKind::Word || !sameWord(t.text(k), w)) return {};
    }
    auto part = [&](const Token& k) { return k.kind == TokenKind::Word || k.kind == TokenKind::Identifier; };
    Token first = t.next();
    if (!part(first)) return {};
    Token last = first;
    Token k = t.next();
    if (k.kind == TokenKind::Symbol && t.text(k) == ".") {
        last = t.next();
        if (!part(last)) return {};
        k = t.next();
    }
    const Token checked = t.next();
    if (k.kind != TokenKind::Word || !sameWord(t.text(k), "IMMEDIATE") || checked.kind != TokenKind::Word ||
        !sameWord(t.text(checked), "CHECKED") || t.next().kind != TokenKind::End)
        return {};
    return statement.substr(first.begin, last.end - first.begin);
}

class Runner {
public:
    int run(std::ifstream& script);

private:
    void fail(int line, const Sqlca& ca) {
        report("xancmd: line %d: SQLSTATE %s: %s\n", line, ca.sqlstate, xan::firstLine(ca.message));
        failed_ = true;
    }
    int32_t setIntegrity(std::string_view table, Sqlca& ca);
    void statement(int line, std::string_view text, bool quiet);

    bool failed_ = false;
};

// Validates the constraints of `table` that are not yet validated, as one step: a failure takes
// back the ones already validated. The statements are composed by the server from the catalogue
// (the table resolved as the server reads a name, the constraints' names quoted by it).
int32_t Runner::setIntegrity(std::string_view table, Sqlca& ca) {
    if (zormig::ExecImmediate("SAVEPOINT xan_integrity") < 0) {
        ca = zormig::qv::package().sqlca();
        return ca.sqlcode;
    }
    std::vector<std::string> alters;
    int32_t code = 0;
    {
        xan::Statement st;
        code = st.allocate(ca);
        static constexpr char kQuery[] =
            "SELECT pg_catalog.format('ALTER TABLE %s VALIDATE CONSTRAINT %I', k.conrelid::pg_catalog.regclass,"
            " k.conname) FROM pg_catalog.pg_constraint k"
            " WHERE k.conrelid = CAST(? AS pg_catalog.text)::pg_catalog.regclass AND NOT k.convalidated"
            " ORDER BY k.conname";
        std::string name(table);
        SQLLEN nameInd = static_cast<SQLLEN>(name.size());
        if (code == 0) {
            SQLRETURN rc = SQLBindParameter(st.handle(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, name.size() + 1, 0,
                                            name.data(), static_cast<SQLLEN>(name.size() + 1), &nameInd);
            if (SQL_SUCCEEDED(rc))
                rc = SQLExecDirect(st.handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(kQuery)), SQL_NTS);
            code = st.outcome(ca, rc, Verb::Select);
        }
        std::vector<char> text(1024);
        while (code >= 0 && code != kSqlNoRow) {
            SQLRETURN rc = SQLFetch(st.handle());
            if (rc == SQL_NO_DATA) break;
            SQLLEN ind = 0;
            if (SQL_SUCCEEDED(rc)) rc = SQLGetData(st.handle(), 1, SQL_C_CHAR, text.data(), 1024, &ind);
            if (!SQL_SUCCEEDED(rc) || ind < 0 || ind >= 1024) {
                code = SQL_SUCCEEDED(rc) ? setRefusal(ca, kSqlTextTooLong) : st.outcome(ca, rc);
                break;
            }
            alters.emplace_back(text.data(), static_cast<size_t>(ind));
        }
        if (code == kSqlNoRow) code = 0;
    }
    for (const std::string& alter : alters) {
        if (code < 0) break;
        code = zormig::ExecImmediate(alter.c_str());
        if (code < 0) ca = zormig::qv::package().sqlca();
    }
    if (code < 0) {
        zormig::ExecImmediate("ROLLBACK TO SAVEPOINT xan_integrity");
        zormig::ExecImmediate("RELEASE SAVEPOINT xan_integrity");
        return code;
    }
    if (zormig::ExecImmediate("RELEASE SAVEPOINT xan_integrity") < 0) {
        ca = zormig::qv::package().sqlca();
        return ca.sqlcode;
    }
    return setOk(ca);
}

void Runner::statement(int line, std::string_view text, bool quiet) {
    Sqlca ca;
    const std::vector<std::string_view> w = words(text);
    int32_t code;
    if (w.size() == 1 && sameWord(w[0], "commit")) {
        zormig::Commit();
        ca = zormig::qv::package().sqlca();
        code = ca.sqlcode;
    } else if (const std::string_view table = integrityTable(text); !table.empty()) {
        code = setIntegrity(table, ca);
    } else {
        code = zormig::ExecImmediate(std::string(text).c_str());
        ca = zormig::qv::package().sqlca();
    }
    if (code < 0)
        fail(line, ca);
    else if (!quiet)
        zormig::printTo(stdout, "line %d: done\n", line);
}

int Runner::run(std::ifstream& script) {
    std::string text;
    for (int line = 2; std::getline(script, text); ++line) {
        std::string_view s = text;
        if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
        const std::vector<std::string_view> w = words(s);
        if (w.empty()) continue;
        Sqlca ca;
        if (!sameWord(w[0], "xan") || w.size() < 2) {
            setCode(ca, kSqlServerError, "42601", "not a command line: xan [+o] STATEMENT");
            fail(line, ca);
            continue;
        }
        const bool quiet = w[1] == "+o";
        if (quiet && w.size() < 3) {
            setCode(ca, kSqlServerError, "42601", "no statement after +o");
            fail(line, ca);
            continue;
        }
        const std::string_view first = w[quiet ? 2 : 1];
        if (first.front() == '+' || first.front() == '-') {
            setCode(ca, kSqlServerError, "42601", "unknown option: only +o is taken");
            fail(line, ca);
            continue;
        }
        statement(line, s.substr(static_cast<size_t>(first.data() - s.data())), quiet);
    }
    if (script.bad()) {
        report("xancmd: the script cannot be read to its end\n");
        failed_ = true;
    }
    zormig::Disconnect();  // commits what is still open
    const Sqlca& end = zormig::qv::package().sqlca();
    if (end.sqlcode < 0) {
        report("xancmd: the final commit failed: SQLSTATE %s: %s\n", end.sqlstate, xan::firstLine(end.message));
        failed_ = true;
    }
    return failed_ ? kLineFailed : kAllRan;
}

int usage() {
    report("usage: xancmd [--password-fd N] SCRIPT\n");
    return kUnusable;
}

int main2(int argc, char** argv) {
    int passwordFd = -1;
    const char* scriptPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--password-fd" && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(argv[++i], &end, 10);
            if (errno || !end || *end || end == argv[i] || n < 0 || n > 1024 * 1024) return usage();
            passwordFd = static_cast<int>(n);
        } else if (!scriptPath && !a.starts_with("-")) {
            scriptPath = argv[i];
        } else {
            return usage();
        }
    }
    if (!scriptPath) return usage();

    std::ifstream script(scriptPath, std::ios::binary);
    if (!script) {
        report("xancmd: cannot read the script %s: %s\n", scriptPath, std::strerror(errno));
        return kUnusable;
    }
    std::string first;
    std::getline(script, first);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    const std::vector<std::string_view> w = words(first);
    const char* const shape[] = {"xan", "connect", "to", nullptr, "user", nullptr};
    bool connectLine = w.size() == 6;
    for (size_t k = 0; connectLine && k < 6; ++k) connectLine = !shape[k] || sameWord(w[k], shape[k]);
    // The line itself is never repeated: whatever it holds stays out of every output.
    if (!connectLine) {
        report("xancmd: line 1 is not \"xan connect to DB user ID\"\n");
        return kUnusable;
    }
    const std::string database(w[3]), user(w[5]);
    if (!isPlainName(database) || !isOrdinaryIdentifier(user)) {
        report("xancmd: line 1: the database must be a plain name, the user an ordinary identifier\n");
        return kUnusable;
    }

    int32_t code;
    {
        Password pw;
        if (passwordFd >= 0) {
            const bool ok = readLine(passwordFd, pw);
            ::close(passwordFd);
            if (!ok) {
                report("xancmd: no password can be read from descriptor %d\n", passwordFd);
                return kUnusable;
            }
        } else if (!askTerminal(user, database, pw)) {
            report("xancmd: no terminal to ask for the password of %s (pass it with --password-fd)\n", user);
            return kUnusable;
        }
        code = zormig::Connect(database.c_str(), user.c_str(), pw.text);
    }
    if (code < 0) {
        const Sqlca& ca = zormig::qv::package().sqlca();
        report("xancmd: cannot connect to %s as %s: SQLSTATE %s: %s\n", database, user, ca.sqlstate,
               xan::firstLine(ca.message));
        return kUnusable;
    }
    Runner r;
    return r.run(script);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return main2(argc, argv);
    } catch (const std::exception& e) {
        report("xancmd: %s\n", e.what());
        return kUnusable;
    }
}
