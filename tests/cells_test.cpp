// The cell triangulation, every case: its loops cross each crossed edge once;
// the cells on either side of a face draw the same contour on it, in
// opposite directions; inside a cell every other edge of its triangles is
// shared by exactly two of them, in opposite directions; no triangle is
// degenerate or lies in a face; and the triangles, closed by the inside part
// of the cell's faces, enclose the same positive volume measured along each
// axis, which they do only when they face outwards.
#include "surface/cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using pos = std::array<double, 3>;

class Cells : public testing::TestWithParam<int> {};

bool inside(int kase, int corner) {
    return (kase >> corner & 1) != 0;
}

pos cornerat(int c) {
    return {double(c & 1), double(c >> 1 & 1), double(c >> 2 & 1)};
}

// Where a vertex of the case lies when every crossing is at its edge's middle.
pos vertexat(const cellcase& c, int ref) {
    if (ref < centreref) {
        const pos a = cornerat(edgecorners[ref][0]), b = cornerat(edgecorners[ref][1]);
        return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
    }
    const cellloop& l = c.loops[ref - centreref];
    pos sum = {0, 0, 0};
    for (int i = 0; i < l.n; i++) {
        const pos p = vertexat(c, l.edges[i]);
        for (int a = 0; a < 3; a++)
            sum[a] += p[a] / l.n;
    }
    return sum;
}

// The face (axis, side) that holds both vertices, or -1: centres lie on none.
int sharedface(int r1, int r2) {
    if (r1 >= centreref || r2 >= centreref) return -1;
    for (int axis = 0; axis < 3; axis++)
        for (int side = 0; side < 2; side++) {
            bool all = true;
            for (int r : {r1, r2})
                for (int k = 0; k < 2; k++)
                    all = all && (edgecorners[r][k] >> axis & 1) == side;
            if (all) return 2 * axis + side;
        }
    return -1;
}

using segments = std::set<std::pair<int, int>>;

// The case's directed triangle edges that lie in face f.
segments onface(int kase, int f) {
    const cellcase& c = cells[kase];
    segments s;
    for (int t = 0; t < c.ntriangles; t++)
        for (int k = 0; k < 3; k++) {
            const int a = c.triangles[t][k], b = c.triangles[t][(k + 1) % 3];
            if (sharedface(a, b) == f) s.insert({a, b});
        }
    return s;
}

TEST_P(Cells, LoopsCrossEveryCrossedEdgeOnce) {
    const int kase = GetParam();
    const cellcase& c = cells[kase];
    std::vector<int> crossings(12, 0);
    for (int k = 0; k < c.nloops; k++) {
        ASSERT_GE(c.loops[k].n, 3) << "loop " << k;
        for (int i = 0; i < c.loops[k].n; i++)
            crossings[c.loops[k].edges[i]]++;
    }
    for (int e = 0; e < 12; e++)
        EXPECT_EQ(crossings[e],
                  inside(kase, edgecorners[e][0]) != inside(kase, edgecorners[e][1]) ? 1 : 0)
            << "edge " << e;
}

// The cell above along an axis, whose lower face is this cell's upper one:
// every case of its other four corners draws the reverse of this contour.
TEST_P(Cells, NeighboursAgreeOnEveryFace) {
    const int kase = GetParam();
    for (int axis = 0; axis < 3; axis++) {
        const segments mine = onface(kase, 2 * axis + 1);
        // The neighbour's edge on the shared face for each of this cell's.
        auto across = [axis](int e) {
            const int a = edgecorners[e][0] ^ 1 << axis, b = edgecorners[e][1] ^ 1 << axis;
            for (int f = 0; f < 12; f++)
                if (edgecorners[f][0] == a && edgecorners[f][1] == b) return f;
            return -1;
        };
        segments want;
        for (const auto& [a, b] : mine)
            want.insert({across(b), across(a)});
        for (int other = 0; other < 256; other++) {
            int neighbour = 0;
            for (int corner = 0; corner < 8; corner++) {
                const bool upper = (corner >> axis & 1) != 0;
                const bool in = upper ? inside(other, corner) : inside(kase, corner | 1 << axis);
                neighbour |= int(in) << corner;
            }
            ASSERT_EQ(onface(neighbour, 2 * axis), want)
                << "axis " << axis << ", neighbour case " << neighbour;
        }
    }
}

