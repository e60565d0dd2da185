// Family "access definitions": access-control lists, domains and their assignments, privileges,
// privilege groups and privilege sets, defined and listed over tables of the server.
//
// Tables (every cell as the procedures write it; the lists read them):
//   ACLS            (ACLCODE INTEGER, LANGUAGE text, NAME text, DESCRIPTION text)
//                   one row per access-control list and language. Written by ZORDEFINEACL, read by
//                   ZORLISTACL and ZORSETACL (accesscontrol.cpp).
//   DOMAINS         (DOMAINID INTEGER, LANGUAGE text, NAME text, DESCRIPTION text)
//                   one row per administrative domain and language. Written by ZORDEFINEDOMAIN,
//                   read by ZORLISTACL (and the domain list).
//   DOMAINACLS      (DOMAINID INTEGER, ACLCODE INTEGER)
//   DOMAINPRIVSETS  (DOMAINID INTEGER, PRIVSETCODE INTEGER)
//                   the ACLs and privilege sets assigned to a domain, in the order assigned.
//                   Written by ZORDEFINEDOMAINACL and ZORDEFDOMPRIVSET; DOMAINACLS read by ZORLISTACL.
//   PRIVSETS        (PRIVSETCODE INTEGER, LANGUAGE text, NAME text, DESCRIPTION text)
//                   one row per privilege set and language. Written by ZORDEFINEPRIVSET; read by
//                   ZORLISTPRIVSET, ZORDEFDOMPRIVSET (the codes it knows) and ZORLISTACL (the sets of
//                   the entries).
//   PRIVGROUPS      (PRIVGPCODE INTEGER, LANGUAGE text, NAME text, DESCRIPTION text)
//   PRIVGROUPCODES  (PRIVGPCODE INTEGER, PRIVCODE INTEGER)
//                   the privilege groups and their privileges, in the order sent. Written by
//                   ZORDEFINEPRIVGROUP, read by ZORLISTPRIVGROUP and ZORLISTPRIVINGROUP.
// Read here, written by other families (their files describe them): PRIVILEGES and
// DOMAINPRIVILEGES (accesslists.cpp; ZORDEFINEPRIVILEGE writes PRIVILEGES here), ACLENTRIES and
// PRIVSETCODES (accesscontrol.cpp; ZORDEFINEPRIVSET writes PRIVSETCODES here, ZORLISTPRIVINSET reads
// it), USERS and GROUPS (accesslists.cpp).
//
// The five definition tables share one layout and one rule (ZORDEFINEACL, ZORDEFINEDOMAIN,
// ZORDEFINEPRIVILEGE, ZORDEFINEPRIVGROUP, ZORDEFINEPRIVSET): add gives a new code from kFirstDefinitionID on (the
// code sent is not looked at) and refuses a name the language knows already with
// kDuplicateName; update changes the name and description of the code in the language (a NULL
// keeps what is stored; a language the code has no row in gets one); delete removes every row of
// the code and what refers to it. An unknown code is kUnknownDefinition, another action
// kInvalidRequest. Languages and names are compared without regard to case.
//
// Procedures (markers from 10 on):
//   ZORDEFINEACL, ZORDEFINEDOMAIN  action SMALLINT, language CHAR(3), code INTEGER (output on add,
//                   input otherwise), name CHAR(32), description CHAR(254).
//   ZORDEFINEDOMAINACL, ZORDEFDOMPRIVSET  action SMALLINT (1 or 3), domain INTEGER, count SMALLINT,
//                   the codes as a stream (element 136, or 156, LONG, exactly the count; none for
//                   -1). The domain must be in DOMAINS and each code in ACLS (PRIVSETS), else
//                   kUnknownDefinition. Add assigns the codes (-1: nothing); a code assigned already,
//                   or twice in one stream, is kDuplicateName. Delete removes the codes' assignments
//                   (one not assigned is kUnknownDefinition), or with -1 every assignment of the
//                   domain.
//   ZORLISTACL      domain INTEGER, code INTEGER, language CHAR(3). Rows in table order:
//                   domain 0: the ACLs in the language (all for -1, else the one code): ACLCODE
//                     INTEGER, NAME VARCHAR(32), DESCRIPTION VARCHAR(254), LANGUAGE CHAR(3);
//                   another domain, code -1: per assignment of DOMAINACLS (of the domain, every
//                     domain for -1) the ACL and the domain in the language: the four columns, then
//                     DOMAINID INTEGER, DOMAINNAME VARCHAR(32), DOMAINDESC VARCHAR(254);
//                   another domain and a code: per assignment of the code to such a domain, its
//                     entries of ACLENTRIES: ACLCODE, ACLNAME, ACLDESC, PRIVSETCODE INTEGER,
//                     PRIVSETNAME VARCHAR(32), PRIVSETDESC VARCHAR(254), USERKIND SMALLINT (the
//                     entry's KIND), USERID VARCHAR(32), USERNAME VARCHAR(128) (from GROUPS for a
//                     group, else USERS; "" when unknown), DOMAINID, DOMAINNAME, DOMAINDESC,
//                     LANGUAGE CHAR(3).
//   ZORDEFINEPRIVILEGE  action SMALLINT, language CHAR(3), name CHAR(32), description CHAR(254),
//                   code INTEGER in/out (the new code back on add). Delete also removes the code
//                   from DOMAINPRIVILEGES and PRIVGROUPCODES.
//   ZORDEFINEPRIVGROUP  action SMALLINT, language CHAR(3), code INTEGER in/out, name CHAR(32),
//                   description CHAR(254), count SMALLINT, the codes as a stream (element 85,
//                   LONG). Add and delete: exactly the count's codes (none for a count of 0 or
//                   less), else kInvalidRequest; update ignores count and stream. Add: the group
//                   with its codes, each a privilege of PRIVILEGES (else kUnknownDefinition) and
//                   named once (else kDuplicateName). Delete without codes: the group; with codes:
//                   those codes leave the group (one not in it is kUnknownDefinition).
//   ZORLISTPRIVGROUP  code INTEGER (-1: all), language CHAR(3): PRIVGPCODE INTEGER, NAME
//                   VARCHAR(32), DESCRIPTION VARCHAR(254) of the groups in the language.
//   ZORLISTPRIVINGROUP  code INTEGER: PRIVCODE INTEGER per privilege of the group, in order (none
//                   for an unknown group).
//   ZORDEFINEPRIVSET, ZORLISTPRIVINSET  the same over PRIVSETS and PRIVSETCODES, except that an add
//                   may name a privilege more than once (the set holds it once); deleting a set also
//                   removes its assignments to domains (DOMAINPRIVSETS).
//   ZORLISTPRIVSET  domain INTEGER, code INTEGER (-1: all), language CHAR(3). Domain 0: the sets in
//                   the language, PRIVSETCODE INTEGER, NAME VARCHAR(32), DESCRIPTION VARCHAR(254).
//                   Another domain: per assignment of DOMAINPRIVSETS of the domain (every domain
//                   for a negative one), in table order, DOMAINID INTEGER, DOMAINNAME VARCHAR(32),
//                   DOMAINDESC VARCHAR(254) and the three set columns, the texts in the language
//                   ("" where there are none).
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cells.h"
#include "definitions.h"
#include "libserver.h"

