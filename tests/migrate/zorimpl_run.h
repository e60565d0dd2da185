// Runs the tool zorimpl as an operator would: its own session without a controlling terminal (so
// passwords come from standard input), standard input from a text, standard output and error
// caught, in the current directory.
//
//   const zortest::ToolRun r = zortest::runZorimpl({"--qv8-db", "RMDB", "rm-fixup"}, "password\n/mnt/a\n");
//   EXPECT_EQ(r.status, 0);   r.out, r.err
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tempdir.h"

extern char** environ;

namespace zortest {

struct ToolRun {
    int status = -1;  // the exit status, -1 when it did not exit
    std::string out, err;
};

inline ToolRun runZorimpl(std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), ZOR_ZORIMPL_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    char outName[] = "/tmp/zorimpl-out-XXXXXX", errName[] = "/tmp/zorimpl-err-XXXXXX";
    const int out = mkostemp(outName, O_CLOEXEC), err = mkostemp(errName, O_CLOEXEC);
    int in[2];
    ToolRun r;
    if (out < 0 || err < 0 || pipe2(in, O_CLOEXEC) != 0) return r;

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    if (spawned == 0) {
        // The answers are small: they fit the pipe, so the write never waits for the tool.
        [[maybe_unused]] const ssize_t n = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    ::close(out);
    ::close(err);
    r.out = readFile(outName);
    r.err = readFile(errName);
    ::unlink(outName);
    ::unlink(errName);
    return r;
}

}  // namespace zortest
