// What the exporter's files share: numbers as text that reads back exactly,
// little-endian binary whatever the processor, and the comment lines that
// say how a PLY file was made.
#pragma once

#include "fractal/grid.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A number as the shortest text that reads back as exactly that value.
template <typename T> std::string text(T v) {
    char buf[32];
    return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

std::string triplet(const double v[3]);

// Little-endian stores. Written out byte by byte, as here, the compiler
// makes one store of each on a little-endian processor (as a loop it does
// not).
inline char* put32(char* at, uint32_t v) {
    at[0] = char(v), at[1] = char(v >> 8), at[2] = char(v >> 16), at[3] = char(v >> 24);
    return at + 4;
}
inline char* putfloat(char* at, float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return put32(at, b);
}
inline char* putdouble(char* at, double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    at[0] = char(b), at[1] = char(b >> 8), at[2] = char(b >> 16), at[3] = char(b >> 24);
    at[4] = char(b >> 32), at[5] = char(b >> 40), at[6] = char(b >> 48), at[7] = char(b >> 56);
    return at + 8;
}

// The comment lines that open a PLY header, each with its newline: the
// program and its version, the mode and seed, the region and grid, every
// value exactly, so that the command can be given again; then the file's
// own lines.
std::string plycomments(const samplegrid& g, const std::vector<std::string>& own);
