// What Blender needs for a surface or a level set, reckoned before the work:
// a few pairs of neighbouring planes, spread through the grid and sampled at
// its own steps, count the cells the solid's surface crosses there, which
// the grid's planes hold in proportion. Enough to say that an export will
// not fit a desktop, in a fraction of the time the field takes.
#pragma once

#include "fractal/grid.h"

#include <string>

// The triangles of the surface of the solid that escapes after T or never on
// grid g, as its estimate.
double trianglesabout(const samplegrid& g, int T);

// What an export on a terminal says before the work when Blender would need
// more than a 16 GB desktop holds for this surface (PLY, imported by the
// add-on) or level set (meshed by Volume to Mesh); empty when it fits.
std::string blenderwarning(const samplegrid& g, int T, bool levelset);
