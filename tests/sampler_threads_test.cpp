// The sampler's threads: how many the process may use, that they sleep
// between samplings, and that a sampling after a rest wakes them. The
// records themselves are the oracle test's business.
#include "fractal/fractal.h"
#include "fractal/paths.h"
#include "fractal/parallel.h"
#include "fractal/pool.h"
#include "fractal/start.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

mandelbrot vol; // about 500 MiB: static, and only the records in use are touched

void startupregion() {
    vol.init(startmin, startmin, startmin, startmax, startmax, startmax, startseed, startseed,
             startseed, 0, 0, 0, startgrid, startgrid, startgrid, startscale, startbailout,
             startmaxiter);
}

// What the kernel says of one of this process's threads.
struct threadstate {
    char state = '?';           // R running, S asleep, ...
    long cputicks = 0;          // user and system time
    long voluntaryswitches = 0; // times it gave the processor away, as in going to sleep
};

threadstate readthread(const std::string& tid) {
    threadstate t;
    std::ifstream stat("/proc/self/task/" + tid + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the parenthesised name: state is the 3rd, utime and
    // stime the 14th and 15th.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int k = 3; rest >> field; k++) {
        if (k == 3) t.state = field[0];
        if (k == 14 || k == 15) t.cputicks += std::stol(field);
    }
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string l; std::getline(status, l);)
        if (l.rfind("voluntary_ctxt_switches:", 0) == 0)
            t.voluntaryswitches = std::stol(l.substr(24));
    return t;
}

// The sampler's threads, by the name they carry.
std::map<std::string, threadstate> helpers() {
    std::map<std::string, threadstate> all;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string tid = task.path().filename();
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "sampler") all[tid] = readthread(tid);
    }
    return all;
}

// Waits until every helper is asleep and stays so, and returns their state
// then; gives up after a long while, with some awake.
std::map<std::string, threadstate> asleep() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::map<std::string, threadstate> before = helpers();
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::map<std::string, threadstate> now = helpers();
        bool still = now.size() == before.size();
        for (const auto& [tid, t] : now) {
            const threadstate& b = before[tid];
            still = still && t.state == 'S' && b.state == 'S' && t.cputicks == b.cputicks &&
                    t.voluntaryswitches == b.voluntaryswitches;
        }
        if (still) return now;
        before = now;
    }
    return before;
}

bool allasleep(const std::map<std::string, threadstate>& threads) {
    return std::all_of(threads.begin(), threads.end(),
                       [](const auto& entry) { return entry.second.state == 'S'; });
}

class Threads : public testing::Test {
  protected:
    // The first lane path of the registry that the processor has.
    void SetUp() override {
        for (int k = 0; k < nsamplingpaths && !sampling; k++)
            if (samplingpaths[k].kernel && samplingsupported(samplingpaths[k]))
                sampling = &samplingpaths[k];
        if (!sampling) GTEST_SKIP() << "no lane path in this build";
    }
    void TearDown() override {
        sampling = nullptr;
        samplingthreads = 0;
    }
};

// The processors the process may run on, not those the machine has: a
// sampler that counted the machine's would crowd a process held to a few.
TEST_F(Threads, CountsTheProcessorsTheProcessMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableprocessors(), CPU_COUNT(&all));
    cpu_set_t few;
    CPU_ZERO(&few);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; cpu++)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &few), taken++;
    ASSERT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
    const int held = usableprocessors();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(held, CPU_COUNT(&few));
}

// A still picture costs nothing: after a sampling every helper goes to
// sleep and takes no more processor time.
TEST_F(Threads, SleepBetweenSamplings) {
    samplingthreads = 4;
    startupregion();
    vol.iterate();
    const std::map<std::string, threadstate> after = asleep();
    EXPECT_GE(after.size(), 3u) << "the sampling had no helpers";
    EXPECT_TRUE(allasleep(after)) << "a helper stays awake after the sampling";
}

// A sampling after a rest wakes the helpers it asks for, and they go back
// to sleep after it: both must have run (whether they took slabs is their
// speed's affair).
TEST_F(Threads, WakeAfterRest) {
    samplingthreads = 3;
    startupregion();
    vol.iterate();
    const std::map<std::string, threadstate> rested = asleep();
    ASSERT_TRUE(allasleep(rested));
    const int npoints = vol.npoints;
    vol.iterate();
    EXPECT_EQ(vol.npoints, npoints);
    const std::map<std::string, threadstate> again = asleep();
    ASSERT_TRUE(allasleep(again));
    int woken = 0;
    for (const auto& [tid, t] : again) {
        const auto before = rested.find(tid);
        woken += before != rested.end() && t.voluntaryswitches > before->second.voluntaryswitches;
    }
    EXPECT_GE(woken, 2) << "the sampling did not wake its helpers";
}

} // namespace
