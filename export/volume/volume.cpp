#include "volume/volume.h"

#include "bytes.h"
#include "flagrows.h"
#include "fractal/field.h"
#include "fractal/parallel.h"
#include "fractal/start.h"
#include "render/palette.h"
#include "surface/cells.h"
#include "surface/mesh.h"
#include "vec3.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr int side = 8; // a block's grid points on an axis, a leaf's voxels
// The level set's band: this many voxels each side of the surface, counted
// in grid steps, and its background. The estimate is no distance inside the
// solid (an orbit that has not escaped gives a small value everywhere
// there), so a band read from the values would take in the whole solid.
constexpr int halfwidth = 3;
// The planes past a slab's own whose field its band reads: the band reaches
// halfwidth - 1 steps past the points beside the surface, which are found
// one step further, and a point's nearest triangle lies in a cell at most
// halfwidth steps from it.
constexpr int margin = halfwidth;
// The most layers of blocks a slab holds: the field samples no faster for
// more, and the band's margins are already a small share.
constexpr int mostlayers = 8;
// What the program holds beside the planes and the writer.
constexpr double programbytes = 32e6;
// The least half float above 0: a level set's values saved as half keep
// the side of the surface their sign says.
constexpr float leasthalf = 0x1p-24f;

// Which grid of the fog is which.
enum foggrid { density, escapegrid, colourgrid };

bool isfog(const volumeoptions& o) {
    return o.T < 0;
}

// The iteration the orbits stop at: the fog's as iterate's, which records
// no escape at or above the window's top; the level set's at T.
int lastof(const volumeoptions& o) {
    return isfog(o) ? std::max(0, std::min(startmaxiter, o.highcut) - 1) : o.T;
}

int blocksof(const samplegrid& g, int a) {
    return g.n[a] / side + 1;
}

// ---- where the volume lies ------------------------------------------------------

double voxelof(const samplegrid& g, int a) {
    return (g.hi[a] - g.lo[a]) / g.n[a];
}

// The voxels of fractal space that every reader holds: each between these,
// a half float's normal range with room for the level set's background, so
// that the values keep their precision, and OpenVDB's readers take the map
// (they refuse one whose voxels' product is below about 3e-15).
constexpr double leastvoxel = 0x1p-14, mostvoxel = 0x1p14;
// The least product of a frame's own voxels: OpenVDB's readers refuse a map
// whose determinant is below 3e-15, this a little more.
constexpr double leastproduct = 0x1p-48;

bool infractalspace(const samplegrid& g) {
    for (int a = 0; a < 3; a++) {
        const double v = std::fabs(voxelof(g, a));
        if (v < leastvoxel || v > mostvoxel || std::fabs(g.lo[a]) > FLT_MAX ||
            std::fabs(g.hi[a]) > FLT_MAX)
            return false;
    }
    return true;
}

// A voxel of the frame: v times 2^exponent.
double worldvoxel(const samplegrid& g, const volumeframe& f, int a) {
    return std::ldexp(voxelof(g, a), f.exponent);
}

double voxelproduct(const samplegrid& g, const volumeframe& f) {
    return std::fabs(worldvoxel(g, f, 0) * worldvoxel(g, f, 1) * worldvoxel(g, f, 2));
}

// Whether readers hold the frame: its voxels normal numbers whose product
// OpenVDB takes, and its places floats.
bool framefits(const samplegrid& g, const volumeframe& f) {
    for (int a = 0; a < 3; a++) {
        const double v = std::fabs(worldvoxel(g, f, a));
        if (!std::isnormal(v) || v * g.n[a] > FLT_MAX) return false;
    }
    return voxelproduct(g, f) >= leastproduct;
}

// The level set's voxels: all the same size, and of a size whose distance
// estimate float holds.
constexpr double leastlevelvoxel = 1e-30, mostlevelvoxel = 1e30;

// How far the voxel of axis a may be from its size as given: the bounds'
// own precision (a unit in their last place each) over the grid, and a
// little of its rounding. The bounds of a region 1e-12 wide near 2 are
// themselves precise to about 1e-4 of its width.
double slackof(const samplegrid& g, int a) {
    const auto ulp = [](double x) { return std::nextafter(std::fabs(x), INFINITY) - std::fabs(x); };
    return (ulp(g.lo[a]) + ulp(g.hi[a])) / g.n[a] + 0x1p-40 * std::fabs(voxelof(g, a));
}

// Whether the voxels are the same size on every axis, to within the
// precision the bounds give them.
bool cubevoxels(const samplegrid& g) {
    for (int a = 1; a < 3; a++)
        if (std::fabs(std::fabs(voxelof(g, a)) - std::fabs(voxelof(g, 0))) >
            slackof(g, a) + slackof(g, 0))
            return false;
    return true;
}

// World units a grid step of the level set.
double stepof(const samplegrid& g) {
    return std::fabs(worldvoxel(g, volumeframeof(g), 0));
}

// The level set's background: the band's half width, the least value saved
// (a float, or with half a half float) that readers, dividing it by the
// voxel, find at least halfwidth voxels.
float backgroundof(const samplegrid& g, bool half) {
    const double step = stepof(g);
    const auto saved = [&](float v) { return half ? vdbhalf(v) : v; };
    float bg = saved(float(halfwidth * step));
    while (double(bg) / step < halfwidth) {
        float up = bg; // up to the next value saved
        while (saved(up) <= bg)
            up = std::nextafter(up, INFINITY);
        bg = saved(up);
    }
    return bg;
}

