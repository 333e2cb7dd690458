// Internal to the sampler: the table of AVX2 operations, four lanes per
// register, shared by the two AVX2 kernels. Included only by kernel files
// whose rows in paths.def build them for AVX2.
#pragma once

#include "fractal/kernels/lanes.h"
#include "fractal/kernels/x86lanes.h"

#include <immintrin.h>

namespace {

typedef double vd4 __attribute__((vector_size(32)));
typedef long long vl4 __attribute__((vector_size(32)));

struct avx2lanes : vectormasks<avx2lanes, vd4, vl4> {
    static constexpr int width = 4;
    static vd sqrt(vd v) { return _mm256_sqrt_pd(v); }
    static vd min(vd a, vd b) { return _mm256_min_pd(a, b); }
    static vd max(vd a, vd b) { return _mm256_max_pd(a, b); }
    static vd blend(vm m, vd a, vd b) { return _mm256_blendv_pd(b, a, m); }
    static int bits(vm m) { return _mm256_movemask_pd(m); }
    // The masks in AVX's own compares and logic: from the vector operators
    // this compiler builds the band's mask in four instructions where two do.
    static vm lt(vd a, vd b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static vm gt(vd a, vd b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static vm butnot(vm a, vm b) { return _mm256_andnot_pd(b, a); }
    static vm either(vm a, vm b) { return _mm256_or_pd(a, b); }
    static void storeint(int* p, vl v) { // the low halves of the four lanes
        const __m256i low =
            _mm256_permutevar8x32_epi32(__m256i(v), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(low));
    }
    static void storedistance(float* p, vd d) { // as floats within the positive ones
        _mm_storeu_ps(p, positivefloats(_mm256_cvtpd_ps(d)));
    }
};

} // namespace
