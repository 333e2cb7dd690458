// The volume object: init, escape-time sampling, the two boxes and the zoom.
// Instances are static: the point buffer is about 500 MiB, and only the
// records in use may be touched. Sampling runs on the viewer's own path
// here; every path's records, the records past the count and a grid larger
// than the buffer are the oracle test's (sampler_oracle_test.cpp).
#include "boxcorners.h"
#include "casename.h"
#include "fractal/fractal.h"
#include "fractal/start.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

mandelbrot vol;

// The viewer's start-up call.
void startup(fractal& f) {
    f.init(startmin, startmin, startmin, startmax, startmax, startmax, startseed, startseed,
           startseed, 0, 0, 0, startgrid, startgrid, startgrid, startscale, startbailout,
           startmaxiter);
}

void expectpoint(const point& p, float x, float y, float z) {
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
}

// ---- init ------------------------------------------------------------------

// Everything of a volume but its point buffer.
struct Volume {
    double min[3], max[3], seed[3];
    int grid0[3], n[3];
    double scale, bailout;
    int maxiter, npoints;
    float size[3];
    int lowcut, highcut, transparent, juliamode;
    point cube[8], zoomcube[8], zoommin, zoommax, zoomcenter;
};

Volume now(const fractal& f) {
    Volume v{{f.xmin, f.ymin, f.zmin},
             {f.xmax, f.ymax, f.zmax},
             {f.seedx, f.seedy, f.seedz},
             {f.gridx0, f.gridy0, f.gridz0},
             {f.nx, f.ny, f.nz},
             f.scale,
             f.bailout,
             f.maxiter,
             f.npoints,
             {f.sizex, f.sizey, f.sizez},
             f.lowcut,
             f.highcut,
             f.transparent,
             f.juliamode,
             {},
             {},
             f.zoommin,
             f.zoommax,
             f.zoomcenter};
    for (int k = 0; k < 8; k++)
        v.cube[k] = f.cube[k], v.zoomcube[k] = f.zoomcube[k];
    return v;
}

std::string text(const point& p) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "(%.9g %.9g %.9g a %d iter %d)", double(p.x), double(p.y),
                  double(p.z), p.a, p.iter);
    return buf;
}

// All fields, one a line, so that a failure shows which ones differ.
std::string text(const Volume& v) {
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "min %.17g %.17g %.17g\nmax %.17g %.17g %.17g\nseed %.17g %.17g %.17g\n"
                  "grid0 %d %d %d\nn %d %d %d\nscale %.17g\nbailout %.17g\nmaxiter %d\n"
                  "npoints %d\nsize %.9g %.9g %.9g\nlowcut %d\nhighcut %d\ntransparent %d\n"
                  "juliamode %d\n",
                  v.min[0], v.min[1], v.min[2], v.max[0], v.max[1], v.max[2], v.seed[0], v.seed[1],
                  v.seed[2], v.grid0[0], v.grid0[1], v.grid0[2], v.n[0], v.n[1], v.n[2], v.scale,
                  v.bailout, v.maxiter, v.npoints, double(v.size[0]), double(v.size[1]),
                  double(v.size[2]), v.lowcut, v.highcut, v.transparent, v.juliamode);
    std::string t = buf;
    for (int k = 0; k < 8; k++)
        t += "cube " + std::to_string(k) + " " + text(v.cube[k]) + "\n";
    for (int k = 0; k < 8; k++)
        t += "zoomcube " + std::to_string(k) + " " + text(v.zoomcube[k]) + "\n";
    return t + "zoommin " + text(v.zoommin) + "\nzoommax " + text(v.zoommax) + "\nzoomcenter " +
           text(v.zoomcenter) + "\n";
}

// Every field holds what init would not give it, each corner its own.
void scribble(fractal& f) {
    f.xmin = f.ymin = f.zmin = f.xmax = f.ymax = f.zmax = 11;
    f.seedx = f.seedy = f.seedz = f.scale = f.bailout = 12;
    f.gridx0 = f.gridy0 = f.gridz0 = f.nx = f.ny = f.nz = f.maxiter = 13;
    f.npoints = 1234;
    f.sizex = f.sizey = f.sizez = 14;
    f.lowcut = 40, f.highcut = 41, f.transparent = 1, f.juliamode = 1;
    for (int k = 0; k < 8; k++) {
        f.cube[k] = {float(k), 7, 7, 1, 2};
        f.zoomcube[k] = {float(k), 9, 9, 3, 4};
    }
    f.zoommin = f.zoommax = f.zoomcenter = {5, 5, 5, 5, 5};
}