// ---- the field in hand ------------------------------------------------------

// The field of the planes in hand: interior plane k (1 .. n[2] - 1) at slot
// k % size, sampled as slabs ask for them.
struct fieldplanes {
    const samplegrid& g;
    int last, size;
    size_t area; // interior points of a plane
    std::vector<uint8_t> escape;
    std::vector<float> distance;             // none for the fog, unless an attribute
    std::vector<orbitattributes> attributes; // where there are attribute grids
    int have = 1;                            // planes 1 .. have - 1 have been sampled

    fieldplanes(const samplegrid& grid, int l, int planes, bool estimate, bool orbits)
        : g(grid), last(l), size(planes), area(size_t(grid.planepoints())),
          escape(area * size_t(planes)), distance(estimate ? escape.size() : 0),
          attributes(orbits ? escape.size() : 0) {}

    // Where interior row (i, k) starts, its point j = 1 first, as samplefield
    // orders a plane.
    size_t row(int i, int k) const {
        return size_t(k % size) * area + size_t(i - 1) * size_t(g.n[1] - 1);
    }
    bool interiorrow(int i, int k) const { return i > 0 && k > 0 && i < g.n[0] && k < g.n[2]; }
    // Samples the interior planes of lo .. hi - 1 not yet in hand; the
    // planes before lo are given up.
    void sample(int lo, int hi) {
        for (int k = std::max({lo, have, 1}); k < std::min(hi, g.n[2]);) {
            const int slot = k % size, count = std::min(std::min(hi, g.n[2]) - k, size - slot);
            samplefield(g, last, k, count, escape.data() + size_t(slot) * area,
                        distance.empty() ? nullptr : distance.data() + size_t(slot) * area,
                        attributes.empty() ? nullptr : attributes.data() + size_t(slot) * area);
            k += count;
            have = k;
        }
    }
};

// The rows of points of a block, 8 x 8 of 8 along y: calls row(x, z, i, k,
// j0, j1) for each row of it that lies in the padded grid (0 .. n), its
// points j0 .. j1 - 1 of the grid (y = j - j0 in the block).
template <class Row> void eachrow(const samplegrid& g, const int b[3], Row row) {
    const int j0 = side * b[1], j1 = std::min(j0 + side, g.n[1] + 1);
    for (int z = 0; z < side; z++)
        for (int x = 0; x < side; x++) {
            const int i = side * b[0] + x, k = side * b[2] + z;
            if (i <= g.n[0] && k <= g.n[2]) row(x, z, i, k, j0, j1);
        }
}

void setactive(vdbleaf& l, int v) {
    l.active[v / 64] |= uint64_t(1) << (v % 64);
}

// The first grid of the attributes, after the fog's or the level set's own.
int firstattribute(const volumeoptions& o) {
    return isfog(o) ? 2 + (o.colour ? 1 : 0) : 1;
}

// Gives w the block's leaf of each attribute grid: active at the voxels
// where the field's point (its index in field, or none) is given, with its
// values there. None where no point is given: a level set's block whose
// band lies on the border alone.
void attributeleaves(const fieldplanes& field, const volumeoptions& o, vdbwriter& w, const int b[3],
                     const long* points, int part) {
    if (std::all_of(points, points + vdbleaf::voxels, [](long p) { return p < 0; })) return;
    int g = firstattribute(o);
    for (attribute a : attributesof(o.attributes)) {
        const int width = attributeinfos[int(a)].width;
        vdbleaf l;
        std::fill_n(l.active, vdbleaf::voxels / 64, 0);
        std::fill_n(l.values, width * vdbleaf::voxels, 0.0f);
        for (int v = 0; v < vdbleaf::voxels; v++) {
            if (points[v] < 0) continue;
            const size_t p = size_t(points[v]);
            setactive(l, v);
            valuesof(a, field.attributes[p], field.distance.empty() ? 0 : field.distance[p],
                     l.values + ptrdiff_t(width) * v);
        }
        w.leaf(g++, b, l, part);
    }
}

// ---- the fog --------------------------------------------------------------------

struct fogbuilder {
    const fieldplanes& field;
    const volumeoptions& o;
    vdbwriter& w;

    bool inwindow(int e) const { return e != 0 && e > o.lowcut && e < o.highcut; }

    // The block's grid points in the window, in each grid: a leaf, or where
    // all are in the window a tile of density and, where all escape at
    // once, of escape.
    void block(const int b[3], int part) const {
        uint8_t escapes[vdbleaf::voxels] = {}; // in the window, else 0
        long points[vdbleaf::voxels];          // with attributes: the field's point, else -1
        if (o.attributes) std::fill_n(points, vdbleaf::voxels, -1);
        int count = 0;
        const int n1 = field.g.n[1];
        eachrow(field.g, b, [&](int x, int z, int i, int k, int j0, int j1) {
            if (!field.interiorrow(i, k)) return;
            const size_t first = field.row(i, k);
            const uint8_t* row = field.escape.data() + first;
            for (int j = std::max(j0, 1); j < std::min(j1, n1); j++) {
                if (!inwindow(row[j - 1])) continue;
                const int v = x << 6 | (j - j0) << 3 | z;
                escapes[v] = row[j - 1], count++;
                if (o.attributes) points[v] = long(first) + j - 1;
            }
        });
        if (count == 0) return;
        if (o.attributes) attributeleaves(field, o, w, b, points, part);
        const bool full = count == vdbleaf::voxels;
        const bool uniform = full && std::all_of(escapes, escapes + vdbleaf::voxels,
                                                 [&](uint8_t e) { return e == escapes[0]; });
        if (full)
            w.tile(density, b, 1.0f, true);
        else
            w.leaf(density, b, leafof(escapes, 1, [](int, float* v) { v[0] = 1; }), part);
        if (uniform)
            w.tile(escapegrid, b, float(escapes[0]), true);
        else
            w.leaf(escapegrid, b, leafof(escapes, 1, [](int e, float* v) { v[0] = float(e); }),
                   part);
        if (o.colour)
            w.leaf(colourgrid, b,
                   leafof(escapes, 3,
                          [](int e, float* v) {
                              for (int c = 0; c < 3; c++)
                                  v[c] = float(cMap[3 * e + c] / 255.0);
                          }),
                   part);
    }

