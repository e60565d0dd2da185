// The SQL communication area of a package: the outcome of its last statement.
//
//   sqlcode   the SQLCODE (codes.h) that the statement function returned
//   sqlstate  the five characters of the server's or driver's SQLSTATE ("00000" for success), or
//             of a refusal of the runner (codes.h, kRefusals)
//   native    the driver's native code (0 for refusals)
//   message   the diagnostic text, cut at 255 bytes, always terminated
//
// Each package has its own area (Package::sqlca()); the database tools that run on the packages'
// connection fill theirs with the same functions, so an outcome reads the same wherever it came
// from. No area ever holds a password: the connect path withholds a diagnostic that would show one.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string_view>

#include "codes.h"
#include "sqltext.h"

namespace zormig::sql {

struct Sqlca {
    int32_t sqlcode = 0;
    char sqlstate[6] = "00000";
    int32_t native = 0;
    char message[256] = "";
};

// The SQLCODE of an ODBC result with the SQLSTATE of its first significant diagnostic, for a
// statement of verb `verb` (see codes.h).
int32_t sqlcodeFor(SQLRETURN rc, std::string_view sqlstate, Verb verb);

// Sets the area from an ODBC result and the diagnostics of `handle`; returns the SQLCODE.
// SQL_SUCCESS is 0 and reads no diagnostic.
int32_t setFromOdbc(Sqlca& ca, SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, Verb verb = Verb::Other);

// Sets the area to a refusal of the runner (codes.h) and returns its code.
int32_t setRefusal(Sqlca& ca, int32_t code);

// Sets the area to a code of the caller's choice with its SQLSTATE and text; returns the code.
int32_t setCode(Sqlca& ca, int32_t code, std::string_view sqlstate, std::string_view message);

// Sets the area to success (0, "00000", no text).
inline int32_t setOk(Sqlca& ca) {
    ca.sqlcode = 0;
    ca.sqlstate[0] = '0', ca.sqlstate[1] = '0', ca.sqlstate[2] = '0', ca.sqlstate[3] = '0', ca.sqlstate[4] = '0';
    ca.native = 0;
    ca.message[0] = '\0';
    return 0;
}

}  // namespace zormig::sql
