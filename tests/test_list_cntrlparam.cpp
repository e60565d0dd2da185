// The control-parameter list: every column in its field, the NULLs it takes and those that fail the
// fetch, the id sent as it stands, the list without rows at any trace level, the dump without the
// encryption key, and the result registered only while caching is on, zeroed when it is released.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cache_slots.h"
#include "lists_fixture.h"
#include "runtime/cache.h"

namespace {

using namespace listtest;

using Params = Listed<_ZORCONTROLPARAMSTRUCT>;

// The expected trace texts are built from this name through entry and exitEntry, so it must match
// what the library writes or the exact trace comparisons fail.
constexpr const char* kFn = "ZORListCntrlParam";
// paramsRow appends the id to this text, so the key differs from row to row while a search for the
// shared prefix still finds it in a trace or in a released block.
const std::string kKey = "K3Y-0F-TH3-L1BR4RY-S3RV3R";

// The value of numeric column k of library server `id`: SMALLINTs id * 1000 + k, INTEGERs
// id * 100000 + k.
int32_t small(int id, int k) { return id * 1000 + k; }
// The two formulas keep the column types apart. small(2, 32) is 2032 and fits a SMALLINT, which
// holds for ids up to 32; large(1, 6) is 100006, which 16 bits cannot hold, so an INTEGER column
// cut to a short would no longer compare equal.
int32_t large(int id, int k) { return id * 100000 + k; }

// One CNTRLPARAMS row with a distinct value in every column.
Row paramsRow(int id) {
    const std::string n = std::to_string(id);
    Row r{id, "Server " + n, "Library server number " + n, "ENU"};
    // Values are appended by position, so k must stay equal to the 1-based column number. After
    // the four columns above, this loop fills 5 to 19, of which 6, 8, 13 and 15 are INTEGERs.
    for (int k = 5; k <= 19; ++k) r.push_back(k == 6 || k == 8 || k == 13 || k == 15 ? large(id, k) : small(id, k));
    // Columns 20 to 24 in table order: user, database, schema, trace file and key. The NULL cases
    // address columns 20, 23 and 24 by these positions.
    for (const std::string& t : {"RUKUSER" + n, "DB" + n, "SCHEMA" + n, "/trace/server" + n + ".trc", kKey + n})
        r.push_back(t);
    r.push_back(large(id, 25));
    for (int k = 26; k <= 32; ++k) r.push_back(small(id, k));
    return r;
}

// What the caches released, block by block (type and bytes), while a test watches.
std::vector<std::pair<short, std::string>> released;

// The bytes are copied during the callback, because the block is being released and its memory
// can't be read later. The copy shows the state at release, which is what the zeroing test judges.
void watch(short type, const void* block, size_t size) {
    released.emplace_back(type, std::string(static_cast<const char*>(block), size));
}

// Fixture with two library servers, so that a request for one and a request for all give different
// counts. The list helpers keep the return value and the result structure together in one Params.
class ControlParamsTest : public ListTest {
protected:
    void seed() override { server.setTable("CNTRLPARAMS", {paramsRow(1), paramsRow(2)}); }
    // The observer goes first, so that what the base class releases while it shuts down is not
    // recorded, and no later test finds watch still installed.
    void TearDown() override {
        zor::setReleaseObserver(nullptr);
        ListTest::TearDown();
    }

