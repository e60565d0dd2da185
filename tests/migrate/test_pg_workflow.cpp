// The workflow library's stand-in: its calls on the process connection, and its faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migrate/sql/codes.h"
#include "migrate/sql/connection.h"
#include "newserver_fixture.h"
#include "zorworkflow.h"

namespace {

using zorls::Row;
using zortest::NewServerTest;

// The migration's packages and the workflow library share one connection: whichever connects,
// the other's statements run on it, and what one commits the other committed.
TEST_F(NewServerTest, TheWorkflowLibraryWorksOnTheProcessConnection) {
    ASSERT_EQ(ConnectDBXAN("NEWLS", "QV8ADMIN", newServer.adminPassword.c_str()), 0);
    ASSERT_EQ(zormig::SetAuthId("QV8ADMIN"), 0);
    ASSERT_EQ(BindDBXAN("zorpmic8.bnd", "QV8ADMIN", "qv8bind.err"), 0);
    EXPECT_EQ(zortest::readFile(cwd.file("qv8bind.err")), "");

    ASSERT_EQ(zormig::ExecImmediate("UPDATE ZORWFSYSTEM SET SYSTEMFLAG = 12"), 0);
    int32_t flag = -1;
    EXPECT_EQ(GetSystemFlag(&flag), 0);
    EXPECT_EQ(flag, 12);
    EXPECT_EQ(qv8.query("SELECT systemflag FROM \"QV8ADMIN\".zorwfsystem"), (std::vector<Row>{{"0"}}));
    EXPECT_EQ(CommitDBXAN(), 0);
    EXPECT_EQ(qv8.query("SELECT systemflag FROM \"QV8ADMIN\".zorwfsystem"), (std::vector<Row>{{"12"}}));

    // A server without the row: 100, the flag untouched.
    qv8.exec("DELETE FROM \"QV8ADMIN\".zorwfsystem");
    flag = -1;
    EXPECT_EQ(GetSystemFlag(&flag), zormig::sql::kSqlNoRow);
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(GetSystemFlag(nullptr), zormig::sql::kSqlBadArgument);

    // The migration's Disconnect ends the library's connection too.
    zormig::Disconnect();
    EXPECT_FALSE(zormig::sql::Connection::process().connected());
    EXPECT_EQ(GetSystemFlag(&flag), zormig::sql::kSqlNoConnection);
    EXPECT_EQ(CommitDBXAN(), zormig::sql::kSqlNoConnection);

    EXPECT_EQ(zorwf::callNames(), (std::vector<std::string>{"ConnectDBXAN", "BindDBXAN", "GetSystemFlag", "CommitDBXAN",
                                                            "GetSystemFlag", "GetSystemFlag", "GetSystemFlag",
                                                            "CommitDBXAN"}));
    // The password is no argument that is kept.
    EXPECT_EQ(zorwf::calls()[0].args, (std::vector<std::string>{"NEWLS", "QV8ADMIN"}));
    EXPECT_EQ(zorwf::calls()[2].result, 0);
    EXPECT_EQ(zorwf::calls()[4].result, zormig::sql::kSqlNoRow);
}

// A fault answers the call of its name and ordinal, once, and does nothing else.
TEST_F(NewServerTest, AWorkflowFaultAnswersItsCallOnce) {
    ASSERT_EQ(ConnectDBXAN("NEWLS", "QV8ADMIN", newServer.adminPassword.c_str()), 0);
    ASSERT_EQ(zormig::SetAuthId("QV8ADMIN"), 0);
    zorwf::failCall("GetSystemFlag", 2, -4711);
    zorwf::failCall("ConnectDBXAN", 2, -1);
    int32_t flags[3] = {-1, -1, -1};
    for (int32_t& f : flags) GetSystemFlag(&f);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], -1);
    EXPECT_EQ(flags[2], 0);
    std::vector<bool> forced;
    std::vector<int32_t> results;
    for (const zorwf::CallSeen& c : zorwf::calls()) {
        forced.push_back(c.forced);
        results.push_back(c.result);
    }
    EXPECT_EQ(forced, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, -4711, 0}));

    // The forced connect left the connection as it was.
    EXPECT_EQ(ConnectDBXAN("NEWLS", "QV8ADMIN", "not-the-password"), -1);
    EXPECT_TRUE(zormig::sql::Connection::process().connected());
    zorwf::reset();
    EXPECT_TRUE(zorwf::calls().empty());
    EXPECT_NE(ConnectDBXAN("NEWLS", "QV8ADMIN", "not-the-password"), 0);
    EXPECT_FALSE(zormig::sql::Connection::process().connected());
}

}  // namespace

