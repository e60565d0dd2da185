// The list calls of resource managers, access types, collections and replica rules against the
// storage procedures of the test library server: the rows and the caller's variables, languages,
// empty lists, many rows, failures that release what was read, the caches, and no password in any
// trace.
#include <cstdlib>
#include <functional>

#include "cache_slots.h"
#include "runtime/cache.h"
#include "storage_fixture.h"

namespace {

using namespace storagetest;
namespace sto = zorls::storage;

using zortest::slot;
using zortest::usedSlots;

// The session-cache entry holding p, or null.
const _ZOR_STORAGE* registration(const _ZOR_STRUCT_SESSION* s, const void* p) {
    // Walks the session's entries and compares stored addresses, so p must be the start of a
    // returned block. A pointer to a later row finds nothing.
    const _ZOR_CACHE_CONTROL* cc = &s->ZORCacheControl;
    // Entry 0 also carries lLastUsed, the index of the last entry in use, so the bound is
    // inclusive. With no cache allocated the loop does not run and the answer is null.
    for (int i = 0; cc->pZORCache && i <= cc->pZORCache[0].lLastUsed; ++i)
        if (slot(cc, i)->pStructure == p) return slot(cc, i);
    return nullptr;
}

// Starts from the seeded manager, so address, port, access type and the other fields stay the
// seeded ones. Code 2 gives the name "RM2". Nothing reaches the server until the result is passed
// to putResourceManager.
sto::ResourceManager rm(int16_t code, int32_t domain, const char* password) {
    sto::ResourceManager r = sto::seededResourceManager();
    r.code = code;
    r.domain = domain;
    r.name = "RM" + std::to_string(code);
    r.password = password;
    return r;
}

// The helpers work on the one member rc: listRM fills it, rms() and rmNames() read it, release()
// frees its block. A test that needs two lists at once must copy rc before the second call.
class ListTest : public StorageTest {
protected:
    // After a successful list call pParam1 points to an array of rows and lParam1 is the number of
    // rows. After a failed one they are null and 0.
    _ZORRC_STRUCT rc{};

