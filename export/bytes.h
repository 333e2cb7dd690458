// What the exporter's files and foldscope-follow's lines share: numbers as text
// that reads back exactly; and the files' little-endian binary whatever the
// processor.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

// A number as the shortest text that reads back as exactly that value.
template <typename T> std::string text(T v) {
    char buf[32];
    return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

// Three numbers as text, each as it reads back exactly, apart by spaces.
inline std::string triplet(const double v[3]) {
    return text(v[0]) + " " + text(v[1]) + " " + text(v[2]);
}

// Little-endian stores. Written out byte by byte, as here, the compiler
// makes one store of each on a little-endian processor (as a loop it does
// not).
inline char* put16(char* at, uint16_t v) {
    at[0] = char(v), at[1] = char(v >> 8);
    return at + 2;
}
inline char* put32(char* at, uint32_t v) {
    at[0] = char(v), at[1] = char(v >> 8), at[2] = char(v >> 16), at[3] = char(v >> 24);
    return at + 4;
}
inline char* put64(char* at, uint64_t b) {
    at[0] = char(b), at[1] = char(b >> 8), at[2] = char(b >> 16), at[3] = char(b >> 24);
    at[4] = char(b >> 32), at[5] = char(b >> 40), at[6] = char(b >> 48), at[7] = char(b >> 56);
    return at + 8;
}
inline char* putfloat(char* at, float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return put32(at, b);
}
inline char* putdouble(char* at, double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return put64(at, b);
}

// n floats, little-endian.
inline char* putfloats(char* at, const float* v, int n) {
    for (int k = 0; k < n; k++)
        at = putfloat(at, v[k]);
    return at;
}

// The longest text of a float as putfloattexts writes it, with its space.
constexpr size_t floattextbytes = 16;

// n floats as text, each after a space, as it reads back exactly.
inline char* putfloattexts(char* at, const float* v, int n) {
    for (int k = 0; k < n; k++) {
        *at++ = ' ';
        at = std::to_chars(at, at + floattextbytes - 1, v[k]).ptr;
    }
    return at;
}
