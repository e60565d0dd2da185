// zor_rmserverd: the test resource manager (rmserver.h) as a program of its own, for applications
// that run outside the tests (the document road of `make demo`).
//
// It listens on 127.0.0.1 at a port the system chooses and writes "port <n>" as the first line of
// its standard output. It serves until its standard input ends (the process that started it closed
// the pipe, or ended) or a SIGTERM or SIGINT arrives, then writes "objects <count> bytes <total>"
// about what it holds and exits with 0. Content is never printed.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "rmserver.h"

namespace {

// Waits until standard input ends or one of the blocked signals arrives.
void awaitStop(int signals) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    char scratch[256];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            const ssize_t n = ::read(STDIN_FILENO, scratch, sizeof scratch);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }
}

}  // namespace

int main() {
    // Blocked before the server's thread starts, so that only the signal descriptor sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) return 2;
    sigdelset(&stop, SIGPIPE);
    const int signals = ::signalfd(-1, &stop, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("zor_rmserverd: signalfd");
        return 2;
    }
    try {
        zorrm::Options options;
        options.keepHistory = false;  // a long run keeps its objects, not every request
        zorrm::Server rm(options);
        std::printf("port %u\n", static_cast<unsigned>(rm.port()));
        std::fflush(stdout);
        awaitStop(signals);
        size_t bytes = 0;
        const std::vector<zorrm::StoredObject> objects = rm.objects();
        for (const zorrm::StoredObject& o : objects) bytes += o.length;
        std::printf("objects %zu bytes %zu\n", objects.size(), bytes);
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zor_rmserverd: %s\n", e.what());
        return 1;
    }
    ::close(signals);
    return 0;
}
