// How many threads the engine's work is shared out on, and a way to share it
// out with the threads of the standard library.
#pragma once

#include "fractal/fractal.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// The processors this process may run on (its affinity), at least 1.
int usableprocessors();

// Runs work(0) .. work(n - 1) on samplingthreadcount() threads, the caller
// among them, each item handed to the next thread free; returns when all
// are done.
template <class F> void inparallel(long n, F work) {
    std::atomic<long> next{0};
    auto run = [&] {
        for (long i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
            work(i);
    };
    const int threads = int(std::min<long>(samplingthreadcount(), n));
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; t++)
        helpers.emplace_back(run);
    run();
    for (std::thread& h : helpers)
        h.join();
}
