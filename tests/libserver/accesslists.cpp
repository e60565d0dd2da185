// The list procedures of access control and configuration, over tables of the server. Each list
// reads the rows that the define procedure of its kind writes (tests seed them where that
// procedure is not simulated):
//
//   "PRIVILEGES"        (PRIVCODE integer, LANGUAGE text, NAME text, DESCRIPTION text): one row per
//                       privilege and language; written by ZORDEFINEPRIVILEGE, read by
//                       ZORLISTPRIVILEGE
//   "DOMAINPRIVILEGES"  (DOMAINID integer, PRIVCODE integer): the privileges of a domain; read by
//                       ZORLISTPRIVILEGE for a domain other than 0
//   "USERS"             the logon's (USERID, PASSWORD, MAYACTFOROTHERS, USERNAME), then DOMAINID,
//                       USERPRIVSETCODE, GRANTPRIVSETCODE, DFLTITEMACLCODE, RMCODE, SMSCOLLCODE
//                       (integers), PWEXPIRATION (text), LDAPINFO (text or NULL); written by the
//                       tests and ZORDEFINEUSER, read by ZORLOGON (its four columns), ZORLISTUSER
//                       and ZORLISTUSERSINGRP. A row that ends early reads 0, "" or NULL (LDAPINFO)
//                       in the columns it lacks.
//   "SESSIONS"          (USERINFO, TOKEN, USERID, LASTACCESS): written by ZORLOGON, removed by
//                       ZORLOGOFF, read by ZORLISTUSER as the users logged on
//   "GROUPS"            (GROUPID text, GROUPNAME text, DOMAINID integer); written by ZORDEFINEGROUP,
//                       read by ZORLISTGROUP and ZORLISTGRPFORUSER
//   "GROUPMEMBERS"      (GROUPID text, USERID text): one row per member; written by ZORDEFINEGROUP,
//                       read by ZORLISTGRPFORUSER and ZORLISTUSERSINGRP
//   "MIMETYPES"         (ID integer, FLAG integer, MIMETYPE, APPLNAME, APPLFLAGS, SUFFIXES (text or
//                       NULL), LANGUAGE, NAME, DESCRIPTION (text)): one row per definition and
//                       language; written by ZORDEFMIMETYPE, read by ZORLISTMIMETYPE
//   "SERVERRULES"       (RULE text): rules a server keeps beyond the families' defaults, one per
//                       row, seeded by the pieces of the definition server (definitionserver.h);
//                       "MIMETYPE UNIQUE" is read here
//
// ZORDEFMIMETYPE (10 action SMALLINT, 11 id and 12 flag INTEGER input-output, 13 type CHAR(254),
// 14 to 16 application name, flags, suffixes CHAR(512), 17 language CHAR(3), 18 name CHAR(32),
// 19 description CHAR(254); NULL texts are stored NULL): 1 adds a type under a new id (from 1000,
// above every id; with the rule "MIMETYPE UNIQUE", a type known in any case of letters is
// kSqlRefused with kDuplicateKey; a name the language knows: kDuplicateName), 2 sets the type's
// columns on every row of the id and the name and description of the language (a row of its own for a new
// language), 3 removes every row of the id (an unknown id on 2 and 3: kUnknownDefinition). The
// id and the flag come back (on delete the flag the type had); another action is kInvalidRequest.
//
// User and group ids and language codes are compared without regard to case; rows come back in
// table order. A list without a matching row opens an empty result set: the codes of an empty
// list are the client's.
#include <algorithm>
#include <string>
#include <vector>

#include "cells.h"
#include "server_internal.h"

