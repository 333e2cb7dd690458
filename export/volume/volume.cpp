#include "volume/volume.h"

#include "fractal/field.h"
#include "fractal/parallel.h"
#include "fractal/start.h"
#include "render/palette.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int side = 8; // a block's grid points on an axis, a leaf's voxels
// The level set's band: this many voxels each side of the surface, counted
// in grid steps. The estimate is no distance inside the solid (an orbit
// that has not escaped gives a small value everywhere there), so a band
// read from the values would take in the whole solid.
constexpr int halfwidth = 3;
// The planes past a slab's own whose field its band reads: the band reaches
// halfwidth - 1 steps past the points with a neighbour across the surface,
// which are found one step further.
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

// The level set's background: the band's half width in voxels of the
// largest size.
float backgroundof(const samplegrid& g) {
    double most = 0;
    for (int a = 0; a < 3; a++)
        most = std::max(most, std::fabs((g.hi[a] - g.lo[a]) / g.n[a]));
    return float(halfwidth * most);
}

// ---- the field in hand ------------------------------------------------------

// The field of the planes in hand: interior plane k (1 .. n[2] - 1) at slot
// k % size, sampled as slabs ask for them.
struct fieldplanes {
    const samplegrid& g;
    int last, size;
    size_t area; // interior points of a plane
    std::vector<uint8_t> escape;
    std::vector<float> distance; // none for the fog
    int have = 1;                // planes 1 .. have - 1 have been sampled

    fieldplanes(const samplegrid& grid, int l, int planes, bool estimate)
        : g(grid), last(l), size(planes), area(size_t(grid.planepoints())),
          escape(area * size_t(planes)), distance(estimate ? escape.size() : 0) {}

    // The interior point (i, j, k), as samplefield orders a plane.
    size_t at(int i, int j, int k) const {
        return size_t(k % size) * area + size_t(i - 1) * size_t(g.n[1] - 1) + size_t(j - 1);
    }
    bool interior(int i, int j, int k) const {
        return i > 0 && j > 0 && k > 0 && i < g.n[0] && j < g.n[1] && k < g.n[2];
    }
    // Samples the interior planes of lo .. hi - 1 not yet in hand; the
    // planes before lo are given up.
    void sample(int lo, int hi) {
        for (int k = std::max({lo, have, 1}); k < std::min(hi, g.n[2]);) {
            const int slot = k % size, count = std::min(std::min(hi, g.n[2]) - k, size - slot);
            samplefield(g, last, k, count, escape.data() + size_t(slot) * area,
                        distance.empty() ? nullptr : distance.data() + size_t(slot) * area);
            k += count;
            have = k;
        }
    }
};

// ---- the fog --------------------------------------------------------------------

struct fogbuilder {
    const fieldplanes& field;
    const volumeoptions& o;
    vdbwriter& w;

    bool inwindow(int e) const { return e != 0 && e > o.lowcut && e < o.highcut; }

    // The block's grid points in the window, in each grid.
    void block(const int b[3], int part) const {
        vdbleaf d{}, e{}, c{};
        int count = 0, first = 0;
        bool uniform = true;
        for (int z = 0; z < side; z++)
            for (int x = 0; x < side; x++)
                for (int y = 0; y < side; y++) {
                    const int i = side * b[0] + x, j = side * b[1] + y, k = side * b[2] + z;
                    if (!field.interior(i, j, k)) continue;
                    const int it = field.escape[field.at(i, j, k)];
                    if (!inwindow(it)) continue;
                    const int v = x << 6 | y << 3 | z;
                    for (vdbleaf* l : {&d, &e, &c})
                        l->active[v / 64] |= uint64_t(1) << (v % 64);
                    d.values[v] = 1.0f;
                    e.values[v] = float(it);
                    for (int ch = 0; ch < 3; ch++)
                        c.values[3 * v + ch] = float(cMap[3 * it + ch] / 255.0);
                    if (count++ == 0) first = it;
                    uniform = uniform && it == first;
                }
        if (count == 0) return;
        const bool full = count == vdbleaf::voxels;
        if (full)
            w.tile(density, b, 1.0f, true);
        else
            w.leaf(density, b, d, part);
        if (full && uniform)
            w.tile(escapegrid, b, float(first), true);
        else
            w.leaf(escapegrid, b, e, part);
        if (o.colour) w.leaf(colourgrid, b, c, part);
    }
};

