// The exporter run as a user runs it, each run a fresh process: the viewer's
// start-up cloud (grid 96) and the cloud of a 320 grid over the same region,
// written to a file (flushed to disk and renamed, as always) and to
// /dev/null (no disk), and both with every attribute as well. Wall time per
// export, the points, the file's size and the process's peak resident
// memory.
#include <benchmark/benchmark.h>

#include "exportrun.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One row: the grid, the format, whether the cloud goes to a file and with
// the attributes.
struct row {
    const char* name;
    int grid;
    const char* format;
    bool todisk, attributes;
};

const row rows[] = {
    {"export/startup_binary_file", 96, "binary", true, false},
    {"export/startup_binary_devnull", 96, "binary", false, false},
    {"export/startup_ascii_file", 96, "ascii", true, false},
    {"export/grid320_binary_file", 320, "binary", true, false},
    {"export/grid320_binary_devnull", 320, "binary", false, false},
    {"export/startup_attributes_binary_file", 96, "binary", true, true},
    {"export/grid320_attributes_binary_file", 320, "binary", true, true},
};

void exportcloud(benchmark::State& state, const row& r) {
    const fs::path file = fs::temp_directory_path() / ("export_bench." + std::to_string(getpid()));
    std::vector<std::string> options = {
        "-n", std::to_string(r.grid), "-f", r.format, "-o", r.todisk ? file.string() : "/dev/null"};
    if (r.attributes) options.insert(options.end(), everyattribute.begin(), everyattribute.end());
    exportrun last;
    for (auto _ : state) {
        last = runexport(options);
        if (!last.ok) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    if (r.todisk && last.ok) {
        state.counters["file_MB"] = double(fs::file_size(file)) / 1e6;
        state.counters["points"] = double(elementcount(file, "vertex"));
    }
    state.counters["peak_RSS_MB"] = double(last.maxrss) * 1024 / 1e6;
    fs::remove(file);
}

} // namespace

int main(int argc, char** argv) {
    // Each run is a whole process: wall time is what counts.
    for (const row& r : rows)
        benchmark::RegisterBenchmark(r.name, exportcloud, r)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