namespace zorls {

namespace {

using namespace sig;
using namespace cells;

constexpr const char* kUniqueMimeTypes = "MIMETYPE UNIQUE";

bool ruleHolds(const Tables& t, const std::string& rule) {
    for (const Row& r : t.rows("SERVERRULES"))
        if (!r.empty() && textOf(r[0]) == rule) return true;
    return false;
}

// ---- privileges ----

void listPrivileges(Call& c) {
    const int64_t domain = c.in(10).integer(), code = c.in(11).integer();
    const std::string language = textOf(c.in(12));
    std::vector<int64_t> ofDomain;
    for (const Row& r : c.tables().rows("DOMAINPRIVILEGES"))
        if (r.at(0).integer() == domain) ofDomain.push_back(r.at(1).integer());
    ResultSet rs;
    if (domain != 0) rs.columns.push_back(Column::integer("DOMAINID"));
    for (Column col : {Column::integer("PRIVCODE"), Column::varchar("NAME", 32), Column::varchar("DESCRIPTION", 254)})
        rs.columns.push_back(col);
    for (const Row& r : c.tables().rows("PRIVILEGES")) {
        const int64_t privilege = r.at(0).integer();
        if ((code != -1 && privilege != code) || !same(r.at(1), language)) continue;
        if (domain != 0 && std::find(ofDomain.begin(), ofDomain.end(), privilege) == ofDomain.end()) continue;
        Row row;
        if (domain != 0) row.push_back(domain);
        row.insert(row.end(), {r.at(0), r.at(2), r.at(3)});
        rs.rows.push_back(std::move(row));
    }
    c.addResultSet(std::move(rs));
}

// ---- users and groups ----

void listUsers(Call& c) {
    if (c.in(11).integer() == 1) {  // the users logged on
        ResultSet rs{{Column::varchar("USERID", 32), Column::varchar("USERNAME", 128), Column::integer("DOMAINID"),
                      Column::smallint("LOGGEDON"), Column::integer("LASTACCESS")},
                     {}};
        const std::vector<Row> users = c.tables().rows("USERS");
        for (const Row& s : c.tables().rows("SESSIONS")) {
            Row user{s.at(2)};
            for (const Row& u : users)
                if (same(u.at(0), textOf(s.at(2)))) user = u;
            rs.rows.push_back({text(user, 0), text(user, 3), number(user, 4), 1, number(s, 3)});
        }
        c.addResultSet(std::move(rs));
        return;
    }
    ResultSet rs{{Column::varchar("USERID", 32), Column::varchar("USERNAME", 128), Column::integer("DOMAINID"),
                  Column::integer("USERPRIVSETCODE"), Column::integer("GRANTPRIVSETCODE"),
                  Column::integer("DFLTITEMACLCODE"), Column::smallint("RMCODE"), Column::smallint("SMSCOLLCODE"),
                  Column::varchar("PWEXPIRATION", 12), Column::varchar("PASSWORDHASH", 64),
                  Column::varchar("LDAPINFO", 1024)},
                 {}};
    for (const Row& u : c.tables().rows("USERS")) {
        if (!takes(c.in(10), number(u, 4)) || !takes(c.in(12), u.at(0)) || !takes(c.in(13), text(u, 3))) continue;
        rs.rows.push_back({text(u, 0), text(u, 3), number(u, 4), number(u, 5), number(u, 6), number(u, 7),
                           number(u, 8), number(u, 9), text(u, 10), kPasswordHashPlaceholder, cell(u, 11)});
    }
    c.addResultSet(std::move(rs));
}

std::vector<Column> groupColumns() {
    return {Column::varchar("GROUPID", 32), Column::integer("DOMAINID"), Column::varchar("GROUPNAME", 128)};
}

Row groupRow(const Row& g) { return {g.at(0), g.at(2), g.at(1)}; }

void listGroups(Call& c) {
    ResultSet rs{groupColumns(), {}};
    for (const Row& g : c.tables().rows("GROUPS"))
        if (takes(c.in(10), g.at(0)) && takes(c.in(11), g.at(1)) && takes(c.in(12), g.at(2)))
            rs.rows.push_back(groupRow(g));
    c.addResultSet(std::move(rs));
}

void listGroupsOfUser(Call& c) {
    const std::string user = textOf(c.in(10));
    const std::vector<Row> members = c.tables().rows("GROUPMEMBERS");
    ResultSet rs{groupColumns(), {}};
    for (const Row& g : c.tables().rows("GROUPS")) {
        for (const Row& m : members) {
            if (!same(m.at(0), textOf(g.at(0))) || !same(m.at(1), user)) continue;
            rs.rows.push_back(groupRow(g));
            break;
        }
    }
    c.addResultSet(std::move(rs));
}

void listMembers(Call& c) {
    const std::string group = textOf(c.in(10));
    const std::vector<Row> users = c.tables().rows("USERS");
    ResultSet rs{{Column::varchar("USERID", 32), Column::integer("DOMAINID"), Column::varchar("USERNAME", 128)}, {}};
    for (const Row& m : c.tables().rows("GROUPMEMBERS")) {
        if (!same(m.at(0), group)) continue;
        Row user{m.at(1)};
        for (const Row& u : users)
            if (same(u.at(0), textOf(m.at(1)))) user = u;
        rs.rows.push_back({text(user, 0), number(user, 4), text(user, 3)});
    }
    c.addResultSet(std::move(rs));
}

// ---- MIME types ----

void listMimeTypes(Call& c) {
    const int64_t id = c.in(10).integer();
    const std::string language = textOf(c.in(11));
    ResultSet rs{{Column::integer("ID"), Column::integer("FLAG"), Column::varchar("MIMETYPE", 254),
                  Column::varchar("APPLNAME", 512), Column::varchar("APPLFLAGS", 512), Column::varchar("SUFFIXES", 512),
                  Column::varchar("NAME", 32), Column::varchar("DESCRIPTION", 254)},
                 {}};
    for (const Row& m : c.tables().rows("MIMETYPES")) {
        if ((id != -1 && m.at(0).integer() != id) || !same(m.at(6), language)) continue;
        rs.rows.push_back({m.at(0), m.at(1), m.at(2), m.at(3), m.at(4), m.at(5), m.at(7), m.at(8)});
    }
    c.addResultSet(std::move(rs));
}

// Columns of MIMETYPES.
enum Mime : size_t { MT_ID, MT_FLAG, MT_TYPE, MT_APPLNAME, MT_APPLFLAGS, MT_SUFFIXES, MT_LANGUAGE, MT_NAME, MT_DESC };

void defineMimeType(Call& c) {
    Tables& t = c.tables();
    const int64_t action = c.in(10).isNull() ? 0 : c.in(10).integer();
    const int64_t id = c.in(11).isNull() ? 0 : c.in(11).integer();
    const std::string language = upper(textOf(c.in(17)));
    const std::vector<Row> rows = t.rows("MIMETYPES");
    auto ofID = [&](const Row& r) { return r.at(MT_ID).integer() == id; };
    const bool known = std::any_of(rows.begin(), rows.end(), ofID);
    // The type's own columns, on every row of it.
    auto setType = [&](Row& r) {
        r.at(MT_FLAG) = c.in(12);
        for (size_t k = MT_TYPE; k <= MT_SUFFIXES; ++k) r.at(k) = c.in(static_cast<int>(13 + k - MT_TYPE));
    };
    switch (action) {
        case 1: {
            // A type the server knows, in whatever case of letters: the duplicate key of its table
            // (on a server whose rules say so).
            if (ruleHolds(t, kUniqueMimeTypes) && !c.in(13).isNull())
                for (const Row& r : rows)
                    if (!r.at(MT_TYPE).isNull() && same(r.at(MT_TYPE), textOf(c.in(13))))
                        return c.setCodes(kSqlRefused, 0, kDuplicateKey);
            for (const Row& r : rows)
                if (same(r.at(MT_LANGUAGE), language) && same(r.at(MT_NAME), textOf(c.in(18))))
                    return c.setCodes(kDuplicateName);
            int64_t next = kFirstDefinitionID;
            for (const Row& r : rows) next = std::max(next, r.at(MT_ID).integer() + 1);
            Row row(MT_DESC + 1);
            row[MT_ID] = next;
            setType(row);
            row[MT_LANGUAGE] = language;
            row[MT_NAME] = c.in(18);
            row[MT_DESC] = c.in(19);
            t.insert("MIMETYPES", std::move(row));
            c.set(11, next);
            return;
        }
        case 2: {
            if (!known) return c.setCodes(kUnknownDefinition);
            t.update("MIMETYPES", ofID, setType);
            // The name and description of the language: changed, or a row of their own.
            const size_t named = t.update(
                "MIMETYPES", [&](const Row& r) { return ofID(r) && same(r.at(MT_LANGUAGE), language); },
                [&](Row& r) {
                    r.at(MT_NAME) = c.in(18);
                    r.at(MT_DESC) = c.in(19);
                });
            if (named == 0) {
                Row row = *std::find_if(rows.begin(), rows.end(), ofID);
                setType(row);
                row[MT_LANGUAGE] = language;
                row[MT_NAME] = c.in(18);
                row[MT_DESC] = c.in(19);
                t.insert("MIMETYPES", std::move(row));
            }
            return;
        }
        case 3:
            if (!known) return c.setCodes(kUnknownDefinition);
            c.set(12, std::find_if(rows.begin(), rows.end(), ofID)->at(MT_FLAG));
            t.erase("MIMETYPES", ofID);
            return;
        default: c.setCodes(kInvalidRequest, 10);
    }
}

const Family family("access lists", [](Server& s) {
    s.define(Procedure::withCommon("ZORLISTPRIVILEGE", {integer("domain"), integer("privCode"), chr("language", 3)}));
    s.onCall("ZORLISTPRIVILEGE", listPrivileges);
    s.define(Procedure::withCommon(
        "ZORLISTUSER", {integer("domain"), smallint("logOnInd"), chr("userID", 32), chr("userName", 128)}));
    s.onCall("ZORLISTUSER", listUsers);
    s.define(Procedure::withCommon("ZORLISTGROUP", {chr("groupID", 32), chr("groupName", 128), integer("domain")}));
    s.onCall("ZORLISTGROUP", listGroups);
    s.define(Procedure::withCommon("ZORLISTGRPFORUSER", {chr("userID", 32)}));
    s.onCall("ZORLISTGRPFORUSER", listGroupsOfUser);
    s.define(Procedure::withCommon("ZORLISTUSERSINGRP", {chr("groupID", 32)}));
    s.onCall("ZORLISTUSERSINGRP", listMembers);
    s.define(Procedure::withCommon("ZORLISTMIMETYPE", {integer("mimeTypeID"), chr("language", 3)}));
    s.onCall("ZORLISTMIMETYPE", listMimeTypes);
    s.define(Procedure::withCommon(
        "ZORDEFMIMETYPE", {smallint("action"), integer("mimeTypeID", Dir::InOut), integer("mimeTypeFlag", Dir::InOut),
                           chr("mimeType", 254), chr("applName", 512), chr("applFlags", 512), chr("suffixes", 512),
                           chr("language", 3), chr("name", 32), chr("description", 254)}));
    s.onCall("ZORDEFMIMETYPE", defineMimeType);
});

}  // namespace

}  // namespace zorls
