// The registry of sampling paths, from kernels/paths.def, and the processor
// features that decide which of them the running processor may take.
#include "fractal/paths.h"

#include <cstring>
#include <iterator>

// Each architecture's rows of paths.def are this build's; the others are
// left out.
#if FOLDSCOPE_X86_64
#define ON_x86_64(...) __VA_ARGS__
#else
#define ON_x86_64(...)
#endif
#if FOLDSCOPE_AARCH64
#define ON_aarch64(...) __VA_ARGS__
#else
#define ON_aarch64(...)
#endif

#define SAMPLINGPATH(name, arch, features)                                                         \
    ON_##arch(void sample##name(const samplesettings& set, samplechunk& ch);)
#include "fractal/kernels/paths.def"
#undef SAMPLINGPATH

const samplingpath samplingpaths[] = {
#define SAMPLINGPATH(name, arch, features) ON_##arch({#name, features, sample##name}, )
#include "fractal/kernels/paths.def"
#undef SAMPLINGPATH
    {"plain", "", nullptr},
};
const int nsamplingpaths = int(std::size(samplingpaths));

// Whether the processor has the feature. The compiler's check counts a
// feature only where the system also saves the registers it uses (for
// AVX-512 the opmask and all ZMM state, by the system's XCR0), and it
// takes only a name written out, so each one that paths.def uses has a row
// here.
static bool hasfeature(const char* name, size_t length) {
#if FOLDSCOPE_X86_64
    static const struct {
        const char* name;
        bool has;
    } features[] = {
        {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"fma", __builtin_cpu_supports("fma") != 0},
        {"avx512f", __builtin_cpu_supports("avx512f") != 0},
        {"avx512dq", __builtin_cpu_supports("avx512dq") != 0},
    };
    for (const auto& f : features)
        if (std::strlen(f.name) == length && std::strncmp(f.name, name, length) == 0) return f.has;
#endif
    (void)name, (void)length;
    return false;
}

bool samplingsupported(const samplingpath& path) {
    for (const char* f = path.features; *f;) {
        const size_t length = std::strcspn(f, " ");
        if (length && !hasfeature(f, length)) return false;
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
