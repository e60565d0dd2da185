// The wizard's lists and the object-server pairs: GetLanguageList, GetPrivilegeList and
// GetObjectServerList over the old library server, GetResMgrList over the new one (the definition
// server's resource managers), SetOStoRMMapping into QV2ZORRMS.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cache_slots.h"
#include "migrate/records.h"
#include "migrate/runtime/alloc.h"
#include "migrate/sql/c7/security.h"
#include "migrate/sql/c7/storage.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/connection.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/verify/verify.h"
#include "newserver_fixture.h"
#include "storage.h"

namespace {

using zorls::Row;
using zormig::sql::Op;
using zortest::NewServerTest;
using zortest::PgDatabase;
using zortest::put;
using zortest::str;
namespace seams = zormig::sql::seams;

// Reads the one connection the whole process shares, so a test sees whether the code under test
// left it open.
bool connected() { return zormig::sql::Connection::process().connected(); }
// The serial goes up by one for each connect, so the difference across a call tells how often that
// call connected: before + 1 is one connect, an unchanged value is none.
uint64_t connects() { return zormig::sql::Connection::process().serial(); }

// Builds the expected message end from the source itself: it looks up the line of lists.cpp where
// the text stands after an opening quote, so the tests survive lines moving there. The text must
// match the source up to " (%s" and end in "(%s %d)". A "%ld" is left in place for the caller to
// fill: "... SQL Code: %ld (%s %d)" becomes "... SQL Code: %ld (ZORPMIUT N)", N being the line
// found.
std::string tagged(const std::string& text, const char* tag = "ZORPMIUT") {
    const int line = zortest::lineOf("src/migrate/wizard/lists.cpp", "\"" + text.substr(0, text.find(" (%s")));
    std::string filled = text.substr(0, text.find("(%s %d)"));
    return filled + "(" + tag + " " + std::to_string(line) + ")";
}

// What the old system holds for the three lists.
constexpr const char* kOldRows = R"(
INSERT INTO KOVLANGS VALUES ('DEU', 'German'), ('ENU', 'English');
INSERT INTO KOVPRIVSETS VALUES (0, 'ALLPRIV', 'everything', '\xff'), (7, 'CLERK', 'desk clerks', '\x0f');
INSERT INTO KOVOBJSERVERS VALUES (1, 'OSONE', 'first server'), (2, 'OSTWO', 'second server'),
    (3, 'OSTHREE', 'not paired');
)";

// One member of the old lists: how it is called, its statements, codes and texts, and its rows
// as they arrive.
struct Member {
    const char* name;
    // The array type is erased to void** so that one loop can drive lists of different record
    // types; render casts it back.
    std::function<int32_t(ControlBlock*, int32_t*, void**)> call;
    size_t recordSize;
    // Turns record i into one text line, which lets the records be compared with rows as strings.
    std::function<std::string(const void* array, int i)> render;
    // The count and cursor names are section names. They must match the package's own spelling,
    // because faults are injected and call statistics found by them.
    const char* count;
    const char* cursor;
    int32_t code;
    std::string countText, memoryText, openText, fetchText;
    // The last of the four error inserts when the second fetch fails. It differs by list: 1, 0 and
    // 2 in the table below.
    int fetchInsert;
    // The expected rows in delivery order, written as render prints them. Their number is also the
    // expected count.
    std::vector<std::string> rows;
};

// Wraps a typed list function as a Member call. The cast passes the address of the caller's own
// void* through, so the function writes its array pointer, or leaves it alone, directly in the
// test's variable.
template <class R>
std::function<int32_t(ControlBlock*, int32_t*, void**)> caller(int32_t (*f)(ControlBlock*, int32_t*, R**)) {
    return [f](ControlBlock* cb, int32_t* n, void** a) { return f(cb, n, reinterpret_cast<R**>(a)); };
}

