// Procedure signatures as data, and the default behaviour of the built-in procedures.
#include "server_internal.h"

namespace zorls {

namespace sig {

Marker integer(std::string name, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_LONG, SQL_INTEGER, 0, 0, Role::Plain};
}

Marker smallint(std::string name, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_SHORT, SQL_SMALLINT, 0, 0, Role::Plain};
}

Marker bigint(std::string name, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, Role::Plain};
}

Marker chr(std::string name, SQLULEN size, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_CHAR, SQL_CHAR, size,
                  static_cast<SQLLEN>(size + 1), Role::Plain};
}

Marker varchar(std::string name, SQLULEN size, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_CHAR, SQL_VARCHAR, size,
                  static_cast<SQLLEN>(size + 1), Role::Plain};
}

Marker binary(std::string name, SQLULEN size, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_BINARY, SQL_BINARY, size, static_cast<SQLLEN>(size),
                  Role::Plain};
}

std::vector<Marker> streamPair(std::string name, Dir dir) {
    return {
        Marker{name + " CLOB", dir, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, Role::Clob},
        Marker{name + " BLOB", dir, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, Role::Blob},
    };
}

std::vector<Marker> common() {
    return {
        integer("lRC", Dir::Out),
        integer("lReason", Dir::Out),
        integer("lExtRC", Dir::Out),
        integer("lExtReason", Dir::Out),
        smallint("sTraceServerLevel"),
        integer("lReserved1"),
        varchar("szUserInfo", 254),
        chr("szUserToken", 32),
        integer("lReserved"),
    };
}

}  // namespace sig

Procedure Procedure::withCommon(std::string name, std::vector<Marker> own) {
    Procedure p{std::move(name), sig::common()};
    p.markers.insert(p.markers.end(), own.begin(), own.end());
    return p;
}

static Procedure logon() {
    using namespace sig;
    Procedure p{"ZORLOGON", common()};
    p.markers[6].dir = Dir::InOut;  // szUserInfo and szUserToken come back from the procedure
    p.markers[7].dir = Dir::InOut;
    const std::vector<Marker> own = {
        chr("szLanguage", 3, Dir::InOut),             // 10
        varchar("szUserID", 32, Dir::InOut),          // 11
        binary("password", 48),                       // 12
        binary("newPassword", 48),                    // 13
        varchar("szApplication", 32670),              // 14
        varchar("szUserName", 128, Dir::Out),         // 15
        integer("lUserPrivSetCode", Dir::Out),        // 16
        integer("lGrantPrivSetCode", Dir::Out),       // 17
        integer("lDfltItemACLCode", Dir::Out),        // 18
        smallint("sRMCode", Dir::Out),                // 19
        smallint("sSMSCollectionCode", Dir::Out),     // 20
        varchar("szUserPrivSet", 32, Dir::Out),       // 21
        varchar("szGrantPrivSet", 32, Dir::Out),      // 22
        varchar("szDfltItemACL", 32, Dir::Out),       // 23
        varchar("szRMName", 128, Dir::Out),           // 24
        varchar("szSMSCollectionName", 44, Dir::Out), // 25
        smallint("systemFlag", Dir::Out),             // 26
        integer("maxResultSetSize", Dir::Out),        // 27
        smallint("platform", Dir::Out),               // 28
        integer("lUserDomainID", Dir::Out),           // 29
    };
    p.markers.insert(p.markers.end(), own.begin(), own.end());
    return p;
}

std::vector<Procedure> builtinProcedures() {
    using namespace sig;
    return {
        Procedure::withCommon("ZORTESTECHO", streamPair("stream", Dir::InOut)),
        Procedure::withCommon("ZORWRITEEVENT",
                              {integer("lEventCode"), chr("szItemID", 26), chr("szEventData1", 254),
                               chr("szEventData2", 254), chr("szEventData3", 254),
                               chr("szEventData4", 254), chr("szEventData5", 254)}),
        logon(),
        Procedure::withCommon("ZORLOGOFF", {}),
    };
}

// Default behaviour: success, with
//   ZORTESTECHO    the input stream written back unchanged;
//   ZORWRITEEVENT  one row (code, item id, five texts) added to the table "EVENTS";
//   ZORLOGON       user information "USERINFO", token of 32 'T', the user id and language echoed,
//                  and an empty privilege result set (code INTEGER, name VARCHAR(32),
//                  description VARCHAR(254));
//   ZORLOGOFF      nothing.
void installBuiltins(ServerState& s) {
    s.procedures["ZORTESTECHO"].handler = [](Call&) {};  // an input-output pair comes back as sent
    s.procedures["ZORWRITEEVENT"].handler = [](Call& c) {
        Row row;
        for (int k = 10; k <= 16; ++k) row.push_back(c.in(k));
        c.tables().insert("EVENTS", std::move(row));
    };
    s.procedures["ZORLOGON"].handler = [](Call& c) {
        c.set(7, Value::text("USERINFO"));
        c.set(8, Value::text(std::string(32, 'T')));
        c.addResultSet(ResultSet{{Column::integer("PRIVCODE"), Column::varchar("NAME", 32),
                                  Column::varchar("DESCRIPTION", 254)},
                                 {}});
    };
    s.procedures["ZORLOGOFF"].handler = [](Call&) {};
}

// ---- columns ----

Column Column::integer(std::string name) { return {std::move(name), SQL_INTEGER, 10, 0, true}; }
Column Column::smallint(std::string name) { return {std::move(name), SQL_SMALLINT, 5, 0, true}; }
Column Column::bigint(std::string name) { return {std::move(name), SQL_BIGINT, 19, 0, true}; }
Column Column::dbl(std::string name) { return {std::move(name), SQL_DOUBLE, 15, 0, true}; }
Column Column::chr(std::string name, SQLULEN size) { return {std::move(name), SQL_CHAR, size, 0, true}; }
Column Column::varchar(std::string name, SQLULEN size) {
    return {std::move(name), SQL_VARCHAR, size, 0, true};
}
Column Column::clob(std::string name, SQLULEN size) {
    return {std::move(name), SQL_LONGVARCHAR, size, 0, true};
}
Column Column::blob(std::string name, SQLULEN size) {
    return {std::move(name), SQL_LONGVARBINARY, size, 0, true};
}

}  // namespace zorls
