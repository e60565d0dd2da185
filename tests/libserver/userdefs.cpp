// Family "user definitions": users and user groups defined over the tables the logon and the user
// and group lists read (their layouts are described in accesslists.cpp and libserver.h):
//   USERS         (USERID, PASSWORD, MAYACTFOROTHERS, USERNAME, DOMAINID, USERPRIVSETCODE,
//                 GRANTPRIVSETCODE, DFLTITEMACLCODE, RMCODE, SMSCOLLCODE, PWEXPIRATION, LDAPINFO):
//                 written by ZORDEFINEUSER (a new user may not act for others: MAYACTFOROTHERS 0; no
//                 password is the empty PASSWORD, which the logon matches with no password).
//   GROUPS        (GROUPID, GROUPNAME, DOMAINID) and GROUPMEMBERS (GROUPID, USERID): written by
//                 ZORDEFINEGROUP. Deleting a user also removes its memberships.
// Ids are compared without regard to case; an id is written as first sent.
//
// Procedures (markers from 10 on):
//   ZORDEFINEUSER  action SMALLINT, user id CHAR(32), name CHAR(128), domain, user privilege set,
//                  grant privilege set, default item ACL (INTEGER), RM code, collection (SMALLINT),
//                  password BINARY(48), expiration CHAR(10), directory information CHAR(1024).
//                  The password is read as the logon reads its passwords (codedPassword: the Base64
//                  text zero-padded to 48 bytes, 48 zero bytes for none); any other form is
//                  kInvalidRequest. Action 1 adds the user (a known id: kDuplicateName), NULLs as
//                  0, "" or NULL (LDAPINFO); 2 changes the columns whose markers are not NULL; 3
//                  removes the user; 4 sets the password (NULL: kInvalidRequest) and the columns
//                  whose markers are not NULL. An unknown id on 2 to 4 is kUnknownDefinition, another
//                  action kInvalidRequest.
//   ZORDEFINEGROUP  action SMALLINT, group id CHAR(32), name CHAR(128), domain INTEGER, count INTEGER,
//                  the members as a stream (element 105, CHAR, exactly the count's on add and
//                  delete, none on update; else kInvalidRequest). Action 1 makes the group if it is
//                  new (with the name and domain sent) and adds the members: each a user of USERS
//                  (else kUnknownDefinition), neither a member already nor named twice (else
//                  kDuplicateName). 2 renames the group. 3 with count 0 removes the group with its
//                  members, else the members named (one not in the group is kUnknownDefinition). An
//                  unknown group on 2 and 3 is kUnknownDefinition.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cells.h"
#include "definitions.h"
#include "userdefs.h"
#include "libserver.h"

