// Internal to the sampler: what the x86 tables of operations share. Included
// only by the kernel files, each built with its own instruction set's
// options, so it has internal linkage.
#pragma once

#include <cfloat>
#include <immintrin.h>

namespace {

// f kept within the positive floats: FLT_MIN below it or for what is not a
// number (the maximum takes its second operand where the first is none), and
// FLT_MAX above it.
inline __m128 positivefloats(__m128 f) {
    return _mm_min_ps(_mm_max_ps(f, _mm_set1_ps(FLT_MIN)), _mm_set1_ps(FLT_MAX));
}

} // namespace
