#include "surface/mesh.h"

#include "flagrows.h"
#include "fractal/field.h"
#include "fractal/parallel.h"
#include "memory.h"
#include "surface/cells.h"
#include "surface/parts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// What every layer of one surface reads.
struct surfacegrid {
    samplegrid field;          // the field's region, grid and orbit
    int n[3];                  // grid steps on each axis
    int T;                     // the solid escapes after iteration T, or never
    std::vector<double> at[3]; // fractal-space coordinate of each grid index
    std::vector<float> fat[3]; // the same as float
    // Per step i to i + 1 of each axis: the floats nearest to each end
    // strictly between them, where a vertex of the step may lie.
    std::vector<std::array<float, 2>> inside[3];
    bool mirrored;                       // an odd number of axes run from a higher bound to a lower
    uint8_t loopcentres[256];            // per cell case: the loops with a centre vertex
    bool orbits;                         // the vertices take their orbits' attributes
    int row() const { return n[1] + 1; } // points in a row of the padded plane
};

// One plane of the padded grid: its sampled field (none at the bounds, 0
// and nz, which are outside) and which of its points are solid.
struct plane {
    const surfacegrid* g;
    int k;
    const uint8_t* escape;             // per interior point, in record order
    const float* distance;             // likewise
    const orbitattributes* attributes; // likewise, where the vertices take them
    std::vector<uint8_t> solid;        // per point of the padded plane, (nx + 1) * (ny + 1)
    std::vector<int32_t> labels; // per interior point: its piece of the solid, when parts are kept
    // Per row r of points, 0 .. nx: the vertices on the crossed edges of the
    // rows before r (a row's x edges towards the row before, and its y
    // edges), so that before[nx + 1] is the plane's.
    std::vector<uint64_t> before;
};

// The order of a triangle's corners: as the cell has them, or turned the
// other way where fractal space is the grid mirrored, so that they still
// run counter-clockwise seen from outside.
const int turn[3] = {0, 1, 2}, mirroredturn[3] = {0, 2, 1};

bool solidat(const plane& p, int i, int j) {
    return p.solid[size_t(i) * size_t(p.g->row()) + size_t(j)] != 0;
}

// The index of padded point (i, j) among a sampled plane's interior points,
// or -1 on the padding.
long interior(const plane& p, int i, int j) {
    const int* n = p.g->n;
    if (!p.escape || i < 1 || j < 1 || i >= n[0] || j >= n[1]) return -1;
    return long(i - 1) * (n[1] - 1) + (j - 1);
}

// The float strictly between a and b nearest to each: a vertex never lands on
// a grid point, even where float is coarse.
std::array<float, 2> strictlybetween(float a, float b) {
    return {std::nextafter(std::min(a, b), std::max(a, b)),
            std::nextafter(std::max(a, b), std::min(a, b))};
}

// v within step i of axis a.
float insidestep(const surfacegrid& g, int a, int i, float v) {
    const std::array<float, 2>& b = g.inside[a][size_t(i)];
    return std::min(std::max(v, b[0]), b[1]);
}

// The two ends of an edge from point (i, j) of plane pa to its neighbour one
// step up along an axis, (ib, jb) of plane pb, one inside and one outside:
// each end's plane and point, and its index among the plane's interior
// points (-1 on the padding, where only an outside end lies).
struct edgeends {
    const plane *pi, *po;
    int ii, ji, io, jo;
    long in, out;
};

edgeends endsof(const plane& pa, int ia, int ja, const plane& pb, int ib, int jb) {
    const bool ainside = solidat(pa, ia, ja);
    edgeends e{ainside ? &pa : &pb,
               ainside ? &pb : &pa,
               ainside ? ia : ib,
               ainside ? ja : jb,
               ainside ? ib : ia,
               ainside ? jb : ja,
               0,
               0};
    e.in = interior(*e.pi, e.ii, e.ji), e.out = interior(*e.po, e.io, e.jo);
    return e;
}

// The orbit a vertex on the edge takes: the outside end's, or the inside
// end's where the outside one is on the padding and has none.
vertexorbit orbitof(const edgeends& e) {
    const plane& p = e.out >= 0 ? *e.po : *e.pi;
    const size_t at = size_t(e.out >= 0 ? e.out : e.in);
    return {p.attributes[at], p.distance[at]};
}

