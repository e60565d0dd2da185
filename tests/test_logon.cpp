// Logon and logoff against the simulated logon procedures: the argument checks, the coded
// passwords, the outputs and result sets, the session and its registrations, refusals and failed
// steps, ZORFree of the logon's results, the release of a session, and passwords kept out of the
// trace file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "libserver.h"
#include "runtime/cache.h"
#include "server_fixture.h"
#include "zorclient.h"

// This executable's operator new refuses blocks larger than a limit while one is set, as an
// exhausted heap would.
namespace {
// The initial value is a constant, so the limit already reads 0 when static objects allocate
// before main runs.
std::atomic<size_t> newLimit{0};  // 0: no limit
}  // namespace

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // Relaxed order is enough, since the value stands alone and announces no other data. The limit
    // is for one block and not for a total. The library's new[] and nothrow forms call this
    // operator, so they fall under it too.
    const size_t limit = newLimit.load(std::memory_order_relaxed);
    if (limit != 0 && n > limit) throw std::bad_alloc();
    // malloc may answer a request for zero bytes with null, which would be taken for exhaustion
    // here, while operator new owes its caller a pointer. Asking for one byte avoids that.
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using zorls::Fault;
using zorls::LiveHandles;
using zorls::Row;
using zorls::Step;
using zorls::Value;

// Builds a driver error with native code -911 for one step. The index is the marker of a bind or
// the row of a fetch: Step::Fetch with 2 and 1 fails the second row of the first result set, and
// Step::Bind with 12 fails the twelfth marker.
Fault fault(Step step, int index = 0, int resultSet = 0) {
    Fault f(step, SQL_ERROR, "HY000", -911);
    f.index = index;
    f.resultSet = resultSet;
    return f;
}

// A normalized trace entry header.
using zortest::entry;

using zortest::exitEntry;

// The lines of the entry whose header ends with firstLine (header included), "" when none.
std::string entryOf(const std::string& normalized, const std::string& firstLine) {
    // A line that contains this text begins an entry, and lines without it belong to the entry
    // before. The scan collects from the matching header up to the next one, so only the first
    // match is returned.
    const std::string header = " LINE tid=T pid=P TIME ";
    std::string out;
    bool inside = false;
    size_t pos = 0;
    while (pos < normalized.size()) {
        size_t end = normalized.find('\n', pos);
        // A last line without a newline is taken up to the final character. pos then equals the
        // size and the loop ends.
        if (end == std::string::npos) end = normalized.size() - 1;
        const std::string line = normalized.substr(pos, end - pos + 1);
        pos = end + 1;
        const size_t h = line.find(header);
        if (h != std::string::npos) {
            if (inside) break;
            // The whole rest of the line is compared, newline included, so a search for Logged on
            // does not stop at User Info Logged on.
            inside = line.compare(h + header.size(), std::string::npos, firstLine + "\n") == 0;
        }
        if (inside) out += line;
    }
    return out;
}

// Finds slot i through the first list of a session's cache. The index is not checked here; after a
// logon the slots 0 to 2 are filled.
_ZOR_STORAGE* slot(const _ZOR_CACHE_CONTROL& cc, int i) { return zor::calcstorageptr(&cc, &cc.pZORCache[0], i); }

// The tests log users on and off over one connection made as admin. The simulated procedures read
// and write the server's tables, so a test fills a table before the call and looks there
// afterwards for what was committed, while the library's own side is seen in the returned
// structures and the trace.
class LogonTest : public zortest::ServerTest {
protected:
    _ZORCONNECTSTRUCT* conn = nullptr;

    void SetUp() override {
        // The error lines name their codes.
        zortest::writeFile(cwd.file("ZORPERR.H"), zortest::readFile(ZOR_TEST_BINARY_DIR "/ZORPERR.H"));
        conn = connect("admin");
        // The reset clears the log of the connecting and any handlers, so the procedures and the
        // users have to be set after it. The third column is 1 for ADMIN alone: admin's connection
        // can log alice on, while bob's, with 0, is refused.
        server.reset();
        server.onCall("ZORLOGON", zorls::logonProcedure());
        server.onCall("ZORLOGOFF", zorls::logoffProcedure());
        server.setTable("USERS", {{"ADMIN", "adminpw", 1, "Administrator"},
                                  {"ALICE", "secret", 0, "Alice Example"},
                                  {"BOB", "bobpw", 0, "Bob Builder"}});
    }
    void TearDown() override {
        disconnect(conn);
        EXPECT_EQ(server.liveHandles(), (LiveHandles{0, 0, 0}));
    }

    _ZORCONNECTSTRUCT* connect(const char* user) {
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORConnect("ZORTEST", user, "connect-pw", nullptr, 0, &rc), 0);
        return static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
    }
    static void disconnect(_ZORCONNECTSTRUCT* c) {
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORDisconnect(c, &rc), 0);
    }

    struct Result {
        int32_t ret;
        _ZORRC_STRUCT rc;
        _ZORUSERINFO_STRUCT* ui;
        // Reads through the user information, so it must not be called once ZORFree has released
        // that block. Tests that free it take a copy of the session pointer first.
        _ZOR_STRUCT_SESSION* session() const { return ui ? static_cast<_ZOR_STRUCT_SESSION*>(ui->hSession) : nullptr; }
    };
    // Without a connection of its own, the call uses the fixture's. The other defaults pass the
    // argument checks; the language is in lower case, and the session gets it back from the
    // procedure as ENU.
    Result logon(const char* user, const char* pw, const char* newPw = "", const char* app = "Test application",
                 const char* lang = "enu", _ZORCONNECTSTRUCT* c = nullptr) {
        Result r{};
        r.ret = ZORLogon(c ? c : conn, user, pw, newPw, app, lang, &r.rc);
        r.ui = static_cast<_ZORUSERINFO_STRUCT*>(r.rc.pParam1);
        return r;
    }
    int32_t logoff(const Result& r, _ZORCONNECTSTRUCT* c = nullptr) {
        _ZORRC_STRUCT rc{};
        return ZORLogoff(c ? c : conn, r.session(), &rc);
    }
    std::string log() const { return zortest::normalizeTrace(traceFile()); }
    // Bytes of marker k of the last logon call.
    std::string sent(int marker) const {
        // Markers count from 1 and the recorded inputs from 0, so marker 12, the password, is
        // element 11. When no logon was executed, a text that equals no expected value is
        // returned.
        const zorls::Event* e = server.log().lastExecute("ZORLOGON");
        return e ? e->inputs.at(static_cast<size_t>(marker - 1)).bytes() : "<no call>";
    }
};