// The arguments in their fields; the iteration window and modes reset; the
// frame box's size and the selection's extent and centre the whole grid.
// The count and the corners of both boxes are the caller's.
TEST(Init, StoresArgumentsInOrderAndResetsSettings) {
    scribble(vol);
    Volume want = now(vol);
    want.min[0] = -1, want.min[1] = -2, want.min[2] = -3;
    want.max[0] = 1, want.max[1] = 2, want.max[2] = 3;
    want.seed[0] = 0.5, want.seed[1] = 0.25, want.seed[2] = 0.125;
    want.grid0[0] = 4, want.grid0[1] = 5, want.grid0[2] = 6;
    want.n[0] = 95, want.n[1] = 96, want.n[2] = 97;
    want.scale = -2.618, want.bailout = 1024, want.maxiter = 64;
    want.lowcut = -1, want.highcut = 255, want.transparent = 0, want.juliamode = 0;
    want.size[0] = 95, want.size[1] = 96, want.size[2] = 97;
    want.zoommin = {0, 0, 0, 0, 0};
    want.zoommax = {95, 96, 97, 0, 0};
    want.zoomcenter = {47.5f, 48, 48.5f, 0, 0};

    vol.init(-1, -2, -3, 1, 2, 3, 0.5, 0.25, 0.125, 4, 5, 6, 95, 96, 97, -2.618, 1024.0, 64);
    EXPECT_EQ(text(now(vol)), text(want));
}

// ---- sampling: hand-checked single points ------------------------------------

// One grid point: a grid of 2 on every axis has the single interior point
// (1, 1, 1), which sits in the middle of the bounds, here exactly at g.
struct Orbit {
    const char* what;
    bool julia;
    double g[3];
    double seed[3];
    double scale, bailout;
    int maxiter, lowcut, highcut;
    int escape; // expected recorded iteration, 0 for no record
};

void PrintTo(const Orbit& c, std::ostream* os) {
    *os << c.what;
}

const double e = -2.9375;    // the start-up grid point (1, 1, 1) on every axis
const double s = startscale; // the viewer's scale

// clang-format off
const Orbit orbits[] = {
    // what                                        julia  g                seed        scale bailout maxiter lowcut highcut escape
    {"start-up corner escapes at 4",               false, {e, e, e},       {0, 0, 0},     s, 1024,   64,   -1,  255,    4},
    {"iteration limit excludes maxiter itself",    false, {e, e, e},       {0, 0, 0},     s, 1024,    4,   -1,  255,    0},
    {"iteration limit one above",                  false, {e, e, e},       {0, 0, 0},     s, 1024,    5,   -1,  255,    4},
    {"lowcut is exclusive and drops it for good",  false, {e, e, e},       {0, 0, 0},     s, 1024,   64,    4,  255,    0},
    {"lowcut just below",                          false, {e, e, e},       {0, 0, 0},     s, 1024,   64,    3,  255,    4},
    {"highcut is exclusive",                       false, {e, e, e},       {0, 0, 0},     s, 1024,   64,   -1,    4,    0},
    {"highcut just above",                         false, {e, e, e},       {0, 0, 0},     s, 1024,   64,   -1,    5,    4},
    {"origin stays bounded",                       false, {0, 0, 0},       {0, 0, 0},     s, 1024,   64,   -1,  255,    0},
    // z becomes (2, 0, 0), then folds back to the origin: |z|^2 is 4 at best.
    {"squared length equal to bailout stays",      false, {2, 0, 0},       {0, 0, 0},     s,    4,   64,   -1,  255,    0},
    {"squared length above bailout escapes",       false, {2, 0, 0},       {0, 0, 0},     s,  3.5,   64,   -1,  255,    1},
    // Julia mode: the grid point is the start, the seed the constant.
    {"julia: seed is the constant",                true,  {0, 0, 0},       {2, 0, 0},     s,  3.5,   64,   -1,  255,    1},
    {"normal: seed is the start",                  false, {0, 0, 0},       {2, 0, 0},     s,  3.5,   64,   -1,  255,    0},
    // Sphere fold, scale 1 and no constant: 0.25 becomes 1 (times 4), never 4
    // (divided by r^2), and stays 1 afterwards.
    {"inner radius multiplies by 4",               true,  {0.25, 0, 0},    {0, 0, 0},     1,  0.5,   64,   -1,  255,    1},
    {"inner radius does not divide",               true,  {0.25, 0, 0},    {0, 0, 0},     1,    2,   64,   -1,  255,    0},
    // 0.8 becomes 1.25 (|z|^2 1.5625), folds to 0.75, becomes 1.333 (1.78).
    {"middle band divides by r^2",                 true,  {0.8, 0, 0},     {0, 0, 0},     1,  1.6,   64,   -1,  255,    2},
    // Box fold: 1.5 folds to 0.5, which the sphere fold takes to 2 (|z|^2 4).
    {"box fold above 1",                           true,  {1.5, 0, 0},     {0, 0, 0},     1,  3.9,   64,   -1,  255,    1},
    {"box fold below -1",                          true,  {0, -1.5, 0},    {0, 0, 0},     1,  3.9,   64,   -1,  255,    1},
    // r = 1.27 keeps |z|^2 at 1.62; dividing by r^2 would bring it to 0.62.
    {"outer radius leaves z alone",                true,  {0.9, 0.9, 0},   {0, 0, 0},     1,  1.5,   64,   -1,  255,    1},
};
// clang-format on