    // A leaf active where escapes has a window's escape, with value(e, its
    // width floats) there and 0 elsewhere.
    template <class Value> static vdbleaf leafof(const uint8_t* escapes, int width, Value value) {
        vdbleaf l;
        std::fill_n(l.active, vdbleaf::voxels / 64, 0);
        std::fill_n(l.values, width * vdbleaf::voxels, 0.0f);
        for (int v = 0; v < vdbleaf::voxels; v++)
            if (escapes[v]) setactive(l, v), value(escapes[v], l.values + ptrdiff_t(width) * v);
        return l;
    }
};

// ---- the level set ---------------------------------------------------------------
//
// The level set is the signed distance, in world units, to the surface the
// exporter's mesh makes of the solid: in each cell of the grid the cell
// triangulation's triangles, each vertex where the mesher puts it (on an
// edge where the estimate crosses zero between its ends, or a loop's
// centre), in grid steps. Its sign is the escape rule's at every grid point:
// the surface lies strictly between the points of every edge it crosses.
// The band is found in three steps from the points beside the surface (a
// neighbour across it): they, the points a step from them, then two steps.
// Each point's distance is to its nearest triangle, exactly: of the cells
// within reach (the nearest lies under three steps away), taken nearest
// first until no cell left is nearer than the nearest triangle found.

// Per point of the padded grid (0 .. n on each axis) on planes first ..
// first + count - 1, x slowest in a plane: rows of n[1] + 1 points, each
// with a point of room before and after it, and a word of room after the
// last, so that a row can be read eight points at a time shifted by one.
template <class T> struct pointplanes {
    int n[3], first, count;
    size_t stride, area;
    std::vector<T> values;

    pointplanes(const samplegrid& g, int lo, int hi)
        : n{g.n[0], g.n[1], g.n[2]}, first(std::max(lo, 0)),
          count(std::max(std::min(hi, g.n[2] + 1) - first, 0)), stride(size_t(g.n[1]) + 3),
          area(stride * size_t(g.n[0] + 1)), values(size_t(count) * area + 8) {}
    bool has(int k) const { return k >= first && k < first + count; }
    size_t index(int i, int j, int k) const {
        return size_t(k - first) * area + size_t(i) * stride + size_t(j + 1);
    }
    const T* row(int i, int k) const { return values.data() + index(i, 0, k); }
    T* row(int i, int k) { return values.data() + index(i, 0, k); }
    T at(int i, int j, int k) const { return values[index(i, j, k)]; }
    // Calls f(i, k) for each row of its planes, on every core.
    template <class F> void eachrow(F f) const {
        const int rows = n[0] + 1;
        inparallel(long(count) * rows, [&](long r) { f(int(r % rows), first + int(r / rows)); });
    }
};

// Calls find(i, k, found) for each row (i, k) of the padded grid on planes
// lo .. hi - 1, which calls found(j) for points of its own, then work(i,
// j, k) for each point found, on every core: a tile of rows at a time (8
// rows of 8 planes), its points in the order of j, so that the points that
// look at the same cells come one after another.
template <class Find, class Work>
void intiles(const samplegrid& g, int lo, int hi, Find find, Work work) {
    constexpr int tilerows = 8, tileplanes = 8;
    const int rows = g.n[0] + 1, first = std::max(lo, 0), end = std::min(hi, g.n[2] + 1);
    if (end <= first) return;
    const long across = (rows + tilerows - 1) / tilerows;
    const long up = (end - first + tileplanes - 1) / tileplanes;
    inparallel(across * up, [&](long t) {
        thread_local std::vector<std::array<int, 3>> points; // j, i, k: kept, so seldom grown
        points.clear();
        const int i0 = int(t % across) * tilerows, k0 = first + int(t / across) * tileplanes;
        for (int k = k0; k < std::min(k0 + tileplanes, end); k++)
            for (int i = i0; i < std::min(i0 + tilerows, rows); i++)
                find(i, k, [&](int j) { points.push_back({j, i, k}); });
        std::sort(points.begin(), points.end());
        for (const auto& p : points)
            work(p[1], p[0], p[2]);
    });
}

// The points of planes lo .. hi - 1 in the solid: the interior points whose
// orbit did not escape; the border is outside. The room beside each row
// copies its ends, so that a row read shifted by one differs from itself
// nowhere past them.
pointplanes<uint8_t> solidof(const fieldplanes& f, int lo, int hi) {
    pointplanes<uint8_t> s(f.g, lo, hi);
    const int n1 = f.g.n[1];
    s.eachrow([&](int i, int k) {
        uint8_t* row = s.row(i, k);
        if (f.interiorrow(i, k)) solidrow(f.escape.data() + f.row(i, k), n1 - 1, row + 1);
        row[-1] = row[0], row[n1 + 1] = row[n1];
    });
    return s;
}

