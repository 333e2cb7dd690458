// The exporter's command line: what one run samples and where it writes.
#pragma once

#include "attributes.h"
#include "fractal/grid.h"

#include <array>
#include <string>

extern const char* const program; // the exporter's name, first in its messages

// One export, checked and with every default filled in.
struct request {
    std::array<double, 3> lo, hi; // region bounds in fractal space, x y z
    std::array<double, 3> seed;   // orbit start, or the added constant in julia mode
    std::array<int, 3> grid;      // grid size on each axis
    bool julia;                   // the julia variant
    int lowcut, highcut;          // iteration window, both ends exclusive
    std::string output;           // file name; "-" is standard output
    bool binary;                  // binary little-endian PLY, else ascii
    bool quiet;                   // no progress on standard error
    int surface;                  // -1: the cloud; else T, for the surface of the solid
    bool stl;                     // the surface as binary STL
    long parts;                   // keep this many of the largest parts; 0: every one
    double minvolume;             // keep the parts of at least this volume
    double memory;                // bytes a surface or a volume may take
    bool vdb;                     // a volume (.vdb): the cloud's fog, or the surface's level set
    bool colour;                  // the fog's colour grid
    bool half;                    // the volume's floats saved as half floats
    attributeset attributes;      // the orbits' attributes written beside the escape
    colouring colourby;           // what a PLY's vertex colours show
};

// Reads and checks the command line. Help and version end the program here
// with status 0 (1 if they cannot be written), bad input with a message and
// status 2.
request parse(int argc, char** argv);

// The region, grid and orbit the request samples, with the viewer's scale,
// bailout and iteration limit.
samplegrid gridof(const request& r);

// What an export says when nothing is left of the request: no grid point in
// its window, or with --surface an empty solid.
std::string nothingleft(const request& r);

// Bad input: says what is wrong and ends the program with status 2.
[[noreturn]] void refuse(const std::string& why);
