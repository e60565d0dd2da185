// Pointer probes and the handle checks that open every call.
//
// A pointer is readable when it is not NULL and its first byte can be read. The kernel reads the
// byte as this process would (process_vm_writev from the addresses into a buffer of the library's
// own; process_vm_readv where that is refused), so an unmapped or protected address is reported,
// never faulted on; where the kernel refuses both, only the NULL test is left. A probe says nothing
// about released memory, and nothing about the bytes after the first.
//
// One system call reads one byte from each of up to kProbeBatch addresses and stops at the first it
// cannot read, so a group of pointers costs one kernel round trip while all of them are readable
// (and one or two more per unreadable one). Readability belongs to a page: pointers into one page
// take one address. Probe what a call checks in one group, in the order the call checks it, then
// walk that order; the answers are those of one probe per pointer:
//
//   The handles and the pointer arguments of a call, in one round trip (zor::Call, call.h):
//       Call call("ZORWriteEvent", hConnection, hSession, pRC, {plEventCode, pszItemID});
//       if (call.argumentBad(0)) ...
//
//   Arguments of a call:
//       const PointerProbe probe{plEventCode, pszItemID, pszEventData1};
//       if (probe.bad(0)) ...                                  // NULL or unreadable
//       if (badText(probe.bad(1), pszItemID, 26)) ...          // or longer than 26
//       probe.firstBad()                                       // 0, 1, 2, or 3 (none)
//     An argument that may be NULL: `p != nullptr && probe.bad(i)`.
//
//   An array of records (the first byte of each):
//       if (!recordsReadable(list, count, sizeof *list)) ...   // ceil(pages / kProbeBatch) calls
//       firstUnreadableRecord(list, count, sizeof *list)       // index of the first bad, or count
//
//   Pointers held in records, of which the call reads only some:
//       size_t bad = firstUnreadable(count, [&](size_t i) -> const void* {
//           return isText(list[i]) ? list[i].pszValue : kNotProbed;
//       });
//     then, while going through the records in order, record `bad` is the one that fails.
//
// The process id the probes name is kept, and taken anew in the child after a fork, so a child
// never probes its parent's memory.
#pragma once

#include <limits.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "zorclient.h"

namespace zor {

// The ids of this process and of the calling thread, asked of the kernel once (and again in the
// child of a fork).
pid_t processId();
pid_t threadId();

// Addresses read by one system call at most.
constexpr size_t kProbeBatch = IOV_MAX;

// Non-zero when p is NULL or its first byte cannot be read; size <= 0 probes no byte.
int CheckPointer(const void* p, int size);

// ---- groups of pointers ------------------------------------------------------------------------

// What a pointer source returns for a position that is not to be probed (it counts as readable).
extern const void* const kNotProbed;

namespace detail {
// The addresses of one probe, gathered in order, one per page: readability belongs to a page, so a
// pointer into a page already gathered (or found readable) adds nothing, and the first bad address
// is the first occurrence of its page, which is the first bad pointer. Probed kProbeBatch at a time.
class ProbeBatch {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    ProbeBatch() {
        for (uintptr_t& r : recent_) r = kNoPage;
    }
    // Pointer i of the sequence. Returns kNone, or the index of the first bad pointer once known.
    size_t add(const void* p, size_t i) {
        if (p == kNotProbed) return kNone;
        if (p == nullptr) {
            const size_t bad = flush();
            return bad != kNone ? bad : i;
        }
        const uintptr_t page = reinterpret_cast<uintptr_t>(p) / kGranule;
        uintptr_t& slot = recent_[page % kRecent];
        if (slot == page) return kNone;
        slot = page;
        remote_[n_] = {const_cast<void*>(p), 1};
        index_[n_++] = i;
        return n_ == kProbeBatch ? flush() : kNone;
    }
    // Probes what was gathered: the index of its first bad pointer, or kNone.
    size_t flush();

private:
    // 4 KiB is the smallest page size: two addresses in one granule lie in one page.
    static constexpr uintptr_t kGranule = 4096;
    static constexpr size_t kRecent = 16;  // pages remembered, direct-mapped
    static constexpr uintptr_t kNoPage = static_cast<uintptr_t>(-1);
    uintptr_t recent_[kRecent];
    size_t n_ = 0;
    iovec remote_[kProbeBatch];
    size_t index_[kProbeBatch];
};
}  // namespace detail

// Index of the first of `count` pointers at(0), at(1), ... that is NULL or unreadable, `count`
// when there is none.
template <class At>
    requires requires(const At& at, size_t i) {
        { at(i) } -> std::convertible_to<const void*>;
    }
size_t firstUnreadable(size_t count, const At& at) {
    detail::ProbeBatch batch;
    for (size_t i = 0; i < count; ++i) {
        if (const size_t bad = batch.add(at(i), i); bad != detail::ProbeBatch::kNone) return bad;
    }
    const size_t bad = batch.flush();
    return bad != detail::ProbeBatch::kNone ? bad : count;
}

// Marks bad[i] for each of n pointers that is NULL or unreadable.
void probeEach(const void* const* pointers, size_t n, bool* bad);

// A fixed group of pointers, probed once at construction.
template <size_t N>
class PointerProbe {
public:
    template <class... P>
        requires(sizeof...(P) == N)
    explicit PointerProbe(P... pointers) : pointers_{static_cast<const void*>(pointers)...} {
        probeEach(pointers_, N, bad_);
    }

