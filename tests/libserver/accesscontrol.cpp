// Family "accesscontrol": the entries of the access-control lists and their compilation.
//
// Tables:
//   ACLS          (ACLCODE INTEGER, LANGUAGE text, NAME text, DESCRIPTION text)
//                 the access-control lists, one row per list and language. Written by the ACL
//                 define procedure (or seeded); read by ZORSETACL, which knows a list by its code.
//   ACLENTRIES    (ACLCODE INTEGER, KIND INTEGER, ID text, PRIVSETCODE INTEGER)
//                 the entries of the access-control lists: KIND kEntryGroup names a group in ID,
//                 any other KIND a user. One entry per list and id (ids compared without regard to
//                 case or trailing blanks, kept as sent), in the order added. Written by ZORSETACL (or seeded); read
//                 by ZORCOMPILEACL and the ACL list.
//   PRIVSETCODES  (PRIVSETCODE INTEGER, PRIVCODE INTEGER)
//                 the privilege codes of each privilege set. Written by the privilege-set procedures.
//   GROUPMEMBERS  (GROUPID text, USERID text)
//                 the members of each group. Written by the group procedures.
//   COMPILEDACL   (USERID text, ACLCODE INTEGER, PRIVCODE INTEGER)
//                 what each user may do under each list: rebuilt whole by ZORCOMPILEACL, one row per
//                 distinct triple, ordered by user, code and privilege; read by the compiled-ACL list.
//
// Procedures:
//   ZORCOMPILEACL (the common markers only).
//   ZORSETACL (10 action SMALLINT, 11 list code INTEGER, 12 user id CHAR(32), 13 kind SMALLINT,
//   14 privilege set INTEGER): action 1 adds the entry, 2 changes its kind and privilege set, 3
//   removes it (13 and 14 are not read). Refused, in this order: an action other than 1 to 3, or
//   on add and update a kind other than 0 to 2 or a NULL privilege set (kInvalidRequest); the
//   system's own entries, "ZORADMIN" in any list and "ZORPUBLC" in list 3, in any case of letters
//   and with any trailing blanks (kACLEntryReserved); a list code that ACLS lacks (kACLUnknown); an add for an id the list has
//   (kACLEntryExists); an update or delete for one it lacks (kACLEntryMissing).
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <tuple>

#include "libserver.h"

namespace zorls {

namespace {

void compileACL(Call& c) {
    std::set<std::tuple<std::string, int64_t, int64_t>> compiled;
    const std::vector<Row> sets = c.tables().rows("PRIVSETCODES");
    const std::vector<Row> members = c.tables().rows("GROUPMEMBERS");
    for (const Row& e : c.tables().rows("ACLENTRIES")) {
        std::vector<std::string> users;
        if (e.at(1).integer() == kEntryGroup) {
            for (const Row& m : members)
                if (m.at(0) == e.at(2)) users.push_back(m.at(1).bytes());
        } else {
            users.push_back(e.at(2).bytes());
        }
        for (const Row& p : sets) {
            if (p.at(0) != e.at(3)) continue;
            for (const std::string& u : users) compiled.emplace(u, e.at(0).integer(), p.at(1).integer());
        }
    }
    c.tables().erase("COMPILEDACL", [](const Row&) { return true; });
    for (const auto& [user, acl, priv] : compiled) c.tables().insert("COMPILEDACL", {user, acl, priv});
}

// An id as the server compares it: a CHAR value, its trailing blanks not counted, without regard
// to case.
std::string idKey(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

void setACL(Call& c) {
    Tables& t = c.tables();
    const int64_t action = c.in(10).integer();
    const int64_t list = c.in(11).integer();
    const std::string id = c.in(12).isNull() ? std::string() : c.in(12).bytes();
    const Value kind = c.in(13), privSet = c.in(14);
    if (action < 1 || action > 3) return c.setCodes(kInvalidRequest, 10);
    if (action != 3) {
        if (kind.isNull() || kind.integer() < 0 || kind.integer() > 2) return c.setCodes(kInvalidRequest, 13);
        if (privSet.isNull()) return c.setCodes(kInvalidRequest, 14);
    }
    const std::string who = idKey(id);
    if (who == "ZORADMIN" || (who == "ZORPUBLC" && list == 3)) return c.setCodes(kACLEntryReserved);
    const std::vector<Row> lists = t.rows("ACLS");
    if (std::none_of(lists.begin(), lists.end(), [&](const Row& r) { return r.at(0).integer() == list; }))
        return c.setCodes(kACLUnknown);
    auto ofEntry = [&](const Row& r) { return r.at(0).integer() == list && idKey(r.at(2).bytes()) == who; };
    const std::vector<Row> entries = t.rows("ACLENTRIES");
    const bool known = std::any_of(entries.begin(), entries.end(), ofEntry);
    switch (action) {
        case 1:
            if (known) return c.setCodes(kACLEntryExists);
            t.insert("ACLENTRIES", {list, kind, id, privSet});
            return;
        case 2:
            if (!known) return c.setCodes(kACLEntryMissing);
            t.update("ACLENTRIES", ofEntry, [&](Row& r) {
                r.at(1) = kind;
                r.at(3) = privSet;
            });
            return;
        default:
            if (!known) return c.setCodes(kACLEntryMissing);
            t.erase("ACLENTRIES", ofEntry);
    }
}

const Family family("accesscontrol", [](Server& s) {
    using namespace sig;
    s.define(Procedure::withCommon("ZORCOMPILEACL", {}));
    s.onCall("ZORCOMPILEACL", compileACL);
    s.define(Procedure::withCommon("ZORSETACL", {smallint("sAction"), integer("lACLCode"), chr("szUserID", 32),
                                                 smallint("sUserKind"), integer("lPrivSetCode")}));
    s.onCall("ZORSETACL", setACL);
});

}  // namespace

}  // namespace zorls
