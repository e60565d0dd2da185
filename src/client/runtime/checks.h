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
//   Structures the checks go through record by record (records, the records they point to, ...),
//   probed ahead one level at a time (ProbeAhead, below): the checks stay where they are and
//   take their answers from what was found.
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
#include <type_traits>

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

// 4 KiB is the smallest page size: two addresses in one granule lie in one page.
constexpr uintptr_t kGranule = 4096;
inline uintptr_t granuleOf(const void* p) { return reinterpret_cast<uintptr_t>(p) / kGranule; }

// What a ProbeAhead found of the granules it or the probes in its lifetime probed.
class KnownPages {
public:
    enum Answer : uint8_t { kUnknown, kReadable, kUnreadable };

    KnownPages() = default;
    ~KnownPages();
    KnownPages(const KnownPages&) = delete;
    KnownPages& operator=(const KnownPages&) = delete;

    Answer answer(uintptr_t granule) const;
    // Remembered while there is room (without it the granule stays unknown and is probed again).
    void learn(uintptr_t granule, bool readable);

private:
    static constexpr size_t kInline = 64;   // slots without an allocation
    static constexpr size_t kMost = 1u << 16;  // slots at most
    bool grow();
    uintptr_t inline_[kInline] = {};  // 0 free, else granule * 4 + 1 (readable) or + 2 (unreadable)
    uintptr_t* slots_ = inline_;
    size_t capacity_ = kInline;
    size_t used_ = 0;
};

// The granules the thread's live ProbeAhead knows, or null.
KnownPages* knownPages();

// The addresses of one probe, gathered in order, one per page: readability belongs to a page, so a
// pointer into a page already gathered (or found readable) adds nothing, and the first bad address
// is the first occurrence of its page, which is the first bad pointer. Probed kProbeBatch at a time.
// While a ProbeAhead lives, a page it knows is answered from it, and what is probed is told to it.
class ProbeBatch {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    ProbeBatch() : known_(knownPages()) {
        for (uintptr_t& r : recent_) r = kNoPage;
    }
    // Pointer i of the sequence. Returns kNone, or the index of the first bad pointer once known.
    size_t add(const void* p, size_t i) {
        if (p == kNotProbed) return kNone;
        if (p == nullptr) return failAt(i);
        const uintptr_t page = granuleOf(p);
        uintptr_t& slot = recent_[page % kRecent];
        if (slot == page) return kNone;
        if (known_ != nullptr) {
            const KnownPages::Answer a = known_->answer(page);
            if (a == KnownPages::kUnreadable) return failAt(i);
            if (a == KnownPages::kReadable) {
                slot = page;
                return kNone;
            }
        }
        slot = page;
        remote_[n_] = {const_cast<void*>(p), 1};
        index_[n_++] = i;
        return n_ == kProbeBatch ? flush() : kNone;
    }
    // Probes what was gathered: the index of its first bad pointer, or kNone.
    size_t flush();

private:
    // Pointer i is bad: the first bad one, unless one gathered before it is.
    size_t failAt(size_t i) {
        const size_t bad = flush();
        return bad != kNone ? bad : i;
    }
    static constexpr size_t kRecent = 16;  // pages remembered, direct-mapped
    static constexpr uintptr_t kNoPage = static_cast<uintptr_t>(-1);
    KnownPages* known_;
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

// ---- probing ahead -----------------------------------------------------------------------------
//
// A call whose checks go through a structure record by record (its records, the records and
// values they point to, and so on down) probes the structure ahead, one kernel round trip per
// level, instead of one per record or per array:
//
//   ProbeAhead ahead;                         // while it lives, the thread's probes ask it first
//   ahead.walk([&](const ProbeAhead::Level& l) {
//       l.records(items, count, [](const ProbeAhead::Level& l, const Item& item) {
//           l.leaves(item.pAttrs, item.sNumOfAttrs, [](const Attr& a) { return a.pszValue; });
//           l.record(item.pComponent, walkComponent);
//       });
//   });
//   ... the checks, unchanged: CheckPointer(items + i, 1), recordsReadable(item.pAttrs, ...) ...
//
// A walk names the pointers of each level; the walk is run once per level, and at each level
// everything it names is probed in one kernel call (ceil(pages / 256) calls), whatever was probed
// before, so the number of calls follows from the shape of the structure alone. Records are named
// whole (their first and last byte), and a record is read (to name what it leads to) only once
// it was found readable. A page found readable or not stays so for the call: every later probe of
// the thread answers from what is known and probes only what is not, so the checks keep their
// order, codes and messages, and a pointer the walk did not name is probed as before.
class ProbeAhead {
public:
    class Level;

    ProbeAhead();
    ~ProbeAhead() { finish(); }
    ProbeAhead(const ProbeAhead&) = delete;
    ProbeAhead& operator=(const ProbeAhead&) = delete;

    // Runs walk(level 0), walk(level 1), ... while a level reaches anything (at most kMaxLevels).
    template <class Walk>
    void walk(const Walk& walk);
    // The thread's probes stop asking this one (the destructor does it too).
    void finish();

