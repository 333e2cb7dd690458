// The surface of the solid "escapes after iteration 8, or never" over the
// start-up region, at grids of 64 to 2048 on every axis: where the time
// goes. field: the planes sampled alone, in the mesher's rounds. mesh: the
// field, the mesher and the formatting, written to /dev/null. meshing: the
// mesher alone, on a field sampled beforehand, its layers dropped; formatted:
// the same with the formatting, written to /dev/null. export: the exporter
// run as a user runs it, each run a fresh process writing binary PLY to a
// file (flushed to disk and renamed), with the file's size, the triangles
// and the process's peak resident memory. Rows run on every processor, and
// some again on the first two (bench/flyingedges.py runs the rows it sets
// beside Flying Edges').
#include <benchmark/benchmark.h>

#include "exportrun.h"
#include "surfacevolume.h"
#include "fractal/field.h"
#include "fractal/fractal.h"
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

// One row of a kind at a grid, on every processor (0) or on two.
struct row {
    int grid, processors;
};

// A row's processors: samplingthreads, and on two this thread's affinity
// to the first two, which the threads it starts inherit (as the exports are
// pinned). Both are put back when the row ends.
class onprocessors {
  public:
    explicit onprocessors(int processors) {
        sched_getaffinity(0, sizeof saved, &saved);
        samplingthreads = processors;
        const cpu_set_t some = firstprocessors(processors);
        if (processors > 0) sched_setaffinity(0, sizeof some, &some);
    }
    ~onprocessors() {
        samplingthreads = 0;
        sched_setaffinity(0, sizeof saved, &saved);
    }
    onprocessors(const onprocessors&) = delete;
    onprocessors& operator=(const onprocessors&) = delete;

  private:
    cpu_set_t saved;
};

void field(benchmark::State& state, const row& r) {
    const int n = r.grid;
    const onprocessors cores(r.processors);
    setsurfacevolume(n);
    const int R = layersperround(mdel);
    const size_t area = size_t(n - 1) * size_t(n - 1);
    std::vector<uint8_t> escape(area * size_t(R));
    std::vector<float> distance(escape.size());
    for (auto _ : state)
        for (int k = 1; k < n; k += R)
            samplefield(mdel, surfaceT, k, std::min(R, n - k), escape.data(), distance.data());
    state.counters["points"] = double(area) * (n - 1);
}

[[noreturn]] void failed(const char* what) {
    std::perror(what);
    std::exit(1);
}

// The sink that formats the layers as binary PLY, written to /dev/null.
meshsink tonull(int null) {
    const surfaceoutput o = {surfaceformat::plybinary, null, null, "", failed, [](int) {}};
    return startsurface(o, meshslots(mdel));
}

void mesh(benchmark::State& state, const row& r) {
    const onprocessors cores(r.processors);
    setsurfacevolume(r.grid);
    setallcolors();
    const int null = open("/dev/null", O_WRONLY);
    uint64_t triangles = 0;
    for (auto _ : state) {
        makesurface(mdel, surfaceT, nullptr, tonull(null));
        triangles = surfacewritten().triangles;
    }
    close(null);
    state.counters["triangles"] = double(triangles);
}

// ---- the mesher alone, on a field sampled beforehand --------------------------
//
// The mesher samples its own field, a round of planes at a time. For the
// meshing and formatted rows the whole field is sampled into memory before
// the timing starts, and the linker routes the mesher's calls of samplefield
// to presampledfield (--wrap, bench/CMakeLists.txt), which copies the planes
// asked for out of it with the timer stopped. So the mesher runs as in the
// exporter, on the same planes and threads, less the sampling.

struct presampled {
    std::vector<uint8_t> escape; // the whole interior grid, in record order
    std::vector<float> distance;
    size_t area; // interior points of a plane
    benchmark::State* state;
    long planes; // handed to the mesher so far
};
presampled* replaying; // while a meshing row runs; otherwise the engine samples

} // namespace

// The engine's samplefield, and what the linker calls in its place.
void enginesamplefield(const fractal& f, int last, int iz0, int planes, uint8_t* escape,
                       float* distance) __asm__("__real_" FOLDSCOPE_SAMPLEFIELD);