    // The id is a by-value copy, so a change made to it by the call would stay hidden here. The
    // test about the id therefore calls ZORListCntrlParam directly with its own variable.
    static Params list(const Session& s, int32_t id, const char* language = "ENU") {
        Params l;
        l.ret = ZORListCntrlParam(s.conn, s.session, &id, language, &l.rc);
        return l;
    }
    Params list(int32_t id, const char* language = "ENU") const { return list(admin, id, language); }
};

TEST_F(ControlParamsTest, EveryColumnLandsInItsField) {
    Params l = list(2);
    ASSERT_EQ(l.ret, 0) << traceFile();
    ASSERT_EQ(l.count(), 1);
    const _ZORCONTROLPARAMSTRUCT& p = l[0];
    // Unlike the compiled-ACL and domain records, whose lStruct holds a structure id, this record
    // carries its own size in lStruct.
    EXPECT_EQ(p.lStruct, 948) << "the record's size";
    EXPECT_EQ(p.lLibServerID, 2);
    EXPECT_STREQ(p.szLibServerName, "Server 2");
    EXPECT_STREQ(p.szLibServerDesc, "Library server number 2");
    EXPECT_STREQ(p.szLanguageCode, "ENU");
    struct Field {
        const char* name;
        int32_t got;
        int32_t column;
        // Selects the formula for the expected value: for server 2, column 5 must give small(2, 5)
        // = 2005 and column 13 must give large(2, 13) = 200013.
        bool integer;
    } fields[] = {
        {"sSysSegmentID", p.sSysSegmentID, 5, false},
        {"lSysSegmentThreshold", p.lSysSegmentThreshold, 6, true},
        {"sACLBindingLevel", p.sACLBindingLevel, 7, false},
        {"lLibraryACLCode", p.lLibraryACLCode, 8, true},
        {"bPubAccessEnabled", p.bPubAccessEnabled, 9, false},
        {"sDfltACLChoice", p.sDfltACLChoice, 10, false},
        {"sSMSChoice", p.sSMSChoice, 11, false},
        {"sSTTraceLevel", p.sSTTraceLevel, 12, false},
        {"lMaxUsers", p.lMaxUsers, 13, true},
        {"sMaxUserAction", p.sMaxUserAction, 14, false},
        {"lCurrentUsers", p.lCurrentUsers, 15, true},
        {"sMaxLogonRetry", p.sMaxLogonRetry, 16, false},
        {"sPasswordDuration", p.sPasswordDuration, 17, false},
        {"sSysAdminEventFlag", p.sSysAdminEventFlag, 18, false},
        {"sSystemFlag", p.sSystemFlag, 19, false},
        {"lMaxResultSetSize", p.lMaxResultSetSize, 25, true},
        {"sDatabaseType", p.sDatabaseType, 26, false},
        {"sPlatform", p.sPlatform, 27, false},
        {"sTrustedLogon", p.sTrustedLogon, 28, false},
        {"sSysTimeOut", p.sSysTimeOut, 29, false},
        {"sRMStatusInterval", p.sRMStatusInterval, 30, false},
        {"sRMStatusTimeOut", p.sRMStatusTimeOut, 31, false},
        {"sRUKInterval", p.sRUKInterval, 32, false},
    };
    // No two columns share a value, so two fields filled from each other's columns fail here under
    // their own names.
    for (const Field& f : fields) EXPECT_EQ(f.got, f.integer ? large(2, f.column) : small(2, f.column)) << f.name;
    EXPECT_STREQ(p.szRUKUserID, "RUKUSER2");
    EXPECT_STREQ(p.szDatabaseName, "DB2");
    EXPECT_STREQ(p.szDBSchemaName, "SCHEMA2");
    EXPECT_STREQ(p.szTraceFileName, "/trace/server2.trc");
    EXPECT_EQ(std::string(p.szEncryptionKey), kKey + "2");
    // No column of the row supplies this field, so the whole array is compared with zeros, not
    // just its first character.
    const char zeros[sizeof p.szRUKPassword] = {};
    EXPECT_EQ(std::memcmp(p.szRUKPassword, zeros, sizeof zeros), 0) << "never filled";
    EXPECT_EQ(databaseEntries(), 0) << "never in the database's cache";
    // p refers into these rows, so they may be released only after the last check that reads it.
    release(l.rows());
}

TEST_F(ControlParamsTest, NullsTakenWhereAnIndicatorIsBoundAndAFailedFetchElsewhere) {
    struct Case {
        const char* what;
        size_t column;  // 1-based
        int32_t rc;
    } cases[] = {
        {"text-search user", 20, 0},
        {"trace file", 23, 0},
        {"system segment", 5, 7015},
        {"encryption key", 24, 7015},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts afresh: the rollback counts of 0 and 1 and the search for an absent
        // Exit entry hold only if nothing from the case before is left.
        restart();
        Row row = paramsRow(1);
        // The case counts columns from 1 and the Row from 0. A default Value stands for NULL, so
        // exactly one column of an otherwise complete row is NULL.
        row[c.column - 1] = Value();
        server.setTable("CNTRLPARAMS", {row});
        Params l = list(1);
        EXPECT_EQ(l.ret, c.rc);
        if (c.rc == 0) {
            ASSERT_EQ(l.count(), 1);
            // The NULL column must read as an empty string and the other nullable column must keep
            // its text. With column 20 NULL, szRUKUserID is empty and szTraceFileName is still
            // /trace/server1.trc.
            EXPECT_STREQ(c.column == 20 ? l[0].szRUKUserID : l[0].szTraceFileName, "");
            EXPECT_STREQ(c.column == 20 ? l[0].szTraceFileName : l[0].szRUKUserID,
                         c.column == 20 ? "/trace/server1.trc" : "RUKUSER1");
            EXPECT_EQ(server.log().rollbacks(), 0);
            release(l.rows());
            continue;
        }
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(l.rc.lParam1, 0);
        // The statement had already run when the fetch failed, so the transaction is rolled back
        // once, and no call is left open on the server.
        EXPECT_EQ(server.log().rollbacks(), 1);
        EXPECT_EQ(server.log().unendedCalls(), "");
        EXPECT_NE(trace().find("   sql statement: <SQLFetch>\n"), std::string::npos) << trace();
        EXPECT_EQ(trace().find("Exit"), std::string::npos) << "a failed fetch ends at once";
    }
}

TEST_F(ControlParamsTest, TheIdIsSentAsItStands) {
    int32_t id = -3;
    Params l;
    l.ret = ZORListCntrlParam(admin.conn, admin.session, &id, nullptr, &l.rc);
    ASSERT_EQ(l.ret, 0);
    EXPECT_EQ(id, -3) << "never rewritten";
    // Even -3 reaches the procedure unchanged, whereas the domain list turns -5 into -1 first. The
    // NULL language is replaced by ENU before it is sent.
    EXPECT_EQ(sent("ZORLISTCNTRLPARM"), (std::vector<Value>{-3, "ENU"}));
    ASSERT_EQ(l.count(), 2);
    EXPECT_EQ(l[0].lLibServerID, 1);
    EXPECT_EQ(l[1].lLibServerID, 2);
    const _ZOR_STORAGE* s = zortest::slotHolding(&admin.session->ZORCacheControl, l.rows());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sStructureType, ZOR_STRUCTID_CONTROL_PARAMS);
    EXPECT_EQ(s->lStructureSize, 2 * 948) << "an array of exactly two records";
    EXPECT_STREQ(s->chLanguageCode, "ENU");
    release(l.rows());
}