// The vertex on the edge from point (i, j) of plane pa to its neighbour one
// step up along axis, (ib, jb) of plane pb, one end inside and one outside.
// It lies where the signed field (the distance estimate, negative inside)
// crosses zero between the two, and takes the colour of the outside end's
// escape. An outside end on the padding has no escape: the vertex lies
// halfway, in the colour of iteration T + 1, the first outside the solid.
// (A part that is not kept never neighbours a kept one: parts meet across
// no edge.)
meshvertex edgevertex(const edgeends& e, int axis) {
    const plane &pi = *e.pi, &po = *e.po;
    const surfacegrid& grid = *pi.g;
    double t = 0.5;
    meshvertex v{};
    v.colour = uint8_t(grid.T + 1);
    if (e.out >= 0 && po.escape[e.out] != 0) {
        const double din = pi.distance[e.in], dout = po.distance[e.out];
        t = edgeshare(din, dout);
        v.colour = po.escape[e.out];
    }
    const int ends[2][3] = {{e.ii, e.ji, pi.k}, {e.io, e.jo, po.k}};
    for (int a = 0; a < 3; a++)
        v.p[a] = grid.fat[a][size_t(ends[0][a])];
    const double from = grid.at[axis][size_t(ends[0][axis])];
    const double to = grid.at[axis][size_t(ends[1][axis])];
    v.p[axis] = insidestep(grid, axis, std::min(ends[0][axis], ends[1][axis]),
                           float(from + t * (to - from)));
    return v;
}

// The numbers of the vertices on one row's crossed edges: its x edges
// (towards the row before) and y edges in a plane, or the z edges from one
// plane to the next. Only a crossed edge's entry is ever read.
struct rowedges {
    std::vector<int32_t> x, y, z;
    void size(int n) { x.resize(size_t(n)), y.resize(size_t(n)), z.resize(size_t(n)); }
};

// One thread's work on a band: the layer's two planes, the band it makes
// and the edges of the two rows of cells' corners in hand.
struct bandwork {
    const surfacegrid* g;
    const plane *lower, *upper;
    meshband* out;
    rowedges rows[2][2]; // [row parity][lower or upper plane]; z in the lower's
    // Whether the next plane's vertices are made, or only numbered (placed).
    bool corners;
    int32_t placed;
};

const uint8_t* rowof(const plane& p, int r) {
    return p.solid.data() + size_t(r) * size_t(p.g->row());
}

// Calls word(j, d) for j = 0, 8, 16 ... below n, where d has a 1 in each
// byte in which a[j ..] and b[j ..] (flags of 0 or 1) differ, none past n.
template <class F> void differingwords(const uint8_t* a, const uint8_t* b, int n, F word) {
    for (int j = 0; j < n; j += 8) {
        uint64_t d = eightat(a + j) ^ eightat(b + j);
        if (n - j < 8) d &= (uint64_t(1) << (8 * (n - j))) - 1;
        word(j, d);
    }
}

// Calls crossed(j) for every j in 0 .. n - 1 where a[j] and b[j] differ,
// in order, eight at a time: most of a row is not crossed.
template <class F> void differences(const uint8_t* a, const uint8_t* b, int n, F crossed) {
    differingwords(a, b, n, [&](int j, uint64_t d) {
        for (; d != 0; d &= d - 1)
            crossed(j + __builtin_ctzll(d) / 8);
    });
}

// The x edge from row r - 1 to row r of plane p, column j, and the y edge
// from column j to j + 1 of row r.
edgeends xedge(const plane& p, int r, int j) {
    return endsof(p, r - 1, j, p, r, j);
}
edgeends yedge(const plane& p, int r, int j) {
    return endsof(p, r, j, p, r, j + 1);
}

// Adds the vertex on edge e, along axis, to list, and its orbit to orbits
// unless they are none.
void addvertex(std::vector<meshvertex>& list, std::vector<vertexorbit>* orbits, const edgeends& e,
               int axis) {
    list.push_back(edgevertex(e, axis));
    if (orbits) orbits->push_back(orbitof(e));
}

