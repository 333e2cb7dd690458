// Rows of one-byte flags (0 or 1) handled eight at a time in a 64-bit word,
// for the surface and the level set: the solid's points from their escapes,
// and the points beside a change. Written in plain word arithmetic, it is
// fast in any build (the shipped -O2 makes no vector code of byte loops).
#pragma once

#include <cstdint>
#include <cstring>

// Eight flags, one a byte, from p on.
inline uint64_t eightat(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// 1 in each byte of w that is 0, else 0: the low seven bits of each byte
// added to seven ones carry into its top bit unless all are 0, and its own
// top bit joins them; no byte carries into the next.
inline uint64_t zerobytes(uint64_t w) {
    constexpr uint64_t low = 0x7f7f7f7f7f7f7f7f;
    return ~(((w & low) + low) | w | low) >> 7;
}

// The solid's flags of a row of points from their escapes: 1 where the
// orbit did not escape (0), else 0.
inline void solidrow(const uint8_t* escapes, int length, uint8_t* out) {
    int j = 0;
    for (; j + 8 <= length; j += 8) {
        const uint64_t zeros = zerobytes(eightat(escapes + j));
        std::memcpy(out + j, &zeros, sizeof zeros);
    }
    for (; j < length; j++)
        out[j] = escapes[j] == 0;
}
