// How many threads the engine's work is shared out on, and a way to share it
// out on the engine's threads.
#pragma once

#include "fractal/fractal.h"
#include "fractal/pool.h"

#include <algorithm>
#include <atomic>

// The processors this process may run on (its affinity), at least 1.
int usableprocessors();

// Runs work(0, part) .. work(n - 1, part) on at most parts of the engine's
// threads, the caller among them, each item handed to the next thread free,
// with the part (0 .. parts - 1) of the thread that runs it, for scratch
// space of each thread's own: the caller sizes the scratch for parts and
// gives the same count here, so no part number passes it, whatever the
// processors do meanwhile. Returns when all are done. When an item throws,
// no more are handed out, and the first exception is thrown here once the
// others are done.
template <class F> void inparts(long n, int parts, F work) {
    std::atomic<long> next{0};
    auto part = [&](int p) {
        try {
            for (long i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
                work(i, p);
        } catch (...) {
            next.store(n, std::memory_order_relaxed);
            throw;
        }
    };
    runparts(int(std::clamp<long>(n, 1, parts)), part);
}

// Runs work(0) .. work(n - 1) on samplingthreadcount() of the engine's
// threads, the caller among them, each item handed to the next thread free;
// returns when all are done. When an item throws, no more are handed out,
// and the first exception is thrown here once the others are done.
template <class F> void inparallel(long n, F work) {
    inparts(n, samplingthreadcount(), [&](long i, int) { work(i); });
}
