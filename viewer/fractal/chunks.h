// Internal to the engine: the interior grid points walked in record order
// and handed to the lane kernels a chunk at a time, for iterate's slab driver
// and for the field.
#pragma once

#include "fractal/grid.h"
#include "fractal/kernels/lanes.h"
#include "fractal/kernels/machine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Visits the interior grid points in record order (z, then x, then y
// fastest) from any of them, a run of one row at a time, with the
// fractal-space x and z of the row.
struct gridwalk {
    const samplegrid& g;
    int ix, iy, iz;
    double gx, gz;
    gridwalk(const samplegrid& g, int64_t at) : g(g) {
        const int64_t row = at / (g.n[1] - 1);
        iy = int(at % (g.n[1] - 1)) + 1;
        ix = int(row % (g.n[0] - 1)) + 1;
        iz = int(row / (g.n[0] - 1)) + 1;
        gx = g.at(0, ix);
        gz = g.at(2, iz);
    }
    // The points left in the row, at most room.
    int run(int room) const { return std::min(g.n[1] - iy, room); }
    void skip(int run) {
        if ((iy += run) < g.n[1]) return;
        iy = 1;
        if (++ix == g.n[0]) ix = 1, gz = g.at(2, ++iz);
        gx = g.at(0, ix);
    }
};

// Sets n doubles from to on to v, two at a time (the compiler leaves a fill
// of unknown length scalar).
inline void fillrow(double* to, int n, double v) {
    typedef double vd2 __attribute__((vector_size(16)));
    const vd2 two = {v, v};
    int j = 0;
    for (; j + 2 <= n; j += 2)
        std::memcpy(to + j, &two, sizeof two);
    if (j < n) to[j] = v;
}

// Fills the chunk with the n grid points from the walk on, and its spares
// with the origin; rowy holds the fractal-space y of each grid index.
inline void takepoints(samplechunk& ch, gridwalk w, int n, const double* rowy) {
    for (ch.n = 0; ch.n < n;) {
        const int run = w.run(n - ch.n);
        fillrow(ch.gx + ch.n, run, w.gx);
        std::copy_n(rowy + w.iy, run, ch.gy + ch.n);
        fillrow(ch.gz + ch.n, run, w.gz);
        ch.n += run;
        w.skip(run);
    }
    for (int k = ch.n; k < ch.n + spares; k++)
        ch.gx[k] = ch.gy[k] = ch.gz[k] = 0;
}

// Keeps the chunk's escapes that are recorded (those above lowest) as bytes,
// the others as 0; returns how many are recorded.
inline int keeprecorded(const samplechunk& ch, int lowest, uint8_t* escapes) {
    int count = keepsixteens(ch.escape, ch.n, lowest, escapes);
    for (int k = ch.n / 16 * 16; k < ch.n; k++) {
        const bool kept = ch.escape[k] > lowest;
        escapes[k] = kept ? uint8_t(ch.escape[k]) : 0;
        count += kept;
    }
    return count;
}

// The kernels' settings for orbits of g's seed, scale, bailout and mode that
// run up to iteration last, the escapes alone (the field off).
samplesettings kernelsettings(const samplegrid& g, int last);
