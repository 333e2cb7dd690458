// The registry of sampling paths, from the rows of kernels/paths.def for the
// architecture built for, and the processor features that decide which of
// them the running processor may take.
#include "fractal/paths.h"

#include <cstring>
#include <iterator>
#include <vector>

// The build makes buildpaths.def from paths.def (cmake/samplingpaths.cmake):
// this architecture's rows, SAMPLINGPATH(name, "features"), and each feature
// they name, SAMPLINGFEATURE("feature").
#define SAMPLINGFEATURE(feature)
#define SAMPLINGPATH(name, features) void sample##name(const samplesettings& set, samplechunk& ch);
#include "buildpaths.def"
#undef SAMPLINGPATH

const samplingpath samplingpaths[] = {
#define SAMPLINGPATH(name, features) {#name, features, sample##name},
#include "buildpaths.def"
#undef SAMPLINGPATH
    {"plain", "", nullptr},
};
#undef SAMPLINGFEATURE
const int nsamplingpaths = int(std::size(samplingpaths));

// The compiler's check counts a feature only where the system also saves the
// registers it uses (for AVX-512 the opmask and all ZMM state, by the
// system's XCR0). It takes only a name written out and rejects one it does
// not know, so each feature of the rows is written out here by the build,
// which stops at a name that is none.
std::optional<bool> processorhas(std::string_view feature) {
    struct answer {
        std::string_view name;
        bool has;
    };
    static const std::vector<answer> answers = {
#define SAMPLINGPATH(name, features)
#define SAMPLINGFEATURE(name) {name, __builtin_cpu_supports(name) != 0},
#include "buildpaths.def"
#undef SAMPLINGFEATURE
#undef SAMPLINGPATH
    };
    for (const answer& a : answers)
        if (a.name == feature) return a.has;
    return std::nullopt;
}

bool samplingsupported(const samplingpath& path) {
    for (const char* f = path.features; *f;) {
        const size_t length = std::strcspn(f, " ");
        if (length && !processorhas({f, length}).value_or(false)) return false;
        f += length + (f[length] == ' ');
    }
    return true;
}

const samplingpath* findsamplingpath(const char* name) {
    for (const samplingpath& p : samplingpaths)
        if (std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

const samplingpath& samplingpathfor(const samplingpath* asked) {
    if (asked && samplingsupported(*asked)) return *asked;
    int k = 0;
    while (!samplingsupported(samplingpaths[k]))
        k++;
    return samplingpaths[k];
}
