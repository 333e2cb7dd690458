#include "surface/mesh.h"

#include "fractal/field.h"
#include "fractal/parallel.h"
#include "surface/cells.h"
#include "surface/parts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// What every layer of one surface reads.
struct surfacegrid {
    samplegrid field;                    // the field's region, grid and orbit
    int n[3];                            // grid steps on each axis
    int T;                               // the solid escapes after iteration T, or never
    std::vector<double> at[3];           // fractal-space coordinate of each grid index
    std::vector<float> fat[3];           // the same as float
    bool mirrored;                       // an odd number of axes run from a higher bound to a lower
    int row() const { return n[1] + 1; } // points in a row of the padded plane
};

// One plane of the padded grid: its sampled field (none at the bounds, 0
// and nz, which are outside) and which of its points are solid.
struct plane {
    const surfacegrid* g;
    int k;
    const uint8_t* escape;       // per interior point, in record order
    const float* distance;       // likewise
    std::vector<uint8_t> solid;  // per point of the padded plane, (nx + 1) * (ny + 1)
    std::vector<int32_t> labels; // per interior point: its piece of the solid, when parts are kept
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

// The float strictly between a and b nearest to v: a vertex never lands on a
// grid point, even where float is coarse.
float strictlybetween(float v, float a, float b) {
    const float lo = std::nextafter(std::min(a, b), std::max(a, b));
    const float hi = std::nextafter(std::max(a, b), std::min(a, b));
    return std::min(std::max(v, lo), hi);
}

// The vertex on the edge from point (i, j) of plane pa to its neighbour one
// step up along axis, (ib, jb) of plane pb, one end inside and one outside.
// It lies where the signed field (the distance estimate, negative inside)
// crosses zero between the two, and takes the colour of the outside end's
// escape. An outside end on the padding has no escape: the vertex lies
// halfway, in the colour of iteration T + 1, the first outside the solid.
// (A part that is not kept never neighbours a kept one: parts meet across
// no edge.)
meshvertex edgevertex(const plane& pa, int ia, int ja, const plane& pb, int ib, int jb, int axis) {
    const surfacegrid& grid = *pa.g;
    const bool ainside = solidat(pa, ia, ja);
    const plane &pi = ainside ? pa : pb, &po = ainside ? pb : pa;
    const int ii = ainside ? ia : ib, ji = ainside ? ja : jb;
    const int io = ainside ? ib : ia, jo = ainside ? jb : ja;
    const long in = interior(pi, ii, ji), out = interior(po, io, jo);
    double t = 0.5;
    meshvertex v{};
    v.colour = uint8_t(grid.T + 1);
    if (out >= 0 && po.escape[out] != 0) {
        const double din = pi.distance[in], dout = po.distance[out];
        t = std::min(std::max(din / (din + dout), edgemargin), 1 - edgemargin);
        v.colour = po.escape[out];
    }
    const int ends[2][3] = {{ii, ji, pi.k}, {io, jo, po.k}};
    for (int a = 0; a < 3; a++)
        v.p[a] = grid.fat[a][size_t(ends[0][a])];
    const double from = grid.at[axis][size_t(ends[0][axis])];
    const double to = grid.at[axis][size_t(ends[1][axis])];
    v.p[axis] =
        strictlybetween(float(from + t * (to - from)), grid.fat[axis][size_t(ends[0][axis])],
                        grid.fat[axis][size_t(ends[1][axis])]);
    return v;
}

// A vertex's number while its layer is meshed: which list it is in, and its
// place there. The lists are numbered in this order when the layer is done.
enum vertexlist : uint32_t { inplane, across, centres, nextplane };
constexpr int listshift = 30;
constexpr uint32_t placemask = (1u << listshift) - 1;

uint32_t ref(vertexlist l, size_t place) {
    return uint32_t(l) << listshift | uint32_t(place);
}

// The numbers of the vertices on one row's crossed edges: its x edges
// (towards the row before) and y edges in a plane, or the z edges from one
// plane to the next. Only a crossed edge's entry is ever read.
struct rowedges {
    std::vector<int32_t> x, y, z;
    void size(int n) { x.resize(size_t(n)), y.resize(size_t(n)), z.resize(size_t(n)); }
};

// One thread's work on a layer: the two planes, the vertex lists and the
// edges of the two rows of cells' corners in hand.
struct layerwork {
    const surfacegrid* g;
    const plane *lower, *upper;
    meshlayer* out;
    std::vector<meshvertex>* lists; // out's
    rowedges rows[2][2];            // [row parity][lower or upper plane]; z in the lower's
};

const uint8_t* rowof(const plane& p, int r) {
    return p.solid.data() + size_t(r) * size_t(p.g->row());
}

// Eight solid flags, one a byte. Planes have a word of room past their end.
uint64_t eightat(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Calls crossed(j) for every j in 0 .. n - 1 where a[j] and b[j] differ,
// in order, eight at a time: most of a row is not crossed.
template <class F> void differences(const uint8_t* a, const uint8_t* b, int n, F crossed) {
    for (int j = 0; j < n; j += 8) {
        uint64_t d = eightat(a + j) ^ eightat(b + j);
        if (n - j < 8) d &= (uint64_t(1) << (8 * (n - j))) - 1;
        for (; d != 0; d &= d - 1)
            crossed(j + __builtin_ctzll(d) / 8);
    }
}

// Numbers the crossed edges of row r of plane p (its x edges towards row
// r - 1, then its y edges), adding their vertices to the list.
void planerow(const plane& p, int r, rowedges& e, std::vector<meshvertex>& list) {
    const int ny = p.g->n[1];
    const uint8_t* row = rowof(p, r);
    if (r > 0)
        differences(rowof(p, r - 1), row, ny + 1, [&](int j) {
            e.x[size_t(j)] = int32_t(list.size());
            list.push_back(edgevertex(p, r - 1, j, p, r, j, 0));
        });
    differences(row, row + 1, ny, [&](int j) {
        e.y[size_t(j)] = int32_t(list.size());
        list.push_back(edgevertex(p, r, j, p, r, j + 1, 1));
    });
}

// Numbers the crossed z edges of row r between the layer's planes.
void acrossrow(layerwork& w, int r, rowedges& e) {
    differences(rowof(*w.lower, r), rowof(*w.upper, r), w.g->n[1] + 1, [&](int j) {
        e.z[size_t(j)] = int32_t(w.lists[across].size());
        w.lists[across].push_back(edgevertex(*w.lower, r, j, *w.upper, r, j, 2));
    });
}

void numberrow(layerwork& w, int r) {
    rowedges* e = w.rows[r & 1];
    planerow(*w.lower, r, e[0], w.lists[inplane]);
    planerow(*w.upper, r, e[1], w.lists[nextplane]);
    acrossrow(w, r, e[0]);
}

// The number of the vertex on edge e of cell (r, j).
uint32_t edgeref(const layerwork& w, int r, int j, int e) {
    const int c = edgecorners[e][0], dx = c & 1, dy = c >> 1 & 1, dz = c >> 2 & 1;
    const vertexlist list = dz ? nextplane : inplane;
    switch (e / 4) {
    case 0: return ref(list, size_t(w.rows[(r + 1) & 1][dz].x[size_t(j) + size_t(dy)]));
    case 1: return ref(list, size_t(w.rows[(r + dx) & 1][dz].y[size_t(j)]));
    default: return ref(across, size_t(w.rows[(r + dx) & 1][0].z[size_t(j) + size_t(dy)]));
    }
}

const meshvertex& vertexof(const layerwork& w, uint32_t r) {
    return w.lists[r >> listshift][r & placemask];
}

// The centre of a loop: the mean of its points, kept strictly inside the
// cell, in the colour of its first point.
uint32_t addcentre(layerwork& w, const uint32_t* refs, int n, const int cell[3]) {
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < n; i++)
        for (int a = 0; a < 3; a++)
            sum[a] += vertexof(w, refs[i]).p[a];
    meshvertex v{};
    v.colour = vertexof(w, refs[0]).colour;
    for (int a = 0; a < 3; a++)
        v.p[a] = strictlybetween(float(sum[a] / n), w.g->fat[a][size_t(cell[a])],
                                 w.g->fat[a][size_t(cell[a]) + 1]);
    w.lists[centres].push_back(v);
    return ref(centres, w.lists[centres].size() - 1);
}

void meshcell(layerwork& w, int r, int j, int kase) {
    const cellcase& c = cells[kase];
    uint32_t refs[centreref + maxloops];
    for (int e = 0; e < 12; e++)
        if ((kase >> edgecorners[e][0] & 1) != (kase >> edgecorners[e][1] & 1))
            refs[e] = edgeref(w, r, j, e);
    const int cell[3] = {r, j, w.lower->k};
    for (int k = 0; k < c.nloops; k++) {
        const cellloop& l = c.loops[k];
        if (!l.centred) continue;
        uint32_t points[maxloop];
        for (int i = 0; i < l.n; i++)
            points[i] = refs[l.edges[i]];
        refs[centreref + k] = addcentre(w, points, l.n, cell);
    }
    for (int t = 0; t < c.ntriangles; t++)
        for (int k : w.g->mirrored ? mirroredturn : turn)
            w.out->triangles.push_back(refs[c.triangles[t][k]]);
}

// The cells of row r: the corners of cell j are columns j and j + 1 of
// rows r and r + 1 of the two planes. Runs of eight cells wholly inside or
// wholly outside are passed over at once.
void meshrow(layerwork& w, int r) {
    const uint8_t* rows[4] = {rowof(*w.lower, r), rowof(*w.lower, r + 1), rowof(*w.upper, r),
                              rowof(*w.upper, r + 1)};
    // A column's corners: bit dx + 4 dz; the column after takes bits 2 up.
    auto column = [&](int j) {
        return rows[0][j] | rows[1][j] << 1 | rows[2][j] << 4 | rows[3][j] << 5;
    };
    const int ny = w.g->n[1];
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
            if (kase != 0 && kase != 255) meshcell(w, r, c, kase);
        }
    }
}

