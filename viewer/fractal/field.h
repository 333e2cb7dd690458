// The field a surface or a volume is made from: for every interior grid point
// of a slab of planes, the iteration its orbit escaped at and the size of the
// distance estimate at the orbit's end, and on request what the orbit did on
// its way. Unlike iterate it keeps every point, whatever the iteration
// window, and holds only the planes asked for.
#pragma once

#include "fractal/grid.h"

#include <cstdint>

// What an orbit did on its way, for colouring: each value the float nearest
// to its plain double-precision reading, over the points z_1 .. z_e the
// orbit reached after each iteration up to and with the one it escaped at
// (to the last iteration where it did not escape).
struct orbitattributes {
    // The escape iteration e as a fractional count, continuous across the
    // escapes' boundaries: e - 1 + f, with f the share of the last step at
    // which the orbit's length passed the bailout radius R,
    // ((R - a) * (b + a)) / ((R + a) * (b - a)) from its lengths a = |z_(e-1)|
    // (z_0 the start) and b = |z_e|, kept within [0, 1]; 0 where no escape.
    float smooth;
    float trap;      // the least |z|: the square root of the least squared length
    float planes[3]; // the least |x|, |y| and |z|
};

// Samples planes iz0 .. iz0 + planes - 1 of the interior grid of g
// (1 <= iz0, iz0 + planes <= g.n[2]) into escape and distance, one value per
// interior point in record order: index
// ((iz - iz0) * (n[0] - 1) + ix - 1) * (n[1] - 1) + iy - 1.
// escape: the iteration (1 .. last) at which the orbit escaped, 0 when it did
// not within last iterations. distance: the magnitude of the distance
// estimate at the end of the orbit (at its escape, or after last
// iterations), > 0; none is worked out where distance is null. The orbit is
// iterate's, operation for operation, with g's seed, scale, bailout and
// mode. Runs on the path and the threads that
// iterate would take (sampling, samplingthreads), with the same values on
// any. attributes, unless null: each point's orbitattributes, in the same
// order.
void samplefield(const samplegrid& g, int last, int iz0, int planes, uint8_t* escape,
                 float* distance, orbitattributes* attributes = nullptr);