// Numbers the crossed edges of row r of plane p (its x edges towards row
// r - 1, then its y edges) on from placed, adding their vertices to the
// list unless it is none, and their orbits to orbits unless none.
void planerow(const plane& p, int r, rowedges& e, std::vector<meshvertex>* list,
              std::vector<vertexorbit>* orbits, int32_t& placed) {
    const int ny = p.g->n[1];
    const uint8_t* row = rowof(p, r);
    if (r > 0)
        differences(rowof(p, r - 1), row, ny + 1, [&](int j) {
            e.x[size_t(j)] = placed++;
            if (list) addvertex(*list, orbits, xedge(p, r, j), 0);
        });
    differences(row, row + 1, ny, [&](int j) {
        e.y[size_t(j)] = placed++;
        if (list) addvertex(*list, orbits, yedge(p, r, j), 1);
    });
}

// The orbits of the band's list l, where the surface carries them.
std::vector<vertexorbit>* orbitsof(bandwork& w, vertexlist l) {
    return w.g->orbits ? &w.out->orbits[l] : nullptr;
}

// Numbers the crossed z edges of row r between the layer's planes.
void acrossrow(bandwork& w, int r, rowedges& e) {
    std::vector<meshvertex>& list = w.out->lists[across];
    differences(rowof(*w.lower, r), rowof(*w.upper, r), w.g->n[1] + 1, [&](int j) {
        e.z[size_t(j)] = int32_t(list.size());
        addvertex(list, orbitsof(w, across), endsof(*w.lower, r, j, *w.upper, r, j), 2);
    });
}

void numberrow(bandwork& w, int r) {
    rowedges* e = w.rows[r & 1];
    std::vector<meshvertex>& own = w.out->lists[inplane];
    int32_t placed = int32_t(own.size());
    planerow(*w.lower, r, e[0], &own, orbitsof(w, inplane), placed);
    planerow(*w.upper, r, e[1], w.corners ? &w.out->lists[nextplane] : nullptr, nullptr, w.placed);
    acrossrow(w, r, e[0]);
}

// The number of the vertex on edge e of cell (r, j).
uint32_t edgeref(const bandwork& w, int r, int j, int e) {
    const int c = edgecorners[e][0], dx = c & 1, dy = c >> 1 & 1, dz = c >> 2 & 1;
    const vertexlist list = dz ? nextplane : inplane;
    const rowedges* rows = w.rows[(e / 4 == 0 ? r + 1 : r + dx) & 1];
    switch (e / 4) {
    case 0: return meshband::ref(list, size_t(rows[dz].x[size_t(j) + size_t(dy)]));
    case 1: return meshband::ref(list, size_t(rows[dz].y[size_t(j)]));
    default: return meshband::ref(across, size_t(rows[0].z[size_t(j) + size_t(dy)]));
    }
}

// Whether the vertex of ref is one of the next plane's, made again where
// only its number is kept.
bool madeagain(const bandwork& w, uint32_t ref) {
    return !w.corners && ref >> meshband::listshift == nextplane;
}

// Edge e of cell (r, j), in the next plane, and its axis.
edgeends nextplaneedge(const bandwork& w, int r, int j, int e, int& axis) {
    const int dx = edgecorners[e][0] & 1, dy = edgecorners[e][0] >> 1 & 1;
    axis = e / 4 == 0 ? 0 : 1;
    return axis == 0 ? xedge(*w.upper, r + 1, j + dy) : yedge(*w.upper, r + dx, j);
}

// The vertex on edge e of cell (r, j): the band's own, or one of the next
// plane's made again where only its number is kept.
meshvertex vertexon(const bandwork& w, int r, int j, int e, uint32_t ref) {
    if (!madeagain(w, ref)) return w.out->vertex(ref);
    int axis = 0;
    const edgeends ends = nextplaneedge(w, r, j, e, axis);
    return edgevertex(ends, axis);
}

// The orbit of the vertex on edge e of cell (r, j), likewise.
vertexorbit orbiton(const bandwork& w, int r, int j, int e, uint32_t ref) {
    if (!madeagain(w, ref)) return w.out->orbit(ref);
    int axis = 0;
    return orbitof(nextplaneedge(w, r, j, e, axis));
}

