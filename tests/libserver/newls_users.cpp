// A piece of the definition server (definitionserver.h): the new library server refuses an add of
// a user, a group or a membership it has with the database's duplicate-key answer (7015 with
// lExtRC -803), as it does for every definition; everything else is the user-definition family's
// (userdefs.cpp, over USERS, GROUPS and GROUPMEMBERS). A group add with count 0 makes the group; a
// known group with count 0 is an add of nothing, refused as a duplicate.
#include <algorithm>

#include "cells.h"
#include "definitionserver.h"
#include "userdefs.h"

namespace zorls::newls {

namespace {

constexpr int64_t kAdd = 1;

bool adding(Call& c) { return !c.in(10).isNull() && c.in(10).integer() == kAdd; }

bool holds(Call& c, const char* table, const std::string& id) {
    const std::vector<Row> rows = c.tables().rows(table);
    return std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return cells::same(r.at(0), id); });
}

void defineUser(Call& c) {
    if (adding(c) && holds(c, "USERS", cells::textOf(c.in(11)))) return refuseDuplicate(c);
    defineUserProcedure(c);
}

void defineGroup(Call& c) {
    if (adding(c)) {
        const std::string group = cells::textOf(c.in(11));
        std::vector<std::string> members;
        for (stream::Reader in = c.reader(15); !in.atEnd();) members.push_back(in.text(105));
        const std::vector<Row> held = c.tables().rows("GROUPMEMBERS");
        const bool known = members.empty() ? holds(c, "GROUPS", group)
                                           : std::any_of(held.begin(), held.end(), [&](const Row& r) {
                                                 return cells::same(r.at(0), group) &&
                                                        std::any_of(members.begin(), members.end(), [&](const std::string& m) {
                                                            return cells::same(r.at(1), m);
                                                        });
                                             });
        if (known) return refuseDuplicate(c);
    }
    defineGroupProcedure(c);
}

const Piece piece("users", [](Server& s, const Setup&) {
    s.onCall("ZORDEFINEUSER", defineUser);
    s.onCall("ZORDEFINEGROUP", defineGroup);
});

}  // namespace

}  // namespace zorls::newls