// The case of each cell of planes lo .. hi - 1, by its lower corner: bit q
// set where its corner q is in the solid, as the cell triangulation numbers
// them (its x offset in bit 0, y in bit 1, z in bit 2); the surface crosses
// the cells of every case but 0 and 255.
pointplanes<uint8_t> casesof(const pointplanes<uint8_t>& solid, const samplegrid& g, int lo,
                             int hi) {
    pointplanes<uint8_t> c(g, lo, std::min(hi, solid.first + solid.count - 1));
    const int n1 = g.n[1];
    c.eachrow([&](int i, int k) {
        if (i == g.n[0] || k == g.n[2]) return;
        // The rows of corners 0, 1, 4 and 5; corners 2, 3, 6 and 7 are the
        // next point of each.
        const uint8_t* corners[4] = {solid.row(i, k), solid.row(i + 1, k), solid.row(i, k + 1),
                                     solid.row(i + 1, k + 1)};
        const int bit[4] = {0, 1, 4, 5};
        uint8_t* out = c.row(i, k);
        for (int j = 0; j < n1; j += 8) {
            uint64_t x = 0; // each byte's flags are 0 or 1: no byte carries into the next
            for (int r = 0; r < 4; r++)
                x |= eightat(corners[r] + j) << bit[r] | eightat(corners[r] + j + 1)
                                                             << (bit[r] + 2);
            if (j + 8 <= n1) {
                std::memcpy(out + j, &x, sizeof x);
                continue;
            }
            for (int m = 0; m < n1 - j; m++)
                out[j + m] = uint8_t(x >> (8 * m));
        }
    });
    return c;
}

// What the band's steps mark, a bit each: the points beside the surface,
// one step from them and two steps.
enum step : uint8_t { besidebit = 1, onebit = 2, twobit = 4 };
constexpr uint64_t everybyte = 0x0101010101010101;

// The points of row (i, k) whose flags differ, in the bits of mask, from a
// neighbour's along one of the six axes (rows of neighbours beyond the
// planes count as the row itself), as bytes of 1 eight points at a time:
// calls found(j) for each.
template <class F>
void besidechange(const pointplanes<uint8_t>& p, int i, int k, uint8_t mask, bool differ, F found) {
    const uint8_t* own = p.row(i, k);
    const uint8_t* rows[4] = {i > 0 ? p.row(i - 1, k) : own, i < p.n[0] ? p.row(i + 1, k) : own,
                              p.has(k - 1) ? p.row(i, k - 1) : own,
                              p.has(k + 1) ? p.row(i, k + 1) : own};
    const uint64_t m = mask * everybyte;
    const int length = p.n[1] + 1;
    for (int j = 0; j < length; j += 8) {
        const uint64_t w = eightat(own + j);
        uint64_t x = 0;
        for (const uint8_t* r : rows)
            x |= eightat(r + j) ^ (differ ? w : 0);
        x |= (eightat(own + j - 1) ^ (differ ? w : 0)) | (eightat(own + j + 1) ^ (differ ? w : 0));
        x &= m;
        if (length - j < 8) x &= (uint64_t(1) << (8 * (length - j))) - 1;
        for (; x != 0; x &= x - 1)
            found(j + __builtin_ctzll(x) / 8);
    }
}

// A place in grid steps.
using place = vec3<float>;

// The squared distance from p to the segment from a to b.
float segmentsquared(place p, place a, place b) {
    const place ab = b - a, ap = p - a;
    const float length = dot(ab, ab);
    const float t = length > 0 ? std::clamp(dot(ap, ab) / length, 0.0f, 1.0f) : 0.0f;
    const place d = ap - place{t * ab.x, t * ab.y, t * ab.z};
    return dot(d, d);
}

// A triangle as a point's distance to it is worked out: its corners, its
// normal (their edges' cross product) and the inverse of that's square,
// 0 where the triangle is degenerate, and the box around it.
struct triangle {
    place a, b, c, normal;
    float inverse;
    place lo, hi;
};