// The centre of a loop of the edges of cell (r, j): the mean of its points,
// kept strictly inside the cell, in the colour of its first point, and with
// its orbit.
uint32_t addcentre(bandwork& w, int r, int j, const cellloop& l, const uint32_t* refs) {
    double sum[3] = {0, 0, 0};
    meshvertex v{};
    for (int i = 0; i < l.n; i++) {
        const meshvertex p = vertexon(w, r, j, l.edges[i], refs[l.edges[i]]);
        if (i == 0) v.colour = p.colour;
        for (int a = 0; a < 3; a++)
            sum[a] += p.p[a];
    }
    const int n = l.n, cell[3] = {r, j, w.lower->k};
    for (int a = 0; a < 3; a++)
        v.p[a] = insidestep(*w.g, a, cell[a], float(sum[a] / n));
    std::vector<meshvertex>& list = w.out->lists[centres];
    list.push_back(v);
    if (w.g->orbits)
        w.out->orbits[centres].push_back(orbiton(w, r, j, l.edges[0], refs[l.edges[0]]));
    return meshband::ref(centres, list.size() - 1);
}

void meshcell(bandwork& w, int r, int j, int kase) {
    const cellcase& c = cells[kase];
    uint32_t refs[centreref + maxloops];
    for (int e = 0; e < 12; e++)
        if ((kase >> edgecorners[e][0] & 1) != (kase >> edgecorners[e][1] & 1))
            refs[e] = edgeref(w, r, j, e);
    for (int k = 0; k < c.nloops; k++)
        if (c.loops[k].centred) refs[centreref + k] = addcentre(w, r, j, c.loops[k], refs);
    for (int t = 0; t < c.ntriangles; t++)
        for (int k : w.g->mirrored ? mirroredturn : turn)
            w.out->triangles.push_back(refs[c.triangles[t][k]]);
}

// Calls crossed(j, kase) for each cell j of row r of the layer between
// lower and upper that the surface crosses, with its case: the corners of
// cell j are columns j and j + 1 of rows r and r + 1 of the two planes. Runs
// of eight cells wholly inside or wholly outside are passed over at once.
template <class F> void crossedcells(const plane& lower, const plane& upper, int r, F crossed) {
    const uint8_t* rows[4] = {rowof(lower, r), rowof(lower, r + 1), rowof(upper, r),
                              rowof(upper, r + 1)};
    // A column's corners: bit dx + 4 dz; the column after takes bits 2 up.
    auto column = [&](int j) {
        return rows[0][j] | rows[1][j] << 1 | rows[2][j] << 4 | rows[3][j] << 5;
    };
    const int ny = lower.g->n[1];
    constexpr uint64_t ones = 0x0101010101010101;
    for (int j = 0; j < ny; j += 8) {
        const int end = std::min(j + 8, ny);
        uint64_t any = 0, all = ~uint64_t(0);
        for (const uint8_t* row : rows) {
            // Columns j .. j + 8: the corners of cells j .. j + 7.
            const uint64_t eight = eightat(row + j), ninth = row[j + 8];
            any |= eight | ninth, all &= eight & (ninth * ones);
        }
        if (end - j == 8 && (any == 0 || all == ones)) continue;
        for (int c = j; c < end; c++) {
            const int kase = column(c) | column(c + 1) << 2;
            if (kase != 0 && kase != 255) crossed(c, kase);
        }
    }
}

void meshrow(bandwork& w, int r) {
    crossedcells(*w.lower, *w.upper, r, [&](int j, int kase) { meshcell(w, r, j, kase); });
}

// ---- counting --------------------------------------------------------------------
//
// Before a round of layers is meshed, its vertices and triangles are counted
// row by row from the solid flags alone: which edges are crossed, and for
// each cell that is crossed its case's triangles and centres. Every band of
// rows then knows the numbers of its vertices and triangles, so it can be
// meshed on any thread and written straight where it belongs.

// The differing bytes (each 0 or 1) of a[0 .. n - 1] and b[0 .. n - 1]: the
// bytes of each word of differences summed by a multiplication, which
// every processor has (a population count may not be).
uint64_t crossings(const uint8_t* a, const uint8_t* b, int n) {
    constexpr uint64_t ones = 0x0101010101010101;
    uint64_t count = 0;
    differingwords(a, b, n, [&](int, uint64_t d) { count += (d * ones) >> 56; });
    return count;
}

// One layer of cells, between planes lower and upper, counted: per row of
// points (0 .. nx + 1) or of cells (0 .. nx), what the rows before it hold.
struct layer {
    const plane *lower, *upper;
    std::vector<uint64_t> across;    // vertices on the z edges
    std::vector<uint64_t> centres;   // centre vertices of the loops of the cells
    std::vector<uint64_t> triangles; // triangles of the cells
    uint64_t firstvertex, firsttriangle;
    std::vector<int> bands; // the rows of cells where each band starts, and nx

