#include "fractal/pool.h"

#include <pthread.h>
#include <signal.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

// After its part a helper watches for the next call this long before it
// sleeps: back-to-back samplings find it awake, a still picture costs
// nothing.
constexpr auto spintime = std::chrono::microseconds(500);

struct helper {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<uint32_t> call{0}; // the latest call it was woken for
    std::thread thread;
};

// Who is inside the current call's work, and whether more may enter: the
// call's number in the high half, a closed bit and the count of helpers
// inside in the low half. A helper woken for an older call, or for a closed
// one, stays out.
constexpr uint64_t closed = uint64_t(1) << 31;
constexpr uint64_t insidemask = closed - 1;

struct pool {
    std::vector<std::unique_ptr<helper>> helpers; // helper k runs part k + 1
    std::atomic<uint64_t> door{0};
    std::atomic<bool> stopping{false};
    uint32_t calls = 0;
    // The current call's work, fixed before its number is published.
    void (*work)(void*, int) = nullptr;
    void* context = nullptr;
    std::mutex failing;
    std::exception_ptr failure; // the first part's that threw

    ~pool() {
        stopping = true;
        for (auto& h : helpers) {
            { std::lock_guard<std::mutex> lock(h->m); }
            h->cv.notify_one();
            h->thread.join();
        }
    }
};

pool threads; // made before main, stopped and joined at exit

void wake(int part, uint32_t call) {
    helper& h = *threads.helpers[part - 1];
    h.call.store(call, std::memory_order_release);
    { std::lock_guard<std::mutex> lock(h.m); } // a helper about to sleep sees the call
    h.cv.notify_one();
}

bool enter(uint32_t call) {
    uint64_t d = threads.door.load(std::memory_order_acquire);
    while (d >> 32 == call && !(d & closed))
        if (threads.door.compare_exchange_weak(d, d + 1, std::memory_order_acq_rel)) return true;
    return false;
}

// The next call for the helper, after a short watch and then asleep; 0 once
// the pool stops.
uint32_t nextcall(helper& h, uint32_t seen) {
    const auto until = std::chrono::steady_clock::now() + spintime;
    for (int i = 0; h.call.load(std::memory_order_acquire) == seen && !threads.stopping; i++) {
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
            std::unique_lock<std::mutex> lock(h.m);
            h.cv.wait(lock, [&] {
                return h.call.load(std::memory_order_acquire) != seen || threads.stopping;
            });
            break;
        }
        relax();
    }
    return threads.stopping ? 0 : h.call.load(std::memory_order_acquire);
}

// Runs a part; an exception goes to the caller.
void runpart(int part) {
    try {
        threads.work(threads.context, part);
    } catch (...) {
        std::lock_guard<std::mutex> lock(threads.failing);
        if (!threads.failure) threads.failure = std::current_exception();
    }
}

void runhelper(helper* h, int part) {
    for (uint32_t seen = 0; (seen = nextcall(*h, seen)) != 0;) {
        if (!enter(seen)) continue; // woken too late: the call is over
        runpart(part);
        threads.door.fetch_sub(1, std::memory_order_release);
    }
}

// The signals sent to the process are taken by the caller's thread alone,
// so that a program that handles them knows where they arrive: helpers are
// made with them blocked. The faults a helper's own instructions raise stay
// its own: blocked, they would end the program past its handler.
class signalsheld {
  public:
    signalsheld() {
        sigset_t sent;
        sigfillset(&sent);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
            sigdelset(&sent, fault);
        pthread_sigmask(SIG_BLOCK, &sent, &was);
    }
    ~signalsheld() { pthread_sigmask(SIG_SETMASK, &was, nullptr); }
    signalsheld(const signalsheld&) = delete;
    signalsheld& operator=(const signalsheld&) = delete;

  private:
    sigset_t was;
};

// Makes helpers for parts up to n - 1. A thread the system will not start
// (short of memory for its stack, say) leaves the work to the helpers there
// are: the caller alone can finish it.
int helpersfor(int n) {
    threads.helpers.reserve(size_t(std::max(n - 1, 0)));
    while (int(threads.helpers.size()) < n - 1) {
        auto h = std::make_unique<helper>();
        try {
            const signalsheld held; // the helper's from its start
            h->thread = std::thread(runhelper, h.get(), int(threads.helpers.size()) + 1);
        } catch (const std::system_error&) {
            break;
        }
        pthread_setname_np(h->thread.native_handle(), "sampler"); // as tests and top see them
        threads.helpers.push_back(std::move(h));
    }
    return std::min(n, int(threads.helpers.size()) + 1);
}

} // namespace

void runparts(int n, void (*work)(void* context, int part), void* context) {
    n = helpersfor(n);
    threads.work = work;
    threads.context = context;
    threads.failure = nullptr;
    if (++threads.calls == 0) threads.calls = 1; // 0 stands for no call
    const uint32_t call = threads.calls;
    threads.door.store(uint64_t(call) << 32, std::memory_order_release);
    // The caller wakes every helper itself before it starts its part: a
    // sleeping processor of a virtual machine takes about half a millisecond
    // to run again, and that is paid once, not once per level of a tree of
    // wakers.
    for (int part = 1; part < n; part++)
        wake(part, call);
    runpart(0);
    // Turn away the helpers still on their way, and wait for those inside.
    threads.door.fetch_or(closed, std::memory_order_acq_rel);
    waituntil([] { return !(threads.door.load(std::memory_order_acquire) & insidemask); });
    if (threads.failure) std::rethrow_exception(threads.failure);
}
