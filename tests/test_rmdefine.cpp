// The define calls of resource managers, access types, collections and replica rules against the
// storage procedures of the test library server: what the server received, what the caller's
// variables hold afterwards, the argument checks, the end of the transaction and the secrecy of
// the resource-manager password.
#include <cstdlib>
#include <functional>

#include "runtime/checks.h"
#include "storage_fixture.h"

namespace {

using namespace storagetest;
namespace sto = zorls::storage;

// Hand-computed Base64 codings.
const std::string k30 = "abcdefghijklmnopqrstuvwxyz0123";
// 30 bytes are ten groups of 3, so the coding has no "=" padding: 10 * 4 = 40 characters.
const std::string k30Coded = "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXowMTIz";  // 40 characters
const std::string k36 = "abcdefghijklmnopqrstuvwxyz0123456789";
// 36 bytes give 12 * 4 = 48 characters, which fills the 48-byte password field exactly; a 37th
// byte would need 52.
const std::string k36Coded = "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXowMTIzNDU2Nzg5";  // 48 characters

// Builds the value expected for a password parameter: the coding, filled up with zero bytes to 48.
// The coding may not be longer than 48 characters, because the unsigned subtraction would wrap and
// the string constructor would throw. padded("") gives 48 zero bytes.
Value padded(const std::string& coded) { return Value::binary(coded + std::string(48 - coded.size(), '\0')); }

// Fixture shared by the define tests. The helpers work on the one result block `rc`, so a test
// reads there what the last call left, and expectRefused() relies on its callback filling that
// same block.
class DefineTest : public StorageTest {
protected:
    // Tests that call the library directly do not clear this between calls. A null pParam1 after
    // an update that follows an add therefore shows that the call itself reset the field.
    _ZORRC_STRUCT rc{};

    // Takes the record by reference because the call writes into it: the new code on add, and the
    // password without its trailing blanks. The by-value action gives the call a variable to point
    // at.
    int32_t defineRM(short action, _ZORRESOURCEMGR_STRUCT& r) {
        rc = {};
        return ZORDefineRM(conn(), session(), &action, &r, &rc);
    }
    // Reads resource managers back through the list call with domain -1 and the given code, and
    // returns copies. The result is also empty when the list call itself returns nonzero, so tests
    // that need a record assert the size first.
    std::vector<_ZORRESOURCEMGR_STRUCT> listRM(short code) {
        short c = code;
        int32_t domain = -1;
        _ZORRC_STRUCT lrc{};
        std::vector<_ZORRESOURCEMGR_STRUCT> out;
        if (ZORListResourceMgr(conn(), session(), &domain, &c, "", &lrc) != 0) return out;
        auto* rows = static_cast<_ZORRESOURCEMGR_STRUCT*>(lrc.pParam1);
        // On success pParam1 holds the array and lParam1 its number of records. They are copied
        // here because the array is released right after.
        out.assign(rows, rows + lrc.lParam1);
        EXPECT_EQ(ZORFree(conn(), session(), rows, &lrc), 0);
        return out;
    }

