// The kernel of avx2fma tuned for processors whose divider takes a whole
// 256-bit register as fast as half of one and whose mispredicted branches
// cost more than a register's divisions: AMD's family 19h (Zen 3; Zen 4
// takes avx512), where a register divides in 22 to 23 cycles (a square root
// and three divisions), and a branch on the band mispredicted, with the
// steps behind it, costs more wherever it goes either way about as often.
// There, once a chunk's registers have had a live lane in the band in at
// least a third of their steps (julia mode, deep zooms: about 42%; the
// start-up region: 10 to 28%), the next chunk divides every register at
// every step, on four registers in flight to cover the longer steps. Built
// with the options of its row in paths.def, and called only on those
// processors, where they have that row's features.
#include "fractal/kernels/avx2fma.h"

namespace {

struct avx2whole : avx2fma {
    static constexpr int wholefrom = 32, wholeregisters = 4;
};

} // namespace

void sampleavx2whole(const samplesettings& set, samplechunk& ch) {
    samplelanes<avx2whole>(set, ch);
}
