#include "runtime/checks.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zor {

namespace {

std::atomic<pid_t> ownPid{0};
thread_local pid_t ownTid = 0;
thread_local uint64_t probeCallCount = 0;

// In the child of a fork, the forking thread is the only one, with ids of its own.
void takePid() {
    ownPid.store(getpid(), std::memory_order_relaxed);
    ownTid = 0;
}

}  // namespace

pid_t processId() {
    static const bool ready = [] {
        takePid();
        pthread_atfork(nullptr, nullptr, takePid);
        return true;
    }();
    (void)ready;
    return ownPid.load(std::memory_order_relaxed);
}

pid_t threadId() {
    processId();  // the fork handler that renews the id is in place
    if (ownTid == 0) ownTid = gettid();
    return ownTid;
}

namespace {

// Reads one byte from each of the n addresses of `addresses` (n <= kProbeBatch) through the kernel,
// as the other process of process_vm_readv. Returns the index of the first that cannot be read, n
// when all can, or when the kernel refuses the call for another reason than a bad address. The
// kernel stops at the first address it cannot read; the round after names that address first, so
// that only a bad address (EFAULT) counts.
size_t readRun(iovec* addresses, size_t n) {
    char sink[kProbeBatch];
    iovec local{sink, n};
    size_t from = 0;
    while (from < n) {
        ++probeCallCount;
        const ssize_t r = process_vm_readv(processId(), &local, 1, addresses + from, n - from, 0);
        if (r <= 0) return (r < 0 && errno == EFAULT) ? from : n;
        from += static_cast<size_t>(r);
    }
    return n;
}

// Set once the kernel refuses process_vm_writev (it may allow the reading call alone).
std::atomic<bool> copyRefused{false};

// The same, with the addresses as the sending side of process_vm_writev into a sink of our own:
// the kernel reads them as this process reads its memory (one copy per address, no page of them
// pinned), and writes only the sink. A call that fails outright (a bad address first, or one the
// kernel rejects before copying anything) leaves the rest to readRun.
size_t readableRun(iovec* addresses, size_t n) {
    if (copyRefused.load(std::memory_order_relaxed)) return readRun(addresses, n);
    char sink[kProbeBatch];
    size_t from = 0;
    while (from < n) {
        iovec remote{sink, n - from};
        ++probeCallCount;
        const ssize_t r = process_vm_writev(processId(), addresses + from, n - from, &remote, 1, 0);
        if (r <= 0) {
            if (r < 0 && (errno == EPERM || errno == ENOSYS)) copyRefused.store(true, std::memory_order_relaxed);
            return from + readRun(addresses + from, n - from);
        }
        from += static_cast<size_t>(r);
    }
    return n;
}

}  // namespace

uint64_t probeCalls() { return probeCallCount; }


static const char notProbed = 0;
const void* const kNotProbed = &notProbed;

namespace detail {

size_t ProbeBatch::flush() {
    const size_t slot = readableRun(remote_, n_);
    const size_t bad = slot < n_ ? index_[slot] : kNone;
    n_ = 0;
    return bad;
}

}  // namespace detail

void probeEach(const void* const* pointers, size_t n, bool* bad) {
    for (size_t i = 0; i < n; ++i) bad[i] = false;
    size_t from = 0;
    while (from < n) {
        const void* const* rest = pointers + from;
        const size_t k = from + firstUnreadable(n - from, [rest](size_t i) { return rest[i]; });
        if (k >= n) return;
        bad[k] = true;
        from = k + 1;
    }
}

int CheckPointer(const void* p, int size) {
    if (p == nullptr) return 1;
    if (size <= 0) return 0;
    return firstUnreadable(1, [p](size_t) { return p; }) == 0 ? 1 : 0;
}

size_t firstUnreadableRecord(const void* list, size_t count, size_t recordSize) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(list);
    if (base == 0) return 0;
    return firstUnreadable(count, [base, recordSize](size_t i) {
        return reinterpret_cast<const void*>(base + i * recordSize);
    });
}

size_t firstIncompleteRecord(const void* list, size_t count, size_t recordSize) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(list);
    if (base == 0) return 0;
    const size_t last = recordSize > 0 ? recordSize - 1 : 0;
    // Pointer 2k is the first byte of record k, 2k + 1 its last.
    return firstUnreadable(2 * count, [base, recordSize, last](size_t i) {
               return reinterpret_cast<const void*>(base + (i / 2) * recordSize + (i % 2) * last);
           }) / 2;
}

bool recordsReadable(const void* list, int count, size_t recordSize) {
    const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
    return firstUnreadableRecord(list, n, recordSize) == n;
}

int32_t verifyHandles(const void* connection, const void* session, _ZORRC_STRUCT* rc, unsigned checks,
                      bool clear, std::span<const void* const> arguments, bool* argumentBad) {
    const size_t extra = arguments.size() < kMaxProbedArguments ? arguments.size() : kMaxProbedArguments;
    const void* pointers[3 + kMaxProbedArguments] = {(checks & kCheckConnection) ? connection : kNotProbed,
                                                      (checks & kCheckSession) ? session : kNotProbed,
                                                      (checks & kCheckRC) ? static_cast<const void*>(rc) : kNotProbed};
    for (size_t i = 0; i < extra; ++i) pointers[3 + i] = arguments[i];
    bool bad[3 + kMaxProbedArguments];
    probeEach(pointers, 3 + extra, bad);
    for (size_t i = 0; i < extra; ++i) argumentBad[i] = bad[3 + i];

    if (checks & kCheckConnection) {
        if (bad[0]) return ZOR_RC_INVALID_CONNECTION_PTR;
        if (static_cast<const _ZORCONNECTSTRUCT*>(connection)->lStructID != ZOR_STRUCTID_CONNECTION)
            return ZOR_RC_INVALID_CONNECTION_ID;
    }
    if (checks & kCheckSession) {
        if (bad[1]) return ZOR_RC_INVALID_SESSION_PTR;
        if (static_cast<const _ZOR_STRUCT_SESSION*>(session)->lStructID != ZOR_STRUCTID_SESSION)
            return ZOR_RC_INVALID_SESSION_ID;
    }
    if (checks & kCheckRC) {
        if (bad[2]) return ZOR_RC_INVALID_RC_STRUCT;
        if (clear) std::memset(rc, 0, sizeof(*rc));
    }
    return ZOR_RC_OK;
}

}  // namespace zor
