// A plain ODBC connection for test code, through the driver manager like the libraries' own:
//
//   zortest::SqlConnection c("DSN=QV7DB;UID=QV7ADMIN;PWD={...}");
//   c.exec("CREATE TABLE T (A INTEGER, B VARCHAR(8))");
//   c.execBound("INSERT INTO T VALUES (?, ?)", {1, "one"});
//   EXPECT_EQ(c.query("SELECT A, B FROM T"), (std::vector<zorls::Row>{{"1", "one"}}));
//
// Query results come back as text (zorls::Value text, or NULL), the way a test writes them.
// Failures throw SqlError with every diagnostic record; no message ever holds the connect string.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "libserver.h"

namespace zortest {

struct SqlDiag {
    std::string sqlstate;
    SQLINTEGER native = 0;
    std::string text;
};

struct SqlError : std::runtime_error {
    SqlError(const std::string& what, std::vector<SqlDiag> d);
    ~SqlError() override;
    std::vector<SqlDiag> diags;
    std::string sqlstate() const { return diags.empty() ? "" : diags.front().sqlstate; }
};

class SqlConnection {
public:
    explicit SqlConnection(const std::string& connectString);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    void exec(const std::string& sql);
    // Runs sql with one bound value per marker (NULL, integer, real, text or binary).
    void execBound(const std::string& sql, const std::vector<zorls::Value>& values);
    std::vector<zorls::Row> query(const std::string& sql);
    void setAutocommit(bool on);
    void commit();
    void rollback();

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
};

// Splits a script into its statements at the semicolons outside quotes ('...', "..."), dollar
// quotes ($$...$$, $tag$...$tag$) and comments; empty statements are dropped.
std::vector<std::string> splitSql(const std::string& script);

// "name" with quotes doubled.
std::string quoteIdent(const std::string& name);
// 'text' with quotes doubled.
std::string quoteLiteral(const std::string& text);

}  // namespace zortest
