#include "runtime/checks.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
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

namespace {
thread_local ProbeAhead* currentAhead = nullptr;
thread_local detail::KnownPages* currentPages = nullptr;
}  // namespace

namespace detail {

// ---- known pages: open addressing over the granule numbers ----

namespace {
constexpr uintptr_t key(uintptr_t granule, bool readable) { return granule * 4 + (readable ? 1 : 2); }
size_t home(uintptr_t granule, size_t capacity) {
    return static_cast<size_t>((granule * 0x9E3779B97F4A7C15ull) >> 20) & (capacity - 1);
}
}  // namespace

KnownPages::~KnownPages() {
    if (slots_ != inline_) std::free(slots_);
}

KnownPages::Answer KnownPages::answer(uintptr_t granule) const {
    for (size_t i = home(granule, capacity_);; i = (i + 1) & (capacity_ - 1)) {
        const uintptr_t k = slots_[i];
        if (k == 0) return kUnknown;
        if (k / 4 == granule) return (k & 1) ? kReadable : kUnreadable;
    }
}

bool KnownPages::grow() {
    if (capacity_ >= kMost) return false;
    const size_t capacity = capacity_ * 4;
    auto* slots = static_cast<uintptr_t*>(std::calloc(capacity, sizeof(uintptr_t)));
    if (slots == nullptr) return false;
    for (size_t i = 0; i < capacity_; ++i) {
        const uintptr_t k = slots_[i];
        if (k == 0) continue;
        size_t j = home(k / 4, capacity);
        while (slots[j] != 0) j = (j + 1) & (capacity - 1);
        slots[j] = k;
    }
    if (slots_ != inline_) std::free(slots_);
    slots_ = slots;
    capacity_ = capacity;
    return true;
}

void KnownPages::learn(uintptr_t granule, bool readable) {
    if (2 * (used_ + 1) > capacity_ && !grow()) return;  // at most half full
    size_t i = home(granule, capacity_);
    while (slots_[i] != 0 && slots_[i] / 4 != granule) i = (i + 1) & (capacity_ - 1);
    if (slots_[i] == 0) ++used_;
    slots_[i] = key(granule, readable);
}

KnownPages* knownPages() { return currentPages; }

size_t ProbeBatch::flush() {
    const size_t slot = readableRun(remote_, n_);
    if (known_ != nullptr) {
        for (size_t j = 0; j < n_ && j <= slot; ++j) known_->learn(granuleOf(remote_[j].iov_base), j != slot);
    }
    const size_t bad = slot < n_ ? index_[slot] : kNone;
    n_ = 0;
    return bad;
}

}  // namespace detail

// ---- probing ahead ----

ProbeAhead::ProbeAhead() : previous_(currentAhead) {
    for (uintptr_t& r : recent_) r = static_cast<uintptr_t>(-1);
    currentAhead = this;
    currentPages = &pages_;
}

void ProbeAhead::finish() {
    if (!active_) return;
    active_ = false;
    currentAhead = previous_;
    currentPages = previous_ != nullptr ? &previous_->pages_ : nullptr;
}

void ProbeAhead::nameRange(uintptr_t first, uintptr_t last) {
    for (uintptr_t g = first / detail::kGranule; g <= last / detail::kGranule; ++g) {
        uintptr_t& slot = recent_[g % kRecent];
        if (slot == g) continue;
        slot = g;
        // A byte of the range itself: readability is the page's, and nothing outside the range is
        // touched (a memory checker watches every byte the kernel reads).
        const uintptr_t at = g == first / detail::kGranule ? first : g * detail::kGranule;
        batch_[named_++] = {reinterpret_cast<void*>(at), 1};
        if (named_ == kNamedBatch) probeNamed();
    }
}

bool ProbeAhead::known(uintptr_t first, uintptr_t last) const {
    for (uintptr_t g = first / detail::kGranule; g <= last / detail::kGranule; ++g)
        if (pages_.answer(g) != detail::KnownPages::kReadable) return false;
    return true;
}

void ProbeAhead::probeNamed() {
    size_t from = 0;
    while (from < named_) {
        const size_t bad = from + readableRun(batch_ + from, named_ - from);
        for (size_t j = from; j < named_ && j <= bad; ++j)
            pages_.learn(detail::granuleOf(batch_[j].iov_base), j != bad);
        from = bad + 1;
    }
    named_ = 0;
    for (uintptr_t& r : recent_) r = static_cast<uintptr_t>(-1);
}

void probeEach(const void* const* pointers, size_t n, bool* bad) {
    // NULL needs no kernel call and ends no batch.
    for (size_t i = 0; i < n; ++i) bad[i] = pointers[i] == nullptr;
    size_t from = 0;
    while (from < n) {
        const void* const* rest = pointers + from;
        const size_t k = from + firstUnreadable(n - from, [rest](size_t i) {
                             return rest[i] != nullptr ? rest[i] : kNotProbed;
                         });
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
