// The registry of sampling paths, from the rows of kernels/paths.def for the
// architecture built for, and the processor features that decide which of
// them the running processor may take.
#include "fractal/paths.h"

#include <cstring>
#include <iterator>
#include <vector>

// The build makes buildpaths.def from paths.def (cmake/samplingpaths.cmake):
// this architecture's rows, SAMPLINGPATH(name, "features", "processors"),
// and each feature and processor they name, SAMPLINGFEATURE("feature") and
// SAMPLINGPROCESSOR("processor").
#define SAMPLINGFEATURE(feature)
#define SAMPLINGPROCESSOR(kind)
#define SAMPLINGPATH(name, features, processors)                                                   \
    void sample##name(const samplesettings& set, samplechunk& ch);
#include "buildpaths.def"
#undef SAMPLINGPATH

const samplingpath samplingpaths[] = {
#define SAMPLINGPATH(name, features, processors) {#name, features, processors, sample##name},
#include "buildpaths.def"
#undef SAMPLINGPATH
    {"plain", "", "", nullptr},
};
#undef SAMPLINGPROCESSOR
#undef SAMPLINGFEATURE
const int nsamplingpaths = int(std::size(samplingpaths));

namespace {

struct answer {
    std::string_view name;
    bool has;
};

std::optional<bool> answerfor(const std::vector<answer>& answers, std::string_view name) {
    for (const answer& a : answers)
        if (a.name == name) return a.has;
    return std::nullopt;
}

// Whether f(name) holds for every name of the space-separated list (all) or
// for one of them (any); an empty list holds either way.
template <class F> bool eachof(const char* list, bool all, F f) {
    bool none = true;
    for (const char* p = list; *p;) {
        const size_t length = std::strcspn(p, " ");
        if (length) {
            if (f(std::string_view(p, length)) != all) return !all;
            none = false;
        }
        p += length + (p[length] == ' ');
    }
    return all || none;
}

// The compiler's checks, for every feature and kind of processor the rows
// name: a feature counts only where the system also saves the registers it
// uses (for AVX-512 the opmask and all ZMM state, by the system's XCR0), and
// a kind is read from the processor's vendor, family and model. Each check
// takes only a name written out and rejects one it does not know, so each
// name of the rows is written out here by the build, which stops at a name
// that is none.
#define SAMPLINGPATH(name, features, processors)
#define SAMPLINGFEATURE(name) {name, __builtin_cpu_supports(name) != 0},
#define SAMPLINGPROCESSOR(name)
std::vector<answer> featureanswers() {
    return {
#include "buildpaths.def"
    };
}
#undef SAMPLINGPROCESSOR
#undef SAMPLINGFEATURE
#define SAMPLINGFEATURE(name)
#define SAMPLINGPROCESSOR(name) {name, __builtin_cpu_is(name) != 0},
std::vector<answer> kindanswers() {
    return {
#include "buildpaths.def"
    };
}
#undef SAMPLINGPROCESSOR
#undef SAMPLINGFEATURE
#undef SAMPLINGPATH

} // namespace

std::optional<bool> processorhas(std::string_view feature) {
    static const std::vector<answer> answers = featureanswers();
    return answerfor(answers, feature);
}

std::optional<bool> processoris(std::string_view kind) {
    static const std::vector<answer> answers = kindanswers();
    return answerfor(answers, kind);
}

bool samplingsupported(const samplingpath& path) {
    return eachof(path.features, true,
                  [](std::string_view f) { return processorhas(f).value_or(false); }) &&
           eachof(path.processors, false,
                  [](std::string_view k) { return processoris(k).value_or(false); });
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
