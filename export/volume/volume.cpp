#include "volume/volume.h"

#include "fractal/field.h"
#include "fractal/parallel.h"
#include "fractal/start.h"
#include "render/palette.h"

#include <algorithm>
#include <cmath>
#include <utility>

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
                        distance.empty() ? nullptr : distance.data() + size_t(slot) * area);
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
        int count = 0;
        const int n1 = field.g.n[1];
        eachrow(field.g, b, [&](int x, int z, int i, int k, int j0, int j1) {
            if (!field.interiorrow(i, k)) return;
            const uint8_t* row = field.escape.data() + field.row(i, k);
            for (int j = std::max(j0, 1); j < std::min(j1, n1); j++)
                if (inwindow(row[j - 1])) escapes[x << 6 | (j - j0) << 3 | z] = row[j - 1], count++;
        });
        if (count == 0) return;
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

// ---- the level set's band --------------------------------------------------------

// A flag for each point of the padded grid (0 .. n on each axis) on planes
// first .. first + count - 1, a plane at a time, x slowest in it.
struct flags {
    const int* n; // the grid's steps
    int first, count;
    std::vector<uint8_t> set;

    flags(const samplegrid& g, int lo, int hi)
        : n(g.n), first(std::max(lo, 0)), count(std::max(std::min(hi, g.n[2] + 1) - first, 0)),
          set(size_t(count) * size_t(n[0] + 1) * size_t(n[1] + 1)) {}
    bool has(int k) const { return k >= first && k < first + count; }
    // Row i of plane k: its points j = 0 .. n[1].
    const uint8_t* row(int i, int k) const {
        return set.data() + (size_t(k - first) * size_t(n[0] + 1) + size_t(i)) * size_t(n[1] + 1);
    }
    uint8_t* row(int i, int k) { return const_cast<uint8_t*>(std::as_const(*this).row(i, k)); }
    // Sets each row of its planes with fill(i, k, row), a row at a time on
    // every core.
    template <class Fill> void fill(Fill f) {
        const int rows = n[0] + 1;
        inparallel(long(count) * rows, [&](long r) {
            const int k = first + int(r / rows), i = int(r % rows);
            f(i, k, row(i, k));
        });
    }
};

// The points of the padded grid, or one step from it, in the solid: the
// interior points whose orbit did not escape; the border is outside.
flags solidof(const fieldplanes& f, int lo, int hi) {
    flags s(f.g, lo, hi);
    s.fill([&](int i, int k, uint8_t* out) {
        if (!f.interiorrow(i, k)) return;
        const uint8_t* escapes = f.escape.data() + f.row(i, k);
        for (int j = 1; j < f.g.n[1]; j++)
            out[j] = escapes[j - 1] == 0;
    });
    return s;
}

// Row out from the row here and the rows beside it (none where null), the
// same length: with across, set where a neighbour's flag differs from the
// point's own; else where the point's own or a neighbour's is set. Each
// step a loop of its own, so that the compiler makes it vector code.
template <bool across>
void around(const uint8_t* here, const uint8_t* const beside[4], uint8_t* out, int length) {
    for (int j = 0; j < length; j++)
        out[j] = across ? 0 : here[j];
    for (int s = 0; s < 4; s++)
        if (const uint8_t* b = beside[s])
            for (int j = 0; j < length; j++)
                out[j] |= across ? b[j] ^ here[j] : b[j];
    for (int j = 0; j + 1 < length; j++)
        out[j] |= across ? here[j + 1] ^ here[j] : here[j + 1];
    for (int j = 1; j < length; j++)
        out[j] |= across ? here[j - 1] ^ here[j] : here[j - 1];
}

// The points of planes lo .. hi - 1 with the flags of from's around them
// (around, above).
template <bool across> flags around(const samplegrid& g, const flags& from, int lo, int hi) {
    flags to(g, lo, hi);
    to.fill([&](int i, int k, uint8_t* out) {
        const uint8_t* beside[4] = {i > 0 ? from.row(i - 1, k) : nullptr,
                                    i < g.n[0] ? from.row(i + 1, k) : nullptr,
                                    from.has(k - 1) ? from.row(i, k - 1) : nullptr,
                                    from.has(k + 1) ? from.row(i, k + 1) : nullptr};
        around<across>(from.row(i, k), beside, out, g.n[1] + 1);
    });
    return to;
}

// The points of planes lo .. hi - 1 within halfwidth - 1 steps of a
// crossing (a point with a neighbour across the surface): halfwidth voxels
// each side of the surface.
flags bandof(const samplegrid& g, const flags& solid, int lo, int hi) {
    flags band = around<true>(g, solid, lo - (halfwidth - 1), hi + (halfwidth - 1));
    for (int wider = halfwidth - 2; wider >= 0; wider--)
        band = around<false>(g, band, lo - wider, hi + wider);
    return band;
}

struct levelbuilder {
    const fieldplanes& field;
    const flags &solid, &band;
    const volumeoptions& o;
    float bg;
    vdbwriter& w;

    // The signed field at point j of interior row (i, k): the estimate,
    // clamped to the band, negative in the solid.
    float signedat(int i, int j, int k) const {
        const size_t p = field.row(i, k) + size_t(j - 1);
        float d = std::min(field.distance[p], bg);
        if (o.half) d = std::max(d, leasthalf);
        return field.escape[p] == 0 ? -d : d;
    }

    // The block as a leaf where any of its points is in the band; as an
    // inside tile where all are in the solid; else left to the background.
    void block(const int b[3], int part) const {
        int inband = 0, insolid = 0;
        eachrow(field.g, b, [&](int, int, int i, int k, int j0, int j1) {
            const uint8_t *s = solid.row(i, k), *a = band.row(i, k);
            for (int j = j0; j < j1; j++)
                inband += a[j], insolid += s[j];
        });
        if (inband == 0) {
            if (insolid == vdbleaf::voxels) w.tile(0, b, -bg, false);
            return;
        }
        vdbleaf l{};
        std::fill_n(l.values, vdbleaf::voxels, bg); // past the grid: outside
        eachrow(field.g, b, [&](int x, int z, int i, int k, int j0, int j1) {
            const uint8_t *s = solid.row(i, k), *a = band.row(i, k);
            const bool interior = field.interiorrow(i, k);
            for (int j = j0; j < j1; j++) {
                const int v = x << 6 | (j - j0) << 3 | z;
                const bool border = !interior || j == 0 || j == field.g.n[1];
                if (!a[j]) {
                    l.values[v] = s[j] ? -bg : bg;
                    continue;
                }
                setactive(l, v);
                l.values[v] = border ? bg : signedat(i, j, k); // the border is outside
            }
        });
        w.leaf(0, b, l, part);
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
    // their solid flags, and the band as it grows: two steps of it at once,
    // the widest two.
    return programbytes + writer + (planes + 2 * margin) * (area * 5 + padded) +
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
            eachblock(g, z0, z1, w, [&](const int* b, int part) { f.block(b, part); });
        } else {
            field.sample(lo - margin, hi + margin);
            const flags solid = solidof(field, lo - margin, hi + margin);
            const flags band = bandof(g, solid, lo, hi);
            const levelbuilder l{field, solid, band, o, bg, w};
            eachblock(g, z0, z1, w, [&](const int* b, int part) { l.block(b, part); });
        }
        planes(std::min(hi, g.n[2] + 1));
    }
}
