// Internal to the sampler: the table of avx2fma, AVX2 with the box fold
// fused, three registers in flight, for processors with full-width 256-bit
// units. Included only by kernel files whose rows in paths.def build them
// for AVX2 and FMA.
#pragma once

#include "fractal/kernels/avx2.h"

namespace {

struct avx2fma : avx2lanes {
    static constexpr int registers = 3;
    // 2c - v in one rounding: c is v clamped to [-1, 1], so 2c is exact and
    // the fused operation rounds only where the two separate ones round, at
    // the subtraction. The one contraction in the sampler that changes no
    // result; every other operation is rounded on its own.
    static vd twiceminus(vd c, vd v) { return _mm256_fmsub_pd(c, _mm256_set1_pd(2), v); }
};

} // namespace
