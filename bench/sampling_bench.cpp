// Sampling: iterate on each path and thread count against the plain loop,
// side by side in one run, on the start-up region, the julia one and a deep
// zoom, and on the start-up region at growing grid sizes. Each lane path runs
// back to back (its threads still awake from the last sampling) and after
// 100 ms of rest (its threads asleep, as after a key). Also the processor's
// throughput of the two slow instructions of an iteration, square root and
// division, per lane of each register width, from which the docs work out a
// limit.
#include "fractal/field.h"
#include "fractal/fractal.h"
#include "fractal/orbit.h"
#include "fractal/paths.h"
#include "fractal/parallel.h"
#if FOLDSCOPE_LANES
#include "fractal/pool.h"
#endif

#include <benchmark/benchmark.h>

#if FOLDSCOPE_X86_64
// This compiler's AVX-512 intrinsics leave the unused source of their
// unmasked forms undefined on purpose, which it then warns about.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#elif FOLDSCOPE_AARCH64
#include <arm_neon.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

mandelbrot vol; // about 500 MiB: static, and only the records in use are touched

struct Region {
    const char* name;
    double lo[3], hi[3];
    int n; // grid size on every axis
    int julia;
    bool threads; // each thread count, not only all of them
    bool rested;  // after rest too
};

// The deep region is a cube 1/1500 of the start-up cube's edge near the
// origin, where the orbits are longest (16.6 iterations a point on average,
// against 5.9 at start-up).
const Region regions[] = {
    {"startup", {-3, -3, -3}, {3, 3, 3}, 96, 0, true, true},
    {"julia", {-2.5, -2.5, -2.5}, {2.5, 2.5, 2.5}, 96, 1, true, true},
    {"deep", {0.018, 0.008, -0.002}, {0.022, 0.012, 0.002}, 96, 0, true, false},
    {"grid48", {-3, -3, -3}, {3, 3, 3}, 48, 0, false, false},
    {"grid192", {-3, -3, -3}, {3, 3, 3}, 192, 0, false, false},
    {"grid320", {-3, -3, -3}, {3, 3, 3}, 320, 0, false, false},
};

// The origin, on the start-up grid: every orbit stays at 0, never in the
// band and never escaping, so that a kernel runs its common path in every
// lane for all maxiter - 1 iterations, and there is nothing to record.
const Region origin = {"origin", {0, 0, 0}, {0, 0, 0}, 96, 0, false, false};

// Thread counts of the lane paths; 0 is every processor the process may run on.
const int threadcounts[] = {1, 2, 4, 8, 0};

void setup(const Region& r) {
    vol.init(r.lo[0], r.lo[1], r.lo[2], r.hi[0], r.hi[1], r.hi[2], 0, 0, 0, 0, 0, 0, r.n, r.n, r.n,
             -2.618, 1024, 64);
    vol.juliamode = r.julia;
}

// What the plain loop does on a region: its iterations, and those in the
// sphere fold's band (0.25 <= |z|^2 < 1), which take a square root and three
// divisions (four with the field's derivative). Counted once per region.
struct census {
    double iterations = 0, band = 0;
};

const census& censusof(const Region& r) {
    static std::map<std::string, census> counted;
    census& c = counted[r.name];
    if (c.iterations > 0) return c;
    setup(r);
    const samplegrid g = gridof(vol);
    const orbitrule rule = {g.scale, g.bailout, vol.maxiter - 1};
    for (int iz = 1; iz < g.n[2]; iz++)
        for (int ix = 1; ix < g.n[0]; ix++)
            for (int iy = 1; iy < g.n[1]; iy++) {
                const vec3 p = {g.at(0, ix), g.at(1, iy), g.at(2, iz)}, seed = {0, 0, 0};
                vec3 z = g.julia ? p : seed;
                const vec3 k = g.julia ? seed : p;
                for (int l = 1; l <= rule.last; l++) {
                    c.iterations++;
                    const vec3 b = {boxfold(z.x), boxfold(z.y), boxfold(z.z)};
                    const double s = b.x * b.x + b.y * b.y + b.z * b.z;
                    c.band += s >= 0.25 && s < 1;
                    z = folds(z);
                    z = {rule.scale * z.x + k.x, rule.scale * z.y + k.y, rule.scale * z.z + k.z};
                    if (z.x * z.x + z.y * z.y + z.z * z.z > rule.bailout) break;
                }
            }
    return c;
}

