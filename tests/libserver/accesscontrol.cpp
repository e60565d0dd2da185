// Family "accesscontrol": compiling the access-control lists.
//
// Tables:
//   ACLENTRIES    (ACLCODE INTEGER, KIND INTEGER, ID text, PRIVSETCODE INTEGER)
//                 the entries of the access-control lists: KIND kEntryGroup names a group in ID,
//                 any other KIND a user. Written by the ACL-entry procedures (or seeded).
//   PRIVSETCODES  (PRIVSETCODE INTEGER, PRIVCODE INTEGER)
//                 the privilege codes of each privilege set. Written by the privilege-set procedures.
//   GROUPMEMBERS  (GROUPID text, USERID text)
//                 the members of each group. Written by the group procedures.
//   COMPILEDACL   (USERID text, ACLCODE INTEGER, PRIVCODE INTEGER)
//                 what each user may do under each list: rebuilt whole by ZORCOMPILEACL, one row per
//                 distinct triple, ordered by user, code and privilege; read by the compiled-ACL list.
//
// Procedure: ZORCOMPILEACL (the common markers only).
#include <set>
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

const Family family("accesscontrol", [](Server& s) {
    s.define(Procedure::withCommon("ZORCOMPILEACL", {}));
    s.onCall("ZORCOMPILEACL", compileACL);
});

}  // namespace

}  // namespace zorls
