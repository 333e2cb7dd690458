// The exporter's volumes, made from the engine's field a slab of planes at
// a time on every core and handed to a .vdb writer block by block (8^3 grid
// points, one leaf): the fog of the grid points whose orbit escapes inside
// the iteration window, or the level set of the solid whose orbits escape
// after iteration T, or never. Index (i, j, k) of the volume is grid point
// (i, j, k): 0 .. n on each axis, at min + ((max - min) * i) / n.
#pragma once

#include "fractal/grid.h"
#include "volume/vdb.h"

#include <functional>
#include <vector>

// What a volume is made of, and the memory it may take.
struct volumeoptions {
    int T;               // -1: the fog; else the level set of the solid, escapes after T or never
    int lowcut, highcut; // the fog's window, both ends exclusive
    bool colour;         // the fog's colour grid, Cd
    bool half;           // the values saved as half floats
    double memory;       // bytes
};

// The grids, in the order the file holds them. The fog: density (1 where the
// escape lies in the window, a fog volume), escape (the iteration, active
// exactly where density is) and with colour Cd (the viewer's palette entry
// of the escape, each channel / 255). The level set: surface, the distance
// estimate negative inside the solid and positive outside, active in a band
// of 3 voxels each side of the surface counted in grid steps, clamped to
// its background, 3 voxels (of the largest size); the region's border
// (indices 0 and n) is outside.
std::vector<vdbgrid> volumegrids(const samplegrid& g, const volumeoptions& o);

// Index space to fractal space: voxel size (max - min) / n, translation min
// on each axis.
vdbmap volumemap(const samplegrid& g);

// The extent of index space, n on each axis.
void volumeextent(const samplegrid& g, int extent[3]);

// The memory a volume takes with layers of 8 planes in hand at once, the
// writer's included; whether the memory holds one layer.
double volumebytes(const samplegrid& g, const volumeoptions& o, int layers);
bool volumefits(const samplegrid& g, const volumeoptions& o);

// Samples the field of g a slab of layers at a time, as many as the memory
// holds, on the path and threads that iterate would take, and gives every
// block that holds anything to w, on w's parts.
// planes follows the planes done, of n[2] + 1. Throws outputfailure when w
// cannot keep a leaf.
void makevolume(const samplegrid& g, const volumeoptions& o, vdbwriter& w,
                const std::function<void(int planes)>& planes);
