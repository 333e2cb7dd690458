// The SSE2 build of the sampler's lane kernel, two lanes per register, built
// and chosen as its row in paths.def says. SSE2 is part of every x86-64
// processor.
#include "fractal/kernels/lanes.h"
#include "fractal/kernels/x86lanes.h"

#include <immintrin.h>

namespace {

typedef double vd2 __attribute__((vector_size(16)));
typedef long long vl2 __attribute__((vector_size(16)));

struct sse2 : vectormasks<sse2, vd2, vl2> {
    static constexpr int width = 2, registers = 3;
    static vd sqrt(vd v) { return _mm_sqrt_pd(v); }
    static vd min(vd a, vd b) { return _mm_min_pd(a, b); }
    static vd max(vd a, vd b) { return _mm_max_pd(a, b); }
    static vd blend(vm m, vd a, vd b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static int bits(vm m) { return _mm_movemask_pd(m); }
    // The masks in SSE2's own compares and logic, as in avx2.h.
    static vm lt(vd a, vd b) { return _mm_cmplt_pd(a, b); }
    static vm gt(vd a, vd b) { return _mm_cmpgt_pd(a, b); }
    static vm butnot(vm a, vm b) { return _mm_andnot_pd(b, a); }
    static vm either(vm a, vm b) { return _mm_or_pd(a, b); }
    static void storeint(int* p, vl v) { // the low halves of the two lanes
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi32(__m128i(v), 8));
    }
    static void storedistance(float* p, vd d) { // as floats within the positive ones
        _mm_storel_pi(reinterpret_cast<__m64*>(p), positivefloats(_mm_cvtpd_ps(d)));
    }
};

} // namespace

void samplesse2(const samplesettings& set, samplechunk& ch) {
    samplelanes<sse2>(set, ch);
}