    uint64_t own() const { return lower->before.back() + across.back() + centres.back(); }
};

// The crossed edges of plane p's row r: x edges towards row r - 1, y edges.
uint64_t planecrossings(const plane& p, int r) {
    const int ny = p.g->n[1];
    const uint8_t* row = rowof(p, r);
    return (r > 0 ? crossings(rowof(p, r - 1), row, ny + 1) : 0) + crossings(row, row + 1, ny);
}

// The triangles and loop centres of the cells of row r.
void countcells(const layer& l, int r, uint64_t& triangles, uint64_t& centres) {
    const uint8_t* loopcentres = l.lower->g->loopcentres;
    triangles = centres = 0;
    crossedcells(*l.lower, *l.upper, r, [&](int, int kase) {
        triangles += cells[kase].ntriangles;
        centres += loopcentres[kase];
    });
}

// Counts rows a .. b - 1 of the layer (rows of points and of cells), each
// row's own counts before they are summed.
void countrows(layer& l, int a, int b) {
    const surfacegrid& g = *l.lower->g;
    for (int r = a; r < b; r++) {
        if (r <= g.n[0])
            l.across[size_t(r) + 1] = crossings(rowof(*l.lower, r), rowof(*l.upper, r), g.n[1] + 1);
        if (r < g.n[0]) countcells(l, r, l.triangles[size_t(r) + 1], l.centres[size_t(r) + 1]);
    }
}

// Each count of rows before r from each row's own.
void sumrows(std::vector<uint64_t>& v) {
    v[0] = 0;
    for (size_t r = 1; r < v.size(); r++)
        v[r] += v[r - 1];
}

// ---- bands ---------------------------------------------------------------------

// A band of rows of cells takes about this many triangles, fewer where the
// rows are cheap, and at least one row: enough bands for every thread, and
// little memory each.
constexpr uint64_t bandtriangles = 1 << 15;

// Cuts the layer's rows of cells into bands of about share triangles. An
// empty row still takes time to pass over: it counts as a few.
void cutbands(layer& l, uint64_t share) {
    const int nx = l.lower->g->n[0];
    const uint64_t rowcost = uint64_t(l.lower->g->n[1]) / 64 + 1;
    l.bands.assign(1, 0);
    uint64_t taken = 0;
    for (int r = 0; r < nx; r++) {
        taken += l.triangles[size_t(r) + 1] - l.triangles[size_t(r)] + rowcost;
        if (taken >= share && r + 1 < nx) l.bands.push_back(r + 1), taken = 0;
    }
    l.bands.push_back(nx);
}

// Meshes the layer's rows of cells a .. b - 1: the vertices of rows of points
// a .. b, the band's own those of a .. b - 1 (and of the last row, in the
// last band), with the numbers the counts give them.
void makeband(const layer& l, int a, int b, bandwork& w, meshband& out) {
    const surfacegrid& g = *l.lower->g;
    w.lower = l.lower, w.upper = l.upper, w.out = &out;
    // Room for what the counts say the band holds, rows of points a .. b.
    const size_t last = size_t(b) + 1;
    const size_t sizes[4] = {l.lower->before[last] - l.lower->before[size_t(a)],
                             l.across[last] - l.across[size_t(a)],
                             l.centres[size_t(b)] - l.centres[size_t(a)],
                             l.upper->before[last] - l.upper->before[size_t(a)]};
    for (int k = 0; k < 4; k++) {
        out.lists[k].clear();
        if (k != nextplane || w.corners) out.lists[k].reserve(sizes[k]);
    }
    for (int k = 0; k < 3 && g.orbits; k++) {
        out.orbits[k].clear();
        out.orbits[k].reserve(sizes[k]);
    }
    w.placed = 0;
    out.triangles.clear();
    out.triangles.reserve(3 * (l.triangles[size_t(b)] - l.triangles[size_t(a)]));
    for (auto& parity : w.rows)
        for (auto& e : parity)
            e.size(g.n[1] + 1);
    numberrow(w, a);
    for (int r = a; r < b; r++) {
        numberrow(w, r + 1);
        meshrow(w, r);
    }
    const size_t end =
        b == g.n[0] ? size_t(b) + 1 : size_t(b); // past the band's own rows of points
    const std::vector<uint64_t>& in = l.lower->before;
    out.own[inplane] = in[end] - in[size_t(a)];
    out.own[across] = l.across[end] - l.across[size_t(a)];
    out.own[centres] = l.centres[size_t(b)] - l.centres[size_t(a)];
    out.first[inplane] = l.firstvertex + in[size_t(a)];
    out.first[across] = l.firstvertex + in.back() + l.across[size_t(a)];
    out.first[centres] = l.firstvertex + in.back() + l.across.back() + l.centres[size_t(a)];
    out.first[nextplane] = l.firstvertex + l.own() + l.upper->before[size_t(a)];
    out.firsttriangle = l.firsttriangle + l.triangles[size_t(a)];
}

