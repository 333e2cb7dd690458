// The surface of the solid "escapes after iteration 8, or never" over the
// start-up region, at grids of 64 to 2048 on every axis: where the time goes.
// field: the planes sampled alone, in rounds as the mesher takes them;
// field_attributes: the same with the orbits' attributes beside (and both
// on each sampling path on one core, field_<path>). mesh:
// the field, the mesher and the formatting, written to /dev/null. meshing:
// the mesher alone, on a field sampled beforehand, its bands dropped;
// formatted: the same with the formatting, written to /dev/null. export: the
// exporter run as a user runs it, each run a fresh process writing binary
// PLY to a file (flushed to disk and renamed), with the file's size, the
// triangles and the process's peak resident memory; for the julia solid
// too, and with every attribute as well (export_attributes). Rows run on every processor, and some
// again on the first two (bench/flyingedges.py runs the rows it sets beside Flying Edges').
#include <benchmark/benchmark.h>

#include "exportrun.h"
#include "fractal/field.h"
#include "fractal/paths.h"
#include "render/palette.h"
#include "surface/mesh.h"
#include "surface/write.h"
#include "surfacevolume.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The mesher's memory in every row but the exports' (which take the
// exporter's own).
constexpr double memory = 1024e6;

class launcher;

// One row: its grid, on every processor (0) or on the first two, of the
// start-up solid or the julia solid (whose surface is seven times larger),
// with the attributes or without.
struct row {
    int grid, processors;
    bool julia, attributes;
};

