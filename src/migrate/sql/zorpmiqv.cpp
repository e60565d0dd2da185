/*
 * Runs the ZORPMIQV statements: connecting, ending units of work, setting the authorization id,
 * executing run-time texts and a few fixed statements. They share one package object and the
 * process-wide Connection, and outcomes land in the package's Sqlca, which is where the result of
 * a function returning void is found. SetAuthId remembers an id that was applied, and Rollback
 * applies it again while the same connection lasts.
 */
#include "zorpmiqv.h"

#include <cstring>
#include <string>

#include "migrate/sql/connection.h"

namespace zormig {

namespace qv {

namespace {

// The authorization id that Rollback applies again, and the connection it was set on.
struct HostVariables {
    char authId[129] = "";
    bool authApplied = false;  // SetAuthId succeeded on connection `connection`
    // Serial of the connection the id was set on; Rollback compares it so that an id from an
    // earlier connection is not applied to a new one.
    uint64_t connection = 0;
};

HostVariables& host() {
    static HostVariables h;
    return h;
}

}  // namespace

Package& package() {
    static Package p(kPackageDef);
    return p;
}

}  // namespace qv

using sql::Connection;

int32_t Connect(const char* database, const char* user, const char* password) {
    return Connection::process().connectDatabase(qv::package().sqlca(), database, user, password);
}

void Disconnect() {
    // Forgets the id before the connection ends, so a later Rollback does not apply it until
    // SetAuthId succeeds again.
    qv::host().authApplied = false;
    Connection::process().end(qv::package().sqlca(), true);
}

void Commit() { Connection::process().commit(qv::package().sqlca()); }

void Rollback() {
    sql::Package& p = qv::package();
    if (Connection::process().rollback(p.sqlca()) < 0) return;
    qv::HostVariables& h = qv::host();
    if (h.authApplied && h.connection == Connection::process().serial()) p.run(qv::kSetAuthId, {h.authId});
}

int32_t CommitChecked() {
    Commit();
    // Commit returns nothing, so its code is read from the area at once, before another statement
    // overwrites it.
    return qv::package().sqlca().sqlcode;
}

int32_t SetAuthId(const char* schema) {
    sql::Package& p = qv::package();
    const int32_t code = p.run(qv::kSetAuthId, {schema});
    // A failed call leaves the remembered id as it was, so Rollback goes on applying the last one
    // that succeeded.
    if (code == 0) {
        qv::HostVariables& h = qv::host();
        const size_t n = strnlen(schema, sizeof h.authId - 1);
        std::memcpy(h.authId, schema, n);
        h.authId[n] = '\0';
        h.authApplied = true;
        h.connection = Connection::process().serial();
    }
    return code;
}

int32_t ExecImmediate(const char* text) {
    sql::Package& p = qv::package();
    if (!text) return p.refuse(sql::kSqlBadArgument);
    // The scan stops one character past the limit: an overlong text still shows as too long,
    // without being read to its end.
    return p.runText(qv::kExecImmediate, std::string_view(text, strnlen(text, sql::kMaxStatementText + 1)));
}

int32_t FetchColumns(int32_t action, const char* text, int16_t columns, sql::SqlDescriptor* descriptor) {
    sql::Package& p = qv::package();
    switch (action) {
    case 0: {
        if (!text || !descriptor || columns < 0) return p.refuse(sql::kSqlBadArgument);
        const int32_t code =
            p.prepareText(qv::kFetchColumns, std::string_view(text, strnlen(text, sql::kMaxStatementText + 1)));
        // Any code but 0 ends the open here, with the descriptor untouched and no cursor opened.
        if (code != 0) return code;
        descriptor->allocated = columns;
        p.describe(qv::kFetchColumns, *descriptor);  // its outcome is not examined
        return p.open(qv::kFetchColumns);
    }
    case 1: {
        if (!descriptor) return p.refuse(sql::kSqlBadArgument);
        const int32_t code = p.fetch(qv::kFetchColumns, *descriptor);
        // A NULL without indicator is returned as code 0, with SQLSTATE 22002 left in the area as
        // its only trace; other codes pass unchanged.
        if (code != sql::kSqlNullWithoutIndicator) return code;
        // The row is taken as fetched; the NULL column's buffer was cleared.
        return sql::setCode(p.sqlca(), 0, "22002", "null value in a column without indicator: its buffer was cleared");
    }
    case 2:
        return p.close(qv::kFetchColumns);
    default:
        return p.code();
    }
}

int32_t CheckPendingTables(int32_t action, char* name) {
    sql::Package& p = qv::package();
    if (action == 1 && !name) return p.refuse(sql::kSqlBadArgument);
    // Only the fetch needs the output buffer, so it is handled apart from the other actions. The
    // caller must provide room for the 128 given here, as the pointer carries no size.
    if (action == 1) return p.fetch(qv::kCheckPendingTables, {sql::Out(name, 128)});
    return p.cursor(action, qv::kCheckPendingTables, {}, {});
}

int32_t CountCheckPending(int32_t* count) {
    sql::Package& p = qv::package();
    // Must come before the run, which dereferences count to bind it as the output.
    if (!count) return p.refuse(sql::kSqlBadArgument);
    return p.run(qv::kCountCheckPending, {}, {*count});
}

int32_t SetMountPoint(const char* mountPoint, const char* logicalName) {
    sql::Package& p = qv::package();
    if (!mountPoint || !logicalName) return p.refuse(sql::kSqlBadArgument);
    // The inputs follow the order of the markers in the section's text, so the two must not be
    // swapped.
    return p.run(qv::kSetMountPoint, {mountPoint, logicalName});
}

}  // namespace zormig
