/*
 * Keeps the description of a test run's PostgreSQL cluster in a small text file of key=value lines
 * and derives from it what a client needs to connect. State::write replaces that file as a whole;
 * State::read turns it back into a State, whose socket directory, port and password connectString
 * combines. useOwnIniFiles prepares files and environment for the driver manager and has to run
 * before the first connection by driver name. processesIn looks through /proc instead, so it needs
 * no state file.
 */
#include "pgstate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef ZOR_PSQLODBC_ANSI
#error "ZOR_PSQLODBC_ANSI must name psqlODBC's ANSI driver module"
#endif
#ifndef ZOR_PG_STATE_DIR
#error "ZOR_PG_STATE_DIR must name the build tree's cluster state directory"
#endif
#ifndef ZOR_PG_TOOL
#error "ZOR_PG_TOOL must name the zor_pgcluster tool"
#endif

namespace zortest::pg {

std::string stateFile(const std::string& stateDir) { return stateDir + "/state"; }

std::string defaultStateDir() {
    const char* dir = std::getenv("ZOR_PG_STATE_DIR");
    // An empty variable counts as unset.
    return dir && *dir ? dir : ZOR_PG_STATE_DIR;
}

std::string startCommand(const std::string& stateDir) {
    return std::string(ZOR_PG_TOOL) + " start " + stateDir;
}

const char* psqlodbcPath() { return ZOR_PSQLODBC_ANSI; }

std::vector<std::pair<std::string, std::string>> driverSection() {
    return {{"Description", "PostgreSQL (psqlODBC, ANSI)"},
            {"Driver", psqlodbcPath()},
            {"CommLog", "0"},
            {"Debug", "0"}};
}

void useOwnIniFiles(const std::string& dir) {
    std::string inst = "[ODBC]\nTrace = No\n\n[" + std::string(kDriverName) + "]\n";
    for (const auto& [k, v] : driverSection()) inst += k + " = " + v + "\n";
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"odbcinst.ini", inst}, {"odbc.ini", ""}}) {
        std::ofstream out(dir + "/" + name, std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + dir + "/" + name);
    }
    // Set only after both files are written, so a failure above leaves the environment as it was.
    // setenv changes the whole process: no other thread may be reading the environment meanwhile.
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    // unixODBC takes the name of the driver file from ODBCINSTINI when it is set; an inherited
    // value could lead it past the odbcinst.ini written here.
    unsetenv("ODBCINSTINI");
}

std::optional<State> State::read(const std::string& stateDir) {
    std::ifstream in(stateFile(stateDir));
    if (!in) return std::nullopt;
    State s;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Split at the first '=', so a value may hold more of them: "password.OSADMIN=a=b" gives
        // the value "a=b", and substr(9) below leaves the role OSADMIN. Unknown keys are ignored.
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "tmpdir") s.tmpDir = value;
        else if (key == "datadir") s.dataDir = value;
        else if (key == "serverlog") s.serverLog = value;
        else if (key == "port") s.port = std::atoi(value.c_str());
        else if (key == "pid") s.pid = static_cast<pid_t>(std::atol(value.c_str()));
        else if (key.starts_with("password.")) s.passwords[key.substr(9)] = value;
    }
    if (s.tmpDir.empty()) throw std::runtime_error("unreadable cluster state " + stateFile(stateDir));
    return s;
}

void State::write(const std::string& stateDir) const {
    std::ostringstream out;
    out << "tmpdir=" << tmpDir << "\ndatadir=" << dataDir << "\nserverlog=" << serverLog
        << "\nport=" << port << "\npid=" << pid << "\n";
    for (const auto& [role, pw] : passwords) out << "password." << role << "=" << pw << "\n";
    const std::string text = out.str();
    const std::string tmp = stateFile(stateDir) + ".new";
    ::unlink(tmp.c_str());
    // O_EXCL guarantees that the file is created here, so mode 0600 holds from the first byte; a
    // leftover file would keep its own mode, hence the unlink before.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + tmp);
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // The rename swaps the whole file, so a reader sees the old state or the complete new one. A
    // short write counts as a failure and never gets the real name.
    if (!ok || std::rename(tmp.c_str(), stateFile(stateDir).c_str()) != 0)
        throw std::runtime_error("cannot write " + stateFile(stateDir));
}

// The reference points into the map and lives no longer than this State.
const std::string& State::password(const std::string& role) const {
    auto it = passwords.find(role);
    if (it == passwords.end()) throw std::runtime_error("the test cluster has no role " + role);
    return it->second;
}

std::string connectString(const State& s, const std::string& driver, const std::string& database,
                          const std::string& user) {
    // A directory as Servername makes libpq use the Unix socket in it, which is named after the
    // port. The braces let a password contain ';', but it must not contain '}'.
    return "DRIVER={" + driver + "};Servername=" + s.tmpDir + ";Port=" + std::to_string(s.port) +
           ";Database=" + database + ";UID=" + user + ";PWD={" + s.password(user) + "};" +
           kDriverOptions;
}

std::string cwdOf(pid_t pid) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    return ec ? "" : p.string();
}

std::vector<pid_t> processesIn(const std::string& dir) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid()) continue;
        std::string cwd = cwdOf(pid);
        // Linux appends these 10 characters to the link of a removed directory; without them a
        // process that outlived its cluster directory is still found.
        if (cwd.ends_with(" (deleted)")) cwd.resize(cwd.size() - 10);
        // The added slash keeps a sibling out: /tmp/pg1 matches /tmp/pg1/data but not /tmp/pg10.
        if (!cwd.empty() && (cwd == dir || cwd.starts_with(dir + "/"))) out.push_back(pid);
    }
    return out;
}

}  // namespace zortest::pg