// ---- the level set's band --------------------------------------------------------

// A flag for each point of the padded grid (0 .. n on each axis) on planes
// first .. first + count - 1; none elsewhere.
struct flags {
    const int* n; // the grid's steps
    int first, count;
    std::vector<uint8_t> set;

    flags(const samplegrid& g, int lo, int hi)
        : n(g.n), first(std::max(lo, 0)), count(std::max(std::min(hi, g.n[2] + 1) - first, 0)),
          set(size_t(count) * size_t(n[0] + 1) * size_t(n[1] + 1)) {}
    size_t at(int i, int j, int k) const {
        return (size_t(k - first) * size_t(n[0] + 1) + size_t(i)) * size_t(n[1] + 1) + size_t(j);
    }
    bool inside(int i, int j, int k) const {
        return i >= 0 && j >= 0 && i <= n[0] && j <= n[1] && k >= first && k < first + count;
    }
    bool operator()(int i, int j, int k) const { return inside(i, j, k) && set[at(i, j, k)]; }
    // Sets each point of its planes where rule(i, j, k) holds, a row of
    // points at a time on every core.
    template <class Rule> void fill(Rule rule) {
        const int rows = n[0] + 1;
        inparallel(long(count) * rows, [&](long r) {
            const int k = first + int(r / rows), i = int(r % rows);
            for (int j = 0; j <= n[1]; j++)
                set[at(i, j, k)] = rule(i, j, k);
        });
    }
};

const int steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Whether a point of the padded grid, or one step from it, is in the solid:
// an interior point whose orbit did not escape; the border and beyond are
// outside.
bool solid(const fieldplanes& f, int i, int j, int k) {
    return f.interior(i, j, k) && f.escape[f.at(i, j, k)] == 0;
}

// The points with a neighbour on the other side of the surface, on planes
// lo .. hi - 1.
flags crossings(const fieldplanes& f, int lo, int hi) {
    flags c(f.g, lo, hi);
    const int* n = f.g.n;
    c.fill([&](int i, int j, int k) {
        const bool in = solid(f, i, j, k);
        for (const auto& s : steps) {
            const int a = i + s[0], b = j + s[1], d = k + s[2];
            const bool ingrid = a >= 0 && b >= 0 && d >= 0 && a <= n[0] && b <= n[1] && d <= n[2];
            if (ingrid && solid(f, a, b, d) != in) return true;
        }
        return false;
    });
    return c;
}

// The points of planes lo .. hi - 1 that are in from, or a step from one.
flags grown(const samplegrid& grid, const flags& from, int lo, int hi) {
    flags g(grid, lo, hi);
    g.fill([&](int i, int j, int k) {
        if (from(i, j, k)) return true;
        for (const auto& s : steps)
            if (from(i + s[0], j + s[1], k + s[2])) return true;
        return false;
    });
    return g;
}

// The points of planes lo .. hi - 1 within halfwidth - 1 steps of a
// crossing: halfwidth voxels each side of the surface.
flags bandof(const fieldplanes& f, int lo, int hi) {
    flags band = crossings(f, lo - (halfwidth - 1), hi + (halfwidth - 1));
    for (int wider = halfwidth - 2; wider >= 0; wider--)
        band = grown(f.g, band, lo - wider, hi + wider);
    return band;
}

struct levelbuilder {
    const fieldplanes& field;
    const flags& band;
    const volumeoptions& o;
    float bg;
    vdbwriter& w;

    // The signed field at a point of the padded grid: the estimate, clamped
    // to the band, negative in the solid; the border is outside, as far as
    // the band says.
    float signedat(int i, int j, int k) const {
        if (!field.interior(i, j, k)) return bg;
        const size_t p = field.at(i, j, k);
        float d = std::min(field.distance[p], bg);
        if (o.half) d = std::max(d, leasthalf);
        return field.escape[p] == 0 ? -d : d;
    }

