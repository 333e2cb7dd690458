// Sampling: iterate on each path against the plain loop, side by side in one
// run, on the start-up region, the julia one and a deep zoom, and on the
// start-up region at growing grid sizes. Also the processor's throughput of
// the two slow instructions of an iteration, square root and division, per
// lane of the widest registers, from which the docs work out a limit.
#include "fractal.h"

#include <benchmark/benchmark.h>

#if FOLDSCOPE_X86_64
#include <immintrin.h>
#endif

#include <string>

namespace {

mandelbrot vol; // about 500 MiB: static, and only the records in use are touched

struct Region {
    const char* name;
    double lo[3], hi[3];
    int n; // grid size on every axis
    int julia;
};

// The deep region is a cube 1/1500 of the start-up cube's edge near the
// origin, where the orbits are longest (16.6 iterations a point on average,
// against 5.9 at start-up).
const Region regions[] = {
    {"startup", {-3, -3, -3}, {3, 3, 3}, 96, 0},
    {"julia", {-2.5, -2.5, -2.5}, {2.5, 2.5, 2.5}, 96, 1},
    {"deep", {0.018, 0.008, -0.002}, {0.022, 0.012, 0.002}, 96, 0},
    {"grid48", {-3, -3, -3}, {3, 3, 3}, 48, 0},
    {"grid192", {-3, -3, -3}, {3, 3, 3}, 192, 0},
    {"grid320", {-3, -3, -3}, {3, 3, 3}, 320, 0},
};

const samplingpath paths[] = {samplingpath::plain, samplingpath::sse2, samplingpath::avx2};
const char* const pathnames[] = {"plain", "sse2", "avx2"};

void setup(const Region& r) {
    vol.init(r.lo[0], r.lo[1], r.lo[2], r.hi[0], r.hi[1], r.hi[2], 0, 0, 0, 0, 0, 0, r.n, r.n, r.n,
             -2.618, 1024, 64);
    vol.juliamode = r.julia;
}

// The iterations the plain loop runs on the region: a recorded point ran as
// many as its escape iteration (nothing is cut away), every other interior
// point all maxiter - 1.
double orbititerations(const fractal& f) {
    double sum = 0;
    for (int i = 0; i < f.npoints; i++)
        sum += f.points[i].iter;
    const double interior = double(f.nx - 1) * (f.ny - 1) * (f.nz - 1);
    return sum + (interior - f.npoints) * (f.maxiter - 1);
}

void sample(benchmark::State& state, const Region& r, samplingpath path) {
    if (!samplingsupported(path)) {
        state.SkipWithError("this build or processor lacks the path");
        return;
    }
    sampling = path;
    setup(r);
    for (auto _ : state) {
        vol.iterate();
        benchmark::DoNotOptimize(vol.npoints);
    }
    sampling = samplingpath::automatic;
    state.counters["points"] = vol.npoints;
    const double iterations = orbititerations(vol);
    state.counters["orbit_iterations"] = iterations;
    state.counters["per_iteration"] = benchmark::Counter(
        iterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

#if FOLDSCOPE_X86_64
// The time per lane of one instruction, from independent chains so that
// throughput, not latency, sets the pace. The values stay near 0.85 (square
// roots) and 0.35 (quotients): ordinary numbers like those of the sphere
// fold's band, where these instructions run (those of 0 or 1 are faster).
constexpr int chains = 8, rounds = 64;

void perlane(benchmark::State& state, int lanes) {
    state.counters["per_lane"] = benchmark::Counter(double(rounds) * chains * lanes,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void sqrtsse2(benchmark::State& state) {
    __m128d v[chains];
    for (int i = 0; i < chains; i++)
        v[i] = _mm_set1_pd(0.5 + 0.01 * i);
    for (auto _ : state) {
        for (int k = 0; k < rounds; k++)
            for (__m128d& x : v)
                x = _mm_sqrt_pd(_mm_add_pd(x, _mm_set1_pd(0.3)));
        benchmark::DoNotOptimize(v);
    }
    perlane(state, 2);
}

void divsse2(benchmark::State& state) {
    __m128d v[chains];
    for (int i = 0; i < chains; i++)
        v[i] = _mm_set1_pd(0.5 + 0.01 * i);
    for (auto _ : state) {
        for (int k = 0; k < rounds; k++)
            for (__m128d& x : v)
                x = _mm_div_pd(_mm_set1_pd(0.3), _mm_add_pd(x, _mm_set1_pd(0.5)));
        benchmark::DoNotOptimize(v);
    }
    perlane(state, 2);
}

__attribute__((target("avx2"))) void sqrtavx2(benchmark::State& state) {
    __m256d v[chains];
    for (int i = 0; i < chains; i++)
        v[i] = _mm256_set1_pd(0.5 + 0.01 * i);
    for (auto _ : state) {
        for (int k = 0; k < rounds; k++)
            for (__m256d& x : v)
                x = _mm256_sqrt_pd(_mm256_add_pd(x, _mm256_set1_pd(0.3)));
        benchmark::DoNotOptimize(v);
    }
    perlane(state, 4);
}

__attribute__((target("avx2"))) void divavx2(benchmark::State& state) {
    __m256d v[chains];
    for (int i = 0; i < chains; i++)
        v[i] = _mm256_set1_pd(0.5 + 0.01 * i);
    for (auto _ : state) {
        for (int k = 0; k < rounds; k++)
            for (__m256d& x : v)
                x = _mm256_div_pd(_mm256_set1_pd(0.3), _mm256_add_pd(x, _mm256_set1_pd(0.5)));
        benchmark::DoNotOptimize(v);
    }
    perlane(state, 4);
}

void needsavx2(benchmark::State& state, void (*run)(benchmark::State&)) {
    if (!samplingsupported(samplingpath::avx2)) {
        state.SkipWithError("the processor lacks AVX2");
        return;
    }
    run(state);
}

#endif

void registerall() {
    for (const Region& r : regions)
        for (int p = 0; p < 3; p++)
            benchmark::RegisterBenchmark(
                (std::string("sample/") + r.name + "/" + pathnames[p]).c_str(),
                [&r, p](benchmark::State& s) { sample(s, r, paths[p]); })
                ->Unit(benchmark::kMillisecond);
#if FOLDSCOPE_X86_64
    benchmark::RegisterBenchmark("limit/sqrt/sse2", sqrtsse2);
    benchmark::RegisterBenchmark("limit/div/sse2", divsse2);
    benchmark::RegisterBenchmark("limit/sqrt/avx2", needsavx2, sqrtavx2);
    benchmark::RegisterBenchmark("limit/div/avx2", needsavx2, divavx2);
#endif
}

} // namespace

int main(int argc, char** argv) {
    registerall();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