// The triangles' numbers counted from the layer's first vertex, its own
// lists in order and then the next plane's.
void finish(meshlayer& out) {
    uint32_t first[4];
    uint32_t count = 0;
    for (int l = 0; l < 4; l++)
        first[l] = count, count += uint32_t(out.lists[l].size());
    for (uint32_t& t : out.triangles)
        t = first[t >> listshift] + (t & placemask);
}

void meshlayerof(const plane& lower, const plane& upper, layerwork& w, meshlayer& out) {
    w.lower = &lower, w.upper = &upper;
    w.out = &out, w.lists = out.lists;
    for (auto& l : out.lists)
        l.clear();
    out.triangles.clear();
    for (auto& parity : w.rows)
        for (auto& e : parity)
            e.size(w.g->n[1] + 1);
    numberrow(w, 0);
    for (int r = 0; r < w.g->n[0]; r++) {
        numberrow(w, r + 1);
        meshrow(w, r);
    }
    finish(out);
}

// ---- rounds of planes --------------------------------------------------------

// Planes stay within this many bytes, however large the grid.
constexpr double planebudget = 512e6;

// The planes of one slab: the first carried over from the slab before,
// the others sampled afresh, one after the other in escape and distance.
struct slab {
    std::vector<plane> planes;
    std::vector<uint8_t> escape;
    std::vector<float> distance;
    std::vector<layerwork> work; // a layer's scratch, kept from round to round
    std::vector<meshlayer> layers;
};