TEST_F(LogonTest, ArgumentChecks) {
    // The limits are tried from both sides. A user id or password may have 32 characters but not
    // 33, and the application 32670 but not 32671.
    const std::string u32(32, 'u'), u33(33, 'u'), p32(32, 'p'), p33(33, 'p'), a32670(32670, 'a'), a32671(32671, 'a');
    const char* const none = nullptr;
    struct Case {
        const char* what;
        const char *user, *pw, *newPw, *app, *lang;
        const char* message;  // nullptr: the arguments pass
        // Only the language check adds an exit entry to its message; the other refusals write the
        // message alone. In the case where every argument is wrong, the language's message shows
        // that it is checked before the rest.
        bool errorLine;
    } cases[] = {
        {"language of 4", "alice", "secret", "", "app", "enus", "Invalid length to language code", true},
        {"no language", "alice", "secret", "", "app", none, "Invalid length to language code", true},
        {"no user id", none, "secret", "", "app", "enu", "Invalid pointer/length to User ID", false},
        {"user id of 33", u33.c_str(), "secret", "", "app", "enu", "Invalid pointer/length to User ID", false},
        {"no password", "alice", none, "", "app", "enu", "Invalid pointer/length to Password", false},
        {"password of 33", "alice", p33.c_str(), "", "app", "enu", "Invalid pointer/length to Password", false},
        {"no new password", "alice", "secret", none, "app", "enu", "Invalid pointer/length to New Password", false},
        {"new password of 33", "alice", "secret", p33.c_str(), "app", "enu", "Invalid pointer/length to New Password",
         false},
        {"no application", "alice", "secret", "", none, "enu", "Invalid pointer/length to Application", false},
        {"application of 32671", "alice", "secret", "", a32671.c_str(), "enu", "Invalid pointer/length to Application",
         false},
        {"language checked first", none, none, none, none, "enus", "Invalid length to language code", true},
        {"empty strings", "", "", "", "", "", nullptr, false},
        {"longest of each", u32.c_str(), p32.c_str(), p32.c_str(), a32670.c_str(), "enu", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.reset();  // the built-in logon accepts anyone
        clearLog();
        Result r = logon(c.user, c.pw, c.newPw, c.app, c.lang);
        if (!c.message) {
            EXPECT_EQ(server.log().calls(), std::vector<std::string>{"ZORLOGON"});
            EXPECT_EQ(sent(11), c.user);
            EXPECT_EQ(sent(14), c.app);
            ASSERT_EQ(r.ret, 0);
            EXPECT_EQ(log(), "");
            EXPECT_EQ(logoff(r), 0);
            continue;
        }
        EXPECT_EQ(r.ret, ZOR_RC_INVALID_PARAMETER);
        EXPECT_EQ(r.rc.lRC, ZOR_RC_INVALID_PARAMETER);
        EXPECT_EQ(r.rc.pParam1, nullptr);
        EXPECT_EQ(server.log().of(zorls::Event::Kind::Bind).size(), 0u) << "nothing bound, nothing executed";
        EXPECT_EQ(server.log().calls().size(), 0u);
        std::string expected = entry("ZORLogon", c.message);
        if (c.errorLine) expected += exitEntry("ZORLogon", 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER");
        EXPECT_EQ(log(), expected);
    }
}

TEST_F(LogonTest, PasswordsGoBase64CodedIn48Bytes) {
    // 32 characters make eleven groups of three, the last one short, and so 44 coded characters;
    // zero bytes fill the field to 48. The cases add up the same way, with 4 + 44 for a short
    // password and 44 + 4 for the longest. An empty password codes to nothing and is sent as zeros
    // throughout.
    const std::string zeros48(48, '\0');
    const std::string p32 = "~~~???abcdefghijklmnopqrstuvwxyz";
    // Coded by hand: "x" is 0x78, two sextets 30 0 and two "="; "pw" is 0x70 0x77, three sextets
    // 28 7 28 and one "="; the 32 characters give
    // ten full groups and "eXo=" for the last two.
    const std::string c32 = "fn5+Pz8/YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXo=";
    ASSERT_EQ(p32.size(), 32u);
    ASSERT_EQ(c32.size(), 44u);
    struct Case {
        const char* what;
        // The password in the table before the logon, the one given and the new one. An empty new
        // password asks for no change, so in those cases storedAfter equals stored.
        std::string stored, pw, newPw;
        std::string pwBytes, newPwBytes;
        std::string storedAfter;
    } cases[] = {
        {"empty", "", "", "", zeros48, zeros48, ""},
        {"one character", "x", "x", "", "eA==" + std::string(44, '\0'), zeros48, "x"},
        {"short", "pw", "pw", "", "cHc=" + std::string(44, '\0'), zeros48, "pw"},
        {"32 characters", p32, p32, "", c32 + std::string(4, '\0'), zeros48, p32},
        {"changed to 32", "pw", "pw", p32, "cHc=" + std::string(44, '\0'), c32 + std::string(4, '\0'), p32},
        {"changed to short", p32, p32, "pw", c32 + std::string(4, '\0'), "cHc=" + std::string(44, '\0'), "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is replaced for each case, so a password changed by one does not carry over.
        // ADMIN stays in it because the connection is admin's, while CAROL is the one logged on.
        server.setTable("USERS", {{"ADMIN", "x", 1, ""}, {"CAROL", c.stored, 0, "Carol"}});
        Result r = logon("carol", c.pw.c_str(), c.newPw.c_str());
        EXPECT_EQ(r.ret, 0) << r.rc.lReason;
        EXPECT_EQ(sent(12), c.pwBytes);
        EXPECT_EQ(sent(13), c.newPwBytes);
        const zorls::Event* e = server.log().lastExecute("ZORLOGON");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->inputs[11].kind(), Value::Kind::Binary);
        EXPECT_EQ(server.table("USERS").at(1).at(1), Value(c.storedAfter)) << "the change is committed";
        // The checks above do not stop the test, so a failed logon can arrive here with no session
        // to log off.
        if (r.ui) {
            EXPECT_EQ(logoff(r), 0);
        }
    }
    server.setTable("USERS", {{"ADMIN", "x", 1, ""}, {"CAROL", "right", 0, "Carol"}});
    Result wrong = logon("carol", "wrong");
    EXPECT_EQ(wrong.ret, zorls::kLogonRefused);
    // Reason 2 is for a password that does not match; a user who is not in the table gets reason 1
    // under the same return code.
    EXPECT_EQ(wrong.rc.lReason, 2);
}

TEST_F(LogonTest, RefusalsAndFailedExecutionsCommitAndHandBackNothing) {
    // The first case needs a connection whose user may not log others on, which admin's is not.
    // The reset comes after the connecting, so that does not enter the log.
    _ZORCONNECTSTRUCT* bob = connect("bob");
    server.reset();
    server.onCall("ZORLOGON", zorls::logonProcedure());
    server.setTable("USERS", {{"ALICE", "secret", 0, "Alice"}, {"BOB", "bobpw", 0, "Bob"}});
    const std::string privilegeError =
        entry("ZORLogon", "Privilege Error") + "   Connected userID is not authorized to log on with a different ID\n";
    struct Case {
        const char* what;
        const char *user, *pw;
        std::vector<Fault> faults;
        int32_t rc, reason, extRc;
        std::string trace;  // before the exit entry
        // A refusal is an answer the procedure gives after writing its row to LOGONS, and the
        // commit makes that row stay. When the execution fails, the procedure has left nothing and
        // the table is empty, though the transaction is still ended with a commit.
        size_t logons;      // rows in LOGONS after the call
    } cases[] = {
        {"another user", "alice", "secret", {}, 7191, 1, 0, privilegeError, 1},
        {"wrong password", "bob", "nope", {}, zorls::kLogonRefused, 2, 0, "", 1},
        {"unknown user", "carl", "x", {}, zorls::kLogonRefused, 1, 0, "", 1},
        {"failed execution", "bob", "bobpw", {fault(Step::Execute)}, 7015, 0, -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setTable("LOGONS", {});
        for (const Fault& f : c.faults) server.inject(f);
        clearLog();
        const int commitsBefore = server.log().commits();
        const int rollbacksBefore = server.log().rollbacks();
        Result r = logon(c.user, c.pw, "", "app", "enu", bob);
        EXPECT_EQ(r.ret, c.rc);
        EXPECT_EQ(r.rc.lRC, c.rc);
        EXPECT_EQ(r.rc.lReason, c.reason);
        EXPECT_EQ(r.rc.lExtRC, c.extRc);
        EXPECT_EQ(r.rc.pParam1, nullptr) << "no session";
        EXPECT_EQ(server.log().commits(), commitsBefore + 1);
        EXPECT_EQ(server.log().rollbacks(), rollbacksBefore);
        EXPECT_EQ(server.log().unendedCalls(), "");
        EXPECT_EQ(server.table("LOGONS").size(), c.logons) << "the refusal's work is committed";
        // The size was checked without stopping the test, so the table is looked at again before
        // its first row is read.
        if (c.logons && !server.table("LOGONS").empty()) {
            EXPECT_EQ(server.table("LOGONS").at(0), (Row{c.user, "bob", "app", c.rc, c.reason}));
        }
        EXPECT_EQ(server.table("SESSIONS").size(), 0u);
        std::string l = log();
        // A failed execution also puts the driver's error in the trace, so only the name of the
        // failed step is searched for. The refusals are compared in full.
        if (c.rc == 7015) {
            EXPECT_NE(l.find("SQLExecute"), std::string::npos) << l;
        } else {
            EXPECT_EQ(l, c.trace + exitEntry("ZORLogon", c.rc, c.reason, 0, 0,
                                             c.rc == 7191 ? "ZOR_RC_PRIVILEGE_ERROR" : ""));
        }
    }
    disconnect(bob);
}

TEST_F(LogonTest, EveryOutputLandsInItsField) {
    const std::string rm128(128, 'R'), coll44(44, 'C');
    // Sets the procedure's outputs by marker number. Several values lie at the ends of their
    // ranges, so a wrong width would show: INT32_MAX cut to 16 bits reads as -1. The texts of 128
    // and 44 characters must come back whole.
    zorls::LogonOptions o;
    o.outputs = {{15, "User Name"},  {16, -1},      {17, INT32_MAX},  {18, INT32_MIN},    {19, -1},
                 {20, INT16_MIN},    {21, "USERSET"}, {22, "GRANTSET"}, {23, "DEFAULTACL"}, {24, rm128},
                 {25, coll44},       {26, -1},      {27, -1},         {28, -1},           {29, -1}};
    server.onCall("ZORLOGON", zorls::logonProcedure(o));
    server.setTable("USERPRIVS", {{"ALICE", -1, "READ", "Read documents"}});
    Result r = logon("alice", "secret", "", "My application", "enu");
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.rc.lRC, 0);
    const _ZORUSERINFO_STRUCT* ui = r.ui;
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->lStruct, 0);
    EXPECT_STREQ(ui->szUserID, "ALICE") << "the procedure's user id";
    EXPECT_STREQ(ui->szUserName, "User Name");
    EXPECT_EQ(ui->lUserDomainID, -1);
    EXPECT_STREQ(ui->szApplication, "My application");
    EXPECT_EQ(ui->lUserPrivSetCode, -1);
    EXPECT_STREQ(ui->szUserPrivSet, "USERSET");
    EXPECT_EQ(ui->lGrantPrivSetCode, INT32_MAX);
    EXPECT_STREQ(ui->szGrantPrivSet, "GRANTSET");
    EXPECT_EQ(ui->lDfltItemACLCode, INT32_MIN);
    EXPECT_STREQ(ui->szDfltItemACL, "DEFAULTACL");
    EXPECT_EQ(ui->sRMCode, -1);
    EXPECT_EQ(ui->szRMName, rm128);
    EXPECT_EQ(ui->sSMSCollectionCode, INT16_MIN);
    EXPECT_EQ(ui->szSMSCollectionName, coll44);
    EXPECT_EQ(ui->sLoggedOn, 0);
    EXPECT_EQ(ui->lLastAccess, 0);
    EXPECT_STREQ(ui->szLanguage, "ENU") << "the procedure's language";
    EXPECT_STREQ(ui->szLDAPInfo, "");
    ASSERT_EQ(ui->sNumPrivCodes, 1);
    EXPECT_EQ(ui->pZORPrivCode[0].lPrivCode, -1);

    const _ZOR_STRUCT_SESSION* s = r.session();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lStructID, ZOR_STRUCTID_SESSION);
    EXPECT_EQ(s->lStructSize, static_cast<int32_t>(sizeof(_ZOR_STRUCT_SESSION)));
    EXPECT_STREQ(s->szUserID, "ALICE");
    EXPECT_STREQ(s->szLanguage, "ENU");
    EXPECT_STREQ(s->szUserInfo, "USER=ALICE LANG=ENU SESSION=1");
    EXPECT_STREQ(s->szUserToken, "TOKEN000000000000000000000000001");
    EXPECT_EQ(std::strlen(s->szUserToken), 32u);
    EXPECT_STREQ(s->szUserName, "");
    EXPECT_STREQ(s->szPrivSetName, "");
    EXPECT_STREQ(s->szIPAddress, "");
    EXPECT_STREQ(s->szTranID, "");
    EXPECT_EQ(sent(10), "enu") << "the given language goes in";
    EXPECT_EQ(sent(11), "alice");
    EXPECT_EQ(sent(7), "") << "the new session has no user information yet";

    // The user information, the session (owned by it) and the privileges (owned by it).
    const _ZOR_CACHE_CONTROL& cc = s->ZORCacheControl;
    ASSERT_NE(cc.pZORCache, nullptr);
    // The entries take slots 0, 1 and 2, so the next free slot is 3 and the last used one is 2.
    // Blocks registered later in the session follow from slot 3.
    EXPECT_EQ(cc.pZORCache[0].lFirstAvailable, 3);
    EXPECT_EQ(cc.pZORCache[0].lLastUsed, 2);
    struct Entry {
        short type;
        // The owner decides what is released together. Freeing the user information takes the
        // privileges with it, but the session, which has the same owner, stays until the logoff.
        const void *structure, *owner;
        size_t size;
    } expected[] = {
        {ZOR_STRUCTID_USERINFO, ui, nullptr, sizeof(_ZORUSERINFO_STRUCT)},
        {ZOR_STRUCTID_SESSION, s, ui, sizeof(_ZOR_STRUCT_SESSION)},
        {ZOR_STRUCTID_PRIVCODE, ui->pZORPrivCode, ui, sizeof(_ZORPRIVCODE)},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const _ZOR_STORAGE* e = slot(cc, i);
        EXPECT_EQ(e->sStructureType, expected[i].type);
        EXPECT_EQ(e->pStructure, expected[i].structure);
        EXPECT_EQ(e->pOwningStruct, expected[i].owner);
        EXPECT_EQ(e->lStructureSize, static_cast<int32_t>(expected[i].size));
        EXPECT_EQ(e->lStructureID, 0);
        EXPECT_STREQ(e->chLanguageCode, "ENU");
    }
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.log().unendedCalls(), "");
    EXPECT_EQ(logoff(r), 0);
}

