// Family "config lists": the compiled access rights, the domains and the control parameters, each
// listed from a table of the server.
//
// Tables:
//   COMPILEDACL          (USERID text, ACLCODE integer, PRIVCODE integer): what each user may do
//                        under each access-control list; rebuilt by ZORCOMPILEACL (accesscontrol.cpp),
//                        read by ZORLISTCOMPILEDACL.
//   COMPILEDACLREFUSALS  (USERID text, RC, REASON, EXTRC, EXTREASON integers): users whose compiled
//                        rights ZORLISTCOMPILEDACL refuses to list, with the codes it answers;
//                        written by the tests.
//   DOMAINS              (DOMAINID integer, LANGUAGE text, NAME text, DESCRIPTION text): one row per
//                        domain and language; written by the domain define procedure, read by
//                        ZORLISTDOMAIN.
//   CNTRLPARAMS          one row per library server, its 32 values in the order of the columns of
//                        ZORLISTCNTRLPARM's result set (controlParameterColumns below):
//                         1 LIBSERVERID integer    2 NAME text             3 DESCRIPTION text
//                         4 LANGUAGE text          5 SYSSEGMENTID          6 SYSSEGMENTTHRESHOLD
//                         7 ACLBINDINGLEVEL        8 LIBRARYACLCODE        9 PUBACCESSENABLED
//                        10 DFLTACLCHOICE         11 SMSCHOICE            12 TRACELEVEL
//                        13 MAXUSERS              14 MAXUSERACTION        15 CURRENTUSERS
//                        16 MAXLOGONRETRY         17 PASSWORDDURATION     18 SYSADMINEVENTFLAG
//                        19 SYSTEMFLAG            20 RUKUSERID text/NULL  21 DATABASENAME text
//                        22 DBSCHEMANAME text     23 TRACEFILENAME text/NULL
//                        24 ENCRYPTIONKEY text    25 MAXRESULTSETSIZE     26 DATABASETYPE
//                        27 PLATFORM              28 TRUSTEDLOGON         29 SYSTIMEOUT
//                        30 RMSTATUSINTERVAL      31 RMSTATUSTIMEOUT      32 RUKINTERVAL
//                        (integers where no type is named), then a 33rd column that the list
//                        leaves out: 33 RUKPASSWORD text (the password as decoded, "" for none).
//                        Written by ZORDEFINECNTRLPARM and ZORDEFCNTRLPARMS (cntrlparams.cpp), read
//                        by ZORLISTCNTRLPARM. Each value is answered as stored, a NULL included, so
//                        that a test can put a NULL into any column.
//
// Procedures:
//   ZORLISTCOMPILEDACL  10 user id CHAR(32), 11 number of codes SMALLINT, 12/13 the codes as a data
//                       stream (one LONG element 136 per code): the COMPILEDACL rows of the user
//                       under those codes, in table order. A user of COMPILEDACLREFUSALS is refused
//                       with its codes; a stream whose elements are not exactly the number of codes
//                       announced is refused with kInvalidRequest.
//   ZORLISTDOMAIN       10 domain id INTEGER (negative: all), 11 language CHAR(3): the domains in
//                       that language (DOMAINID, NAME, DESCRIPTION, LANGUAGE).
//   ZORLISTCNTRLPARM    10 library server id INTEGER (negative: every server), 11 language CHAR(3):
//                       the CNTRLPARAMS rows of that server, whatever the language (each row names
//                       its own).
// User ids and language codes are compared without regard to case. A list without a matching row
// opens an empty result set: the codes of an empty list are the client's.
#include <algorithm>
#include <string>
#include <vector>

#include "cells.h"
#include "libserver.h"

