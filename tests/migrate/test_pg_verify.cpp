// Verifying the old and new databases: VerifyQV7Auth, VerifyQV8Auth, LogonToNewServer and
// CheckAdminUser, in the test world of newserver_fixture.h.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cache_slots.h"
#include "migrate/sql/connection.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/verify/verify.h"
#include "newserver_fixture.h"
#include "secrets.h"

namespace {

using zorls::Column;
using zorls::ResultSet;
using zorls::Row;
using zorls::Value;
using zortest::NewServerTest;
using zortest::PgDatabase;
using zortest::put;

// A procedure that answers these codes.
zorls::Handler refusal(int32_t rc, int32_t extRc) {
    // Only the two codes are set; the reply carries no result set. As an answer to ZORLOGON,
    // refusal(7190, 33) reaches the block as return code 7190 and external code 33, the "7190,33"
    // at the end of the inserts.
    zorls::Reply r;
    r.rc = rc;
    r.extRc = extRc;
    return zorls::reply(r);
}

// Asks the process-wide connection object, not the block under test, so a test sees a connection
// left open by a verification whether that one succeeded or failed.
bool connected() { return zormig::sql::Connection::process().connected(); }

// The message with the line of its "(TAG line)" replaced by L, once the line is seen to be one of
// the reporting statement, which spells the message's text on it or on one of the two lines after
// (in the verification's source, or in the steps' shared connect and name checks).
std::string normalized(const char* message) {
    // The tag must end the message, closing newline included. A message without it comes back
    // unchanged and then differs from the expected text, which always holds "(... L)".
    static const std::regex tag(R"(\((ZORPMIUT|ZORPMISD) ([0-9]+)\)\n$)");
    std::cmatch m;
    if (std::regex_search(message, m, tag)) {
        const int line = std::stoi(m[2].str());
        // The opening quote ties the search to the start of a string literal: for "Error
        // Connecting to ..." the text looked for is "Error Co with its quote in front.
        const std::string start = "\"" + std::string(message).substr(0, 8);
        bool spelled = false;
        for (const char* file : {"src/migrate/verify/verify.cpp", "src/migrate/oldconnect.cpp"})
            for (int k = line; k < line + 3; ++k)
                spelled = spelled || zortest::sourceLine(file, k).find(start) != std::string::npos;
        // Not an ASSERT, because GoogleTest's fatal assertions need a function that returns void;
        // the message is still returned and compared.
        EXPECT_TRUE(spelled) << "the statement at line " << line << " does not spell " << message;
    }
    // Only the number gives way to L. The name in front of it is kept by $1, so the expected texts
    // still tell ZORPMIUT from ZORPMISD.
    return std::regex_replace(message, tag, "($1 L)\n");
}

// The relations of the old administrator's schema, by name.
std::vector<Row> relations(PgDatabase& db) {
    // The fixed order lets two results be compared as vectors. Just the names of ordinary tables
    // and views are read, so a change to a table's columns would not show in such a comparison.
    return db.query(
        "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
        " WHERE n.nspname = 'QV7ADMIN' AND c.relkind IN ('r', 'v') ORDER BY 1");
}

// The comparison is exact in case. PostgreSQL folds unquoted names to lower case, which is why
// callers ask for "qv2zorrms" although the schema itself is upper case.
bool hasRelation(PgDatabase& db, const std::string& name) {
    for (const Row& r : relations(db))
        if (r.at(0).bytes() == name) return true;
    return false;
}

// ---- the old database ------------------------------------------------------------------------

TEST_F(NewServerTest, TheOldDatabaseIsVerifiedAndPreparedTwiceInARow) {
    PgDatabase& qv7 = oldServer();
    qv7.into("kovdefaultlang", {"settingskey", "langcode"}).add({1, "DEU"});
    // The second run meets the tables and views that the first one committed, so the step must
    // cope with relations that already exist.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(VerifyQV7Auth(cb.get()), 0) << cb->ErrorMessage;
        EXPECT_EQ(cb->ErrorCode, 0);
        EXPECT_EQ(cb->ExtErrorCode, 0);
        EXPECT_FALSE(connected());
        // The message file is there after a successful run too, and empty; its existence is
        // asserted first so that an absent file is not taken for an empty one.
        ASSERT_TRUE(zortest::fileExists(cwd.file("qv7bind.err")));
        EXPECT_EQ(zortest::readFile(cwd.file("qv7bind.err")), "");
        // The mapping tables and the views of what is still to define, committed.
        EXPECT_TRUE(hasRelation(qv7, "qv2zorrms"));
        EXPECT_TRUE(hasRelation(qv7, "kovtobedefgroups"));
        // The old system's default language is the query language now.
        EXPECT_STREQ(zormig::c7::zorpmic7().queryLanguage, "DEU");
        // Cleared so that the second run has to read DEU from the database again and cannot pass
        // on the value left by the first.
        zormig::c7::zorpmic7().queryLanguage[0] = '\0';
    }
    EXPECT_STREQ(cb->ErrorInserts, "");
    // Without a default language the earlier one stays.
    qv7.exec("DELETE FROM \"QV7ADMIN\".kovdefaultlang");
    // The size 4 is three letters and the terminator. FRA differs from the DEU of the runs above,
    // so it can only survive if the step leaves the field alone when no row is found.
    std::snprintf(zormig::c7::zorpmic7().queryLanguage, 4, "FRA");
    EXPECT_EQ(VerifyQV7Auth(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_STREQ(zormig::c7::zorpmic7().queryLanguage, "FRA");
}

TEST_F(NewServerTest, AFailingStepOfTheOldDatabaseReportsItselfAndLeavesNothingOfItsRun) {
    const std::string binds = cwd.file("binds");
    // The directory starts empty, and the case without zorpmiqv.bnd depends on that. A later case
    // writes both bind files into it, so the order of these two cases matters.
    ASSERT_EQ(mkdir(binds.c_str(), 0700), 0);
    const std::string built = zortest::readFile(std::string(ZOR_TEST_BINARY_DIR) + "/zorpmiqv.bnd");
    std::string otherBuild = zortest::readFile(std::string(ZOR_TEST_BINARY_DIR) + "/zorpmic7.bnd");
    ASSERT_NE(built, "");
    ASSERT_NE(otherBuild.find("token "), std::string::npos);
    // Adding 6 skips "token " itself. Sixteen characters replace sixteen, so the file keeps its
    // length and layout and differs from the built one in the token alone.
    otherBuild.replace(otherBuild.find("token ") + 6, 16, "0123456789abcdef");

    // The mapping tables are committed between the two binds. A failure up to that commit leaves
    // Nothing; a failure of zorpmic7.bnd, which is bound afterwards, leaves Tables.
    enum class Left { Nothing, Tables };
    struct Case {
        const char* what;
        // Gets the database as an argument because each case has its own, which does not exist yet
        // when the table of cases is built.
        std::function<void(PgDatabase&)> setup;
        int32_t code, ext;
        std::string inserts, message;
        Left left;               // what the run left in the old database
        bool messageFile;        // whether a bind wrote qv7bind.err
        std::string messages;    // what qv7bind.err then holds ("": not looked at)
    };
    const std::string bindError = "Error bidning to the QV7 Lib Server.  DB Name: OLDLS Bind File: ";
    // The setups run inside the loop below, after restart(), so their changes to the block are not
    // undone before the call. 22001 covers a refused name as well as a refused connect, 22002 both
    // binds and 22003 the tables and their commit; the inserts tell these apart.
    const Case cases[] = {
        {"a wrong password", [&](PgDatabase&) { put(cb->QV7AdminPW, "not-the-password"); }, 22001, -9000,
         "22001,OLDLS,QV7ADMIN,-9000",
         "Error Connecting to the QV7 Database.  DB Name: OLDLS Admin ID: QV7ADMIN Connect Return Code: -9000 "
         "(ZORPMIUT L)\n",
         Left::Nothing, false, ""},
        {"an administrator id that is no ordinary identifier", [&](PgDatabase&) { put(cb->QV7AdminID, "X;Y"); },
         22001, 0, "22001,QV7AdminID",
         "Invalid QV7AdminID: an ordinary identifier (a letter, then letters, digits, _ $ # @) is expected "
         "(ZORPMIUT L)\n",
         Left::Nothing, false, ""},
        {"a bind directory without zorpmiqv.bnd", [&](PgDatabase&) { bindDir.set(binds); }, 22002, -9007,
         "22002,-9007,qv7bind.err,zorpmiqv.bnd,OLDLS",
         bindError + "zorpmiqv.bnd Bind Return Code: -9007 Bind Error File: qv7bind.err (ZORPMIUT L)\n",
         Left::Nothing, true, ""},
        {"an old schema without KOVPATRONGROUP", [&](PgDatabase& db) { db.exec("DROP TABLE \"QV7ADMIN\".kovpatrongroup"); },
         22003, -9000, "22003,KOVTOBEDEFGROUP,-9000",
         "Error Creating Mapping Tables in the QV7 Lib Server DB. Table Name: KOVTOBEDEFGROUP SQL Return Code: "
         "-9000 (ZORPMIUT L)\n",
         Left::Nothing, true, ""},
        {"a commit of the tables that fails",
         [&](PgDatabase& db) {
             // Creating a view arms a deferred check that refuses the commit.
             db.exec("CREATE TABLE public.zt_bomb (x integer)");
             // SECURITY DEFINER makes the function run with the rights of its owner, so the
             // administrator whose statement sets it off needs none of its own on public.zt_bomb.
             db.exec("CREATE FUNCTION public.zt_explode() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS"
                     " $$ BEGIN RAISE EXCEPTION 'refused at commit' USING ERRCODE = '40001'; END $$");
             // INITIALLY DEFERRED puts the check off until the commit. The CREATE statements
             // therefore all succeed and only COMMIT raises the error, which the empty table name
             // in "22003,,-9000" reflects.
             db.exec("CREATE CONSTRAINT TRIGGER zt_bomb AFTER INSERT ON public.zt_bomb DEFERRABLE INITIALLY"
                     " DEFERRED FOR EACH ROW EXECUTE FUNCTION public.zt_explode()");
             db.exec("CREATE FUNCTION public.zt_arm() RETURNS event_trigger LANGUAGE plpgsql SECURITY DEFINER AS"
                     " $$ BEGIN INSERT INTO public.zt_bomb VALUES (1); END $$");
             // The tag filter limits the event trigger to CREATE VIEW. Its insert joins the
             // transaction of the view being created, so the refused commit takes the tables and
             // views down together.
             db.exec("CREATE EVENT TRIGGER zt_arm ON ddl_command_end WHEN TAG IN ('CREATE VIEW')"
                     " EXECUTE FUNCTION public.zt_arm()");
         },
         22003, -9000, "22003,,-9000",
         "Error Committing the Mapping Tables in the QV7 Lib Server DB. SQL Return Code: -9000 (ZORPMIUT L)\n",
         Left::Nothing, true, ""},
        {"a zorpmic7.bnd of another build",
         [&](PgDatabase&) {
             // The first bind file is the genuine one, so that bind succeeds and the tables are
             // committed before the altered zorpmic7.bnd is refused with -9008.
             zortest::writeFile(binds + "/zorpmiqv.bnd", built);
             zortest::writeFile(binds + "/zorpmic7.bnd", otherBuild);
             bindDir.set(binds);
         },
         22002, -9008, "22002,-9008,qv7bind.err,zorpmic7.bnd,OLDLS",
         bindError + "zorpmic7.bnd Bind Return Code: -9008 Bind Error File: qv7bind.err (ZORPMIUT L)\n",
         Left::Tables, true, ""},
        {"an old schema that zorpmic7.bnd's statements do not fit",
         [&](PgDatabase& db) { db.exec("ALTER TABLE \"QV7ADMIN\".kovattrs DROP COLUMN userflags"); }, 22002, -9000,
         "22002,-9000,qv7bind.err,zorpmic7.bnd,OLDLS",
         bindError + "zorpmic7.bnd Bind Return Code: -9000 Bind Error File: qv7bind.err (ZORPMIUT L)\n",
         Left::Tables, true, "ZORPMIC7 section 11 AttrCursor: 42703 column a.userflags does not exist\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Puts back what the case before may have changed: the bind directory, and the message
        // file, whose mere presence is checked after the call.
        bindDir.set("");
        std::remove(cwd.file("qv7bind.err").c_str());
        // A new database for each case, QV7DB1 to QV7DB7, keeps a dropped table or an event
        // trigger of one case away from the next.
        PgDatabase& qv7 = oldServer("QV7DB" + std::to_string(++n));
        c.setup(qv7);
        // Taken after the setup, since a setup may itself add or drop relations; only what the
        // verification does must show in the later comparison.
        const std::vector<Row> before = relations(qv7);
        // A failure has to replace the whole text. Appending to the old message or leaving it in
        // place would fail the exact comparison below.
        put(cb->ErrorMessage, "left from an earlier failure");

        EXPECT_EQ(VerifyQV7Auth(cb.get()), c.code);
        EXPECT_EQ(cb->ErrorCode, c.code);
        EXPECT_EQ(cb->ExtErrorCode, c.ext);
        EXPECT_STREQ(cb->ErrorInserts, c.inserts.c_str());
        EXPECT_EQ(normalized(cb->ErrorMessage), c.message);
        EXPECT_FALSE(connected());
        // Both directions are checked: the connect and name failures come before any bind and must
        // not create the file.
        EXPECT_EQ(zortest::fileExists(cwd.file("qv7bind.err")), c.messageFile);
        if (!c.messages.empty()) {
            EXPECT_EQ(zortest::readFile(cwd.file("qv7bind.err")), c.messages);
        }
        if (c.left == Left::Nothing)
            EXPECT_EQ(relations(qv7), before);
        else
            EXPECT_TRUE(hasRelation(qv7, "qv2zorrms"));
    }
}

// ---- the new database ------------------------------------------------------------------------

TEST_F(NewServerTest, TheNewDatabaseIsVerifiedAndASessionOpenedForTheAdministrator) {
    // 4711 is written here so that the value found in the block afterwards can only have been read
    // from this database.
    qv8.exec("UPDATE \"QV8ADMIN\".zorwfsystem SET systemflag = 4711");
    EXPECT_EQ(VerifyQV8Auth(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(cb->ErrorCode, 0);
    EXPECT_EQ(cb->ExtErrorCode, 0);
    EXPECT_EQ(cb->ServerSystemFlag, 4711);
    EXPECT_FALSE(connected());
    EXPECT_EQ(zortest::readFile(cwd.file("qv8bind.err")), "");

    // The workflow library connected under the new server's name and bound its package.
    ASSERT_EQ(zorwf::callNames(), (std::vector<std::string>{"ConnectDBXAN", "BindDBXAN", "GetSystemFlag"}));
    // The assertion on the three call names above makes the indexes 0 and 1 valid here. The
    // library is connected before its bind file is used, and the flag is read last.
    EXPECT_EQ(zorwf::calls()[0].args, (std::vector<std::string>{"NEWLS", "QV8ADMIN"}));
    EXPECT_EQ(zorwf::calls()[1].args, (std::vector<std::string>{"zorpmic8.bnd", "QV8ADMIN", "qv8bind.err"}));

    // zorclient reached the library server under the same name: the path names the schema, one
    // session is open, and the administrator was asked for in the all-users shape.
    ASSERT_NE(cb->ApiConnection, nullptr);
    ASSERT_NE(cb->ApiSession, nullptr);
    EXPECT_EQ(server.lastConnection().key("DSN"), "NEWLS");
    EXPECT_EQ(server.lastConnection().path, (std::vector<std::string>{"SYSKEL", "SYSFUN", "QV8ADMIN"}));
    EXPECT_EQ(server.log().calls(), (std::vector<std::string>{"ZORLOGON", "ZORLISTUSER"}));
    const zorls::Event* list = server.log().lastExecute("ZORLISTUSER");
    ASSERT_NE(list, nullptr);
    // The first nine inputs are left out of the comparison. What follows must be exactly four
    // values: -1, 0, the administrator's id and a null.
    EXPECT_EQ(std::vector<Value>(list->inputs.begin() + 9, list->inputs.end()),
              (std::vector<Value>{-1, 0, "QV8ADMIN", Value()}));
    // The verification closes its embedded connection but leaves the zorclient session open, so
    // its row is still on the server.
    EXPECT_EQ(server.table("SESSIONS").size(), 1u);
    EXPECT_EQ(server.log().unendedCalls(), "");
}

TEST_F(NewServerTest, AFailingStepOfTheNewDatabaseReportsItselfAndEndsTheConnection) {
    const std::string dbName = qv8.name();
    // PostgreSQL grants TEMPORARY on a database to PUBLIC by default, so taking it from the
    // administrator alone would change nothing; both have to lose it.
    auto revokeTemp = [&] { qv8.exec("REVOKE TEMPORARY ON DATABASE " + dbName + " FROM PUBLIC, \"QV8ADMIN\""); };
    auto grantTemp = [&] { qv8.exec("GRANT TEMPORARY ON DATABASE " + dbName + " TO PUBLIC, \"QV8ADMIN\""); };
    // Answers with one user whose id is the administrator's with an X added, so a comparison that
    // stops at the length of QV8ADMIN would wrongly accept it.
    auto otherUserOnly = [](zorls::Call& c) {
        ResultSet rs{{Column::varchar("USERID", 32), Column::varchar("USERNAME", 128), Column::integer("DOMAINID"),
                      Column::integer("USERPRIVSETCODE"), Column::integer("GRANTPRIVSETCODE"),
                      Column::integer("DFLTITEMACLCODE"), Column::smallint("RMCODE"), Column::smallint("SMSCOLLCODE"),
                      Column::varchar("PWEXPIRATION", 12), Column::varchar("PASSWORDHASH", 64),
                      Column::varchar("LDAPINFO", 1024)},
                     {{"QV8ADMINX", "Someone else", 1, 1, 1, 1, 1, 1, "", zorls::kPasswordHashPlaceholder, Value()}}};
        c.addResultSet(rs);
    };

    // How far the step got: nothing tried; a connect to the new database tried; a zorclient
    // connect tried; its connection kept; the session too.
    enum Reached { None, Embedded, Attempt, Connection, Session };
    struct Case {
        const char* what;
        // The cases share the database qv8, so a setup that alters it brings an undo. Setups that
        // touch only the block or the test server leave undo empty, and the loop then skips it.
        std::function<void()> setup, undo;
        int32_t code, ext;
        std::string inserts, message;
        Reached reached;
        std::string bindMessages;  // the start of qv8bind.err ("": not looked at)
    };
    const std::string bindError = "Error bidning to the QV8 Lib Server.  DB Name: NEWLS Bind File: ";
    const std::string badId = ": an ordinary identifier (a letter, then letters, digits, _ $ # @) is expected (ZORPMIUT L)\n";
    // One code can stand for several failures: 22004 is expected for refused names, for either
    // kind of connect and for the authorization id. The inserts, the message and the point reached
    // tell them apart.
    const Case cases[] = {
        {"a wrong password", [&] { put(cb->QV8AdminPW, "not-the-password"); }, {}, 22004, -9000,
         "22004,NEWLS,QV8ADMIN,-9000",
         "Error Connecting to the QV8 Database.  DB Name: NEWLS Admin ID: QV8ADMIN Connect Return Code: -9000 "
         "(ZORPMIUT L)\n",
         Embedded, ""},
        {"a schema that is no ordinary identifier", [&] { put(cb->QV8SchemaID, "A\"B"); }, {}, 22004, 0,
         "22004,QV8SchemaID", "Invalid QV8SchemaID" + badId, None, ""},
        {"an administrator id that is no ordinary identifier", [&] { put(cb->QV8AdminID, "X;Y"); }, {}, 22004, 0,
         "22004,QV8AdminID", "Invalid QV8AdminID" + badId, None, ""},
        {"a new database that refuses zorpmiqv.bnd", revokeTemp, grantTemp, 22031, -9000,
         "22031,-9000,qv8bind.err,zorpmiqv.bnd,NEWLS",
         bindError + "zorpmiqv.bnd Bind Return Code: -9000 Bind Error File: qv8bind.err (ZORPMIUT L)\n", Embedded,
         "ZORPMIQV section 4 CheckPendingTables: 42501 permission denied to create temporary tables"},
        {"an authorization id refused", [] { zormig::sql::seams::failStatement("SetAuthId", 1, -9000); }, {}, 22004,
         -9000, "22004,NEWLS,QV8ADMIN,-9000",
         "Error Setting sql auth id.  DB Name: NEWLS schema Name: QV8ADMIN Connect Return Code: -9000 (ZORPMIUT L)\n",
         Embedded, ""},
        {"a new database without the workflow library's tables",
         [&] { qv8.exec("DROP TABLE \"QV8ADMIN\".zorwfsystem"); },
         [&] {
             qv8.exec("DROP TABLE \"QV8ADMIN\".zoritemtypes");  // the script makes all the stand-in's tables
             qv8.loadDdlAsOwner(ZOR_WORKFLOW_DDL);
         },
         22031, -9000, "22031,-9000,qv8bind.err,zorpmic8.bnd,NEWLS",
         bindError + "zorpmic8.bnd Bind Return Code: -9000 Bind Error File: qv8bind.err (ZORPMIUT L)\n", Embedded,
         "ZORPMIC8 section 1 GetSystemFlag: 42P01 relation \"zorwfsystem\" does not exist\n"},
        {"BindDBXAN failing", [] { zorwf::failCall("BindDBXAN", 1, -9008); }, {}, 22031, -9008,
         "22031,-9008,qv8bind.err,zorpmic8.bnd,NEWLS",
         bindError + "zorpmic8.bnd Bind Return Code: -9008 Bind Error File: qv8bind.err (ZORPMIUT L)\n", Embedded, ""},
        {"ZORConnect refused by the server",
         [&] { server.inject(zorls::Fault(zorls::Step::Connect, SQL_ERROR, "08001", -30081)); }, {}, 22004, 7015,
         "22004,NEWLS,QV8ADMIN,7015,-1",
         "Error in ZORConnect().  DB Name: NEWLS Admin ID: QV8ADMIN Connect Return Code: 7015 External Return Code: -1 "
         "(ZORPMISD L)\n",
         Attempt, ""},
        {"SET PATH refused (the second: the first is ZORConnect's own)",
         [&] { server.inject(zorls::Fault(zorls::Step::SetPath, SQL_ERROR, "42501", -551).skipping(1)); }, {}, 22006,
         7015, "22006,7015,7015,QV8ADMIN",
         "Error in ZORSetPath2(), Schema Name: QV8ADMIN Return Code: 7015 Ext Return Code: -1 (ZORPMISD L)\n",
         Connection, ""},
        {"the logon refused", [&] { server.onCall("ZORLOGON", refusal(7190, 33)); }, {}, 22005,
         7190, "22005,NEWLS,QV8ADMIN,7190,33",
         "Error in ZORLogon(), Server Name: NEWLS Admin Id: QV8ADMIN Return Code: 7190 Ext Return Code: 33 "
         "(ZORPMISD L)\n",
         Connection, ""},
        {"the user list failing",
         [&] { server.inject(zorls::Fault(zorls::Step::Execute, SQL_ERROR, "40001", -911).on("ZORLISTUSER")); }, {},
         22007, 7015, "22007,ZORListUser,7015,-1",
         "Error in ZORListUser(), Admin ID: QV8ADMIN Return Code: 7015 Ext Return Code: -1 (ZORPMIUT L)\n", Session,
         ""},
        {"a user list without the administrator", [&] { server.onCall("ZORLISTUSER", otherUserOnly); }, {}, 22007, 0,
         "22007,ZORListUser,0,0", "The administrator QV8ADMIN is no user of the new library server NEWLS (ZORPMIUT L)\n",
         Session, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        std::remove(cwd.file("qv8bind.err").c_str());
        c.setup();
        put(cb->ErrorMessage, "left from an earlier failure");

        EXPECT_EQ(VerifyQV8Auth(cb.get()), c.code);
        EXPECT_EQ(cb->ErrorCode, c.code);
        EXPECT_EQ(cb->ExtErrorCode, c.ext);
        EXPECT_STREQ(cb->ErrorInserts, c.inserts.c_str());
        EXPECT_EQ(normalized(cb->ErrorMessage), c.message);
        EXPECT_FALSE(connected());
        if (!c.bindMessages.empty()) {
            // Only the beginning is compared, so a case need not spell out the rest of what the
            // database reports, such as the part after "temporary tables".
            EXPECT_EQ(zortest::readFile(cwd.file("qv8bind.err")).substr(0, c.bindMessages.size()), c.bindMessages);
        }
        // Nothing connects before the names are checked; the connection and session stay where
        // the step got them.
        EXPECT_EQ(zorwf::calls().empty(), c.reached == None);
        // The enumerators are in the order of progress, which makes <= and >= meaningful; a new
        // one has to go in at its proper place.
        EXPECT_EQ(server.log().of(zorls::Event::Kind::Connect).empty(), c.reached <= Embedded);
        // An Attempt differs from a Connection here: when the server refuses ZORConnect, a connect
        // is in the server's log but the block holds no connection. With a refused logon the
        // connection is there and the session is not.
        EXPECT_EQ(cb->ApiConnection != nullptr, c.reached >= Connection);
        EXPECT_EQ(cb->ApiSession != nullptr, c.reached >= Session);
        // Reached even when a check above fails, because those are all EXPECTs and do not leave
        // the function; the next case thus finds the database restored.
        if (c.undo) c.undo();
    }
}

// ---- the zorclient session -------------------------------------------------------------------

TEST_F(NewServerTest, EachLogonReplacesTheSessionAndConnectionBeforeIt) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(zormig::LogonToNewServer(*cb), 0) << cb->ErrorMessage;
    // Three logons show two logoffs. Each logon ends the session before it first, and the last one
    // stays open, hence one connection handle and one session row.
    EXPECT_EQ(server.log().calls(),
              (std::vector<std::string>{"ZORLOGON", "ZORLOGOFF", "ZORLOGON", "ZORLOGOFF", "ZORLOGON"}));
    EXPECT_EQ(server.liveHandles().dbc, 1);
    EXPECT_EQ(server.table("SESSIONS").size(), 1u);
    EXPECT_EQ(server.log().unendedCalls(), "");

    // A logon that fails after its connect keeps that connection for the next one to replace.
    server.onCall("ZORLOGON", refusal(7190, 0));
    EXPECT_EQ(zormig::LogonToNewServer(*cb), 22005);
    // The earlier session is ended before the new logon is tried, so a refused logon leaves no
    // session at all, while one connection handle remains.
    EXPECT_EQ(server.table("SESSIONS").size(), 0u);
    EXPECT_EQ(server.liveHandles().dbc, 1);
    // Puts the regular procedure back. The next logon must replace the connection kept from the
    // failed one, so the handle count stays at 1 and does not grow to 2.
    server.onCall("ZORLOGON", zorls::logonProcedure());
    EXPECT_EQ(zormig::LogonToNewServer(*cb), 0);
    EXPECT_EQ(server.liveHandles().dbc, 1);

    // Released with the block.
    cb.reset();
    EXPECT_EQ(server.table("SESSIONS").size(), 0u);
    // Releasing the block must log off and free every handle; the row in SESSIONS and the three
    // handle counts would show whatever it left behind.
    EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{0, 0, 0}));
}

TEST_F(NewServerTest, LogonRefusesNamesThatAreNoOrdinaryIdentifiers) {
    // A quote inside, a digit in front, an empty name and a blank inside. The names are checked
    // before anything connects, so the server must have seen no connection.
    for (const char* schema : {"A\"B", "1ABC", "", "QV8 ADMIN"}) {
        SCOPED_TRACE(schema);
        put(cb->QV8SchemaID, schema);
        EXPECT_EQ(zormig::LogonToNewServer(*cb), 22004);
        EXPECT_STREQ(cb->ErrorInserts, "22004,QV8SchemaID");
        EXPECT_TRUE(server.connections().empty());
    }
    // A field without its terminator is no identifier either; all the others pass.
    std::memset(cb->QV8SchemaID, 'Q', sizeof cb->QV8SchemaID);
    // Every byte of the field is the letter Q, so no character is at fault and the refusal has to
    // come from the missing terminator.
    EXPECT_EQ(zormig::LogonToNewServer(*cb), 22004);
    // The shortest name, one with lower case and each of the special characters, and a plain one.
    for (const char* id : {"Q", "q8_$#@9", "QV8ADMIN"}) {
        SCOPED_TRACE(id);
        put(cb->QV8SchemaID, id);
        // The session before goes while its schema is the server's: its logoff reaches the server.
        zormig::EndNewServerSession(*cb);
        // The server has to offer its procedures under the same schema that the logon puts in the
        // path; set any earlier, it would already apply to the logoff above.
        server.options().procedureSchema = id;
        EXPECT_EQ(zormig::LogonToNewServer(*cb), 0) << cb->ErrorMessage;
    }
}

// The administrator is found in the rows whatever their order, case or padding, and the rows
// always go back.
TEST_F(NewServerTest, TheAdministratorIsLookedForInTheUserRows) {
    ASSERT_EQ(zormig::LogonToNewServer(*cb), 0);
    auto* session = static_cast<_ZOR_STRUCT_SESSION*>(cb->ApiSession);
    // The number of cache slots in use right after the logon is the baseline. Each CheckAdminUser
    // must return to it, so a user list that is not given back shows as a higher count.
    const int registered = zortest::usedSlots(&session->ZORCacheControl);
    struct Case {
        std::vector<std::string> ids;
        int32_t code;
        std::string inserts;
    };
    // Case and trailing blanks do not matter, but the whole id does: QV8ADMINX is one character
    // too long and QV8ADMI one too short. An empty list ends with the same 22007, but 7123 in the
    // inserts tells it from a list without the administrator.
    const Case cases[] = {
        {{"QV8ADMIN"}, 0, ""},
        {{"qv8admin"}, 0, ""},
        {{"QV8ADMIN   "}, 0, ""},
        {{"OTHER", "Qv8Admin"}, 0, ""},
        {{"QV8ADMINX"}, 22007, "22007,ZORListUser,0,0"},
        {{"QV8ADMI"}, 22007, "22007,ZORListUser,0,0"},
        {{}, 22007, "22007,ZORListUser,7123,0"},  // the client's answer to no row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.empty() ? "no row" : c.ids.back());
        // The handler refers to the current case and does not copy it, so it may only be called
        // while the cases exist; each pass installs a new one in its place.
        server.onCall("ZORLISTUSER", [&](zorls::Call& call) {
            ResultSet rs{{Column::varchar("USERID", 32), Column::varchar("USERNAME", 128), Column::integer("DOMAINID"),
                          Column::integer("USERPRIVSETCODE"), Column::integer("GRANTPRIVSETCODE"),
                          Column::integer("DFLTITEMACLCODE"), Column::smallint("RMCODE"),
                          Column::smallint("SMSCOLLCODE"), Column::varchar("PWEXPIRATION", 12),
                          Column::varchar("PASSWORDHASH", 64), Column::varchar("LDAPINFO", 1024)},
                         {}};
            for (const std::string& id : c.ids)
                rs.rows.push_back({id, "a user", 1, 1, 1, 1, 1, 1, "", zorls::kPasswordHashPlaceholder, Value()});
            call.addResultSet(rs);
        });
        // Emptied because a successful check is expected to leave "", and the inserts of a failed
        // case before would otherwise still stand there.
        put(cb->ErrorInserts, "");
        EXPECT_EQ(zormig::CheckAdminUser(*cb), c.code);
        EXPECT_STREQ(cb->ErrorInserts, c.inserts.c_str());
        EXPECT_EQ(zortest::usedSlots(&session->ZORCacheControl), registered);
    }
}

// ---- secrets ---------------------------------------------------------------------------------

TEST_F(NewServerTest, NoPasswordIsWrittenAnywhere) {
    zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
    // Without passwords to look for, every scan below would come back empty and prove nothing.
    ASSERT_GE(scan.size(), 2u);
    oldServer();
    // Capturing starts before the first verification, so the output of the successful runs and of
    // the failures is searched in one go at the end.
    zortest::CapturedOutput out(STDOUT_FILENO);

    EXPECT_EQ(VerifyQV7Auth(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(VerifyQV8Auth(cb.get()), 0) << cb->ErrorMessage;
    // Failures write the trace file, the message files and the error fields.
    server.inject(zorls::Fault(zorls::Step::Connect, SQL_ERROR, "08001", -30081));
    EXPECT_EQ(VerifyQV8Auth(cb.get()), 22004);
    // The trace file must hold something, or the search of the directory tree at the end would
    // pass without having looked at any trace output.
    EXPECT_NE(zortest::readFile(cwd.file("ZOR.LOG")), "");
    EXPECT_EQ(scan.inBlock(*cb), "");
    // The working directory has no zorpmiqv.bnd, so the old database's verification gets past its
    // connect and fails at the bind, with the password already used.
    bindDir.set(cwd.path());
    EXPECT_EQ(VerifyQV7Auth(cb.get()), 22002);
    EXPECT_EQ(scan.inBlock(*cb), "");
    bindDir.set("");
    put(cb->QV8AdminPW, "not-the-password");
    EXPECT_EQ(VerifyQV8Auth(cb.get()), 22004);
    EXPECT_EQ(scan.inBlock(*cb), "");
    // The right password is needed again: with the wrong one the run would stop at the first
    // connect with 22004 and never reach the refused logon.
    put(cb->QV8AdminPW, newServer.adminPassword);
    server.onCall("ZORLOGON", refusal(7190, 33));
    EXPECT_EQ(VerifyQV8Auth(cb.get()), 22005);
    EXPECT_EQ(scan.inBlock(*cb), "");

    EXPECT_EQ(scan.inText(out.text(), "stdout"), "");
    // Covers the trace file and the message files of both binds, which are written to the working
    // directory.
    EXPECT_EQ(scan.inTree(cwd.path()), "");
}

}  // namespace