TEST_F(LogonTest, PrivilegesGrowByFive) {
    const std::string name32(32, 'N'), desc254(254, 'D');
    // 15 is a multiple of the step of five, 16 and 21 each lie one past such a multiple, where the
    // array has to have grown for a single row, and 0 asks for an array with nothing in it.
    for (int n : {0, 15, 16, 21}) {
        SCOPED_TRACE(n);
        std::vector<Row> privs;
        for (int i = 0; i < n; ++i) {
            // The first row has the code -1, to show that a negative code survives. The last has a
            // name of 32 and a description of 254 characters, so that a cut text or a growth that
            // came too late shows at the end of the array.
            const bool last = i == n - 1;
            privs.push_back({"ALICE", i == 0 ? -1 : 1000 + i, last ? name32 : "PRIV" + std::to_string(i),
                             last ? desc254 : "Privilege " + std::to_string(i)});
        }
        privs.push_back({"BOB", 77, "OTHER", "Another user's"});
        server.setTable("USERPRIVS", privs);
        Result r = logon("alice", "secret");
        ASSERT_EQ(r.ret, 0);
        ASSERT_EQ(r.ui->sNumPrivCodes, n);
        ASSERT_NE(r.ui->pZORPrivCode, nullptr) << "an array even without privileges";
        for (int i = 0; i < n; ++i) {
            const _ZORPRIVCODE& p = r.ui->pZORPrivCode[i];
            const bool last = i == n - 1;
            EXPECT_EQ(p.lStruct, 0);
            EXPECT_EQ(p.lDomainID, 0);
            EXPECT_EQ(p.lPrivCode, i == 0 ? -1 : 1000 + i);
            EXPECT_STREQ(p.szLanguageCode, "");
            EXPECT_EQ(p.szPrivCodeName, last ? name32 : "PRIV" + std::to_string(i));
            EXPECT_EQ(p.szPrivCodeDesc, last ? desc254 : "Privilege " + std::to_string(i));
        }
        const _ZOR_STORAGE* e = slot(r.session()->ZORCacheControl, 2);
        EXPECT_EQ(e->pStructure, r.ui->pZORPrivCode);
        // The registered size covers the privileges read and not the room allocated: 16 elements
        // for 16 privileges, although the array grows in fives, and 0 bytes for none.
        EXPECT_EQ(e->lStructureSize, static_cast<int32_t>(n * sizeof(_ZORPRIVCODE)));
        EXPECT_EQ(logoff(r), 0);
    }
}