triangle triangleof(place a, place b, place c) {
    triangle t{a, b, c, cross(b - a, c - a), 0, {}, {}};
    const float area = dot(t.normal, t.normal);
    if (area > 0) t.inverse = 1 / area;
    t.lo = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
    t.hi = {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
    return t;
}

place along(place a, place d, float t) {
    return {a.x + t * d.x, a.y + t * d.y, a.z + t * d.z};
}

// The squared distance from p to triangle t: to its nearest point, found by
// the region of the triangle's plane that p projects into (its inside, an
// edge's or a corner's); to its nearest edge where it is degenerate.
float trianglesquared(place p, const triangle& t) {
    if (t.inverse == 0)
        return std::min({segmentsquared(p, t.a, t.b), segmentsquared(p, t.b, t.c),
                         segmentsquared(p, t.c, t.a)});
    const place ab = t.b - t.a, ac = t.c - t.a, ap = p - t.a, bp = p - t.b, cp = p - t.c;
    const float d1 = dot(ab, ap), d2 = dot(ac, ap), d3 = dot(ab, bp), d4 = dot(ac, bp);
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    const float va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
    place q;
    if (d1 <= 0 && d2 <= 0)
        q = t.a;
    else if (d3 >= 0 && d4 <= d3)
        q = t.b;
    else if (d6 >= 0 && d5 <= d6)
        q = t.c;
    else if (vc <= 0 && d1 >= 0 && d3 <= 0)
        q = along(t.a, ab, d1 / (d1 - d3));
    else if (vb <= 0 && d2 >= 0 && d6 <= 0)
        q = along(t.a, ac, d2 / (d2 - d6));
    else if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        q = along(t.b, t.c - t.b, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    else {
        const float h = dot(ap, t.normal);
        return h * h * t.inverse;
    }
    const place d = p - q;
    return dot(d, d);
}

// The squared distance from p to the box lo .. hi: no more than to anything
// inside it.
float boxsquared(place p, place lo, place hi) {
    const float x = std::max({lo.x - p.x, 0.0f, p.x - hi.x}),
                y = std::max({lo.y - p.y, 0.0f, p.y - hi.y}),
                z = std::max({lo.z - p.z, 0.0f, p.z - hi.z});
    return x * x + y * y + z * z;
}

// A bound below the squared distance from p to triangle t, which lets a
// point pass over those farther than the nearest it has found: the
// distance to the box around it, or to its plane.
float boundsquared(place p, const triangle& t) {
    const float h = dot(p - t.a, t.normal);
    return std::max(boxsquared(p, t.lo, t.hi), h * h * t.inverse);
}

// The triangles of one cell, their corners in grid steps from the cell's
// lower corner.
struct celltriangles {
    int count;
    triangle t[maxtriangles];
};

// What the level set's surface is made from: the solid and the field.
struct surfacefield {
    const fieldplanes& field;
    const pointplanes<uint8_t>& solid;
    const pointplanes<uint8_t>& cases; // of the cells, by lower corner

    // The estimates at the corners of the cell whose lower corner is c, as
    // the cell triangulation numbers them; 0 on the padding, which has none.
    void estimates(const int c[3], double at[8]) const {
        const samplegrid& g = field.g;
        for (int q = 0; q < 8; q++) {
            const int i = c[0] + (q & 1), j = c[1] + (q >> 1 & 1), k = c[2] + (q >> 2 & 1);
            const bool sampled = i > 0 && j > 0 && k > 0 && i < g.n[0] && j < g.n[1] && k < g.n[2];
            at[q] = sampled ? field.distance[field.row(i, k) + size_t(j - 1)] : 0;
        }
    }
    // The triangles of the cell whose lower corner is c, which the surface
    // crosses. A vertex lies on its edge where the mesher puts it: where the
    // estimate, negative inside, crosses zero between the edge's ends, or
    // halfway where the outside end is on the padding.
    void trianglesof(const int c[3], celltriangles& out) const {
        const int kase = cases.at(c[0], c[1], c[2]);
        double d[8];
        estimates(c, d);
        const cellcase& cell = cells[kase];
        place at[centreref + maxloops];
        for (int e = 0; e < 12; e++) {
            const int a = edgecorners[e][0], b = edgecorners[e][1];
            if ((kase >> a & 1) == (kase >> b & 1)) continue;
            const int in = (kase >> a & 1) ? a : b, outside = in == a ? b : a;
            const double t = d[outside] == 0 ? 0.5 : edgeshare(d[in], d[outside]);
            float v[3];
            for (int x = 0; x < 3; x++) {
                const int from = in >> x & 1, to = outside >> x & 1;
                v[x] = float(from + t * (to - from));
            }
            at[e] = {v[0], v[1], v[2]};
        }
        for (int k = 0; k < cell.nloops; k++) {
            const cellloop& l = cell.loops[k];
            if (!l.centred) continue;
            double sum[3] = {0, 0, 0};
            for (int m = 0; m < l.n; m++)
                sum[0] += at[l.edges[m]].x, sum[1] += at[l.edges[m]].y, sum[2] += at[l.edges[m]].z;
            at[centreref + k] = {float(sum[0] / l.n), float(sum[1] / l.n), float(sum[2] / l.n)};
        }
        out.count = cell.ntriangles;
        for (int t = 0; t < cell.ntriangles; t++) {
            const uint8_t* v = cell.triangles[t];
            out.t[t] = triangleof(at[v[0]], at[v[1]], at[v[2]]);
        }
    }
};

// The cells whose triangles may hold a point's nearest: those with their
// lower corner at -3 .. 2 steps from it on each axis, as bits of four words,
// each of nine groups of six bits: group (x + 3) * 6 + z + 3 has a bit for
// each y, y + 3. A cell's gap from the point, squared (0 for the eight
// around it), is a bound below the distance to its triangles: a search
// takes the cells by their gap and stops at the first gap no nearer than
// the nearest triangle found.
struct reach {
    uint64_t words[4];
};
constexpr int reachside = 6, mostgap = 12;

// The gap from a point to a cell at offset o along one axis.
int gapalong(int o) {
    return o >= 0 ? o : -o - 1;
}

// The cells within reach at each gap.
std::array<reach, mostgap + 1> shellsofgap() {
    std::array<reach, mostgap + 1> all{};
    for (int x = -3; x <= 2; x++)
        for (int z = -3; z <= 2; z++)
            for (int y = -3; y <= 2; y++) {
                const int gap = gapalong(x) * gapalong(x) + gapalong(y) * gapalong(y) +
                                gapalong(z) * gapalong(z);
                const int group = (x + 3) * reachside + z + 3;
                all[size_t(gap)].words[group / 9] |= uint64_t(1) << (group % 9 * 6 + y + 3);
            }
    return all;
}
const std::array<reach, mostgap + 1> shells = shellsofgap();

// The triangles of the cells a thread looked at last, by cell: the points of
// a tile look at the same cells. An entry holds for the slab it was made in.
struct cellcache {
    static constexpr size_t slots = size_t(8) * 16 * 16;
    struct entry {
        uint64_t slab = 0, cell = 0;
        celltriangles triangles;
    };
    std::vector<entry> entries = std::vector<entry>(slots);

    const celltriangles& of(const surfacefield& s, uint64_t slab, const int c[3]) {
        const samplegrid& g = s.field.g;
        const uint64_t cell =
            (uint64_t(c[2]) * uint64_t(g.n[0] + 1) + uint64_t(c[0])) * uint64_t(g.n[1] + 1) +
            uint64_t(c[1]);
        // A slot of its own for every cell within a tile's reach (13 rows,
        // 13 planes) of 6 points along j.
        entry& e = entries[size_t((c[1] & 7) << 8 | (c[0] & 15) << 4 | (c[2] & 15))];
        if (e.slab != slab || e.cell != cell) {
            s.trianglesof(c, e.triangles);
            e.slab = slab, e.cell = cell;
        }
        return e.triangles;
    }
};

// The cells within reach of point p that the surface crosses.
reach crossedwithin(const pointplanes<uint8_t>& cases, const int p[3]) {
    const int* n = cases.n;
    reach r{};
    for (int x = -3; x <= 2; x++)
        for (int z = -3; z <= 2; z++) {
            const int i = p[0] + x, k = p[2] + z;
            if (i < 0 || i >= n[0] || k >= n[2] || !cases.has(k)) continue;
            const uint8_t* row = cases.row(i, k);
            uint64_t six = 0; // the cases of cells j - 3 .. j + 2, a byte each
            if (p[1] >= 2) {
                six = eightat(row + p[1] - 3) & 0xffffffffffff;
            } else {
                for (int y = -3; y <= 2; y++)
                    if (p[1] + y >= 0) six |= uint64_t(row[p[1] + y]) << (8 * (y + 3));
            }
            // Cells past the row's end have case 0, as the room beside it.
            const uint64_t across =
                ~(zerobytes(six) | zerobytes(~six)) & everybyte & 0xffffffffffff;
            const int group = (x + 3) * reachside + z + 3;
            // Bit 0 of each byte, packed into the low six bits.
            r.words[group / 9] |= ((across * 0x0102040810204080) >> 56) << (group % 9 * 6);
        }
    return r;
}

// The squared distance from point p, in grid steps, to its nearest
// triangle: the nearest of those of the cells within reach, taken by their
// gap until no cell is nearer than the nearest triangle found.
float nearestsquared(const surfacefield& s, uint64_t slab, const int p[3]) {
    thread_local cellcache cache;
    const reach within = crossedwithin(s.cases, p);
    float best = INFINITY;
    for (size_t gap = 0; gap < shells.size() && float(gap) < best; gap++)
        for (int w = 0; w < 4; w++)
            for (uint64_t m = within.words[w] & shells[gap].words[w]; m != 0; m &= m - 1) {
                const int bit = __builtin_ctzll(m), group = w * 9 + bit / 6;
                const int offset[3] = {group / reachside - 3, bit % 6 - 3, group % reachside - 3};
                const int c[3] = {p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]};
                const celltriangles& t = cache.of(s, slab, c);
                const place at = {float(-offset[0]), float(-offset[1]), float(-offset[2])};
                for (int k = 0; k < t.count; k++)
                    if (boundsquared(at, t.t[k]) < best)
                        best = std::min(best, trianglesquared(at, t.t[k]));
            }
    return best;
}

// The band: each point's step (a bit of step, 0 outside it) on the slab's
// planes and halfwidth - 1 each side, the marks of the step being found,
// and on the slab's planes the squared distance to each point's nearest
// triangle, in grid steps.
struct band {
    pointplanes<uint8_t> steps, marks;
    pointplanes<float> squared;
    band(const samplegrid& g, int lo, int hi)
        : steps(g, lo - (halfwidth - 1), hi + (halfwidth - 1)),
          marks(g, lo - (halfwidth - 1), hi + (halfwidth - 1)), squared(g, lo, hi) {}
};

constexpr double cellcachebytes = sizeof(cellcache::entry) * cellcache::slots;

// Each slab's band its own number, which the threads' caches know it by.
std::atomic<uint64_t> slabs{0};

// The points of planes lo .. hi - 1 beside the surface.
void besidepoints(const pointplanes<uint8_t>& solid, band& b, int lo, int hi) {
    b.steps.eachrow([&](int i, int k) {
        if (k < lo || k >= hi) return;
        besidechange(solid, i, k, 1, true,
                     [&](int j) { b.steps.values[b.steps.index(i, j, k)] = besidebit; });
    });
}

// The points of planes lo .. hi - 1 one step from those with the bits of
// from (and none of them themselves), marked with bit: first in marks, as
// the neighbours' rows are read, then in their steps.
void stepfrom(band& b, int lo, int hi, uint8_t from, uint8_t bit) {
    b.steps.eachrow([&](int i, int k) {
        if (k < lo || k >= hi) return;
        besidechange(b.steps, i, k, from, false, [&](int j) {
            if (b.steps.at(i, j, k) == 0) b.marks.values[b.marks.index(i, j, k)] = bit;
        });
    });
    const int n1 = b.steps.n[1];
    b.steps.eachrow([&](int i, int k) {
        if (k < lo || k >= hi) return;
        uint8_t* row = b.steps.row(i, k);
        const uint8_t* marked = b.marks.row(i, k);
        for (int j = 0; j <= n1; j++)
            if (row[j] == 0) row[j] = marked[j];
    });
}

// Calls found(j) for each point j of a row of flags that is set, eight at
// a time.
template <class F> void eachset(const uint8_t* row, int length, F found) {
    for (int j = 0; j < length; j += 8) {
        uint64_t x = ~zerobytes(eightat(row + j)) & everybyte;
        if (length - j < 8) x &= (uint64_t(1) << (8 * (length - j))) - 1;
        for (; x != 0; x &= x - 1)
            found(j + __builtin_ctzll(x) / 8);
    }
}

// The band of planes lo .. hi - 1: the points within halfwidth - 1 steps of
// one beside the surface, halfwidth voxels each side of it; then each
// one's distance, all the steps' at once, a tile of rows at a time.
band bandof(const surfacefield& s, int lo, int hi) {
    band b(s.field.g, lo, hi);
    besidepoints(s.solid, b, lo - 2, hi + 2);
    stepfrom(b, lo - 1, hi + 1, besidebit, onebit);
    stepfrom(b, lo, hi, onebit, twobit);
    const uint64_t slab = ++slabs;
    intiles(
        s.field.g, lo, hi,
        [&](int i, int k, auto found) { eachset(b.steps.row(i, k), b.steps.n[1] + 1, found); },
        [&](int i, int j, int k) {
            const int p[3] = {i, j, k};
            b.squared.values[b.squared.index(i, j, k)] = nearestsquared(s, slab, p);
        });
    return b;
}

struct levelbuilder {
    const fieldplanes& field;
    const pointplanes<uint8_t>& solid;
    const band& b;
    const volumeoptions& o;
    double step; // world units a grid step
    float bg;
    vdbwriter& w;

    // The signed distance at point (i, j, k) of the band, negative in the
    // solid, within the background.
    float signedat(int i, int j, int k) const {
        float d = std::min(float(std::sqrt(double(b.squared.at(i, j, k))) * step), bg);
        if (o.half) d = std::max(d, leasthalf);
        return solid.at(i, j, k) ? -d : d;
    }

    // The block as a leaf where any of its points is in the band; as an
    // inside tile where all are in the solid; else left to the background.
    void block(const int bl[3], int part) const {
        int inband = 0, insolid = 0;
        eachrow(field.g, bl, [&](int, int, int i, int k, int j0, int j1) {
            const uint8_t *s = solid.row(i, k), *a = b.steps.row(i, k);
            for (int j = j0; j < j1; j++)
                inband += a[j] != 0, insolid += s[j];
        });
        if (inband == 0) {
            if (insolid == vdbleaf::voxels) w.tile(0, bl, -bg, false);
            return;
        }
        vdbleaf l{};
        std::fill_n(l.values, vdbleaf::voxels, bg); // past the grid: outside
        long points[vdbleaf::voxels];               // with attributes: the band's orbits
        if (o.attributes) std::fill_n(points, vdbleaf::voxels, -1);
        eachrow(field.g, bl, [&](int x, int z, int i, int k, int j0, int j1) {
            const uint8_t *s = solid.row(i, k), *a = b.steps.row(i, k);
            const bool interior = field.interiorrow(i, k);
            for (int j = j0; j < j1; j++) {
                const int v = x << 6 | (j - j0) << 3 | z;
                if (!a[j]) {
                    l.values[v] = s[j] ? -bg : bg;
                    continue;
                }
                setactive(l, v);
                l.values[v] = signedat(i, j, k);
                // The border's points have no orbit.
                if (o.attributes && interior && j > 0 && j < field.g.n[1])
                    points[v] = long(field.row(i, k)) + j - 1;
            }
        });
        w.leaf(0, bl, l, part);
        if (o.attributes) attributeleaves(field, o, w, bl, points, part);
    }
};

// ---- slabs ------------------------------------------------------------------------

// Calls make(block, part) for every block of layers z0 .. z1 - 1 on every
// core, each with a part of w's.
template <class Make>
void eachblock(const samplegrid& g, int z0, int z1, const vdbwriter& w, Make make) {
    const long bx = blocksof(g, 0), by = blocksof(g, 1), layers = z1 - z0;
    inparts(bx * by * layers, w.partcount(), [&](long n, int part) {
        const int b[3] = {int(n / by % bx), int(n % by), z0 + int(n / (bx * by))};
        make(b, part);
    });
}

int layersfor(const samplegrid& g, const volumeoptions& o) {
    int layers = std::min(mostlayers, blocksof(g, 2));
    while (layers > 1 && volumebytes(g, o, layers) > o.memory)
        layers--;
    return layers;
}

// The fog's grids or the level set's, before the attributes'.
std::vector<vdbgrid> owngrids(const samplegrid& g, const volumeoptions& o) {
    if (!isfog(o)) return {{"surface", "level set", 1, backgroundof(g, o.half), {}}};
    std::vector<vdbgrid> grids = {{"density", "fog volume", 1, 0.0f, {}},
                                  {"escape", "unknown", 1, 0.0f, {}}};
    if (o.colour)
        grids.push_back({"Cd", "unknown", 3, 0.0f, {vdbstring("vector_type", "invariant")}});
    return grids;
}

} // namespace

