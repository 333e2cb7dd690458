// The surface inside one cell of the grid, for each of the 256 ways its eight
// corners can lie inside or outside the solid. Derived at start-up from the
// cube's faces alone: each face's contour depends only on its own four
// corners, so the cells on either side of a face agree on it.
#pragma once

#include <array>
#include <cstdint>

// Corner c of a cell lies at (c & 1, c >> 1 & 1, c >> 2 & 1) from the cell's
// lower corner; bit c of a case is set when that corner is inside.
// The twelve edges: x edges 0 to 3, y edges 4 to 7, z edges 8 to 11, each
// from its lower corner to its upper one.
extern const uint8_t edgecorners[12][2];

// A vertex of a cell's triangles: an edge 0 to 11, where the surface crosses
// it, or 12 + k, the centre of the case's loop k.
constexpr int centreref = 12;

// At most twelve edges are crossed, so loops have at most 12 points and a
// case at most 12 triangles (a fan of n points has n - 2, a centred one n).
constexpr int maxloops = 4, maxloop = 12, maxtriangles = 12;

struct cellloop {
    uint8_t n;              // edges in the loop
    uint8_t edges[maxloop]; // in order, each crossed once
    bool centred;           // closed around an added centre vertex
};

struct cellcase {
    uint8_t nloops, ntriangles;
    cellloop loops[maxloops];
    uint8_t triangles[maxtriangles][3]; // counter-clockwise seen from outside
};

// One entry per case, derived as the program starts.
extern const std::array<cellcase, 256> cells;