namespace zorls {

namespace {

using namespace sig;
using cells::textOf;
using defs::hasID;
using defs::numberOf;

constexpr int64_t kAdd = 1, kUpdate = 2, kDelete = 3;

bool same(const Value& a, const Value& b) { return cells::same(a, textOf(b)); }

// The row of `code` in `language` of a definition table, else its first row in any language.
std::optional<Row> definition(Call& c, const std::string& table, int64_t code, const Value& language) {
    std::optional<Row> any;
    for (const Row& r : c.tables().rows(table)) {
        if (r.at(0).integer() != code) continue;
        if (same(r.at(1), language)) return r;
        if (!any) any = r;
    }
    return any;
}

// Where a definition procedure has its values.
struct DefinitionMarkers {
    int action, language, code, name, description;
};
constexpr DefinitionMarkers kNamedFirst{10, 11, 12, 13, 14};  // ACL, domain, privilege group
constexpr DefinitionMarkers kCodeLast{10, 11, 14, 12, 13};    // privilege

// Adds, updates or deletes a definition of a table laid out (CODE, LANGUAGE, NAME, DESCRIPTION).
// Returns the code defined, or nothing when the call was refused (its codes set).
std::optional<int64_t> define(Call& c, const std::string& table, const DefinitionMarkers& m) {
    const int64_t action = numberOf(c, m.action);
    const Value language = c.in(m.language);
    if (action == kAdd) {
        if (defs::nameTaken(c, table.c_str(), textOf(language), textOf(c.in(m.name)))) {
            c.setCodes(kDuplicateName);
            return std::nullopt;
        }
        const int64_t code = defs::nextID(c.tables().rows(table));
        c.tables().insert(table, {code, textOf(language), c.in(m.name), c.in(m.description)});
        c.set(m.code, code);
        return code;
    }
    if (action != kUpdate && action != kDelete) {
        c.setCodes(kInvalidRequest);
        return std::nullopt;
    }
    const int64_t code = numberOf(c, m.code);
    std::optional<Row> row = definition(c, table, code, language);
    if (!row) {
        c.setCodes(kUnknownDefinition);
        return std::nullopt;
    }
    auto ofCode = [&](const Row& r) { return r.at(0).integer() == code; };
    if (action == kDelete) {
        c.tables().erase(table, ofCode);
        return code;
    }
    auto change = [&](Row& r) {
        if (!c.in(m.name).isNull()) r.at(2) = c.in(m.name);
        if (!c.in(m.description).isNull()) r.at(3) = c.in(m.description);
    };
    const size_t changed = c.tables().update(
        table, [&](const Row& r) { return ofCode(r) && same(r.at(1), language); }, change);
    if (changed == 0) {
        row->at(1) = textOf(language);
        change(*row);
        c.tables().insert(table, std::move(*row));
    }
    return code;
}

void eraseWhere(Call& c, const std::string& table, size_t column, int64_t code) {
    c.tables().erase(table, [&](const Row& r) { return r.at(column).integer() == code; });
}

// The codes of an input stream: exactly `count` LONG elements `id` (none for a count below 1).
std::optional<std::vector<int64_t>> streamCodes(Call& c, int clobMarker, int16_t id, int64_t count) {
    stream::Reader in = c.reader(clobMarker);
    std::vector<int64_t> codes;
    while (!in.atEnd()) codes.push_back(in.i32(id));
    if (static_cast<int64_t>(codes.size()) != std::max<int64_t>(count, 0)) return std::nullopt;
    return codes;
}

bool repeats(std::vector<int64_t> codes) {
    std::sort(codes.begin(), codes.end());
    return std::adjacent_find(codes.begin(), codes.end()) != codes.end();
}

// ---- ACLs and domains --------------------------------------------------------------------------

void defineACL(Call& c) {
    const std::optional<int64_t> code = define(c, "ACLS", kNamedFirst);
    if (!code || numberOf(c, 10) != kDelete) return;
    eraseWhere(c, "DOMAINACLS", 1, *code);
    eraseWhere(c, "ACLENTRIES", 0, *code);
}

void defineDomain(Call& c) {
    const std::optional<int64_t> code = define(c, "DOMAINS", kNamedFirst);
    if (!code || numberOf(c, 10) != kDelete) return;
    eraseWhere(c, "DOMAINACLS", 0, *code);
    eraseWhere(c, "DOMAINPRIVSETS", 0, *code);
}

// ZORDEFINEDOMAINACL and ZORDEFDOMPRIVSET: assignments of `known` codes to domains in `table`.
Handler assignment(std::string table, std::string known, int16_t element) {
    return [table, known, element](Call& c) {
        const int64_t action = numberOf(c, 10), domain = numberOf(c, 11), count = numberOf(c, 12);
        const std::optional<std::vector<int64_t>> codes = streamCodes(c, 13, element, count);
        if ((action != kAdd && action != kDelete) || !codes || (count < 1 && count != -1)) {
            return c.setCodes(kInvalidRequest);
        }
        if (!hasID(c, "DOMAINS", domain)) return c.setCodes(kUnknownDefinition);
        auto assigned = [&](int64_t code) {
            for (const Row& r : c.tables().rows(table))
                if (r.at(0).integer() == domain && r.at(1).integer() == code) return true;
            return false;
        };
        if (action == kDelete) {
            if (count == -1) return eraseWhere(c, table, 0, domain);
            for (int64_t code : *codes)
                if (!assigned(code)) return c.setCodes(kUnknownDefinition);
            c.tables().erase(table, [&](const Row& r) {
                return r.at(0).integer() == domain &&
                       std::find(codes->begin(), codes->end(), r.at(1).integer()) != codes->end();
            });
            return;
        }
        for (int64_t code : *codes)
            if (!hasID(c, known.c_str(), code)) return c.setCodes(kUnknownDefinition);
        if (repeats(*codes)) return c.setCodes(kDuplicateName);
        for (int64_t code : *codes)
            if (assigned(code)) return c.setCodes(kDuplicateName);
        for (int64_t code : *codes) c.tables().insert(table, {domain, code});
    };
}

// The name and description of a definition in a language ("" and "" when it has no row there).
std::pair<Value, Value> texts(const std::vector<Row>& table, int64_t code, const Value& language) {
    for (const Row& r : table)
        if (r.at(0).integer() == code && same(r.at(1), language)) return {r.at(2), r.at(3)};
    return {Value(""), Value("")};
}

void listACL(Call& c) {
    const int64_t domain = numberOf(c, 10), code = numberOf(c, 11);
    const Value language = c.in(12);
    const std::vector<Row> acls = c.tables().rows("ACLS"), domains = c.tables().rows("DOMAINS");
    ResultSet rs;
    auto aclColumns = [&](const char* prefix) {
        const std::string p = prefix;
        for (Column col :
             {Column::integer("ACLCODE"), Column::varchar(p + "NAME", 32), Column::varchar(p + "DESC", 254)})
            rs.columns.push_back(col);
    };
    auto domainColumns = [&] {
        for (Column col : {Column::integer("DOMAINID"), Column::varchar("DOMAINNAME", 32),
                           Column::varchar("DOMAINDESC", 254)})
            rs.columns.push_back(col);
    };
    if (domain == 0) {
        aclColumns("");
        rs.columns.push_back(Column::chr("LANGUAGE", 3));
        for (const Row& a : acls)
            if ((code == -1 || a.at(0).integer() == code) && same(a.at(1), language))
                rs.rows.push_back({a.at(0), a.at(2), a.at(3), a.at(1)});
        return c.addResultSet(std::move(rs));
    }
    // The assignments the request names.
    std::vector<std::pair<int64_t, int64_t>> pairs;  // (domain, ACL)
    for (const Row& r : c.tables().rows("DOMAINACLS")) {
        const int64_t d = r.at(0).integer(), a = r.at(1).integer();
        if ((domain == -1 || d == domain) && (code == -1 || a == code)) pairs.emplace_back(d, a);
    }
    if (code == -1) {
        aclColumns("");
        rs.columns.push_back(Column::chr("LANGUAGE", 3));
        domainColumns();
        for (const auto& [d, a] : pairs) {
            const auto [name, desc] = texts(acls, a, language);
            const auto [domainName, domainDesc] = texts(domains, d, language);
            rs.rows.push_back({a, name, desc, textOf(language), d, domainName, domainDesc});
        }
        return c.addResultSet(std::move(rs));
    }
    aclColumns("ACL");
    for (Column col : {Column::integer("PRIVSETCODE"), Column::varchar("PRIVSETNAME", 32),
                       Column::varchar("PRIVSETDESC", 254), Column::smallint("USERKIND"),
                       Column::varchar("USERID", 32), Column::varchar("USERNAME", 128)})
        rs.columns.push_back(col);
    domainColumns();
    rs.columns.push_back(Column::chr("LANGUAGE", 3));
    const std::vector<Row> sets = c.tables().rows("PRIVSETS"), users = c.tables().rows("USERS"),
                           groups = c.tables().rows("GROUPS");
    auto nameOf = [&](int64_t kind, const Value& id) {
        const std::vector<Row>& from = kind == kEntryGroup ? groups : users;
        const size_t column = kind == kEntryGroup ? 1 : 3;
        for (const Row& r : from)
            if (same(r.at(0), id) && r.size() > column) return r.at(column);
        return Value("");
    };
    for (const auto& [d, a] : pairs) {
        const auto [name, desc] = texts(acls, a, language);
        const auto [domainName, domainDesc] = texts(domains, d, language);
        for (const Row& e : c.tables().rows("ACLENTRIES")) {
            if (e.at(0).integer() != a) continue;
            const auto [setName, setDesc] = texts(sets, e.at(3).integer(), language);
            rs.rows.push_back({a, name, desc, e.at(3), setName, setDesc, e.at(1), e.at(2),
                               nameOf(e.at(1).integer(), e.at(2)), d, domainName, domainDesc, textOf(language)});
        }
    }
    c.addResultSet(std::move(rs));
}

// ---- privileges, privilege groups and privilege sets --------------------------------------------

void definePrivilege(Call& c) {
    const std::optional<int64_t> code = define(c, "PRIVILEGES", kCodeLast);
    if (!code || numberOf(c, 10) != kDelete) return;
    eraseWhere(c, "DOMAINPRIVILEGES", 1, *code);
    eraseWhere(c, "PRIVGROUPCODES", 1, *code);
}

// A kind of named collection of privileges: its definition table, the table of its codes, and the
// tables of other kinds that refer to a collection (DOMAINPRIVSETS by its column 1).
struct Collection {
    const char* table;
    const char* codes;
    const char* assignments = nullptr;
    bool repeatsRefused = true;  // an add naming a privilege twice is kDuplicateName (else held once)
};
constexpr Collection kPrivGroups{"PRIVGROUPS", "PRIVGROUPCODES"};
constexpr Collection kPrivSets{"PRIVSETS", "PRIVSETCODES", "DOMAINPRIVSETS", false};

// ZORDEFINEPRIVGROUP and ZORDEFINEPRIVSET.
Handler defineCollection(Collection k) {
    return [k](Call& c) {
        const int64_t action = numberOf(c, 10), count = numberOf(c, 15);
        std::vector<int64_t> codes;
        if (action != kUpdate) {
            const std::optional<std::vector<int64_t>> sent = streamCodes(c, 16, 85, count);
            if (!sent) return c.setCodes(kInvalidRequest);
            codes = *sent;
        }
        if (action == kAdd) {
            for (int64_t p : codes)
                if (!hasID(c, "PRIVILEGES", p)) return c.setCodes(kUnknownDefinition);
            if (k.repeatsRefused && repeats(codes)) return c.setCodes(kDuplicateName);
            const std::optional<int64_t> defined = define(c, k.table, kNamedFirst);
            if (!defined) return;
            std::set<int64_t> held;
            for (int64_t p : codes)
                if (held.insert(p).second) c.tables().insert(k.codes, {*defined, p});
            return;
        }
        if (action == kDelete && !codes.empty()) {
            const int64_t code = numberOf(c, 12);
            std::vector<int64_t> held;
            for (const Row& r : c.tables().rows(k.codes))
                if (r.at(0).integer() == code) held.push_back(r.at(1).integer());
            for (int64_t p : codes)
                if (std::find(held.begin(), held.end(), p) == held.end()) return c.setCodes(kUnknownDefinition);
            c.tables().erase(k.codes, [&](const Row& r) {
                return r.at(0).integer() == code &&
                       std::find(codes.begin(), codes.end(), r.at(1).integer()) != codes.end();
            });
            return;
        }
        const std::optional<int64_t> defined = define(c, k.table, kNamedFirst);
        if (!defined || action != kDelete) return;
        eraseWhere(c, k.codes, 0, *defined);
        if (k.assignments != nullptr) eraseWhere(c, k.assignments, 1, *defined);
    };
}

// The code, name and description of the collections of `table` in the language of marker
// `language` (all for -1, else the one code).
void collectionRows(Call& c, const char* table, int64_t code, int language, ResultSet& rs) {
    for (const Row& g : c.tables().rows(table))
        if ((code == -1 || g.at(0).integer() == code) && same(g.at(1), c.in(language)))
            rs.rows.push_back({g.at(0), g.at(2), g.at(3)});
}

std::vector<Column> collectionColumns(const char* codeName) {
    return {Column::integer(codeName), Column::varchar("NAME", 32), Column::varchar("DESCRIPTION", 254)};
}

void listPrivGroups(Call& c) {
    ResultSet rs{collectionColumns("PRIVGPCODE"), {}};
    collectionRows(c, "PRIVGROUPS", numberOf(c, 10), 11, rs);
    c.addResultSet(std::move(rs));
}

void listPrivSets(Call& c) {
    const int64_t domain = numberOf(c, 10), code = numberOf(c, 11);
    if (domain == 0) {
        ResultSet rs{collectionColumns("PRIVSETCODE"), {}};
        collectionRows(c, "PRIVSETS", code, 12, rs);
        return c.addResultSet(std::move(rs));
    }
    ResultSet rs{{Column::integer("DOMAINID"), Column::varchar("DOMAINNAME", 32), Column::varchar("DOMAINDESC", 254)},
                 {}};
    for (const Column& col : collectionColumns("PRIVSETCODE")) rs.columns.push_back(col);
    const std::vector<Row> sets = c.tables().rows("PRIVSETS"), domains = c.tables().rows("DOMAINS");
    for (const Row& r : c.tables().rows("DOMAINPRIVSETS")) {
        const int64_t d = r.at(0).integer(), s = r.at(1).integer();
        if ((domain > 0 && d != domain) || (code != -1 && s != code)) continue;
        const auto [domainName, domainDesc] = texts(domains, d, c.in(12));
        const auto [name, desc] = texts(sets, s, c.in(12));
        rs.rows.push_back({d, domainName, domainDesc, s, name, desc});
    }
    c.addResultSet(std::move(rs));
}

// ZORLISTPRIVINGROUP and ZORLISTPRIVINSET.
Handler listCodesOf(const char* codes) {
    return [codes](Call& c) {
        const int64_t code = numberOf(c, 10);
        ResultSet rs{{Column::integer("PRIVCODE")}, {}};
        for (const Row& r : c.tables().rows(codes))
            if (r.at(0).integer() == code) rs.rows.push_back({r.at(1)});
        c.addResultSet(std::move(rs));
    };
}

std::vector<Marker> named(Marker code) {
    return {smallint("action"), chr("language", 3), std::move(code), chr("name", 32), chr("description", 254)};
}

std::vector<Marker> assignmentMarkers() {
    std::vector<Marker> m = {smallint("action"), integer("domain"), smallint("count")};
    for (const Marker& s : streamPair("codes", Dir::In)) m.push_back(s);
    return m;
}

const Family family("access definitions", [](Server& s) {
    s.define(Procedure::withCommon("ZORDEFINEACL", named(anyDirection(integer("aclCode", Dir::InOut)))));
    s.onCall("ZORDEFINEACL", defineACL);
    s.define(Procedure::withCommon("ZORDEFINEDOMAIN", named(anyDirection(integer("domainID", Dir::InOut)))));
    s.onCall("ZORDEFINEDOMAIN", defineDomain);
    s.define(Procedure::withCommon("ZORDEFINEDOMAINACL", assignmentMarkers()));
    s.onCall("ZORDEFINEDOMAINACL", assignment("DOMAINACLS", "ACLS", 136));
    s.define(Procedure::withCommon("ZORDEFDOMPRIVSET", assignmentMarkers()));
    s.onCall("ZORDEFDOMPRIVSET", assignment("DOMAINPRIVSETS", "PRIVSETS", 156));
    s.define(Procedure::withCommon("ZORLISTACL", {integer("domainID"), integer("aclCode"), chr("language", 3)}));
    s.onCall("ZORLISTACL", listACL);

    s.define(Procedure::withCommon("ZORDEFINEPRIVILEGE", {smallint("action"), chr("language", 3), chr("name", 32),
                                                          chr("description", 254), integer("privCode", Dir::InOut)}));
    s.onCall("ZORDEFINEPRIVILEGE", definePrivilege);
    auto collection = [](const char* code) {
        std::vector<Marker> m = named(integer(code, Dir::InOut));
        m.push_back(smallint("count"));
        for (const Marker& p : streamPair("codes", Dir::In)) m.push_back(p);
        return m;
    };
    s.define(Procedure::withCommon("ZORDEFINEPRIVGROUP", collection("groupCode")));
    s.onCall("ZORDEFINEPRIVGROUP", defineCollection(kPrivGroups));
    s.define(Procedure::withCommon("ZORLISTPRIVGROUP", {integer("groupCode"), chr("language", 3)}));
    s.onCall("ZORLISTPRIVGROUP", listPrivGroups);
    s.define(Procedure::withCommon("ZORLISTPRIVINGROUP", {integer("groupCode")}));
    s.onCall("ZORLISTPRIVINGROUP", listCodesOf("PRIVGROUPCODES"));

    s.define(Procedure::withCommon("ZORDEFINEPRIVSET", collection("setCode")));
    s.onCall("ZORDEFINEPRIVSET", defineCollection(kPrivSets));
    s.define(Procedure::withCommon("ZORLISTPRIVSET", {integer("domainID"), integer("setCode"), chr("language", 3)}));
    s.onCall("ZORLISTPRIVSET", listPrivSets);
    s.define(Procedure::withCommon("ZORLISTPRIVINSET", {integer("setCode")}));
    s.onCall("ZORLISTPRIVINSET", listCodesOf("PRIVSETCODES"));
});

}  // namespace

}  // namespace zorls