    // Levels walked at most; what lies deeper is probed where it is checked.
    static constexpr int kMaxLevels = 16;

private:
    static constexpr size_t kNamedBatch = 256;  // pages probed by one kernel call of a level
    static constexpr size_t kRecent = 16;

    void reach() { reached_ = true; }
    // Names every page of the bytes first..last for the level being probed.
    void name(uintptr_t first, uintptr_t last) {
        const uintptr_t g = first / detail::kGranule;
        if (g == last / detail::kGranule && recent_[g % kRecent] == g) return;  // named already
        nameRange(first, last);
    }
    void nameRange(uintptr_t first, uintptr_t last);
    // Every page of the bytes first..last was found readable.
    bool known(uintptr_t first, uintptr_t last) const;
    // Probes what was named, one call per kNamedBatch pages (and one more past an unreadable one).
    void probeNamed();

    detail::KnownPages pages_;
    ProbeAhead* previous_;
    bool active_ = true;
    int target_ = 0;
    bool reached_ = false;
    size_t named_ = 0;
    iovec batch_[kNamedBatch];
    uintptr_t recent_[kRecent];
};

// Where a walk stands: each method names what lies at this level, or, on a deeper pass, reads the
// records found readable and walks on below them. A pointer that is NULL or kNotProbed names
// nothing.
class ProbeAhead::Level {
public:
    // One record of T at p; expand(level, record) walks what it points to.
    template <class T, class Expand>
    void record(const T* p, const Expand& expand) const {
        visit(p, sizeof(T), 1, [&](const Level& l, const void* r) { expand(l, *static_cast<const T*>(r)); });
    }
    template <class T>
    void record(const T* p) const {
        visit(p, sizeof(T), 1, nullptr);
    }
    // `count` records of T at list (count <= 0: none), each walked on by expand(level, record).
    template <class T, class Expand>
    void records(const T* list, long count, const Expand& expand) const {
        visit(list, sizeof(T), count, [&](const Level& l, const void* r) { expand(l, *static_cast<const T*>(r)); });
    }
    template <class T>
    void records(const T* list, long count) const {
        visit(list, sizeof(T), count, nullptr);
    }
    // The same without a type: `count` records of `size` bytes.
    template <class Expand>
    void records(const void* list, size_t size, long count, const Expand& expand) const {
        visit(list, size, count, expand);
    }
    // `count` records of T at list, each pointing to a value whose first byte pointerOf(record)
    // gives (NULL or kNotProbed: none): the values are the next level, and the last.
    template <class T, class PointerOf>
    void leaves(const T* list, long count, const PointerOf& pointerOf) const {
        if (!probed(list) || count <= 0) return;
        const uintptr_t first = reinterpret_cast<uintptr_t>(list);
        const uintptr_t last = first + static_cast<size_t>(count) * sizeof(T) - 1;
        if (depth_ == ahead_.target_) {
            ahead_.reach();
            ahead_.name(first, last);
            return;
        }
        if (depth_ + 1 != ahead_.target_) return;
        const bool whole = ahead_.known(first, last);
        for (long i = 0; i < count; ++i) {
            if (!whole && !knownRecord(&list[i], sizeof(T))) return;
            const void* value = pointerOf(list[i]);
            if (!probed(value)) continue;
            ahead_.reach();
            const uintptr_t at = reinterpret_cast<uintptr_t>(value);
            ahead_.name(at, at);
        }
    }

private:
    friend class ProbeAhead;
    Level(ProbeAhead& ahead, int depth) : ahead_(ahead), depth_(depth) {}

    static bool probed(const void* p) { return p != nullptr && p != kNotProbed; }
    bool knownRecord(const void* p, size_t size) const {
        const uintptr_t first = reinterpret_cast<uintptr_t>(p);
        return ahead_.known(first, first + size - 1);
    }
    template <class Expand>
    void visit(const void* list, size_t size, long count, const Expand& expand) const {
        if (!probed(list) || count <= 0 || size == 0) return;
        const uintptr_t first = reinterpret_cast<uintptr_t>(list);
        const uintptr_t last = first + static_cast<size_t>(count) * size - 1;
        if (depth_ == ahead_.target_) {
            ahead_.reach();
            ahead_.name(first, last);
            return;
        }
        if constexpr (std::is_null_pointer_v<Expand>) {
            return;
        } else {
            const bool whole = ahead_.known(first, last);
            for (long i = 0; i < count; ++i) {
                const void* r = reinterpret_cast<const void*>(first + static_cast<size_t>(i) * size);
                if (!whole && !knownRecord(r, size)) return;
                expand(Level(ahead_, depth_ + 1), r);
            }
        }
    }

    ProbeAhead& ahead_;
    int depth_;
};

template <class Walk>
void ProbeAhead::walk(const Walk& walk) {
    for (target_ = 0; target_ < kMaxLevels; ++target_) {
        reached_ = false;
        walk(Level(*this, 0));
        if (!reached_) break;
        probeNamed();
    }
}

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