    // The block as a leaf where any of its points is in the band; as an
    // inside tile where all are in the solid; else left to the background.
    void block(const int b[3], int part) const {
        vdbleaf l{};
        int active = 0, inside = 0;
        for (int v = 0; v < vdbleaf::voxels; v++) {
            const int i = side * b[0] + (v >> 6), j = side * b[1] + ((v >> 3) & 7),
                      k = side * b[2] + (v & 7);
            if (i > field.g.n[0] || j > field.g.n[1] || k > field.g.n[2]) { // past the grid
                l.values[v] = bg;
                continue;
            }
            const float s = signedat(i, j, k);
            inside += s < 0;
            const bool on = band(i, j, k);
            l.values[v] = on ? s : std::copysign(bg, s);
            if (on) l.active[v / 64] |= uint64_t(1) << (v % 64), active++;
        }
        if (active > 0)
            w.leaf(0, b, l, part);
        else if (inside == vdbleaf::voxels)
            w.tile(0, b, -bg, false);
    }
};

// ---- slabs ------------------------------------------------------------------------

// Calls make(block, part) for every block of layers z0 .. z1 - 1 on every
// core.
template <class Make> void eachblock(const samplegrid& g, int z0, int z1, Make make) {
    const long bx = blocksof(g, 0), by = blocksof(g, 1), layers = z1 - z0;
    inparts(bx * by * layers, [&](long n, int part) {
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

} // namespace

std::vector<vdbgrid> volumegrids(const samplegrid& g, const volumeoptions& o) {
    if (!isfog(o)) return {{"surface", "level set", 1, backgroundof(g), {}}};
    std::vector<vdbgrid> grids = {{"density", "fog volume", 1, 0.0f, {}},
                                  {"escape", "unknown", 1, 0.0f, {}}};
    if (o.colour)
        grids.push_back({"Cd", "unknown", 3, 0.0f, {vdbstring("vector_type", "invariant")}});
    return grids;
}

vdbmap volumemap(const samplegrid& g) {
    vdbmap m{};
    for (int a = 0; a < 3; a++) {
        m.scale[a] = (g.hi[a] - g.lo[a]) / g.n[a];
        m.translation[a] = g.lo[a];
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
    const double area = double(g.planepoints()), padded = double(g.n[0] + 1) * (g.n[1] + 1);
    const int planes = side * layers;
    if (isfog(o)) return programbytes + writer + planes * area;
    // Each point's escape and estimate on the slab's planes and its margins,
    // and the band as it grows: two steps of it at once, the widest two.
    return programbytes + writer + (planes + 2 * margin) * area * 5 +
           (2 * planes + 2 * (halfwidth - 1) + 2 * (halfwidth - 2)) * padded;
}

bool volumefits(const samplegrid& g, const volumeoptions& o) {
    return volumebytes(g, o, 1) <= o.memory;
}

void makevolume(const samplegrid& g, const volumeoptions& o, vdbwriter& w,
                const std::function<void(int)>& planes) {
    const int layers = layersfor(g, o), span = side * layers;
    const bool fog = isfog(o);
    fieldplanes field(g, lastof(o), fog ? span : span + 2 * margin, !fog);
    const float bg = backgroundof(g);
    for (int z0 = 0; z0 < blocksof(g, 2); z0 += layers) {
        const int z1 = std::min(z0 + layers, blocksof(g, 2));
        const int lo = side * z0, hi = side * z1; // the slab's planes
        if (fog) {
            field.sample(lo, hi);
            const fogbuilder f{field, o, w};
            eachblock(g, z0, z1, [&](const int* b, int part) { f.block(b, part); });
        } else {
            field.sample(lo - margin, hi + margin);
            const flags band = bandof(field, lo, hi);
            const levelbuilder l{field, band, o, bg, w};
            eachblock(g, z0, z1, [&](const int* b, int part) { l.block(b, part); });
        }
        planes(std::min(hi, g.n[2] + 1));
    }
}
