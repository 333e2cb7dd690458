// avx2fma's kernel tuned for AMD's family 19h (Zen 3; Zen 4 takes avx512),
// whose divider takes a 256-bit register in the time of a 128-bit one: a
// register's square root and three divisions, about 22 cycles, cost less
// than a mispredicted branch on its band with the steps behind it. So once
// a chunk's registers have had a live lane in the band in 32% of their steps
// or more (julia mode and deep zooms, about 42%; the start-up region, 10 to
// 28%), the next chunk divides every register at every step, with four
// registers in flight to cover the longer steps (on one core: julia mode
// and a deep zoom 11% faster than avx2fma, start-up the same). Built with the
// options of its row in paths.def, and called only on those processors,
// where they have that row's features.
#include "fractal/kernels/avx2fma.h"

namespace {

struct avx2whole : avx2fma {
    // Read through lanes.h's divides, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    static constexpr int wholefrom = 32, wholeregisters = 4;
};

} // namespace

void sampleavx2whole(const samplesettings& set, samplechunk& ch) {
    samplelanes<avx2whole>(set, ch);
}
