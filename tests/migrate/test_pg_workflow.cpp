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
