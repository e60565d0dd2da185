/*
 * Fills a Sqlca from either an ODBC result or a code chosen by the program. For an ODBC result,
 * setFromOdbc picks one diagnostic record, sqlcodeFor maps its SQLSTATE and the statement's verb
 * to an SQLCODE, and both are stored with the native code and text. Refusals take their SQLSTATE
 * and text from a table and go through setCode. Each setter writes all four fields, so nothing of
 * an earlier outcome remains, and returns the code it stored.
 */
#include "sqlca.h"

#include <algorithm>
#include <cstring>

namespace zormig::sql {

namespace {

constexpr Refusal kGeneric{kSqlServerError, "HY000", "statement failed"};

void copyText(char* to, size_t size, std::string_view text) {
    // One byte stays free for the terminator: a 300-byte text keeps its first 255 bytes in the
    // 256-byte message. The size must be at least 1.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

void copyState(Sqlca& ca, std::string_view state) {
    char s[6] = "HY000";
    // A state of any other length leaves HY000 in place, so the field holds five characters and a
    // terminator.
    if (state.size() == 5) std::memcpy(s, state.data(), 5);
    std::memcpy(ca.sqlstate, s, sizeof s);
}

bool isWarning(std::string_view state) { return state.size() == 5 && state.starts_with("01") && state != "01004"; }

}  // namespace

const Refusal& refusalOf(int32_t code) {
    for (const Refusal& r : kRefusals)
        if (r.code == code) return r;
    // An unlisted code gets this state and text, but setRefusal still stores the code it was
    // given.
    return kGeneric;
}

int32_t sqlcodeFor(SQLRETURN rc, std::string_view sqlstate, Verb verb) {
    switch (rc) {
    case SQL_SUCCESS:
        return kSqlOk;
    case SQL_SUCCESS_WITH_INFO:
        // A value cut to its variable, and the server's notices (any class but 01), are success.
        return isWarning(sqlstate) ? kSqlWarning : kSqlOk;
    case SQL_NO_DATA:
        return kSqlNoRow;
    default:
        break;
    }
    if (sqlstate == "23505") return kSqlDuplicateKey;
    // The verb decides here: 42P07 gives kSqlObjectExists for a table or view, kSqlIndexExists for
    // an index and kSqlServerError for other statements.
    if (sqlstate == "42P07" || sqlstate == "42710") {
        if (verb == Verb::CreateTable || verb == Verb::CreateView) return kSqlObjectExists;
        if (verb == Verb::CreateIndex && sqlstate == "42P07") return kSqlIndexExists;
    }
    return kSqlServerError;
}

int32_t setFromOdbc(Sqlca& ca, SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, Verb verb) {
    if (rc == SQL_SUCCESS) return setOk(ca);
    if (rc == SQL_NO_DATA) {
        setOk(ca);
        ca.sqlcode = kSqlNoRow;
        std::memcpy(ca.sqlstate, "02000", 6);
        return ca.sqlcode;
    }
    // The first record, or with a warning result the first record of a warning: that is what the
    // code reports.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[sizeof ca.message] = {};
    SQLSMALLINT length = 0;
    bool found = false;
    for (SQLSMALLINT i = 1; handle && i <= 8; ++i) {
        SQLCHAR s[6] = {};
        SQLINTEGER n = 0;
        SQLCHAR t[sizeof ca.message] = {};
        const SQLRETURN got = SQLGetDiagRec(handleType, handle, i, s, &n, t, static_cast<SQLSMALLINT>(sizeof t), &length);
        if (got != SQL_SUCCESS && got != SQL_SUCCESS_WITH_INFO) break;
        // With records 01004 and then 01003, the second replaces the first because only it counts
        // as a warning. Once a warning is held, later records do not replace it.
        const bool take = !found || (rc == SQL_SUCCESS_WITH_INFO && isWarning(reinterpret_cast<char*>(s)) &&
                                     !isWarning(reinterpret_cast<char*>(state)));
        if (take) {
            std::memcpy(state, s, sizeof s);
            std::memcpy(text, t, sizeof t);
            native = n;
        }
        found = true;
        if (rc != SQL_SUCCESS_WITH_INFO) break;
    }
    state[5] = '\0';
    text[sizeof text - 1] = '\0';
    const std::string_view st = found ? reinterpret_cast<const char*>(state) : "HY000";
    ca.sqlcode = sqlcodeFor(rc, st, verb);
    copyState(ca, st);
    ca.native = native;
    copyText(ca.message, sizeof ca.message, reinterpret_cast<const char*>(text));
    return ca.sqlcode;
}

int32_t setRefusal(Sqlca& ca, int32_t code) {
    const Refusal& r = refusalOf(code);
    return setCode(ca, code, r.sqlstate, r.text);
}

int32_t setCode(Sqlca& ca, int32_t code, std::string_view sqlstate, std::string_view message) {
    ca.sqlcode = code;
    copyState(ca, sqlstate);
    ca.native = 0;
    copyText(ca.message, sizeof ca.message, message);
    return code;
}

}  // namespace zormig::sql
