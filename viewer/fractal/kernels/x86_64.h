// Internal to the sampler, included by machine.h alone, which says what each
// of these does: x86-64's stores of the slab driver and its spin hint, in
// SSE2, which every x86-64 processor has.
#pragma once

#include <immintrin.h>

inline int keepsixteens(const int* escape, int n, int lowest, uint8_t* escapes) {
    const __m128i below = _mm_set1_epi32(lowest + 1), zero = _mm_setzero_si128();
    __m128i zeros = zero; // the 0 bytes so far, summed in each half
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        __m128i l[4];
        for (int q = 0; q < 4; q++) {
            const int* four = escape + k + 4 * size_t(q);
            l[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four));
            l[q] = _mm_andnot_si128(_mm_cmplt_epi32(l[q], below), l[q]);
        }
        const __m128i bytes =
            _mm_packus_epi16(_mm_packs_epi32(l[0], l[1]), _mm_packs_epi32(l[2], l[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(escapes + k), bytes);
        const __m128i ones = _mm_sub_epi8(zero, _mm_cmpeq_epi8(bytes, zero)); // 1 for each 0
        zeros = _mm_add_epi64(zeros, _mm_sad_epu8(ones, zero));
    }
    return k - _mm_cvtsi128_si32(zeros) - _mm_cvtsi128_si32(_mm_srli_si128(zeros, 8));
}

struct rowshare {
    __m128 xz;     // x, z, x, z
    __m128i alpha; // in every lane
};

inline rowshare rowof(float x, float z, uint8_t alpha) {
    return {_mm_setr_ps(x, z, x, z), _mm_set1_epi32(alpha)};
}

// Four 16-byte stores, each the row's x and z interleaved with a record's y
// and its word of alpha and iteration.
inline void putfour(point* to, const rowshare& row, int iy, uint32_t escapes) {
    const __m128 y = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(iy), _mm_setr_epi32(0, 1, 2, 3)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i iter =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(escapes)), zero), zero);
    const __m128 word = _mm_castsi128_ps(_mm_or_si128(row.alpha, _mm_slli_epi32(iter, 8)));
    const __m128 yw01 = _mm_unpacklo_ps(y, word), yw23 = _mm_unpackhi_ps(y, word);
    _mm_storeu_ps(reinterpret_cast<float*>(to), _mm_unpacklo_ps(row.xz, yw01));
    _mm_storeu_ps(reinterpret_cast<float*>(to + 1), _mm_unpackhi_ps(row.xz, yw01));
    _mm_storeu_ps(reinterpret_cast<float*>(to + 2), _mm_unpacklo_ps(row.xz, yw23));
    _mm_storeu_ps(reinterpret_cast<float*>(to + 3), _mm_unpackhi_ps(row.xz, yw23));
}

// Streamed stores, four to a line.
inline void streamline(char* to, const char* from) {
    for (int k = 0; k < linebytes; k += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + k),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(from + k)));
}

// Streamed stores are not ordered with the others: they must be out before
// the slabs count as written.
inline void streamfence() {
    _mm_sfence();
}

// The pause instruction.
inline void relax() {
    _mm_pause();
}
