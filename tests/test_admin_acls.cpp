// Access-control lists and domains: both definitions through one table of cases, the assignments of
// ACLs and privilege sets to a domain, and the ACL list in its three shapes with the per-database
// cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lists_fixture.h"
#include "runtime/stream.h"

namespace {

using namespace listtest;

using ACLs = Listed<_ZORACLINFO_STRUCT>;

// Holds the small world that the expected rows and counts of all the tests below are computed
// from, plus helpers that look at a procedure's last execution. Changing a seeded row changes
// expected values in several tests at once.
class ACLTest : public ListTest {
protected:
    void seed() override {
        // Code 1000 exists in two languages, so a list in ENU has two ACLs and one in FRA has a
        // single one.
        server.setTable("ACLS", {{1000, "ENU", "Readers", "May read"},
                                 {1001, "ENU", "Writers", "May write"},
                                 {1000, "FRA", "Lecteurs", "Peuvent lire"}});
        server.setTable("DOMAINS", {{5, "ENU", "Sales", "The sales team"},
                                    {6, "ENU", "Legal", "Lawyers"},
                                    {7, "ENU", "Archive", "Nothing assigned"}});
        // ACL 1001 belongs to two domains and 1000 to one, which makes three rows when ACLs are
        // listed across all domains. Domain 7 has none, so assignments can be added to it and a
        // delete from it must fail.
        server.setTable("DOMAINACLS", {{5, 1000}, {5, 1001}, {6, 1001}});
        server.setTable("PRIVSETS", {{30, "ENU", "ReadOnly", "Read only"}, {31, "ENU", "All", "Everything"}});
        server.setTable("GROUPS", {{"CLERKS", "Clerks", 5}});
        // Three entries for 1001, two users and a group. Listed for one domain they give 3 rows,
        // and across domains 5 and 6 they give 3 * 2 = 6.
        server.setTable("ACLENTRIES", {{1001, 1, "ADMIN", 31},
                                       {1001, 1, "BOB", 30},
                                       {1001, zorls::kEntryGroup, "CLERKS", 30},
                                       {1000, 1, "BOB", 31}});
    }

    // The direction the last execution of `procedure` bound `marker` with.
    SQLSMALLINT direction(const std::string& procedure, int marker) const {
        // A procedure that was not executed and a marker that was not bound both give 0, which
        // matches neither SQL_PARAM_INPUT nor SQL_PARAM_OUTPUT, so the caller's comparison fails.
        // If a marker was bound more than once, the last binding counts.
        const zorls::Event* e = server.log().lastExecute(procedure);
        SQLSMALLINT io = 0;
        if (e == nullptr) return io;
        for (const zorls::Binding& b : server.log().bindings(e->statement))
            if (b.marker == marker) io = b.ioType;
        return io;
    }
    // The exact stream halves of the last execution of `procedure` (CLOB at `clob`, BLOB after it).
    std::pair<Value, Value> streamSent(const std::string& procedure, int clob) const {
        // Markers count from 1 but inputs from 0: with the CLOB at marker 13, the CLOB is
        // inputs[12] and the BLOB, at marker 14, is inputs[13].
        const zorls::Event* e = server.log().lastExecute(procedure);
        if (e == nullptr) return {};
        return {e->inputs[clob - 1], e->inputs[clob]};
    }
    bool wrote(const std::string& text) const { return trace().find(" TIME " + text + "\n") != std::string::npos; }