namespace zorls {

namespace {

using namespace sig;
using namespace cells;

constexpr int16_t kAclCodeElement = 136;

// ---- compiled access rights ----

void listCompiledACL(Call& c) {
    const std::string user = textOf(c.in(10));
    for (const Row& r : c.tables().rows("COMPILEDACLREFUSALS")) {
        if (!same(r.at(0), user)) continue;
        c.setCodes(static_cast<int32_t>(r.at(1).integer()), static_cast<int32_t>(r.at(2).integer()),
                   static_cast<int32_t>(r.at(3).integer()), static_cast<int32_t>(r.at(4).integer()));
        return;
    }
    const int64_t count = c.in(11).integer();
    std::vector<int64_t> codes;
    try {
        stream::Reader in = c.reader(12);
        for (int64_t i = 0; i < count; ++i) codes.push_back(in.i32(kAclCodeElement));
        in.expectEnd();
    } catch (const stream::Error&) {
        codes.clear();
    }
    if (codes.empty()) {
        c.setCodes(kInvalidRequest);
        return;
    }
    ResultSet rs{{Column::varchar("USERID", 32), Column::integer("ACLCODE"), Column::integer("PRIVCODE")}, {}};
    for (const Row& r : c.tables().rows("COMPILEDACL")) {
        if (!same(r.at(0), user) || std::find(codes.begin(), codes.end(), r.at(1).integer()) == codes.end()) continue;
        rs.rows.push_back(r);
    }
    c.addResultSet(std::move(rs));
}

// ---- domains ----

void listDomains(Call& c) {
    const std::string language = textOf(c.in(11));
    ResultSet rs{{Column::integer("DOMAINID"), Column::varchar("NAME", 32), Column::varchar("DESCRIPTION", 254),
                  Column::chr("LANGUAGE", 3)},
                 {}};
    for (const Row& d : c.tables().rows("DOMAINS")) {
        if (takes(c.in(10), d.at(0)) && same(d.at(1), language))
            rs.rows.push_back({d.at(0), d.at(2), d.at(3), d.at(1)});
    }
    c.addResultSet(std::move(rs));
}

// ---- control parameters ----

std::vector<Column> controlParameterColumns() {
    auto small = [](const char* name) { return Column::smallint(name); };
    return {Column::integer("LIBSERVERID"), Column::varchar("NAME", 32), Column::varchar("DESCRIPTION", 254),
            Column::chr("LANGUAGE", 3), small("SYSSEGMENTID"), Column::integer("SYSSEGMENTTHRESHOLD"),
            small("ACLBINDINGLEVEL"), Column::integer("LIBRARYACLCODE"), small("PUBACCESSENABLED"),
            small("DFLTACLCHOICE"), small("SMSCHOICE"), small("TRACELEVEL"), Column::integer("MAXUSERS"),
            small("MAXUSERACTION"), Column::integer("CURRENTUSERS"), small("MAXLOGONRETRY"),
            small("PASSWORDDURATION"), small("SYSADMINEVENTFLAG"), small("SYSTEMFLAG"),
            Column::varchar("RUKUSERID", 32), Column::varchar("DATABASENAME", 128),
            Column::varchar("DBSCHEMANAME", 128), Column::varchar("TRACEFILENAME", 128),
            Column::varchar("ENCRYPTIONKEY", 128), Column::integer("MAXRESULTSETSIZE"), small("DATABASETYPE"),
            small("PLATFORM"), small("TRUSTEDLOGON"), small("SYSTIMEOUT"), small("RMSTATUSINTERVAL"),
            small("RMSTATUSTIMEOUT"), small("RUKINTERVAL")};
}

void listControlParameters(Call& c) {
    ResultSet rs{controlParameterColumns(), {}};
    for (const Row& p : c.tables().rows("CNTRLPARAMS")) {
        if (!takes(c.in(10), p.at(0))) continue;
        Row row(rs.columns.size());
        for (size_t k = 0; k < row.size(); ++k) row[k] = cell(p, k);
        rs.rows.push_back(std::move(row));
    }
    c.addResultSet(std::move(rs));
}

const Family family("config lists", [](Server& s) {
    std::vector<Marker> compiled{chr("userID", 32), smallint("numOfACLCode")};
    for (Marker m : streamPair("aclCodes", Dir::In)) compiled.push_back(std::move(m));
    s.define(Procedure::withCommon("ZORLISTCOMPILEDACL", std::move(compiled)));
    s.onCall("ZORLISTCOMPILEDACL", listCompiledACL);
    s.define(Procedure::withCommon("ZORLISTDOMAIN", {integer("domainID"), chr("language", 3)}));
    s.onCall("ZORLISTDOMAIN", listDomains);
    s.define(Procedure::withCommon("ZORLISTCNTRLPARM", {integer("libServerID"), chr("language", 3)}));
    s.onCall("ZORLISTCNTRLPARM", listControlParameters);
});

}  // namespace

}  // namespace zorls