namespace {

// CheckUniqueName asks the new library server, over a connection of its own, under the data
// source and user ConnectDBXAN was given and the schema of the last bind.
TEST_F(NewServerTest, CheckUniqueNameAsksTheNewLibraryServer) {
    EXPECT_LT(CheckUniqueName(1, "Amount"), 0);  // nothing connected yet: nobody to ask
    EXPECT_TRUE(server.log().calls().empty());

    ASSERT_EQ(ConnectDBXAN("NEWLS", "QV8ADMIN", newServer.adminPassword.c_str()), 0);
    ASSERT_EQ(BindDBXAN("zorpmic8.bnd", "QV8ADMIN", "qv8bind.err"), 0);
    zorls::newls::seed(server, "ATTRIBUTES", {{1000, "ENU", "Amount", "Amount", 496, 4, 0, 0}});
    zorls::newls::seed(server, "COMPTYPES", {{1001, "DEU", "RootType", "", 1, 0, 0, 0, 0, 0, "QV8ADMIN"}});
    zorls::newls::seed(server, "COMPVIEWS", {{1002, "ENU", "CompView", "", 1001, "QV8ADMIN"}});
    zorls::newls::seed(server, "ITVIEWS", {{1003, "ENU", "ItemView", "", 1, 0, "QV8ADMIN"}});

    struct Case {
        int32_t kind;
        const char* name;
        int32_t taken;
    };
    const Case cases[] = {
        {1, "Amount", 1},  {1, "aMOUNT", 1},   {1, "Amount_0001", 0}, {2, "Amount", 0},
        {2, "NOINDEX", 1}, {2, "noindex", 1},  {3, "CompView", 1},    {3, "ItemView", 1},
        {3, "RootType", 0}, {5, "RootType", 1}, {5, "CompView", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckUniqueName(c.kind, c.name), c.taken) << c.kind << " " << c.name;
    EXPECT_LT(CheckUniqueName(4, "Amount"), 0);  // a kind the server does not know
    EXPECT_EQ(server.log().calls().size(), std::size(cases) + 1);
    const zorls::Event* last = server.log().lastExecute("ZORWFCHECKNAME");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(server.log().unendedCalls(), "");
    EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{0, 0, 0}));
    // The password is in no call the stand-in recorded.
    for (const zorwf::CallSeen& seen : zorwf::calls())
        for (const std::string& arg : seen.args) EXPECT_EQ(arg.find(newServer.adminPassword), std::string::npos);
    EXPECT_EQ(zorwf::calls().back().args, (std::vector<std::string>{"4", "Amount"}));

    // A server that fails the call, or the connect, answers no name free.
    server.inject(zorls::Fault(zorls::Step::Execute, SQL_ERROR, "58004", -901).on("ZORWFCHECKNAME"));
    EXPECT_LT(CheckUniqueName(1, "Free"), 0);
    server.inject(zorls::Fault(zorls::Step::Connect, SQL_ERROR, "08001", -30081));
    EXPECT_LT(CheckUniqueName(1, "Free"), 0);
    EXPECT_EQ(CheckUniqueName(1, "Free"), 0);
    EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{0, 0, 0}));
}

}  // namespace
