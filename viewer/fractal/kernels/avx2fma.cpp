// The AVX2 build of the sampler's lane kernel with three registers in flight
// and the box fold fused, for processors with full-width 256-bit units.
// Built with the options of its row in paths.def, and called only where the
// processor has that row's features.
#include "fractal/kernels/avx2fma.h"

void sampleavx2fma(const samplesettings& set, samplechunk& ch) {
    samplelanes<avx2fma>(set, ch);
}
