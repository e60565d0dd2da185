// Test helpers: a temporary current directory and reading back what a test wrote.
#pragma once

#include <string>

namespace zortest {

// Creates a fresh directory and makes it the current directory; restores and removes on exit.
class TempCwd {
public:
    TempCwd();
    ~TempCwd();
    TempCwd(const TempCwd&) = delete;
    TempCwd& operator=(const TempCwd&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& value) const;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// Whole file as bytes; "" when it does not exist.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Replaces the variable fields of every trace header line ("%-23s %.5d tid=%-4d pid=%-4d time ")
// by fixed text, so that a whole trace file can be compared exactly:
//   "ZORParmStore            00123 tid=77   pid=77   12/27 13:12:28.123 Parse/Build"
// becomes
//   "ZORParmStore            LINE tid=T pid=P TIME Parse/Build"
// The function name field keeps its padding. Lines that are not headers are kept as they are.
std::string normalizeTrace(const std::string& text);

// The header line of a trace entry as normalizeTrace leaves it.
std::string entry(const char* function, const std::string& firstLine);
// The exit error entry of a call ending with these codes; `name` is what ZORPERR.H calls the code
// ("" for a code it does not name, which is written without a name).
std::string exitEntry(const char* function, int rc, int reason, int extRc, int extReason, const char* name);

}  // namespace zortest
