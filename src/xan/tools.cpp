/*
 * Wraps ODBC statements on the process connection, turns their return codes into the caller's
 * Sqlca, and checks names before they enter a statement text. A Statement needs a successful
 * allocate before run or outcome. run executes a text, reads the diagnostics through outcome and
 * then closes the cursor, so one handle serves several statements in turn. MessageFile::outcome
 * writes just the first line of a message; withoutValues cuts it the same way and then blanks the
 * quoted parts.
 */
#include "tools.h"

#include "migrate/sql/codes.h"
#include "migrate/sql/connection.h"

namespace xan {

using namespace zormig::sql;

namespace {

bool identifierStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool identifierChar(char c) { return identifierStart(c) || (c >= '0' && c <= '9'); }

// Empty text is refused, which is also what stops .T and S. in isTableName.
bool isIdentifier(std::string_view s) {
    if (s.empty() || !identifierStart(s.front())) return false;
    for (char c : s)
        if (!identifierChar(c)) return false;
    return true;
}

}  // namespace

ColumnKind columnKind(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_TINYINT:
        return ColumnKind::Integer;
    case SQL_REAL:
        return ColumnKind::Float;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return ColumnKind::Real;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_BIT:
        return ColumnKind::Decimal;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return ColumnKind::Text;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return ColumnKind::Date;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return ColumnKind::Time;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return ColumnKind::Timestamp;
    default:
        return ColumnKind::Other;
    }
}

bool isTableName(std::string_view name) {
    if (name.size() > kMaxTableName) return false;
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) return isIdentifier(name);
    // A second dot falls into the part after the first, where isIdentifier refuses it: in A.B.C
    // that part is B.C.
    return isIdentifier(name.substr(0, dot)) && isIdentifier(name.substr(dot + 1));
}

Statement::~Statement() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

int32_t Statement::allocate(Sqlca& ca) {
    Connection& c = Connection::process();
    if (!c.connected()) return setRefusal(ca, kSqlNoConnection);
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, c.handle(), &stmt_);
    if (!SQL_SUCCEEDED(rc)) {
        // The destructor must not free a handle that was never made; with no statement to ask, the
        // diagnostics come from the connection.
        stmt_ = SQL_NULL_HSTMT;
        return setFromOdbc(ca, SQL_ERROR, SQL_HANDLE_DBC, c.handle());
    }
    return setOk(ca);
}

int32_t Statement::run(Sqlca& ca, std::string_view text, Verb verb) {
    const SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                                       static_cast<SQLINTEGER>(text.size()));
    // The diagnostics must be read before SQLFreeStmt, since the next ODBC call on the handle
    // discards them.
    const int32_t code = outcome(ca, rc, verb);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return code;
}

int32_t Statement::outcome(Sqlca& ca, SQLRETURN rc, Verb verb) {
    return setFromOdbc(ca, rc, SQL_HANDLE_STMT, stmt_, verb);
}

std::string_view firstLine(std::string_view message) {
    message = message.substr(0, message.find('\n'));
    while (!message.empty() && (message.back() == ';' || message.back() == ' ' || message.back() == '\r'))
        message.remove_suffix(1);
    return message;
}

std::string withoutValues(std::string_view message) {
    message = firstLine(message);
    std::string out;
    out.reserve(message.size());
    while (!message.empty()) {
        const size_t open = message.find('"');
        if (open == std::string_view::npos) {
            out.append(message);
            break;
        }
        out.append(message.substr(0, open));
        out.append("\"...\"");
        const size_t close = message.find('"', open + 1);
        // Without a closing quote the rest is dropped rather than copied, as it may be a value cut
        // off at the line break.
        if (close == std::string_view::npos) break;
        message.remove_prefix(close + 1);
    }
    return out;
}

MessageFile::~MessageFile() { close(); }

bool MessageFile::open(const char* path) {
    close();
    file_ = std::fopen(path, "we");
    return file_ != nullptr;
}

void MessageFile::outcome(const Sqlca& ca) { line("SQLSTATE %s: %s\n", ca.sqlstate, firstLine(ca.message)); }

bool MessageFile::close() {
    if (!file_) return true;
    // ferror must be asked before fclose ends the stream; fclose in turn reports a failure of the
    // last flush.
    const bool ok = std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
}

int32_t refuse(Sqlca& ca, int32_t code, std::string_view text) {
    return setCode(ca, code, refusalOf(code).sqlstate, text);
}

}  // namespace xan