void presampledfield(const fractal& f, int last, int iz0, int planes, uint8_t* escape,
                     float* distance) __asm__("__wrap_" FOLDSCOPE_SAMPLEFIELD);

void presampledfield(const fractal& f, int last, int iz0, int planes, uint8_t* escape,
                     float* distance) {
    if (!replaying) return enginesamplefield(f, last, iz0, planes, escape, distance);
    presampled& p = *replaying;
    p.state->PauseTiming();
    const size_t from = p.area * size_t(iz0 - 1), count = p.area * size_t(planes);
    std::copy_n(p.escape.data() + from, count, escape);
    std::copy_n(p.distance.data() + from, count, distance);
    p.planes += planes;
    p.state->ResumeTiming();
}

namespace {

// The mesher on the whole field of the row's grid, sampled first on every
// processor, into the sink that makesink(null) gives for each run, where
// null is /dev/null, open for writing.
void presampledrow(benchmark::State& state, const row& r, meshsink (*makesink)(int null)) {
    setsurfacevolume(r.grid);
    setallcolors();
    presampled field;
    field.area = size_t(mdel.nx - 1) * size_t(mdel.ny - 1);
    field.escape.resize(field.area * size_t(mdel.nz - 1));
    field.distance.resize(field.escape.size());
    samplefield(mdel, surfaceT, 1, mdel.nz - 1, field.escape.data(), field.distance.data());
    field.state = &state;
    const onprocessors cores(r.processors);
    const int null = open("/dev/null", O_WRONLY);
    replaying = &field;
    for (auto _ : state) {
        field.planes = 0;
        makesurface(mdel, surfaceT, nullptr, makesink(null));
        // A mesher that took its field elsewhere would be timed with its sampling.
        if (field.planes != mdel.nz - 1) {
            state.SkipWithError("the mesher did not take its planes from samplefield");
            break;
        }
    }
    replaying = nullptr;
    close(null);
}

// A sink that drops every layer.
meshsink dropped(int /*null*/) {
    return {[](const meshlayer&, uint64_t, int) {}, [](int) { return true; }, [](int) {},
            [] { std::abort(); }};
}

void meshing(benchmark::State& state, const row& r) {
    presampledrow(state, r, dropped);
}

void formatted(benchmark::State& state, const row& r) {
    presampledrow(state, r, tonull);
    state.counters["triangles"] = double(surfacewritten().triangles);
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
    return runexport({"--surface", std::to_string(surfaceT), "-n", std::to_string(q.grid), "-o",
                      surfacefile.string()},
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

// Each kind of row, with the grids it runs at on every processor and on two.
struct kind {
    const char* name;
    void (*run)(benchmark::State&, const row&);
    std::vector<int> allcores, twocores;
};

// Flying Edges is set beside the meshing, formatted and export rows, and the
// fields, at 512 and 1024 (bench/flyingedges.py); 64 is its quick check that
// nothing has rotted.
const kind kinds[] = {
    {"field", field, {64, 256, 512, 1024}, {64, 512, 1024}},
    {"mesh", mesh, {256, 512, 1024}, {1024}},
    {"meshing", meshing, {64, 512, 1024}, {64, 512, 1024}},
    {"formatted", formatted, {64, 512, 1024}, {64, 512, 1024}},
    {"export", exportsurface, {64, 256, 512, 1024, 2048}, {64, 512, 1024}},
};

void add(const kind& k, int grid, int processors) {
    benchmark::RegisterBenchmark((std::string("surface/") + k.name + "/" + std::to_string(grid) +
                                  "/" + (processors ? "2cores" : "allcores"))
                                     .c_str(),
                                 k.run, row{grid, processors})
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
}

} // namespace

int main(int argc, char** argv) {
    startlauncher();
    // Wall time is what counts: the work runs on threads, or in a process.
    // Each is long enough to be measured once a repetition.
    for (const kind& k : kinds) {
        for (int grid : k.allcores)
            add(k, grid, 0);
        for (int grid : k.twocores)
            add(k, grid, 2);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
