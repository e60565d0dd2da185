// The throwaway PostgreSQL cluster of a test run: where it lives and how to reach it.
//
// The tool zor_pgcluster (pgcluster.cpp) starts the cluster ("start <state dir>", the CTest
// setup test pg_cluster_setup) and stops it ("stop <state dir>", the cleanup test
// pg_cluster_cleanup). Between the two, the state file "<state dir>/state" (mode 0600, in the
// build tree) records the cluster: its temporary directory (data, Unix socket, server log), the
// postmaster's pid and the random passwords of this run's roles. Tests read it through
// zortest::PgDatabase (tests/support/pgdatabase.h); nothing else needs these details.
//
// Roles: the superuser kSuperuser, and the login roles of kRoles, each owning a schema of its
// name in template1 (so every database created afterwards has them). No password is ever put on
// a command line, in the environment or in an ini file.
#pragma once

#include <sys/types.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zortest::pg {

inline constexpr const char* kSuperuser = "zortest";
inline constexpr std::array<const char*, 4> kRoles = {"QV7ADMIN", "QV8ADMIN", "OSADMIN", "RMADMIN"};
// The table space every role may create tables in (an ordinary identifier: the server folds it).
inline constexpr const char* kTableSpace = "ZORTS";
inline constexpr int kPort = 5432;  // only names the socket: every cluster has a directory of its own

struct State {
    std::string tmpDir;     // the mkdtemp directory: socket, server log, data/
    std::string dataDir;
    std::string serverLog;
    int port = kPort;
    pid_t pid = 0;          // the postmaster, 0 until it runs
    std::map<std::string, std::string> passwords;  // role (superuser included) -> password

    // nullopt when there is no state file; throws std::runtime_error when it cannot be read.
    static std::optional<State> read(const std::string& stateDir);
    // Writes the state file (0600) in one step (a temporary file renamed).
    void write(const std::string& stateDir) const;
    const std::string& password(const std::string& role) const;  // throws for an unknown role
};

std::string stateFile(const std::string& stateDir);

// The state directory of this build tree's cluster (or $ZOR_PG_STATE_DIR when set).
std::string defaultStateDir();
// The command that starts the cluster of stateDir, for messages.
std::string startCommand(const std::string& stateDir);

// psqlODBC's ANSI driver module, found when the build was configured.
const char* psqlodbcPath();
// Its section in the tests' odbcinst.ini files, and the keys of that section: CommLog and Debug
// off, whatever the system's own odbcinst.ini says (psqlODBC reads them from the driver section).
inline constexpr const char* kDriverName = "ZORPG";
std::vector<std::pair<std::string, std::string>> driverSection();
// Writes odbcinst.ini (the driver section only) and an empty odbc.ini into `dir`, and points
// ODBCSYSINI and ODBCINI at them: for programs without a zorls::OdbcEnv (the tool).
void useOwnIniFiles(const std::string& dir);

// Connect-string pairs that reach `database` of the cluster as `user` through `driver` (a path or
// an odbcinst.ini section name); the password is that of the state.
std::string connectString(const State& s, const std::string& driver, const std::string& database,
                          const std::string& user);

// The keys every PostgreSQL DSN and connection of the tests carries: no driver logs, statement-
// level rollback.
inline constexpr const char* kDriverOptions = "CommLog=0;Debug=0;Protocol=7.4-2";

// The current directory of a process, "" when it cannot be read (gone, or not ours to see).
std::string cwdOf(pid_t pid);
// Every other process whose current directory lies in `dir` (a cluster's postmaster and backends
// live in its data directory).
std::vector<pid_t> processesIn(const std::string& dir);

}  // namespace zortest::pg