volumeframe volumeframeof(const samplegrid& g) {
    volumeframe f = {{0, 0, 0}, 0};
    if (infractalspace(g)) return f;
    double largest = 0;
    for (int a = 0; a < 3; a++)
        f.origin[a] = g.lo[a], largest = std::max(largest, std::fabs(voxelof(g, a)));
    f.exponent = -std::ilogb(largest);
    // A region much narrower on some axes: more, until OpenVDB takes it.
    for (int more = 0; more < 2100 && voxelproduct(g, f) < leastproduct; more++)
        f.exponent++;
    return f;
}

std::string volumerefusal(const samplegrid& g, const volumeoptions& o) {
    if (!isfog(o) && !cubevoxels(g))
        return "a level set takes the same voxel size on every axis: (max - min) / n is " +
               text(voxelof(g, 0)) + " on x, " + text(voxelof(g, 1)) + " on y and " +
               text(voxelof(g, 2)) + " on z";
    if (!isfog(o) && std::fabs(voxelof(g, 0)) < leastlevelvoxel)
        return "the region is too small for a level set: its voxels are below 1e-30, where the "
               "distance estimate, a float, loses them";
    if (!isfog(o) && std::fabs(voxelof(g, 0)) > mostlevelvoxel)
        return "the region is too large for a level set: its voxels are above 1e30, where the "
               "distance estimate, a float, loses them";
    if (!framefits(g, volumeframeof(g)))
        return "the region is too much narrower on one axis than on another for a volume: no "
               "reader takes voxels so unequal";
    return "";
}