TEST_P(Cells, InnerEdgesSharedByTwoTrianglesInOppositeDirections) {
    const cellcase& c = cells[GetParam()];
    std::multiset<std::pair<int, int>> directed;
    for (int t = 0; t < c.ntriangles; t++)
        for (int k = 0; k < 3; k++)
            directed.insert({c.triangles[t][k], c.triangles[t][(k + 1) % 3]});
    for (const auto& [a, b] : directed) {
        EXPECT_EQ(directed.count({a, b}), 1u) << a << " to " << b << " twice";
        if (sharedface(a, b) < 0) {
            EXPECT_EQ(directed.count({b, a}), 1u) << a << " to " << b << " unpaired";
        }
    }
}

TEST_P(Cells, NoTriangleIsDegenerateOrInAFace) {
    const cellcase& c = cells[GetParam()];
    for (int t = 0; t < c.ntriangles; t++) {
        const uint8_t* r = c.triangles[t];
        const pos p = vertexat(c, r[0]), q = vertexat(c, r[1]), s = vertexat(c, r[2]);
        const pos u = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const pos v = {s[0] - p[0], s[1] - p[1], s[2] - p[2]};
        const pos n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
        EXPECT_GT(std::hypot(n[0], n[1], n[2]), 1e-9) << "triangle " << t;
        for (int axis = 0; axis < 3; axis++)
            EXPECT_FALSE(p[axis] == q[axis] && q[axis] == s[axis] && (p[axis] == 0 || p[axis] == 1))
                << "triangle " << t << " lies in a face";
    }
}

// The area of face f's inside part when every crossing is at an edge's
// middle: a corner cut off is an eighth, two neighbours half the face.
double insidearea(int kase, int f) {
    const int axis = f / 2, side = f & 1;
    int count = 0, corners[4], n = 0;
    for (int c = 0; c < 8; c++)
        if ((c >> axis & 1) == side) corners[n++] = c, count += inside(kase, c);
    const bool diagonal = count == 2 && inside(kase, corners[0]) == inside(kase, corners[3]);
    const double areas[5] = {0, 0.125, diagonal ? 0.25 : 0.5, 0.875, 1};
    return areas[count];
}

TEST_P(Cells, EncloseTheSameVolumeAlongEveryAxis) {
    const int kase = GetParam();
    const cellcase& c = cells[kase];
    // The divergence theorem with the field that is the coordinate on one
    // axis: the volume is the flux through the triangles and the cell's
    // upper face on that axis (its lower face is at 0).
    double volume[3];
    for (int axis = 0; axis < 3; axis++) {
        double flux = insidearea(kase, 2 * axis + 1);
        for (int t = 0; t < c.ntriangles; t++) {
            const pos p = vertexat(c, c.triangles[t][0]), q = vertexat(c, c.triangles[t][1]),
                      s = vertexat(c, c.triangles[t][2]);
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            // Half the normal's axis component is the area seen along the
            // axis; the mean of the coordinate is the field there.
            const double seen = ((q[u] - p[u]) * (s[v] - p[v]) - (q[v] - p[v]) * (s[u] - p[u])) / 2;
            flux += seen * (p[axis] + q[axis] + s[axis]) / 3;
        }
        volume[axis] = flux;
    }
    const int count = __builtin_popcount(unsigned(kase));
    if (count == 0 || count == 8) {
        EXPECT_EQ(c.ntriangles, 0);
        return;
    }
    for (int axis = 0; axis < 3; axis++) {
        EXPECT_GT(volume[axis], 0) << "axis " << axis;
        EXPECT_LT(volume[axis], 1) << "axis " << axis;
        EXPECT_NEAR(volume[axis], volume[0], 1e-12) << "axis " << axis;
    }
}

// A corner alone inside, the simplest case there is: one triangle that faces
// away from it.
TEST(Cell, ACornerAloneIsCutOffFacingAway) {
    for (int corner = 0; corner < 8; corner++) {
        const cellcase& c = cells[1 << corner];
        ASSERT_EQ(c.ntriangles, 1);
        const uint8_t* r = c.triangles[0];
        const pos p = vertexat(c, r[0]), q = vertexat(c, r[1]), s = vertexat(c, r[2]);
        const pos u = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const pos v = {s[0] - p[0], s[1] - p[1], s[2] - p[2]};
        const pos n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
        const pos k = cornerat(corner);
        EXPECT_GT(n[0] * (p[0] - k[0]) + n[1] * (p[1] - k[1]) + n[2] * (p[2] - k[2]), 0)
            << "corner " << corner;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCase, Cells, testing::Range(0, 256),
                         [](const testing::TestParamInfo<int>& info) {
                             return "case" + std::to_string(info.param);
                         });

} // namespace
