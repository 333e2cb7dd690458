#include "surface/cells.h"

#include "vec3.h"

#include <cstddef>
#include <cstdlib>

// clang-format off
const uint8_t edgecorners[12][2] = {
    {0, 1}, {2, 3}, {4, 5}, {6, 7}, // x
    {0, 2}, {1, 3}, {4, 6}, {5, 7}, // y
    {0, 4}, {1, 5}, {2, 6}, {3, 7}, // z
};
// clang-format on

namespace {

using vec = vec3<int>;

// Positions at twice the cell's size, so that edge midpoints are whole.
vec corner2(int c) {
    return {2 * (c & 1), 2 * (c >> 1 & 1), 2 * (c >> 2 & 1)};
}
vec midpoint2(int e) {
    const vec a = corner2(edgecorners[e][0]), b = corner2(edgecorners[e][1]);
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

int edgebetween(int a, int b) {
    for (int e = 0; e < 12; e++)
        if ((edgecorners[e][0] == a && edgecorners[e][1] == b) ||
            (edgecorners[e][0] == b && edgecorners[e][1] == a))
            return e;
    std::abort(); // not neighbours: the face walk is wrong
}

// Face f: axis f / 2 at its lower (f even) or upper side; its corners in
// order around it.
void facecorners(int f, int q[4]) {
    const int a = f / 2, u = (a + 1) % 3, v = (a + 2) % 3, side = (f & 1) << a;
    const int walk[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++)
        q[i] = side | walk[i][0] << u | walk[i][1] << v;
}

vec outward(int f) {
    const int s = (f & 1) ? 1 : -1, a = f / 2;
    return {a == 0 ? s : 0, a == 1 ? s : 0, a == 2 ? s : 0};
}

bool onface(int e, int f) {
    const int a = f / 2, bit = (f & 1);
    return (edgecorners[e][0] >> a & 1) == bit && (edgecorners[e][1] >> a & 1) == bit;
}

// The contour of a face runs with the solid on its right seen from outside
// the cell, so that every loop turns the same way seen from outside the
// solid. Sets next[from] = to for the segment between edges e1 and e2 that
// keeps corner c on the side it is on.
void orient(int f, int e1, int e2, int c, bool inside, int next[12]) {
    const vec p = midpoint2(e1), q = midpoint2(e2);
    const int s = dot(cross(q - p, corner2(c) - p), outward(f));
    const int from = (s < 0) == inside ? e1 : e2;
    if (next[from] >= 0) std::abort(); // two faces lead away from one crossing
    next[from] = from == e1 ? e2 : e1;
}

// Each face's segments. A face whose two inside corners lie on a diagonal
// keeps them apart: each is cut off on its own, so that the solid's parts
// meet only across a face's edges, never across its diagonal.
void facesegments(int kase, int f, int next[12]) {
    int q[4];
    facecorners(f, q);
    bool in[4];
    int inside = 0;
    for (int i = 0; i < 4; i++)
        inside += in[i] = (kase >> q[i] & 1) != 0;
    if (inside == 0 || inside == 4) return;
    if (inside == 2 && in[0] == in[2]) {
        for (int i = 0; i < 4; i++)
            if (in[i])
                orient(f, edgebetween(q[(i + 3) % 4], q[i]), edgebetween(q[i], q[(i + 1) % 4]),
                       q[i], true, next);
        return;
    }
    int crossed[2], n = 0;
    for (int i = 0; i < 4; i++)
        if (in[i] != in[(i + 1) % 4]) crossed[n++] = edgebetween(q[i], q[(i + 1) % 4]);
    orient(f, crossed[0], crossed[1], q[0], in[0], next);
}

// A loop that has three or more points on one face is closed around its
// centre: a fan from one of its points would lay a triangle in that face.
bool needscentre(const cellloop& l) {
    for (int f = 0; f < 6; f++) {
        int on = 0;
        for (int i = 0; i < l.n; i++)
            on += onface(l.edges[i], f);
        if (on >= 3) return true;
    }
    return false;
}

void addtriangle(cellcase& c, int a, int b, int d) {
    if (c.ntriangles == maxtriangles) std::abort();
    uint8_t* t = c.triangles[c.ntriangles++];
    t[0] = uint8_t(a), t[1] = uint8_t(b), t[2] = uint8_t(d);
}

void closeloop(cellcase& c, int k) {
    cellloop& l = c.loops[k];
    l.centred = needscentre(l);
    for (int i = 0; i + 1 < l.n; i++)
        if (l.centred)
            addtriangle(c, centreref + k, l.edges[i], l.edges[i + 1]);
        else if (i > 0)
            addtriangle(c, l.edges[0], l.edges[i], l.edges[i + 1]);
    if (l.centred) addtriangle(c, centreref + k, l.edges[l.n - 1], l.edges[0]);
}

cellcase makecase(int kase) {
    int next[12];
    for (int& e : next)
        e = -1;
    for (int f = 0; f < 6; f++)
        facesegments(kase, f, next);
    cellcase c{};
    bool seen[12] = {};
    for (int start = 0; start < 12; start++) {
        if (next[start] < 0 || seen[start]) continue;
        if (c.nloops == maxloops) std::abort();
        cellloop& l = c.loops[c.nloops];
        int e = start;
        do {
            if (e < 0 || seen[e] || l.n == maxloop) std::abort(); // a contour that does not close
            seen[e] = true;
            l.edges[l.n++] = uint8_t(e);
            e = next[e];
        } while (e != start);
        closeloop(c, c.nloops++);
    }
    return c;
}

std::array<cellcase, 256> makecells() {
    std::array<cellcase, 256> all;
    for (int kase = 0; kase < 256; kase++)
        all[size_t(kase)] = makecase(kase);
    return all;
}

} // namespace

const std::array<cellcase, 256> cells = makecells();
