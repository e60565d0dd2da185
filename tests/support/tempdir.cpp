/*
 * Gives tests a current directory of their own, temporary environment values and whole-file
 * reading and writing, and puts trace text into a form that can be compared exactly. The guard
 * objects change process-wide state when built and put it back when destroyed, so nested ones must
 * end in reverse order. entry and exitEntry write the header that normalizeTrace leaves, so a
 * change to its replacement text must be made in both places.
 */
#include "tempdir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace zortest {

TempCwd::TempCwd() {
    char tmpl[] = "/tmp/zortest-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

TempCwd::~TempCwd() {
    // The error_code overloads keep failures from throwing out of a destructor. The old directory
    // comes back first, so the one removed is no longer the current one.
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

// Only the pointer to the name is kept, so the name must outlive the object.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
}

void ScopedEnv::set(const std::string& value) const { setenv(name_, value.c_str(), 1); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string normalizeTrace(const std::string& text) {
    // The name is at least 23 characters, not exactly 23, because %-23s pads short names but does
    // not cut long ones.
    static const std::regex header(
        R"((^|\n)(.{23,}?) \d{5,} tid=\d+ *pid=\d+ *\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d )");
    return std::regex_replace(text, header, "$1$2 LINE tid=T pid=P TIME ");
}

std::string entry(const char* function, const std::string& firstLine) {
    char name[64];
    std::snprintf(name, sizeof name, "%-23s", function);
    return std::string(name) + " LINE tid=T pid=P TIME " + firstLine + "\n";
}

std::string exitEntry(const char* function, int rc, int reason, int extRc, int extReason, const char* name) {
    char codes[160];
    std::snprintf(codes, sizeof codes, "   lRC=%d  lReason=%d  lExtRC=%d  lExtReason=%d", rc, reason, extRc, extReason);
    return entry(function, "Exit") + codes + (*name ? std::string("<") + name + ">" : "") + "\n";
}

}  // namespace zortest