    // The domain and code are references because ZORListACL may rewrite both through the pointers
    // it gets, and the shape test compares what they hold afterwards.
    ACLs list(const Session& s, int32_t& domain, int32_t& code, const char* language = "ENU") const {
        ACLs l;
        l.ret = ZORListACL(s.conn, s.session, &domain, &code, language, &l.rc);
        return l;
    }
    // For tests that don't look at the rewritten arguments: the call changes only this function's
    // own copies, so literals can be passed.
    ACLs list(int32_t domain, int32_t code, const char* language = "ENU") const {
        return list(admin, domain, code, language);
    }
};

// ---- ZORDefineACL and ZORDefineDomain ------------------------------------------------------------

using DefineFn = int32_t (*)(void*, void*, const short*, const char*, int32_t*, const char*, const char*,
                             _ZORRC_STRUCT*);

// What differs between the two define functions. They share one signature, so a single loop can
// drive both through the pointer and take the expected texts from here.
struct Kind {
    const char* function;
    const char* procedure;
    DefineFn define;
    const char* table;
    const char* codeMessage;
    const char* nameMessage;
    const char* descMessage;
    int32_t existing;  // a code the seeded table holds
};

const Kind kKinds[] = {
    {"ZORDefineACL", "ZORDEFINEACL", ZORDefineACL, "ACLS", "Invalid pointer to ACL Code",
     "Invalid pointer/length to ACL Name", "Invalid pointer/length to ACL Description", 1000},
    {"ZORDefineDomain", "ZORDEFINEDOMAIN", ZORDefineDomain, "DOMAINS", "Invalid pointer to Domain ID",
     "Invalid pointer/length to Domain Name", "Invalid pointer/length to Domain Description", 5},
};

// Each case ends in one of three ways: refused by the client with a message and nothing executed,
// refused by the server and rolled back, or carried out. The checks after the call split along
// these lines.
TEST_F(ACLTest, ACLsAndDomainsAreDefinedAlike) {
    // The limits from both sides: a name of 32 characters and a description of 254 are accepted,
    // while a name of 33 is refused.
    const std::string name32(32, 'n'), name33(33, 'n'), desc254(254, 'd');
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.function);
        // In the add case the caller's code 77 must not reach the server: marker 12 is bound for
        // output and its input is an empty Value. The same case passes an empty language, which
        // must go out as "ENU". For update and delete the code is an input and is sent as given.
        struct Case {
            const char* what;
            int16_t action;
            const char* language;
            bool codePtr;
            int32_t code;
            const char* name;
            const char* desc;
            int32_t rc;
            const char* message;       // the refusal's entry; nullptr: none
            std::vector<Value> sent;   // markers 10 to 14; empty: nothing executed
            SQLSMALLINT io12;
        } cases[] = {
            {"delete with NULL texts", 3, "ENU", true, k.existing, nullptr, nullptr, 0, nullptr,
             {3, "ENU", k.existing, Value(), Value()}, SQL_PARAM_INPUT},
            {"add", 1, "", true, 77, "New one", "Its description", 0, nullptr,
             {1, "ENU", Value(), "New one", "Its description"}, SQL_PARAM_OUTPUT},
            {"update of the longest texts", 2, "FRA", true, k.existing, name32.c_str(), desc254.c_str(), 0, nullptr,
             {2, "FRA", k.existing, Value(name32), Value(desc254)}, SQL_PARAM_INPUT},
            {"an empty description", 1, "ENU", true, 0, "Name", "", 7123, k.descMessage, {}, 0},
            {"a 33-character name", 2, "ENU", true, k.existing, name33.c_str(), "d", 7123, k.nameMessage, {}, 0},
            {"no name on add", 1, "ENU", true, 0, nullptr, "d", 7123, k.nameMessage, {}, 0},
            {"FR", 1, "FR", true, 0, "Name", "d", 7123, "Invalid length to language code", {}, 0},
            {"action 4", 4, "ENU", true, 0, "Name", "d", 7123, "Invalid value to psAction", {}, 0},
            {"no code", 3, "ENU", false, 0, nullptr, nullptr, 7123, k.codeMessage, {}, 0},
            {"an unknown code", 3, "ENU", true, 4242, nullptr, nullptr, zorls::kUnknownDefinition, nullptr,
             {3, "ENU", 4242, Value(), Value()}, SQL_PARAM_INPUT},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            restart();
            // Taken after the restart, so that the comparison below covers this case's call alone.
            const std::vector<Row> before = server.table(k.table);
            int16_t action = c.action;
            int32_t code = c.code;
            _ZORRC_STRUCT rc{};
            const int32_t ret = k.define(admin.conn, admin.session, &action, c.language, c.codePtr ? &code : nullptr,
                                         c.name, c.desc, &rc);
            EXPECT_EQ(ret, c.rc);
            EXPECT_EQ(rc.lRC, c.rc);
            EXPECT_EQ(sent(k.procedure), c.sent);
            // A refused argument must stop the call before anything is executed. The whole trace
            // is compared, so a second entry would fail the case as well.
            if (c.message != nullptr) {
                EXPECT_EQ(trace(), entry(k.function, c.message)) << "the message alone, at level 0";
                EXPECT_EQ(server.table(k.table), before);
                continue;
            }
            EXPECT_EQ(direction(k.procedure, 12), c.io12);
            EXPECT_EQ(server.log().unendedCalls(), "");
            // Reached by the code 4242, which the server does not know: the procedure was
            // executed, so the client has to roll back once, and the caller's variable keeps its
            // value.
            if (c.rc != 0) {
                EXPECT_EQ(code, c.code) << "nothing handed back";
                EXPECT_EQ(server.log().rollbacks(), 1);
                continue;
            }
            // Only an add returns a code, both through the pointer and in lParam1. The caller
            // passed 77, so a result of 1000 or more cannot be the old value left in place. For
            // update and delete lParam1 stays 0.
            if (c.action == ACTION_ADD) {
                EXPECT_GE(code, 1000);
                EXPECT_EQ(rc.lParam1, code);
                EXPECT_NE(code, k.existing);
            } else {
                EXPECT_EQ(code, c.code);
                EXPECT_EQ(rc.lParam1, 0);
            }
        }
    }
}

