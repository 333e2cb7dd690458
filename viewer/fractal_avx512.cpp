// The AVX-512 build of the sampler's lane kernel: eight lanes per register,
// three registers in flight, masks in mask registers, the division only in
// the lanes of the band and the box fold fused. Compiled with -mavx512f
// -mfma; iterate calls it only when the running processor has AVX, AVX2, FMA
// and AVX-512F, and the system saves the opmask and the full ZMM state.
#include "fractal_lanes.h"

// This compiler's AVX-512 intrinsics leave the unused source of their
// unmasked forms undefined on purpose, which it then warns about.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace {

struct avx512 {
    using vd = __m512d;
    using vl = __m512i;
    using vm = __mmask8;
    static constexpr int width = 8, registers = 3;
    static vd sqrt(vd v) { return _mm512_sqrt_pd(v); }
    static vd min(vd a, vd b) { return _mm512_min_pd(a, b); }
    static vd max(vd a, vd b) { return _mm512_max_pd(a, b); }
    static vm lt(vd a, vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static vm gt(vd a, vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static vm butnot(vm a, vm b) { return vm(a & ~b); }
    static vm either(vm a, vm b) { return vm(a | b); }
    static int bits(vm m) { return m; }
    static vd blend(vm m, vd a, vd b) { return _mm512_mask_blend_pd(m, b, a); }
    // The divider takes as long per lane whatever the register's width, and
    // the lanes of the band mostly sit together: each half of the register
    // with a live lane in the band divides on its own.
    static void bandfold(vm band, int live, vd s, vd& zx, vd& zy, vd& zz) {
        if (live & 0x0f) bandhalf<0>(band, s, zx, zy, zz);
        if (live & 0xf0) bandhalf<1>(band, s, zx, zy, zz);
    }
    template <int H> static void bandhalf(vm band, vd s, vd& zx, vd& zy, vd& zz) {
        const __m256d r = _mm256_sqrt_pd(_mm512_extractf64x4_pd(s, H));
        const __m256d q = r * r;
        const vm half = vm(band & (H ? 0xf0 : 0x0f));
        zx = _mm512_mask_blend_pd(half, zx,
                                  _mm512_insertf64x4(zx, _mm512_extractf64x4_pd(zx, H) / q, H));
        zy = _mm512_mask_blend_pd(half, zy,
                                  _mm512_insertf64x4(zy, _mm512_extractf64x4_pd(zy, H) / q, H));
        zz = _mm512_mask_blend_pd(half, zz,
                                  _mm512_insertf64x4(zz, _mm512_extractf64x4_pd(zz, H) / q, H));
    }
    static vl countin(vl count, vm m) {
        return _mm512_mask_add_epi64(count, m, count, _mm512_set1_epi64(1));
    }
    static vl minusin(int n, vl count, vm m) {
        return _mm512_maskz_sub_epi64(m, _mm512_set1_epi64(n), count);
    }
    // 2c - v in one rounding: c is v clamped to [-1, 1], so 2c is exact and
    // the fused operation rounds only where the two separate ones round, at
    // the subtraction. The one contraction in the sampler that changes no
    // result; every other operation is rounded on its own.
    static vd twiceminus(vd c, vd v) { return _mm512_fmsub_pd(c, _mm512_set1_pd(2), v); }
    static void storeint(int* p, vl v) { // the low halves of the eight lanes
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi64_epi32(v));
    }
};

} // namespace

void sampleavx512(const samplesettings& set, samplechunk& ch) {
    samplelanes<avx512>(set, ch);
}