std::vector<vdbgrid> volumegrids(const samplegrid& g, const volumeoptions& o) {
    std::vector<vdbgrid> grids = owngrids(g, o);
    for (attribute a : attributesof(o.attributes)) {
        const attributeinfo& info = attributeinfos[int(a)];
        std::vector<vdbmeta> meta = {vdbstring("definition", info.definition)};
        if (info.width == 3) meta.push_back(vdbstring("vector_type", "invariant"));
        grids.push_back({info.name, "unknown", info.width, 0.0f, meta});
    }
    return grids;
}

vdbmap volumemap(const samplegrid& g, const volumeoptions& o) {
    const volumeframe f = volumeframeof(g);
    vdbmap m{};
    for (int a = 0; a < 3; a++) {
        // The level set's distances take its voxels as cubes: x's size on
        // every axis, which differs from each axis's own by less than the
        // bounds' precision.
        m.scale[a] = isfog(o) ? worldvoxel(g, f, a)
                              : std::copysign(std::fabs(worldvoxel(g, f, 0)), voxelof(g, a));
        m.translation[a] = std::ldexp(g.lo[a] - f.origin[a], f.exponent);
    }
    return m;
}

void volumeextent(const samplegrid& g, int extent[3]) {
    std::copy(g.n, g.n + 3, extent);
}