// One entry for each old list. The tests below loop over this table, so a further list needs only
// an entry here and its rows in kOldRows.
const Member kMembers[] = {
    {"languages", caller(GetLanguageList), sizeof(LanguageRecord),
     [](const void* a, int i) {
         const auto& r = static_cast<const LanguageRecord*>(a)[i];
         return str("%s|%s|%d", r.szCode, r.szName, r.bDefined);
     },
     "CountLanguageList", "LanguageListCursor", 22014, "Error getting count of languages. DB SQL Code: %ld (%s %d)",
     "Memory Allocation Failed (%s %d)", "Error Opening Language query curosr. DB SQL Code: %ld (%s %d)",
     "Error Fetching Language query cursor. DB SQL Code: %ld (%s %d)", 1, {"DEU|German|0", "ENU|English|0"}},
    {"privilege sets", caller(GetPrivilegeList), sizeof(PrivilegeSetRecord),
     [](const void* a, int i) {
         const auto& r = static_cast<const PrivilegeSetRecord*>(a)[i];
         // The new code, description, defined flag and first bitmap byte are printed to show that
         // they stay empty: CLERK is stored with 'desk clerks' and '\x0f' but is expected as
         // "7|CLERK|0||0|0".
         return str("%d|%s|%d|%s|%d|%d", r.lOldCode, r.szName, r.lNewCode, r.szDesc, r.bDefined,
                        r.abPrivBitmap[0]);
     },
     "CountPrivSetList", "PrivSetListCursor", 22015, "Error Getting count of Privs. DB SQL Code: %ld (%s %d)",
     "Error Allocating memory", "Error Openining Privs query cursor. DB SQL Code: %ld (%s %d)",
     "Error Fetching Privs query cursor. DB SQL Code: %ld (%s %d)", 0, {"0|ALLPRIV|0||0|0", "7|CLERK|0||0|0"}},
    {"object servers",
     [](ControlBlock* cb, int32_t* n, void** a) {
         // The last argument 0 makes the function open and close its own connection. The value 1,
         // used in a later test, makes it read on the caller's.
         return GetObjectServerList(cb, n, reinterpret_cast<ObjectServerRecord**>(a), 0);
     },
     sizeof(ObjectServerRecord),
     [](const void* a, int i) {
         const auto& r = static_cast<const ObjectServerRecord*>(a)[i];
         // The two file pointers are folded into one flag that is 0 only when both are null. Names
         // arrive padded with blanks, which is why the expected rows carry them too.
         return str("%d|%s|%s|%d", r.lCode, r.szName, r.szText, r.pPartsFile != nullptr || r.pReplicasFile);
     },
     "CountObjectServers", "ObjectServerCursor", 22016, "Error Getting count of OSs. DB SQL Code: %ld (%s %d)",
     "Memory Allocation Error. (%s %d)", "Error Opening OS query cursor. DB SQL Code: %ld (%s %d)",
     "Error Fetching OS query cursor. DB SQL Code: %ld (%s %d)", 2,
     {"1|OSONE                     |first server|0", "2|OSTWO                     |second server|0",
      "3|OSTHREE                   |not paired|0"}},
};

class WizardListTest : public NewServerTest {
protected:
    PgDatabase* qv7 = nullptr;
    void SetUp() override {
        NewServerTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the set-up would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        qv7 = &preparedOldServer();
        qv7->execScriptAsOwner(kOldRows);
        put(cb->LangCode, "ENU");
    }
    // The array a list handed out is the caller's, unless the block keeps it as its own list.
    void giveBack(void* array) {
        // Freeing the block's own list here would leave cb->ObjectServerList dangling for the next
        // call, which gives that list back itself.
        if (array != cb->ObjectServerList) std::free(array);
    }
};

TEST_F(WizardListTest, TheOldListsDeliverEveryRowAsTheOldColumnsHoldIt) {
    for (const Member& m : kMembers) {
        SCOPED_TRACE(m.name);
        // Starting at -1 shows up a count that was never written, since 0 is a valid result.
        int32_t n = -1;
        void* array = nullptr;
        const uint64_t before = connects();
        ASSERT_EQ(m.call(cb.get(), &n, &array), 0) << cb->ErrorMessage;
        EXPECT_EQ(connects(), before + 1);
        EXPECT_FALSE(connected());
        // This has to be fatal: the loop below reads n records, and a wrong count could take it
        // past the end of the array.
        ASSERT_EQ(n, static_cast<int32_t>(m.rows.size()));
        std::vector<std::string> rows;
        for (int i = 0; i < n; ++i) rows.push_back(m.render(array, i));
        EXPECT_EQ(rows, m.rows);
        EXPECT_EQ(cb->ErrorCode, 0);
        giveBack(array);
    }
    // The object servers are the block's list.
    ASSERT_NE(cb->ObjectServerList, nullptr);
    EXPECT_EQ(cb->NumObjectServers, 3);
    EXPECT_EQ(cb->ObjectServerList[2].lCode, 3);
}

