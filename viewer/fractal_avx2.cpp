// The AVX2 build of the sampler's lane kernel, four lanes per register. Only
// this file is compiled with -mavx2, and iterate calls it only when the
// running processor has AVX2.
#include "fractal_lanes.h"

#include <immintrin.h>

namespace {

struct avx2 {
    typedef double vd __attribute__((vector_size(32)));
    static constexpr int width = 4, registers = 2;
    static vd sqrt(vd v) { return _mm256_sqrt_pd(v); }
    static vd min(vd a, vd b) { return _mm256_min_pd(a, b); }
    static vd max(vd a, vd b) { return _mm256_max_pd(a, b); }
    static vd orr(vd a, vd b) { return _mm256_or_pd(a, b); }
    static vd andnot(vd a, vd b) { return _mm256_andnot_pd(a, b); } // ~a & b
    static vd blend(vd m, vd a, vd b) { return _mm256_blendv_pd(b, a, m); }
    static int bits(vd m) { return _mm256_movemask_pd(m); }
    typedef long long vl __attribute__((vector_size(32)));
    static void storeint(int* p, vl v) { // the low halves of the four lanes
        const __m256i low =
            _mm256_permutevar8x32_epi32(__m256i(v), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(low));
    }
};

} // namespace

void sampleavx2(samplechunk& ch) {
    samplelanes<avx2>(ch);
}
