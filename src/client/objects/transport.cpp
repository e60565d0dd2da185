/*
 * Carries one request and its reply over a TCP socket: connect, send the pieces, then read a reply
 * of known length. The three steps share a Socket, which owns the descriptor, and have to be
 * called in that order. Interrupted system calls are taken up again rather than reported. The only
 * state outside the socket is a wait override shared by all threads and a count of attempts kept
 * per thread.
 */
#include "objects/transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zor::rm {

namespace {

// 0 means no override. Relaxed access is enough because no other data depends on this value.
std::atomic<int32_t> replyWaitOverride{0};
thread_local uint64_t attempts = 0;

// Text of digits and dots is never looked up as a name: "1.2.3" counts as dotted, and inet_pton
// then refuses it, giving EINVAL. An empty host goes the same way.
bool dotted(const char* host) {
    for (const char* p = host; *p; ++p)
        if (!(*p == '.' || (*p >= '0' && *p <= '9'))) return false;
    return true;
}

// The address of `host`, or an error number.
int resolve(const char* host, uint16_t port, sockaddr_in& address) {
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (dotted(host)) return inet_pton(AF_INET, host, &address.sin_addr) == 1 ? 0 : EINVAL;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return kHostUnknown;
    // The hints allow IPv4 only, which makes this cast valid. The address is copied out before the
    // list is freed.
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

// One attempt on a fresh socket: 0, or the error number.
int connectOnce(const sockaddr_in& address, Socket& socket) {
    ++attempts;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return errno;
    // Handed over before connecting, so the descriptor has an owner on every return below.
    socket.reset(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR) return errno;
    // An interrupted connect goes on in the kernel: wait for its outcome.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR) return errno;
    // A failed connect makes the socket writable too, so only SO_ERROR tells the outcome; it is 0
    // when connected.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

// Waits until the socket has data (or was closed): true when it has, false when the wait ran out
// or failed.
bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        // Also true for a hang-up or an error, which the next recv then reports.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close do nothing, such as the destructor's after an explicit one.
    fd_ = -1;
}

int startup() { return 0; }

int IsoSockInitSockets() { return 1; }

int16_t IsoSockClientConnect(const char* host, uint16_t port, Socket& socket, unsigned retries) {
    sockaddr_in address;
    // Resolved once: an unknown name is not tried again, and all attempts use the same address.
    if (const int error = resolve(host, port, address); error != 0) return static_cast<int16_t>(error);
    int error = 0;
    // With 5 retries, up to 6 attempts are made.
    for (unsigned attempt = 0; attempt <= retries; ++attempt) {
        error = connectOnce(address, socket);
        if (error == 0) return 0;
        socket.close();
        if (error != ECONNREFUSED && error != ETIMEDOUT) break;
    }
    return static_cast<int16_t>(error);
}

int16_t IsoSockSendData(const Socket& socket, std::span<const Piece> pieces) {
    constexpr size_t kMostPieces = 4;
    iovec parts[kMostPieces];
    size_t count = 0;
    size_t total = 0;
    for (const Piece& p : pieces) {
        if (p.size == 0) continue;
        // Empty pieces are not counted. A fifth piece with data fails the call before anything is
        // sent.
        if (count == kMostPieces) return 1;
        parts[count++] = {const_cast<char*>(p.data), p.size};
        total += p.size;
    }
    std::printf("PacketLen = %ld\n", static_cast<long>(total));
    size_t sent = 0;
    long last = 0;
    iovec* next = parts;
    int16_t result = 0;
    while (sent < total) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(parts + count - next);
        const ssize_t n = ::sendmsg(socket.fd(), &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::printf("Socket error occurred on send...\n");
            result = 1;
            break;
        }
        last = static_cast<long>(n);
        sent += static_cast<size_t>(n);
        // Skip what went out: whole pieces, then the start of the next one.
        for (size_t left = static_cast<size_t>(n); left > 0;) {
            // With pieces of 100 and 50 bytes and 120 sent, the first is skipped, 20 remain, and
            // the second goes on at its byte 20 with 30 left. Only the local array changes, not
            // the caller's pieces.
            if (left >= next->iov_len) {
                left -= next->iov_len;
                ++next;
            } else {
                next->iov_base = static_cast<char*>(next->iov_base) + left;
                next->iov_len -= left;
                left = 0;
            }
        }
    }
    std::printf("nBytesSent = %ld\n", static_cast<long>(sent));
    std::printf("nRet = %ld\n", last);
    return result;
}

int16_t IsoSockSendData(const Socket& socket, const char* packet, size_t length) {
    const Piece piece{packet, length};
    return IsoSockSendData(socket, std::span<const Piece>(&piece, 1));
}

int16_t IsoSockRecv(const Socket& socket, char* buffer, size_t length, int32_t waitMs) {
    const int32_t override = replyWaitOverride.load(std::memory_order_relaxed);
    int timeout;
    if (override > 0) {
        timeout = override;
    } else {
        const int32_t seconds = waitMs / 1000;
        // Part seconds are dropped: 2500 waits 2000 ms, and 999 gives -1, a wait without limit.
        timeout = seconds > 0 ? seconds * 1000 : -1;
    }
    size_t got = 0;
    while (got < length) {
        const size_t ask = length - got < kMostPerRead ? length - got : kMostPerRead;
        // Data that is there already is taken without waiting; only an empty socket is waited on.
        ssize_t n = ::recv(socket.fd(), buffer + got, ask, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // The limit holds for each wait, not for the reply as a whole, so data arriving in
            // small parts can take longer in total.
            if (errno != EINTR && !readable(socket.fd(), timeout)) return -1;
            continue;
        }
        // 0 means the peer closed. That is a failure even if part of the reply is already in the
        // buffer.
        if (n <= 0) return -1;
        got += static_cast<size_t>(n);
    }
    return 0;
}

void IsoSockClose(Socket& socket) { socket.close(); }

void setReplyWaitForTesting(int32_t milliseconds) {
    // Zero or a negative value removes the override.
    replyWaitOverride.store(milliseconds > 0 ? milliseconds : 0, std::memory_order_relaxed);
}

uint64_t connectAttempts() { return attempts; }

}  // namespace zor::rm