namespace zorls {

namespace {

using namespace sig;
using cells::same;
using cells::textOf;
using defs::numberOf;

constexpr int64_t kAdd = 1, kUpdate = 2, kDelete = 3, kPasswordChange = 4;
constexpr size_t kUserColumns = 12;
constexpr size_t kPasswordColumn = 1;

bool ofUser(const Row& r, const std::string& id) { return same(r.at(0), id); }

// The columns of USERS markers 12 to 21 set (the password apart): marker, column.
constexpr std::pair<int, size_t> kUserMarkers[] = {{12, 3}, {13, 4}, {14, 5}, {15, 6}, {16, 7},
                                                   {17, 8}, {18, 9}, {20, 10}, {21, 11}};

void defineUser(Call& c) {
    Tables& t = c.tables();
    const int64_t action = numberOf(c, 10);
    const std::string id = textOf(c.in(11));
    std::optional<std::string> password;  // none sent
    if (!c.in(19).isNull()) {
        password = codedPassword(c.in(19));
        if (!password) return c.setCodes(kInvalidRequest, 19);
    }
    const std::vector<Row> users = t.rows("USERS");
    const bool known = std::any_of(users.begin(), users.end(), [&](const Row& r) { return ofUser(r, id); });
    auto match = [&](const Row& r) { return ofUser(r, id); };
    switch (action) {
        case kAdd: {
            if (known) return c.setCodes(kDuplicateName);
            Row row{id, password.value_or(""), 0};
            row.resize(kUserColumns);
            for (const auto& [marker, column] : kUserMarkers) row[column] = c.in(marker);
            if (row[3].isNull()) row[3] = "";
            for (size_t column = 4; column <= 9; ++column)
                if (row[column].isNull()) row[column] = 0;
            if (row[10].isNull()) row[10] = "";
            return t.insert("USERS", std::move(row));
        }
        case kUpdate:
        case kPasswordChange: {
            if (!known) return c.setCodes(kUnknownDefinition);
            if (action == kPasswordChange && !password) return c.setCodes(kInvalidRequest, 19);
            t.update("USERS", match, [&](Row& r) {
                if (r.size() < kUserColumns) r.resize(kUserColumns);
                if (password) r[kPasswordColumn] = *password;
                for (const auto& [marker, column] : kUserMarkers)
                    if (!c.in(marker).isNull()) r[column] = c.in(marker);
            });
            return;
        }
        case kDelete:
            if (!known) return c.setCodes(kUnknownDefinition);
            t.erase("USERS", match);
            t.erase("GROUPMEMBERS", [&](const Row& r) { return same(r.at(1), id); });
            return;
        default: c.setCodes(kInvalidRequest, 10);
    }
}

void defineGroup(Call& c) {
    Tables& t = c.tables();
    const int64_t action = numberOf(c, 10), count = numberOf(c, 14);
    const std::string id = textOf(c.in(11));
    std::vector<std::string> members;
    for (stream::Reader in = c.reader(15); !in.atEnd();) members.push_back(in.text(105));
    const size_t expected = action == kUpdate ? 0 : static_cast<size_t>(std::max<int64_t>(count, 0));
    if (action < kAdd || action > kDelete || members.size() != expected) return c.setCodes(kInvalidRequest);

    const std::vector<Row> groups = t.rows("GROUPS");
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const Row& r) { return same(r.at(0), id); });
    const std::string groupID = group != groups.end() ? textOf(group->at(0)) : id;
    auto inGroup = [&](const Row& r, const std::string& user) { return same(r.at(0), groupID) && same(r.at(1), user); };
    const std::vector<Row> held = t.rows("GROUPMEMBERS");
    auto isMember = [&](const std::string& user) {
        return std::any_of(held.begin(), held.end(), [&](const Row& r) { return inGroup(r, user); });
    };
    if (action == kAdd) {
        const std::vector<Row> users = t.rows("USERS");
        for (size_t i = 0; i < members.size(); ++i) {
            const std::string& m = members[i];
            if (std::none_of(users.begin(), users.end(), [&](const Row& r) { return ofUser(r, m); }))
                return c.setCodes(kUnknownDefinition, static_cast<int32_t>(i));
            const bool twice = std::any_of(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(i),
                                           [&](const std::string& o) { return same(Value(o), m); });
            if (twice || isMember(m)) return c.setCodes(kDuplicateName, static_cast<int32_t>(i));
        }
        if (group == groups.end()) t.insert("GROUPS", {id, c.in(12), c.in(13)});
        for (const std::string& m : members) t.insert("GROUPMEMBERS", {groupID, m});
        return;
    }
    if (group == groups.end()) return c.setCodes(kUnknownDefinition);
    if (action == kUpdate) {
        if (!c.in(12).isNull())
            t.update("GROUPS", [&](const Row& r) { return same(r.at(0), id); }, [&](Row& r) { r.at(1) = c.in(12); });
        return;
    }
    if (members.empty()) {
        t.erase("GROUPS", [&](const Row& r) { return same(r.at(0), id); });
        t.erase("GROUPMEMBERS", [&](const Row& r) { return same(r.at(0), groupID); });
        return;
    }
    for (size_t i = 0; i < members.size(); ++i)
        if (!isMember(members[i])) return c.setCodes(kUnknownDefinition, static_cast<int32_t>(i));
    t.erase("GROUPMEMBERS", [&](const Row& r) {
        return std::any_of(members.begin(), members.end(), [&](const std::string& m) { return inGroup(r, m); });
    });
}

}  // namespace

void defineUserProcedure(Call& c) { defineUser(c); }
void defineGroupProcedure(Call& c) { defineGroup(c); }

namespace {

const Family family("user definitions", [](Server& s) {
    s.define(Procedure::withCommon(
        "ZORDEFINEUSER", {smallint("action"), chr("userID", 32), chr("userName", 128), integer("domainID"),
                          integer("userPrivSet"), integer("grantPrivSet"), integer("dfltItemACL"), smallint("rmCode"),
                          smallint("smsCollection"), binary("password", 48), chr("pwdExpiration", 10),
                          chr("ldapInfo", 1024)}));
    s.onCall("ZORDEFINEUSER", defineUser);
    std::vector<Marker> group = {smallint("action"), chr("groupID", 32), chr("groupName", 128), integer("domainID"),
                                 integer("count")};
    for (const Marker& m : streamPair("members", Dir::In)) group.push_back(m);
    s.define(Procedure::withCommon("ZORDEFINEGROUP", group));
    s.onCall("ZORDEFINEGROUP", defineGroup);
});

}  // namespace

}  // namespace zorls