    // Domain and code come in by value, so what the call writes back ends in these copies. Tests
    // of the write-back call ZORListResourceMgr directly with their own variables.
    int32_t listRM(const Login& l, int32_t domain, short code, const char* language = "ENU") {
        rc = {};
        return ZORListResourceMgr(l.conn, l.session, &domain, &code, language, &rc);
    }
    // The cast is unchecked: it is right only while rc holds the answer of a resource manager
    // list, not one of collections or access types.
    const _ZORRESOURCEMGR_STRUCT* rms() const { return static_cast<const _ZORRESOURCEMGR_STRUCT*>(rc.pParam1); }
    // Keeps the order of the rows, so comparing the result with a list checks order and number as
    // well as names.
    std::vector<std::string> rmNames() const {
        std::vector<std::string> out;
        for (int i = 0; i < rc.lParam1; ++i) out.push_back(rms()[i].szRMName);
        return out;
    }
    // Uses a return block of its own, so rc keeps its values, but rc.pParam1 must not be read
    // afterwards. It frees through the fixture's login; a list made under another login has to be
    // freed with that login's connection and session.
    void release() {
        _ZORRC_STRUCT frc{};
        EXPECT_EQ(ZORFree(conn(), session(), rc.pParam1, &frc), 0);
    }
};

TEST_F(ListTest, ResourceManagersAllOrOneAndTheirFields) {
    sto::putResourceManager(server, rm(2, 1, ""));
    sto::putResourceManager(server, rm(3, 2, "other"));

    // A negative code or domain asks for all and is written back as -1.
    short code = -5;
    // Both variables start at negative values other than -1, because a call that wrote nothing
    // back would go unnoticed if they were -1 already.
    int32_t domain = -7;
    ASSERT_EQ(ZORListResourceMgr(conn(), session(), &domain, &code, "ENU", &rc), 0);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(domain, -1);
    // The server must see -1 as well, not -5 or -7, so the values are normalized before the
    // procedure is called.
    EXPECT_EQ(sent("ZORLISTRESOURCEMGR", 10), Value(-1));
    EXPECT_EQ(sent("ZORLISTRESOURCEMGR", 11), Value(-1));
    // The checks by index below rely on this order: the seeded manager first, then the two added
    // ones.
    EXPECT_EQ(rmNames(), (std::vector<std::string>{"RMLOCAL", "RM2", "RM3"}));
    const _ZORRESOURCEMGR_STRUCT& seeded = rms()[0];
    EXPECT_EQ(seeded.lStruct, ZOR_STRUCTID_RESOURCE_MGR);
    EXPECT_EQ(seeded.sRMCode, 1);
    EXPECT_STREQ(seeded.szINetAddr, "127.0.0.1");
    EXPECT_EQ(seeded.lPort, 7500);
    EXPECT_STREQ(seeded.szRMAccessData, "/zorrm");
    EXPECT_STREQ(seeded.szRMUserID, "RMADMIN");
    EXPECT_STREQ(seeded.szRMPassword, "rmsecret");
    EXPECT_EQ(seeded.lRMAccessType, 1);
    EXPECT_STREQ(seeded.szRMAccessTypeName, "HTTP");
    EXPECT_STREQ(seeded.szRMAccessTypeDesc, "HTTP resource manager");
    EXPECT_STREQ(seeded.szCurrentVersion, "8.1");
    EXPECT_STREQ(seeded.szUserID, "ADMIN");
    EXPECT_STREQ(seeded.szLastChanged, "2001-01-01-00.00.00.000000");
    EXPECT_STREQ(seeded.szLanguageCode, "ENU");
    EXPECT_STREQ(rms()[1].szRMPassword, "") << "no password defined";
    EXPECT_STREQ(rms()[2].szRMPassword, "other");
    // The block is handed to the caller but also recorded in the session's cache, which is where
    // its size, type and language are looked up here.
    const _ZOR_STORAGE* reg = registration(session(), rc.pParam1);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->sStructureType, ZOR_STRUCTID_RESOURCE_MGR);
    // One entry covers the whole array of three rows, which is why a single ZORFree releases the
    // list.
    EXPECT_EQ(reg->lStructureSize, static_cast<int32_t>(3 * sizeof(_ZORRESOURCEMGR_STRUCT)));
    EXPECT_STREQ(reg->chLanguageCode, "ENU");
    release();

    struct Case {
        int32_t domain;
        short code;
        // A -1 leaves that condition open, and two given values must both hold: domain 1 alone
        // gives RMLOCAL and RM2, domain 1 with code 2 only RM2.
        std::vector<std::string> names;
    } cases[] = {{-1, 3, {"RM3"}}, {2, -1, {"RM3"}}, {1, -1, {"RMLOCAL", "RM2"}}, {1, 2, {"RM2"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.domain) + "/" + std::to_string(c.code));
        ASSERT_EQ(listRM(admin, c.domain, c.code), 0);
        EXPECT_EQ(rmNames(), c.names);
        release();
    }
    // One commit for the first listing and one for each of the four cases make 5, so freeing a
    // list commits nothing.
    EXPECT_EQ(server.log().commits(), 5);
    EXPECT_EQ(server.log().unendedCalls(), "");
}

