// zor_pgcluster: starts and stops the throwaway PostgreSQL cluster of a test run.
//
//   zor_pgcluster start <state dir>   stops a cluster left by an interrupted run, then initdb (UTF8,
//                                     locale C, scram-sha-256) and pg_ctl start in a fresh mkdtemp
//                                     directory, Unix socket only; creates this run's roles
//   zor_pgcluster stop <state dir>    stops the cluster, kills what is left of it, removes its
//                                     directory and the state file
//
// initdb and pg_ctl run as the user postgres (through runuser) when the tool runs as root, else
// as the caller. CTest runs "start" as the setup test and "stop" as the cleanup test of the
// fixture pgcluster (tests/pgcluster/CMakeLists.txt). See pgstate.h for the state file.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pgstate.h"
#include "sqlconn.h"

#ifndef ZOR_PG_BINDIR
#error "ZOR_PG_BINDIR must name PostgreSQL's program directory"
#endif
#ifndef ZOR_RUNUSER
#error "ZOR_RUNUSER must name runuser"
#endif

namespace fs = std::filesystem;
using zortest::pg::State;

namespace {

struct ServerUser {
    bool switchUser = false;  // root: run the server programs as postgres
    uid_t uid = 0;
    gid_t gid = 0;
};

ServerUser serverUser() {
    ServerUser u;
    if (geteuid() != 0) {
        u.uid = geteuid();
        u.gid = getegid();
        return u;
    }
    const passwd* pw = getpwnam("postgres");
    if (!pw) throw std::runtime_error("no user postgres: install postgresql-15 (make deps)");
    u.switchUser = true;
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    return u;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a server program (as the server user), its output appended to `logFile`; its exit status.
int runServerProgram(const ServerUser& user, const std::string& cwd, const std::string& logFile,
                     std::vector<std::string> args) {
    std::vector<std::string> argv;
    if (user.switchUser) argv = {ZOR_RUNUSER, "-u", "postgres", "--"};
    for (auto& a : args) argv.push_back(std::move(a));
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("cannot open " + logFile);
    if (user.switchUser && fchown(out, user.uid, user.gid) != 0) {
        ::close(out);
        throw std::runtime_error("cannot hand " + logFile + " to postgres");
    }
    const pid_t child = fork();
    if (child == 0) {
        // Only the log file and /dev/null: the server must not keep the caller's pipes open.
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    ::close(out);
    if (child < 0) throw std::runtime_error("fork failed");
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string randomPassword() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[24];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw std::runtime_error("getrandom failed");
    std::string pw;
    for (unsigned char b : bytes) pw += alphabet[b % (sizeof alphabet - 1)];
    return pw;
}

// Waits until the process is gone (it is not our child: a pidfd tells when it exits).
bool awaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return rc > 0;
}

// Stops the cluster of `s` (immediate shutdown: it is thrown away), kills what is left of it and
// removes its directory. Never touches a process that does not live in the cluster's directory.
void stopCluster(const State& s) {
    if (s.pid > 0 && !s.dataDir.empty() && zortest::pg::cwdOf(s.pid) == s.dataDir) {
        kill(s.pid, SIGQUIT);
        if (!awaitExit(s.pid, std::chrono::seconds(20))) {
            kill(s.pid, SIGKILL);
            awaitExit(s.pid, std::chrono::seconds(5));
        }
    }
    for (int round = 0; round < 3; ++round) {
        const std::vector<pid_t> left = zortest::pg::processesIn(s.tmpDir);
        if (left.empty()) break;
        for (pid_t p : left) kill(p, SIGKILL);
        for (pid_t p : left) awaitExit(p, std::chrono::seconds(5));
    }
    std::error_code ec;
    fs::remove_all(s.tmpDir, ec);
    if (ec) throw std::runtime_error("cannot remove " + s.tmpDir + ": " + ec.message());
}

// Stops what the state file names (a cluster of an interrupted run, or the one to clean up).
bool stopRecorded(const std::string& stateDir) {
    const auto s = State::read(stateDir);
    if (!s) return false;
    stopCluster(*s);
    fs::remove(zortest::pg::stateFile(stateDir));
    return true;
}

// In /tmp: the server user must reach it (a TMPDIR of the caller's may be closed to others), and
// the socket path must stay short.
std::string makeTempDir() {
    std::string tmpl = "/tmp/zorpg-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in /tmp");
    return tmpl;
}

void writeOwned(const ServerUser& user, const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    (!user.switchUser || fchown(fd, user.uid, user.gid) == 0);
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

std::string serverSettings(const State& s) {
    return "\n# throwaway test cluster\n"
           "listen_addresses = ''\n"
           "unix_socket_directories = '" + s.tmpDir + "'\n"
           "unix_socket_permissions = 0700\n"
           "port = " + std::to_string(s.port) + "\n"
           "max_connections = 200\n"
           "shared_buffers = 16MB\n"
           "fsync = off\n"
           "synchronous_commit = off\n"
           "full_page_writes = off\n"
           "autovacuum = off\n"
           "max_parallel_workers_per_gather = 0\n"
           "password_encryption = 'scram-sha-256'\n"
           "log_line_prefix = '%m [%p] %e %u@%d '\n"
           "log_statement = 'none'\n"
           "log_min_error_statement = panic\n";  // statements (a role's password) never reach the log
}

void createRoles(const std::string& stateDir, const State& s) {
    zortest::pg::useOwnIniFiles(stateDir);
    zortest::SqlConnection su(
        zortest::pg::connectString(s, zortest::pg::kDriverName, "template1", zortest::pg::kSuperuser));
    for (const char* role : zortest::pg::kRoles) {
        const std::string r = zortest::quoteIdent(role);
        try {
            su.exec("CREATE ROLE " + r + " LOGIN PASSWORD " + zortest::quoteLiteral(s.password(role)));
        } catch (const zortest::SqlError& e) {  // its text would show the statement
            throw std::runtime_error(std::string("CREATE ROLE ") + role + " failed: " + e.sqlstate());
        }
        su.exec("CREATE SCHEMA " + r + " AUTHORIZATION " + r);
    }
    // The table space lives in the cluster's directory and goes with it.
    su.exec(std::string("CREATE TABLESPACE ") + zortest::pg::kTableSpace + " LOCATION " +
            zortest::quoteLiteral(s.tmpDir + "/tablespace"));
    for (const char* role : zortest::pg::kRoles)
        su.exec(std::string("GRANT CREATE ON TABLESPACE ") + zortest::pg::kTableSpace + " TO " + zortest::quoteIdent(role));
}

int start(const std::string& stateDir) {
    fs::create_directories(stateDir);
    if (stopRecorded(stateDir)) std::printf("stopped the cluster of an earlier run\n");

    const ServerUser user = serverUser();
    State s;
    s.tmpDir = makeTempDir();
    s.dataDir = s.tmpDir + "/data";
    s.serverLog = s.tmpDir + "/server.log";
    s.write(stateDir);  // from here on a later run finds and removes what this one leaves
    try {
        if (user.switchUser && chown(s.tmpDir.c_str(), user.uid, user.gid) != 0)
            throw std::runtime_error("cannot hand " + s.tmpDir + " to postgres");
        const std::string tableSpace = s.tmpDir + "/tablespace";
        if (mkdir(tableSpace.c_str(), 0700) != 0 ||
            (user.switchUser && chown(tableSpace.c_str(), user.uid, user.gid) != 0))
            throw std::runtime_error("cannot make the table space directory " + tableSpace);
        s.passwords[zortest::pg::kSuperuser] = randomPassword();
        for (const char* role : zortest::pg::kRoles) s.passwords[role] = randomPassword();

        const std::string pwFile = s.tmpDir + "/initdb.pw";
        const std::string setupLog = s.tmpDir + "/setup.log";
        writeOwned(user, pwFile, s.password(zortest::pg::kSuperuser) + "\n");
        const int initdb = runServerProgram(
            user, s.tmpDir, setupLog,
            {std::string(ZOR_PG_BINDIR) + "/initdb", "-D", s.dataDir, "-E", "UTF8", "--locale=C",
             "-U", zortest::pg::kSuperuser, "--auth=scram-sha-256", "--pwfile=" + pwFile, "-N"});
        fs::remove(pwFile);
        if (initdb != 0) throw std::runtime_error("initdb failed:\n" + readText(setupLog));
        {
            std::ofstream conf(s.dataDir + "/postgresql.conf", std::ios::app);
            conf << serverSettings(s);
            if (!conf) throw std::runtime_error("cannot extend postgresql.conf");
        }
        const int pgctl = runServerProgram(user, s.tmpDir, setupLog,
                                           {std::string(ZOR_PG_BINDIR) + "/pg_ctl", "-D", s.dataDir, "-l",
                                            s.serverLog, "-w", "-t", "60", "start"});
        const std::string pidText = readText(s.dataDir + "/postmaster.pid");
        s.pid = static_cast<pid_t>(std::atol(pidText.c_str()));
        s.write(stateDir);
        if (pgctl != 0 || s.pid <= 0)
            throw std::runtime_error("pg_ctl start failed:\n" + readText(setupLog) + readText(s.serverLog));
        createRoles(stateDir, s);
    } catch (...) {
        try {
            stopRecorded(stateDir);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zor_pgcluster: cleaning up after the failed start: %s\n", e.what());
        }
        throw;
    }
    std::printf("PostgreSQL test cluster running: socket directory %s, pid %d\n", s.tmpDir.c_str(),
                static_cast<int>(s.pid));
    return 0;
}

int stop(const std::string& stateDir) {
    if (stopRecorded(stateDir))
        std::printf("PostgreSQL test cluster stopped and removed\n");
    else
        std::printf("no PostgreSQL test cluster recorded in %s\n", stateDir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
        std::fprintf(stderr, "usage: %s start|stop <state dir>\n", argv[0]);
        return 2;
    }
    try {
        return std::strcmp(argv[1], "start") == 0 ? start(argv[2]) : stop(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zor_pgcluster %s: %s\n", argv[1], e.what());
        return 1;
    }
}
