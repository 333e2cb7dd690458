// The exporter run as a user runs it, for the benchmarks of its clouds and
// its surfaces: how the run ended, its peak memory, and the counts in the
// header of the PLY file it wrote. The benchmark defines FOLDSCOPE_EXPORT,
// the path of the built exporter.
#pragma once

#include "execargs.h"
#include "processors.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct exportrun {
    bool ok = false;
    long maxrss = 0; // KiB
};

// Runs the exporter with the options, quietly, on the first processors of
// this process (0: all of them), and waits for it. Its peak memory counts
// what this process held when it forked.
inline exportrun runexport(const std::vector<std::string>& options, int processors = 0) {
    std::vector<std::string> args = {FOLDSCOPE_EXPORT, "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const std::vector<char*> argv = execargs(args);
    const cpu_set_t some = firstprocessors(processors);
    const pid_t pid = fork();
    if (pid == 0) {
        if (processors > 0) sched_setaffinity(0, sizeof some, &some);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, use.ru_maxrss};
}

// The count on a PLY header's line "element NAME N", or -1.
inline long elementcount(const std::filesystem::path& file, const std::string& name) {
    const std::string element = "element " + name + " ";
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line) && line != "end_header";)
        if (line.rfind(element, 0) == 0) return std::stol(line.substr(element.size()));
    return -1;
}