TEST_F(ListTest, Languages) {
    // The gaps matter: code 2 has a row in FRA only, and DEU has no row at all.
    server.setTable(sto::kKeywords, {{15, 1, "ENU", "HTTP", "HTTP resource manager"},
                                     {15, 1, "FRA", "HTTP-FR", "Gestionnaire HTTP"},
                                     {15, 2, "FRA", "FTP-FR", "Transfert"}});
    struct Case {
        const char* given;
        const char* language;  // of the rows
        // Empty where no keyword row matches. The manager's row still comes back for DEU, only
        // without a type name.
        const char* typeName;
    } cases[] = {{"", "ENU", "HTTP"}, {nullptr, "ENU", "HTTP"}, {"FRA", "FRA", "HTTP-FR"}, {"DEU", "DEU", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "NULL");
        // Code 1 selects the seeded manager alone, so row 0 is known to be the one checked.
        ASSERT_EQ(listRM(admin, -1, 1, c.given), 0);
        EXPECT_EQ(sent("ZORLISTRESOURCEMGR", 12), Value(c.language));
        EXPECT_STREQ(rms()[0].szLanguageCode, c.language);
        EXPECT_STREQ(rms()[0].szRMAccessTypeName, c.typeName);
        EXPECT_STREQ(registration(session(), rc.pParam1)->chLanguageCode, c.language);
        release();
    }

    // Access types carry the language of their rows.
    int32_t all = -3;
    ASSERT_EQ(ZORListRMType(conn(), session(), &all, "FRA", &rc), 0);
    EXPECT_EQ(all, -1);
    // Stops the test unless both FRA rows came back, since types[1] is read next.
    ASSERT_EQ(rc.lParam1, 2);
    const auto* types = static_cast<const _ZORRMTYPEINFOSTRUCT*>(rc.pParam1);
    EXPECT_STREQ(types[1].szRMTypeName, "FTP-FR");
    EXPECT_STREQ(types[1].szRMTypeDesc, "Transfert");
    EXPECT_STREQ(types[1].szLanguageCode, "FRA");
    // Access types are read from the keyword rows: the 15 sent is the first column of the rows set
    // above.
    EXPECT_EQ(sent("ZORLISTNLSKEYWRD", 10), Value(15));
    release();

    // A code of another length is refused before anything is sent, without the exit entry.
    for (const char* bad : {"EN", "ENUS"}) {
        SCOPED_TRACE(bad);
        clearLog();
        // The listings above are already in the server's call log, so the test compares with a
        // count taken here instead of expecting an empty log.
        const size_t calls = server.log().calls().size();
        EXPECT_EQ(listRM(admin, -1, -1, bad), ZOR_RC_INVALID_PARAMETER);
        int32_t code = -1;
        EXPECT_EQ(ZORListRMType(conn(), session(), &code, bad, &rc), ZOR_RC_INVALID_PARAMETER);
        EXPECT_EQ(log(), entry("ZORListResourceMgr", "Invalid length to language code") +
                             entry("ZORListRMType", "Invalid length to language code"));
        EXPECT_EQ(server.log().calls().size(), calls);
    }
}