TEST_F(ACLTest, TheNewCodeIsHandedBackOnlyOnceCommitted) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.function);
        restart();
        level(ZOR_TRACE_DATA | ZOR_TRACE_FLOW);
        int16_t action = ACTION_ADD;
        int32_t code = 0;
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(k.define(admin.conn, admin.session, &action, "ENU", &code, "Auditors", "Read the books", &rc), 0);
        const int32_t added = code;
        EXPECT_EQ(rc.lParam1, added);
        // Read after the first add, so it includes that row and serves as the state the failed
        // second add must leave behind.
        std::vector<Row> expected = server.table(k.table);
        EXPECT_EQ(expected.back(), (Row{added, "ENU", "Auditors", "Read the books"}));

        // A failed commit: the server's code never reaches the caller.
        server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911));
        // Both outputs still hold the code of the first add. They are cleared so that the zeros
        // expected below show that the failed call wrote nothing.
        code = 0;
        rc = {};
        EXPECT_EQ(k.define(admin.conn, admin.session, &action, "ENU", &code, "Others", "Not kept", &rc), 7015);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(rc.lParam1, 0);
        EXPECT_EQ(server.table(k.table), expected);
    }
    // The entries of an add, exactly.
    restart();
    // All four low trace bits are on, so that the full sequence of entries can be compared. The
    // text includes the new code 1002, which follows the seeded 1000 and 1001, so the ACL table
    // must not still hold what the loop added.
    level(0x0F);
    int16_t action = ACTION_ADD;
    int32_t code = 0;
    _ZORRC_STRUCT rc{};
    // The NULL language is not refused: the trace notes an invalid pointer for it and the call
    // still succeeds.
    ASSERT_EQ(ZORDefineACL(admin.conn, admin.session, &action, nullptr, &code, "Auditors", "Read the books", &rc), 0);
    ASSERT_EQ(code, 1002);
    const char* f = "ZORDefineACL";
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Input") +
                           "   psAction          1\n"
                           "   pszLanguageCode   ZORTrace value 2 has invalid pointer\n\n"
                           "   plACLCode         0\n"
                           "   pszACLName        <Auditors>\n"
                           "   pszACLDescription <Read the books>\n" +
                           entry(f, "Call SP ZORdefine_ACL") + entry(f, "Output") + "   plACLCode         1002\n" +
                           entry(f, "MS msec ") + entry(f, "Exit rc=0"));
}

// ---- ZORDefineDomainACL and ZORDefineDomainPrivSet -----------------------------------------------

using AssignFn = int32_t (*)(void*, void*, const short*, const int32_t*, const short*, const int32_t*,
                             _ZORRC_STRUCT*);

struct AssignKind {
    const char* function;
    const char* procedure;
    AssignFn assign;
    const char* table;
    // The first byte of each element header in the BLOB. It differs between the two functions, and
    // the test also uses it to tell which kind of code to send.
    unsigned char element;
    const char* countMessage;
    const char* arrayMessage;
};

const AssignKind kAssignKinds[] = {
    {"ZORDefineDomainACL", "ZORDEFINEDOMAINACL", ZORDefineDomainACL, "DOMAINACLS", 136,
     "Invalid pointer/value to Num of ACL Code", "Invalid pointer to ACLCode Array"},
    {"ZORDefineDomainPrivSet", "ZORDEFDOMPRIVSET", ZORDefineDomainPrivSet, "DOMAINPRIVSETS", 156,
     "Invalid pointer/value to Num of PrivSet Code", "Invalid pointer to PrivSet Array"},
};