// A row's counters: the points, and the region's census, the time per
// iteration among them.
void countsof(benchmark::State& state, const Region& r, double points) {
    const census& c = censusof(r);
    state.counters["points"] = points;
    state.counters["orbit_iterations"] = c.iterations;
    state.counters["band_iterations"] = c.band;
    state.counters["per_iteration"] = benchmark::Counter(
        c.iterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A row's path and threads, taken for the row and put back after it, with
// the region set up; none where the processor lacks the path.
bool takepath(benchmark::State& state, const Region& r, const samplingpath& path, int threads) {
    if (!samplingsupported(path)) {
        state.SkipWithError("the processor lacks the path");
        return false;
    }
    sampling = &path;
    samplingthreads = threads;
    setup(r);
    return true;
}

void putback() {
    sampling = nullptr;
    samplingthreads = 0;
}

// Back to back, or (rested) each sampling after 100 ms of rest, timed alone.
void sample(benchmark::State& state, const Region& r, const samplingpath& path, int threads,
            bool rested) {
    if (!takepath(state, r, path, threads)) return;
    vol.iterate(); // makes the threads and touches the records
    for (auto _ : state) {
        if (rested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        vol.iterate();
        benchmark::DoNotOptimize(vol.npoints);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    putback();
    countsof(state, r, vol.npoints);
}

// The field that the exporter's surface and volume are made from, on the
// same region and orbits as iterate: every interior point's escape and its
// distance estimate, all the planes at once.
void field(benchmark::State& state, const Region& r, const samplingpath& path, int threads) {
    if (!takepath(state, r, path, threads)) return;
    const samplegrid g = gridof(vol);
    std::vector<uint8_t> escape(size_t(g.points()));
    std::vector<float> distance(escape.size());
    const int last = vol.maxiter - 1;
    for (auto _ : state) {
        samplefield(g, last, 1, g.n[2] - 1, escape.data(), distance.data());
        benchmark::DoNotOptimize(distance.data());
    }
    putback();
    countsof(state, r, double(g.points()));
}

#if FOLDSCOPE_LANES
// The sampler's threads on their own: the time from the start of a call
// until its last thread has started its part, back to back or after 100 ms
// of rest (the threads asleep, as after a key). Every part waits for the
// others, so each helper arrives.
std::atomic<int> arrived;

void arrive(int part) {
    arrived.fetch_add(1);
    if (part == 0)
        while (arrived.load() < samplingthreads)
            std::this_thread::yield();
}

void wake(benchmark::State& state, int threads, bool rested) {
    samplingthreads = threads ? threads : usableprocessors();
    auto part = [](int p) { arrive(p); };
    runparts(samplingthreads, part); // makes the threads
    for (auto _ : state) {
        if (rested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        arrived = 0;
        const auto start = std::chrono::steady_clock::now();
        runparts(samplingthreads, part);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    samplingthreads = 0;
}

// The processor's costs of an iteration's slow instructions, square root and
// division, and of its ordinary arithmetic (a multiplication and an
// addition, each rounded), in registers of each width: per lane from
// independent chains side by side, so that throughput sets the pace
// (limit/...), and per step of one dependent chain, its latency
// (latency/...). The values stay near 0.85 (square roots) and 0.35
// (quotients): ordinary numbers like those of the sphere fold's band, where
// these instructions run (those of 0 or 1 are faster).
constexpr int chains = 8, rounds = 64;

void perlane(benchmark::State& state, int lanes, int sidebyside) {
    const double steps = double(rounds) * sidebyside;
    const auto rate = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    if (sidebyside == 1)
        state.counters["per_step"] = benchmark::Counter(steps, rate);
    else
        state.counters["per_lane"] = benchmark::Counter(steps * lanes, rate);
}

// One row: n chains step x = next(x) side by side, in registers of type V
// (whose arithmetic operators work lane by lane), built for the instruction
// set isa alone. A macro, since the target of a function cannot be a
// template argument. (V is a type, which takes no parentheses.)
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LIMITROW(name, isa, V, next)                                                               \
    template <int n> __attribute__((target(isa))) void name(benchmark::State& state) {             \
        V v[n];                                                                                    \
        for (int i = 0; i < n; i++)                                                                \
            v[i] = V{} + (0.5 + 0.01 * i);                                                         \
        for (auto _ : state) {                                                                     \
            for (int k = 0; k < rounds; k++)                                                       \
                for (V & x : v)                                                                    \
                    x = (next);                                                                    \
            benchmark::DoNotOptimize(v);                                                           \
        }                                                                                          \
        perlane(state, int(sizeof(V) / sizeof(double)), n);                                        \
    }
// NOLINTEND(bugprone-macro-parentheses)

#if FOLDSCOPE_X86_64
LIMITROW(sqrtsse2, "sse2", __m128d, _mm_sqrt_pd(x + 0.3))
LIMITROW(divsse2, "sse2", __m128d, 0.3 / (x + 0.5))
LIMITROW(fpsse2, "sse2", __m128d, x * 0.999 + 0.0005)
LIMITROW(sqrtavx2, "avx2", __m256d, _mm256_sqrt_pd(x + 0.3))
LIMITROW(divavx2, "avx2", __m256d, 0.3 / (x + 0.5))
LIMITROW(fpavx2, "avx2", __m256d, x * 0.999 + 0.0005)
LIMITROW(sqrtavx512, "avx512f", __m512d, _mm512_sqrt_pd(x + 0.3))
LIMITROW(divavx512, "avx512f", __m512d, 0.3 / (x + 0.5))
LIMITROW(fpavx512, "avx512f", __m512d, x * 0.999 + 0.0005)

// Runs the benchmark where the processor has the path's instruction set.
void needs(benchmark::State& state, const char* path, void (*run)(benchmark::State&)) {
    const samplingpath* p = findsamplingpath(path);
    if (!p || !samplingsupported(*p)) {
        state.SkipWithError("the processor lacks the instruction set");
        return;
    }
    run(state);
}
#elif FOLDSCOPE_AARCH64
LIMITROW(sqrtneon, "+simd", float64x2_t, vsqrtq_f64(x + 0.3))
LIMITROW(divneon, "+simd", float64x2_t, 0.3 / (x + 0.5))
LIMITROW(fpneon, "+simd", float64x2_t, x * 0.999 + 0.0005)
#endif
#undef LIMITROW

#endif

#if FOLDSCOPE_LANES
// What writing a record costs the memory: four start-up clouds' worth of
// records' bytes, more than the caches hold.
void records(benchmark::State& state) {
    constexpr int many = 4 * 857316;
    static std::vector<char> bytes(many * sizeof(point));
    for (auto _ : state) {
        std::memset(bytes.data(), 0, bytes.size());
        benchmark::ClobberMemory();
    }
    state.counters["per_record"] = benchmark::Counter(
        many, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The instruction rows, limit/<what>/<set> and latency/<what>/<set>, for
// each instruction set; then the rest of the ceiling: each path's common
// path (limit/common/<path>, limit/commonfield/<path>) and the records
// written (limit/records).
void registerlimits() {
    struct set {
        const char* name;
        const char* path; // the path that needs the set, or none for every processor's
        void (*sqrt[2])(benchmark::State&), (*div[2])(benchmark::State&),
            (*fp[2])(benchmark::State&);
    };
#if FOLDSCOPE_X86_64
    const set sets[] = {
        {"sse2",
         nullptr,
         {sqrtsse2<chains>, sqrtsse2<1>},
         {divsse2<chains>, divsse2<1>},
         {fpsse2<chains>, fpsse2<1>}},
        {"avx2",
         "avx2",
         {sqrtavx2<chains>, sqrtavx2<1>},
         {divavx2<chains>, divavx2<1>},
         {fpavx2<chains>, fpavx2<1>}},
        {"avx512",
         "avx512",
         {sqrtavx512<chains>, sqrtavx512<1>},
         {divavx512<chains>, divavx512<1>},
         {fpavx512<chains>, fpavx512<1>}},
    };
#elif FOLDSCOPE_AARCH64
    const set sets[] = {{"neon",
                         nullptr,
                         {sqrtneon<chains>, sqrtneon<1>},
                         {divneon<chains>, divneon<1>},
                         {fpneon<chains>, fpneon<1>}}};
#endif
    for (const set& s : sets)
        for (int k : {0, 1}) {
            const std::string kind = k ? "latency/" : "limit/";
            const std::pair<const char*, void (*)(benchmark::State&)> rows[] = {
                {"sqrt", s.sqrt[k]}, {"div", s.div[k]}, {"fp", s.fp[k]}};
            for (const auto& [what, run] : rows) {
                const std::string name = kind + what + "/" + s.name;
#if FOLDSCOPE_X86_64
                if (s.path) {
                    benchmark::RegisterBenchmark(name.c_str(), needs, s.path, run);
                    continue;
                }
#endif
                benchmark::RegisterBenchmark(name.c_str(), run);
            }
        }
    for (int k = 0; k < nsamplingpaths; k++) {
        const samplingpath& p = samplingpaths[k];
        benchmark::RegisterBenchmark(("limit/common/" + std::string(p.name)).c_str(),
                                     [&p](benchmark::State& s) { sample(s, origin, p, 1, false); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("limit/commonfield/" + std::string(p.name)).c_str(),
                                     [&p](benchmark::State& s) { field(s, origin, p, 1); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("limit/records", records)->Unit(benchmark::kMillisecond);
}
#endif

// sample/<region>/plain, and sample/<region>/<path>/<threads>/<warm or
// cold> for the lane paths ("all" threads: every processor).
void registersample(const Region& r, const samplingpath& p, int threads, bool rested) {
    std::string name = std::string("sample/") + r.name + "/" + p.name;
    if (p.kernel)
        name += "/" + (threads ? std::to_string(threads) : std::string("all")) +
                (rested ? "/cold" : "/warm");
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(name.c_str(), [&r, &p, threads, rested](benchmark::State& s) {
            sample(s, r, p, threads, rested);
        });
    b->Unit(benchmark::kMillisecond)->UseManualTime();
    if (rested) b->Iterations(5);
}

// field/<region>/plain, and field/<region>/<path>/<threads> for the lane
// paths: the regions that iterate is measured on, warm.
void registerfield(const Region& r, const samplingpath& p, int threads) {
    std::string name = std::string("field/") + r.name + "/" + p.name;
    if (p.kernel) name += "/" + (threads ? std::to_string(threads) : std::string("all"));
    benchmark::RegisterBenchmark(name.c_str(), [&r, &p, threads](benchmark::State& s) {
        field(s, r, p, threads);
    })->Unit(benchmark::kMillisecond);
}

void registerall() {
    for (const Region& r : regions) {
        if (!r.rested && !r.threads) continue;
        for (int k = 0; k < nsamplingpaths; k++)
            for (int threads : {1, 0})
                if (samplingpaths[k].kernel || threads == 1)
                    registerfield(r, samplingpaths[k], threads);
    }
    for (const Region& r : regions)
        for (int k = 0; k < nsamplingpaths; k++) {
            const samplingpath& p = samplingpaths[k];
            if (!p.kernel) {
                registersample(r, p, 1, false);
                continue;
            }
            for (int threads : threadcounts) {
                if (!r.threads && threads != 0) continue;
                registersample(r, p, threads, false);
                if (r.rested) registersample(r, p, threads, true);
            }
        }
#if FOLDSCOPE_LANES
    for (int threads : threadcounts)
        for (bool rested : {false, true}) {
            const std::string name = "wake/" +
                                     (threads ? std::to_string(threads) : std::string("all")) +
                                     (rested ? "/cold" : "/warm");
            benchmark::internal::Benchmark* b =
                benchmark::RegisterBenchmark(name.c_str(), wake, threads, rested);
            b->Unit(benchmark::kMicrosecond)->UseManualTime();
            if (rested) b->Iterations(5);
        }
    registerlimits();
#endif
}

// The processor, as the system names it, for the scripts that print and plot
// the results: the first "model name" of /proc/cpuinfo.
std::string processorname() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "an unnamed processor";
}

// The registry's paths, in its order, for the same scripts.
std::string pathnames() {
    std::string names;
    for (int k = 0; k < nsamplingpaths; k++)
        names += (k ? " " : "") + std::string(samplingpaths[k].name);
    return names;
}

} // namespace

int main(int argc, char** argv) {
    registerall();
    benchmark::AddCustomContext("processor", processorname());
    benchmark::AddCustomContext("sampling_paths", pathnames());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
