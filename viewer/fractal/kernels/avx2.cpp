// The AVX2 build of the sampler's lane kernel with two registers in flight
// and no fused operation: the kernel for processors whose vector units are
// 128 bits wide, where a third register only waits. Built with the options
// of its row in paths.def, and called only where the processor has that
// row's features.
#include "fractal/kernels/avx2.h"

namespace {

struct avx2 : avx2lanes {
    static constexpr int registers = 2;
};

} // namespace

void sampleavx2(const samplesettings& set, samplechunk& ch) {
    samplelanes<avx2>(set, ch);
}