// The BLOB of a stream of LONG elements `element` with these values, computed by hand: the header
// (byte-order mark, CLOB used length 1, BLOB used length), then per value its 8-byte element header
// and its 4 bytes.
std::string longElements(unsigned char element, std::initializer_list<int32_t> values) {
    // The length 6 is needed because the literal contains zero bytes, at the first of which a
    // plain C string would end.
    std::string blob("\xFE\xFF\x01\x00\x00\x00", 6);
    // The used length counts the 10-byte header itself: no values give 10, and two values give 10
    // + 2 * 12 = 34.
    const auto used = static_cast<uint32_t>(10 + 12 * values.size());
    // Copied in the host's byte order, while the literal numbers here are spelled low byte first.
    // The two agree on a little-endian host.
    blob.append(reinterpret_cast<const char*>(&used), 4);
    for (int32_t v : values) {
        blob.append({static_cast<char>(element), 0, 3, 0, 4, 0, 0, 0});
        blob.append(reinterpret_cast<const char*>(&v), 4);
    }
    return blob;
}

TEST_F(ACLTest, AssignmentsCheckTheirCountAndArrayAndSendTheCodesInOrder) {
    NoAccessPage page;
    // Two codes fit before the page, so a count of 3 would make the call read past them. The
    // expected result is the array message, not a crash.
    int32_t* const lastTwoReadable = page.as<int32_t>() - 2;  // a third code would lie in the page
    for (const AssignKind& k : kAssignKinds) {
        SCOPED_TRACE(k.function);
        // The codes must exist in the table that belongs to the function, so the ACL function gets
        // 1000 and 1001 and the other gets privilege sets 30 and 31.
        const bool acls = k.element == 136;
        // The repeated code is not next to its twin, and the values are not in ascending order, so
        // sorting or dropping duplicates on the client would change the expected BLOB.
        const int32_t three[] = {acls ? 1001 : 31, acls ? 1000 : 30, acls ? 1001 : 31};
        const int32_t two[] = {acls ? 1000 : 30, acls ? 1001 : 31};
        // A count of -1 is the one negative value accepted. It needs no array and sends a stream
        // with no elements, only the 10 header bytes, whereas 0 and -2 are refused. Duplicates and
        // missing assignments are for the server to find, so those cases still expect a full
        // stream.
        struct Case {
            const char* what;
            int16_t action;
            int16_t count;
            const int32_t* array;
            int32_t rc;
            const char* message;
            std::string blob;  // empty: nothing executed
        } cases[] = {
            {"action 2", 2, 2, two, 7123, "Invalid value to psAction", ""},
            {"count 0", 1, 0, two, 7123, k.countMessage, ""},
            {"count -2", 1, -2, two, 7123, k.countMessage, ""},
            {"NULL array", 1, 2, nullptr, 7123, k.arrayMessage, ""},
            {"an array ending on an unreadable page", 1, 3, lastTwoReadable, 7123, k.arrayMessage, ""},
            {"-1 with a NULL array", 1, -1, nullptr, 0, nullptr, longElements(k.element, {})},
            {"the codes in order", 1, 2, two, 0, nullptr, longElements(k.element, {two[0], two[1]})},
            {"a code twice", 1, 3, three, zorls::kDuplicateName, nullptr,
             longElements(k.element, {three[0], three[1], three[2]})},
            {"delete of what domain 7 lacks", 3, 2, two, zorls::kUnknownDefinition, nullptr,
             longElements(k.element, {two[0], two[1]})},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            restart();
            int16_t action = c.action, count = c.count;
            int32_t domain = 7;
            const std::vector<Row> before = server.table(k.table);
            _ZORRC_STRUCT rc{};
            EXPECT_EQ(k.assign(admin.conn, admin.session, &action, &domain, &count, c.array, &rc), c.rc);
            EXPECT_EQ(rc.lRC, c.rc);
            // Checks of the action, count and array come before any contact with the server, so
            // the call log must be empty.
            if (c.message != nullptr) {
                EXPECT_EQ(trace(), entry(k.function, c.message));
                EXPECT_TRUE(server.log().calls().empty());
                continue;
            }
            EXPECT_EQ(sent(k.procedure).at(2), Value(c.count)) << "the count as given, -1 included";
            // The CLOB is a single zero byte, in agreement with the CLOB length of 1 in the BLOB's
            // header. The BLOB is compared byte for byte, which also fixes the order of the codes.
            EXPECT_EQ(streamSent(k.procedure, 13), std::make_pair(Value(std::string(1, '\0')), Value::binary(c.blob)));
            EXPECT_TRUE(server.streamErrors().empty());
            EXPECT_EQ(server.log().unendedCalls(), "");
            // Part of the codes may be valid, as in 1001, 1000, 1001, where only the third
            // repeats. The table must still be unchanged, so no partial assignment stays.
            if (c.rc != 0) {
                EXPECT_EQ(server.table(k.table), before);
            }
        }

        // Added, then deleted again: the server's table shows both.
        restart();
        int16_t action = ACTION_ADD, count = 2;
        int32_t domain = 7;
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(k.assign(admin.conn, admin.session, &action, &domain, &count, two, &rc), 0);
        std::vector<Row> assigned = server.table(k.table);
        EXPECT_EQ(assigned.end()[-2], (Row{7, two[0]}));
        EXPECT_EQ(assigned.end()[-1], (Row{7, two[1]}));
        action = ACTION_DELETE;
        // With a delete, -1 and no array removes all the assignments of the domain: both rows just
        // added must be gone although neither code is named.
        count = -1;
        ASSERT_EQ(k.assign(admin.conn, admin.session, &action, &domain, &count, nullptr, &rc), 0);
        for (const Row& r : server.table(k.table)) EXPECT_NE(r.at(0), Value(7));
    }
}

