// The surface of the solid "escapes after iteration 8, or never" over the
// start-up region, at grids of 256 to 2048 on every axis: where the time
// goes. field: the planes sampled alone, in the mesher's rounds. mesh: the
// field, the mesher and the formatting, written to /dev/null. export: the
// exporter run as a user runs it, each run a fresh process writing binary
// PLY to a file (flushed to disk and renamed), with the file's size, the
// triangles and the process's peak resident memory. Every row runs on every
// processor, and again on two.
#include <benchmark/benchmark.h>

#include "exportrun.h"
#include "fractal/field.h"
#include "fractal/fractal.h"
#include "fractal/start.h"
#include "render/palette.h"
#include "surface/mesh.h"
#include "surface/write.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int T = 8;

samplegrid startup(int n) {
    return {{startmin, startmin, startmin},
            {startmax, startmax, startmax},
            {startseed, startseed, startseed},
            {n, n, n},
            startscale,
            startbailout,
            false};
}

// One row of a kind at a grid, on every processor (0) or on two.
struct row {
    const char* kind;
    void (*run)(benchmark::State&, const row&);
    int grid, processors;
};

void field(benchmark::State& state, const row& r) {
    const int n = r.grid;
    samplingthreads = r.processors;
    const samplegrid g = startup(n);
    const int R = std::clamp(int((1024e6 - meshreserve()) / planebytes(g, false)) - 1, 1, n);
    const size_t area = size_t(n - 1) * size_t(n - 1);
    std::vector<uint8_t> escape(area * size_t(R));
    std::vector<float> distance(escape.size());
    for (auto _ : state)
        for (int k = 1; k < n; k += R)
            samplefield(g, T, k, std::min(R, n - k), escape.data(), distance.data());
    state.counters["points"] = double(area) * (n - 1);
    samplingthreads = 0;
}

void mesh(benchmark::State& state, const row& r) {
    samplingthreads = r.processors;
    const samplegrid g = startup(r.grid);
    setallcolors();
    const int null = open("/dev/null", O_WRONLY);
    uint64_t triangles = 0;
    for (auto _ : state) {
        surfacewriter w({surfaceformat::plybinary, null, null, ""},
                        [](const meshcounts&, uint64_t) {});
        meshcounts whole{};
        // Not finished: /dev/null cannot give the faces back to be appended.
        if (!w.start() || !makesurface(g, {T, nullptr, 1024e6}, w.sink(), whole)) {
            state.SkipWithError("a write to /dev/null failed");
            break;
        }
        triangles = whole.triangles;
    }
    close(null);
    state.counters["triangles"] = double(triangles);
    samplingthreads = 0;
}

// ---- the exports' launcher ---------------------------------------------------
//
// A child's peak memory counts what the process that forked it held then
// (the system carries the high-water mark across exec), and the field and
// mesh rows leave this process holding hundreds of megabytes. So the exports
// are started by a small process forked before any row runs: it takes a
// request, runs the export and answers with how it ended and its peak
// memory (an exportrun).

struct request {
    int grid, processors; // processors: the first this many; 0: all
};

fs::path surfacefile; // the exports' output, the same name in both processes
int requests[2], answers[2];

exportrun runsurface(const request& q) {
    return runexport(
        {"--surface", std::to_string(T), "-n", std::to_string(q.grid), "-o", surfacefile.string()},
        q.processors);
}

void startlauncher() {
    surfacefile =
        fs::temp_directory_path() / ("surface_bench." + std::to_string(getpid()) + ".ply");
    if (pipe(requests) != 0 || pipe(answers) != 0) std::exit(1);
    if (fork() != 0) {
        close(requests[0]), close(answers[1]);
        return;
    }
    // The launcher ends when the benchmark does, with its end of the pipe.
    close(requests[1]), close(answers[0]);
    for (request q; read(requests[0], &q, sizeof q) == ssize_t(sizeof q);) {
        const exportrun a = runsurface(q);
        if (write(answers[1], &a, sizeof a) != ssize_t(sizeof a)) break;
    }
    _exit(0);
}

exportrun launched(const request& q) {
    exportrun a;
    if (write(requests[1], &q, sizeof q) != ssize_t(sizeof q) ||
        read(answers[0], &a, sizeof a) != ssize_t(sizeof a))
        return {false, 0};
    return a;
}

void exportsurface(benchmark::State& state, const row& r) {
    long maxrss = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(surfacefile); // a file replaced costs the freeing of the old one's blocks
        state.ResumeTiming();
        const exportrun a = launched({r.grid, r.processors});
        if (!a.ok) {
            state.SkipWithError("the export failed");
            break;
        }
        maxrss = a.maxrss;
    }
    if (fs::exists(surfacefile)) {
        state.counters["file_MB"] = double(fs::file_size(surfacefile)) / 1e6;
        state.counters["triangles"] = double(elementcount(surfacefile, "face"));
    }
    state.counters["peak_RSS_MB"] = double(maxrss) * 1024 / 1e6;
    fs::remove(surfacefile);
}

const row rows[] = {
    {"field", field, 256, 0},           {"mesh", mesh, 256, 0},  {"export", exportsurface, 256, 0},
    {"field", field, 512, 0},           {"mesh", mesh, 512, 0},  {"export", exportsurface, 512, 0},
    {"field", field, 1024, 0},          {"mesh", mesh, 1024, 0}, {"export", exportsurface, 1024, 0},
    {"field", field, 1024, 2},          {"mesh", mesh, 1024, 2}, {"export", exportsurface, 1024, 2},
    {"export", exportsurface, 2048, 0},
};

} // namespace

int main(int argc, char** argv) {
    startlauncher();
    // Wall time is what counts: the work runs on threads, or in a process.
    // Each is long enough to be measured once a repetition.
    for (const row& r : rows)
        benchmark::RegisterBenchmark((std::string("surface/") + r.kind + "/" +
                                      std::to_string(r.grid) + "/" +
                                      (r.processors ? "2cores" : "allcores"))
                                         .c_str(),
                                     r.run, r)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