TEST_F(WizardListTest, AFailingStepOfAnOldListReportsItsCodeLastInsertAndText) {
    // The steps in the order a list call goes through them. Each one is reached only if those
    // before it succeeded, so the injected fault decides how far the call gets.
    enum Where { Count, Memory, Open, Fetch };
    for (const Member& m : kMembers) {
        for (Where where : {Count, Memory, Open, Fetch}) {
            SCOPED_TRACE(std::string(m.name) + " step " + std::to_string(where));
            // Drops the fault set in the previous round, so that only the step under test fails.
            seams::clearStatementFaults();
            constexpr int32_t kCode = -911;
            switch (where) {
            case Count: seams::failStatement(m.count, 1, kCode); break;
            case Memory: zormig::seams::failAllocation(); break;
            case Open: seams::failStatement(m.cursor, 1, kCode, Op::Open); break;
            // The second fetch is the one that fails, so exactly one row has been delivered by
            // then. The open fault above hits the first open and leaves no row at all.
            case Fetch: seams::failStatement(m.cursor, 2, kCode, Op::Fetch); break;
            }
            int32_t n = -1;
            // A value that is neither null nor a real address, so an untouched pointer can be told
            // from one set to null. It is compared but never dereferenced or freed.
            void* const sentinel = reinterpret_cast<void*>(0x1);
            void* array = sentinel;
            // An allocation failure has one code for all three lists, while the SQL failures use
            // the list's own code.
            const int32_t expected = where == Memory ? 22000 : m.code;
            EXPECT_EQ(m.call(cb.get(), &n, &array), expected);
            EXPECT_EQ(cb->ErrorCode, expected);
            EXPECT_FALSE(connected());
            std::string inserts, message;
            switch (where) {
            case Count:
                inserts = str("%d,%d,0,0", m.code, kCode);
                message = tagged(m.countText);
                break;
            case Memory:
                inserts = "22000";
                // The privilege list's memory text has no place for a source position, so it is
                // expected word for word; the other two get their tag.
                message = m.memoryText.find("%s") == std::string::npos ? m.memoryText : tagged(m.memoryText);
                break;
            case Open:
                inserts = str("%d,%d,0,0", m.code, kCode);
                message = tagged(m.openText);
                break;
            case Fetch:
                // For the languages this gives "22014,-911,0,1", for the object servers
                // "22016,-911,0,2". Failures of the count and the open end in 0 instead.
                inserts = str("%d,%d,0,%d", m.code, kCode, m.fetchInsert);
                message = tagged(m.fetchText);
                break;
            }
            const std::string code = where == Memory ? "" : std::to_string(kCode);
            // Fills the "%ld" that tagged left, three characters long, with -911. Memory messages
            // hold no SQL code, so the empty code skips them.
            if (!code.empty()) message.replace(message.find("%ld"), 3, code);
            EXPECT_EQ(cb->ErrorInserts, inserts);
            EXPECT_EQ(cb->ErrorMessage, message);
            if (where != Memory) {
                EXPECT_EQ(cb->ExtErrorCode, kCode);
            }
            if (where == Count || where == Memory) {
                EXPECT_EQ(array, sentinel) << "no array: the caller's pointer stays";
                // Skips the array checks and giveBack as well, because array still holds the
                // sentinel and must not be freed.
                continue;
            }
            // The count read and the array as far as it got: the first row, then zeros.
            ASSERT_EQ(n, static_cast<int32_t>(m.rows.size()));
            ASSERT_NE(array, sentinel);
            const auto* bytes = static_cast<const unsigned char*>(array);
            if (where == Fetch) {
                EXPECT_EQ(m.render(array, 0), m.rows[0]);
            }
            // After a failed fetch the first record is filled, so the zero check starts at the
            // second one. With three object servers it covers bytes recordSize up to 3 *
            // recordSize. After a failed open it covers the whole array.
            const size_t zeroFrom = where == Fetch ? m.recordSize : 0;
            bool zero = true;
            for (size_t k = zeroFrom; k < m.recordSize * m.rows.size(); ++k) zero = zero && bytes[k] == 0;
            EXPECT_TRUE(zero) << "the records not fetched are all zero";
            if (array == cb->ObjectServerList) {
                EXPECT_EQ(cb->NumObjectServers, n);
            }
            giveBack(array);
        }
    }
}