// ---- rounds of planes --------------------------------------------------------

// The planes in hand: the first carried over from the round before, the
// others sampled afresh, one after the other in escape and distance; the
// layers between them.
struct roundplanes {
    std::vector<plane> planes;
    std::vector<uint8_t> escape;
    std::vector<float> distance;
    std::vector<orbitattributes> attributes; // with the orbits
    std::vector<layer> layers;
};

// Marks the solid points of rows a .. b - 1 of the plane: those that did not
// escape, of a part that is kept.
void setsolidrows(plane& p, const partfilter* keep, int a, int b) {
    const int* n = p.g->n;
    for (int i = a; i < b; i++) {
        uint8_t* row = p.solid.data() + size_t(i) * size_t(p.g->row());
        std::fill_n(row, p.g->row(), 0);
        if (!p.escape || i < 1 || i >= n[0]) continue;
        const size_t first = size_t(i - 1) * size_t(n[1] - 1);
        const int length = n[1] - 1;
        solidrow(p.escape + first, length, row + 1);
        if (keep)
            for (int c = 0; c < length; c++)
                row[1 + c] &= keptpoint(*keep, p.k, p.labels[first + size_t(c)]);
    }
}

surfacegrid gridfor(const samplegrid& field, int T, bool orbits) {
    surfacegrid g;
    g.field = field;
    g.orbits = orbits;
    for (int a = 0; a < 3; a++)
        g.n[a] = field.n[a];
    g.T = T;
    g.mirrored =
        ((field.hi[0] < field.lo[0]) + (field.hi[1] < field.lo[1]) + (field.hi[2] < field.lo[2])) %
            2 ==
        1;
    for (int a = 0; a < 3; a++) {
        g.at[a] = field.coordinates(a);
        g.fat[a].assign(g.at[a].begin(), g.at[a].end());
        g.inside[a].resize(size_t(g.n[a]));
        for (int i = 0; i < g.n[a]; i++)
            g.inside[a][size_t(i)] = strictlybetween(g.fat[a][size_t(i)], g.fat[a][size_t(i) + 1]);
    }
    for (int kase = 0; kase < 256; kase++) {
        g.loopcentres[kase] = 0;
        for (int k = 0; k < cells[kase].nloops; k++)
            g.loopcentres[kase] += cells[kase].loops[k].centred;
    }
    return g;
}

// A round samples about this many points, when the memory allows.
constexpr double roundpoints = 16e6;

// Rows of points or cells are handed out this many at a time.
constexpr int rowsatonce = 32;

// Runs work(item, a, b) for rows a .. b - 1 of each of items, rows of them
// at a time, on every thread.
template <class F> void inrows(int items, int rows, F work) {
    const int pieces = (rows + rowsatonce - 1) / rowsatonce;
    inparallel(long(items) * pieces, [&](long i) {
        const int a = int(i % pieces) * rowsatonce;
        work(int(i / pieces), a, std::min(a + rowsatonce, rows));
    });
}