TEST_F(LogonTest, APrivilegesEntryThatCannotBeBuiltIsLostAndTheLogonStands) {
    // 1,800 privileges make a text of about 540,000 characters, whose last growth asks for more
    // than half a megabyte; nothing else the logon (or the server) allocates comes near that.
    std::vector<Row> privs;
    for (int i = 1; i <= 1800; ++i) privs.push_back({"ALICE", i, "PRIV" + std::to_string(i), std::string(254, 'd')});
    server.setTable("USERPRIVS", privs);
    ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    clearLog();
    // 512 * 1024 is 524,288 bytes, which the last growth of the text exceeds, so operator new
    // throws there. The limit covers the logon alone and is lifted before the first check, because
    // a failing check allocates for its message.
    newLimit = 512 * 1024;
    Result r = logon("alice", "secret");
    newLimit = 0;
    ASSERT_EQ(r.ret, 0);
    ASSERT_NE(r.ui, nullptr);
    EXPECT_EQ(r.ui->sNumPrivCodes, 1800);
    EXPECT_EQ(server.table("SESSIONS").size(), 1u) << "the session the server committed is the caller's";
    const std::string l = log();
    EXPECT_NE(l.find(" User Info Logged on\n"), std::string::npos);
    EXPECT_EQ(l.find(" Privileges\n"), std::string::npos) << "that entry is lost";
    EXPECT_EQ(l.find("lRC="), std::string::npos) << "no error line";
    _ZOR_STRUCT_SESSION* session = r.session();
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORFree(conn, session, r.ui, &rc), 0) << "registered as on any success";
    EXPECT_EQ(ZORLogoff(conn, session, &rc), 0);
    EXPECT_EQ(server.table("SESSIONS").size(), 0u);
}

