// Writing a surface as it is meshed: binary or ascii PLY with indexed,
// coloured vertices, or binary STL. PLY lists its vertices before its faces,
// with both counts in its header, and STL its triangle count before them:
// the vertices (or STL's triangles) go to the output as they come, PLY's
// faces to a second file beside it that is appended at the end, and the
// header, of a length fixed in advance, is written again with the counts.
#pragma once

#include "surface/mesh.h"

#include <cstdint>
#include <string>

enum class surfaceformat { plybinary, plyascii, stl };

// Where the surface goes, what to do when a write fails (never returns)
// and what to tell after each round of layers. faces is the second file,
// for PLY only.
struct surfaceoutput {
    surfaceformat format;
    int out, faces;
    std::string comments; // PLY comment lines, each with its newline; STL's header text
    void (*failed)(const char* what);
    void (*progress)(int layers);
};

// Writes the header with its counts still 0 and gives the sink that writes
// the layers of rounds of that many slots.
meshsink startsurface(const surfaceoutput& o, int slots);

// Counts so far.
struct surfacecounts {
    uint64_t vertices, triangles, bytes;
};
surfacecounts surfacewritten();

// Appends PLY's faces, and writes the header's counts.
void finishsurface();
