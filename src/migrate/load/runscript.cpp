#include "runscript.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zormig {

namespace {

// The descriptor the runner reads the password from.
constexpr int kPasswordFd = 3;

// Writes all of `n` bytes; false on failure.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A pipe whose read end holds the password and its line break, the write end already closed; -1
// on failure. The text is written before the runner starts (it is far below the pipe's capacity),
// so a runner that ends early never makes the write fail.
int passwordPipe(const char* password) {
    if (std::strlen(password) >= PIPE_BUF) return -1;  // no password is that long; the pipe would fill
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const bool ok = writeAll(fds[1], password, std::strlen(password)) && writeAll(fds[1], "\n", 1);
    ::close(fds[1]);
    if (!ok) {
        ::close(fds[0]);
        return -1;
    }
    if (fds[0] == kPasswordFd) {  // dup2 onto itself would keep close-on-exec
        const int moved = fcntl(fds[0], F_DUPFD_CLOEXEC, kPasswordFd + 1);
        ::close(fds[0]);
        return moved;
    }
    return fds[0];
}

seams::ScriptRunner scriptRunner = nullptr;

}  // namespace

namespace seams {
void setScriptRunner(ScriptRunner runner) { scriptRunner = runner; }
}  // namespace seams

int runScript(const char* script, const char* password) {
    return scriptRunner ? scriptRunner(script, password) : runXancmd(script, password);
}

std::string xancmdPath() {
    if (const char* p = std::getenv("ZOR_XANCMD"); p && *p) return p;
    // The file this code was loaded from: the shared library, or a program linking it statically.
    Dl_info info{};
    char* lib = nullptr;
    if (dladdr(reinterpret_cast<void*>(&runXancmd), &info) && info.dli_fname && *info.dli_fname)
        lib = realpath(info.dli_fname, nullptr);
    if (!lib) lib = realpath("/proc/self/exe", nullptr);
    std::string dir = lib ? lib : ".";
    std::free(lib);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash == 0 ? 1 : slash);
    return dir + "/xancmd";
}

int runXancmd(const char* script, const char* password) {
    if (!script) return kScriptNotStarted;
    const std::string path = xancmdPath();
    int pipeFd = -1;
    if (password) {
        pipeFd = passwordPipe(password);
        if (pipeFd < 0) return kScriptNotStarted;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeFd >= 0) posix_spawn_file_actions_adddup2(&actions, pipeFd, kPasswordFd);
    char fdText[] = "3";
    char option[] = "--password-fd";
    char* const withPassword[] = {const_cast<char*>(path.c_str()), option, fdText, const_cast<char*>(script), nullptr};
    char* const withoutPassword[] = {const_cast<char*>(path.c_str()), const_cast<char*>(script), nullptr};
    pid_t pid = 0;
    const int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, password ? withPassword : withoutPassword,
                                environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFd >= 0) ::close(pipeFd);
    if (err != 0) return kScriptNotStarted;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return kScriptKilled;
    if (WIFEXITED(status)) {
        // posix_spawn reports a program that cannot be run as exit status 127 of the child.
        return WEXITSTATUS(status) == 127 ? kScriptNotStarted : WEXITSTATUS(status);
    }
    return kScriptKilled;
}

}  // namespace zormig
