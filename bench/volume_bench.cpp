// The exporter's volumes (.vdb) run as a user runs it, each run a fresh
// process writing a file (flushed to disk and renamed): the start-up fog
// (density and escape, the window -1 .. 255) at grids of 256 to 1024, and
// the level set of the solid "escapes after iteration 8, or never" at 512 to
// 2048, within the default memory (1024 MB), and both with every attribute
// as well at the smaller grids. Wall time per export, the file's size and
// the process's peak resident memory; every row on every processor.
#include <benchmark/benchmark.h>

#include "exportrun.h"

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One row: the volume's options beside the grid, the grid, and whether
// with every attribute.
struct row {
    const char* kind;
    std::vector<std::string> options;
    int grid;
    bool attributes = false;
};

const row rows[] = {
    {"fog", {}, 256},
    {"fog", {}, 512},
    {"fog", {}, 1024},
    {"levelset", {"--surface", "8"}, 512},
    {"levelset", {"--surface", "8"}, 1024},
    {"levelset", {"--surface", "8"}, 2048},
    {"fog_attributes", {}, 256, true},
    {"fog_attributes", {}, 512, true},
    {"levelset_attributes", {"--surface", "8"}, 512, true},
    {"levelset_attributes", {"--surface", "8"}, 1024, true},
};

void exportvolume(benchmark::State& state, const row& r) {
    const fs::path file =
        fs::temp_directory_path() / ("volume_bench." + std::to_string(getpid()) + ".vdb");
    std::vector<std::string> options = r.options;
    if (r.attributes) options.insert(options.end(), everyattribute.begin(), everyattribute.end());
    options.insert(options.end(), {"-n", std::to_string(r.grid), "-o", file.string()});
    exportrun last;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file); // a file replaced costs the freeing of the old one's blocks
        state.ResumeTiming();
        last = runexport(options);
        if (!last.ok) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    if (last.ok) state.counters["file_MB"] = double(fs::file_size(file)) / 1e6;
    state.counters["peak_RSS_MB"] = double(last.maxrss) * 1024 / 1e6;
    fs::remove(file);
}

} // namespace

int main(int argc, char** argv) {
    // Wall time is what counts: the work runs in another process. Each run
    // is long enough to be measured once a repetition.
    for (const row& r : rows)
        benchmark::RegisterBenchmark(
            (std::string("volume/") + r.kind + "/" + std::to_string(r.grid) + "/allcores").c_str(),
            exportvolume, r)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