void setsolid(plane& p, const partfilter* keep) {
    const int* n = p.g->n;
    std::fill(p.solid.begin(), p.solid.end(), 0);
    if (!p.escape) return;
    if (keep) labelplane(p.escape, n[0] - 1, n[1] - 1, p.labels);
    for (int i = 1; i < n[0]; i++)
        for (int j = 1; j < n[1]; j++) {
            const long at = interior(p, i, j);
            p.solid[size_t(i) * size_t(p.g->row()) + size_t(j)] =
                p.escape[at] == 0 && (!keep || keptpoint(*keep, p.k, p.labels[size_t(at)]));
        }
}

surfacegrid gridfor(const samplegrid& field, int T) {
    surfacegrid g;
    g.field = field;
    for (int a = 0; a < 3; a++)
        g.n[a] = field.n[a];
    g.T = T;
    g.mirrored =
        ((field.hi[0] < field.lo[0]) + (field.hi[1] < field.lo[1]) + (field.hi[2] < field.lo[2])) %
            2 ==
        1;
    for (int a = 0; a < 3; a++) {
        g.at[a].resize(size_t(g.n[a]) + 1);
        g.fat[a].resize(size_t(g.n[a]) + 1);
        for (int i = 0; i <= g.n[a]; i++) {
            g.at[a][size_t(i)] = field.at(a, i);
            g.fat[a][size_t(i)] = float(g.at[a][size_t(i)]);
        }
    }
    return g;
}