TEST_F(WizardListTest, AnEmptyListLeavesThePointerAndOpensNoCursor) {
    qv7->execAsOwner("DELETE FROM KOVLANGS; DELETE FROM KOVPRIVSETS; DELETE FROM KOVOBJSERVERS");
    for (const Member& m : kMembers) {
        SCOPED_TRACE(m.name);
        const zormig::sql::Section* cursor = nullptr;
        // Statistics are kept by section, so the cursor's name is first resolved to its section.
        // The assertion after the loop catches a name that matches none.
        for (const auto& s : zormig::c7::kSections)
            if (std::string(s.function) == m.cursor) cursor = &s;
        ASSERT_NE(cursor, nullptr);
        // The cursor's call count before the list is read. Finding the same number afterwards
        // proves that the cursor was not used for an empty table.
        const int32_t opened = zormig::c7::zorpmic7().package.stats(*cursor).calls;
        int32_t n = -1;
        void* const sentinel = reinterpret_cast<void*>(0x1);
        void* array = sentinel;
        EXPECT_EQ(m.call(cb.get(), &n, &array), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(array, sentinel);
        EXPECT_EQ(zormig::c7::zorpmic7().package.stats(*cursor).calls, opened);
        EXPECT_FALSE(connected());
    }
    EXPECT_EQ(cb->ObjectServerList, nullptr);
    EXPECT_EQ(cb->NumObjectServers, 0);
}

TEST_F(WizardListTest, TheObjectServersOfAConnectedCallerAreReadOnItsConnection) {
    ASSERT_EQ(zormig::Connect("OLDLS", "QV7ADMIN", PgDatabase::password("QV7ADMIN").c_str()), 0);
    const uint64_t before = connects();
    int32_t n = 0;
    ObjectServerRecord* first = nullptr;
    // With 1 as the last argument the call uses the connection opened above, so the serial stays
    // as it was and the connection is still open afterwards.
    ASSERT_EQ(GetObjectServerList(cb.get(), &n, &first, 1), 0) << cb->ErrorMessage;
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(connected()) << "the caller's connection stays";
    EXPECT_EQ(connects(), before);
    // A failure leaves it too; a repeated call replaces (and gives back) the block's list.
    seams::failStatement("ObjectServerCursor", 1, -911, Op::Fetch);
    ObjectServerRecord* second = nullptr;
    EXPECT_EQ(GetObjectServerList(cb.get(), &n, &second, 1), 22016);
    EXPECT_TRUE(connected());
    // The failing call has already replaced the block's list with its partly filled array, so
    // first is no longer valid and is not read again.
    EXPECT_EQ(cb->ObjectServerList, second);
    zormig::Disconnect();
    // Without a connection of its caller the count fails: nothing connects.
    EXPECT_EQ(GetObjectServerList(cb.get(), &n, &second, 1), 22016);
    EXPECT_EQ(cb->ExtErrorCode, zormig::sql::kSqlNoConnection);
    EXPECT_EQ(connects(), before);
}

// ---- resource managers ----------------------------------------------------------------------

std::vector<std::string> rmRows(const _ZORRESOURCEMGR_STRUCT* rms, int32_t n) {
    // The password is left out of the text because the test checks it byte by byte. With n = 0 the
    // array is not touched, so a null pointer is fine.
    std::vector<std::string> rows;
    for (int32_t i = 0; i < n; ++i)
        rows.push_back(str("%d|%s|%s|%d|%s|%s", rms[i].sRMCode, rms[i].szRMName, rms[i].szINetAddr,
                               rms[i].lPort, rms[i].szRMAccessTypeName, rms[i].szRMUserID));
    return rows;
}

TEST_F(WizardListTest, TheResourceManagersAreTheFirstHttpRowOfEachNameWithoutPassword) {
    using zorls::storage::ResourceManager;
    // Makes a row from the seeded one. The port is derived from the code, 7006 for code 6, so a
    // listed line shows which of several rows with one name was taken.
    auto rm = [](int16_t code, const char* name, int32_t type) {
        ResourceManager r = zorls::storage::seededResourceManager();
        r.code = code;
        r.name = name;
        r.accessType = type;
        r.port = 7000 + code;
        r.domain = 2;
        return r;
    };
    struct Case {
        const char* what;
        std::vector<ResourceManager> rows;  // besides the definition server's three
        std::vector<std::string> listed;
    };
    // In the second case code 4 is dropped because RMARCHIVE is already listed under code 2, code
    // 5 because its access type is not http, and code 7 because code 6 came first. Only code 6 is
    // added to the seeded two.
    const Case cases[] = {
        {"the seeded ones: RMLOCAL over http and over nfs, RMARCHIVE",
         {},
         {"1|RMLOCAL|127.0.0.1|7500|http|RMADMIN", "2|RMARCHIVE|127.0.0.1|7501|http|RMADMIN"}},
        {"two http rows of one name: the first",
         {rm(4, "RMARCHIVE", 1), rm(5, "RMNEW", 2), rm(6, "RMNEW", 1), rm(7, "RMNEW", 1)},
         {"1|RMLOCAL|127.0.0.1|7500|http|RMADMIN", "2|RMARCHIVE|127.0.0.1|7501|http|RMADMIN",
          "6|RMNEW|127.0.0.1|7006|http|RMADMIN"}},
        {"a name that differs in case is another name; another domain is not listed",
         {rm(4, "rmlocal", 1), [&] {
              ResourceManager other = rm(5, "RMOTHER", 1);
              other.domain = 1;
              return other;
          }()},
         {"1|RMLOCAL|127.0.0.1|7500|http|RMADMIN", "2|RMARCHIVE|127.0.0.1|7501|http|RMADMIN",
          "4|rmlocal|127.0.0.1|7004|http|RMADMIN"}},
    };
    const std::vector<Row> seeded = server.table(zorls::storage::kResourceManagers);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the seeded rows back first, so that rows added by one case do not reach the next.
        server.setTable(zorls::storage::kResourceManagers, seeded);
        for (const ResourceManager& r : c.rows) zorls::storage::putResourceManager(server, r);
        // What a logon alone leaves registered with its session.
        ASSERT_EQ(zormig::LogonToNewServer(*cb), 0);
        // The baseline for the leak check at the end of the loop: the slots in use after a plain
        // logon, before any list has been read.
        const int registered = zortest::usedSlots(&static_cast<_ZOR_STRUCT_SESSION*>(cb->ApiSession)->ZORCacheControl);
        int32_t n = -1;
        _ZORRESOURCEMGR_STRUCT* rms = nullptr;
        ASSERT_EQ(GetResMgrList(cb.get(), &n, &rms), 0) << cb->ErrorMessage;
        EXPECT_EQ(rmRows(rms, n), c.listed);
        EXPECT_EQ(cb->ResMgrList, rms);
        EXPECT_EQ(cb->NumResMgrs, n);
        EXPECT_EQ(cb->ExtErrorCode, 0);
        // No copy holds a password (the server's rows carry "rmsecret").
        for (int32_t i = 0; i < n; ++i)
            for (char ch : rms[i].szRMPassword) ASSERT_EQ(ch, 0);
        // The server's rows went back (ZORFree would answer 1 for them): the new session holds what
        // its logon registered.
        auto* session = static_cast<_ZOR_STRUCT_SESSION*>(cb->ApiSession);
        // The session is read from the block again because the list call logs on anew. More used
        // slots than the baseline would mean that rows of the server's list were not given back.
        EXPECT_EQ(zortest::usedSlots(&session->ZORCacheControl), registered);
    }
}