TEST_F(LogonTest, RoomInTheSessionCacheIsHadBeforeTheServerMakesTheSession) {
    struct Case {
        // Making room takes two allocations, so with 0 or 1 allowed the logon fails and with 2 it
        // succeeds. The failure has to come before the procedure runs: a session committed on the
        // server whose handle never reached the caller could not be logged off.
        int allocations;  // the session cache's own allocations that succeed
        int32_t rc;
    } cases[] = {{0, ZOR_RC_NO_MEMORY}, {1, ZOR_RC_NO_MEMORY}, {2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allocations);
        const size_t calls = server.log().calls().size();
        clearLog();
        // The failure is set for this one logon, and -1 lifts it again before the results are
        // checked and the blocks released.
        zor::failCacheAllocationsAfter(c.allocations);
        Result r = logon("alice", "secret");
        zor::failCacheAllocationsAfter(-1);
        EXPECT_EQ(r.ret, c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(r.ui, nullptr);
            EXPECT_EQ(server.log().calls().size(), calls) << "the procedure never ran";
            EXPECT_EQ(server.table("SESSIONS").size(), 0u);
            EXPECT_EQ(log(), exitEntry("ZORLogon", ZOR_RC_NO_MEMORY, 0, 0, 0, "ZOR_RC_NO_MEMORY"));
            continue;
        }
        // Every block the header says ZORFree and ZORLogoff release is registered.
        ASSERT_NE(r.ui, nullptr);
        const _ZOR_CACHE_CONTROL& cc = r.session()->ZORCacheControl;
        EXPECT_EQ(slot(cc, 0)->pStructure, r.ui);
        EXPECT_EQ(slot(cc, 1)->pStructure, r.session());
        EXPECT_EQ(slot(cc, 2)->pStructure, r.ui->pZORPrivCode);
        _ZOR_STRUCT_SESSION* session = r.session();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORFree(conn, session, r.ui, &rc), 0);
        EXPECT_EQ(ZORLogoff(conn, session, &rc), 0);
    }
}

