// Work shared out on as many threads as the field samples on.
#pragma once

#include "fractal/field.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// Runs work(0) .. work(n - 1) on fieldthreads() threads, the caller among
// them, each item handed to the next thread free; returns when all are done.
template <class F> void inparallel(long n, F work) {
    std::atomic<long> next{0};
    auto run = [&] {
        for (long i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
            work(i);
    };
    const int threads = int(std::min<long>(fieldthreads(), n));
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; t++)
        helpers.emplace_back(run);
    run();
    for (std::thread& h : helpers)
        h.join();
}