// A row's processors: samplingthreads, and on two this thread's affinity to
// the first two, which the threads it starts inherit (as the exports are
// pinned). Both are put back when the row ends.
class onprocessors {
  public:
    explicit onprocessors(int processors) {
        sched_getaffinity(0, sizeof saved, &saved);
        samplingthreads = processors;
        const cpu_set_t some = launch::firstprocessors(processors);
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

void samplefieldrow(benchmark::State& state, const row& r) {
    const onprocessors cores(r.processors);
    const samplegrid g = surfacevolume(r.grid);
    const int n = r.grid;
    const int R = std::clamp(int(16e6 / double(g.planepoints())), 1, n - 1);
    const size_t area = size_t(g.planepoints());
    std::vector<uint8_t> escape(area * size_t(R));
    std::vector<float> distance(escape.size());
    std::vector<orbitattributes> attributes(r.attributes ? escape.size() : 0);
    for (auto _ : state)
        for (int k = 1; k < n; k += R)
            samplefield(g, surfaceT, k, std::min(R, n - k), escape.data(), distance.data(),
                        r.attributes ? attributes.data() : nullptr);
    state.counters["points"] = double(g.points());
}

void field(benchmark::State& state, const row& r, launcher& /*exports*/) {
    samplefieldrow(state, r);
}

// The field on one core, on each sampling path of the build, with the
// attributes and without: the attributes' cost where no other thread shares
// the memory.
void fieldonpath(benchmark::State& state, const samplingpath& path, bool attributes) {
    if (!samplingsupported(path)) {
        state.SkipWithError("the processor lacks the path");
        return;
    }
    sampling = &path;
    samplefieldrow(state, {160, 1, false, attributes});
    sampling = nullptr;
}

// A writer of binary PLY to /dev/null; not finished, since /dev/null cannot
// give the faces back to be appended.
struct tonull {
    int null = open("/dev/null", O_WRONLY);
    surfacewriter writer{{surfaceformat::plybinary, null, null, ""},
                         [](const meshcounts&, uint64_t) {}};
    tonull() { writer.start(); }
    ~tonull() { close(null); }
    tonull(const tonull&) = delete;
    tonull& operator=(const tonull&) = delete;
};

void mesh(benchmark::State& state, const row& r, launcher& /*exports*/) {
    const onprocessors cores(r.processors);
    const samplegrid g = surfacevolume(r.grid);
    setallcolors();
    uint64_t triangles = 0;
    for (auto _ : state) {
        tonull out;
        meshcounts whole{};
        makesurface(g, {surfaceT, nullptr, memory}, out.writer.sink(), whole);
        triangles = whole.triangles;
    }
    state.counters["triangles"] = double(triangles);
}

// ---- the mesher alone, on a field sampled beforehand --------------------------
//
// The whole field is sampled into memory before the timing starts, and the
// mesher takes its planes from there (a fieldsource), with the timer
// stopped while they are copied. So the mesher runs as in the exporter, on
// the same planes and threads, less the sampling.

struct presampled {
    std::vector<uint8_t> escape; // the whole interior grid, in record order
    std::vector<float> distance;
    size_t area; // interior points of a plane
    benchmark::State* state;

    static void sample(void* from, int iz0, int planes, uint8_t* escape, float* distance) {
        presampled& p = *static_cast<presampled*>(from);
        p.state->PauseTiming();
        const size_t at = p.area * size_t(iz0 - 1), count = p.area * size_t(planes);
        std::copy_n(p.escape.data() + at, count, escape);
        std::copy_n(p.distance.data() + at, count, distance);
        p.state->ResumeTiming();
    }
};

// A sink that drops every band.
const meshsink dropped = {nullptr,
                          false,
                          false,
                          [](void*, meshband&) {},
                          [](void*, const meshband*, int) {},
                          [](void*, const meshcounts&) {}};

// The mesher on the whole field of the row's grid, sampled first on every
// processor, into the sink: dropped, or formatted to /dev/null.
void presampledrow(benchmark::State& state, const row& r, bool formatting) {
    const samplegrid g = surfacevolume(r.grid);
    setallcolors();
    presampled whole;
    whole.area = size_t(g.planepoints());
    whole.escape.resize(size_t(g.points()));
    whole.distance.resize(whole.escape.size());
    samplefield(g, surfaceT, 1, g.n[2] - 1, whole.escape.data(), whole.distance.data());
    whole.state = &state;
    const onprocessors cores(r.processors);
    uint64_t triangles = 0;
    for (auto _ : state) {
        tonull out;
        meshcounts counts{};
        const surfaceoptions o = {surfaceT, nullptr, memory, {&whole, presampled::sample}};
        makesurface(g, o, formatting ? out.writer.sink() : dropped, counts);
        triangles = counts.triangles;
    }
    state.counters["triangles"] = double(triangles);
}

void meshing(benchmark::State& state, const row& r, launcher& /*exports*/) {
    presampledrow(state, r, false);
}

void formatted(benchmark::State& state, const row& r, launcher& /*exports*/) {
    presampledrow(state, r, true);
}

// ---- the exports' launcher ---------------------------------------------------
//
// A child's peak memory counts what the process that started it held then
// (the system carries the high-water mark across exec), and the field and
// mesh rows leave this process holding hundreds of megabytes. So the exports
// are started by a second instance of this program, started before any row
// runs (surface_bench --launcher FILE): it takes each request on its
// standard input, runs the export into FILE and answers on its standard
// output with how it ended and its peak memory (an exportrun).

const std::string launcherflag = "--launcher";

struct request {
    int grid, processors; // processors: the first this many; 0: all
    bool julia, attributes;
};

// The launcher's side, until the benchmark closes its requests.
int servelaunches(const fs::path& file) {
    for (request q; read(0, &q, sizeof q) == ssize_t(sizeof q);) {
        std::vector<std::string> options = {"--surface", std::to_string(surfaceT),
                                            "-n",        std::to_string(q.grid),
                                            "-o",        file.string()};
        if (q.julia) options.push_back("--julia");
        if (q.attributes)
            options.insert(options.end(), everyattribute.begin(), everyattribute.end());
        const exportrun a = runexport(options, q.processors);
        if (write(1, &a, sizeof a) != ssize_t(sizeof a)) return 1;
    }
    return 0;
}

// The benchmark's side: the launcher, and the file its exports write.
class launcher {
  public:
    explicit launcher(const fs::path& file)
        : file(file), requests(launch::makepipe()), answers(launch::makepipe()),
          process(command(file, requests, answers)) {
        requests.read.reset();
        answers.write.reset();
    }
    ~launcher() {
        requests.write.reset(); // which ends it
        process.wait();
    }
    launcher(const launcher&) = delete;
    launcher& operator=(const launcher&) = delete;

    exportrun run(const request& q) const {
        exportrun a;
        if (write(requests.write.get(), &q, sizeof q) != ssize_t(sizeof q) ||
            read(answers.read.get(), &a, sizeof a) != ssize_t(sizeof a))
            return {false, 0};
        return a;
    }

    const fs::path file;

  private:
    static launch::Command command(const fs::path& file, const launch::Pipe& requests,
                                   const launch::Pipe& answers) {
        launch::Command c;
        c.argv = {"/proc/self/exe", launcherflag, file.string()};
        c.in = requests.read.get();
        c.out = answers.write.get();
        return c;
    }
    launch::Pipe requests, answers;
    launch::Process process;
};

void exportsurface(benchmark::State& state, const row& r, launcher& exports) {
    long maxrss = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(exports.file); // a file replaced costs the freeing of the old one's blocks
        state.ResumeTiming();
        const exportrun a = exports.run({r.grid, r.processors, r.julia, r.attributes});
        if (!a.ok) {
            state.SkipWithError("the export failed");
            break;
        }
        maxrss = a.maxrss;
    }
    if (fs::exists(exports.file)) {
        state.counters["file_MB"] = double(fs::file_size(exports.file)) / 1e6;
        state.counters["triangles"] = double(elementcount(exports.file, "face"));
    }
    state.counters["peak_RSS_MB"] = double(maxrss) * 1024 / 1e6;
    fs::remove(exports.file);
}

// Each kind of row, with the grids it runs at on every processor and on two.
struct kind {
    const char* name;
    void (*run)(benchmark::State&, const row&, launcher&);
    std::vector<int> allcores, twocores;
    bool julia = false, attributes = false;
};

// Flying Edges is set beside the meshing, formatted and export rows, and the
// fields, at 512 and 1024 (bench/flyingedges.py); 64 is its quick check that
// nothing has rotted. The julia solid's exports show that memory does not
// follow the surface.
const kind kinds[] = {
    {"field", field, {64, 256, 512, 1024}, {64, 512, 1024}},
    {"field_attributes", field, {64, 256, 512, 1024}, {64, 512, 1024}, false, true},
    {"mesh", mesh, {256, 512, 1024}, {1024}},
    {"meshing", meshing, {64, 512, 1024}, {64, 512, 1024}},
    {"formatted", formatted, {64, 512, 1024}, {64, 512, 1024}},
    {"export", exportsurface, {64, 256, 512, 1024, 2048}, {64, 512, 1024}},
    {"export", exportsurface, {1024, 2048}, {}, true},
    {"export_attributes", exportsurface, {64, 256, 512, 1024}, {}, false, true},
};

void add(const kind& k, int grid, int processors, launcher& exports) {
    const std::string name = std::string("surface/") + k.name + (k.julia ? "/julia/" : "/") +
                             std::to_string(grid) + "/" + (processors ? "2cores" : "allcores");
    const row r = {grid, processors, k.julia, k.attributes};
    benchmark::RegisterBenchmark(name.c_str(),
                                 [&k, &exports, r](benchmark::State& s) { k.run(s, r, exports); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && argv[1] == launcherflag) return servelaunches(argv[2]);
    launcher exports(fs::temp_directory_path() /
                     ("surface_bench." + std::to_string(getpid()) + ".ply"));
    // Wall time is what counts: the work runs on threads, or in a process.
    // Each is long enough to be measured once a repetition.
    for (const kind& k : kinds) {
        for (int grid : k.allcores)
            add(k, grid, 0, exports);
        for (int grid : k.twocores)
            add(k, grid, 2, exports);
    }
    for (int p = 0; p < nsamplingpaths; p++)
        for (bool attributes : {false, true}) {
            const samplingpath& path = samplingpaths[p];
            const std::string name = std::string("surface/field") +
                                     (attributes ? "_attributes_" : "_") + path.name + "/160/1core";
            benchmark::RegisterBenchmark(
                name.c_str(),
                [&path, attributes](benchmark::State& s) { fieldonpath(s, path, attributes); })
                ->Iterations(3)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