TEST_F(WizardListTest, NoResourceManagerOrAFailingListKeepsTheBlocksList) {
    int32_t n = -1;
    _ZORRESOURCEMGR_STRUCT* kept = nullptr;
    ASSERT_EQ(GetResMgrList(cb.get(), &n, &kept), 0) << cb->ErrorMessage;
    ASSERT_EQ(n, 2);

    // A repeated call replaces the list (the one it replaces is given back).
    _ZORRESOURCEMGR_STRUCT* again = nullptr;
    ASSERT_EQ(GetResMgrList(cb.get(), &n, &again), 0);
    EXPECT_EQ(cb->ResMgrList, again);
    // The first array was given back by the second call, so the checks below must compare with the
    // new one.
    kept = again;

    server.setTable(zorls::storage::kResourceManagers, {});
    // Unlike the old lists, which leave the caller's pointer alone when there is nothing to list,
    // this one sets it to null. The non-null start value makes that visible.
    _ZORRESOURCEMGR_STRUCT* none = reinterpret_cast<_ZORRESOURCEMGR_STRUCT*>(0x1);
    EXPECT_EQ(GetResMgrList(cb.get(), &n, &none), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(cb->ResMgrList, kept);
    // The caller is told 0 while the block keeps both its list and its count of 2, so the two stay
    // consistent with each other.
    EXPECT_EQ(cb->NumResMgrs, 2);

    zorls::Reply refused;
    refused.rc = 7300;
    refused.extRc = 12;
    server.onCall("ZORLISTRESOURCEMGR", zorls::reply(refused));
    EXPECT_EQ(GetResMgrList(cb.get(), &n, &none), 22017);
    EXPECT_EQ(cb->ExtErrorCode, 7300);
    // The extended code 12 comes before the return code 7300 here, and ExtErrorCode holds the
    // return code.
    EXPECT_STREQ(cb->ErrorInserts, "22017,12,7300,0");
    EXPECT_EQ(cb->ErrorMessage,
              "ZORLIstResourceMgr Error. Ret Code: 7300, ExtRet Code: 12 (ZORPMIUT " +
                  std::to_string(zortest::lineOf("src/migrate/wizard/lists.cpp", "\"ZORLIstResourceMgr Error.")) + ")");
    EXPECT_EQ(cb->ResMgrList, kept);

    // The logon's failure is its own.
    put(cb->QV8AdminPW, "not-the-password");
    EXPECT_EQ(GetResMgrList(cb.get(), &n, &none), 22004);
    EXPECT_EQ(cb->ResMgrList, kept);
}

// ---- object-server pairs --------------------------------------------------------------------

TEST_F(WizardListTest, PairsAreStoredAndAnUnpairedObjectServerIsWarnedAbout) {
    // Leaves the three object servers in the block. The pairs below name only 1 and 2, which
    // leaves 3 to be warned about.
    int32_t n = 0;
    ObjectServerRecord* servers = nullptr;
    ASSERT_EQ(GetObjectServerList(cb.get(), &n, &servers, 0), 0);

    const uint64_t before = connects();
    EXPECT_EQ(SetOStoRMMapping(cb.get(), 0, nullptr, nullptr), 0) << cb->ErrorMessage;
    EXPECT_EQ(connects(), before + 1) << "n = 0 still connects";
    EXPECT_TRUE(qv7->query("SELECT * FROM \"QV7ADMIN\".qv2zorrms").empty());

    // The arrays are read in parallel: os[0] = 2 goes with rm[0] = 12. The pairs are given in
    // descending order, and the query below sorts them.
    const int32_t os[] = {2, 1};
    const int32_t rm[] = {12, 11};
    const std::string logBefore = logText();
    ASSERT_EQ(SetOStoRMMapping(cb.get(), 2, os, rm), 0) << cb->ErrorMessage;
    EXPECT_FALSE(connected());
    EXPECT_EQ(qv7->query("SELECT qvoscode::text || '>' || zorrmcode::text FROM \"QV7ADMIN\".qv2zorrms ORDER BY 1"),
              (std::vector<Row>{{"1>11"}, {"2>12"}}));
    // Only the text added since logBefore is compared, and as a whole, so a warning about a paired
    // object server would fail the test too.
    EXPECT_EQ(logText().substr(logBefore.size()),
              std::string(zortest::kFixedStamp) +
                  ": Warning: Object Server 3 (OSTHREE) is paired with no Resource Manager: its collections, replica "
                  "rules and users are not migrated\n");
}

TEST_F(WizardListTest, APairThatCannotBeStoredLeavesNoPairOfTheCall) {
    struct Case {
        const char* what;
        std::vector<int32_t> os, rm;
        int32_t ext;
        std::string inserts, message;
    };
    const std::string text = "Error Adding OS/RM to Mapping Tables.  OS Code: %ld  RM Code: %ld, SQL Code: %ld (%s %d)";
    // Builds the message with its numbers filled in and borrows just the "(ZORPMIUT N)" end from
    // tagged, because the text has three "%ld" places and not one.
    auto filled = [&](int os, int rm, int sql) {
        return str("Error Adding OS/RM to Mapping Tables.  OS Code: %d  RM Code: %d, SQL Code: %d ", os, rm, sql) +
               tagged(text).substr(tagged(text).find("(ZORPMIUT"));
    };
    // Both cases fail on a later pair, after at least one good one, so there is something to undo.
    // In the first, 1/11 and 2/12 go in and the third pair repeats object server 1. In the second,
    // 70000 is above 32767, the largest short.
    const Case cases[] = {
        {"one object server twice", {1, 2, 1}, {11, 12, 13}, -803, "22018,-803,1,13,0", filled(1, 13, -803)},
        {"a resource-manager code beyond a short", {1, 2}, {11, 70000}, zormig::sql::kSqlOutOfRange,
         "22018,-9002,2,70000,0", filled(2, 70000, -9002)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SetOStoRMMapping(cb.get(), static_cast<int32_t>(c.os.size()), c.os.data(), c.rm.data()), 22018);
        EXPECT_EQ(cb->ErrorCode, 22018);
        EXPECT_EQ(cb->ExtErrorCode, c.ext);
        EXPECT_EQ(cb->ErrorInserts, c.inserts);
        EXPECT_EQ(cb->ErrorMessage, c.message);
        EXPECT_FALSE(connected());
        EXPECT_TRUE(qv7->query("SELECT * FROM \"QV7ADMIN\".qv2zorrms").empty()) << "a pair of the failed call stayed";
    }
    // A commit that fails keeps no pair either: a deferred check refuses it.
    qv7->execAsOwner(
        "CREATE FUNCTION zt_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$");
    // Being deferred, the trigger lets the insert itself succeed and raises its exception only at
    // the commit, which is the one way here to reach the commit's own error path.
    qv7->execAsOwner(
        "CREATE CONSTRAINT TRIGGER zt_at_commit AFTER INSERT ON qv2zorrms DEFERRABLE INITIALLY DEFERRED"
        " FOR EACH ROW EXECUTE FUNCTION zt_refuse()");
    const int32_t os[] = {1}, rm[] = {11};
    EXPECT_EQ(SetOStoRMMapping(cb.get(), 1, os, rm), 22018);
    EXPECT_EQ(cb->ExtErrorCode, -9000);
    // A failed commit belongs to no single pair, so the inserts hold only the code and the SQL
    // code, without an object server or resource manager.
    EXPECT_STREQ(cb->ErrorInserts, "22018,-9000");
    EXPECT_EQ(cb->ErrorMessage, "Error committing the OS/RM pairs. SQL Code: -9000 (ZORPMIUT " +
                                    std::to_string(zortest::lineOf("src/migrate/wizard/lists.cpp",
                                                                   "\"Error committing the OS/RM pairs.")) +
                                    ")\n");
    EXPECT_FALSE(connected());
    EXPECT_TRUE(qv7->query("SELECT * FROM \"QV7ADMIN\".qv2zorrms").empty());

    // Counts and arrays that cannot be read are refused before anything connects.
    const uint64_t before = connects();
    // The trigger is still in place, but these calls are refused before they reach the database. A
    // null array is refused for n = 1, although it was accepted for n = 0 in the test above.
    const int32_t one[] = {1};
    EXPECT_EQ(SetOStoRMMapping(cb.get(), -1, one, one), 22018);
    EXPECT_EQ(SetOStoRMMapping(cb.get(), 1, nullptr, one), 22018);
    EXPECT_EQ(cb->ExtErrorCode, zormig::sql::kSqlBadArgument);
    EXPECT_EQ(connects(), before);
    // Without a block there is nowhere to put codes or text, so the return value alone reports the
    // error.
    EXPECT_EQ(SetOStoRMMapping(nullptr, 0, nullptr, nullptr), 22018);
}

}  // namespace
