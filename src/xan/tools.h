// What the database tools share: the table-name check, statements on the process connection,
// message files and server texts without the values they quote.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "migrate/runtime/format.h"
#include "migrate/sql/sqlca.h"

namespace xan {

using zormig::sql::Sqlca;

inline constexpr size_t kMaxTableName = 128;

// What the tools make of a column, by its SQL type.
enum class ColumnKind : uint8_t { Integer, Float, Real, Decimal, Text, Date, Time, Timestamp, Other };
ColumnKind columnKind(SQLSMALLINT sqlType);

// A table name as the tools take it into a statement text: a letter or "_", then letters, digits
// and "_"; at most one qualifier ("SCHEMA.TABLE"); at most 128 characters in all.
bool isTableName(std::string_view name);

// A statement handle on the process connection, freed at the end of its scope.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // 0, or kSqlNoConnection / the driver's failure in ca.
    int32_t allocate(Sqlca& ca);
    SQLHSTMT handle() const { return stmt_; }
    // Runs `text` at once: its SQLCODE (also in ca).
    int32_t run(Sqlca& ca, std::string_view text, zormig::sql::Verb verb = zormig::sql::Verb::Other);
    // The SQLCODE of an ODBC result of this statement (also in ca).
    int32_t outcome(Sqlca& ca, SQLRETURN rc, zormig::sql::Verb verb = zormig::sql::Verb::Other);

private:
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// The first line of a diagnostic, without the driver's closing ";" (psqlODBC adds a second line,
// "Error while executing the query").
std::string_view firstLine(std::string_view message);

// The server's diagnostic without what it quotes: its first line, each "..." part shown as "...",
// so a value of a row ("invalid input syntax for type integer: "x"") never reaches a file.
std::string withoutValues(std::string_view message);

// A message file, written afresh.
class MessageFile {
public:
    MessageFile() = default;
    ~MessageFile();
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;

    bool open(const char* path);
    template <class... A>
    void line(zormig::Format<std::type_identity_t<A>...> f, const A&... a) {
        if (!file_) return;
        zormig::FileSink out(file_);
        zormig::formatArgs(out, f.text(), a...);
    }
    // "SQLSTATE s: text" of an outcome.
    void outcome(const Sqlca& ca);
    // Flushes and closes: false when a write failed.
    bool close();

private:
    std::FILE* file_ = nullptr;
};

// Sets ca to a refusal of codes.h with a text of its own; returns the code.
int32_t refuse(Sqlca& ca, int32_t code, std::string_view text);

}  // namespace xan