class SinglePoint : public testing::TestWithParam<Orbit> {};

TEST_P(SinglePoint, EscapesWhereExpected) {
    const Orbit& o = GetParam();
    vol.init(o.g[0] - 1, o.g[1] - 1, o.g[2] - 1, o.g[0] + 1, o.g[1] + 1, o.g[2] + 1, o.seed[0],
             o.seed[1], o.seed[2], 0, 0, 0, 2, 2, 2, o.scale, o.bailout, o.maxiter);
    vol.juliamode = o.julia;
    vol.lowcut = o.lowcut;
    vol.highcut = o.highcut;
    vol.points[0] = {};
    vol.iterate();
    if (o.escape == 0) {
        EXPECT_EQ(vol.npoints, 0) << o.what;
    } else {
        ASSERT_EQ(vol.npoints, 1) << o.what;
        expectpoint(vol.points[0], 1, 1, 1);
        EXPECT_EQ(vol.points[0].iter, o.escape) << o.what;
        EXPECT_EQ(vol.points[0].a, 255);
    }
}

INSTANTIATE_TEST_SUITE_P(Orbits, SinglePoint, testing::ValuesIn(orbits), ByWhat());

// ---- sampling: whole grids ---------------------------------------------------

TEST(Sampling, StartUpCloud) {
    startup(vol);
    vol.iterate();
    // Regression figure of the start-up cloud: any change to the iteration
    // or to its rounding moves it.
    EXPECT_EQ(vol.npoints, 857316);
    expectpoint(vol.points[0], 1, 1, 1);
    EXPECT_EQ(vol.points[0].iter, 4);
    EXPECT_EQ(vol.points[0].a, 255);
    for (int i = 0; i < vol.npoints; i++) {
        const point& p = vol.points[i];
        ASSERT_FALSE(p.x == 48 && p.y == 48 && p.z == 48) << "the origin was recorded";
        ASSERT_GE(p.iter, 1);
        ASSERT_LE(p.iter, 63);
    }
}

TEST(Sampling, GridSizeIsTheDivisor) {
    // x from 0 to 4 in 4 steps samples 1, 2 and 3; only 3 has a square above
    // 4 at the first and only iteration.
    vol.init(0, -1, -1, 4, 1, 1, 0, 0, 0, 0, 0, 0, 4, 2, 2, -2.618, 4, 2);
    vol.iterate();
    ASSERT_EQ(vol.npoints, 1);
    expectpoint(vol.points[0], 3, 1, 1);
}

// Every orbit escapes at iteration 1 when the bailout is negative.
void everypointescapes(fractal& f, int nx, int ny, int nz) {
    f.init(-3, -3, -3, 3, 3, 3, 0, 0, 0, 0, 0, 0, nx, ny, nz, -2.618, -1, 64);
}

TEST(Sampling, RecordOrderIsZThenXThenY) {
    everypointescapes(vol, 3, 4, 5);
    vol.iterate();
    ASSERT_EQ(vol.npoints, 2 * 3 * 4);
    int k = 0;
    for (int iz = 1; iz < 5; iz++)
        for (int ix = 1; ix < 3; ix++)
            for (int iy = 1; iy < 4; iy++) {
                expectpoint(vol.points[k], float(ix), float(iy), float(iz));
                EXPECT_EQ(vol.points[k].iter, 1);
                k++;
            }
}

