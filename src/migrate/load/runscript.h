// Running a script of the database's command processor: the program xancmd (xan/xancmd.cpp),
// started without a shell, with an argument vector, waited for.
//
//   int status = zormig::runScript("resettbls.bat", cb.QV8AdminPW);
//   // 0 every line ran, 1 a line failed, 2 script or connection unusable (xancmd's exit status);
//   // kScriptNotStarted, kScriptKilled
//
// The program is the file that ZOR_XANCMD names, else "xancmd" in the directory of the migration
// library. The password reaches it through a pipe (--password-fd), never an argument or the
// environment; without a password (null) xancmd asks at the terminal. Its standard streams are
// the caller's. Tests may put a runner of their own in its place (seams::setScriptRunner), to see
// each script as it is run.
#pragma once

#include <string>

namespace zormig {

inline constexpr int kScriptNotStarted = -1;  // no such program, or the spawn failed
inline constexpr int kScriptKilled = -2;      // ended by a signal

// The runner's path as runScript finds it.
std::string xancmdPath();

int runScript(const char* script, const char* password);

// xancmd itself, whatever runner is set.
int runXancmd(const char* script, const char* password);

namespace seams {
using ScriptRunner = int (*)(const char* script, const char* password);
// Null: xancmd again.
void setScriptRunner(ScriptRunner runner);
}  // namespace seams

}  // namespace zormig
