// The definition-kind pattern through its first two kinds, languages and content classes: fetched
// from the old library server, defined on the definition server through zorclient, recorded in
// the mapping tables, and listed back through zorclient.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/languages.h"
#include "zormigrate.h"
#include "migrate/sql/connection.h"
#include "secrets.h"

namespace {

using namespace zormig;
using zorls::Row;
using zorls::Value;
using zortest::DefinitionKindTest;
using zortest::logLines;
using zortest::lineOf;

// Messages carry the line that raised them. Looking that line up by its text keeps the expected
// messages right when lines move in the source.
constexpr const char* kSource = "src/migrate/kinds/languages.cpp";

// The tag and line of the message whose text begins with `text` in the kinds' source.
std::string at(std::string_view text) { return "(ZORPMISD " + std::to_string(lineOf(kSource, text)) + ")"; }

// The connection is one per process, so this tells whether a step left it open when it returned.
bool connected() { return sql::Connection::process().connected(); }

// Makes one execution of the procedure fail with a broken link, after letting the first `skip` of
// them through: a skip of 2 hits the third. The client reports it as return code 7015 with
// external code -1.
zorls::Fault lostSession(const std::string& procedure, int skip = 0) {
    return zorls::Fault(zorls::Step::Execute, SQL_ERROR, "08S01", -30081).on(procedure).skipping(skip);
}

// Each helper runs the fetch, define and record steps of one kind in that order and keeps their
// results. The record step runs even when the define step failed, which is what lets the tests
// check what a partly defined kind leaves in its mapping table.
class KindsTest : public DefinitionKindTest {
protected:
    auto languages() { return runKind<LanguageRecord>(GetLanguages, DefineLangsToQV8, RecordLanguages); }
    auto contentClasses() {
        return runKind<ContentClassRecord>(GetContentClasses, DefineCCsToQV8, RecordContentClasses);
    }
    // The inputs of the k-th (from 0) execution of a procedure.
    std::vector<Value> inputsOf(const std::string& procedure, size_t k) {
        // The order of the conditions matters: k is counted down only for executions of this
        // procedure that ran, so other events do not use it up. With k = 1 the first match lowers
        // it to 0 and the second is returned. Too few matches give an empty vector.
        for (const zorls::Event& e : server.log().of(zorls::Event::Kind::Execute))
            if (e.procedure == procedure && e.ran && k-- == 0) return e.inputs;
        return {};
    }
};

// ---- the pattern -------------------------------------------------------------------------------

TEST_F(KindsTest, NothingToMigrateFetchesNoArrayYetEachDefineStepLogsOnAndWritesBothEntries) {
    auto langs = languages();
    EXPECT_EQ(langs.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(langs.n, 0);
    // The languages fetch also counts the content classes into its total, so here the total is a
    // real 0. The content classes report -1 below, as their number is already in the languages'
    // total.
    EXPECT_EQ(langs.total, 0);
    EXPECT_EQ(langs.array, nullptr);
    EXPECT_EQ(langs.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(langs.record, 0) << cb->ErrorMessage;
    auto classes = contentClasses();
    EXPECT_EQ(classes.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(classes.n, 0);
    EXPECT_EQ(classes.total, -1);
    EXPECT_EQ(classes.array, nullptr);
    EXPECT_EQ(classes.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(classes.record, 0) << cb->ErrorMessage;

    EXPECT_EQ(logText(), logLines({"DefineLangsToQV8 Entered", "DefineLangsToQV8 Exited", "DefineCCsToQV8 Entered",
                                "DefineCCsToQV8 Exited"}));
    // Even without records both define steps log on. The session left by the languages is logged
    // off before the second logon, and the list of MIME types is read although there is no class
    // to compare with it.
    EXPECT_EQ(server.log().calls(), (std::vector<std::string>{"ZORLOGON", "ZORLOGOFF", "ZORLOGON", "ZORLISTMIMETYPE"}));
    EXPECT_TRUE(progress().empty());
    EXPECT_FALSE(connected());
}

TEST_F(KindsTest, ARefusedThirdLanguageLeavesTheFirstTwoRecordedAndTheNextRunFetchesTheRest) {
    old.languages({{"DEU", "Deutsch"}, {"ESP", "Espanol"}, {"FRA", "Francais"}, {"ITA", "Italiano"},
                   {"NLD", "Nederlands"}});
    // DEU and ESP pass, and the third definition, FRA, loses the session.
    server.inject(lostSession("ZORDEFINENLSLANG", 2));
    auto first = languages();
    ASSERT_EQ(first.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(first.n, 5);
    EXPECT_EQ(first.total, 5);
    EXPECT_EQ(first.define, ZOR_MIGERR_DEFINE_LANGUAGE);
    EXPECT_EQ(first.defineExt, 7015);
    EXPECT_EQ(first.record, 0) << cb->ErrorMessage;
    // The define step's failure stays in the block: the record step sets no error.
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_DEFINE_LANGUAGE);
    // The inserts are the migration code, the return code, the external code and the name of the
    // language that failed.
    EXPECT_STREQ(cb->ErrorInserts, "22032,7015,-1,Francais");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error in ZORDefineNLSLanguage() Language Code: FRA, Language Name: Francais API Return Code: 7015, "
              "External Return Code: -1 " + at("\"Error in ZORDefineNLSLanguage()") + "\n");
    // The record step writes the languages marked as defined. FRA failed and ITA and NLD were
    // never tried, so only two rows appear.
    EXPECT_EQ(rowsOf("qv2zorlangs"), (std::vector<Row>{{"DEU"}, {"ESP"}}));
    EXPECT_EQ(itemsReported(), 2u);
    // The failure returns from inside the loop, so there is no line for ITA or NLD and no Exited
    // line.
    EXPECT_EQ(logText(), logLines({"DefineLangsToQV8 Entered", "Calling ZORDefineNLSLanguages. LangCode: DEU",
                                "ZORDefineNLSLanguage return code: 0", "Calling ZORDefineNLSLanguages. LangCode: ESP",
                                "ZORDefineNLSLanguage return code: 0", "Calling ZORDefineNLSLanguages. LangCode: FRA",
                                "ZORDefineNLSLanguage return code: 7015"}));
    EXPECT_FALSE(connected());

    auto second = languages();
    ASSERT_EQ(second.fetch, 0) << cb->ErrorMessage;
    // The fetch leaves out languages that have a mapping row: 5 - 2 = 3, beginning with the one
    // that failed. This is what makes a run repeatable after an error.
    ASSERT_EQ(second.n, 3);
    EXPECT_STREQ(second.array.get()[0].szCode, "FRA");
    EXPECT_EQ(second.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(second.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(rowsOf("qv2zorlangs"), (std::vector<Row>{{"DEU"}, {"ESP"}, {"FRA"}, {"ITA"}, {"NLD"}}));
}

TEST_F(KindsTest, ACursorThatDeliversFewerRowsThanCountedHandsOnOnlyTheRowsDelivered) {
    old.languages({{"DEU", "Deutsch"}, {"ESP", "Espanol"}, {"FRA", "Francais"}});
    // SQL code 100 means no more rows. Given to the third fetch, it ends the cursor after two rows
    // although three were counted.
    sql::seams::failStatement("LanguageCursor", 3, 100, sql::Op::Fetch);
    auto run = languages();
    ASSERT_EQ(run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.n, 2);
    // The total keeps the counted 3, while n is the number of records really filled. The later
    // steps must go by n, or they would work on a record that was never read.
    EXPECT_EQ(run.total, 3);
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(server.log().calls(), (std::vector<std::string>{"ZORLOGON", "ZORDEFINENLSLANG", "ZORDEFINENLSLANG"}));
    EXPECT_EQ(rowsOf("qv2zorlangs"), (std::vector<Row>{{"DEU"}, {"ESP"}}));
}

TEST_F(KindsTest, AMappingRowMadeBehindTheFetchsBackFailsTheRecordStepAndTheRowsBeforeItStay) {
    old.languages({{"DEU", "Deutsch"}, {"ESP", "Espanol"}, {"FRA", "Francais"}});
    // The steps are called one by one here, because a row has to be slipped in between the define
    // and the record step.
    LanguageRecord* array = nullptr;
    int32_t n = 0, total = 0;
    ASSERT_EQ(GetLanguages(cb.get(), &n, &total, &array), 0) << cb->ErrorMessage;
    // The fetch allocates the array for its caller, who releases it with std::free. The owner is
    // set up before the next ASSERT, which could leave the test.
    std::unique_ptr<LanguageRecord, decltype(&std::free)> owned(array, &std::free);
    ASSERT_EQ(DefineLangsToQV8(cb.get(), n, array), 0) << cb->ErrorMessage;
    // ESP now has a mapping row that the fetch could not see, so the insert by the record step
    // meets a duplicate key, SQL code -803.
    qv7.into("qv2zorlangs", {"qvlangcode"}).add({"ESP"});
    EXPECT_EQ(RecordLanguages(cb.get(), n, array), ZOR_MIGERR_RECORD_MAPPING);
    EXPECT_EQ(cb->ExtErrorCode, -803);
    EXPECT_STREQ(cb->ErrorInserts, "22040,-803,QV2ZORLANGS,ESP");
    EXPECT_EQ(std::string(cb->ErrorMessage), "Error Adding defined language to mapping table. Language Code: ESP, "
                                             "SqlCode: -803 " + at("\"Error Adding defined language to mapping table. L") + "\n");
    // DEU was recorded before the failure and is not taken back. ESP is the row added by the test,
    // and FRA was not reached.
    EXPECT_EQ(rowsOf("qv2zorlangs"), (std::vector<Row>{{"DEU"}, {"ESP"}}));
    EXPECT_FALSE(connected());
}

TEST_F(KindsTest, AFailingConnectReportsTheDatabaseAndTheAdministratorButNeverThePassword) {
    old.languages({{"DEU", "Deutsch"}});
    const std::string wrong = "Not-The-Password-42";
    zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
    // The scanner looks for the wrong password as well as those of the test cluster, so neither
    // the one tried nor a real one may turn up.
    scan.add(wrong);
    LanguageRecord record{};
    // Four bytes are the three letters and the terminator.
    std::memcpy(record.szCode, "DEU", 4);
    // Marked as defined, so that the record step has a row to write.
    record.bDefined = 1;
    struct Step {
        const char* what;
        std::function<int32_t()> run;
    };
    // Three ways into the old database. All must report the same connect error, whatever kind or
    // step asked for the connection.
    const Step steps[] = {
        {"fetch", [&] {
             LanguageRecord* a = nullptr;
             int32_t n = 0, total = 0;
             return GetLanguages(cb.get(), &n, &total, &a);
         }},
        {"record", [&] { return RecordLanguages(cb.get(), 1, &record); }},
        {"fetch of the folded kind", [&] {
             ContentClassRecord* a = nullptr;
             int32_t n = 0, total = 0;
             return GetContentClasses(cb.get(), &n, &total, &a);
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        zortest::put(cb->QV7AdminPW, wrong);
        EXPECT_EQ(s.run(), ZOR_MIGERR_CONNECT_OLD_DB);
        EXPECT_EQ(cb->ExtErrorCode, -9000);
        EXPECT_STREQ(cb->ErrorInserts, "22001,OLDLS,QV7ADMIN,-9000");
        // This message is raised in the shared connect code, so its line is looked up there and
        // not in the source of the kinds.
        EXPECT_EQ(std::string(cb->ErrorMessage),
                  "Error Connecting to the QV7 Database.  DB Name: OLDLS Admin ID: QV7ADMIN Connect Return Code: -9000 "
                  "(ZORPMISD " + std::to_string(lineOf("src/migrate/oldconnect.cpp", "\"Error Connecting to the QV7")) +
                      ")\n");
        EXPECT_EQ(scan.inBlock(*cb), "");
        EXPECT_FALSE(connected());
    }
    // Searched once after all three steps, so that a file written by any of them is covered.
    EXPECT_EQ(scan.inTree(cwd.path()), "");
    EXPECT_EQ(rowsOf("qv2zorlangs"), std::vector<Row>{});
}

TEST_F(KindsTest, AFailingReadStatementEndsTheFetchWithItsKindsCodeAndText) {
    old.languages({{"DEU", "Deutsch"}});
    old.contentClasses({{3, "TXT", "Text", "text/plain"}});
    struct Case {
        const char* function;
        sql::Op op;
        bool languages;  // GetLanguages, else GetContentClasses
        int32_t code;
        const char* inserts;
        std::string message;
    };
    // One text for two cases: GetLanguages and GetContentClasses both run this count, and the
    // failure is reported from the same source line.
    const std::string countCCs = "Error getting count of Content Classes. DB SQL Code: -904 " +
                                 at("\"Error getting count of Content Classes.");
    // The content class count appears under both fetches. When it fails inside GetLanguages, the
    // code is still that of the content classes, 22083, and not the languages' 22014. The last
    // insert is 0 when the count or the open fails and 1 when the fetch of the first row does.
    const Case cases[] = {
        {"CountOldLanguages", sql::Op::Any, true, 22014, "22014,-904,0,0",
         "Error getting count of languages. DB SQL Code: -904 " + at("\"Error getting count of languages.")},
        {"CountOldContentClasses", sql::Op::Any, true, 22083, "22083,-904,0,0", countCCs},
        {"LanguageCursor", sql::Op::Open, true, 22014, "22014,-904,0,0",
         "Error Opening Language Query Cursor. DB SQL Code: -904 " + at("\"Error Opening Language Query Cursor.")},
        {"LanguageCursor", sql::Op::Fetch, true, 22014, "22014,-904,0,1",
         "Error Fetching language cursor. DB SQL Code: -904 " + at("\"Error Fetching language cursor.")},
        {"CountOldContentClasses", sql::Op::Any, false, 22083, "22083,-904,0,0", countCCs},
        {"ContentClassCursor", sql::Op::Open, false, 22083, "22083,-904,0,0",
         "Error Opening CC Query Cursor. DB SQL Code: -904 " + at("\"Error Opening CC Query Cursor.")},
        {"ContentClassCursor", sql::Op::Fetch, false, 22083, "22083,-904,0,1",
         "Error Fetching Content Classes. DB SQL Code: -904 " + at("\"Error Fetching Content Classes.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + (c.languages ? " in GetLanguages" : " in GetContentClasses"));
        // Removes the fault of the case before, which would otherwise still be set if its
        // statement was not run again.
        sql::seams::clearStatementFaults();
        sql::seams::failStatement(c.function, 1, -904, c.op);
        // Starts at -1 so that the 0 expected below proves that a failed fetch sets the count.
        int32_t n = -1, total = 0;
        int32_t rc;
        // One untyped pointer takes the array of either kind. Freeing it is right also when the
        // fetch left it null.
        void* array = nullptr;
        if (c.languages) {
            rc = GetLanguages(cb.get(), &n, &total, reinterpret_cast<LanguageRecord**>(&array));
        } else {
            rc = GetContentClasses(cb.get(), &n, &total, reinterpret_cast<ContentClassRecord**>(&array));
        }
        std::free(array);
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(cb->ErrorCode, c.code);
        EXPECT_EQ(cb->ExtErrorCode, -904);
        EXPECT_STREQ(cb->ErrorInserts, c.inserts);
        EXPECT_EQ(std::string(cb->ErrorMessage), c.message);
        EXPECT_EQ(n, 0);
        EXPECT_FALSE(connected());
    }
}

TEST_F(KindsTest, ALanguageTheNewSystemHasAlreadyIsRecordedLikeANewOneAndAllListBack) {
    old.languages({{"DEU", "Deutsch"}, {"ENU", "English"}});
    auto run = languages();
    // The new system has ENU and answers 7066 for it. The define step takes that as success and
    // marks the language as defined, so it gets a mapping row and counts as an item like DEU.
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(rowsOf("qv2zorlangs"), (std::vector<Row>{{"DEU"}, {"ENU"}}));
    EXPECT_EQ(itemsReported(), 2u);
    EXPECT_NE(logText().find("ZORDefineNLSLanguage return code: 7066\n"), std::string::npos) << logText();

    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORListNLSLanguage(cb->ApiConnection, cb->ApiSession, &rc), 0);
    std::vector<std::string> listed;
    // The list call returns its array in pParam1 and the number of elements in lParam1. The array
    // belongs to the client library and goes back through ZORFree.
    const auto* rows = static_cast<const _ZORLANGUAGE_STRUCT*>(rc.pParam1);
    for (int32_t k = 0; k < rc.lParam1; ++k)
        listed.push_back(std::string(rows[k].szLanguageCode) + " " + rows[k].szLanguageName);
    // ENU was there first and DEU was added by this run, so the list is not in order of the codes.
    EXPECT_EQ(listed, (std::vector<std::string>{"ENU English", "DEU Deutsch"}));
    _ZORRC_STRUCT freed{};
    ZORFree(cb->ApiConnection, cb->ApiSession, rc.pParam1, &freed);
}

// ---- content classes ---------------------------------------------------------------------------

TEST_F(KindsTest, ContentClassesGetANewTypeTheExistingTypeOfTheirNameInAnyCaseOrTypeOne) {
    // Type 5 is stored in capitals while the old class says text/plain, so only a comparison that
    // ignores case can match them.
    zorls::newls::seed(server, "MIMETYPES",
                       {{5, 0, "TEXT/PLAIN", Value(), Value(), Value(), "ENU", "Plain", "Plain text"}});
    // 12 + 288 = 300 characters, which the definition refuses with 7123. No existing type has this
    // name either, so the class falls back to type 1.
    const std::string longType = "application/" + std::string(288, 'x');
    old.contentClasses({{1, "TXT", "Text", "text/plain"},
                        {2, "BIN", Value(), Value()},
                        {3, "LONG", "Long", longType},
                        {4, "PDF1", "First", "application/pdf"},
                        {5, "PDF2", "Second", "Application/PDF"}});
    auto run = contentClasses();
    ASSERT_EQ(run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.n, 5);
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.record, 0) << cb->ErrorMessage;
    // Class 1 matches type 5. Class 2 has no type, is given the default one and matches type 1.
    // Class 3 finds no match and gets type 1 as a fallback. Class 4 makes the new type 1000, which
    // class 5 then matches in spite of its capitals.
    EXPECT_EQ(rowsOf("qv2zorccs"), (std::vector<Row>{{"1", "5"}, {"2", "1"}, {"3", "1"}, {"4", "1000"}, {"5", "1000"}}));
    // Every class but the one mapped to type 1 for want of a match is reported.
    EXPECT_EQ(itemsReported(), 4u);
    // Return code 7015 does not end the kind here, since a type of that name is found for the
    // class. The warning at the end counts 1 and not 2: LONG has type 1 for want of a match,
    // whereas BIN really matched it.
    EXPECT_EQ(logText(),
              logLines({"DefineCCsToQV8 Entered", "Calling ZORDefineMimeType. CC Code: TXT",
                     "ZORDefineMimeType Return Code: 7015", "***Warning*** Matched to QV8MimeTypeID 5",
                     "Calling ZORDefineMimeType. CC Code: BIN", "ZORDefineMimeType Return Code: 7015",
                     "***Warning*** Matched to QV8MimeTypeID 1", "Calling ZORDefineMimeType. CC Code: LONG",
                     "ZORDefineMimeType Return Code: 7123", "***Warning*** Matched to QV8MimeTypeID 1",
                     "Calling ZORDefineMimeType. CC Code: PDF1", "ZORDefineMimeType Return Code: 0",
                     "Calling ZORDefineMimeType. CC Code: PDF2", "ZORDefineMimeType Return Code: 7015",
                     "***Warning*** Matched to QV8MimeTypeID 1000",
                     "***Warning*** 1 Content Classes mapped to QV8MimeTypeID 1 for want of a MIME type definition",
                     "DefineCCsToQV8 Exited"}));
    // The class without description and type: two blanks and the default type.
    const std::vector<Value> bin = inputsOf("ZORDEFMIMETYPE", 1);
    // Checked first because the highest index read below is 18.
    ASSERT_GE(bin.size(), 19u);
    EXPECT_EQ(bin[12], Value("application/octet-stream"));
    EXPECT_EQ(bin[17], Value("BIN"));
    EXPECT_EQ(bin[18], Value("  "));

    // The type made lists back, in the block's language.
    const int32_t all = -1;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORListMimeType(cb->ApiConnection, cb->ApiSession, &all, "ENU", &rc), 0);
    std::vector<std::string> listed;
    const auto* rows = static_cast<const _ZORMIMETYPESTRUCT*>(rc.pParam1);
    for (int32_t k = 0; k < rc.lParam1; ++k)
        listed.push_back(std::to_string(rows[k].lMimeTypeID) + " " + rows[k].szMimeType + " " + rows[k].szMimeTypeName +
                         " " + rows[k].szMimeTypeDesc);
    // PDF2 made no type of its own, so type 1000 carries the name and description of PDF1.
    EXPECT_EQ(listed, (std::vector<std::string>{"1 application/octet-stream Binary Binary data",
                                                "5 TEXT/PLAIN Plain Plain text", "1000 application/pdf PDF1 First"}));
    _ZORRC_STRUCT freed{};
    ZORFree(cb->ApiConnection, cb->ApiSession, rc.pParam1, &freed);
}

TEST_F(KindsTest, ContentClassesWithoutLanguagesCountInTheLanguagesTotal) {
    old.contentClasses({{1, "A", "a", "text/a"}, {2, "B", "b", "text/b"}, {3, "C", "c", "text/c"}});
    auto run = languages();
    EXPECT_EQ(run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.n, 0);
    // No languages plus three content classes: 0 + 3 = 3. The two kinds share one progress group,
    // and its total has to be known before the first of them starts.
    EXPECT_EQ(run.total, 3);
    auto classes = contentClasses();
    EXPECT_EQ(classes.n, 3);
    EXPECT_EQ(classes.total, -1);
}

TEST_F(KindsTest, AContentClassTheServerFailsOnEndsTheKindWithNothingOfItMapped) {
    old.contentClasses({{1, "TXT", "Text", "text/plain"}, {2, "PDF", "Pdf", "application/pdf"}});
    struct Case {
        const char* what;
        std::string procedure;
        const char* inserts;
        std::string message;
        std::vector<std::string> calls;  // after the logon
    };
    // A failed definition gives the inserts as return code, external code and class name. In both
    // cases the define step returns the code that the fetch of content classes uses too, 22083.
    const Case cases[] = {
        {"a lost session", "ZORDEFMIMETYPE", "22083,7015,-1,TXT",
         "Error in ZORDefineMimeType() CC Name: TXT API Return Code: 7015, External Return Code: -1 " +
             at("\"Error in ZORDefineMimeType()") + "\n",
         {"ZORLISTMIMETYPE", "ZORDEFMIMETYPE"}},
        // The list's failure: its extended code before its return code.
        {"a failing list", "ZORLISTMIMETYPE", "22083,-1,7015,0",
         "ZORListMimeType() Error.  Return Code: 7015, External Return Code: -1" + at("\"ZORListMimeType() Error."),
         {"ZORLISTMIMETYPE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a call log that starts with its own logon, because the comparison at the
        // end of the loop drops exactly one call.
        restart();
        prepare();
        server.inject(lostSession(c.procedure));
        auto run = contentClasses();
        ASSERT_EQ(run.fetch, 0) << cb->ErrorMessage;
        EXPECT_EQ(run.define, ZOR_MIGERR_READ_CONTENT_CLASSES);
        // Still the return code in both cases, although the inserts of the failing list put the
        // external code first.
        EXPECT_EQ(run.defineExt, 7015);
        EXPECT_STREQ(cb->ErrorInserts, c.inserts);
        EXPECT_EQ(std::string(cb->ErrorMessage), c.message);
        // The flag decides what the record step writes. With both at 0 it succeeds and adds no
        // mapping row.
        EXPECT_EQ(run.array.get()[0].bDefined, 0);
        EXPECT_EQ(run.array.get()[1].bDefined, 0);
        EXPECT_EQ(run.record, 0) << cb->ErrorMessage;
        EXPECT_EQ(rowsOf("qv2zorccs"), std::vector<Row>{});
        std::vector<std::string> calls = server.log().calls();
        ASSERT_FALSE(calls.empty());
        // After the lost session at TXT there is no second definition: PDF is not tried.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), c.calls);
        EXPECT_TRUE(progress().empty());
    }
}

// ---- in the driver ---------------------------------------------------------------------------

TEST_F(KindsTest, TheDriverRunsBothKindsAsOneGroupOfTheProgressDisplay) {
    old.languages({{"DEU", "Deutsch"}, {"FRA", "Francais"}});
    // Classes the default mapping rows leave to migrate (those rows map 0 to 401 in part).
    old.contentClasses({{600, "TXT", "Text", "text/plain"}, {601, "PDF", "Pdf", "application/pdf"}});
    ASSERT_EQ(MigrateSysDefinitions(cb.get()), 0) << cb->ErrorMessage;
    using P = std::array<int32_t, 3>;
    // Guards the range of six entries taken from the front just below.
    ASSERT_GE(progress().size(), 6u) << logText();
    // The first entry opens the group with its total, 2 languages + 2 classes = 4. One entry
    // follows for each of the four items, and the last one closes the group.
    EXPECT_EQ(std::vector<P>(progress().begin(), progress().begin() + 6),
              (std::vector<P>{{0, 0, 4}, {2, 1, 0}, {2, 1, 0}, {2, 1, 0}, {2, 1, 0}, {0, 2, 0}}));
    // ENU is not among the old languages of this test, and it is not part of the total of 4
    // either.
    EXPECT_EQ(rowsOf("qv2zorlangs"), (std::vector<Row>{{"DEU"}, {"ENU"}, {"FRA"}}));
    // The filter leaves out the default mapping rows, so only the two classes of this test remain,
    // with the new types 1000 and 1001.
    EXPECT_EQ(qv7.query("SELECT qvcclass, zormimetypeid FROM \"QV7ADMIN\".qv2zorccs WHERE qvcclass >= 600 ORDER BY 1"),
              (std::vector<Row>{{"600", "1000"}, {"601", "1001"}}));
    // A second run finds nothing left of either kind.
    progress().clear();
    ASSERT_EQ(MigrateSysDefinitions(cb.get()), 0) << cb->ErrorMessage;
    // All four items have mapping rows by now, so the group opens with a total of 0 and no item
    // follows.
    EXPECT_EQ(progress().front(), (P{0, 0, 0}));
    EXPECT_EQ(itemsReported(), 0u);
}

}  // namespace