    // One failed argument check: 7123 in the block and as the result, the messages as entries at
    // trace level 0 (in order, first in the file), the exit entry or none, nothing executed.
    void expectRefused(const char* function, const char* procedure, const std::function<int32_t()>& run,
                       const std::vector<std::string>& messages, bool exitEntry) {
        // Emptied first, so that the message entries can be expected from position 0 of the log.
        clearLog();
        // Calls and transaction ends from earlier in the same test stay in the server's log, so
        // the checks below compare against these counts instead of against zero.
        const int calls = static_cast<int>(server.log().calls().size());
        const int ends = server.log().commits() + server.log().rollbacks();
        // The callback has to fill the member `rc`, which the next line reads, and should clear it
        // first so that the code of an earlier call cannot satisfy the check.
        EXPECT_EQ(run(), ZOR_RC_INVALID_PARAMETER);
        EXPECT_EQ(rc.lRC, ZOR_RC_INVALID_PARAMETER);
        std::string expected;
        // The messages are joined in the order given, so a call that reports two faults must log
        // them in that order with nothing in between.
        for (const std::string& m : messages) expected += entry(function, m);
        const std::string got = log();
        // Compares the front part alone, because the exit entry may follow. A log shorter than the
        // expected text fails here too.
        EXPECT_EQ(got.substr(0, expected.size()), expected);
        if (exitEntry) {
            // The exit entry must start exactly where the messages end. If it is absent, find()
            // gives npos and the comparison fails.
            EXPECT_EQ(got.find(entry(function, "Exit")), expected.size()) << got;
        } else {
            EXPECT_EQ(got, expected);
        }
        // Neither a procedure call nor a commit or rollback may have been added: a refused call
        // leaves the caller's transaction as it was.
        EXPECT_EQ(static_cast<int>(server.log().calls().size()), calls) << procedure << " must not run";
        EXPECT_EQ(server.log().commits() + server.log().rollbacks(), ends);
    }
};

// Carries one record through add, two updates and delete. The order matters: the code 2 that add
// writes into the record is the one the later calls send.
TEST_F(DefineTest, ResourceManagerAddUpdateDeleteRoundTrip) {
    // Add: 30 characters and 2 trailing blanks pass the 32-character limit and lose the blanks.
    _ZORRESOURCEMGR_STRUCT r = rmRecord("RMTWO", (k30 + "  ").c_str());
    // A value the add must ignore and overwrite. Parameter 11 is bound as output, so 77 does not
    // reach the procedure, and the record holds 2 afterwards.
    r.sRMCode = 77;
    ASSERT_EQ(defineRM(ACTION_ADD, r), 0);
    EXPECT_EQ(rc.lParam1, 2);
    // Add hands back the address of the caller's own record, so there is nothing to release;
    // update sets the pointer to null instead.
    EXPECT_EQ(rc.pParam1, &r);
    EXPECT_EQ(r.sRMCode, 2);
    // The trimming is done in the caller's record, not just in the value sent: 32 characters went
    // in and 30 are left.
    EXPECT_EQ(std::string(r.szRMPassword), k30);
    EXPECT_EQ(boundAs("ZORDEFINERM", 11), SQL_PARAM_OUTPUT);
    EXPECT_EQ(sent("ZORDEFINERM", 10), Value(1));
    EXPECT_EQ(sent("ZORDEFINERM", 13), Value("RMTWO"));
    EXPECT_EQ(sent("ZORDEFINERM", 14), Value("rm.example"));
    EXPECT_EQ(sent("ZORDEFINERM", 15), Value(8080));
    EXPECT_EQ(sent("ZORDEFINERM", 20), Value("/objects"));
    EXPECT_EQ(sent("ZORDEFINERM", 22), padded(k30Coded)) << "40 Base64 characters, 8 zero bytes";
    EXPECT_EQ(server.log().commits(), 1);
    // No call may be left without an end to its transaction.
    EXPECT_EQ(server.log().unendedCalls(), "");

    // Reads the record back through the list call, which proves that the password survives coding,
    // storing and decoding.
    std::vector<_ZORRESOURCEMGR_STRUCT> listed = listRM(2);
    ASSERT_EQ(listed.size(), 1u);
    const _ZORRESOURCEMGR_STRUCT& l = listed[0];
    EXPECT_EQ(l.lStruct, ZOR_STRUCTID_RESOURCE_MGR);
    EXPECT_EQ(l.sRMCode, 2);
    EXPECT_EQ(l.sRMPlatform, 3);
    EXPECT_EQ(l.lPort, 8080);
    EXPECT_EQ(l.sRMFlags, 5);
    EXPECT_EQ(l.lTokenDuration, 600);
    EXPECT_STREQ(l.szRMName, "RMTWO");
    EXPECT_STREQ(l.szINetAddr, "rm.example");
    EXPECT_STREQ(l.szRMAccessData, "/objects");
    EXPECT_STREQ(l.szRMUserID, "RMUSER");
    EXPECT_EQ(std::string(l.szRMPassword), k30);
    EXPECT_STREQ(l.szRMAccessTypeName, "HTTP");
    EXPECT_STREQ(l.szUserID, "admin");
    EXPECT_EQ(std::strlen(l.szLastChanged), 26u);
    EXPECT_STREQ(l.szLanguageCode, "ENU");

    // Update: the code goes in; a password of blanks becomes empty and is sent as 48 zero bytes.
    r.lPort = 8181;
    // Three blanks are within the length limit and are all trailing, so trimming leaves nothing.
    std::strcpy(r.szRMPassword, "   ");
    ASSERT_EQ(defineRM(ACTION_UPDATE, r), 0);
    EXPECT_EQ(rc.lParam1, 2);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_STREQ(r.szRMPassword, "");
    // The same parameter 11 that was output on add now carries the code in.
    EXPECT_EQ(boundAs("ZORDEFINERM", 11), SQL_PARAM_INPUT);
    EXPECT_EQ(sent("ZORDEFINERM", 11), Value(2));
    EXPECT_EQ(sent("ZORDEFINERM", 22), padded(""));
    listed = listRM(2);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].lPort, 8181);
    EXPECT_STREQ(listed[0].szRMPassword, "");

    // Leading and inner blanks stay.
    std::strcpy(r.szRMPassword, " in ner ");
    ASSERT_EQ(defineRM(ACTION_UPDATE, r), 0);
    EXPECT_STREQ(r.szRMPassword, " in ner");
    // The trimmed text has 7 bytes, which code to 12 characters with two "=" at the end; 36 zero
    // bytes fill the rest.
    EXPECT_EQ(sent("ZORDEFINERM", 22), padded("IGluIG5lcg=="));

    ASSERT_EQ(defineRM(ACTION_DELETE, r), 0);
    EXPECT_EQ(rc.lParam1, 2);
    EXPECT_TRUE(listRM(2).empty());
    EXPECT_EQ(server.table(sto::kResourceManagers).size(), 1u) << "the seeded one is left";
}

// A query needs the code alone, so the name and password that add and update would check, trim or
// code are left untouched. The 40-character name would be refused on add, where 32 is the limit.
TEST_F(DefineTest, ResourceManagerQueryChecksNothingAndSendsNoPassword) {
    _ZORRESOURCEMGR_STRUCT r = rmRecord(std::string(40, 'N').c_str(), "secret");
    r.sRMCode = sto::kSeededRM;
    ASSERT_EQ(defineRM(ACTION_QUERY, r), 0);
    EXPECT_EQ(rc.lParam1, sto::kSeededRM);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(boundAs("ZORDEFINERM", 11), SQL_PARAM_INPUT);
    EXPECT_EQ(sent("ZORDEFINERM", 13), Value(std::string(32, 'N'))) << "CHAR(32) gets the first 32";
    EXPECT_EQ(sent("ZORDEFINERM", 22), padded(""));
    EXPECT_STREQ(r.szRMPassword, "secret") << "not trimmed, not coded";
}

