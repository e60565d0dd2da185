// Connections: the SQL/CLI calls of a connect, the connect string, the SQL path, failures and their
// clean-up, the table of databases that share a cache, and the disconnect.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libserver.h"
#include "runtime/connect.h"
#include "server_fixture.h"
#include "zorclient.h"

namespace {

using zorls::Fault;
using zorls::LiveHandles;
using zorls::Step;

// Every helper goes through the public calls ZORConnect and ZORDisconnect, while the table of
// databases is read directly through zor::databaseTable(). A record returned by connect() has to
// be handed to disconnect() before a test ends, because several tests finish by asserting that no
// handle is live or that no slot is taken.
class ConnectTest : public zortest::ServerTest {
protected:
    // Uses EXPECT and not ASSERT, since a gtest ASSERT can only stand in a function that returns
    // void. After a failed connect the helper therefore still returns, with the null pointer left
    // in pParam1, so a test should check the result before it reads the record.
    _ZORCONNECTSTRUCT* connect(const char* db = "ZORTEST", const char* user = "user", const char* pw = "pw",
                               const char* newPw = nullptr, unsigned char cache = 0) {
        _ZORRC_STRUCT rc{};
        int32_t r = ZORConnect(db, user, pw, newPw, cache, &rc);
        EXPECT_EQ(r, 0) << db;
        EXPECT_EQ(rc.lRC, 0);
        return static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
    }
    // The ASSERT leaves this helper only; the calling test goes on even when the disconnect fails.
    void disconnect(_ZORCONNECTSTRUCT* c) {
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(ZORDisconnect(c, &rc), 0);
    }
    // The slot of the table that holds `name`, -1 when none.
    static int slotOf(const char* name) {
        // The table may not exist yet, in which case no name is held and the answer is -1.
        const zor::_GLOBALSTRUCT* g = zor::databaseTable();
        if (!g) return -1;
        // An empty first character marks a free slot. The comparison is exact and the first match
        // wins, so a name stored in shortened form is not found by its full spelling.
        for (int i = 0; i < zor::kMaxDatabases; ++i)
            if (g->szDBName[i][0] && std::strcmp(g->szDBName[i], name) == 0) return i;
        return -1;
    }
    static int takenSlots() {
        const zor::_GLOBALSTRUCT* g = zor::databaseTable();
        int n = 0;
        // A null table ends the loop at once and gives 0. Otherwise the comparison adds 1 for each
        // slot whose name is not empty.
        for (int i = 0; g && i < zor::kMaxDatabases; ++i) n += g->szDBName[i][0] != 0;
        return n;
    }
};

// Follows one connect from the record it returns, through the attributes and statements the server
// saw, to the release of the handles.
TEST_F(ConnectTest, NewConnectionRecordAndSqlCalls) {
    _ZORCONNECTSTRUCT* c = connect("ZORTEST", "user", "pw", nullptr, 3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->lStructID, ZOR_STRUCTID_CONNECTION);
    EXPECT_EQ(c->lStructSize, static_cast<int32_t>(sizeof(_ZORCONNECTSTRUCT)));
    // The cache argument is kept as the number given, 3 here, and not reduced to a yes or no.
    EXPECT_EQ(c->sEnableCaching, 3);
    EXPECT_NE(c->henv, nullptr);
    EXPECT_NE(c->hdbc, nullptr);
    EXPECT_NE(c->hstmt, nullptr);
    EXPECT_STREQ(c->szDBName, "") << "the record does not keep the name";
    EXPECT_STREQ(c->szTraceFile, "");
    EXPECT_EQ(c->sTraceClientLevel, 0);
    EXPECT_NE(c->pGlobalCacheControl, nullptr);

    const zorls::ConnectionInfo& info = server.lastConnection();
    ASSERT_TRUE(info.autocommit.has_value());
    // Manual commit has to be in force before the connect, so that the first statement on the
    // connection, the SET PATH, already runs without autocommit. Setting it again afterwards would
    // be a needless extra call, which the third check rules out.
    EXPECT_EQ(*info.autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
    EXPECT_TRUE(info.autocommitSetBeforeConnect);
    EXPECT_FALSE(info.autocommitSetAfterConnect);
    // Compares the whole list, so one additional statement during the connect would fail here. The
    // user is "user" but the path ends in "ZORADMIN": the schema is not taken from the user name.
    EXPECT_EQ(server.log().statements(), std::vector<std::string>{"SET PATH = SYSKEL, SYSFUN, \"ZORADMIN\""});
    EXPECT_EQ(info.path, (std::vector<std::string>{"SYSKEL", "SYSFUN", "ZORADMIN"}));
    EXPECT_EQ(server.log().commits(), 0) << "no commit follows the path";

    disconnect(c);
    EXPECT_EQ(server.liveHandles(), (LiveHandles{0, 0, 0}));
    EXPECT_FALSE(zortest::fileExists(cwd.file("ZOR.LOG"))) << "nothing traced, nothing failed";
}

// The cases show the rule: a value is put in braces when it holds a semicolon or starts with an
// opening brace, and inside the braces each closing brace is doubled. So {x} becomes {{x}}}, and
// n;}w becomes {n;}}w}, while p}w stays as it is. Without braces, the password a;AUTOCOMMIT=1
// would bring in a keyword of its own. A new password that is null or empty leaves NEWPWD out
// altogether.
TEST_F(ConnectTest, ConnectStringQuotesEveryValueThatCouldChangeAKeyword) {
    struct Case {
        const char* user;
        const char* pw;
        const char* newPw;
        const char* expected;
    } cases[] = {
        {"user", "pw", nullptr, "DSN=ZORTEST;UID=user;PWD=pw;AUTOCOMMIT=0;CONNECTTYPE=1;"},
        {"user", "pw", "", "DSN=ZORTEST;UID=user;PWD=pw;AUTOCOMMIT=0;CONNECTTYPE=1;"},
        {"user", "pw", "new", "DSN=ZORTEST;UID=user;PWD=pw;NEWPWD=new;AUTOCOMMIT=0;CONNECTTYPE=1;"},
        {"", "", nullptr, "DSN=ZORTEST;UID=;PWD=;AUTOCOMMIT=0;CONNECTTYPE=1;"},
        {"user", "a;AUTOCOMMIT=1", nullptr, "DSN=ZORTEST;UID=user;PWD={a;AUTOCOMMIT=1};AUTOCOMMIT=0;CONNECTTYPE=1;"},
        {"user", "{x}", nullptr, "DSN=ZORTEST;UID=user;PWD={{x}}};AUTOCOMMIT=0;CONNECTTYPE=1;"},
        {"user", "p}w", nullptr, "DSN=ZORTEST;UID=user;PWD=p}w;AUTOCOMMIT=0;CONNECTTYPE=1;"},
        {"us;er", "pw", "n;}w", "DSN=ZORTEST;UID={us;er};PWD=pw;NEWPWD={n;}}w};AUTOCOMMIT=0;CONNECTTYPE=1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Checks the builder alone first; the connect below then proves that the server's parser
        // gets the original values back from the same string.
        EXPECT_EQ(zor::connectString("ZORTEST", c.user, c.pw, c.newPw), c.expected);
        // A fresh server per case makes lastConnection() belong to this case.
        server.reset();
        _ZORCONNECTSTRUCT* conn = connect("ZORTEST", c.user, c.pw, c.newPw);
        ASSERT_NE(conn, nullptr);
        const zorls::ConnectionInfo& info = server.lastConnection();
        EXPECT_EQ(info.connectString, c.expected);
        EXPECT_EQ(info.key("UID"), c.user);
        EXPECT_EQ(info.key("PWD"), c.pw);
        // A keyword that is absent reads as an empty text, which covers both the null and the
        // empty new password.
        EXPECT_EQ(info.key("NEWPWD"), c.newPw ? c.newPw : "");
        EXPECT_EQ(info.key("AUTOCOMMIT"), "0");
        disconnect(conn);
    }
}

// A null name and an empty one are treated alike: refused before any handle is allocated, with the
// result block cleared and one trace entry each.
TEST_F(ConnectTest, EmptyDatabaseNameIsRefusedAndLogged) {
    for (const char* db : {static_cast<const char*>(nullptr), ""}) {
        _ZORRC_STRUCT rc;
        // Filling the block with a non-zero byte makes the clearing visible; a block that was zero
        // from the start would pass even if the call never touched it.
        std::memset(&rc, 0x7F, sizeof rc);
        EXPECT_EQ(ZORConnect(db, "u", "p", nullptr, 0, &rc), ZOR_RC_INVALID_PARAMETER);
        EXPECT_EQ(rc.lRC, ZOR_RC_INVALID_PARAMETER);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(rc.pApplData, nullptr) << "the block was cleared";
    }
    // Line number, thread, process and time differ from run to run, so they are replaced by fixed
    // words before the exact comparison.
    std::string log = zortest::normalizeTrace(traceFile());
    std::string entry = "ZORConnect              LINE tid=T pid=P TIME pszDBName required\n";
    EXPECT_EQ(log, entry + entry);
    EXPECT_EQ(server.connections().size(), 0u) << "no SQL/CLI call was made";

    // Without a result block there is nowhere to report to, so only the return value carries the
    // code, even though the other arguments are valid.
    EXPECT_EQ(ZORConnect("ZORTEST", "u", "p", nullptr, 0, nullptr), ZOR_RC_INVALID_RC_STRUCT);
}

// The native code picks the result: -1403 gives 7127, -30083 gives 7159, -1032 gives 7165 and the
// others here give 7015. lExtRC holds the return code of the SQL/CLI call and lExtReason the
// native code. A connect that succeeds with information counts as a failure too, so native code 77
// ends in 7015 with lExtRC 1.
TEST_F(ConnectTest, FailuresReleaseEverything) {
    struct Case {
        const char* what;
        Fault fault;
        int32_t rc, reason, extRc, extReason;
    } cases[] = {
        {"auth", Fault(Step::Connect, SQL_ERROR, "08004", -1403), 7127, 0, -1, -1403},
        {"security", Fault(Step::Connect, SQL_ERROR, "08001", -30083), 7159, 0, -1, -30083},
        {"no database manager", Fault(Step::Connect, SQL_ERROR, "08001", -1032), 7165, 0, -1, -1032},
        {"other native code", Fault(Step::Connect, SQL_ERROR, "08001", -1013), 7015, 0, -1, -1013},
        {"success with info", Fault(Step::Connect, SQL_SUCCESS_WITH_INFO, "01000", 77), 7015, 0, 1, 77},
        {"auth with info", Fault(Step::Connect, SQL_SUCCESS_WITH_INFO, "01000", -1403), 7127, 0, 1, -1403},
        {"SET PATH execute", Fault(Step::SetPath, SQL_ERROR, "42704", -204), 7015, 0, -1, -204},
        {"SET PATH prepare", Fault(Step::Prepare, SQL_ERROR, "42601", -104), 7015, 0, -1, -104},
        {"statement handle", Fault(Step::AllocStmt, SQL_ERROR, "HY001", -1), 7015, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.reset();
        server.inject(c.fault);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORConnect("ZORTEST", "u", "p", nullptr, 0, &rc), c.rc);
        EXPECT_EQ(rc.lRC, c.rc);
        EXPECT_EQ(rc.lReason, c.reason);
        EXPECT_EQ(rc.lExtRC, c.extRc);
        EXPECT_EQ(rc.lExtReason, c.extReason);
        EXPECT_EQ(rc.pParam1, nullptr);
        // Shows that the injected fault was really met, so the code above comes from the step the
        // case names.
        EXPECT_EQ(server.pendingFaults(), 0);
        EXPECT_EQ(server.liveHandles(), (LiveHandles{0, 0, 0}));
        ASSERT_FALSE(server.connections().empty());
        EXPECT_FALSE(server.lastConnection().connected) << "a half-made connection is disconnected";
        // Whichever step fails, the name must not stay in the table, or its count would never fall
        // back to zero.
        EXPECT_EQ(slotOf("ZORTEST"), -1) << "the table is unchanged";
    }
    // The trace file outlives server.reset(), so it holds the entries of all the cases. The line
    // with lExtRC=-1 comes from the first one, as "auth with info" reports 1.
    std::string log = traceFile();
    EXPECT_NE(log.find("sqlcode:       -1403"), std::string::npos);
    EXPECT_NE(log.find("lRC=7127  lReason=0  lExtRC=-1  lExtReason=-1403"), std::string::npos);
    EXPECT_EQ(log.find("PWD"), std::string::npos) << "the connect string is never traced";
}

// The schema goes into the statement as a delimited identifier, with each quote inside doubled:
// MY"SCHEMA is sent as "MY""SCHEMA", and the server reads the single quote back.
TEST_F(ConnectTest, SetPath2QuotesTheSchema) {
    _ZORCONNECTSTRUCT* c = connect();
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORSetPath2(c, c->hstmt, "MY\"SCHEMA", &rc), 0);
    EXPECT_EQ(server.log().statements().back(), "SET PATH = SYSKEL, SYSFUN, \"MY\"\"SCHEMA\"");
    EXPECT_EQ(server.lastConnection().path, (std::vector<std::string>{"SYSKEL", "SYSFUN", "MY\"SCHEMA"}));

    server.inject(Fault(Step::SetPath, SQL_ERROR, "42704", -204));
    EXPECT_EQ(ZORSetPath2(c, c->hstmt, "ZORADMIN", &rc), ZOR_RC_SQL_ERROR);
    EXPECT_EQ(rc.lExtRC, -1);
    EXPECT_EQ(rc.lExtReason, -204);

    _ZORRC_STRUCT untouched;
    // A pattern in every byte lets memcmp show that a refused connection leaves the caller's block
    // entirely alone, not even cleared.
    std::memset(&untouched, 0x33, sizeof untouched);
    _ZORRC_STRUCT copy = untouched;
    _ZOR_STRUCT_SESSION notAConnection{};
    // The record is real but carries the ID of another structure, so the refusal has to come from
    // comparing lStructID and not from a null check.
    notAConnection.lStructID = ZOR_STRUCTID_SESSION;
    EXPECT_EQ(ZORSetPath2(reinterpret_cast<_ZORCONNECTSTRUCT*>(&notAConnection), c->hstmt, "X", &copy),
              ZOR_RC_INVALID_CONNECTION_ID);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
    EXPECT_EQ(ZORSetPath2(c, c->hstmt, nullptr, &rc), ZOR_RC_INVALID_PARAMETER);
    disconnect(c);
}

// Connections to one database share a slot and its cache control, with a count of users. A slot's
// name field keeps 16 characters, so a 17-character name never equals what was stored and each
// connect with it takes a new slot.
TEST_F(ConnectTest, DatabasesShareSlotsByExactName) {
    const char* n16 = "DB_SIXTEEN_CHARS";   // 16 characters: stored whole
    const char* n17 = "DB_SEVENTEEN_CHRS";  // 17 characters: stored cut, never found again
    env.addDsn(n16);
    env.addDsn(n17);
    env.addDsn("zortest");
    ASSERT_EQ(std::strlen(n16), 16u);
    ASSERT_EQ(std::strlen(n17), 17u);

    _ZORCONNECTSTRUCT* a = connect("ZORTEST");
    _ZORCONNECTSTRUCT* b = connect("ZORTEST");
    // The index is remembered because the count is read again after the first disconnect.
    int slot = slotOf("ZORTEST");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(a->pGlobalCacheControl, b->pGlobalCacheControl);
    EXPECT_EQ(zor::databaseTable()->sCountConnection[slot], 2);
    EXPECT_STREQ(zor::databaseTable()->chStructID, "GLOBAL_STRUCT");

    _ZORCONNECTSTRUCT* lower = connect("zortest");
    EXPECT_NE(lower->pGlobalCacheControl, a->pGlobalCacheControl) << "names are compared case-sensitively";

    _ZORCONNECTSTRUCT* s1 = connect(n16);
    _ZORCONNECTSTRUCT* s2 = connect(n16);
    EXPECT_EQ(s1->pGlobalCacheControl, s2->pGlobalCacheControl);
    _ZORCONNECTSTRUCT* l1 = connect(n17);
    _ZORCONNECTSTRUCT* l2 = connect(n17);
    EXPECT_NE(l1->pGlobalCacheControl, l2->pGlobalCacheControl);
    // One slot each for ZORTEST, zortest and the 16-character name, plus two for the 17-character
    // name: 5 slots for seven connections.
    EXPECT_EQ(takenSlots(), 5);

    disconnect(a);
    EXPECT_EQ(zor::databaseTable()->sCountConnection[slot], 1) << "the first disconnect keeps the slot";
    disconnect(b);
    EXPECT_EQ(slotOf("ZORTEST"), -1) << "the last disconnect frees it";
    // The two slots with shortened names have to be freed as well, although a search by the full
    // name does not find them.
    for (auto* c : {lower, s1, s2, l1, l2}) disconnect(c);
    EXPECT_EQ(takenSlots(), 0);

    _ZORCONNECTSTRUCT* again = connect("ZORTEST");
    EXPECT_EQ(again->pGlobalCacheControl->pZORCache, nullptr) << "a new slot starts an empty cache";
    disconnect(again);
    EXPECT_EQ(server.liveHandles(), (LiveHandles{0, 0, 0}));
}

// A full table does not stop a connect. The connection works without a shared cache, so code that
// uses pGlobalCacheControl has to allow for null.
TEST_F(ConnectTest, FullTableConnectsWithoutCache) {
    std::vector<std::string> names;
    // One name more than there are slots, all different, so that no two connections share one.
    for (int i = 0; i < zor::kMaxDatabases + 1; ++i) {
        names.push_back("DB" + std::to_string(i));
        env.addDsn(names.back());
    }
    std::vector<_ZORCONNECTSTRUCT*> open;
    for (int i = 0; i < zor::kMaxDatabases; ++i) open.push_back(connect(names[i].c_str()));
    EXPECT_EQ(takenSlots(), zor::kMaxDatabases);
    _ZORCONNECTSTRUCT* extra = connect(names.back().c_str());
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->pGlobalCacheControl, nullptr);
    disconnect(extra);
    EXPECT_EQ(takenSlots(), zor::kMaxDatabases) << "a connection without a slot changes none";
    for (auto* c : open) disconnect(c);
    EXPECT_EQ(takenSlots(), 0);
}

// When SQLDisconnect fails, the record, its ID and the server connection stay as they were, so the
// caller can try again with the same pointer, as the end of this test does.
TEST_F(ConnectTest, FailedDisconnectKeepsTheConnection) {
    _ZORCONNECTSTRUCT* c = connect();
    server.inject(Fault(Step::Disconnect, SQL_ERROR, "08003", -900));
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORDisconnect(c, &rc), ZOR_RC_DISCONNECT_FAILED);
    EXPECT_EQ(rc.lRC, ZOR_RC_DISCONNECT_FAILED);
    EXPECT_EQ(rc.lReason, 0);
    // Unlike a failed connect, a failed disconnect leaves lExtRC at 0; only the native code is
    // passed on, in lExtReason.
    EXPECT_EQ(rc.lExtRC, 0);
    EXPECT_EQ(rc.lExtReason, -900);
    EXPECT_EQ(c->lStructID, ZOR_STRUCTID_CONNECTION);
    EXPECT_TRUE(server.lastConnection().connected);
    std::string log = traceFile();
    EXPECT_NE(log.find("sql statement: <Disconnect Error>"), std::string::npos);
    EXPECT_NE(log.find("lRC=7176  lReason=0  lExtRC=0  lExtReason=-900"), std::string::npos);

