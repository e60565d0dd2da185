/*
 * Runs SQL over one ODBC connection and turns ODBC return codes into SqlError exceptions that
 * carry the diagnostic records. Each call of exec, execBound or query allocates its own statement
 * handle in a Stmt, which frees it on return and on a throw alike. Diagnostics belong to a handle,
 * so they are copied out before that handle is freed. splitSql, quoteIdent and quoteLiteral need
 * no connection: they work on text alone and prepare what the connection then runs.
 */
#include "sqlconn.h"

#include <cctype>
#include <memory>

namespace zortest {

namespace {

std::vector<SqlDiag> diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<SqlDiag> out;
    // Records count from 1, and the first call that yields none ends the list. A message beyond
    // 2047 characters comes back cut with SQL_SUCCESS_WITH_INFO and is kept.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {}, text[2048] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        out.push_back({reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(text)});
    }
    return out;
}

// The handle has to be the one the failed call reported on: for a failed allocation of a statement
// that is the connection, as the statement does not exist yet.
[[noreturn]] void raise(const std::string& step, SQLSMALLINT type, SQLHANDLE h) {
    auto d = diagnostics(type, h);
    std::string what = step + " failed";
    for (const SqlDiag& x : d) what += "\n  " + x.sqlstate + " (" + std::to_string(x.native) + ") " + x.text;
    throw SqlError(what, std::move(d));
}

struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    explicit Stmt(SQLHDBC dbc) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) raise("SQLAllocHandle", SQL_HANDLE_DBC, dbc);
    }
    ~Stmt() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    void check(SQLRETURN rc, const std::string& step, const std::string& sql) const {
        // SQL_NO_DATA passes because ODBC 3 returns it for an UPDATE or DELETE that touched no
        // row.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) raise(step + " of \"" + sql + "\"", SQL_HANDLE_STMT, h);
    }
};

}  // namespace

SqlError::SqlError(const std::string& what, std::vector<SqlDiag> d) : std::runtime_error(what), diags(std::move(d)) {}
SqlError::~SqlError() = default;

SqlConnection::SqlConnection(const std::string& connectString) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // The version has to be set before a connection handle is allocated from the environment; the
    // driver manager refuses the allocation otherwise.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    // ODBC takes the text through a non-const pointer, so it gets a copy of its own.
    std::string cs = connectString;
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS,
                                          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        // A constructor that throws gets no destructor call, so the handles are freed here, after
        // the diagnostics were read from the connection handle.
        auto d = diagnostics(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        std::string what = "connect failed";
        for (const SqlDiag& x : d) what += "\n  " + x.sqlstate + " " + x.text;
        throw SqlError(what, std::move(d));
    }
}

SqlConnection::~SqlConnection() {
    // With autocommit off, SQLDisconnect fails while a transaction is open, so that is rolled back
    // first. Work not committed by then is lost. Results are ignored, as a destructor must not
    // throw.
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

void SqlConnection::exec(const std::string& sql) {
    Stmt st(dbc_);
    std::string text = sql;
    st.check(SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS), "SQLExecDirect", sql);
}

void SqlConnection::execBound(const std::string& sql, const std::vector<zorls::Value>& values) {
    Stmt st(dbc_);
    std::string text = sql;
    st.check(SQLPrepare(st.h, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS), "SQLPrepare", sql);
    // SQLBindParameter keeps only addresses, and the driver reads them at SQLExecute. These
    // vectors therefore get their full size before the loop; growing one inside it would move the
    // elements already bound.
    std::vector<SQLLEN> ind(values.size());
    std::vector<int64_t> ints(values.size());
    std::vector<double> reals(values.size());
    for (size_t k = 0; k < values.size(); ++k) {
        const zorls::Value& v = values[k];
        const auto marker = static_cast<SQLUSMALLINT>(k + 1);
        SQLRETURN rc;
        switch (v.kind()) {
        case zorls::Value::Kind::Null:
            ind[k] = SQL_NULL_DATA;
            // The indicator alone makes this a NULL. The column size is 1 because a size of 0 may
            // be refused for a VARCHAR.
            rc = SQLBindParameter(st.h, marker, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &ind[k]);
            break;
        case zorls::Value::Kind::Integer:
            ints[k] = v.integer();
            ind[k] = 0;
            rc = SQLBindParameter(st.h, marker, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ints[k], 0, &ind[k]);
            break;
        case zorls::Value::Kind::Real:
            reals[k] = v.real();
            ind[k] = 0;
            rc = SQLBindParameter(st.h, marker, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &reals[k], 0, &ind[k]);
            break;
        case zorls::Value::Kind::Text:
        case zorls::Value::Kind::Binary: {
            const bool text = v.kind() == zorls::Value::Kind::Text;
            const std::string& b = v.bytes();
            // The explicit length lets the bytes contain NULs. An empty value has length 0 but
            // still declares column size 1, as in the NULL case. The data pointer must stay valid
            // until SQLExecute, so bytes() has to refer to storage the value itself holds.
            ind[k] = static_cast<SQLLEN>(b.size());
            rc = SQLBindParameter(st.h, marker, SQL_PARAM_INPUT, text ? SQL_C_CHAR : SQL_C_BINARY,
                                  text ? SQL_VARCHAR : SQL_VARBINARY, b.empty() ? 1 : b.size(), 0,
                                  const_cast<char*>(b.data()), static_cast<SQLLEN>(b.size()), &ind[k]);
            break;
        }
        default:
            // No ODBC call was made for such a kind, so the SqlError raised below may come without
            // diagnostic records.
            rc = SQL_ERROR;
        }
        st.check(rc, "SQLBindParameter " + std::to_string(marker), sql);
    }
    st.check(SQLExecute(st.h), "SQLExecute", sql);
}

