// The cluster fixture itself, on clusters of its own (not the run's): a test killed mid-way and an
// interrupted run leave no server process and no directory once the cleanup or the next start ran.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "pgdatabase.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
namespace pg = zortest::pg;

// Runs the cluster tool; its exit status (its output is shown when it fails).
int runTool(const std::string& command, const std::string& stateDir, const std::string& logFile) {
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        execl(ZOR_PG_TOOL, ZOR_PG_TOOL, command.c_str(), stateDir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (rc != 0) ADD_FAILURE() << "zor_pgcluster " << command << ":\n" << zortest::readFile(logFile);
    return rc;
}

// Nothing of the cluster is left: no process in its directory, no directory.
void expectGone(const pg::State& s) {
    EXPECT_EQ(pg::processesIn(s.tmpDir), std::vector<pid_t>{}) << s.tmpDir;
    EXPECT_FALSE(fs::exists(s.tmpDir));
    EXPECT_NE(pg::cwdOf(s.pid), s.dataDir);
}

// The half that gets killed, in a process of its own: a database test in the middle of its work,
// holding a transaction open. Says "ready" on `readyFd`, then waits to be killed.
[[noreturn]] void holdADatabase(const std::string& stateDir, const std::string& tmpDir, int readyFd) {
    try {
        setenv("ZOR_PG_STATE_DIR", stateDir.c_str(), 1);
        setenv("TMPDIR", tmpDir.c_str(), 1);  // its ini files go where the parent cleans up
        zorls::OdbcEnv env;
        zortest::PgDatabase db(env, "QV7DB");
        db.execAsOwner(R"(CREATE TABLE "T" ("A" INTEGER))");
        zortest::SqlConnection& c = db.ownerConnection();
        c.setAutocommit(false);
        c.exec(R"(INSERT INTO "T" VALUES (1))");
        if (write(readyFd, "ready\n", 6) != 6) _exit(1);
        for (;;) pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "holding a database: %s\n", e.what());
        _exit(1);
    }
}

TEST(PgClusterSelfTest, AKilledTestAndAnInterruptedRunLeaveNothingBehind) {
    zortest::TempCwd cwd;
    const std::string stateDir = cwd.file("state"), log = cwd.file("tool.log");

    // A test killed while it holds a connection in a transaction; then the cleanup.
    ASSERT_EQ(runTool("start", stateDir, log), 0);
    const pg::State first = *pg::State::read(stateDir);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t test = fork();
    if (test == 0) {
        close(ready[0]);
        holdADatabase(stateDir, cwd.path(), ready[1]);
    }
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char buf[16] = {};
    ASSERT_EQ(poll(&p, 1, 60000), 1) << "the test never got to its database";
    ASSERT_EQ(read(ready[0], buf, sizeof buf - 1), 6) << buf;
    close(ready[0]);
    EXPECT_GE(pg::processesIn(first.tmpDir).size(), 2u) << "a postmaster and the test's backends";
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    ASSERT_EQ(runTool("stop", stateDir, log), 0);
    expectGone(first);
    EXPECT_FALSE(fs::exists(pg::stateFile(stateDir)));

    // An interrupted run (no cleanup): the next start stops its cluster first.
    ASSERT_EQ(runTool("start", stateDir, log), 0);
    const pg::State second = *pg::State::read(stateDir);
    ASSERT_EQ(runTool("start", stateDir, log), 0);
    const pg::State third = *pg::State::read(stateDir);
    expectGone(second);
    EXPECT_NE(third.tmpDir, second.tmpDir);
    EXPECT_NE(pg::processesIn(third.dataDir), std::vector<pid_t>{});
    ASSERT_EQ(runTool("stop", stateDir, log), 0);
    expectGone(third);
}

TEST(PgClusterSelfTest, WithoutAClusterTheFailureNamesTheStartCommand) {
    zortest::TempCwd cwd;
    zortest::ScopedEnv dir("ZOR_PG_STATE_DIR", cwd.file("nothing"));
    zorls::OdbcEnv env;
    try {
        zortest::PgDatabase db(env, "QV7DB");
        FAIL() << "a database without a cluster";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(std::string(ZOR_PG_TOOL) + " start " + cwd.file("nothing")),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