TEST_F(LogonTest, SecondResultSetIsFetchedAndTraced) {
    ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    server.setTable("USERPRIVS", {{"ALICE", -1, "READ", "Read documents"}, {"ALICE", 1002, "WRITE", "Write"}});
    const std::string privileges = entry("ZORLogon", "Privileges") + "   <-00001 READ" + std::string(28, ' ') +
                                   " Read documents  \n   01002 WRITE" + std::string(27, ' ') + " Write  \n   >\n";
    // The three values here that are not 0, SystemFlag, MaxResultSetSize and Platform, come from
    // the output markers 26 to 28 and not from the second result set. That is why they are the
    // same in both expected texts.
    const char* zeroParameters =
        "   LibServerID         0\n   SysSegmentID        0\n   SysSegmentThreshold 0\n   ACLBindingLevel     0\n"
        "   LibraryACLCode      0\n   PubAccessEnabled    0\n   DfltACLChoice       0\n   SMSChoice           0\n"
        "   STTraceLevel        0\n   MaxUsers            0\n   MaxUserAction       0\n   CurrentUsers        0\n"
        "   MaxLogonRetry       0\n   PasswordDuration    0\n   SysAdminEventFlag   0\n   DatabaseType        0\n"
        "   MaxTxDuration       0\n   TrustedLogon        0\n   DocRoutingUpdate    0\n   DocRoutingFreq      0\n"
        "   SystemFlag          -1\n   MaxResultSetSize    1000\n   Platform            12\n   DatabaseName        \n"
        "   DBSchemaName        \n   Timeout             0\n";
    const char* parameters =
        "   LibServerID         7\n   SysSegmentID        -1\n   SysSegmentThreshold 100000\n"
        "   ACLBindingLevel     2\n   LibraryACLCode      -2147483648\n   PubAccessEnabled    1\n"
        "   DfltACLChoice       3\n   SMSChoice           4\n   STTraceLevel        5\n   MaxUsers            500\n"
        "   MaxUserAction       6\n   CurrentUsers        42\n   MaxLogonRetry       3\n"
        "   PasswordDuration    90\n   SysAdminEventFlag   1\n   DatabaseType        8\n"
        "   MaxTxDuration       3600\n   TrustedLogon        0\n   DocRoutingUpdate    2147483647\n"
        "   DocRoutingFreq      9\n   SystemFlag          -1\n   MaxResultSetSize    1000\n"
        "   Platform            12\n   DatabaseName        <LIBSRVDB>\n   DBSchemaName        <ZORADMIN>\n"
        "   Timeout             -32768\n";
    // One value for each of the 26 columns, in the order of the result set. Columns 2, 22 and 25,
    // which are ENU, RUKUSER and /tmp/t, are fetched but have no line in the expected trace.
    const Row lastRow = {7,    "ENU", -1, 100000, 2, INT32_MIN, 1, 3, 4, 5,         500,        6,          42, 3,
                         90,   1,     8,  3600,   0, INT32_MAX, 9, "RUKUSER", "LIBSRVDB", "ZORADMIN", "/tmp/t",
                         -32768};
    Row firstRow = lastRow;
    // Every integer becomes 11 and everything else X. Neither occurs in the expected text, so a
    // value left over from the first row would show.
    for (Value& v : firstRow) v = v.kind() == Value::Kind::Integer ? Value(11) : Value("X");
    struct Case {
        const char* what;
        std::vector<Row> rows;
        const char* expected;
    } cases[] = {
        {"none", {}, zeroParameters},
        {"the last of two rows counts", {firstRow, lastRow}, parameters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zorls::LogonOptions o;
        o.outputs = {{26, -1}, {27, 1000}, {28, 12}};
        if (!c.rows.empty()) o.systemParameters = c.rows.back();
        server.onCall("ZORLOGON", zorls::logonProcedure(o));
        if (c.rows.size() > 1) {
            // Two rows: the procedure's second result set is given by hand.
            server.onCall("ZORLOGON", [o, inner = zorls::logonProcedure(o), rows = c.rows](zorls::Call& call) {
                // The usual procedure runs first and adds its result sets. The last of them holds
                // the system parameters, and its single row is then replaced by the two of the
                // case.
                inner(call);
                call.resultSets().back().rows = rows;
            });
        }
        clearLog();
        Result r = logon("alice", "secret");
        ASSERT_EQ(r.ret, 0);
        std::string l = log();
        EXPECT_EQ(entryOf(l, "System Parameters"), entry("ZORLogon", "System Parameters") + c.expected);
        EXPECT_EQ(entryOf(l, "Privileges"), privileges);
        EXPECT_EQ(l.find("TOKEN0"), std::string::npos) << "the user token is not written";
        // The log is not reset between the cases. The first logon makes commit 1, its logoff
        // commit 2 and the second logon commit 3, so the cases expect 1 and 3.
        EXPECT_EQ(server.log().commits(), 1 + (&c - cases) * 2);
        EXPECT_EQ(logoff(r), 0);
    }

    // Without the data bit, a server trace level writes the short entry.
    ZORTraceInit(conn, 0, 1, 0, nullptr);
    // The plain procedure is put back, without the outputs and the system parameters of the cases
    // above.
    server.onCall("ZORLOGON", zorls::logonProcedure());
    clearLog();
    Result r = logon("alice", "secret");
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(log(), entry("ZORLogon", "Logged on") + "   UserID   <ALICE>\n" +
                         "   UserInfo <USER=ALICE LANG=ENU SESSION=1>\n");
    EXPECT_EQ(logoff(r), 0);
}

TEST_F(LogonTest, FailedStepsAfterTheExecution) {
    struct Case {
        const char* what;
        Fault fault;
        bool secondSet;
        int32_t rc, reason, extRc;
        // How the transaction ends depends on how far the logon got. A failed bind has executed
        // nothing and ends none; a failure while the privileges are read, or on the way to the
        // next result set, rolls back; from the system parameters on, a commit is made or tried.
        int commits, rollbacks;
        // False for the bind alone, which leaves the SQL error in the trace but no line with the
        // return code.
        bool exitEntry;
    } cases[] = {
        {"bind of marker 12", fault(Step::Bind, 12), false, 7015, -1, 0, 0, 0, false},
        {"fetch of a privilege", fault(Step::Fetch, 2, 1), false, 7015, 0, -1, 0, 1, true},
        {"more results", fault(Step::MoreResults), false, 7015, 0, -1, 0, 1, true},
        {"fetch of the system parameters", fault(Step::Fetch, 1, 2), true, 7015, 0, -1, 1, 0, true},
        {"final commit", fault(Step::Commit), true, 7015, 0, -1, 1, 0, true},
    };
    server.setTable("USERPRIVS", {{"ALICE", 1, "READ", "Read"}, {"ALICE", 2, "WRITE", "Write"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zorls::LogonOptions o;
        if (c.secondSet) o.systemParameters = Row(26, Value());
        server.onCall("ZORLOGON", zorls::logonProcedure(o));
        // The failed fetch of the system parameters leaves a committed session behind, which would
        // otherwise be counted in the case after it.
        server.setTable("SESSIONS", {});
        const int commits = server.log().commits(), rollbacks = server.log().rollbacks();
        server.inject(c.fault);
        clearLog();
        Result r = logon("alice", "secret");
        // Shows that the logon reached the step and used the fault up, so the error seen is the
        // one injected.
        EXPECT_EQ(server.pendingFaults(), 0);
        EXPECT_EQ(r.ret, c.rc);
        EXPECT_EQ(r.rc.lReason, c.reason);
        EXPECT_EQ(r.rc.lExtRC, c.extRc);
        EXPECT_EQ(r.rc.lExtReason, c.fault.native);
        EXPECT_EQ(server.log().commits() - commits, c.commits);
        EXPECT_EQ(server.log().rollbacks() - rollbacks, c.rollbacks);
        EXPECT_EQ(server.log().unendedCalls(), "");
        // A session remains only where the commit went through, which is the case of the system
        // parameters. The failed commit is counted in the log as well, but it leaves no row.
        EXPECT_EQ(server.table("SESSIONS").size(), c.commits == 1 && c.fault.step != Step::Commit ? 1u : 0u);
        std::string l = log();
        EXPECT_NE(l.find("SQL Error"), std::string::npos);
        EXPECT_EQ(l.find("lRC=7015") != std::string::npos, c.exitEntry) << l;
        EXPECT_EQ(r.ui, nullptr) << "nothing is handed back";
    }
}

TEST_F(LogonTest, FreeOfTheUserInformationKeepsTheSession) {
    Result r = logon("alice", "secret");
    ASSERT_EQ(r.ret, 0);
    _ZOR_STRUCT_SESSION* s = r.session();
    int unregistered = 0;
    _ZORRC_STRUCT rc{};
    // ZORFree returns 1 for an address the session has not registered, and the same 1 for a block
    // already freed and for the session itself. Only 0 means that something was released.
    EXPECT_EQ(ZORFree(conn, s, &unregistered, &rc), 1);
    EXPECT_EQ(rc.lRC, 1);
    EXPECT_EQ(ZORFree(conn, s, s, &rc), 1) << "the session is released by the logoff only";
    // Taken before the user information is freed, because the pointer is stored in that block.
    // Afterwards r.ui serves only as an address and is not read through.
    void* privileges = r.ui->pZORPrivCode;
    EXPECT_EQ(ZORFree(conn, s, r.ui, &rc), 0);
    EXPECT_EQ(rc.lRC, 0);
    EXPECT_EQ(ZORFree(conn, s, r.ui, &rc), 1);
    EXPECT_EQ(ZORFree(conn, s, privileges, &rc), 1) << "released with its owner";
    EXPECT_EQ(s->lStructID, ZOR_STRUCTID_SESSION);

    // The session still works: its logoff sends its user information and token.
    clearLog();
    _ZORRC_STRUCT off{};
    EXPECT_EQ(ZORLogoff(conn, s, &off), 0);
    // Elements 6 and 7 are markers 7 and 8. Both texts are fields of the session itself, so the
    // logoff can send them although the user information is gone.
    EXPECT_EQ(server.log().lastExecute("ZORLOGOFF")->inputs[6], Value("USER=ALICE LANG=ENU SESSION=1"));
    EXPECT_EQ(server.log().lastExecute("ZORLOGOFF")->inputs[7], Value("TOKEN000000000000000000000000001"));
    // The emptied slot 0 is traced with type 0, and the session follows as 1001. A logoff with
    // everything still registered writes three entries, the last of them 1004 for the privileges.
    EXPECT_EQ(log(), entry("ZORLogoff", "Free Structure 0 ") + entry("ZORLogoff", "Free Structure 1001 "));
}

TEST_F(LogonTest, LogoffEndsTheSessionOrKeepsItOnAnError) {
    Result r = logon("alice", "secret");
    ASSERT_EQ(r.ret, 0);
    _ZOR_STRUCT_SESSION* s = r.session();
    const std::vector<Row> sessions = server.table("SESSIONS");
    ASSERT_EQ(sessions.size(), 1u);

    // The server does not know the session: refused, rolled back, nothing released.
    server.setTable("SESSIONS", {});
    // A copy of the list's head, so that after the refused logoff the storage can be shown to be
    // the same block as before.
    const _ZOR_CACHE_LIST before = s->ZORCacheControl.pZORCache[0];
    clearLog();
    _ZORRC_STRUCT rc{};
    // A logoff the server refuses must leave the session whole, because the caller still holds it
    // and may try again, as the second half of the test does.
    EXPECT_EQ(ZORLogoff(conn, s, &rc), zorls::kLogoffUnknownSession);
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_EQ(s->lStructID, ZOR_STRUCTID_SESSION);
    EXPECT_EQ(s->ZORCacheControl.pZORCache[0].pZORStorage, before.pZORStorage);
    EXPECT_EQ(s->ZORCacheControl.pZORCache[0].lLastUsed, 2);
    EXPECT_EQ(slot(s->ZORCacheControl, 0)->pStructure, r.ui);
    EXPECT_EQ(log(), exitEntry("ZORLogoff", zorls::kLogoffUnknownSession, 0, 0, 0, ""));
    EXPECT_EQ(r.ui->hSession, s) << "the user information is still there";

    // Known again: ended, every slot traced, everything released (the leak checker sees the rest).
    server.setTable("SESSIONS", sessions);
    ZORTraceInit(conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    clearLog();
    EXPECT_EQ(ZORLogoff(conn, s, &rc), 0);
    EXPECT_EQ(rc.lRC, 0);
    EXPECT_EQ(server.table("SESSIONS").size(), 0u);
    // One commit for the logon and one for the second logoff; the refused logoff was rolled back.
    EXPECT_EQ(server.log().commits(), 2);
    EXPECT_EQ(server.log().unendedCalls(), "");
    EXPECT_EQ(log(), entry("ZORLogoff", "Entry") + entry("ZORLogoff", "Call Logoff SP") +
                         entry("ZORLogoff", "Free Structure 1002 ") + entry("ZORLogoff", "Free Structure 1001 ") +
                         entry("ZORLogoff", "Free Structure 1004 ") + entry("ZORLogoff", "Exit rc=0"));
}

TEST_F(LogonTest, LogoffWithAFailedCommitStillEndsTheSession) {
    Result r = logon("alice", "secret");
    ASSERT_EQ(r.ret, 0);
    server.inject(fault(Step::Commit));
    clearLog();
    _ZORRC_STRUCT rc{};
    // Unlike a refusal by the server, this error does not mean that the session is still there:
    // its structures are released all the same, as the trace of type 1004 shows. The caller must
    // not use the session again, so r.session() is read only for the call.
    EXPECT_EQ(ZORLogoff(conn, r.session(), &rc), 7015);
    EXPECT_EQ(rc.lExtRC, -1);
    std::string l = log();
    EXPECT_NE(l.find("SQLEndTran COMMIT"), std::string::npos);
    EXPECT_NE(l.find(entry("ZORLogoff", "Free Structure 1004 ")), std::string::npos);
    EXPECT_NE(l.find("lRC=7015"), std::string::npos);
}

TEST_F(LogonTest, LogoffHandleChecks) {
    Result r = logon("alice", "secret");
    ASSERT_EQ(r.ret, 0);
    _ZORRC_STRUCT rc;
    // Every byte gets the same pattern, so the comparison at the end shows whether one of the
    // refused calls wrote into rc. These refusals reach the caller through the return value alone.
    std::memset(&rc, 0x5C, sizeof rc);
    const _ZORRC_STRUCT untouched = rc;
    // All zero, so its lStructID is not that of a session. A wrong structure and a null pointer
    // get different codes, and a real session given in the connection's place is refused as a
    // connection.
    _ZOR_STRUCT_SESSION notASession{};
    EXPECT_EQ(ZORLogoff(conn, &notASession, &rc), ZOR_RC_INVALID_SESSION_ID);
    EXPECT_EQ(ZORLogoff(conn, nullptr, &rc), ZOR_RC_INVALID_SESSION_PTR);
    EXPECT_EQ(ZORLogoff(r.session(), r.session(), &rc), ZOR_RC_INVALID_CONNECTION_ID);
    EXPECT_EQ(ZORLogoff(conn, r.session(), nullptr), ZOR_RC_INVALID_RC_STRUCT);
    EXPECT_EQ(ZORLogon(nullptr, "alice", "secret", "", "", "", &rc), ZOR_RC_INVALID_CONNECTION_PTR);
    EXPECT_EQ(ZORLogon(conn, "alice", "secret", "", "", "", nullptr), ZOR_RC_INVALID_RC_STRUCT);
    EXPECT_EQ(std::memcmp(&rc, &untouched, sizeof rc), 0);
    EXPECT_EQ(logoff(r), 0);
}

TEST_F(LogonTest, NoPasswordReachesTheTraceFile) {
    const std::string password = "Sup3rSecret!", newPassword = "N3wSecret?";
    // The passwords travel in coded form, so a search of the trace for the typed text alone would
    // not be enough.
    const std::vector<std::string> secrets = {password, newPassword, "U3FdZ8GUFJGaHMOp", "TjW2N9GcqfX7Ss=="};
    server.setTable("USERS", {{"ADMIN", "x", 1, ""}, {"ALICE", password, 0, "Alice"}});
    server.setTable("USERPRIVS", {{"ALICE", 1, "READ", "Read"}});
    zorls::LogonOptions o;
    o.systemParameters = Row(26, Value());
    server.onCall("ZORLOGON", zorls::logonProcedure(o));
    // The levels run from no trace bits at all to 0x7FFF, which sets every bit a positive short
    // can hold. The server trace level is 1 each time.
    for (short level : {static_cast<short>(0), static_cast<short>(ZOR_TRACE_DATA), static_cast<short>(0x7FFF)}) {
        SCOPED_TRACE(level);
        ZORTraceInit(conn, level, 1, 0, nullptr);
        clearLog();
        // The two passwords are given the wrong way round, so the logon is refused and changes
        // nothing. The failed execution after it leaves the stored password alone too, which is
        // why the third logon still succeeds with the old one and only then changes it.
        Result wrong = logon("alice", newPassword.c_str(), password.c_str());
        EXPECT_EQ(wrong.ret, zorls::kLogonRefused);
        server.inject(fault(Step::Execute));
        EXPECT_EQ(logon("alice", password.c_str(), newPassword.c_str()).ret, 7015);
        Result r = logon("alice", password.c_str(), newPassword.c_str());
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(logoff(r), 0);
        // Back to the first password for the next level.
        Result back = logon("alice", newPassword.c_str(), password.c_str());
        ASSERT_EQ(back.ret, 0);
        EXPECT_EQ(logoff(back), 0);
        const std::string l = traceFile();
        // With an empty trace, the searches below would pass without showing anything.
        EXPECT_FALSE(l.empty());
        for (const std::string& secret : secrets) EXPECT_EQ(l.find(secret), std::string::npos) << secret << "\n" << l;
        EXPECT_EQ(l.find("TOKEN0"), std::string::npos) << "nor the user token";
    }
}

// The test server's own coding, which decides what a logon's password bytes mean.
TEST(LogonServer, Base64AcceptsOnlyTheCanonicalCoding) {
    // Padding leaves unused bits in the last sextet, two with one equals sign and four with two.
    // In cHc= the last c is 28, binary 011100, and its two low bits are zero; in cHd= the d is 29,
    // binary 011101, and the text is refused. Each byte string therefore has one accepted form.
    struct Case {
        const char* text;
        bool valid;
        std::string bytes;
    } cases[] = {
        {"cHc=", true, "pw"},
        {"eA==", true, "x"},
        {"YWJj", true, "abc"},
        {"fn5+Pz8/", true, "~~~???"},
        {"cHd=", false, ""},   // the unused bits are not zero
        {"eB==", false, ""},
        {"cHc", false, ""},    // not a multiple of four
        {"c=Hc", false, ""},   // padding inside
        {"cH==c===", false, ""},
        {"c-c=", false, ""},   // outside the alphabet
        {"====", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::string> got = zorls::base64Decode(c.text);
        EXPECT_EQ(got.has_value(), c.valid);
        if (got && c.valid) {
            EXPECT_EQ(*got, c.bytes);
            // Coding the bytes again has to give the very text that was decoded, so the two
            // directions agree on that one form.
            EXPECT_EQ(zorls::base64Encode(c.bytes), c.text);
        }
    }
}

}  // namespace
