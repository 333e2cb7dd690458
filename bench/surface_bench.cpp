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

class launcher;

// One row of a kind at a grid, on every processor (0) or on two, of the
// start-up solid or the julia solid (whose surface is seven times larger).
struct row {
    const char* kind;
    void (*run)(benchmark::State&, const row&, launcher&);
    int grid, processors;
    bool julia = false;
};

void field(benchmark::State& state, const row& r, launcher& /*exports*/) {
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

void mesh(benchmark::State& state, const row& r, launcher& /*exports*/) {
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
    bool julia;
};

// The launcher's side, until the benchmark closes its requests.
int servelaunches(const fs::path& file) {
    for (request q; read(0, &q, sizeof q) == ssize_t(sizeof q);) {
        std::vector<std::string> options = {
            "--surface", std::to_string(T), "-n", std::to_string(q.grid), "-o", file.string()};
        if (q.julia) options.push_back("--julia");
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
        const exportrun a = exports.run({r.grid, r.processors, r.julia});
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

const row rows[] = {
    {"field", field, 256, 0},
    {"mesh", mesh, 256, 0},
    {"export", exportsurface, 256, 0},
    {"field", field, 512, 0},
    {"mesh", mesh, 512, 0},
    {"export", exportsurface, 512, 0},
    {"field", field, 1024, 0},
    {"mesh", mesh, 1024, 0},
    {"export", exportsurface, 1024, 0},
    {"field", field, 1024, 2},
    {"mesh", mesh, 1024, 2},
    {"export", exportsurface, 1024, 2},
    {"export", exportsurface, 2048, 0},
    {"export", exportsurface, 1024, 0, true},
    {"export", exportsurface, 2048, 0, true},
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && argv[1] == launcherflag) return servelaunches(argv[2]);
    launcher exports(fs::temp_directory_path() /
                     ("surface_bench." + std::to_string(getpid()) + ".ply"));
    // Wall time is what counts: the work runs on threads, or in a process.
    // Each is long enough to be measured once a repetition.
    for (const row& r : rows)
        benchmark::RegisterBenchmark(
            (std::string("surface/") + r.kind + (r.julia ? "/julia/" : "/") +
             std::to_string(r.grid) + "/" + (r.processors ? "2cores" : "allcores"))
                .c_str(),
            [&exports, r](benchmark::State& state) { r.run(state, r, exports); })
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