TEST_F(ACLTest, AStreamThatCannotBeBuiltEndsTheCallWithNothingLeft) {
    // 3000 codes take 10 + 3000 * 12 = 36010 bytes, more than the first buffer of 32700 but within
    // the 65400 that the growth asks for. The repeated code does not matter, as nothing reaches
    // the server.
    std::vector<int32_t> many(3000, 1000);  // more than a stream buffer holds
    for (const AssignKind& k : kAssignKinds) {
        SCOPED_TRACE(k.function);
        // With no allocation granted the CLOB buffer already fails, and only the stream's own
        // function writes an entry. With two granted, both buffers exist and the growth of the
        // BLOB fails, after which the calling function adds its entry too. The caller gets 7000
        // either way.
        struct Case {
            const char* what;
            int allocations;  // buffers had before one cannot be
            std::string trace;
        } cases[] = {
            {"no stream", 0,
             entry("ZORParmInitForBuildTr", "Parse/Build") + "   --> < Init  -> Error allocating clob; size: 32700>\n"},
            {"no room to grow", 2,
             entry("ZORParmStore", "Parse/Build") + "   --> < Init -> Error reallocating blob; size: 65400>\n" +
                 entry(k.function, "Data stream build error") +
                 "   lRC=7000  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_NO_MEMORY>\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            restart();
            int16_t action = ACTION_ADD, count = static_cast<int16_t>(many.size());
            int32_t domain = 7;
            _ZORRC_STRUCT rc{};
            // The limit is set just before the call and lifted with -1 right after it, so that it
            // does not carry over into later cases.
            zor::streamAllocationSeam(0, c.allocations);
            EXPECT_EQ(k.assign(admin.conn, admin.session, &action, &domain, &count, many.data(), &rc), 7000);
            zor::streamAllocationSeam(0, -1);
            EXPECT_EQ(rc.lRC, 7000);
            EXPECT_EQ(trace(), c.trace);
            EXPECT_TRUE(server.log().calls().empty());
            EXPECT_EQ(server.liveHandles().stmt, 1) << "the call's statement is gone";
        }
    }
}

// ---- ZORListACL ------------------------------------------------------------------------------------

TEST_F(ACLTest, TheRewrittenArgumentsChooseTheShape) {
    // Domain 0 lists ACLs alone (4 columns), a domain without a code lists ACLs with their domains
    // (7), and a domain with a code lists the entries of that ACL (13). Negative values stand for
    // all and are rewritten to -1, as -7 and -3 are here.
    struct Case {
        const char* what;
        int32_t domain, code;
        int32_t domainAfter, codeAfter;
        size_t columns;
        std::vector<std::string> names;
    } cases[] = {
        {"domain -7", -7, -1, -1, -1, 7, {"Readers", "Writers", "Writers"}},
        {"domain 0, all", 0, -1, 0, -1, 4, {"Readers", "Writers"}},
        {"domain 0, a code", 0, 1001, 0, 1001, 4, {"Writers"}},
        {"domain 0, code -3", 0, -3, 0, -1, 4, {"Readers", "Writers"}},
        {"entries of 1001 in domain 5", 5, 1001, 5, 1001, 13, {"Writers", "Writers", "Writers"}},
        {"entries of 1001 in every domain", -2, 1001, -1, 1001, 13,
         {"Writers", "Writers", "Writers", "Writers", "Writers", "Writers"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Copies, because the call writes to them and the case keeps the expected values. The
        // server must be sent the rewritten values, not the ones given.
        int32_t domain = c.domain, code = c.code;
        ACLs l = list(admin, domain, code);
        ASSERT_EQ(l.ret, 0) << trace();
        EXPECT_EQ(domain, c.domainAfter);
        EXPECT_EQ(code, c.codeAfter);
        EXPECT_EQ(sent("ZORLISTACL"), (std::vector<Value>{c.domainAfter, c.codeAfter, "ENU"}));
        // The columns must be bound in order from 1 without gaps, so a 4-column shape expects 1,
        // 2, 3, 4.
        std::vector<int64_t> columns;
        for (size_t i = 1; i <= c.columns; ++i) columns.push_back(static_cast<int64_t>(i));
        EXPECT_EQ(boundColumns(), columns);
        std::vector<std::string> names;
        for (int i = 0; i < l.count(); ++i) names.push_back(l[i].szACLName);
        EXPECT_EQ(names, c.names);
        release(l.rows());
    }

    // The entries of one list, field by field: a user, a user, a group.
    restart();
    // The empty language is answered as "ENU", which the expected rows carry below.
    ACLs l = list(5, 1001, "");
    ASSERT_EQ(l.count(), 3);
    _ZORACLINFO_STRUCT want[3];
    // The rows are compared with memcmp, so padding and the bytes after each terminator count too.
    // The expected structs start from zeros, and the call has to return its rows equally cleared.
    std::memset(want, 0, sizeof want);
    // Only what varies between the three rows; the ACL, domain and language fields are the same in
    // each and are filled in the loop. The rows are expected in this order.
    const struct {
        int32_t set;
        const char* setName;
        const char* setDesc;
        int16_t kind;
        const char* id;
        const char* name;
    } entries[] = {{31, "All", "Everything", 1, "ADMIN", "Administrator"},
                   {30, "ReadOnly", "Read only", 1, "BOB", "Bob Builder"},
                   {30, "ReadOnly", "Read only", 2, "CLERKS", "Clerks"}};
    for (int i = 0; i < 3; ++i) {
        want[i].lStruct = ZOR_STRUCTID_ACLINFO;
        want[i].lACLCode = 1001;
        std::strcpy(want[i].szACLName, "Writers");
        std::strcpy(want[i].szACLDesc, "May write");
        want[i].lPrivSetCode = entries[i].set;
        std::strcpy(want[i].szPrivSetName, entries[i].setName);
        std::strcpy(want[i].szPrivSetDesc, entries[i].setDesc);
        want[i].sUserKind = entries[i].kind;
        std::strcpy(want[i].szUserID, entries[i].id);
        std::strcpy(want[i].szUserName, entries[i].name);
        want[i].lDomainID = 5;
        std::strcpy(want[i].szDomainName, "Sales");
        std::strcpy(want[i].szDomainDesc, "The sales team");
        std::strcpy(want[i].szLanguageCode, "ENU");
        EXPECT_EQ(std::memcmp(&l[i], &want[i], sizeof want[i]), 0) << i;
    }
    release(l.rows());
}

TEST_F(ACLTest, RowsComeBackExactlyInTheRequestsLanguage) {
    std::vector<Row> acls;
    // The last of the 21 rows stores its language in lower case. It must still be found for "FRA"
    // and come back with the request's spelling.
    for (int i = 0; i < 21; ++i)
        acls.push_back({2000 + i, i == 20 ? "fra" : "FRA", "ACL" + std::to_string(i), "Desc " + std::to_string(i)});
    server.setTable("ACLS", acls);
    ACLs l = list(0, -1, "FRA");
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(l.count(), 21);
    for (int i = 0; i < 21; ++i) {
        _ZORACLINFO_STRUCT want;
        std::memset(&want, 0, sizeof want);
        want.lStruct = ZOR_STRUCTID_ACLINFO;
        want.lACLCode = 2000 + i;
        std::strcpy(want.szACLName, ("ACL" + std::to_string(i)).c_str());
        std::strcpy(want.szACLDesc, ("Desc " + std::to_string(i)).c_str());
        std::strcpy(want.szLanguageCode, "FRA");  // the request's, whatever the row says
        EXPECT_EQ(std::memcmp(&l[i], &want, sizeof want), 0) << i;
    }
    release(l.rows());

    // A name longer than its field is cut to it and terminated; the row stands.
    restart();
    // The reply is scripted because the name has to be wider than the client's field: 40
    // characters for room of 32 and a terminator. In ODBC a cut column makes the fetch return
    // SQL_SUCCESS_WITH_INFO, which must not end the list, so a second row follows.
    zorls::Reply longer;
    longer.resultSets = {{{zorls::Column::integer("ACLCODE"), zorls::Column::varchar("NAME", 40),
                           zorls::Column::varchar("DESCRIPTION", 254), zorls::Column::chr("LANGUAGE", 3)},
                          {{7, std::string(40, 'L'), "long", "ENU"}, {8, "short", "next", "ENU"}}}};
    server.onCall("ZORLISTACL", zorls::reply(longer));
    l = list(0, -1);
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(l.count(), 2);
    // The whole field is compared, terminator included, so this also fixes its size at 33 bytes.
    EXPECT_EQ(std::string(l[0].szACLName, sizeof l[0].szACLName), std::string(32, 'L') + '\0');
    EXPECT_STREQ(l[1].szACLName, "short");
    release(l.rows());
}

TEST_F(ACLTest, FailuresAndEmptyListsHandNothingBack) {
    // The last two codes of a block are the SQL return code and the native error of the injected
    // fault. The failure at row 2 comes after one good row, which must be dropped. An empty list
    // is no SQL failure: the call commits and only then reports an invalid parameter.
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        int32_t code;
        Codes block;
        const char* name;
        int rollbacks, commits;
        const char* message;  // at the flow level; nullptr: none
    } cases[] = {
        {"fetch of row 2", {Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(2)}, -1, {7015, 0, SQL_ERROR, -30081},
         "ZOR_RC_SQL_ERROR", 1, 0, nullptr},
        {"execute", {Fault(Step::Execute, SQL_ERROR, "42884", -440)}, -1, {7015, 0, SQL_ERROR, -440},
         "ZOR_RC_SQL_ERROR", 1, 0, nullptr},
        {"no row", {}, 4242, {7123, 0, 0, 0}, "ZOR_RC_INVALID_PARAMETER", 0, 1, "Invalid ACL Code = no return"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        for (const Fault& f : c.faults) server.inject(f);
        level(ZOR_TRACE_FLOW);
        // Drops what earlier calls wrote, so that the entries searched for below come from this
        // list call.
        clearLog();
        // The session may already have entries, so the check after the call compares with this
        // count and not with 0.
        const int registered = sessionEntries(admin);
        ACLs l = list(0, c.code);
        EXPECT_EQ(l.ret, c.block.rc);
        EXPECT_EQ(l.rc.lReason, c.block.reason);
        EXPECT_EQ(l.rc.lExtRC, c.block.extRc);
        EXPECT_EQ(l.rc.lExtReason, c.block.extReason);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(l.rc.lParam1, 0);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().unendedCalls(), "");
        EXPECT_EQ(sessionEntries(admin), registered) << "nothing registered";
        EXPECT_EQ(databaseEntries(), 0) << "nothing cached";
        const std::string t = trace();
        // Searched for within the trace, because at the flow level other entries surround it.
        EXPECT_NE(t.find(exitEntry("ZORListACL", c.block.rc, c.block.reason, c.block.extRc, c.block.extReason, c.name)),
                  std::string::npos)
            << t;
        if (c.message != nullptr) {
            EXPECT_NE(t.find(entry("ZORListACL", c.message)), std::string::npos) << t;
        }
        EXPECT_EQ(server.liveHandles().stmt, 1) << "the call's own statement is gone";
    }
}

TEST_F(ACLTest, TheTraceShowsEachRowAsFetched) {
    level(0x0F);
    // The connection's statement handle is noted to show that the list call leaves it alone and
    // works on another one.
    void* const hstmt = admin.conn->hstmt;
    ACLs l = list(0, -1);
    ASSERT_EQ(l.ret, 0);
    EXPECT_EQ(admin.conn->hstmt, hstmt) << "a statement of the call's own";
    const char* f = "ZORListACL";
    // The cache is searched before the procedure is called, even when it holds nothing yet. The
    // row lines stand between the fetch entry and the exit, and the seeded French row is not among
    // them.
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Input") +
                           "   plDomainID      0\n   plACLCode       -1\n   pszLanguageCode <ENU>\n" +
                           entry(f, "Search cache") + entry(f, "Call SP ") + entry(f, "SQLFetch ACL List") +
                           "   ACLCode 1000  ACLName Readers  ACLDesc May read  Language ENU\n"
                           "   ACLCode 1001  ACLName Writers  ACLDesc May write  Language ENU\n" +
                           entry(f, "MS msec ") + entry(f, "Exit rc=0"));
    release(l.rows());
}

TEST_F(ACLTest, TheCacheAnswersARequestAsTheServerAnsweredIt) {
    // All ACLs: each row an entry of its own, and the whole list.
    ACLs all = list(0, -1);
    ASSERT_EQ(all.ret, 0);
    // Two ENU rows kept singly plus the list as a whole make 3 entries. The single ones are what
    // lets the next request, for code 1001 alone, be answered without a call.
    EXPECT_EQ(databaseEntries(), 3);
    EXPECT_EQ(admin.conn->lCachedACL, 1);
    ACLs one = list(0, 1001);
    ASSERT_EQ(one.ret, 0);
    EXPECT_EQ(calls("ZORLISTACL"), 1) << "a hit of one row";
    ASSERT_EQ(one.count(), 1);
    EXPECT_EQ(std::memcmp(&one[0], &all[1], sizeof one[0]), 0);

    // The entries of one list: kept whole, answered whole.
    ACLs entries = list(5, 1001);
    ASSERT_EQ(entries.count(), 3);
    // The call count stays at 2, one for the full list and one for the entries of 1001. The rows
    // are equal but at another address: each caller gets a copy to release.
    ACLs again = list(5, 1001);
    EXPECT_EQ(calls("ZORLISTACL"), 2);
    ASSERT_EQ(again.count(), 3);
    EXPECT_NE(again.rows(), entries.rows());
    EXPECT_EQ(std::memcmp(again.rows(), entries.rows(), 3 * sizeof(_ZORACLINFO_STRUCT)), 0);

    // A copy freed leaves the cache whole.
    std::vector<_ZORACLINFO_STRUCT> kept(entries.rows(), entries.rows() + 3);
    release(entries.rows());
    release(again.rows());
    ACLs third = list(5, 1001);
    EXPECT_EQ(calls("ZORLISTACL"), 2);
    ASSERT_EQ(third.count(), 3);
    EXPECT_EQ(std::memcmp(third.rows(), kept.data(), 3 * sizeof(_ZORACLINFO_STRUCT)), 0);
    release(third.rows());

    // What another shape, domain, language or user asks is the server's to answer.
    Session bob = open("BOB");
    // Each request differs from the cached ones in one respect at least and must cost exactly one
    // call. The order matters: the single French code comes before the French list, because a list
    // also caches its rows one by one and would then answer that code itself.
    struct Request {
        const char* what;
        const Session* who;
        int32_t domain, code;
        const char* language;
        int rows;
    } requests[] = {
        {"the ACLs of domain 5", &admin, 5, -1, "ENU", 2},
        {"the entries of 1001 in domain 6", &admin, 6, 1001, "ENU", 3},
        {"the entries of 1001 in every domain", &admin, -1, 1001, "ENU", 6},
        {"one French code", &admin, 0, 1000, "FRA", 1},
        {"French", &admin, 0, -1, "FRA", 1},
        {"another user", &bob, 0, 1001, "ENU", 1},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.what);
        const int before = calls("ZORLISTACL");
        int32_t domain = r.domain, code = r.code;
        ACLs l = list(*r.who, domain, code, r.language);
        EXPECT_EQ(calls("ZORLISTACL") - before, 1);
        EXPECT_EQ(l.count(), r.rows);
        // Released through the session that asked, as Bob's rows belong to his session and not to
        // the administrator's.
        if (l.rows()) release(*r.who, l.rows());
    }
    close(bob);
    release(all.rows());
    release(one.rows());
}

}  // namespace
