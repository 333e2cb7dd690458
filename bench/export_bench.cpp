// The exporter run as a user runs it, each run a fresh process: the viewer's
// start-up cloud (grid 96) and the cloud of a 320 grid over the same region,
// written to a file (flushed to disk and renamed, as always) and to
// /dev/null (no disk). Wall time per export, the points, the file's size and
// the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct exportrun {
    bool ok = false;
    long maxrss = 0; // KiB
};

// Runs the exporter with the options, quietly, and waits for it.
exportrun runexport(const std::vector<std::string>& options) {
    std::vector<std::string> args = {FOLDSCOPE_EXPORT, "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, use.ru_maxrss};
}

// The vertex count in a PLY file's header.
long vertices(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line) && line != "end_header";)
        if (line.rfind("element vertex ", 0) == 0) return std::stol(line.substr(15));
    return -1;
}

void exportcloud(benchmark::State& state, int grid, const char* format, bool todisk) {
    const fs::path file = fs::temp_directory_path() / ("export_bench." + std::to_string(getpid()));
    const std::vector<std::string> options = {
        "-n", std::to_string(grid), "-f", format, "-o", todisk ? file.string() : "/dev/null"};
    exportrun last;
    for (auto _ : state) {
        last = runexport(options);
        if (!last.ok) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    if (todisk && last.ok) {
        state.counters["file_MB"] = double(fs::file_size(file)) / 1e6;
        state.counters["points"] = double(vertices(file));
    }
    state.counters["peak_RSS_MB"] = double(last.maxrss) * 1024 / 1e6;
    fs::remove(file);
}

BENCHMARK_CAPTURE(exportcloud, startup_binary_file, 96, "binary", true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(exportcloud, startup_binary_devnull, 96, "binary", false)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(exportcloud, startup_ascii_file, 96, "ascii", true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(exportcloud, grid320_binary_file, 320, "binary", true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(exportcloud, grid320_binary_devnull, 320, "binary", false)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