TEST_F(ControlParamsTest, RefusalsAndAnUnknownServerAtLevelZero) {
    NoAccessPage page;
    struct Case {
        const char* what;
        // When false, the call gets a pointer into the unreadable page and the id beside it goes
        // unused.
        bool idPtr;
        int32_t id;
        const char* language;
        std::string trace;
        int executions;
    } cases[] = {
        {"unreadable id", false, 1, "ENU", entry(kFn, "Invalid pointer to library server ID"), 0},
        {"four letters", true, 1, "ENUS", entry(kFn, "Invalid length to language code"), 0},
        {"unknown server", true, 9, "ENU",
         entry(kFn, "Invalid Library ServerID") + exitEntry(kFn, 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Counted after the restart, so that the comparison at the end of the case covers only
        // what the list call itself registered.
        const int registered = sessionEntries(admin);
        int32_t id = c.id;
        Params l;
        l.ret = ZORListCntrlParam(admin.conn, admin.session, c.idPtr ? &id : page.as<int32_t>(), c.language, &l.rc);
        EXPECT_EQ(l.ret, 7123);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        // The whole trace is compared. The two argument refusals write their message alone and
        // never reach the server; the unknown server costs one execution and gets an exit entry as
        // well.
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(calls("ZORLISTCNTRLPARM"), c.executions);
        EXPECT_EQ(sessionEntries(admin), registered);
    }
}

TEST_F(ControlParamsTest, EveryTraceBitShowsEveryFieldButTheKey) {
    restart();
    // Sets the eleven lowest trace bits together, so the dump of the record is written and the key
    // has its best chance of showing up.
    level(0x7FF);
    Params l = list(1, "");
    ASSERT_EQ(l.ret, 0);
    const std::string t = trace();
    // Searching for the first characters only also catches a key that was cut short.
    EXPECT_EQ(t.find("K3Y"), std::string::npos) << t;
    EXPECT_EQ(t.find("EncryptionKey"), std::string::npos);
    const std::string input = entry(kFn, "Input") + "   Library Server ID1\n   Language Code    <ENU>\n";
    // The figures follow paramsRow(1): SysSegmentID is small(1, 5) = 1005 and MaxUsers is large(1,
    // 13) = 100013. Texts are padded to a fixed width, and the language reads ENU although the
    // call passed an empty string.
    const std::string dump = entry(kFn, "System control parameters") + "   LibServerID 1    Name " +
                             pad("Server 1", 32) + "   Description " + pad("Library server number 1", 80) +
                             "\nLanguageCode ENU  SysSegmentID 1005\n"
                             "SysSegmentThreshold 100006 ACLBindingLevel 1007\n"
                             "LibraryACLCode 100008   PubAccessEnabled 1009 \n"
                             "DfltACLChoice 1010    SMSChoice 1011      TraceLevel 1012  \n"
                             "MaxUsers 100013  MaxUserAction 1014   CurrentUsers 100015  \n"
                             "MaxLogonRetry 1016  PasswordDuration 1017   \n"
                             "SysAdminEventFlag 1018 SystemFlag 1019  \n"
                             "MaxResultSetSize 100025  DatabaseType 1026  TrustedLogon 1028 \n"
                             "RUKUserID " + pad("RUKUSER1", 32) + " \n" +
                             "DatabaseName " + pad("DB1", 32) + " DBSchemaName " + pad("SCHEMA1", 32) + " \n" +
                             "TraceFileName " + pad("/trace/server1.trc", 80) + " \n" +
                             "Platform 1027  Timeout 1029\n"
                             "RMStatusInterval 1030  RMStatusTimeOut 1031\n"
                             "RUKInterval 1032\n\n";
    EXPECT_NE(t.find(input + entry(kFn, "Call stored procedure")), std::string::npos) << t;
    EXPECT_NE(t.find(dump), std::string::npos) << t;
    release(l.rows());
    EXPECT_EQ(trace().find("K3Y"), std::string::npos) << "nor when the rows are released";
}

TEST_F(ControlParamsTest, RegisteredOnlyWhileCachingIsOnAndZeroedWhenReleased) {
    // Caching off: the caller's own array, which ZORFree does not know.
    Session uncached = open("ADMIN", "ZORTEST", 0);
    zor::setReleaseObserver(watch);
    released.clear();
    const int registered = sessionEntries(uncached);
    Params own = list(uncached, -1);
    ASSERT_EQ(own.ret, 0);
    EXPECT_EQ(sessionEntries(uncached), registered);
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORFree(uncached.conn, uncached.session, own.rc.pParam1, &rc), 1);
    EXPECT_EQ(rc.lRC, 1);
    // The caller owns this array and it holds keys in clear text, so it is wiped before it is
    // freed. explicit_bzero is used because a plain memset just before free may be optimised away.
    explicit_bzero(own.rc.pParam1, 2 * sizeof(_ZORCONTROLPARAMSTRUCT));
    std::free(own.rc.pParam1);
    close(uncached);
    for (const auto& [type, bytes] : released) EXPECT_NE(type, ZOR_STRUCTID_CONTROL_PARAMS);

    // Caching on: registered, and zeroed by whatever releases it.
    const std::string zeros(2 * sizeof(_ZORCONTROLPARAMSTRUCT), '\0');
    for (const char* how : {"ZORFree", "ZORCacheFree", "ZORLogoff"}) {
        SCOPED_TRACE(how);
        Session s = open("ADMIN");
        Params l = list(s, -1);
        ASSERT_EQ(l.ret, 0);
        ASSERT_EQ(l.count(), 2);
        // Cleared after the list call, so that only blocks released from here on are counted.
        released.clear();
        if (std::string(how) == "ZORFree") {
            EXPECT_EQ(ZORFree(s.conn, s.session, l.rc.pParam1, &rc), 0);
        } else if (std::string(how) == "ZORCacheFree") {
            EXPECT_EQ(ZORCacheFree(s.conn, s.session, &s.session->ZORCacheControl, 0, 0, l.rc.pParam1), 0);
        }
        // Closing runs in all three cases. In the ZORLogoff case it is what releases the rows; in
        // the other two they are already gone, so the count of 1 below also shows that they are
        // not released a second time.
        close(s);
        int seen = 0;
        for (const auto& [type, bytes] : released) {
            if (type != ZOR_STRUCTID_CONTROL_PARAMS) continue;
            ++seen;
            EXPECT_TRUE(bytes == zeros) << "the key is still there: " << (bytes.find(kKey) != std::string::npos);
        }
        EXPECT_EQ(seen, 1);
    }
}

}  // namespace