TEST(Sampling, TransparencyGivesAlpha16) {
    everypointescapes(vol, 3, 3, 3);
    vol.transparent = 1;
    vol.iterate();
    ASSERT_EQ(vol.npoints, 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(vol.points[i].a, 16);
}

// Settings under which the start-up region records nothing.
struct Empty {
    const char* what;
    int n, maxiter, lowcut, highcut;
};

void PrintTo(const Empty& c, std::ostream* os) {
    *os << c.what;
}

const Empty empties[] = {
    {"window with no whole number inside", 96, 64, 5, 6},
    {"highcut at its floor", 96, 64, -1, -1},
    {"lowcut above every escape", 96, 64, 63, 255},
    {"maxiter 1 runs no iteration", 96, 1, -1, 255},
    {"grid of 1 has no interior point", 1, 64, -1, 255},
};

class NothingRecorded : public testing::TestWithParam<Empty> {};

TEST_P(NothingRecorded, CountIsZero) {
    const Empty& c = GetParam();
    vol.init(-3, -3, -3, 3, 3, 3, 0, 0, 0, 0, 0, 0, c.n, 96, 96, -2.618, 1024, c.maxiter);
    vol.lowcut = c.lowcut;
    vol.highcut = c.highcut;
    vol.npoints = 77;
    vol.iterate();
    EXPECT_EQ(vol.npoints, 0);
}

INSTANTIATE_TEST_SUITE_P(Sampling, NothingRecorded, testing::ValuesIn(empties), ByWhat());

// ---- frame box and selection box ----------------------------------------------

void expectcorners(const point box[8], point lo, point hi) {
    for (int k = 0; k < 8; k++) {
        const point want = boxcorner(k, lo, hi);
        EXPECT_EQ(box[k].x, want.x) << "corner " << k;
        EXPECT_EQ(box[k].y, want.y) << "corner " << k;
        EXPECT_EQ(box[k].z, want.z) << "corner " << k;
    }
}

void expectselectionconsistent(const fractal& f) {
    expectcorners(f.zoomcube, f.zoommin, f.zoommax);
    // The centre is kept, not recomputed, so the midpoint may differ in the
    // last bits of single precision.
    EXPECT_FLOAT_EQ(f.zoomcenter.x, (f.zoommin.x + f.zoommax.x) / 2);
    EXPECT_FLOAT_EQ(f.zoomcenter.y, (f.zoommin.y + f.zoommax.y) / 2);
    EXPECT_FLOAT_EQ(f.zoomcenter.z, (f.zoommin.z + f.zoommax.z) / 2);
}

class Boxes : public testing::Test {
  protected:
    void SetUp() override {
        vol.init(-3, -3, -3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 96, 80, 64, -2.618, 1024, 64);
        vol.setcube();
        vol.setzoomcube();
    }
};

TEST_F(Boxes, BothStartAsTheWholeGrid) {
    expectcorners(vol.cube, {0, 0, 0, 0, 0}, {96, 80, 64, 0, 0});
    expectcorners(vol.zoomcube, {0, 0, 0, 0, 0}, {96, 80, 64, 0, 0});
    expectpoint(vol.cube[3], 0, 0, 0);
    expectpoint(vol.cube[5], 96, 80, 64);
    expectpoint(vol.zoomcenter, 48, 40, 32);
}

TEST_F(Boxes, MovesShiftCornersAndRecords) {
    for (int i = 0; i < 10; i++)
        vol.translatezoomcube(-1, 0, 0);
    vol.translatezoomcube(0, 1, 0);
    vol.translatezoomcube(0, 0, -1);
    expectpoint(vol.zoommin, -10, 1, -1);
    expectpoint(vol.zoommax, 86, 81, 63);
    expectpoint(vol.zoomcenter, 38, 41, 31);
    expectselectionconsistent(vol);
    for (int k : {0, 3, 4, 7})
        EXPECT_EQ(vol.zoomcube[k].x, -10);
    expectcorners(vol.cube, {0, 0, 0, 0, 0}, {96, 80, 64, 0, 0}); // frame box stays
}

TEST_F(Boxes, ScalingWorksInSinglePrecisionAboutTheCentre) {
    vol.scalezoomcube(0.9f, 0.9f, 0.9f);
    const float h = 96.0f * 0.9f / 2;
    EXPECT_EQ(vol.zoommin.x, 48.0f - h);
    EXPECT_EQ(vol.zoommax.x, 48.0f + h);
    EXPECT_NEAR(vol.zoommin.x, 4.8, 1e-5);
    EXPECT_NEAR(vol.zoommax.x, 91.2, 1e-5);
    vol.scalezoomcube(0.9f, 0.9f, 0.9f);
    EXPECT_NEAR(vol.zoommin.x, 9.12, 1e-4);
    EXPECT_NEAR(vol.zoommax.x, 86.88, 1e-4);
    expectpoint(vol.zoomcenter, 48, 40, 32);
    expectselectionconsistent(vol);

    SetUp();
    vol.scalezoomcube(1.1f, 1.1f, 1.1f);
    EXPECT_NEAR(vol.zoommin.x, -4.8, 1e-5);
    EXPECT_NEAR(vol.zoommax.x, 100.8, 1e-5);
    vol.scalezoomcube(0.9f, 0.9f, 0.9f);
    EXPECT_NEAR(vol.zoommax.x - vol.zoommin.x, 96 * 0.99, 1e-4);
}

TEST_F(Boxes, ScalingAfterAMoveKeepsTheMovedCentre) {
    vol.translatezoomcube(5, 0, 0);
    vol.scalezoomcube(0.5f, 1.1f, 0.9f);
    expectpoint(vol.zoomcenter, 53, 40, 32);
    EXPECT_EQ(vol.zoommin.x, 29);
    EXPECT_EQ(vol.zoommax.x, 77);
    expectselectionconsistent(vol);
}

TEST_F(Boxes, SetZoomCubeResetsOnlyTheCorners) {
    vol.translatezoomcube(3, 3, 3);
    vol.setzoomcube();
    expectcorners(vol.zoomcube, {0, 0, 0, 0, 0}, {96, 80, 64, 0, 0});
    expectpoint(vol.zoommin, 3, 3, 3);
    expectpoint(vol.zoommax, 99, 83, 67);
    expectpoint(vol.zoomcenter, 51, 43, 35);
}

// ---- zoom ----------------------------------------------------------------------

// A selection on x, from the start-up region with the boxes set.
struct Selection {
    const char* what;
    float lo, hi;        // selection on x, grid units
    double newlo, newhi; // x bounds after the zoom
    double tolerance;
};

void PrintTo(const Selection& c, std::ostream* os) {
    *os << c.what;
}

const Selection selections[] = {
    {"whole grid", 0, 96, -3, 3, 0},
    {"middle half", 24, 72, -1.5, 1.5, 0},
    {"one page up", 4.8f, 91.2f, -2.7, 2.7, 1e-6},
    {"one page down", -4.8f, 100.8f, -3.3, 3.3, 1e-6},
    {"moved off the grid", 100, 196, 3.25, 9.25, 0},
};

class Zooming : public testing::TestWithParam<Selection> {};

TEST_P(Zooming, MapsTheSelectionToNewBounds) {
    const Selection& c = GetParam();
    startup(vol);
    vol.setcube();
    vol.setzoomcube();
    vol.zoomcube[3].x = c.lo;
    vol.zoomcube[5].x = c.hi;
    vol.zoom();
    EXPECT_NEAR(vol.xmin, c.newlo, c.tolerance);
    EXPECT_NEAR(vol.xmax, c.newhi, c.tolerance);
    // The other axes kept the whole grid.
    EXPECT_EQ(vol.ymin, -3);
    EXPECT_EQ(vol.zmax, 3);
}

INSTANTIATE_TEST_SUITE_P(Zoom, Zooming, testing::ValuesIn(selections), ByWhat());

TEST(Zoom, EachAxisUsesItsOwnOffsetAndSize) {
    vol.init(0, 10, -8, 8, 20, 8, 0, 0, 0, 2, 4, 0, 16, 10, 32, -2.618, 1024, 64);
    vol.setzoomcube();
    vol.zoomcube[3] = {6, 5, 8, 0, 0};
    vol.zoomcube[5] = {10, 14, 24, 0, 0};
    vol.zoom();
    EXPECT_EQ(vol.xmin, 2); // 0 + 8 * (6 - 2) / 16
    EXPECT_EQ(vol.xmax, 4);
    EXPECT_EQ(vol.ymin, 11); // 10 + 10 * (5 - 4) / 10
    EXPECT_EQ(vol.ymax, 20);
    EXPECT_EQ(vol.zmin, -4); // -8 + 16 * 8 / 32
    EXPECT_EQ(vol.zmax, 4);
}

TEST(Zoom, ResetsTheSelectionRecordsButNotTheCorners) {
    startup(vol);
    vol.setcube();
    vol.setzoomcube();
    vol.translatezoomcube(-10, 2, 0);
    vol.scalezoomcube(0.9f, 0.9f, 0.9f);
    const point lo = vol.zoomcube[3], hi = vol.zoomcube[5];
    vol.zoom();
    expectpoint(vol.zoommin, 0, 0, 0);
    expectpoint(vol.zoommax, 96, 96, 96);
    expectpoint(vol.zoomcenter, 48, 48, 48);
    expectpoint(vol.zoomcube[3], lo.x, lo.y, lo.z);
    expectpoint(vol.zoomcube[5], hi.x, hi.y, hi.z);
    EXPECT_EQ(vol.lowcut, -1);
    EXPECT_EQ(vol.nx, 96);
}

} // namespace
