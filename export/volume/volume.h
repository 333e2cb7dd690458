// The exporter's volumes, made from the engine's field a slab of planes at
// a time on every core and handed to a .vdb writer block by block (8^3 grid
// points, one leaf): the fog of the grid points whose orbit escapes inside
// the iteration window, or the level set of the solid whose orbits escape
// after iteration T, or never. Index (i, j, k) of the volume is grid point
// (i, j, k): 0 .. n on each axis, at min + ((max - min) * i) / n.
#pragma once

#include "attributes.h"
#include "fractal/grid.h"
#include "volume/vdb.h"

#include <functional>
#include <string>
#include <vector>

// What a volume is made of, and the memory it may take.
struct volumeoptions {
    int T;               // -1: the fog; else the level set of the solid, escapes after T or never
    int lowcut, highcut; // the fog's window, both ends exclusive
    bool colour;         // the fog's colour grid, Cd
    bool half;           // the values saved as half floats
    double memory;       // bytes
    attributeset attributes = 0; // a grid for each, after the others
};

// Why a volume of g cannot be made as o asks, or nothing: a level set takes
// voxels of the same size on every axis (to within the precision of the
// bounds), of 1e-30 to 1e30; and no reader takes a map of voxels too
// unequal for any frame.
std::string volumerefusal(const samplegrid& g, const volumeoptions& o);

// The grids, in the order the file holds them. The fog: density (1 where the
// escape lies in the window, a fog volume), escape (the iteration, active
// exactly where density is) and with colour Cd (the viewer's palette entry
// of the escape, each channel / 255). The level set: surface, the signed
// distance in world units to the surface of the exporter's mesh, negative
// inside the solid and positive outside (the escape rule's sign at every
// grid point), active in a band of 3 voxels each side of the surface
// counted in grid steps, and elsewhere its background, 3 voxels or a
// little more as the values are saved; the region's border (indices 0 and
// n) is outside. Then a grid for each attribute, named as it is (planes a
// vec3s grid, the others float), with background 0 and each voxel its grid
// point's values: active where escape is in the fog, and in the level
// set's band but on the border, where no orbit runs.
std::vector<vdbgrid> volumegrids(const samplegrid& g, const volumeoptions& o);

// Where the volume lies in world space: world = (fractal - origin) *
// 2^exponent on each axis. Fractal space itself (origin 0, exponent 0)
// where every voxel is 2^-14 to 2^14 and the region lies within float's
// range: the voxels a half float holds values of, and OpenVDB's readers
// take. Elsewhere a frame of its own, world 0 at the region's min corner
// and the largest voxel 1 to 2 world units (or more, where the voxels are
// so unequal that OpenVDB would refuse that).
struct volumeframe {
    double origin[3];
    int exponent;
};
volumeframe volumeframeof(const samplegrid& g);

// Index space to world space: voxel size (max - min) / n and translation
// min on each axis, in the frame; a level set's voxels are cubes, x's size
// on every axis (the axes' own differ by less than their bounds'
// precision).
vdbmap volumemap(const samplegrid& g, const volumeoptions& o);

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