TEST_F(ListTest, ArgumentChecksReturnAtOnce) {
    short code = 1;
    int32_t domain = 1;
    // Each case passes null for exactly one pointer and valid values for the rest, so the message
    // shows which check answered. The lambdas capture by reference and share code, domain and rc.
    struct Case {
        const char* function;
        std::function<int32_t()> run;
        const char* message;
    } cases[] = {
        {"ZORListResourceMgr", [&] { return ZORListResourceMgr(conn(), session(), &domain, nullptr, "", &rc); },
         "Invalid pointer to Resource Manager Code"},
        {"ZORListResourceMgr", [&] { return ZORListResourceMgr(conn(), session(), nullptr, &code, "", &rc); },
         "Invalid pointer to Domain ID"},
        {"ZORListRMType", [&] { return ZORListRMType(conn(), session(), nullptr, "", &rc); },
         "Invalid pointer to RM Access Type Code"},
        {"ZORListCollection", [&] { return ZORListCollection(conn(), session(), nullptr, &code, &code, &rc); },
         "Invalid pointer to DomainID"},
        {"ZORListCollection", [&] { return ZORListCollection(conn(), session(), &domain, nullptr, &code, &rc); },
         "Invalid pointer to RM code"},
        {"ZORListCollection", [&] { return ZORListCollection(conn(), session(), &domain, &code, nullptr, &rc); },
         "Invalid pointer to collection code"},
        {"ZORListReplicaRules", [&] { return ZORListReplicaRules(conn(), session(), nullptr, &code, &rc); },
         "Invalid pointer to SourceRMCode"},
        {"ZORListReplicaRules", [&] { return ZORListReplicaRules(conn(), session(), &code, nullptr, &rc); },
         "Invalid pointer to SourceSmsCollCode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        clearLog();
        // Cleared before each case, so that a return code left by the case before cannot satisfy
        // the check of rc.lRC.
        rc = {};
        EXPECT_EQ(c.run(), ZOR_RC_INVALID_PARAMETER);
        EXPECT_EQ(rc.lRC, ZOR_RC_INVALID_PARAMETER);
        EXPECT_EQ(log(), entry(c.function, c.message));
    }
    // Covers all the cases at once, and has to stand before the next call, which does reach the
    // server.
    EXPECT_TRUE(server.log().calls().empty());
    // Replica-rule codes are sent as they are.
    short negative = -4;
    // The same return code as above but for another reason: the -4 is sent, as the check below
    // shows, and no rule matches it.
    EXPECT_EQ(ZORListReplicaRules(conn(), session(), &negative, &negative, &rc), ZOR_RC_INVALID_PARAMETER);
    EXPECT_EQ(negative, -4);
    EXPECT_EQ(sent("ZORLISTREPLRULES", 10), Value(-4));
}

TEST_F(ListTest, NoRowIsAnError) {
    short nine = 9, one = 1;
    int32_t nineL = 9, all = -1;
    struct Case {
        const char* function;
        std::function<int32_t()> run;
        const char* message;
        bool always;  // written at trace level 0 too
    } cases[] = {
        {"ZORListResourceMgr", [&] { return ZORListResourceMgr(conn(), session(), &all, &nine, "", &rc); },
         "No return - Invalid RM Code", false},
        {"ZORListRMType", [&] { return ZORListRMType(conn(), session(), &nineL, "", &rc); }, "Invalid RM Type Code",
         false},
        {"ZORListCollection", [&] { return ZORListCollection(conn(), session(), &all, &one, &nine, &rc); },
         "Invalid RM code or collection code", true},
        {"ZORListReplicaRules", [&] { return ZORListReplicaRules(conn(), session(), &one, &one, &rc); },
         "No return - Invalid RM Code", false},
    };
    for (const Case& c : cases) {
        // Every case runs with tracing off and with flow tracing on, because only the collection
        // message is expected at both levels.
        for (short level : {0, ZOR_TRACE_FLOW}) {
            SCOPED_TRACE(std::string(c.function) + " at level " + std::to_string(level));
            trace(level);
            clearLog();
            const int commits = server.log().commits();
            rc = {};
            EXPECT_EQ(c.run(), ZOR_RC_INVALID_PARAMETER);
            EXPECT_EQ(rc.pParam1, nullptr);
            EXPECT_EQ(rc.lParam1, 0);
            EXPECT_EQ(server.log().commits(), commits + 1) << "the empty answer is committed";
            const std::string got = log();
            // Compares two truth values, so a message that appears when it should not fails as
            // well. At level 0 the resource manager case expects false and the collection case
            // true.
            EXPECT_EQ(got.find(entry(c.function, c.message)) != std::string::npos, c.always || level != 0);
            EXPECT_NE(got.find(entry(c.function, "Exit")), std::string::npos) << "the error entry";
        }
    }
}

TEST_F(ListTest, ManyCollections) {
    // Codes 2 to 21 add twenty collections to the seeded COLL.DEFAULT with code 1, which makes the
    // 21 rows expected below.
    for (int16_t i = 2; i <= 21; ++i) sto::putCollection(server, 1, i, "COLL." + std::to_string(i), 1, i % 2);
    int32_t domain = -1;
    short rmCode = 1, coll = -1;
    ASSERT_EQ(ZORListCollection(conn(), session(), &domain, &rmCode, &coll, &rc), 0);
    ASSERT_EQ(rc.lParam1, 21);
    const auto* rows = static_cast<const _ZORCOLLECTION_STRUCT*>(rc.pParam1);
    for (int i = 0; i < 21; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].lStruct, ZOR_STRUCTID_COLLECTION);
        EXPECT_EQ(rows[i].sRMCode, 1);
        // Row i holds code i + 1, so the rows come in order of code. Ordered by name, COLL.10
        // would stand before COLL.2.
        EXPECT_EQ(rows[i].sSmsCollCode, i + 1);
        EXPECT_EQ(std::string(rows[i].szSmsCollName), i == 0 ? "COLL.DEFAULT" : "COLL." + std::to_string(i + 1));
    }
    const _ZOR_STORAGE* reg = registration(session(), rows);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->lStructureSize, static_cast<int32_t>(21 * sizeof(_ZORCOLLECTION_STRUCT)));
    EXPECT_EQ(reg->sStructureType, ZOR_STRUCTID_COLLECTION);
    // Collections are listed without a language parameter, so the entry's language stays empty.
    EXPECT_STREQ(reg->chLanguageCode, "");
    release();
}

