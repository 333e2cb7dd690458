// The field a surface or a volume is made from: for every interior grid point
// of a slab of planes, the iteration its orbit escaped at and the size of the
// distance estimate at the orbit's end. Unlike iterate it keeps every point,
// whatever the iteration window, and holds only the planes asked for.
#pragma once

#include "fractal/grid.h"

#include <cstdint>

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
// any.
void samplefield(const samplegrid& g, int last, int iz0, int planes, uint8_t* escape,
                 float* distance);