double volumebytes(const samplegrid& g, const volumeoptions& o, int layers) {
    int extent[3];
    volumeextent(g, extent);
    const double writer =
        vdbwriter::bytesfor(extent, int(volumegrids(g, o).size()), samplingthreadcount());
    const double area = double(g.planepoints()), padded = double(g.n[0] + 1) * (g.n[1] + 3);
    const int planes = side * layers;
    const double orbits = o.attributes ? double(sizeof(orbitattributes)) : 0;
    if (isfog(o))
        return programbytes + writer +
               planes * area * (1 + orbits + (holds(o.attributes, attribute::distance) ? 4 : 0));
    // Each point's escape and estimate (and attributes) on the slab's planes
    // and its margins, their solid flags and cells' cases, the band's steps
    // and marks on the slab's planes and halfwidth - 1 each side, its
    // distances on the slab's, and each thread's cells and tile of points.
    const double tile = 64.0 * (g.n[1] + 1) * 12;
    return programbytes + writer + (planes + 2 * margin) * (area * (5 + orbits) + 2 * padded) +
           (planes + 2 * (halfwidth - 1)) * padded * 2 + planes * padded * 4 +
           samplingthreadcount() * (cellcachebytes + tile);
}

bool volumefits(const samplegrid& g, const volumeoptions& o) {
    return volumebytes(g, o, 1) <= o.memory;
}

void makevolume(const samplegrid& g, const volumeoptions& o, vdbwriter& w,
                const std::function<void(int)>& planes) {
    const int layers = layersfor(g, o), span = side * layers;
    const bool fog = isfog(o);
    fieldplanes field(g, lastof(o), fog ? span : span + 2 * margin,
                      !fog || holds(o.attributes, attribute::distance), o.attributes != 0);
    const float bg = fog ? 0 : backgroundof(g, o.half);
    for (int z0 = 0; z0 < blocksof(g, 2); z0 += layers) {
        const int z1 = std::min(z0 + layers, blocksof(g, 2));
        const int lo = side * z0, hi = side * z1; // the slab's planes
        if (fog) {
            field.sample(lo, hi);
            const fogbuilder f{field, o, w};
            eachblock(g, z0, z1, w, [&](const int* b, int part) { f.block(b, part); });
        } else {
            field.sample(lo - margin, hi + margin);
            const pointplanes<uint8_t> solid = solidof(field, lo - margin, hi + margin);
            const pointplanes<uint8_t> cases = casesof(solid, g, lo - margin, hi + margin);
            const band b = bandof({field, solid, cases}, lo, hi);
            const levelbuilder l{field, solid, b, o, stepof(g), bg, w};
            eachblock(g, z0, z1, w, [&](const int* bl, int part) { l.block(bl, part); });
        }
        planes(std::min(hi, g.n[2] + 1));
    }
}