// Samples planes first .. first + count - 1 of the padded grid into slots
// 1 .. count of the round, and marks their solid points and counts their
// crossed edges.
void sampleround(const surfacegrid& g, const surfaceoptions& o, roundplanes& rd, int first,
                 int count) {
    const partfilter* keep = o.keep;
    const size_t area = size_t(g.field.planepoints());
    const int lo = std::max(first, 1),
              hi = std::min(first + count, g.n[2]); // sampled: lo .. hi - 1
    uint8_t* escape = rd.escape.data() + area * size_t(lo - first + 1);
    float* distance = rd.distance.data() + area * size_t(lo - first + 1);
    orbitattributes* attributes =
        g.orbits ? rd.attributes.data() + area * size_t(lo - first + 1) : nullptr;
    if (hi > lo && o.field.sample) o.field.sample(o.field.from, lo, hi - lo, escape, distance);
    if (hi > lo && !o.field.sample)
        samplefield(g.field, g.T, lo, hi - lo, escape, distance, attributes);
    for (int s = 1; s <= count; s++) {
        plane& p = rd.planes[size_t(s)];
        p.k = first + s - 1;
        const bool sampled = p.k >= 1 && p.k < g.n[2];
        p.escape = sampled ? rd.escape.data() + area * size_t(s) : nullptr;
        p.distance = sampled ? rd.distance.data() + area * size_t(s) : nullptr;
        p.attributes = sampled && g.orbits ? rd.attributes.data() + area * size_t(s) : nullptr;
    }
    if (keep)
        inparallel(count, [&](long s) {
            plane& p = rd.planes[size_t(s) + 1];
            if (p.escape) labelplane(p.escape, g.n[0] - 1, g.n[1] - 1, p.labels);
        });
    const int rows = g.n[0] + 1;
    inrows(count, rows,
           [&](int s, int a, int b) { setsolidrows(rd.planes[size_t(s) + 1], keep, a, b); });
    inrows(count, rows, [&](int s, int a, int b) {
        plane& p = rd.planes[size_t(s) + 1];
        for (int r = a; r < b; r++)
            p.before[size_t(r) + 1] = planecrossings(p, r);
    });
    for (int s = 1; s <= count; s++)
        sumrows(rd.planes[size_t(s)].before);
}

// Counts the round's layers, gives them their first vertex and triangle
// after those of the layers before, and cuts them into bands.
void countround(roundplanes& rd, int count, meshcounts& done) {
    const int rows = rd.planes[0].g->n[0] + 1;
    inrows(count, rows, [&](int s, int a, int b) { countrows(rd.layers[size_t(s)], a, b); });
    uint64_t triangles = 0;
    for (int s = 0; s < count; s++) {
        layer& l = rd.layers[size_t(s)];
        for (auto* v : {&l.across, &l.centres, &l.triangles})
            sumrows(*v);
        l.firstvertex = done.vertices, l.firsttriangle = done.triangles;
        done.vertices += l.own(), done.triangles += l.triangles.back();
        triangles += l.triangles.back();
    }
    const uint64_t share =
        std::min(bandtriangles, triangles / (8 * uint64_t(samplingthreadcount())) + 1);
    for (int s = 0; s < count; s++)
        cutbands(rd.layers[size_t(s)], share);
}

// The slab's last plane becomes the next slab's first.
void carry(roundplanes& rd, int last) {
    const size_t area = size_t(rd.planes[0].g->field.planepoints());
    plane &to = rd.planes[0], &from = rd.planes[size_t(last)];
    std::copy_n(rd.escape.data() + area * size_t(last), area, rd.escape.data());
    std::copy_n(rd.distance.data() + area * size_t(last), area, rd.distance.data());
    if (!rd.attributes.empty())
        std::copy_n(rd.attributes.data() + area * size_t(last), area, rd.attributes.data());
    to.k = from.k;
    to.escape = from.escape ? rd.escape.data() : nullptr;
    to.distance = from.distance ? rd.distance.data() : nullptr;
    to.attributes = from.attributes ? rd.attributes.data() : nullptr;
    to.solid.swap(from.solid);
    to.labels.swap(from.labels);
    to.before.swap(from.before);
}

// The bands of the layers, in order, as (layer, band) pairs.
std::vector<std::pair<int, int>> bandsof(const roundplanes& rd, int from, int to) {
    std::vector<std::pair<int, int>> all;
    for (int s = from; s < to; s++)
        for (size_t b = 0; b + 1 < rd.layers[size_t(s)].bands.size(); b++)
            all.emplace_back(s, int(b));
    return all;
}