    // Pointer i (in the order given) is NULL or unreadable.
    bool bad(size_t i) const { return bad_[i]; }
    // The first that is NULL or unreadable, N when all are readable.
    size_t firstBad() const {
        for (size_t i = 0; i < N; ++i)
            if (bad_[i]) return i;
        return N;
    }

private:
    const void* pointers_[N];
    bool bad_[N] = {};
};

template <class... P>
PointerProbe(P...) -> PointerProbe<sizeof...(P)>;

// Probing system calls this thread has made so far (for tests and benchmarks).
uint64_t probeCalls();

// A text argument that failed its probe, or that holds more than `limit` characters (no more than
// limit + 1 bytes are read).
inline bool badText(bool unreadable, const char* text, size_t limit) {
    return unreadable || strnlen(text, limit + 1) > limit;
}

// ---- arrays of records -------------------------------------------------------------------------

// Index of the first of `count` records of `recordSize` bytes at `list` whose first byte cannot be
// read (0 for a NULL list), `count` when all can.
size_t firstUnreadableRecord(const void* list, size_t count, size_t recordSize);

// Index of the first of `count` records whose first or last byte cannot be read (0 for a NULL
// list), `count` when every record can be read whole (records no larger than a page).
size_t firstIncompleteRecord(const void* list, size_t count, size_t recordSize);

// Every one of `count` records at `list` can be read (for count <= 0: the first).
bool recordsReadable(const void* list, int count, size_t recordSize);

// ---- handle checks -----------------------------------------------------------------------------

// Which handle checks a call runs (they always run in the order connection, session, block).
enum Checks : unsigned {
    kCheckConnection = 1u,
    kCheckSession = 2u,
    kCheckRC = 4u,
    kCheckAll = kCheckConnection | kCheckSession | kCheckRC,
};

// Pointer arguments a call may have probed together with its handles.
constexpr size_t kMaxProbedArguments = 29;

// Runs the chosen checks in order and returns the first failing code (7152/7153, 7154/7155,
// 7151), or 0. With clear set and all checks passed, every field of the block is zeroed. The
// handles are probed in one group, and with them the call's pointer arguments (at most
// kMaxProbedArguments, in the order the call checks them), whose answers go to argumentBad[i].
int32_t verifyHandles(const void* connection, const void* session, _ZORRC_STRUCT* rc,
                      unsigned checks, bool clear = true, std::span<const void* const> arguments = {},
                      bool* argumentBad = nullptr);

}  // namespace zor