std::vector<zorls::Row> SqlConnection::query(const std::string& sql) {
    Stmt st(dbc_);
    std::string text = sql;
    st.check(SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS), "SQLExecDirect", sql);
    SQLSMALLINT cols = 0;
    st.check(SQLNumResultCols(st.h, &cols), "SQLNumResultCols", sql);
    std::vector<zorls::Row> rows;
    for (;;) {
        const SQLRETURN rc = SQLFetch(st.h);
        if (rc == SQL_NO_DATA) break;
        st.check(rc, "SQLFetch", sql);
        zorls::Row row;
        for (SQLUSMALLINT c = 1; c <= cols; ++c) {
            std::string value;
            char buf[4096];
            SQLLEN ind = 0;
            bool null = false;
            // A long value arrives in pieces. For 5000 bytes the first call reports 5000 and
            // delivers 4095 plus a NUL, with SQL_SUCCESS_WITH_INFO; the second reports the
            // remaining 905 and ends with SQL_SUCCESS.
            for (;;) {
                const SQLRETURN g = SQLGetData(st.h, c, SQL_C_CHAR, buf, sizeof buf, &ind);
                if (g == SQL_NO_DATA) break;
                st.check(g, "SQLGetData", sql);
                // Tested before the length is used: SQL_NULL_DATA is negative and would become a
                // huge size_t.
                if (ind == SQL_NULL_DATA) {
                    null = true;
                    break;
                }
                const size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
                                       ? sizeof buf - 1 : static_cast<size_t>(ind);
                value.append(buf, got);
                if (g == SQL_SUCCESS) break;
            }
            row.push_back(null ? zorls::Value::null() : zorls::Value::text(value));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Switching autocommit on commits a transaction that is still open, as ODBC prescribes.
void SqlConnection::setAutocommit(bool on) {
    const SQLRETURN rc = SQLSetConnectAttr(
        dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) raise("SQLSetConnectAttr(AUTOCOMMIT)", SQL_HANDLE_DBC, dbc_);
}

void SqlConnection::commit() {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT))) raise("commit", SQL_HANDLE_DBC, dbc_);
}

void SqlConnection::rollback() {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) raise("rollback", SQL_HANDLE_DBC, dbc_);
}

std::vector<std::string> splitSql(const std::string& script) {
    std::vector<std::string> out;
    std::string current;
    // Trims the collected text and stores it unless only white space is left, so ";;" and a
    // trailing semicolon add nothing.
    auto flush = [&] {
        const size_t b = current.find_first_not_of(" \t\r\n");
        if (b != std::string::npos) {
            const size_t e = current.find_last_not_of(" \t\r\n");
            out.push_back(current.substr(b, e - b + 1));
        }
        current.clear();
    };
    size_t k = 0;
    const size_t n = script.size();
    while (k < n) {
        const char c = script[k];
        if (c == '-' && k + 1 < n && script[k + 1] == '-') {  // comment to the end of the line
            const size_t e = script.find('\n', k);
            // Stops at the line end, not after it, so the newline is copied and still separates
            // the words around the comment.
            k = e == std::string::npos ? n : e;
            continue;
        }
        if (c == '/' && k + 1 < n && script[k + 1] == '*') {
            const size_t e = script.find("*/", k + 2);
            k = e == std::string::npos ? n : e + 2;
            current += ' ';
            continue;
        }
        if (c == '\'' || c == '"') {  // a doubled quote inside reads as two quoted runs
            // 'a'';b' is copied as 'a' and then ';b', so the semicolon stays inside. A backslash
            // does not escape a quote here. Without a closing quote the rest of the script belongs
            // to this statement.
            const size_t e = script.find(c, k + 1);
            const size_t end = e == std::string::npos ? n : e + 1;
            current.append(script, k, end - k);
            k = end;
            continue;
        }
        if (c == '$') {  // $tag$ ... $tag$
            size_t j = k + 1;
            while (j < n && (std::isalnum(static_cast<unsigned char>(script[j])) || script[j] == '_')) ++j;
            // For "$f$ a; b $f$" the tag is "$f$", and all up to its next occurrence is copied
            // unchanged, comments included. A parameter such as "$1" followed by a blank fails
            // this test and is copied as plain text.
            if (j < n && script[j] == '$') {
                const std::string tag = script.substr(k, j - k + 1);
                const size_t e = script.find(tag, j + 1);
                const size_t end = e == std::string::npos ? n : e + tag.size();
                current.append(script, k, end - k);
                k = end;
                continue;
            }
        }
        if (c == ';') {
            flush();
            ++k;
            continue;
        }
        current += c;
        ++k;
    }
    flush();
    return out;
}

// a"b becomes "a""b". Quoting also stops the server from folding case, so the name must be spelled
// exactly as it is stored.
std::string quoteIdent(const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// it's becomes 'it''s'. Backslashes stay as they are, which fits PostgreSQL's default of
// standard_conforming_strings.
std::string quoteLiteral(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

}  // namespace zortest
