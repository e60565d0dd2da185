// Users and groups: what ZORDefineUser sends for each action (the administrator's relaxations, a
// password change with or without a user name), the coded password and that it is never traced,
// the refusals, a round trip through the logon and the user list; what ZORDefineGroup sends (its
// members in a data stream), its refusals, and the members read back by the group lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lists_fixture.h"
#include "runtime/stream.h"

namespace {

using namespace listtest;

// An empty optional becomes the NULL that the calls under test take for a missing argument, a
// filled one the address of its value. That address points into the caller's optional, so the
// argument struct has to outlive the call, as it does when passed by const reference.
template <class T>
const T* ptr(const std::optional<T>& v) {
    return v ? &*v : nullptr;
}

// A password marker as sent: the Base64 text, zeros up to 48 bytes.
Value coded(const std::string& base64) { return Value::binary(base64 + std::string(48 - base64.size(), '\0')); }
// What a delete sends when it was given a password: 48 zero bytes, a value and not NULL. A delete
// whose password argument is NULL sends N instead, and the cases below keep the two apart.
const Value kNoPassword = Value::binary(std::string(48, '\0'));
const Value N;  // NULL

// The arguments of one ZORDefineUser call; every pointer argument may be left out.
struct UserArgs {
    int16_t action;
    const char* id;
    const char* name = "Carol";
    // Assigning {} to one of these passes a NULL pointer, which is how a case leaves a code out.
    // The defaults are distinct numbers, so two swapped codes show up when the markers are
    // compared.
    std::optional<int32_t> domain = 5, userSet = 10, grantSet = 11, acl = 12;
    std::optional<int16_t> rm = 3, collection = 4;
    const char* password = "pw";
    const char* expiration = "2030-01-01";
    const char* ldap = "cn=carol";
    // A raw address wins over the optional, so a case can pass a pointer into unreadable memory,
    // which no optional could hold. NULL here means that the optional is used; a NULL argument is
    // asked for with an empty optional.
    const int32_t* domainAt = nullptr;  // instead of domain, when set
    const int16_t* rmAt = nullptr;
    const int32_t* userSetAt = nullptr;
};

// Drives ZORDefineUser through the administrator's session and checks the outcome from three
// sides: the markers the test server logged, the rows left in its tables, and a logon on a second
// connection. GroupTest derives from it for the same seed and helpers.
class UserTest : public ListTest {
protected:
    void seed() override {
        // The fixture's own users are read first and written back with two more, since setTable is
        // given the whole table. GROUPS and GROUPMEMBERS are set outright, which makes ADMIN the
        // one member of EDITORS that the group cases start from.
        std::vector<Row> users = server.table("USERS");
        users.push_back({"CAROL", "old", 0, "Carol", 5, 10, 11, 12, 3, 4, "2030-01-01", "cn=carol"});
        // ZORADMIN is already in the table, so a case that adds it gets kDuplicateName from the
        // server after its markers have gone out. That separates the client's relaxed checks from
        // the server's answer.
        users.push_back({"ZORADMIN", "admin", 1, "Administrator"});
        server.setTable("USERS", users);
        server.setTable("GROUPS", {{"EDITORS", "Editors", 2}});
        server.setTable("GROUPMEMBERS", {{"EDITORS", "ADMIN"}});
    }

