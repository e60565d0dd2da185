// Temporary ini files that make the driver manager load the test driver.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "libserver.h"

#ifndef ZORLS_DRIVER_PATH
#error "ZORLS_DRIVER_PATH must name the built driver module"
#endif

namespace zorls {
namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty text, so that restore can bring
// back either state.
std::optional<std::string> getenvOpt(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// Replaces the whole file. The stream is tested after the write, which also catches a failed open,
// since output to an unopened stream leaves it failed.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + path);
}

// The keys of a DSN of the test library server.
IniKeys testServerDsn() { return {{"Driver", "ZORLS"}, {"Description", "test library server"}}; }

// Replaces the keys of a section already listed, in its old position, or appends a new section.
// Adding a name twice through here leaves one section with the later keys.
void put(std::vector<std::pair<std::string, IniKeys>>& sections, const std::string& name, IniKeys keys) {
    for (auto& [n, k] : sections)
        if (n == name) {
            k = std::move(keys);
            return;
        }
    sections.emplace_back(name, std::move(keys));
}

std::string iniText(const std::vector<std::pair<std::string, IniKeys>>& sections) {
    std::string text;
    for (const auto& [name, keys] : sections) {
        text += "\n[" + name + "]\n";
        for (const auto& [k, v] : keys) text += k + " = " + v + "\n";
    }
    return text;
}

}  // namespace

std::string OdbcEnv::driverPath() { return ZORLS_DRIVER_PATH; }

OdbcEnv::OdbcEnv(std::vector<std::string> dsns) {
    // DontDLClose tells the driver manager to keep the module loaded after a disconnect.
    drivers_.emplace_back("ZORLS", IniKeys{{"Description", "zorclient test library server"},
                                           {"Driver", driverPath()},
                                           {"DontDLClose", "1"},
                                           {"FileUsage", "1"}});
    for (const std::string& name : dsns) dsns_.emplace_back(name, testServerDsn());
    // mkdtemp overwrites the six X's in place, so it needs the writable buffer, and tmpl then
    // holds the real directory name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorls-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    dir_ = tmpl;
    // Saved before the setenv calls below, because the destructor puts these values back.
    oldSysIni_ = getenvOpt("ODBCSYSINI");
    oldIni_ = getenvOpt("ODBCINI");
    oldInstIni_ = getenvOpt("ODBCINSTINI");
    // The files exist before the environment points to them.
    write();
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
    // Left set, this variable could make the driver manager read a file other than the
    // odbcinst.ini written here.
    unsetenv("ODBCINSTINI");
    Server::instance().reset();
}

OdbcEnv::~OdbcEnv() {
    restore("ODBCSYSINI", oldSysIni_);
    restore("ODBCINI", oldIni_);
    restore("ODBCINSTINI", oldInstIni_);
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(dir_, ec);
}

void OdbcEnv::addDsn(const std::string& name) { addDsn(name, testServerDsn()); }

// Both ini files are rewritten before the call returns, so a connection opened afterwards finds
// the change.
void OdbcEnv::addDsn(const std::string& name, IniKeys keys) {
    put(dsns_, name, std::move(keys));
    write();
}

void OdbcEnv::addDriver(const std::string& name, IniKeys keys) {
    put(drivers_, name, std::move(keys));
    write();
}

bool OdbcEnv::hasDriver(const std::string& name) const {
    for (const auto& d : drivers_)
        if (d.first == name) return true;
    return false;
}

// ZORLS_DM_TRACE=<file> in the environment switches the driver manager's own trace on.
void OdbcEnv::write() const {
    // The trace variable is read again at each write, so a change to it reaches the file with the
    // next write.
    std::string inst = "[ODBC]\n";
    if (const char* trace = std::getenv("ZORLS_DM_TRACE"))
        inst += "Trace = Yes\nTraceFile = " + std::string(trace) + "\n";
    else
        inst += "Trace = No\n";
    writeText(dir_ + "/odbcinst.ini", inst + iniText(drivers_));
    writeText(dir_ + "/odbc.ini", iniText(dsns_));
}

}  // namespace zorls
