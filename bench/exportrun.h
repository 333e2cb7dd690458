// The exporter run as a user runs it, for the benchmarks of its clouds and
// its surfaces: how the run ended, its peak memory, and the counts in the
// header of the PLY file it wrote. The benchmark defines FOLDSCOPE_EXPORT,
// the path of the built exporter.
#pragma once

#include "launch.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The options that ask for every attribute of the orbits.
const std::vector<std::string> everyattribute = {"--attributes", "smooth,trap,planes,distance"};

struct exportrun {
    bool ok = false;
    long maxrss = 0; // KiB
};

// Runs the exporter with the options, quietly, on the first processors of
// this process (0: all of them), and waits for it. Its standard output is
// this process's standard error: the benchmark's own output is its table.
// Its peak memory counts what this process held when it started it.
inline exportrun runexport(const std::vector<std::string>& options, int processors = 0) {
    launch::Command c;
    c.argv = {FOLDSCOPE_EXPORT, "--quiet"};
    c.argv.insert(c.argv.end(), options.begin(), options.end());
    c.out = 2;
    c.processors = processors;
    const launch::Ended end = launch::Process(c).wait();
    return {end.status == 0, end.maxrss};
}

// The count on a PLY header's line "element NAME N", or -1.
inline long elementcount(const std::filesystem::path& file, const std::string& name) {
    const std::string element = "element " + name + " ";
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line) && line != "end_header";)
        if (line.rfind(element, 0) == 0) return std::stol(line.substr(element.size()));
    return -1;
}
