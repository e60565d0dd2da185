// The post-load scripts on the test cluster: the text-index references of the text parts
// (FetchTextParts, on the object server's connection, into the new library server) and the
// objects' time stamps (GenerateUpdateObjectFile, from the new library server through the workflow
// library into the resource manager).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "migrate/sql/codes.h"
#include "migrate/sql/connection.h"
#include "scripts_fixture.h"
#include "secrets.h"
#include "zorworkflow_control.h"

namespace {

using zorls::Row;
using zortest::PgDatabase;
using zortest::q;
using zortest::ScriptRuns;
using zortest::TextPartTest;
using zortest::TimeUpdateTest;

// The lines of a text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// The start of a message, before its "(ZORPMIUT line)".
std::string untagged(const char* message) {
    const std::string m(message);
    return m.substr(0, m.rfind("(ZORPMIUT "));
}

constexpr const char* kIntro =
    "Found resource which must be indexed for text search.\n"
    "The migration utility will need to connect to the QV8\n"
    "Library server\n"
    "Enter the QV8 Library server name\n";
constexpr const char* kAskAdmin = "Enter the QV8 Library server admin ID\n";
constexpr const char* kNotAName = "That is no database name: letters, digits, \"_\", \"$\", \"#\" and \"@\" only.\n";

// Both lines of a part, exactly: the reference of 13 fields (26 blanks, "##" at its end) in its
// parts component row and in its part item, found by "=" (an id with "_" matches no other row),
// every quote doubled; the operator asked once; the script gone after the run.
TEST_F(TextPartTest, ATextPartGetsItsReferenceInBothRows) {
    addTextPart("OBJ1", "AB_1");
    textPartRows("AB_1");
    textPartRows("ABX1");  // "AB_1" as a pattern would match it
    answerAll();
    ASSERT_EQ(FetchTextParts(cb.get()), 0) << cb->ErrorMessage;

    const std::string reference =
        "AB_1#2#QV8ADMIN#127.0.0.1#COLL.ONE#A0000001.TIF#rm'access#                          #4096#7500#1#QV8DB##";
    const std::string scripted =
        "AB_1#2#QV8ADMIN#127.0.0.1#COLL.ONE#A0000001.TIF#rm''access#                          #4096#7500#1#QV8DB##";
    ASSERT_EQ(ScriptRuns::scripts.size(), 1u);
    EXPECT_EQ(ScriptRuns::scripts[0],
              "xan connect to QV8DB user QV8ADMIN\n"
              "xan update ZORUT01001001 set rukflag=1, rukref= '" + scripted + "' where rtargetitemid = 'AB_1'\n"
              "xan update ZORUT00301001 set rukflag=1, rukref= '" + scripted + "' where itemid = 'AB_1'\n"
              "xan commit\n");
    EXPECT_EQ(ScriptRuns::passwords, std::vector<std::string>{ls.ownerPassword()});
    EXPECT_EQ(printed, std::string(kIntro) + kAskAdmin + "Password of QV8ADMIN on QV8DB: ");
    EXPECT_EQ(marked(), (std::vector<Row>{{"ABX1", "0", Row::value_type()}, {"AB_1", "1", reference}}));
    EXPECT_EQ(ls.query("SELECT trim(itemid), rukflag, rukref FROM \"QV8ADMIN\".zorut00301001 ORDER BY trim(itemid) COLLATE \"C\""),
              (std::vector<Row>{{"ABX1", "0", Row::value_type()}, {"AB_1", "1", reference}}));
    EXPECT_FALSE(zortest::fileExists(cwd.file("textupdate.bat")));
    EXPECT_EQ(zortest::SecretScanner::clusterPasswords().inTree(cwd.path()), "");
}

// The commit lines fall after the 499th and the 999th part and at the end.
TEST_F(TextPartTest, AThousandPartsCommitAfter499And999AndAtTheEnd) {
    os.exec("INSERT INTO \"OSADMIN\".base_objects SELECT 'OBJ' || g, 1, 1, 1, 0, 0, 1, '/p', 'A', 10, '2020-01-01', "
            "'2020-01-01', '2020-01-01', '2020-01-01', 'A0000001.TIF' FROM generate_series(1, 1000) g");
    os.exec("INSERT INTO \"OSADMIN\".qv2zorparts SELECT 'OBJ' || g, 'ITEM' || g, 'text/plain', 1, 1000, 1, now(), "
            "now(), 'QV8ADMIN', 'host', 'access', 'QV8DB', 7500 FROM generate_series(1, 1000) g");
    answerAll();
    ScriptRuns::realRunner = false;
    ASSERT_EQ(FetchTextParts(cb.get()), 0) << cb->ErrorMessage;
    ASSERT_EQ(ScriptRuns::scripts.size(), 1u);
    const std::vector<std::string> script = lines(ScriptRuns::scripts[0]);
    ASSERT_EQ(script.size(), 2004u);  // connect, 2 x 1000 updates, 3 commits
    std::vector<size_t> commits;
    for (size_t i = 0; i < script.size(); ++i)
        if (script[i] == "xan commit") commits.push_back(i);
    // 1 + 2 x 499 = 999; 999 + 1 + 2 x 500 = 2000; 2000 + 1 + 2 = 2003.
    EXPECT_EQ(commits, (std::vector<size_t>{999, 2000, 2003}));
    EXPECT_EQ(std::count_if(script.begin(), script.end(),
                            [](const std::string& l) { return l.starts_with("xan update ZORUT00301001 "); }),
              1000);
}

// An answer that is no name is asked again, three more times at most; then, or at the end of the
// input, the step fails before any run and leaves no script.
TEST_F(TextPartTest, AnAnswerThatIsNoNameIsAskedAgain) {
    addTextPart("OBJ1", "AB_1");
    textPartRows("AB_1");
    answers = {"x;rm", "QV8DB", "1ADMIN", "QV8ADMIN"};
    secrets = {ls.ownerPassword()};
    ASSERT_EQ(FetchTextParts(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(printed, std::string(kIntro) + kNotAName + "Enter the QV8 Library server name\n" + kAskAdmin +
                           "That is no user id: a letter, then letters, digits, \"_\", \"$\", \"#\" and \"@\" only.\n" +
                           kAskAdmin + "Password of QV8ADMIN on QV8DB: ");
    EXPECT_EQ(lines(ScriptRuns::scripts.at(0))[0], "xan connect to QV8DB user QV8ADMIN");
    EXPECT_EQ(marked()[0][1], zorls::Value("1"));

    struct Case {
        std::deque<std::string> answers, secrets;
        const char* message;
    };
    const Case cases[] = {
        {{"a;b", "c d", "e'f", "g/h"}, {}, "No usable QV8 Library server name was given: the script textupdate.bat cannot be run "},
        {{"QV8DB"}, {}, "No usable QV8 Library server admin ID was given: the script textupdate.bat cannot be run "},
        {{"QV8DB", "QV8ADMIN"}, {}, "No usable password was given: the script textupdate.bat cannot be run "},
    };
    for (const Case& c : cases) {
        ScriptRuns::reset();
        printed.clear();
        answers = c.answers;
        secrets = c.secrets;
        EXPECT_EQ(FetchTextParts(cb.get()), ZOR_MIGERR_RUN_SCRIPT) << c.message;
        EXPECT_EQ(untagged(cb->ErrorMessage), c.message);
        EXPECT_TRUE(ScriptRuns::scripts.empty());
        EXPECT_FALSE(zortest::fileExists(cwd.file("textupdate.bat")));
        if (&c == &cases[0]) {  // asked four times, each answer refused
            std::string four;
            for (int i = 0; i < 4; ++i) four += std::string("Enter the QV8 Library server name\n") + kNotAName;
            EXPECT_EQ(printed, std::string(kIntro).substr(0, std::string(kIntro).rfind("Enter")) + four);
        }
    }
}

// A value that would shift the reference's fields ("#", a line break) fails the step naming the
// part, before any script runs.
TEST_F(TextPartTest, AValueThatWouldShiftTheReferenceFailsNamingThePart) {
    struct Case {
        const char *file, *access, *field;
    };
    const Case cases[] = {{"A#00001.TIF", "access", "file name"}, {"A0000001.TIF", "line\nbreak", "access data"}};
    for (const Case& c : cases) {
        os.exec("DELETE FROM \"OSADMIN\".qv2zorparts");
        os.exec("DELETE FROM \"OSADMIN\".base_objects");
        addTextPart("OBJ1", "AB_1", c.file, c.access);
        ScriptRuns::reset();
        answerAll();
        EXPECT_EQ(FetchTextParts(cb.get()), ZOR_MIGERR_WRITE_FILE) << c.field;
        EXPECT_EQ(untagged(cb->ErrorMessage), std::string("Error writing the text-index reference of part AB_1: its ") +
                                                  c.field + " does not fit the reference ");
        EXPECT_TRUE(ScriptRuns::scripts.empty());
        EXPECT_FALSE(zortest::fileExists(cwd.file("textupdate.bat")));
    }
}

// A runner that cannot connect (the typed password is wrong) fails the step; the script stays for a
// run by hand, without the password.
TEST_F(TextPartTest, ARunnerThatCannotConnectFailsAndKeepsTheScript) {
    addTextPart("OBJ1", "AB_1");
    textPartRows("AB_1");
    answers = {"QV8DB", "QV8ADMIN"};
    secrets = {"not-the-password"};
    EXPECT_EQ(FetchTextParts(cb.get()), ZOR_MIGERR_RUN_SCRIPT);
    EXPECT_EQ(cb->ExtErrorCode, 2);
    EXPECT_EQ(untagged(cb->ErrorMessage), "Error running the script textupdate.bat. Return Code: 2 ");
    EXPECT_EQ(zortest::readFile(cwd.file("textupdate.bat")), ScriptRuns::scripts.at(0));
    EXPECT_EQ(ScriptRuns::scripts[0].find("not-the-password"), std::string::npos);
    EXPECT_EQ(marked()[0][1], zorls::Value("0"));
}

// No text part: nothing asked, no script. A query that cannot be opened and a fetch that fails
// are returned with their codes.
TEST_F(TextPartTest, NoTextPartAsksNothingAndFailuresAreReturned) {
    addTextPart("OBJ1", "AB_1");
    os.exec("UPDATE \"OSADMIN\".qv2zorparts SET textflag = 0");
    EXPECT_EQ(FetchTextParts(cb.get()), 0);
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(zortest::fileExists(cwd.file("textupdate.bat")));

    os.exec("UPDATE \"OSADMIN\".qv2zorparts SET textflag = 1");
    zormig::sql::seams::failStatement("FetchColumns", 2, -911, zormig::sql::Op::Fetch);
    answerAll();
    EXPECT_EQ(FetchTextParts(cb.get()), -911);
    EXPECT_EQ(untagged(cb->ErrorMessage), "Error fetching the text parts. SQL Code: -911 ");
    EXPECT_TRUE(ScriptRuns::scripts.empty());
    EXPECT_FALSE(zortest::fileExists(cwd.file("textupdate.bat")));

    zormig::Commit();  // the step's reads hold the table
    os.exec("DROP TABLE \"OSADMIN\".qv2zorparts");
    const int32_t rc = FetchTextParts(cb.get());
    EXPECT_LT(rc, 0);
    EXPECT_EQ(cb->ExtErrorCode, rc);
    EXPECT_EQ(untagged(cb->ErrorMessage),
              "Error Opening fetch columns cursor Query Text: SELECT QVCOMPID, ZOROBJECTID, VERSIONNUM, USERID, "
              "COL_COLLNAME, OBJ_FILENAME, RMACCESS, INETADDR, INT(OBJ_SIZE), PORT, LSDBNAME FROM QV2ZORPARTS, "
              "BASE_OBJECTS, BASE_COLLECTIONS WHERE TEXTFLAG=1 AND QVPARTID=OBJ_OBJECTNAME AND "
              "OBJ_COLLECTIONid=COL_COLLID, SQL Code: " + std::to_string(rc) + " ");
}

// 2,500 objects of type 301: three runs (1,000, 1,000, 500), then the replicas; the password asked
// once and handed to every run, wiped at the end; the time stamps in the form the database reads.
TEST_F(TimeUpdateTest, EveryObjectGetsItsTimeStampsInRunsOfAThousand) {
    partRows("ZORUT00301001", "'ITEM' || g", 2500, "1", "timestamp '2021-01-02 03:04:05.123456'",
             "timestamp '2021-06-07 08:09:10.000001'");
    partRows("ZORUT00301001", "'ELSEWHERE' || g", 3, "1", "now()", "now()", 2);  // another resource manager's
    partRows("ZORSTREPLICAS", "'REP''' || g", 1, "2", "timestamp '2020-02-03 04:05:06'",
             "timestamp '2020-02-03 04:05:07.5'");
    objects("'ITEM' || g", 2500, 1);
    objects("'REP''' || g", 1, 2);
    secrets = {rm.ownerPassword()};
    ASSERT_EQ(GenerateUpdateObjectFile(cb.get()), 0) << cb->ErrorMessage;

    EXPECT_EQ(printed, "Password of RMADMIN on RMDB: ");
    ASSERT_EQ(ScriptRuns::scripts.size(), 4u);
    std::vector<size_t> sizes;
    for (const std::string& s : ScriptRuns::scripts) sizes.push_back(lines(s).size());
    EXPECT_EQ(sizes, (std::vector<size_t>{1002, 1002, 502, 3}));  // connect, updates, commit
    EXPECT_EQ(ScriptRuns::passwords, std::vector<std::string>(4, rm.ownerPassword()));
    EXPECT_EQ(lines(ScriptRuns::scripts[0])[1],
              "xan update RMOBJECTS set OBJ_UPDATEDATE='2021-06-07 08:09:10.000001', "
              "OBJ_CREATEDATE='2021-01-02 03:04:05.123456', OBJ_REFERENCEDDATE = CURRENT TIMESTAMP - CURRENT TIMEZONE "
              "where obj_itemid = 'ITEM1' and obj_version = 1 and OBJ_COLLECTIONID IN (SELECT COL_COLLID FROM "
              "RMCOLLECTIONS where col_collname = 'COLL.ONE')");
    EXPECT_EQ(ScriptRuns::scripts[3],
              "xan connect to RMDB user RMADMIN\n"
              "xan update RMOBJECTS set OBJ_UPDATEDATE='2020-02-03 04:05:07.500000', "
              "OBJ_CREATEDATE='2020-02-03 04:05:06.000000', OBJ_REFERENCEDDATE = CURRENT TIMESTAMP - CURRENT TIMEZONE "
              "where obj_itemid = 'REP''1' and obj_version = 2 and OBJ_COLLECTIONID IN (SELECT COL_COLLID FROM "
              "RMCOLLECTIONS where col_collname = 'COLL.ONE')\n"
              "xan commit\n");
    EXPECT_EQ(stamps("obj_itemid LIKE 'ITEM%'"),
              (std::vector<Row>{{"2500", "2021-01-02 03:04:05.123456", "2021-06-07 08:09:10.000001", "2500"}}));
    EXPECT_EQ(stamps("obj_itemid = 'REP''1'"),
              (std::vector<Row>{{"1", "2020-02-03 04:05:06", "2020-02-03 04:05:07.5", "1"}}));
    EXPECT_EQ(zortest::readFile(cwd.file("timeupdate.bat")), ScriptRuns::scripts[3]);  // the last one stays
    EXPECT_EQ(std::string(cb->QV7AdminPW, sizeof cb->QV7AdminPW), std::string(sizeof cb->QV7AdminPW, '\0'));
    EXPECT_EQ(zortest::SecretScanner::clusterPasswords().inTree(cwd.path()), "");
    EXPECT_FALSE(zormig::sql::Connection::process().connected());
}

// Nothing to update: no password asked, nothing run.
TEST_F(TimeUpdateTest, NothingToUpdateAsksNothing) {
    EXPECT_EQ(GenerateUpdateObjectFile(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(ScriptRuns::scripts.empty());
}

// A run that fails, a cursor that cannot be opened, a fetch that is neither a row nor the end.
TEST_F(TimeUpdateTest, FailuresOfTheRunsAndTheCursorAreReported) {
    partRows("ZORUT00301001", "'ITEM' || g", 3, "1", "now()", "now()");
    objects("'ITEM' || g", 3, 1);
    struct Case {
        const char* fault;  // a workflow call failed on its ordinal (300: calls 1-3; 301: open 4, fetch 5)
        int ordinal;
        int runStatus;  // what the runner answers
        int32_t code, ext;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, 0, 1, ZOR_MIGERR_RUN_SCRIPT, 1, "Error running the script timeupdate.bat. Return Code: 1 "},
        {"FetchResItemChanged", 1, 0, ZOR_MIGERR_ITEM_QUERY, -204,
         "Error opening item query cursor. Return Code: -204 ( ZORPMIUT "},
        {"FetchResItemChanged", 6, 0, ZOR_MIGERR_ITEM_QUERY, -911,
         "Error fetching item query cursor. Return Code: -911 ( ZORPMIUT "},
    };
    for (const Case& c : cases) {
        ScriptRuns::reset();
        ScriptRuns::realRunner = false;
        ScriptRuns::status = c.runStatus;
        zorwf::reset();
        if (c.fault) zorwf::failCall(c.fault, c.ordinal, c.ext);
        secrets = {rm.ownerPassword()};
        EXPECT_EQ(GenerateUpdateObjectFile(cb.get()), c.code) << c.message;
        EXPECT_EQ(cb->ExtErrorCode, c.ext) << c.message;
        const std::string m(cb->ErrorMessage);
        EXPECT_EQ(m.substr(0, std::string(c.message).size()), c.message);
        EXPECT_TRUE(c.fault || ScriptRuns::scripts.size() == 1u) << c.message;
        EXPECT_TRUE(!c.fault || ScriptRuns::scripts.empty()) << c.message;
        EXPECT_EQ(std::string(cb->QV7AdminPW, sizeof cb->QV7AdminPW), std::string(sizeof cb->QV7AdminPW, '\0'));
        EXPECT_FALSE(zormig::sql::Connection::process().connected());
    }
    EXPECT_EQ(std::string(cb->ErrorInserts), "22097,-911");
}

}  // namespace