    int32_t defineUser(const UserArgs& u, _ZORRC_STRUCT& rc) const {
        return ZORDefineUser(admin.conn, admin.session, &u.action, u.id, u.name,
                             u.domainAt ? u.domainAt : ptr(u.domain),
                             u.userSetAt ? u.userSetAt : ptr(u.userSet), ptr(u.grantSet), ptr(u.acl),
                             u.rmAt ? u.rmAt : ptr(u.rm), ptr(u.collection), u.password, u.expiration, u.ldap, &rc);
    }
    int32_t defineUser(const UserArgs& u) const {
        _ZORRC_STRUCT rc{};
        return defineUser(u, rc);
    }
    // A logon of `user` with `password` on a connection of its own: the logon's code.
    int32_t logon(const char* user, const char* password) const {
        _ZORRC_STRUCT rc{};
        // The "pw" here is the password of the connect and stays the same; the password under test
        // goes to ZORLogon alone. A user whose password was changed can therefore still connect,
        // and the result speaks for the logon.
        EXPECT_EQ(ZORConnect("ZORTEST", user, "pw", nullptr, 0, &rc), 0);
        // The handle has to be taken out of the block now, because ZORLogon gets the same block
        // and returns the user information in the same pParam1.
        auto* conn = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
        const int32_t ret = ZORLogon(conn, user, password, "", "app", "ENU", &rc);
        // A successful logon yields a session that must be ended; after a refusal pParam1 is not
        // read. The disconnect runs on both paths, and the code was saved in `ret` so that these
        // later calls do not replace it.
        if (ret == 0) {
            auto* ui = static_cast<_ZORUSERINFO_STRUCT*>(rc.pParam1);
            EXPECT_EQ(ZORLogoff(conn, ui->hSession, &rc), 0);
        }
        EXPECT_EQ(ZORDisconnect(conn, &rc), 0);
        return ret;
    }
    // A refused call: 7123 in the block, its message (none: nothing written at all), no exit entry,
    // nothing executed.
    void expectRefused(int32_t ret, const _ZORRC_STRUCT& rc, const char* message) const {
        EXPECT_EQ(ret, 7123);
        EXPECT_EQ(rc.lRC, 7123);
        if (message != nullptr) {
            EXPECT_TRUE(wrote(message)) << trace();
        } else {
            EXPECT_EQ(trace(), "");
        }
        EXPECT_FALSE(exited()) << trace();
        EXPECT_TRUE(server.log().calls().empty()) << "nothing executed";
    }
    std::vector<Value> usersRow(const char* id) const {
        for (const Row& r : server.table("USERS"))
            if (r.at(0) == Value(id)) return r;
        // An unknown id gives an empty row, so a caller's at(1) throws and the test fails instead
        // of comparing a stray value.
        return {};
    }
};

// ---- ZORDefineUser: what each action sends -----------------------------------------------------------

TEST_F(UserTest, EachActionSendsItsMarkers) {
    // Worked by hand: "pw" is the bytes 0x70 0x77, the six-bit groups 28, 7 and 28, so the letters
    // c, H, c and one padding sign. coded() then adds 44 zeros to reach 48 bytes.
    const Value pw = coded("cHc=");  // "pw"
    const Value carol = "Carol", expiration = "2030-01-01", ldap = "cn=carol";
    struct Case {
        const char* what;
        UserArgs args;
        // A nonzero code does not mean that nothing was sent: the two ZORADMIN adds reach the
        // server with the markers listed and are refused there as a duplicate.
        int32_t rc;
        // In order: action, id, name, domain, user and grant privilege sets, ACL, RM code,
        // collection, password, expiration, directory text. A delete, and a password change whose
        // name is empty or starts with a blank, send NULL for name, domain, ACL, RM code and
        // collection but still pass on the privilege sets, expiration and directory text.
        std::vector<Value> markers;  // 10 to 21
    } cases[] = {
        {"a user added", {.action = 1, .id = "DAVE"}, 0, {1, "DAVE", carol, 5, 10, 11, 12, 3, 4, pw, expiration, ldap}},
        {"a user added without password, expiration, directory or privilege sets",
         {.action = 1, .id = "DAVE", .userSet = {}, .grantSet = {}, .password = "", .expiration = "", .ldap = ""},
         0, {1, "DAVE", carol, 5, N, N, 12, 3, 4, N, N, N}},
        {"a user updated", {.action = 2, .id = "CAROL"}, 0,
         {2, "CAROL", carol, 5, 10, 11, 12, 3, 4, pw, expiration, ldap}},
        {"a user deleted with every argument", {.action = 3, .id = "CAROL"}, 0,
         {3, "CAROL", N, N, 10, 11, N, N, N, kNoPassword, expiration, ldap}},
        {"a user deleted with a blank-first password", {.action = 3, .id = "CAROL", .password = " abc"}, 0,
         {3, "CAROL", N, N, 10, 11, N, N, N, kNoPassword, expiration, ldap}},
        {"a user deleted with every other argument NULL",
         {.action = 3, .id = "CAROL", .name = nullptr, .domain = {}, .userSet = {}, .grantSet = {}, .acl = {},
          .rm = {}, .collection = {}, .password = nullptr, .expiration = nullptr, .ldap = nullptr},
         0, {3, "CAROL", N, N, N, N, N, N, N, N, N, N}},
        {"a password change with a user name", {.action = 4, .id = "CAROL"}, 0,
         {4, "CAROL", carol, 5, 10, 11, 12, 3, 4, pw, expiration, ldap}},
        {"a password change with an empty user name", {.action = 4, .id = "CAROL", .name = ""}, 0,
         {4, "CAROL", N, N, 10, 11, N, N, N, pw, expiration, ldap}},
        {"a password change with a blank-first user name", {.action = 4, .id = "CAROL", .name = " Carol"}, 0,
         {4, "CAROL", N, N, 10, 11, N, N, N, pw, expiration, ldap}},
        {"a password change without a name never reads the codes",
         {.action = 4, .id = "CAROL", .name = "", .domain = {}, .acl = {}, .rm = {}, .collection = {}}, 0,
         {4, "CAROL", N, N, 10, 11, N, N, N, pw, expiration, ldap}},
        {"a password change with a name and NULL codes",
         {.action = 4, .id = "CAROL", .domain = {}, .acl = {}, .rm = {}, .collection = {}}, 0,
         {4, "CAROL", carol, N, 10, 11, N, N, N, pw, expiration, ldap}},
        {"ZORADMIN added with nothing but its id (the server knows it)",
         {.action = 1, .id = "ZORADMIN", .name = nullptr, .domain = {}, .userSet = {}, .grantSet = {}, .acl = {},
          .rm = {}, .collection = {}, .password = nullptr, .expiration = nullptr, .ldap = nullptr},
         zorls::kDuplicateName, {1, "ZORADMIN", N, N, N, N, N, N, N, N, N, N}},
        {"ZORADMIN added with a NULL domain", {.action = 1, .id = "ZORADMIN", .domain = {}}, zorls::kDuplicateName,
         {1, "ZORADMIN", carol, N, 10, 11, 12, 3, 4, pw, expiration, ldap}},
        {"ZORADMIN updated without a name or codes",
         {.action = 2, .id = "ZORADMIN", .name = nullptr, .domain = {}, .acl = {}, .rm = {}, .collection = {}}, 0,
         {2, "ZORADMIN", N, N, 10, 11, N, N, N, pw, expiration, ldap}},
        {"zoradmin is another user: every argument checked", {.action = 2, .id = "zoradmin"}, 0,
         {2, "zoradmin", carol, 5, 10, 11, 12, 3, 4, pw, expiration, ldap}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases add, change and delete the same few users, so each one starts from a restarted
        // server; otherwise the second add of DAVE would meet the row of the first.
        restart();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(defineUser(c.args, rc), c.rc);
        EXPECT_EQ(sent("ZORDEFINEUSER"), c.markers);
        EXPECT_EQ(server.log().unendedCalls(), "");
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(rc.lParam1, 0);
    }
}

TEST_F(UserTest, ThePasswordGoesCodedInEveryPaddingCase) {
    // Three bytes become four letters, so ten times "abc" is 30 bytes and 40 letters. Adding "ab"
    // gives 32 bytes, 44 letters and four zeros up to 48. A password of 33 characters is refused
    // further down.
    const std::string abc10 = "abcabcabcabcabcabcabcabcabcabc", yWJj10 = "YWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJj";
    struct Case {
        std::string plain, base64;
    } cases[] = {
        {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {abc10 + "a", yWJj10 + "YQ=="}, {abc10 + "ab", yWJj10 + "YWI="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        ASSERT_EQ(defineUser({.action = 4, .id = "CAROL", .name = "", .password = c.plain.c_str()}), 0);
        // What sent() gives starts at marker 10, so index 9 is marker 19, the password; the
        // binding fault injected further down aims at the same number.
        ASSERT_EQ(sent("ZORDEFINEUSER").at(9), coded(c.base64));
        EXPECT_EQ(usersRow("CAROL").at(1), Value(c.plain)) << "the server decoded it";
    }
}

// ---- ZORDefineUser: refusals -----------------------------------------------------------------------

TEST_F(UserTest, EachRefusalSendsNothing) {
    // The page must live until the last call, as the cases keep raw addresses into it. Reading
    // through one of them would fault, so a call has to probe a pointer before it uses it.
    NoAccessPage page;
    // Strings refused for their length: 33 characters for an id or a password, 129 for a name,
    // 1025 for the directory text. The cases keep c_str() pointers, so these strings must stay
    // unchanged while they run.
    const std::string id33(33, 'u'), pw33(33, 'p'), name129(129, 'n'), ldap1025(1025, 'l');
    const int32_t* badLong = page.as<int32_t>();
    const int16_t* badShort = page.as<int16_t>();
    struct Case {
        const char* what;
        UserArgs args;
        // The level decides whether a refusal leaves a trace. The "pointer/length" messages for
        // texts appear at level 0 already, while "Invalid action" and the "Invalid pointer to"
        // messages for codes need ZOR_TRACE_FLOW; at level 0 such a refusal is silent.
        unsigned level;
        const char* message;  // nullptr: nothing written
    } cases[] = {
        {"action 5 at level 0", {.action = 5, .id = "CAROL"}, 0, nullptr},
        {"action 5 under flow", {.action = 5, .id = "CAROL"}, ZOR_TRACE_FLOW, "Invalid action"},
        {"a 33-character user id", {.action = 1, .id = id33.c_str()}, 0, "Invalid pointer/length to User ID"},
        {"an empty user id", {.action = 3, .id = ""}, 0, "Invalid pointer/length to User ID"},
        {"an empty password on a change", {.action = 4, .id = "CAROL", .password = ""}, 0,
         "Invalid pointer/length to Password"},
        {"a blank-first password on add", {.action = 1, .id = "DAVE", .password = " abc"}, 0,
         "Invalid pointer/length to Password"},
        {"three blanks on update", {.action = 2, .id = "CAROL", .password = "   "}, 0,
         "Invalid pointer/length to Password"},
        {"a blank-first password on a change", {.action = 4, .id = "CAROL", .password = " abc"}, 0,
         "Invalid pointer/length to Password"},
        {"a blank-first password for ZORADMIN's add", {.action = 1, .id = "ZORADMIN", .password = " abc"}, 0,
         "Invalid pointer/length to Password"},
        {"a 33-character password for ZORADMIN's add", {.action = 1, .id = "ZORADMIN", .password = pw33.c_str()}, 0,
         "Invalid pointer/length to Password"},
        {"an unreadable password on delete", {.action = 3, .id = "CAROL", .password = page.as<char>()}, 0,
         "Invalid pointer/length to Password"},
        {"ZORADMIN's update with an 11-character expiration",
         {.action = 2, .id = "ZORADMIN", .name = nullptr, .expiration = "2030-01-011"}, 0,
         "Invalid pointer/length to PwdExpiration"},
        {"a 1025-character directory text on a change", {.action = 4, .id = "CAROL", .ldap = ldap1025.c_str()}, 0,
         "Invalid pointer/length to LDAPInfo"},
        {"an empty user name on add", {.action = 1, .id = "DAVE", .name = ""}, 0,
         "Invalid pointer/length to User Name"},
        {"a 129-character user name for ZORADMIN", {.action = 2, .id = "ZORADMIN", .name = name129.c_str()}, 0,
         "Invalid pointer/length to User Name"},
        {"no default ACL on add, at level 0", {.action = 1, .id = "DAVE", .acl = {}}, 0, nullptr},
        {"no default ACL on add under flow", {.action = 1, .id = "DAVE", .acl = {}}, ZOR_TRACE_FLOW,
         "Invalid pointer to DfltItemACLCode"},
        {"no collection on update", {.action = 2, .id = "CAROL", .collection = {}}, ZOR_TRACE_FLOW,
         "Invalid pointer to SmsCollection"},
        {"an unreadable domain for ZORADMIN", {.action = 1, .id = "ZORADMIN", .domainAt = badLong}, ZOR_TRACE_FLOW,
         "Invalid pointer to DomainID"},
        {"an unreadable RM code on a named change", {.action = 4, .id = "CAROL", .rmAt = badShort}, ZOR_TRACE_FLOW,
         "Invalid pointer to RMCode"},
        {"an unreadable privilege set on delete", {.action = 3, .id = "CAROL", .userSetAt = badLong},
         ZOR_TRACE_FLOW, "Invalid pointer to UserPrivSetCode"},
    };
    // Several cases use ZORADMIN on purpose: it may leave arguments out, but what it does give is
    // still checked. An 11-character expiration, a 33-character password and an unreadable domain
    // are refused for it too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        level(c.level);
        _ZORRC_STRUCT rc{};
        const int32_t ret = defineUser(c.args, rc);
        expectRefused(ret, rc, c.message);
    }

    // The same pointers where the action does not read them pass.
    restart();
    EXPECT_EQ(defineUser({.action = 4, .id = "CAROL", .name = "", .domainAt = badLong, .rmAt = badShort}), 0);
    // A delete reads neither the name nor the RM code. It comes second because it removes the
    // CAROL whose password the line above changes.
    EXPECT_EQ(defineUser({.action = 3, .id = "CAROL", .name = page.as<char>(), .rmAt = badShort}), 0);
}

// ---- ZORDefineUser: the password is never traced ---------------------------------------------------

TEST_F(UserTest, NoPasswordReachesTheTrace) {
    const char* secret = "S3cr3tPassw0rd";
    // The secret is 14 bytes, so its Base64 text is 20 characters long. Searching also for the
    // first 12 of them, which stand for the first nine bytes, catches a trace that cut the coded
    // text short.
    const std::string codedSecret = zorls::base64Encode(secret);
    auto clean = [&](const std::string& t) {
        return t.find(secret) == std::string::npos && t.find(codedSecret) == std::string::npos &&
               t.find(codedSecret.substr(0, 12)) == std::string::npos;
    };
    const UserArgs args{.action = 2, .id = "CAROL", .password = secret};
    struct Case {
        const char* what;
        // Runs after restart() and just before the call, to plant one failure: a procedure that
        // answers 7777, or a failed binding of marker 19. The failing paths need their own check
        // because they write an exit entry that a success here lacks.
        std::function<void()> script;
        int32_t rc;
    } cases[] = {
        {"a defined user", [] {}, 0},
        {"a refusing procedure",
         [&] { server.onCall("ZORDEFINEUSER", [](zorls::Call& call) { call.setCodes(7777, 19); }); }, 7777},
        {"a failed binding of the password", [&] { server.inject(Fault(Step::Bind, SQL_ERROR, "HY105", -99).at(19)); },
         7015},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        level(0x7FF);
        c.script();
        EXPECT_EQ(defineUser(args), c.rc);
        const std::string t = trace();
        EXPECT_TRUE(clean(t)) << t;
        EXPECT_EQ(exited(), c.rc != 0) << t;
    }
    // What the trace does show.
    restart();
    level(ZOR_TRACE_DATA);
    ASSERT_EQ(defineUser(args), 0);
    // The whole trace is compared, so a new line for the password would fail here. The list goes
    // from psSmsCollection straight to pszPwdExpiration, with nothing about the password between
    // them.
    EXPECT_EQ(trace(), entry("ZORDefineUser", "Input") +
                           "   psAction           2\n   pszUserID          <CAROL>\n   pszUserName        <Carol>\n"
                           "   plDomainID         5\n   plUserPrivSetCode  10\n   plGrantPrivSetCode 11\n"
                           "   plDfltItemACLCode  12\n   psRMCode           3\n   psSmsCollection    4\n"
                           "   pszPwdExpiration   <2030-01-01>\n   pszLDAPInfo        <cn=carol>\n");
}

// ---- ZORDefineUser: a round trip -------------------------------------------------------------------

TEST_F(UserTest, ADefinedUserLogsOnWithItsPasswordUntilItIsDeleted) {
    ASSERT_EQ(defineUser({.action = 1, .id = "DAVE", .name = "Dave Digger", .password = "secret"}), 0);
    EXPECT_EQ(logon("DAVE", "secret"), 0);
    EXPECT_EQ(logon("DAVE", "other"), zorls::kLogonRefused);

    int32_t domain = -1;
    const int16_t all = 0;
    Listed<_ZORUSERINFO_STRUCT> listed;
    ASSERT_EQ(ZORListUser(admin.conn, admin.session, &domain, &all, "DAVE", "", &listed.rc), 0);
    ASSERT_EQ(listed.count(), 1);
    EXPECT_STREQ(listed[0].szUserName, "Dave Digger");
    EXPECT_EQ(listed[0].lUserDomainID, 5);
    EXPECT_EQ(listed[0].lUserPrivSetCode, 10);
    EXPECT_EQ(listed[0].lDfltItemACLCode, 12);
    EXPECT_EQ(listed[0].sSMSCollectionCode, 4);
    EXPECT_STREQ(listed[0].szLDAPInfo, "cn=carol");
    release(listed.rows());

    ASSERT_EQ(defineUser({.action = 4, .id = "DAVE", .name = "", .password = "newer"}), 0);
    EXPECT_EQ(logon("DAVE", "newer"), 0);
    EXPECT_EQ(logon("DAVE", "secret"), zorls::kLogonRefused);

    ASSERT_EQ(defineUser({.action = 3, .id = "DAVE"}), 0);
    // A deleted user gets the same code as a wrong password, so the logon does not tell the two
    // apart.
    EXPECT_EQ(logon("DAVE", "newer"), zorls::kLogonRefused);
    Listed<_ZORUSERINFO_STRUCT> none;
    EXPECT_EQ(ZORListUser(admin.conn, admin.session, &domain, &all, "DAVE", "", &none.rc), 7123);
    EXPECT_EQ(none.count(), 0);
}

// ---- ZORDefineGroup --------------------------------------------------------------------------------

// The stream of a group's members, computed by hand: each id in the CLOB with four zero bytes, one
// element 105 (CHAR, the id's length) per member in the BLOB.
std::pair<Value, Value> memberStream(std::initializer_list<std::string> ids) {
    // For BOB and CAROL the text is 3 + 4 + 5 + 4 = 16 bytes, and the BLOB is two leading bytes,
    // two sizes of four bytes and two elements of eight: 10 + 16 = 26.
    std::string clob, blob("\xFE\xFF", 2);
    for (const std::string& id : ids) clob += id + std::string(4, '\0');
    // Without members the text is one zero byte and not empty, so the size written below is 1 and
    // the BLOB is its 10-byte head alone.
    if (clob.empty()) clob.assign(1, '\0');
    auto u32 = [&](size_t v) {
        const auto n = static_cast<uint32_t>(v);
        blob.append(reinterpret_cast<const char*>(&n), 4);
    };
    u32(clob.size());
    u32(10 + 8 * ids.size());
    for (const std::string& id : ids) {
        blob.append({105, 0, 1, 0});
        u32(id.size());
    }
    return {Value(clob), Value::binary(blob)};
}

// A member array of 33-byte entries.
struct MemberArray {
    std::vector<std::array<char, 33>> entries;
    MemberArray(std::initializer_list<std::string> ids) {
        for (const std::string& id : ids) {
            std::array<char, 33> e{};
            // Each entry starts zeroed, so an id of up to 32 characters keeps a terminator; the
            // bound stops a longer text from running past the entry.
            std::memcpy(e.data(), id.data(), std::min<size_t>(id.size(), 33));
            entries.push_back(e);
        }
    }
    // The vector's arrays lie back to back, 33 bytes apart, which is the layout the call expects.
    // The pointer is good while the MemberArray lives, hence the named arrays in the tests rather
    // than temporaries.
    const char (*get() const)[33] { return reinterpret_cast<const char(*)[33]>(entries.data()); }
};

struct GroupArgs {
    int16_t action;
    const char* id = "EDITORS";
    const char* name = "Editors";
    std::optional<int32_t> domain = 2;
    // NULL unless a case sets it, like the array below: an update needs neither, while a delete
    // needs both.
    std::optional<int32_t> count = {};
    const char (*members)[33] = nullptr;
};

class GroupTest : public UserTest {
protected:
    int32_t defineGroup(const GroupArgs& g, _ZORRC_STRUCT& rc) const {
        return ZORDefineGroup(admin.conn, admin.session, &g.action, g.id, g.name, ptr(g.domain), ptr(g.count),
                              g.members, &rc);
    }
    int32_t defineGroup(const GroupArgs& g) const {
        _ZORRC_STRUCT rc{};
        return defineGroup(g, rc);
    }
    // Goes through the public list call and not the server's table, so it also checks that the
    // members can be listed. A group that was just deleted still lists with code 0 and gives an
    // empty vector.
    std::vector<std::string> membersOf(const char* group) const {
        Listed<_ZORUSER_STRUCT> l;
        EXPECT_EQ(ZORListUsersInGrp(admin.conn, admin.session, group, &l.rc), 0);
        std::vector<std::string> out = texts(l, &_ZORUSER_STRUCT::szUserID);
        if (l.rows()) release(l.rows());
        return out;
    }
    std::vector<std::string> groupsOf(const char* user) const {
        Listed<_ZORGROUP_STRUCT> l;
        EXPECT_EQ(ZORListGrpForUser(admin.conn, admin.session, user, &l.rc), 0);
        std::vector<std::string> out = texts(l, &_ZORGROUP_STRUCT::szGroupID);
        if (l.rows()) release(l.rows());
        return out;
    }
};

TEST_F(GroupTest, EachActionSendsItsMarkersAndMembers) {
    const std::string id32(32, 'M');
    const MemberArray two{"BOB", "CAROL"}, bob{"BOB"}, longest{id32};
    NoAccessPage page;
    // Two entries whose last byte is the last readable one.
    auto* atEdge = reinterpret_cast<char(*)[33]>(page.lastReadable<char[66]>());
    // Two entries are 2 x 33 = 66 bytes and end exactly at the page border, so reading one byte
    // past them would fault.
    std::memcpy(atEdge, two.get(), 66);
    // Though never read, the array must be there: a NULL one is refused even with a count of 0.
    const MemberArray empty{"x"};  // an array that a count of 0 never reads
    struct Case {
        const char* what;
        GroupArgs args;
        std::vector<Value> markers;  // 10 to 14
        std::pair<Value, Value> stream;
        // For a delete the count decides what goes: 1 takes BOB out of the group and leaves ADMIN,
        // 0 removes the group with its members.
        std::vector<std::string> editors;  // members afterwards
    } cases[] = {
        {"two members added", {.action = 1, .count = 2, .members = two.get()}, {1, "EDITORS", "Editors", 2, 2},
         memberStream({"BOB", "CAROL"}), {"ADMIN", "BOB", "CAROL"}},
        {"two members ending at an unreadable page", {.action = 1, .count = 2, .members = atEdge},
         {1, "EDITORS", "Editors", 2, 2}, memberStream({"BOB", "CAROL"}), {"ADMIN", "BOB", "CAROL"}},
        {"a group without members", {.action = 1, .id = "NOBODY", .name = "Nobody", .count = 0, .members = empty.get()},
         {1, "NOBODY", "Nobody", 2, 0}, memberStream({}), {"ADMIN"}},
        {"a 32-character member", {.action = 1, .count = 1, .members = longest.get()},
         {1, "EDITORS", "Editors", 2, 1}, memberStream({id32}), {"ADMIN", id32}},
        {"renamed without count, members or domain", {.action = 2, .name = "Writers", .domain = {}},
         {2, "EDITORS", "Writers", N, N}, memberStream({}), {"ADMIN"}},
        {"a member removed", {.action = 3, .name = nullptr, .domain = {}, .count = 1, .members = bob.get()},
         {3, "EDITORS", N, N, 1}, memberStream({"BOB"}), {"ADMIN"}},
        {"the group removed", {.action = 3, .name = nullptr, .domain = {}, .count = 0, .members = empty.get()},
         {3, "EDITORS", N, N, 0}, memberStream({}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        std::vector<Row> users = server.table("USERS");
        users.push_back({id32, "pw", 0, "The longest"});
        server.setTable("USERS", users);
        // BOB has to be a member first; otherwise the expected list of ADMIN alone would hold even
        // if the delete removed nobody.
        if (c.args.action == ACTION_DELETE && c.args.count == 1)
            server.setTable("GROUPMEMBERS", {{"EDITORS", "ADMIN"}, {"EDITORS", "BOB"}});
        EXPECT_EQ(defineGroup(c.args), 0);
        std::vector<Value> markers = c.markers;
        // The last two markers, 15 and 16, are the stream: CLOB first, then BLOB. Even a call that
        // takes no members sends them, as the rename shows.
        markers.push_back(c.stream.first);
        markers.push_back(c.stream.second);
        EXPECT_EQ(sent("ZORDEFINEGROUP"), markers);
        EXPECT_TRUE(server.streamErrors().empty());
        EXPECT_EQ(server.log().unendedCalls(), "");
        EXPECT_EQ(membersOf("EDITORS"), c.editors);
    }
}

TEST_F(GroupTest, EachGroupRefusalSendsNothing) {
    NoAccessPage page;
    const MemberArray two{"BOB", "CAROL"};
    MemberArray full{"BOB"};
    full.entries[0].fill('F');  // 33 bytes, no terminator
    // Two entries, the second running into the unreadable page by one byte.
    auto* overEdge = reinterpret_cast<char(*)[33]>(page.lastReadable<char[65]>());
    // Just the last of the 66 bytes is unreadable, and "CAROL" with its terminator ends well
    // before it. The refusal therefore shows that whole 33-byte entries are checked, not merely
    // the text in them.
    std::memcpy(overEdge, two.get(), 65);
    const std::string id33(33, 'g');
    struct Case {
        const char* what;
        GroupArgs args;
        unsigned level;
        const char* message;
    } cases[] = {
        {"action 4 at level 0", {.action = 4, .count = 0, .members = two.get()}, 0, nullptr},
        {"action 4 under flow", {.action = 4, .count = 0, .members = two.get()}, ZOR_TRACE_FLOW, "Invalid action"},
        {"a 33-character group id", {.action = 2, .id = id33.c_str()}, 0, "Invalid pointer/length to Group ID"},
        {"an empty group name on update", {.action = 2, .name = ""}, 0, "Invalid pointer/length to Group Name"},
        {"no domain on add", {.action = 1, .domain = {}, .count = 0, .members = two.get()}, ZOR_TRACE_FLOW,
         "Invalid pointer to DomainID"},
        {"no count on delete", {.action = 3, .members = two.get()}, ZOR_TRACE_FLOW,
         "Invalid pointer to count of users"},
        {"a negative count", {.action = 1, .count = -1, .members = two.get()}, ZOR_TRACE_FLOW,
         "Invalid pointer to count of users"},
        {"a NULL array with a count of 0", {.action = 1, .count = 0}, ZOR_TRACE_FLOW, "Invalid pointer to User ID"},
        {"a NULL array at level 0", {.action = 3, .count = 0}, 0, nullptr},
        {"a member of 33 bytes", {.action = 1, .count = 1, .members = full.get()}, ZOR_TRACE_FLOW,
         "Invalid pointer to User ID"},
        {"members running into an unreadable page", {.action = 1, .count = 2, .members = overEdge}, ZOR_TRACE_FLOW,
         "Invalid pointer to User ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        level(c.level);
        _ZORRC_STRUCT rc{};
        const int32_t ret = defineGroup(c.args, rc);
        expectRefused(ret, rc, c.message);
    }
}

TEST_F(GroupTest, MembersListBackThroughTheGroupLists) {
    level(ZOR_TRACE_DATA | ZOR_TRACE_FLOW);
    const MemberArray two{"BOB", "CAROL"};
    ASSERT_EQ(defineGroup({.action = 1, .id = "WRITERS", .name = "Writers", .count = 2, .members = two.get()}), 0);
    const char* f = "ZORDefineGroup";
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Input") +
                           "   psAction        1\n   pszGroupUserID  <WRITERS>\n   pszGroupName    <Writers>\n"
                           "   plDomainID      2\n   plCount         2\n" +
                           entry(f, "Input") + "   achUserID       <BOB>\n" + entry(f, "Input") +
                           "   achUserID       <CAROL>\n" + entry(f, "Call SP Define_Group") + entry(f, "Exit rc=0"));
    level(0);
    EXPECT_EQ(membersOf("WRITERS"), (std::vector<std::string>{"BOB", "CAROL"}));
    EXPECT_EQ(groupsOf("CAROL"), std::vector<std::string>{"WRITERS"});
    EXPECT_EQ(groupsOf("BOB"), std::vector<std::string>{"WRITERS"});

    // One more member of a group that exists, then one taken away.
    const MemberArray admin1{"ADMIN"}, bob{"BOB"};
    // An add for a group that exists joins ADMIN to its members and does not replace them, so
    // after BOB's removal the list is CAROL, then ADMIN.
    ASSERT_EQ(defineGroup({.action = 1, .id = "WRITERS", .name = "Writers", .count = 1, .members = admin1.get()}), 0);
    ASSERT_EQ(defineGroup({.action = 3, .id = "WRITERS", .name = nullptr, .count = 1, .members = bob.get()}), 0);
    EXPECT_EQ(membersOf("WRITERS"), (std::vector<std::string>{"CAROL", "ADMIN"}));
    EXPECT_EQ(groupsOf("BOB"), std::vector<std::string>{});
    EXPECT_EQ(groupsOf("ADMIN"), (std::vector<std::string>{"EDITORS", "WRITERS"}));

    // A deleted user leaves its groups.
    ASSERT_EQ(defineUser({.action = 3, .id = "CAROL"}), 0);
    EXPECT_EQ(membersOf("WRITERS"), std::vector<std::string>{"ADMIN"});
}

TEST_F(GroupTest, AStreamThatCannotBeHadOrGrownEndsTheCall) {
    // 1000 members of 32 characters: more text than one CLOB buffer holds.
    std::vector<std::array<char, 33>> many(1000);
    // 32 of the 33 bytes are filled; the vector's zeroed entries supply the terminator. In the
    // stream a member takes 32 + 4 = 36 bytes, so the 1000 need 36000 and a buffer of 32700 holds
    // 908 at most.
    for (auto& m : many) std::memset(m.data(), 'M', 32);
    const GroupArgs args{.action = 1, .count = 1000, .members = reinterpret_cast<const char(*)[33]>(many.data())};
    restart();
    level(ZOR_TRACE_FLOW);
    const char* f = "ZORDefineGroup";
    struct Case {
        const char* what;
        // How many allocations may succeed. With 0 the first buffer cannot be had; with 2 the
        // stream starts, and its enlargement to 65400 bytes, twice 32700, fails.
        int allocations;
        std::string trace;
    } cases[] = {
        {"no stream", 0,
         entry(f, "Entry") + entry("ZORParmInitForBuildTr", "Parse/Build") +
             "   --> < Init  -> Error allocating clob; size: 32700>\n"},
        {"no room to grow", 2,
         entry(f, "Entry") + entry("ZORParmStore", "Parse/Build") +
             "   --> < Init -> Error reallocating clob; size: 65400>\n" + entry(f, "ZORDataBuild Error.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        _ZORRC_STRUCT rc{};
        zor::streamAllocationSeam(0, c.allocations);
        EXPECT_EQ(defineGroup(args, rc), ZOR_RC_NO_MEMORY);
        // Switched off right after the call, before the remaining checks, so that later streams in
        // this process can be allocated again.
        zor::streamAllocationSeam(0, -1);
        EXPECT_EQ(rc.lRC, ZOR_RC_NO_MEMORY);
        EXPECT_EQ(trace(), c.trace) << "no exit entry";
        EXPECT_TRUE(server.log().calls().empty());
    }
}

}  // namespace