TEST_F(ListTest, FailuresReleaseWhatWasRead) {
    sto::putResourceManager(server, rm(2, 1, "x"));
    sto::putCollection(server, 1, 2, "COLL.TWO");
    server.setTable(sto::kKeywords, {{15, 1, "ENU", "HTTP", "h"}, {15, 2, "ENU", "FTP", "f"}});
    // Like the tables above, this gives its list call two rows. With a single match, a fault on
    // the second fetch would not strike after a row had been read.
    server.setTable(sto::kReplicaRules, {{1, 1, 1, 2, 1}, {1, 1, 1, 2, 2}});
    short all = -1, one = 1;
    int32_t allL = -1;
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"ZORLISTRESOURCEMGR", [&] { return ZORListResourceMgr(conn(), session(), &allL, &all, "", &rc); }},
        {"ZORLISTNLSKEYWRD", [&] { return ZORListRMType(conn(), session(), &allL, "", &rc); }},
        {"ZORLISTCOLL", [&] { return ZORListCollection(conn(), session(), &allL, &all, &all, &rc); }},
        {"ZORLISTREPLRULES", [&] { return ZORListReplicaRules(conn(), session(), &one, &one, &rc); }},
    };
    struct Case {
        const char* what;
        Fault fault;
        // The expected change of each counter. A commit that fails is still counted as a commit
        // and is not followed by a rollback, while a failed fetch gives one rollback and no
        // commit.
        int commits, rollbacks;
    } cases[] = {
        {"the second fetch", Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(2), 0, 1},
        {"the commit", Fault(Step::Commit, SQL_ERROR, "40001", -911), 1, 0},
    };
    for (const auto& [procedure, run] : calls) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(procedure) + ": " + c.what);
            server.inject(c.fault);
            const int commits = server.log().commits(), rollbacks = server.log().rollbacks();
            // The first free entry of the session's cache, taken before the call. If a failed list
            // left its block registered, this index would have moved.
            const int32_t registered = session()->ZORCacheControl.pZORCache[0].lFirstAvailable;
            rc = {};
            EXPECT_EQ(run(), ZOR_RC_SQL_ERROR);
            EXPECT_EQ(rc.pParam1, nullptr);
            EXPECT_EQ(rc.lParam1, 0);
            // Shows that the injected fault was really met, so the SQL error is not due to
            // something else.
            EXPECT_EQ(server.pendingFaults(), 0);
            EXPECT_EQ(server.log().commits() - commits, c.commits);
            EXPECT_EQ(server.log().rollbacks() - rollbacks, c.rollbacks);
            EXPECT_EQ(session()->ZORCacheControl.pZORCache[0].lFirstAvailable, registered) << "nothing registered";
        }
    }
    // Access types also check the close of their cursor.
    server.inject(Fault(Step::CloseCursor, SQL_ERROR, "HY000", -99));
    const int rollbacks = server.log().rollbacks();
    EXPECT_EQ(ZORListRMType(conn(), session(), &allL, "", &rc), ZOR_RC_SQL_ERROR);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(server.log().rollbacks(), rollbacks + 1);
    EXPECT_EQ(server.log().unendedCalls(), "");
}

