// The sampling paths: the plain loop and the lane kernels, in one registry
// that the sampler chooses from and the tests and benchmarks walk.
#pragma once

#include <optional>
#include <string_view>

struct samplesettings;
struct samplechunk;
using samplekernel = void (*)(const samplesettings&, samplechunk&);

struct samplingpath {
    const char* name;       // as the tests, the benchmarks and their scripts know it
    const char* features;   // processor features it needs, space-separated
    const char* processors; // the kinds of processor it is for, space-separated; none: any
    samplekernel kernel;    // the lane kernel; none for the plain loop
};

// Every path of this build: the lane kernels widest first, then the plain
// loop.
extern const samplingpath samplingpaths[];
extern const int nsamplingpaths;

// Whether the running processor has the feature, as the compiler's check
// reads it; none for a name that no row of this build names.
std::optional<bool> processorhas(std::string_view feature);

// Whether the running processor is of that kind, as the compiler's check
// reads it; none for a name that no row of this build names.
std::optional<bool> processoris(std::string_view kind);

// Whether the running processor has every feature the path needs, and is of
// one of the kinds it names, if it names any.
bool samplingsupported(const samplingpath& path);

// The path of that name in this build, or none.
const samplingpath* findsamplingpath(const char* name);

// The path a sampling takes: the one asked for where the running processor
// has it, else the first of the registry that it has (the plain loop where
// it has none).
const samplingpath& samplingpathfor(const samplingpath* asked);