    _ZORRC_STRUCT untouched;
    std::memset(&untouched, 0x44, sizeof untouched);
    _ZORRC_STRUCT copy = untouched;
    _ZOR_STRUCT_SESSION notAConnection{};
    notAConnection.lStructID = ZOR_STRUCTID_SESSION;
    EXPECT_EQ(ZORDisconnect(&notAConnection, &copy), ZOR_RC_INVALID_CONNECTION_ID);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
    // With both pointers null the connection is reported, so it is checked first. The next call
    // has a valid connection but no result block, and it returns without disconnecting: the
    // disconnect below still finds the connection open.
    EXPECT_EQ(ZORDisconnect(nullptr, nullptr), ZOR_RC_INVALID_CONNECTION_PTR);
    EXPECT_EQ(ZORDisconnect(c, nullptr), ZOR_RC_INVALID_RC_STRUCT);

    disconnect(c);
    // The successful second attempt must not leave a transaction open at the moment it
    // disconnects.
    EXPECT_FALSE(server.lastConnection().disconnectedWithOpenTransaction);
    EXPECT_EQ(server.liveHandles(), (LiveHandles{0, 0, 0}));
}

// SQL_SUCCESS_WITH_INFO from a disconnect counts as success, the opposite of what a connect makes
// of it. Treating it as a failure would keep a record whose server connection is already gone.
TEST_F(ConnectTest, DisconnectThatWarnsHasDisconnected) {
    _ZORCONNECTSTRUCT* c = connect("ZORTEST", "user", "pw", nullptr, 1);
    ASSERT_NE(c, nullptr);
    ASSERT_GE(slotOf("ZORTEST"), 0);
    server.inject(Fault(Step::Disconnect, SQL_SUCCESS_WITH_INFO, "01002", 12, "disconnect error"));
    _ZORRC_STRUCT rc;
    // The non-zero fill proves that the zeros checked below were written by the call.
    std::memset(&rc, 0x66, sizeof rc);
    EXPECT_EQ(ZORDisconnect(c, &rc), 0);
    EXPECT_EQ(rc.lRC, 0);
    EXPECT_EQ(rc.lExtRC, 0);
    EXPECT_EQ(rc.lExtReason, 0);
    EXPECT_EQ(server.pendingFaults(), 0);
    EXPECT_FALSE(server.lastConnection().connected);
    // Record, handles, slot and per-database cache are gone (LeakSanitizer checks the record).
    EXPECT_EQ(server.liveHandles(), (LiveHandles{0, 0, 0}));
    EXPECT_EQ(slotOf("ZORTEST"), -1);
    const std::string log = zortest::normalizeTrace(traceFile());
    // The warning still goes to the trace although the caller sees only zeros. The SQL RC of 1 is
    // SQL_SUCCESS_WITH_INFO, and there is no closing lRC line as after a failure.
    EXPECT_EQ(log,
              "ZORDisconnect           LINE tid=T pid=P TIME SQL Error\n"
              "   sql statement: <SQLDisconnect>\n"
              "   sql RC:        1\n"
              "   sqlcode:       12\n"
              "   sqlstate:      <01002>\n"
              "   sql message:   <[ZORLS] disconnect error>\n");
}

}  // namespace