class CachedListTest : public ListTest {
protected:
    // Overrides the fixture's setting, so these tests run with the connection's global cache in
    // use. The helpers of ListTest work unchanged.
    unsigned char caching() const override { return 1; }
};

TEST_F(CachedListTest, RepeatedRequestsAreAnsweredFromTheCache) {
    sto::putResourceManager(server, rm(2, 1, "two"));
    // Two caches are involved: this one belongs to the connection and holds answers for reuse,
    // while registration() searches the session's cache of blocks handed out.
    const _ZOR_CACHE_CONTROL* cc = conn()->pGlobalCacheControl;
    ASSERT_EQ(listRM(admin, -1, -1), 0);
    // Copied because the next listRM clears rc. Both blocks stay allocated until each is freed
    // below.
    _ZORRC_STRUCT first = rc;
    ASSERT_EQ(listRM(admin, -1, -1), 0);
    _ZORRC_STRUCT second = rc;
    EXPECT_EQ(executions("ZORLISTRESOURCEMGR"), 1);
    ASSERT_EQ(second.lParam1, 2);
    EXPECT_NE(second.pParam1, first.pParam1) << "a block of its own";
    // Compares whole structures, including the bytes behind the strings' terminators, so the
    // second block must be an exact copy of the first.
    EXPECT_EQ(std::memcmp(first.pParam1, second.pParam1, 2 * sizeof(_ZORRESOURCEMGR_STRUCT)), 0);
    EXPECT_STREQ(static_cast<const _ZORRESOURCEMGR_STRUCT*>(second.pParam1)[1].szRMPassword, "two");
    EXPECT_NE(registration(session(), second.pParam1), nullptr);

    // Releasing one leaves the other and the cache.
    const int entries = usedSlots(cc);
    _ZORRC_STRUCT frc{};
    EXPECT_EQ(ZORFree(conn(), session(), first.pParam1, &frc), 0);
    EXPECT_EQ(usedSlots(cc), entries);
    EXPECT_STREQ(static_cast<const _ZORRESOURCEMGR_STRUCT*>(second.pParam1)[1].szRMName, "RM2");
    // Asks for one code out of the cached list of all codes. The execution count stays at 1, so
    // the row is picked from the cached answer.
    ASSERT_EQ(listRM(admin, -1, 2), 0);
    EXPECT_EQ(rmNames(), std::vector<std::string>{"RM2"}) << "one row from the cache";
    EXPECT_EQ(executions("ZORLISTRESOURCEMGR"), 1);
    release();
    EXPECT_EQ(ZORFree(conn(), session(), second.pParam1, &frc), 0);

    // Another domain, language or user is asked of the server.
    Login bob = Login::open("bob", 1);
    // Bob shares the same cache, so his request going to the server shows that the user is part of
    // what a cached answer is matched on.
    ASSERT_EQ(bob.conn->pGlobalCacheControl, cc);
    struct Case {
        const char* what;
        const Login* login;
        int32_t domain;
        const char* language;
    } cases[] = {{"domain", &admin, 1, "ENU"}, {"language", &admin, -1, "FRA"}, {"user", &bob, -1, "ENU"}};
    // Each case differs from the cached request (admin, domain -1, ENU) in one thing only, and
    // each must add one execution.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = executions("ZORLISTRESOURCEMGR");
        ASSERT_EQ(listRM(*c.login, c.domain, -1, c.language), 0);
        EXPECT_EQ(executions("ZORLISTRESOURCEMGR"), before + 1);
        _ZORRC_STRUCT r2{};
        // Freed through the case's own login, as release() would use admin's connection and
        // session for bob's block.
        EXPECT_EQ(ZORFree(c.login->conn, c.login->session, rc.pParam1, &r2), 0);
    }
    bob.close();

    // Access types cache too; collections and rules never do.
    int32_t types = -1;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ZORListRMType(conn(), session(), &types, "", &rc), 0);
        release();
    }
    EXPECT_EQ(executions("ZORLISTNLSKEYWRD"), 1);
    int32_t domain = -1;
    short rmCode = -1, coll = -1;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ZORListCollection(conn(), session(), &domain, &rmCode, &coll, &rc), 0);
        release();
    }
    EXPECT_EQ(executions("ZORLISTCOLL"), 2);
}

