// What the heap counter preloaded into a program under test (heapheld.cpp)
// shares with the test, in a file that both map: the least the heap held
// since the test last took it, and a count of the counter's looks, which the
// test waits on (a futex shared between the processes) until the next one.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>

struct heapshare {
    std::atomic<long> least{LONG_MAX}; // in bytes; LONG_MAX: no look since the test took it
    std::atomic<uint32_t> looks{0};    // one more after each look
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex is a plain 32-bit word");

// Waits until looks is no longer seen, at most for the time left; at once if
// it has changed already.
inline void awaitlook(std::atomic<uint32_t>& looks, uint32_t seen, const timespec& left) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&looks), FUTEX_WAIT, seen, &left, nullptr, 0);
}

// Counts a look and wakes the test if it waits for one.
inline void looked(std::atomic<uint32_t>& looks) {
    looks.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&looks), FUTEX_WAKE, INT_MAX, nullptr, nullptr,
            0);
}
