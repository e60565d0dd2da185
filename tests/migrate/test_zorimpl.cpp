// The tool zorimpl's command line: what it refuses before any step runs.
#include <gtest/gtest.h>

#include "migrate_fixture.h"
#include "zorimpl_run.h"

namespace {

// Runs the real tool as a child process and checks its exit status and both output streams.
// Refused command lines must end with status 2 and a reason on standard error, without a password
// prompt on standard output. A valid command line gets as far as the prompt and fails there when
// no password comes.
class ZorimplArgumentsTest : public zortest::MigrationTest {};

TEST_F(ZorimplArgumentsTest, ACommandLineThatCannotRunRunsNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    const Case cases[] = {
        {{}, "no step given"},
        {{"os-explode"}, "unknown step or option os-explode"},
        {{"--qv7-db"}, "--qv7-db needs a value"},
        {{"os-export"}, "the steps need --qv7-db"},
        {{"--qv8-db", "NEWLS", "ls-load"}, "the steps need --qv8-user"},
        {{"--qv7-db", "OS;DROP", "os-export"}, "--qv7-db: OS;DROP is not a database name"},
        {{"--qv8-user", "1ADMIN", "--qv8-db", "NEWLS", "rm-load"}, "--qv8-user: 1ADMIN is not a user id"},
        {{"--qv7-user", std::string(33, 'A'), "--qv7-db", "OS", "os-connect"},
         "--qv7-user: AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA is not a user id"},
        {{"--qv8-schema", "ts x", "--qv8-db", "N", "--qv8-user", "U", "ls-reset"},
         "--qv8-schema: ts x is not a schema or table space name"},
        {{"--password", "secret", "rm-load"}, "unknown step or option --password"},
    };
    for (const Case& c : cases) {
        const zortest::ToolRun r = zortest::runZorimpl(c.args, "");
        EXPECT_EQ(r.status, 2) << c.why;
        // Compares only the first line of standard error, so the tool may print more after the
        // reason.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("zorimpl: ") + c.why);
        EXPECT_EQ(r.out, "") << c.why;  // no password asked
    }
}

TEST_F(ZorimplArgumentsTest, NoPasswordNoStep) {
    // With empty input the tool's standard input is at its end at once, so the prompt is printed
    // but no password can be read.
    const zortest::ToolRun r = zortest::runZorimpl({"--qv8-db", "NEWLS", "--qv8-user", "ADM", "rm-load"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Password of ADM on NEWLS: \n");
    EXPECT_EQ(r.err, "zorimpl: no password for ADM on NEWLS\n");
}

}  // namespace
