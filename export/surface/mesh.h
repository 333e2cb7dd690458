// The streaming mesher: the surface of the solid "escapes after iteration T,
// or never" of a region, made layer by layer of cells along z from the
// field of two planes at a time, on every core. The region's border is
// padded with one layer of outside (grid indices 0 and n), which closes the
// surface. Every vertex and triangle has its number before it is made: the
// cells of each round of layers are counted first, so that the layers can
// be cut into bands of rows, meshed on any thread and written where they
// belong. The same surface comes out, in the same order, on any thread
// count, within a fixed budget of memory whatever the surface.
#pragma once

#include "fractal/field.h"
#include "fractal/grid.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// A vertex: its position in fractal space, as float, and its colour as an
// entry of the viewer's palette.
struct meshvertex {
    float p[3];
    uint8_t colour;
};

// What a vertex takes of the orbits, where the surface carries them: the
// attributes and the distance estimate of the grid point outside the solid
// at its edge's end (a loop's centre, its first point's), or of the one
// inside where the outside end is on the region's border.
struct vertexorbit {
    orbitattributes attributes;
    float distance;
};

// The vertex lists of a layer of cells, between planes k and k + 1, in the
// order they are numbered: those on the grid edges of plane k, those on the
// edges between the two planes and the centres of its cells' loops. Its
// triangles also use the vertices of plane k + 1, the next layer's first.
enum vertexlist : uint32_t { inplane, across, centres, nextplane };

// One band of a layer's rows of cells, meshed: the vertices its triangles
// use and the triangles. Each list holds the band's own vertices at its
// front (own of them) and after them those of neighbouring rows that
// belong to the next band or the next layer; the next plane's only where
// the sink asks for every triangle's corners, else they are numbered alone.
struct meshband {
    std::vector<meshvertex> lists[4];
    // With the orbits, each vertex's of lists 0 .. 2, side by side with them.
    std::vector<vertexorbit> orbits[3];
    size_t own[3];     // the band's own vertices, at the front of lists 0 .. 2
    uint64_t first[4]; // the surface's number of each list's first vertex
    uint64_t firsttriangle;
    std::vector<uint32_t> triangles; // three references each, counter-clockwise seen from outside
    // What the sink formats for it, where it writes in order.
    std::vector<char> bytes[4]; // its own vertices, a list each, and its faces

    static constexpr int listshift = 30;
    static constexpr uint32_t placemask = (1u << listshift) - 1;
    // A reference to a vertex: its list and its place there.
    static uint32_t ref(vertexlist l, size_t place) {
        return uint32_t(l) << listshift | uint32_t(place);
    }
    const meshvertex& vertex(uint32_t r) const { return lists[r >> listshift][r & placemask]; }
    const vertexorbit& orbit(uint32_t r) const { return orbits[r >> listshift][r & placemask]; }
    uint64_t number(uint32_t r) const { return first[r >> listshift] + (r & placemask); }
};

struct partfilter;

// Where the mesher's field comes from: planes iz0 .. iz0 + planes - 1 into
// escape and distance, as samplefield lays them out. None: samplefield on
// the grid, for T. (A benchmark hands over a field sampled beforehand.)
struct fieldsource {
    void* from;
    void (*sample)(void* from, int iz0, int planes, uint8_t* escape, float* distance);
};

// What a surface is made of: the solid of the grid points whose orbit
// escapes after iteration T (0 .. 63), or never, with only the parts that
// keep keeps; and the memory it may take, in bytes.
struct surfaceoptions {
    int T;
    const partfilter* keep; // none: every part
    double memory;
    fieldsource field = {nullptr, nullptr};
    bool orbits = false; // each vertex's vertexorbit too (the field's own only)
};

// The surface's memory: the planes in hand (each point's escape, estimate,
// solid flag and, when parts are kept, its label, with the plane's counts,
// and with the orbits its attributes), and beside them what meshreserve
// says: the threads' bands of rows, bounded in triangles and in rows, and
// what the program holds anyway. Text PLY keeps a layer's text as well.
double planebytes(const samplegrid& g, bool parts, bool orbits = false);
double meshreserve();
// Whether the memory holds the fewest planes a surface can be made with.
bool meshfits(const samplegrid& g, bool parts, double memory, bool orbits = false);

// The surface so far.
struct meshcounts {
    uint64_t vertices, triangles;
    int layers; // of g.n[2]
};

// What receives the bands, each call with to, the receiver's state. put has
// each band once it is meshed, on any thread. Where inorder, put only
// formats it into its bytes and the bands are kept until their layer is
// meshed, then handed to write, in order, on the calling thread; otherwise
// put writes it where it belongs and the band's room is used again.
// progress follows each round, on the calling thread. put and write throw
// when they cannot write, and no more bands are meshed.
struct meshsink {
    void* to;
    bool inorder;
    bool corners; // put reads every triangle's corners, the next plane's too
    void (*put)(void* to, meshband& band);
    void (*write)(void* to, const meshband* bands, int n);
    void (*progress)(void* to, const meshcounts& done);
};

// Meshes the solid of field's grid into sink, whose exceptions pass
// through. done has the whole surface's counts.
void makesurface(const samplegrid& field, const surfaceoptions& o, const meshsink& sink,
                 meshcounts& done);

// Where a vertex lies along its edge, as a share of the way from the inside
// point to the outside one: never closer to either end than this, so that
// no triangle is a sliver and every grid point stays clear of the surface.
constexpr double edgemargin = 1.0 / 16;

// That share for a vertex between an inside point din and an outside one
// dout from the surface (the sizes of their distance estimates): where the
// estimate, taken as straight between them, is 0, within the margin.
inline double edgeshare(double din, double dout) {
    return std::min(std::max(din / (din + dout), edgemargin), 1 - edgemargin);
}