// Samples planes first .. first + count - 1 of the padded grid into slots
// 1 .. count of the slab, and marks their solid points.
void sampleround(const surfacegrid& g, const partfilter* keep, slab& rd, int first, int count) {
    const size_t area = size_t(g.field.planepoints());
    const int lo = std::max(first, 1),
              hi = std::min(first + count, g.n[2]); // sampled: lo .. hi - 1
    if (hi > lo)
        samplefield(g.field, g.T, lo, hi - lo, rd.escape.data() + area * size_t(lo - first + 1),
                    rd.distance.data() + area * size_t(lo - first + 1));
    inparallel(count, [&](long s) {
        plane& p = rd.planes[size_t(s) + 1];
        p.k = first + int(s);
        const bool sampled = p.k >= 1 && p.k < g.n[2];
        p.escape = sampled ? rd.escape.data() + area * size_t(s + 1) : nullptr;
        p.distance = sampled ? rd.distance.data() + area * size_t(s + 1) : nullptr;
        setsolid(p, keep);
    });
}

// The slab's last plane becomes the next slab's first.
void carry(slab& rd, int last) {
    const size_t area = size_t(rd.planes[0].g->field.planepoints());
    plane &to = rd.planes[0], &from = rd.planes[size_t(last)];
    std::copy_n(rd.escape.data() + area * size_t(last), area, rd.escape.data());
    std::copy_n(rd.distance.data() + area * size_t(last), area, rd.distance.data());
    to.k = from.k;
    to.escape = from.escape ? rd.escape.data() : nullptr;
    to.distance = from.distance ? rd.distance.data() : nullptr;
    to.solid.swap(from.solid);
}

} // namespace

int layersperround(const samplegrid& g) {
    const double bytes = double(g.planepoints()) * (sizeof(uint8_t) + sizeof(float)) +
                         double(g.n[0] + 1) * double(g.n[1] + 1);
    const int fits = std::max(1, int(planebudget / bytes) - 1);
    return std::min({2 * samplingthreadcount(), fits, g.n[2]});
}

bool makesurface(const samplegrid& field, const surfaceoptions& o, const meshsink& sink) {
    makecells();
    const surfacegrid g = gridfor(field, o.T);
    const int R = layersperround(field);
    slab rd;
    rd.planes.resize(size_t(R) + 1);
    for (plane& p : rd.planes) {
        p.g = &g;
        p.solid.assign(size_t(g.n[0] + 1) * size_t(g.n[1] + 1) + sizeof(uint64_t), 0);
    }
    rd.escape.resize(size_t(field.planepoints()) * size_t(R + 1));
    rd.distance.resize(rd.escape.size());
    rd.work.resize(size_t(R));
    for (layerwork& w : rd.work)
        w.g = &g;
    rd.layers.resize(size_t(R));
    rd.planes[0].k = 0;
    uint64_t firstvertex = 0;
    // A round is written on a thread of its own while the next one is
    // sampled and meshed (the engine's threads are busy with that); the
    // rounds take turns in two sets of slots.
    std::thread writer;
    bool written = true; // every write so far
    auto waitforwriter = [&] {
        if (writer.joinable()) writer.join();
        return written;
    };
    for (int k0 = 0, turn = 0; k0 < g.n[2]; k0 += R, turn ^= 1) {
        const int count = std::min(R, g.n[2] - k0); // layers k0 .. k0 + count - 1
        sampleround(g, o.keep, rd, k0 + 1, count);
        inparallel(count, [&](long s) {
            meshlayerof(rd.planes[size_t(s)], rd.planes[size_t(s) + 1], rd.work[size_t(s)],
                        rd.layers[size_t(s)]);
        });
        const int first = turn * R;
        std::vector<uint64_t> firsts(static_cast<size_t>(count));
        for (int s = 0; s < count; s++) {
            firsts[size_t(s)] = firstvertex;
            firstvertex += rd.layers[size_t(s)].ownvertices();
        }
        if (!waitforwriter())
            return false; // its slots were written two rounds ago; this is the order
        inparallel(count, [&](long s) {
            sink.format(sink.to, rd.layers[size_t(s)], firsts[size_t(s)], first + int(s));
        });
        writer = std::thread([&written, &sink, first, count, layers = k0 + count] {
            for (int s = first; s < first + count && written; s++)
                written = sink.write(sink.to, s);
            sink.progress(sink.to, layers);
        });
        carry(rd, count);
    }
    return waitforwriter();
}