// Meshes the bands of layers from .. to - 1 and hands them to the sink.
// Where the sink writes in order, the bands are kept in kept, one a band,
// and written once they are all made.
void meshbands(const roundplanes& rd, int from, int to, const meshsink& sink,
               std::vector<bandwork>& work, std::vector<meshband>& mine,
               std::vector<meshband>& kept) {
    const std::vector<std::pair<int, int>> bands = bandsof(rd, from, to);
    if (sink.inorder && kept.size() < bands.size()) kept.resize(bands.size());
    inparts(long(bands.size()), int(work.size()), [&](long i, int part) {
        const layer& l = rd.layers[size_t(bands[size_t(i)].first)];
        const int b = bands[size_t(i)].second;
        meshband& out = sink.inorder ? kept[size_t(i)] : mine[size_t(part)];
        makeband(l, l.bands[size_t(b)], l.bands[size_t(b) + 1], work[size_t(part)], out);
        sink.put(sink.to, out);
    });
    if (sink.inorder) sink.write(sink.to, kept.data(), int(bands.size()));
}

// Makes room for R planes beside the one carried over, the layers between
// them and each thread's scratch.
void hold(roundplanes& rd, const surfacegrid& g, int R, std::vector<bandwork>& work, bool corners) {
    const int rows = g.n[0] + 1;
    rd.planes.resize(size_t(R) + 1);
    for (plane& p : rd.planes) {
        p.g = &g;
        p.solid.assign(size_t(rows) * size_t(g.row()) + sizeof(uint64_t), 0); // room for eightat
        p.before.assign(size_t(rows) + 1, 0);
    }
    rd.escape.resize(size_t(g.field.planepoints()) * size_t(R + 1));
    rd.distance.resize(rd.escape.size());
    if (g.orbits) rd.attributes.resize(rd.escape.size());
    rd.layers.resize(size_t(R));
    for (layer& l : rd.layers) {
        l.across.assign(size_t(rows) + 1, 0);
        l.centres.assign(size_t(g.n[0]) + 1, 0);
        l.triangles.assign(size_t(g.n[0]) + 1, 0);
    }
    rd.planes[0].k = 0; // the padding: no escape, nothing solid
    for (bandwork& w : work)
        w.g = &g, w.corners = corners;
}

} // namespace

double planebytes(const samplegrid& g, bool parts, bool orbits) {
    const double points = double(g.n[0] + 1) * double(g.n[1] + 1);
    const double attributes = orbits ? double(sizeof(orbitattributes)) : 0;
    return points * (1 + 4 + 1 + (parts ? 4 : 0) + attributes) + double(g.n[0] + 2) * 8;
}

// The program, its libraries and the threads' stacks in use, and each
// thread's band: at most bandtriangles triangles, or a row of cells.
double meshreserve() {
    return 48e6 + samplingthreadcount() * 4e6;
}

bool meshfits(const samplegrid& g, bool parts, double memory, bool orbits) {
    return memory >= meshreserve() + 2 * planebytes(g, parts, orbits);
}

void makesurface(const samplegrid& field, const surfaceoptions& o, const meshsink& sink,
                 meshcounts& done) {
    const surfacegrid g = gridfor(field, o.T, o.orbits);
    // Planes sampled each round, beside the one carried over: enough points
    // that the rounds' starts and ends cost little, as the memory allows.
    const double perplane = planebytes(field, o.keep != nullptr, o.orbits);
    const int fits = int((o.memory - meshreserve()) / perplane) - 1;
    const int enough = int(roundpoints / double(field.planepoints())) + 1;
    const int R = std::clamp(std::min(fits, enough), 1, g.n[2]);
    roundplanes rd;
    std::vector<bandwork> work(static_cast<size_t>(samplingthreadcount()));
    std::vector<meshband> mine(work.size()), kept;
    needing("the planes of a round", [&] { hold(rd, g, R, work, sink.corners); });
    done = {0, 0, 0};
    for (int k0 = 0; k0 < g.n[2]; k0 += R) {
        const int count = std::min(R, g.n[2] - k0); // layers k0 .. k0 + count - 1
        needing("the field", [&] { sampleround(g, o, rd, k0 + 1, count); });
        for (int s = 0; s < count; s++)
            rd.layers[size_t(s)].lower = &rd.planes[size_t(s)],
            rd.layers[size_t(s)].upper = &rd.planes[size_t(s) + 1];
        countround(rd, count, done);
        // Text is written in order, a layer at a time; binary, a round at once.
        const int step = sink.inorder ? 1 : count;
        for (int s = 0; s < count; s += step)
            needing("the bands of rows",
                    [&] { meshbands(rd, s, s + step, sink, work, mine, kept); });
        done.layers = k0 + count;
        sink.progress(sink.to, done);
        carry(rd, count);
    }
}