TEST_F(ListTest, NoPasswordInAnyTrace) {
    const std::string password = "s3cr3t!";
    // The search is case-sensitive, so the manager names RMSECRET and RMSECRETS, which may appear
    // in a trace, do not match the seeded password in lower case.
    const std::vector<std::string> forbidden = {
        password, "czNjcjN0IQ==", "czNjcjN0IQ",  // its Base64 coding
        "73 33 63 72 33 74 21",                   // its bytes in hexadecimal
        "63 7a 4e 6a 63 6a 4e 30",                // the coding's bytes in hexadecimal
        "rmsecret", "cm1zZWNyZXQ",                // the seeded one, clear and coded
    };
    // Each trace level runs on its own, and 0x7FFF, with every bit below the sign set, turns them
    // on together.
    const short levels[] = {ZOR_TRACE_ENTRY_EXIT, ZOR_TRACE_FLOW,  ZOR_TRACE_DATA,       ZOR_TRACE_TIMING,
                            ZOR_TRACE_STREAM,     ZOR_TRACE_CACHE, ZOR_TRACE_CACHE_INIT, ZOR_TRACE_CACHE_DETAIL,
                            0x7FFF};
    for (short level : levels) {
        SCOPED_TRACE(level);
        // Each pass adds the same two managers and sets a reply for ZORDEFINERM, so the server has
        // to start afresh.
        server.reset();
        trace(level);
        clearLog();
        _ZORRESOURCEMGR_STRUCT r = rmRecord("RMSECRET", (password + " ").c_str());
        short action = ACTION_ADD;
        ASSERT_EQ(ZORDefineRM(conn(), session(), &action, &r, &rc), 0);
        _ZOR_RM_STRUCT s = rmsRecord("RMSECRETS", password.c_str());
        short code = 0;
        double limit = 0;
        ASSERT_EQ(ZORDefineRMs(conn(), session(), &action, &code, &limit, &s, &rc), 0);
        // Makes the update below fail with 7300, so the path that traces an error also runs with a
        // password in the record.
        server.onCall("ZORDEFINERM", zorls::reply(zorls::Reply{7300, 1, 0, 0, {}, {}, 10, {}}));
        action = ACTION_UPDATE;
        EXPECT_EQ(ZORDefineRM(conn(), session(), &action, &r, &rc), 7300) << "an error entry too";
        ASSERT_EQ(listRM(admin, -1, -1), 0);
        // Proves that the password did travel through define and list at this level. Without that,
        // its absence from the trace would mean nothing.
        EXPECT_STREQ(rms()[1].szRMPassword, password.c_str());
        release();
        const std::string file = traceFile();
        // An empty trace would pass every search below, so there must be something to search.
        EXPECT_FALSE(file.empty());
        for (const std::string& f : forbidden) EXPECT_EQ(file.find(f), std::string::npos) << f;
    }
}

}  // namespace
