// The AVX2 build of the sampler's lane kernel with two registers in flight
// and no fused operation: the kernel for processors whose vector units are
// 128 bits wide, where a third register only waits. Only this file and
// avx2fma.cpp are compiled with -mavx2, and iterate calls this one
// only when the running processor has AVX and AVX2.
#include "fractal/kernels/avx2.h"

namespace {

struct avx2 : avx2lanes {
    static constexpr int registers = 2;
};

} // namespace

void sampleavx2(const samplesettings& set, samplechunk& ch) {
    samplelanes<avx2>(set, ch);
}
