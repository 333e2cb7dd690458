// The streaming mesher: the surface of the solid "escapes after iteration T,
// or never" of a volume's region, made layer by layer of cells along z from
// the field of two planes at a time, on every core. The region's border is
// padded with one layer of outside (grid indices 0 and n), which closes the
// surface. The same layers come out, in order, on any thread count.
#pragma once

#include "fractal/grid.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A vertex: its position in fractal space, as float, and its colour as an
// entry of the viewer's palette.
struct meshvertex {
    float p[3];
    uint8_t colour;
};

// One layer of cells, between planes k and k + 1. Its own vertices are those
// on the grid edges of plane k, those on the edges between the two planes
// and the centres of its cells' loops, numbered in that order; its
// triangles also use the vertices of plane k + 1, which belong to the next
// layer and are numbered on from its own.
struct meshlayer {
    std::vector<meshvertex> lists[4]; // in plane k, between the planes, centres; plane k + 1's
    std::vector<uint32_t> triangles;  // three numbers each, from the layer's first vertex
    size_t ownvertices() const { return lists[0].size() + lists[1].size() + lists[2].size(); }
    // The vertex that number i names.
    const meshvertex& at(uint32_t i) const {
        size_t l = 0;
        for (; i >= lists[l].size(); l++)
            i -= uint32_t(lists[l].size());
        return lists[l][i];
    }
};

struct partfilter;

// What a surface is made of: the solid of the grid points whose orbit
// escapes after iteration T (0 .. 63), or never, with only the parts that
// keep keeps.
struct surfaceoptions {
    int T;
    const partfilter* keep; // none: every part
};

// What receives the layers, each call with to, the receiver's state. Each
// round's layers are first handed to format, on any thread, each with the
// number of its first vertex and the slot it is in; then to write, slot by
// slot in order, on a thread that writes while the next round is meshed,
// which returns false when a write failed; after it progress has the layers
// done so far. Rounds take turns in two sets of layersperround slots.
struct meshsink {
    void* to;
    void (*format)(void* to, const meshlayer& layer, uint64_t firstvertex, int slot);
    bool (*write)(void* to, int slot);
    void (*progress)(void* to, int layers);
};

// How many layers a round holds: as many as keep every thread busy, and few
// enough that their planes stay within a fixed budget of memory.
int layersperround(const samplegrid& g);
// The slots of a sink's two sets.
inline int meshslots(const samplegrid& g) {
    return 2 * layersperround(g);
}

// Meshes the solid of g into sink; false when a write failed.
bool makesurface(const samplegrid& g, const surfaceoptions& o, const meshsink& sink);

// Where a vertex lies along its edge, as a share of the way from the inside
// point to the outside one: never closer to either end than this, so that
// no triangle is a sliver and every grid point stays clear of the surface.
constexpr double edgemargin = 1.0 / 16;