// Two kinds of failure are told apart. A bad pointer or action is logged and the call still writes
// its exit entry; a bad field ends the call at once, without one.
TEST_F(DefineTest, ResourceManagerArgumentChecks) {
    // Declared before the table because the lambdas capture it by reference and it has to outlive
    // them.
    const std::string name33(33, 'n');
    struct Case {
        const char* what;
        short action;
        bool noAction, noRecord;
        // Spoils one or more fields of an otherwise valid record; left empty where the pointers or
        // the action are at fault.
        std::function<void(_ZORRESOURCEMGR_STRUCT&)> change;
        std::vector<std::string> messages;
        bool exitEntry;
    } cases[] = {
        {"no action", 1, true, false, {}, {"Invalid pointer to action"}, true},
        {"no record", 1, false, true, {}, {"Invalid pointer to Resource Manager Structure"}, true},
        {"both, and the checks go on", 1, true, true, {},
         {"Invalid pointer to action", "Invalid pointer to Resource Manager Structure"}, true},
        {"action 5", 5, false, false, {}, {"Invalid action"}, true},
        {"action 0 with a long name: no field checked", 0, false, false,
         [&](auto& r) { std::strcpy(r.szRMName, name33.c_str()); }, {"Invalid action"}, true},
        {"name of 33", 1, false, false, [&](auto& r) { std::strcpy(r.szRMName, name33.c_str()); },
         {"Invalid pointer/length to Resource Mgr Name"}, false},
        {"address of 129, no terminator", 2, false, false, [](auto& r) { std::memset(r.szINetAddr, 'a', 129); },
         {"Invalid pointer/length to INetAddr"}, false},
        {"access data of 129", 1, false, false, [](auto& r) { std::memset(r.szRMAccessData, 'd', 129); },
         {"Invalid pointer/length to RM Access Data"}, false},
        {"user of 33", 2, false, false, [](auto& r) { std::memset(r.szRMUserID, 'u', 33); },
         {"Invalid pointer/length to RM UserID"}, false},
        {"password of 32 and a blank: the limit comes before trimming", 1, false, false,
         [](auto& r) { std::strcpy(r.szRMPassword, (std::string(32, 'p') + " ").c_str()); },
         {"Invalid pointer/length to RM Password"}, false},
        {"the first failing field ends the checks", 1, false, false,
         [&](auto& r) {
             // Both name and user are too long, yet just the name's message is expected, since the
             // first bad field ends the checks.
             std::strcpy(r.szRMName, name33.c_str());
             std::memset(r.szRMUserID, 'u', 33);
         },
         {"Invalid pointer/length to Resource Mgr Name"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two trailing blanks are there so that trimming would show: "pw  " would turn into
        // "pw".
        _ZORRESOURCEMGR_STRUCT r = rmRecord("RMX", "pw  ");
        // Calling an empty std::function throws std::bad_function_call, so rows without a change
        // must be skipped.
        if (c.change) c.change(r);
        // Taken after the change, so that it also covers the row that sets 33 password characters.
        const std::string password = r.szRMPassword;
        // The table row is const and the call wants a pointer to a modifiable short, hence the
        // copy.
        short action = c.action;
        expectRefused("ZORDefineRM", "ZORDEFINERM",
                      [&] {
                          rc = {};
                          return ZORDefineRM(conn(), session(), c.noAction ? nullptr : &action,
                                             c.noRecord ? nullptr : &r, &rc);
                      },
                      c.messages, c.exitEntry);
        EXPECT_EQ(r.szRMPassword, password) << "no trimming before the checks pass";
    }
}

// This call sends the record as a stream of elements in parameter 11 instead of one parameter per
// field. Its password limit applies after trimming, unlike that of ZORDefineRM: 36 characters plus
// 2 blanks pass here, while 32 plus 1 blank fail there.
TEST_F(DefineTest, ResourceManagerStreamAddAndRefusals) {
    // Add: -1 goes to the procedure, the new code comes back; 36 characters fill the coded 48 bytes.
    _ZOR_RM_STRUCT r = rmsRecord(std::string(100, 'R').c_str(), (k36 + "  ").c_str());
    // The 55 must not be sent on add; the procedure gets -1 through an input-output parameter and
    // returns the new code 2 in it.
    short action = ACTION_ADD, code = 55;
    double limit = 125.0;
    ASSERT_EQ(ZORDefineRMs(conn(), session(), &action, &code, &limit, &r, &rc), 0);
    EXPECT_EQ(sent("ZORDEFINERMS", 10), Value(-1));
    EXPECT_EQ(boundAs("ZORDEFINERMS", 10), SQL_PARAM_INPUT_OUTPUT);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(rc.lParam1, 2);
    EXPECT_EQ(rc.pParam1, &r);
    EXPECT_EQ(std::string(r.szRMPassword), k36);
    // Each entry reads element number, type, length and value, and the order counts. Element 180
    // occurs twice; the second one, "8.4", is what the server stores as the current version.
    const std::vector<std::string> golden = {
        "180 CHAR 3 \"8.3\"",
        "15 SHORT 2 1",
        "184 SHORT 2 4",
        "185 CHAR 100 \"" + std::string(100, 'R') + "\"",
        "51 CHAR 11 \"rms.example\"",
        "83 LONG 4 9090",
        "158 SHORT 2 2",
        "186 LONG 4 300",
        "187 LONG 4 2",
        "14 LONG 4 1",
        "10 CHAR 3 \"/rm\"",
        "105 CHAR 3 \"RMS\"",
        "188 BINARY 48 \"" + k36Coded + "\"",
        "180 CHAR 3 \"8.4\"",
        "87 DOUBLE 8 \"1.25" + std::string(30, '0') + "e+02\"",  // from the argument, not the record
    };
    // The last element shows the number format: 125.0 becomes 1.25 with 30 zeros behind it, so 32
    // decimals, and the exponent +02.
    EXPECT_EQ(streamSent("ZORDEFINERMS", 11), golden);
    EXPECT_EQ(server.log().commits(), 1);
    // A new row goes to the end of the table, so back() is the one just added. The server has
    // decoded the stream, hence the plain password.
    const sto::ResourceManager stored = sto::ResourceManager::of(server.table(sto::kResourceManagers).back());
    EXPECT_EQ(stored.password, k36);
    EXPECT_EQ(stored.currentVersion, "8.4");
    EXPECT_EQ(stored.cacheObjSizeLimit, 125.0);

    // Update with a password of blanks: element 188 of length 0; the code is sent as given.
    std::strcpy(r.szRMPassword, "    ");
    action = ACTION_UPDATE;
    // `code` still holds the 2 from the add, and `rc` still holds the add's record pointer, which
    // this call has to reset to null.
    ASSERT_EQ(ZORDefineRMs(conn(), session(), &action, &code, &limit, &r, &rc), 0);
    EXPECT_EQ(sent("ZORDEFINERMS", 10), Value(2));
    EXPECT_EQ(rc.lParam1, 2);
    EXPECT_EQ(rc.pParam1, nullptr);
    // Index 12 is the thirteenth element, the password. Here an empty password has length 0,
    // whereas ZORDefineRM sends 48 zero bytes for it.
    EXPECT_EQ(streamSent("ZORDEFINERMS", 11)[12], "188 BINARY 0 \"\"");

    // A name of 129, or a password whose coded form would not fit: refused, -1 left behind on add.
    struct Case {
        const char* what;
        short action;
        std::function<void(_ZOR_RM_STRUCT&)> change;
        const char* message;
        // Add writes -1 into the caller's code before it checks the fields, so a refusal leaves -1
        // there. Update leaves the 2 it was given.
        short codeAfter;
    } cases[] = {
        {"password of 37 once trimmed", ACTION_ADD,
         [](auto& x) { std::strcpy(x.szRMPassword, (k36 + "x  ").c_str()); }, "Invalid pointer/length to RM Password",
         -1},
        {"api version of 129", ACTION_UPDATE, [](auto& x) { std::memset(x.szAPIVersion, 'v', 129); },
         "Invalid pointer/length to API Version", 2},
        {"current version of 129", ACTION_ADD, [](auto& x) { std::memset(x.szCurrentVersion, 'v', 129); },
         "Invalid pointer/length to RM Current Version", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so that one row's spoiled field does not carry over into the
        // next.
        _ZOR_RM_STRUCT x = rmsRecord("RMX", "pw");
        c.change(x);
        short a = c.action, cd = 2;
        expectRefused("ZORDefineRMs", "ZORDEFINERMS",
                      [&] {
                          rc = {};
                          return ZORDefineRMs(conn(), session(), &a, &cd, &limit, &x, &rc);
                      },
                      {c.message}, false);
        EXPECT_EQ(cd, c.codeAfter);
    }
    // With both pointers null the checks go on after the first fault, so two messages and the exit
    // entry are expected. The -1 that add normally stores has nowhere to go and must be skipped.
    short a = ACTION_ADD;
    expectRefused("ZORDefineRMs", "ZORDEFINERMS",
                  [&] {
                      rc = {};
                      return ZORDefineRMs(conn(), session(), &a, nullptr, nullptr, &r, &rc);
                  },
                  {"Invalid pointer to Resource Manager Code", "Invalid pointer to Cache Object Size Limit"}, true);
}

// One code can have a text in several languages. The test adds an English text, updates the same
// code with a French one, and then deletes the code as a whole.
TEST_F(DefineTest, AccessTypeAddUpdateDelete) {
    int32_t code = 0;
    short action = ACTION_ADD;
    // An empty language is the session's.
    ASSERT_EQ(ZORDefineRMType(conn(), session(), &action, &code, "FTP", "File transfer", "", &rc), 0);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(rc.lParam1, 2);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(sent("ZORDEFINENLSKEYWRD", 11), Value(15));
    // The parameter is input-output on add but goes in as NULL, not as the 0 in `code`; the new
    // code 2 comes back through it.
    EXPECT_EQ(boundAs("ZORDEFINENLSKEYWRD", 12), SQL_PARAM_INPUT_OUTPUT);
    EXPECT_TRUE(sent("ZORDEFINENLSKEYWRD", 12).isNull());
    EXPECT_EQ(sent("ZORDEFINENLSKEYWRD", 13), Value("ENU"));

    action = ACTION_UPDATE;
    ASSERT_EQ(ZORDefineRMType(conn(), session(), &action, &code, "FTP-FR", "Transfert", "FRA", &rc), 0);
    EXPECT_EQ(boundAs("ZORDEFINENLSKEYWRD", 12), SQL_PARAM_INPUT);
    EXPECT_EQ(sent("ZORDEFINENLSKEYWRD", 12), Value(2));
    // Update leaves 0 here, while add returns the new code; ZORDefineRM differs and returns the
    // code on update too.
    EXPECT_EQ(rc.lParam1, 0);
    // The French update must sit beside the English text, not replace it: the same code 2 lists as
    // "FTP" for ENU and "FTP-FR" for FRA.
    for (const char* language : {"ENU", "FRA"}) {
        SCOPED_TRACE(language);
        int32_t wanted = 2;
        _ZORRC_STRUCT lrc{};
        ASSERT_EQ(ZORListRMType(conn(), session(), &wanted, language, &lrc), 0);
        ASSERT_EQ(lrc.lParam1, 1);
        const auto* t = static_cast<const _ZORRMTYPEINFOSTRUCT*>(lrc.pParam1);
        EXPECT_EQ(t->lStruct, ZOR_STRUCTID_RM_TYPE);
        EXPECT_EQ(t->lRMTypeCode, 2);
        EXPECT_STREQ(t->szLanguageCode, language);
        EXPECT_STREQ(t->szRMTypeName, std::string(language) == "ENU" ? "FTP" : "FTP-FR");
        // The record is read before this line, because the list belongs to the library and is gone
        // once released.
        EXPECT_EQ(ZORFree(conn(), session(), lrc.pParam1, &lrc), 0);
    }

    // Delete sends no name and no description, whatever the caller passed.
    action = ACTION_DELETE;
    ASSERT_EQ(ZORDefineRMType(conn(), session(), &action, &code, "FTP", "File transfer", "FRA", &rc), 0);
    EXPECT_EQ(sent("ZORDEFINENLSKEYWRD", 11), Value(15));
    EXPECT_TRUE(sent("ZORDEFINENLSKEYWRD", 14).isNull());
    EXPECT_TRUE(sent("ZORDEFINENLSKEYWRD", 15).isNull());
    // Column 1 holds the code. The delete was called with FRA, but no row of code 2 may remain in
    // either language.
    for (const zorls::Row& row : server.table(sto::kKeywords)) EXPECT_NE(row[1], Value(2));
}

// Null pointers and a bad action let the call reach its exit entry, while a bad language, name or
// description ends it at once. The empty language passes its check, as the rows for name and
// description need.
TEST_F(DefineTest, AccessTypeArgumentChecks) {
    struct Case {
        const char* what;
        short action;
        bool noAction, noCode;
        const char *name, *desc, *language;
        std::vector<std::string> messages;
        bool exitEntry;
    } cases[] = {
        {"no action", 1, true, false, "N", "D", "ENU", {"Invalid pointer to action"}, true},
        {"action 4", 4, false, false, "N", "D", "ENU", {"Invalid action"}, true},
        {"language of 2", 1, false, false, "N", "D", "EN", {"Invalid length to language code"}, false},
        {"language of 4", 2, false, false, "N", "D", "ENUS", {"Invalid length to language code"}, false},
        {"name of 33", 1, false, false, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "D", "",
         {"Invalid pointer/length to Access Type  Name"},
         false},
        {"no description", 2, false, false, "N", nullptr, "", {"Invalid pointer/length to Access Type  Desc"}, false},
        {"no code on update goes on", 2, false, true, "N", "D", "ENU",
         {"Invalid pointer to Resource Manager Access Type code"}, true},
        {"no code on add, where it is written", 1, false, true, "N", "D", "ENU",
         {"Invalid pointer to Resource Manager Access Type code"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        short action = c.action;
        // Valid as it stands, so a refusal comes from what the row itself gets wrong.
        int32_t code = 1;
        expectRefused("ZORDefineRMType", "ZORDEFINENLSKEYWRD",
                      [&] {
                          rc = {};
                          return ZORDefineRMType(conn(), session(), c.noAction ? nullptr : &action,
                                                 c.noCode ? nullptr : &code, c.name, c.desc, c.language, &rc);
                      },
                      c.messages, c.exitEntry);
    }
    // A description of 254 passes; delete checks neither name nor language.
    short action = ACTION_ADD;
    // Filled by the add and used again by the delete below, which therefore names an existing
    // access type.
    int32_t code = 0;
    const std::string desc(254, 'd');
    EXPECT_EQ(ZORDefineRMType(conn(), session(), &action, &code, "LONG", desc.c_str(), "ENU", &rc), 0);
    action = ACTION_DELETE;
    // Name, description and language may be null on delete; the language is then sent as NULL, not
    // replaced by the session's.
    EXPECT_EQ(ZORDefineRMType(conn(), session(), &action, &code, nullptr, nullptr, nullptr, &rc), 0);
    EXPECT_TRUE(sent("ZORDEFINENLSKEYWRD", 13).isNull());
}

// The name length is the point of the add: 44 characters must pass uncut through the parameter,
// the table and the list record.
TEST_F(DefineTest, CollectionAddAndDelete) {
    // 5 characters plus 39 make 44, the longest name accepted; the checks below refuse 45.
    const std::string name44 = "COLL." + std::string(39, 'x');
    short action = ACTION_ADD, rm = sto::kSeededRM, coll = 0, prefetch = 1;
    int32_t domain = 3;
    ASSERT_EQ(ZORDefineCollection(conn(), session(), &action, &rm, &coll, &prefetch, &domain, name44.c_str(), &rc), 0);
    EXPECT_EQ(coll, 2);
    EXPECT_EQ(rc.lParam1, 2);
    EXPECT_EQ(boundAs("ZORDEFINECOLL", 12), SQL_PARAM_OUTPUT);
    EXPECT_EQ(sent("ZORDEFINECOLL", 15), Value(name44)) << "CHAR(44) carries the whole name";
    const zorls::Event* e = server.log().lastExecute("ZORDEFINECOLL");
    // The bindings count from 0, so index 14 is parameter 15, the name. Its declared size has to
    // be 44 as well, not just the bytes sent.
    EXPECT_EQ(server.log().bindings(e->statement).at(14).columnSize, 44u);

    // The list record keeps the whole name.
    int32_t anyDomain = -1;
    // The 2 is the code just added, so one record is expected although the table holds another
    // collection.
    short anyColl = 2;
    _ZORRC_STRUCT lrc{};
    ASSERT_EQ(ZORListCollection(conn(), session(), &anyDomain, &rm, &anyColl, &lrc), 0);
    ASSERT_EQ(lrc.lParam1, 1);
    const auto* c = static_cast<const _ZORCOLLECTION_STRUCT*>(lrc.pParam1);
    EXPECT_EQ(std::string(c->szSmsCollName), name44);
    EXPECT_EQ(c->sPrefetchInd, 1);
    EXPECT_EQ(c->lDomainID, 3);
    EXPECT_STREQ(c->szUserID, "admin");
    EXPECT_EQ(ZORFree(conn(), session(), lrc.pParam1, &lrc), 0);

    // Delete: prefetch indicator, domain and name may be unreadable; they go as NULL.
    action = ACTION_DELETE;
    // Null pointers stand in for the three arguments delete does not use, which proves that they
    // are not followed.
    ASSERT_EQ(ZORDefineCollection(conn(), session(), &action, &rm, &coll, nullptr, nullptr, nullptr, &rc), 0);
    EXPECT_EQ(boundAs("ZORDEFINECOLL", 12), SQL_PARAM_INPUT);
    EXPECT_EQ(sent("ZORDEFINECOLL", 12), Value(2));
    for (int m : {13, 14, 15}) EXPECT_TRUE(sent("ZORDEFINECOLL", m).isNull()) << m;
    // Delete returns 0 here, unlike ZORDefineRM, which returns the code.
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(server.table(sto::kCollections).size(), 1u);
}

// Here even a null pointer or a bad action ends the call after one message and without the exit
// entry, so no row expects two messages.
TEST_F(DefineTest, CollectionArgumentChecksEndTheCall) {
    // The table keeps a bare pointer into this string, so it has to live as long as the table
    // does.
    const std::string name45(45, 'c');
    struct Case {
        const char* what;
        short action;
        // Picks the one argument that is passed as null. The RM code is left out with action 3,
        // which shows that delete needs it too.
        int missing;  // 1 action, 2 RM code, 3 collection code, 4 prefetch, 5 domain; 0 none
        const char* name;
        const char* message;
    } cases[] = {
        {"no action", 1, 1, "C", "Invalid pointer to action"},
        {"update", 2, 0, "C", "Invalid action"},
        {"no RM code", 3, 2, "C", "Invalid pointer to RMCode"},
        {"no collection code", 1, 3, "C", "Invalid pointer to SmsCollCode"},
        {"no prefetch indicator", 1, 4, "C", "Invalid pointer to PrefetchInd"},
        {"no domain", 1, 5, "C", "Invalid pointer to DomainID"},
        {"empty name", 1, 0, "", "Invalid pointer/length to SmsCollName"},
        {"name of 45", 1, 0, name45.c_str(), "Invalid pointer/length to SmsCollName"},
        {"no name", 1, 0, nullptr, "Invalid pointer/length to SmsCollName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        short action = c.action, rm = 1, coll = 0, prefetch = 0;
        int32_t domain = 1;
        expectRefused("ZORDefineCollection", "ZORDEFINECOLL",
                      [&] {
                          rc = {};
                          return ZORDefineCollection(conn(), session(), c.missing == 1 ? nullptr : &action,
                                                     c.missing == 2 ? nullptr : &rm, c.missing == 3 ? nullptr : &coll,
                                                     c.missing == 4 ? nullptr : &prefetch,
                                                     c.missing == 5 ? nullptr : &domain, c.name, &rc);
                      },
                      {c.message}, false);
    }
}

// A define call replaces the whole rule set of its source collection: the update below sends two
// rules again and the list still shows two, not four.
TEST_F(DefineTest, ReplicaRulesAddReplaceAndList) {
    // Both rules point at these collections as targets, so they are put in place before the first
    // call.
    sto::putCollection(server, 1, 2, "COLL.TWO");
    sto::putCollection(server, 1, 3, "COLL.THREE");
    short action = ACTION_ADD, rm = 1, coll = 1, count = 2;
    // The fields are structure id, source RM, source collection, target RM, target collection and
    // priority. The sources 9, 9 and the priorities 7 and 1 are wrong on purpose: the source comes
    // from the call's own arguments and the priority from the position in the array.
    _ZORREPLDEFS_STRUCT rules[2] = {{0, 9, 9, 1, 2, 7}, {0, 9, 9, 1, 3, 1}};
    ASSERT_EQ(ZORDefineReplicaRules(conn(), session(), &action, &rm, &coll, &count, rules, &rc), 0);
    EXPECT_EQ(sent("ZORDEFINEREPLRULES", 13), Value(2));
    // Two elements per rule, 161 for the target RM and 162 for the target collection, in array
    // order.
    const std::vector<std::string> request = {"161 SHORT 2 1", "162 SHORT 2 2", "161 SHORT 2 1", "162 SHORT 2 3"};
    EXPECT_EQ(streamSent("ZORDEFINEREPLRULES", 14), request);
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(rc.pParam1, nullptr);

    // Priorities and sources are not sent: rules that differ only there make the same request.
    const Value clob = sent("ZORDEFINEREPLRULES", 14), blob = sent("ZORDEFINEREPLRULES", 15);
    _ZORREPLDEFS_STRUCT other[2] = {{1069, 4, 4, 1, 3, 1}, {5, 0, 0, 1, 2, 2}};
    // After the swap the targets come in the same order as in `rules`, collection 2 and then 3,
    // while ids, sources and priorities still differ.
    std::swap(other[0], other[1]);
    action = ACTION_UPDATE;
    ASSERT_EQ(ZORDefineReplicaRules(conn(), session(), &action, &rm, &coll, &count, other, &rc), 0);
    EXPECT_EQ(sent("ZORDEFINEREPLRULES", 14), clob);
    EXPECT_EQ(sent("ZORDEFINEREPLRULES", 15), blob);

    // Listed in priority order; the rows are the caller's to free().
    _ZORRC_STRUCT lrc{};
    ASSERT_EQ(ZORListReplicaRules(conn(), session(), &rm, &coll, &lrc), 0);
    ASSERT_EQ(lrc.lParam1, 2);
    auto* rows = static_cast<_ZORREPLDEFS_STRUCT*>(lrc.pParam1);
    // Flattens a record to a list of numbers, so that one comparison covers its six fields and a
    // failure prints them together.
    auto fields = [](const _ZORREPLDEFS_STRUCT& r) {
        return std::vector<int32_t>{r.lStructID, r.sSourceRMCode, r.sSourceSmsCollCode, r.sTargetRMCode,
                                    r.sTargetSmsCollCode, r.sPriority};
    };
    EXPECT_EQ(fields(rows[0]), (std::vector<int32_t>{ZOR_STRUCTID_REPL_DEFS, 1, 1, 1, 2, 1}));
    // The priority is 2 although the caller gave this rule a 1 both times; it is the second in the
    // array.
    EXPECT_EQ(fields(rows[1]), (std::vector<int32_t>{ZOR_STRUCTID_REPL_DEFS, 1, 1, 1, 3, 2}));
    _ZORRC_STRUCT frc{};
    // Unlike the other lists in these tests, this array is unknown to ZORFree, which returns 1 and
    // leaves it alone. The std::free() below is therefore the first release, not a second one.
    EXPECT_EQ(ZORFree(conn(), session(), rows, &frc), 1) << "not registered";
    std::free(rows);

    // No rule: an empty stream and the count 0.
    count = 0;
    ASSERT_EQ(ZORDefineReplicaRules(conn(), session(), &action, &rm, &coll, &count, nullptr, &rc), 0);
    EXPECT_EQ(sent("ZORDEFINEREPLRULES", 13), Value(0));
    EXPECT_EQ(sent("ZORDEFINEREPLRULES", 14).bytes(), std::string(1, '\0'));
    EXPECT_EQ(sent("ZORDEFINEREPLRULES", 15).bytes().size(), 10u);
    // A collection without rules makes the list call fail with the parameter error instead of
    // returning zero rows. The block still held the released array, so the null pointer shows that
    // the call clears it.
    EXPECT_EQ(ZORListReplicaRules(conn(), session(), &rm, &coll, &lrc), ZOR_RC_INVALID_PARAMETER);
    EXPECT_EQ(lrc.pParam1, nullptr);
}

// As with collections, the first fault ends the call without an exit entry. A missing count and a
// negative one share a message, and action 3 is refused because this call has no delete.
TEST_F(DefineTest, ReplicaRulesArgumentChecksEndTheCall) {
    struct Case {
        const char* what;
        short action, count;
        int missing;  // 1 action, 2 source RM, 3 source collection, 4 count, 5 rules
        const char* message;
    } cases[] = {
        {"no action", 1, 1, 1, "ERROR: NULL pointer"},
        {"delete", 3, 1, 0, "Invalid value to psAction"},
        {"no source RM", 1, 1, 2, "ERROR: NULL pointer"},
        {"no source collection", 2, 1, 3, "ERROR: NULL pointer"},
        {"no count", 1, 1, 4, "Invalid pointer/value to Num of Repl.Rules"},
        {"count -1", 1, -1, 0, "Invalid pointer/value to Num of Repl.Rules"},
        {"no rules for a count of 1", 1, 1, 5, "ERROR: NULL pointer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        short action = c.action, rm = 1, coll = 1, count = c.count;
        // The rule itself is valid, so the refusal comes from the argument the row spoils.
        _ZORREPLDEFS_STRUCT rule{0, 0, 0, 1, 1, 0};
        expectRefused("ZORDefineReplicaRules", "ZORDEFINEREPLRULES",
                      [&] {
                          rc = {};
                          return ZORDefineReplicaRules(conn(), session(), c.missing == 1 ? nullptr : &action,
                                                       c.missing == 2 ? nullptr : &rm, c.missing == 3 ? nullptr : &coll,
                                                       c.missing == 4 ? nullptr : &count,
                                                       c.missing == 5 ? nullptr : &rule, &rc);
                      },
                      {c.message}, false);
    }
}

// Each call once with valid arguments; `fresh` gives a new name each time.
struct DefineCall {
    // Serves both to aim a scripted reply or fault at the procedure and to check which one ran.
    const char* procedure;
    std::function<int32_t(_ZORRC_STRUCT&, int fresh)> run;
};

// The record lives in this function. A successful add sets rc.pParam1 to its address, so callers
// must not follow that pointer after the return.
int32_t addRM(_ZORCONNECTSTRUCT* c, _ZOR_STRUCT_SESSION* s, _ZORRC_STRUCT& rc, int fresh) {
    _ZORRESOURCEMGR_STRUCT r = rmRecord(("RM" + std::to_string(fresh)).c_str(), "pw");
    short action = ACTION_ADD;
    return ZORDefineRM(c, s, &action, &r, &rc);
}

// Supplies one valid add for each of the five define calls, so that the end of the transaction can
// be checked in the same way for all of them.
class DefineEndTest : public DefineTest {
protected:
    std::vector<DefineCall> calls() {
        sto::putCollection(server, 1, 2, "COLL.TWO");
        // Connection and session are fetched when a call runs, not when the list is built. The
        // entries copy these two lambdas, which hold just the fixture pointer, so they stay usable
        // after calls() has returned.
        auto c = [this] { return conn(); };
        auto s = [this] { return session(); };
        return {
            {"ZORDEFINERM", [=](_ZORRC_STRUCT& rc, int n) { return addRM(c(), s(), rc, n); }},
            {"ZORDEFINERMS",
             [=](_ZORRC_STRUCT& rc, int n) {
                 _ZOR_RM_STRUCT r = rmsRecord(("RMS" + std::to_string(n)).c_str(), "pw");
                 short action = ACTION_ADD, code = 0;
                 double limit = 1;
                 return ZORDefineRMs(c(), s(), &action, &code, &limit, &r, &rc);
             }},
            {"ZORDEFINENLSKEYWRD",
             [=](_ZORRC_STRUCT& rc, int n) {
                 short action = ACTION_ADD;
                 int32_t code = 0;
                 return ZORDefineRMType(c(), s(), &action, &code, ("T" + std::to_string(n)).c_str(), "d", "ENU", &rc);
             }},
            {"ZORDEFINECOLL",
             [=](_ZORRC_STRUCT& rc, int n) {
                 short action = ACTION_ADD, rm = 1, coll = 0, prefetch = 0;
                 int32_t domain = 1;
                 return ZORDefineCollection(c(), s(), &action, &rm, &coll, &prefetch, &domain,
                                            ("C" + std::to_string(n)).c_str(), &rc);
             }},
            {"ZORDEFINEREPLRULES",
             [=](_ZORRC_STRUCT& rc, int) {
                 // The target is collection 2, which has to exist on the server again after each
                 // reset.
                 short action = ACTION_ADD, rm = 1, coll = 1, count = 1;
                 _ZORREPLDEFS_STRUCT rule{0, 0, 0, 1, 2, 0};
                 return ZORDefineReplicaRules(c(), s(), &action, &rm, &coll, &count, &rule, &rc);
             }},
        };
    }
};

// Runs the five calls against five outcomes, 25 runs in all. Success commits once, a failure
// before the commit rolls back once, and a failed commit is not followed by a rollback.
TEST_F(DefineEndTest, CommitRollbackOrNothing) {
    struct Case {
        const char* what;
        // Prepares the server for one outcome, aimed at the given procedure where the outcome
        // concerns its execution.
        std::function<void(zorls::Server&, const char*)> script;
        int32_t rc, reason;
        // A failed commit still counts as a commit, hence 1 and 0 in the last row.
        int commits, rollbacks;
    } cases[] = {
        {"success", [](zorls::Server&, const char*) {}, 0, 0, 1, 0},
        {"the procedure's code", [](zorls::Server& s, const char* p) {
             // The procedure runs but reports 500 with reason 3. Both reach the caller unchanged,
             // and the work is rolled back.
             zorls::Reply r;
             r.rc = 500;
             r.reason = 3;
             s.onCall(p, zorls::reply(r));
         },
         500, 3, 0, 1},
        {"a failed execution", [](zorls::Server& s, const char* p) {
             s.inject(Fault(Step::Execute, SQL_ERROR, "57011", -904).on(p));
         }, ZOR_RC_SQL_ERROR, 0, 0, 1},
        {"an execution with a warning", [](zorls::Server& s, const char* p) {
             // Even success with information counts as an error for the execution, so it ends in a
             // rollback and not in a commit.
             s.inject(Fault(Step::Execute, SQL_SUCCESS_WITH_INFO, "01000", 100).on(p));
         }, ZOR_RC_SQL_ERROR, 0, 0, 1},
        {"a failed commit",
         [](zorls::Server& s, const char*) { s.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911)); },
         ZOR_RC_SQL_ERROR, 0, 1, 0},
    };
    // Counts on across all runs, so that the names differ from run to run.
    int fresh = 0;
    for (const DefineCall& call : calls()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(call.procedure) + ": " + c.what);
            server.reset();
            // The reset takes the collection away that calls() had put there, and the replica rule
            // needs it as its target.
            sto::putCollection(server, 1, 2, "COLL.TWO");
            c.script(server, call.procedure);
            _ZORRC_STRUCT rc;
            // Filled with a pattern instead of zeros, so that a field the call forgets to set
            // shows up in the checks below.
            std::memset(&rc, 0x5A, sizeof rc);
            EXPECT_EQ(call.run(rc, ++fresh), c.rc);
            EXPECT_EQ(rc.lRC, c.rc);
            EXPECT_EQ(rc.lReason, c.reason);
            EXPECT_EQ(server.log().calls(), std::vector<std::string>{call.procedure});
            EXPECT_EQ(server.log().commits(), c.commits);
            EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
            EXPECT_EQ(server.log().unendedCalls(), "");
            // A fault still pending would mean that the scripted failure did not happen and the
            // run tested something else.
            EXPECT_EQ(server.pendingFaults(), 0);
            // On success the two fields differ from call to call, so they are checked for failures
            // alone.
            if (c.rc != 0) {
                EXPECT_EQ(rc.pParam1, nullptr) << "nothing handed back";
                EXPECT_EQ(rc.lParam1, 0);
            }
        }
    }
}

}  // namespace

namespace {

// Checks the cost of the pointer checks on a valid add: the addresses are collected and tested
// together instead of one by one.
TEST_F(DefineTest, HandlesAndArgumentsAreProbedInOneKernelCall) {
    _ZORRESOURCEMGR_STRUCT r = storagetest::rmRecord("RMPROBED", "pw");
    short action = ACTION_ADD;
    // The difference is taken so that probes made earlier, before this call, do not count.
    uint64_t before = zor::probeCalls();
    ASSERT_EQ(ZORDefineRM(conn(), session(), &action, &r, &rc), 0);
    EXPECT_EQ(zor::probeCalls() - before, 1u) << "the handles, the two arguments and the five fields";
}

}  // namespace
