// Test seams on the library's own allocations: a group of allocations (the cache's, the stream
// writer's) succeeds `n` more times and then fails, so that tests reach the paths of memory running
// out at a chosen allocation.
#pragma once

#include <atomic>

namespace zor {

class AllocationSeam {
public:
    // The next `n` allocations succeed, the later ones fail (n < 0: none fails, the default).
    void failAfter(int n) { left_.store(n < 0 ? -1 : n, std::memory_order_relaxed); }
    // One more allocation of the group may be had.
    bool allowed() {
        int n = left_.load(std::memory_order_relaxed);
        while (n >= 0) {
            if (n == 0) return false;
            if (left_.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
        }
        return true;
    }

private:
    std::atomic<int> left_{-1};
};

}  // namespace zor
