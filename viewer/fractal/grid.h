// What sampling reads of a volume: the region of fractal space, the grid laid
// over it and the orbit's settings, without the point buffer, so that a
// program that keeps no cloud (the exporter's surface and volume) holds none.
#pragma once

#include "fractal/fractal.h"

#include <cstddef>
#include <vector>

struct samplegrid {
    double lo[3], hi[3]; // the region's bounds in fractal space, x y z
    double seed[3];      // orbit start (normal mode) or added constant (julia mode)
    int n[3];            // grid steps on each axis
    double scale;        // factor of the scale-and-add step
    double bailout;      // escape threshold for the squared orbit length
    bool julia;          // the grid point starts the orbit, the seed is the constant

    // The fractal-space coordinate of grid index i on axis a.
    double at(int a, double i) const { return gridtospace(lo[a], hi[a], i, n[a]); }
    // The fractal-space coordinate of every grid index 0 .. n of axis a.
    std::vector<double> coordinates(int a) const {
        std::vector<double> c(std::size_t(n[a]) + 1);
        for (int i = 0; i <= n[a]; i++)
            c[std::size_t(i)] = at(a, i);
        return c;
    }
    // Interior points of a plane, and of the grid.
    long long planepoints() const { return (long long)(n[0] - 1) * (n[1] - 1); }
    long long points() const { return planepoints() * (n[2] - 1); }
};

// The volume's region, grid and orbit settings.
inline samplegrid gridof(const fractal& f) {
    return {{f.xmin, f.ymin, f.zmin},
            {f.xmax, f.ymax, f.zmax},
            {f.seedx, f.seedy, f.seedz},
            {f.nx, f.ny, f.nz},
            f.scale,
            f.bailout,
            f.juliamode != 0};
}

// The grid that the next zoom samples: the volume's, over the region that its
// selection box covers, or over the region as it is where that would pass
// the range of double (fractal::zoom).
samplegrid zoomedgrid(const fractal& f);
