// foldscope-export --attributes and --colour-by run as a user runs them: the
// attributes of every point, vertex and voxel it writes, read back by meshio
// (a PLY's vertex properties, tests/ply_read.py) and by OpenVDB's own reader
// (a volume's grids, tests/volume_check.py), are those of a plain reading
// of their definitions (orbitreading.h) at the grid points they stand for,
// bit for bit, on small grids of the start-up region and of julia's; a
// surface's colours are the ramp's of its trap, and many where the escape
// gives one; the same bytes on any number of processors; the options
// refused where a format cannot hold them. (The field's attributes on every
// sampling path and thread count are field_oracle_test's.)
#include <gtest/gtest.h>

#include "casename.h"
#include "exporterrun.h"
#include "fractal/start.h"
#include "orbitreading.h"
#include "plyread.h"
#include "volumecheck.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A region as the exporter is asked for it.
struct region {
    std::array<double, 3> lo, hi, seed;
    std::array<int, 3> n;
    bool julia;
    args options; // what gives the exporter this region
};

const region startup = {{startmin, startmin, startmin},
                        {startmax, startmax, startmax},
                        {0, 0, 0},
                        {24, 24, 24},
                        false,
                        {"-n", "24"}};
const region julia = {{juliamin, juliamin, juliamin},
                      {juliamax, juliamax, juliamax},
                      {0.3, -0.2, 0.1},
                      {22, 26, 24},
                      true,
                      {"--julia", "--seed", "0.3", "-0.2", "0.1", "-n", "22", "26", "24"}};

// Julia's region on a grid of cubic voxels, as a level set takes.
const region juliacubes = {{juliamin, juliamin, juliamin},
                           {juliamax, juliamax, juliamax},
                           {0.3, -0.2, 0.1},
                           {24, 24, 24},
                           true,
                           {"--julia", "--seed", "0.3", "-0.2", "0.1", "-n", "24"}};

const args everyattribute = {"--attributes", "smooth,trap,planes,distance"};

// Grid index i of an axis of n steps from lo to hi, in fractal space: the
// formula written out again.
double coordinate(double lo, double hi, int i, int n) {
    return lo + ((hi - lo) * i) / n;
}

// The plain reading of every interior point's orbit, to iteration last.
struct readings {
    region r;
    std::vector<orbitreading> at; // per point of the padded grid, x slowest
    size_t index(int i, int j, int k) const {
        return (size_t(i) * size_t(r.n[1] + 1) + size_t(j)) * size_t(r.n[2] + 1) + size_t(k);
    }
    bool interior(int i, int j, int k) const {
        return i > 0 && j > 0 && k > 0 && i < r.n[0] && j < r.n[1] && k < r.n[2];
    }
    const orbitreading& of(int i, int j, int k) const { return at[index(i, j, k)]; }
};

readings readall(const region& r, int last) {
    readings all{
        r, std::vector<orbitreading>(size_t(r.n[0] + 1) * size_t(r.n[1] + 1) * size_t(r.n[2] + 1))};
    for (int i = 1; i < r.n[0]; i++)
        for (int j = 1; j < r.n[1]; j++)
            for (int k = 1; k < r.n[2]; k++) {
                const int g[3] = {i, j, k};
                double p[3];
                for (int a = 0; a < 3; a++)
                    p[a] = coordinate(r.lo[size_t(a)], r.hi[size_t(a)], g[a], r.n[size_t(a)]);
                all.at[all.index(i, j, k)] =
                    readorbit(p, r.seed.data(), startscale, startbailout, r.julia, last);
            }
    return all;
}

// An attribute's value as a file names it, from the reading.
float valueof(const orbitreading& o, const std::string& name) {
    const std::map<std::string, float> values = {
        {"smooth", o.attributes.smooth},      {"trap", o.attributes.trap},
        {"planes_x", o.attributes.planes[0]}, {"planes_y", o.attributes.planes[1]},
        {"planes_z", o.attributes.planes[2]}, {"distance", o.distance}};
    return values.at(name);
}

const char* const properties[] = {"smooth", "planes_x", "planes_y", "planes_z", "trap", "distance"};

uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Whether every attribute property of vertex v of c is o's; says which is
// not.
bool sameattributes(const cloud& c, size_t v, const orbitreading& o, std::string& why) {
    for (const char* p : properties) {
        const float got = c.floats.at(p)[v], want = valueof(o, p);
        if (bits(got) == bits(want)) continue;
        why = std::string(p) + " " + std::to_string(got) + ", the reading has " +
              std::to_string(want);
        return false;
    }
    return true;
}

// The grid index of each coordinate of an axis, as double and as float.
template <class T> std::map<T, int> indices(const region& r, int a) {
    std::map<T, int> at;
    for (int i = 0; i <= r.n[size_t(a)]; i++)
        at[T(coordinate(r.lo[size_t(a)], r.hi[size_t(a)], i, r.n[size_t(a)]))] = i;
    return at;
}

class Attributes : public ExporterTest {
  protected:
    // Runs the exporter with the region's options and these, into file.
    void exportto(const region& r, const args& options, const std::string& file) {
        args a = r.options;
        a.insert(a.end(), options.begin(), options.end());
        a.insert(a.end(), {"-o", file});
        const result run = this->run(a);
        ASSERT_EQ(run.end.status, 0) << run.err;
    }
};

// ---- the cloud ------------------------------------------------------------------

struct cloudcase {
    const char* what;
    region r;
    args options;
    int lowcut, highcut;
};

void PrintTo(const cloudcase& c, std::ostream* os) {
    *os << c.what;
}

// Planes of the largest grid, whose attributes come from the field in
// slabs of a few planes.
const region wide = {{startmin, startmin, startmin},
                     {startmax, startmax, startmax},
                     {0, 0, 0},
                     {321, 321, 30},
                     false,
                     {"-n", "321", "321", "30"}};

const cloudcase cloudcases[] = {
    {"startup", startup, {}, -1, 255},
    {"startup as text", startup, {"-f", "ascii"}, -1, 255},
    {"julia window", julia, {"--lowcut", "4", "--highcut", "20"}, 4, 20},
    {"slabs of planes", wide, {"--lowcut", "7"}, 7, 255},
};

class CloudAttributes : public Attributes, public testing::WithParamInterface<cloudcase> {};

// Every point of the cloud has its own orbit's attributes: the points come
// in the sampler's order, each at its grid point, the window's escapes.
TEST_P(CloudAttributes, AreThoseOfEachPointsOrbit) {
    const cloudcase& c = GetParam();
    args options = everyattribute;
    options.insert(options.end(), c.options.begin(), c.options.end());
    exportto(c.r, options, "c.ply");
    const cloud got = readply(work / "c.ply", root);
    const readings want = readall(c.r, std::min(startmaxiter, c.highcut) - 1);
    const std::map<double, int> at[3] = {indices<double>(c.r, 0), indices<double>(c.r, 1),
                                         indices<double>(c.r, 2)};
    long expected = 0, wrong = 0;
    for (int k = 1; k < c.r.n[2]; k++)
        for (int i = 1; i < c.r.n[0]; i++)
            for (int j = 1; j < c.r.n[1]; j++) {
                const int e = want.of(i, j, k).escape;
                if (e == 0 || e <= c.lowcut || e >= c.highcut) continue;
                const size_t v = size_t(expected++);
                if (v >= size_t(got.count) || wrong >= 5) continue;
                int g[3];
                for (int a = 0; a < 3; a++)
                    g[a] = at[a].at(got.xyz[3 * v + size_t(a)]);
                std::string why;
                if (g[0] != i || g[1] != j || g[2] != k)
                    why = "at grid point " + std::to_string(g[0]) + " " + std::to_string(g[1]) +
                          " " + std::to_string(g[2]);
                else if (got.rgbi[3][v] != e)
                    why = "escape " + std::to_string(got.rgbi[3][v]);
                else if (sameattributes(got, v, want.of(i, j, k), why))
                    continue;
                wrong++;
                ADD_FAILURE() << "vertex " << v << " for grid point " << i << " " << j << " " << k
                              << ": " << why;
            }
    EXPECT_EQ(got.count, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CloudAttributes, testing::ValuesIn(cloudcases), ByWhat());

// ---- the surface ------------------------------------------------------------------

// Where a surface's vertex lies among the grid's points: on the edge from
// point a to point b (the points of a cell's loop for its centre).
struct vertexplace {
    std::vector<std::array<int, 3>> ends; // two for an edge; a cell's eight for a centre
};

// The orbits a vertex may take its attributes from: on an edge, that of its
// end outside the solid, or where that is on the border the inside end's;
// at a loop's centre, those of its cell's crossed edges.
std::vector<const orbitreading*> sourcesof(const vertexplace& place, const readings& rd) {
    auto solid = [&](const std::array<int, 3>& p) {
        return rd.interior(p[0], p[1], p[2]) && rd.of(p[0], p[1], p[2]).escape == 0;
    };
    auto source = [&](const std::array<int, 3>& a, const std::array<int, 3>& b) {
        const std::array<int, 3>& out = solid(a) ? b : a;
        const std::array<int, 3>& in = solid(a) ? a : b;
        const std::array<int, 3>& p = rd.interior(out[0], out[1], out[2]) ? out : in;
        return &rd.of(p[0], p[1], p[2]);
    };
    if (place.ends.size() == 2) return {source(place.ends[0], place.ends[1])};
    std::vector<const orbitreading*> all;
    for (size_t a = 0; a < 8; a++)
        for (size_t b = 0; b < 8; b++) {
            const auto &p = place.ends[a], &q = place.ends[b];
            const int apart = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
            if (a < b && apart == 1 && solid(p) != solid(q)) all.push_back(source(p, q));
        }
    return all;
}

// The place of a vertex at xyz: on each axis a grid point's coordinate, as
// float, or strictly between two.
vertexplace placeof(const region& r, const double* xyz, const std::map<float, int> at[3]) {
    int on[3], below[3], count = 0;
    for (int a = 0; a < 3; a++) {
        const float v = float(xyz[a]);
        const auto found = at[a].find(v);
        on[a] = found == at[a].end() ? -1 : found->second;
        count += on[a] >= 0;
        // The grid point below it, whichever way the axis runs.
        below[a] = 0;
        for (const auto& [c, i] : at[a])
            if ((r.hi[size_t(a)] > r.lo[size_t(a)]) == (c < v) && c != v)
                below[a] = std::max(below[a], i);
    }
    vertexplace p;
    if (count == 2) {
        std::array<int, 3> a{}, b{};
        for (int k = 0; k < 3; k++)
            a[size_t(k)] = on[k] >= 0 ? on[k] : below[k],
            b[size_t(k)] = on[k] >= 0 ? on[k] : below[k] + 1;
        p.ends = {a, b};
    }
    if (count == 0)
        for (int c = 0; c < 8; c++)
            p.ends.push_back({below[0] + (c & 1), below[1] + (c >> 1 & 1), below[2] + (c >> 2)});
    return p;
}

struct surfacecase {
    const char* what;
    region r;
    int T;
    args options;
};

void PrintTo(const surfacecase& c, std::ostream* os) {
    *os << c.what;
}

// The start-up solid cut by the region's border, where vertices take the
// inside end's orbit.
const region cut = {
    {-2, -2, -0.5}, {2, 2, 2.1},
    {0, 0, 0},      {24, 24, 24},
    false,          {"--min", "-2", "-2", "-0.5", "--max", "2", "2", "2.1", "-n", "24"}};

const surfacecase surfacecases[] = {
    {"startup", startup, 7, {}},
    {"cut by the border", cut, 6, {}},
    {"cut by the border as text", cut, 8, {"-f", "ascii"}},
    {"julia", julia, 9, {}},
    // No iteration: the whole interior is the solid, whose orbits have no
    // points, and every vertex is on the border.
    {"T 0 coloured by planes", startup, 0, {"--colour-by", "planes"}},
};

class SurfaceAttributes : public Attributes, public testing::WithParamInterface<surfacecase> {};

// Every vertex of the surface has the attributes of the orbit outside the
// solid at its edge (inside where the outside end is the border), and a
// loop's centre those of one of its cell's edges.
TEST_P(SurfaceAttributes, AreThoseOfTheOrbitOutsideEachVertex) {
    const surfacecase& c = GetParam();
    args options = everyattribute;
    options.insert(options.end(), {"--surface", std::to_string(c.T)});
    options.insert(options.end(), c.options.begin(), c.options.end());
    exportto(c.r, options, "s.ply");
    const cloud got = readply(work / "s.ply", root);
    ASSERT_GT(got.count, 100);
    const readings want = readall(c.r, c.T);
    const std::map<float, int> at[3] = {indices<float>(c.r, 0), indices<float>(c.r, 1),
                                        indices<float>(c.r, 2)};
    long wrong = 0, centres = 0, border = 0;
    for (size_t v = 0; v < size_t(got.count) && wrong < 5; v++) {
        const vertexplace place = placeof(c.r, &got.xyz[3 * v], at);
        ASSERT_FALSE(place.ends.empty()) << "vertex " << v << " is on no edge and in no cell";
        centres += place.ends.size() == 8;
        border += place.ends.size() == 2 &&
                  (!want.interior(place.ends[0][0], place.ends[0][1], place.ends[0][2]) ||
                   !want.interior(place.ends[1][0], place.ends[1][1], place.ends[1][2]));
        std::string why = "no crossed edge";
        bool found = false;
        for (const orbitreading* o : sourcesof(place, want))
            found = found || sameattributes(got, v, *o, why);
        if (found) continue;
        wrong++;
        ADD_FAILURE() << "vertex " << v << " at " << got.xyz[3 * v] << " " << got.xyz[3 * v + 1]
                      << " " << got.xyz[3 * v + 2] << ": " << why;
    }
    // Vertices of every kind are met: on the border where the region cuts
    // the solid, and loops' centres.
    if (&c.r == &cut) {
        EXPECT_GT(border, 0);
    }
    if (c.r.julia) {
        EXPECT_GT(centres, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SurfaceAttributes, testing::ValuesIn(surfacecases), ByWhat());

// ---- colours --------------------------------------------------------------------

// The ramp as the manual page gives it: six colours, a turn through them
// and back to the first for each unit, straight between each two, rounded.
std::array<int, 3> ramp(double t) {
    const int steps[6][3] = {{24, 36, 112},  {16, 132, 168}, {120, 200, 96},
                             {248, 216, 72}, {232, 112, 40}, {168, 32, 88}};
    const double turn = (t - std::floor(t)) * 6;
    const int k = int(turn);
    std::array<int, 3> rgb{};
    for (int c = 0; c < 3; c++)
        rgb[size_t(c)] =
            int(std::lround(steps[k][c] + (steps[(k + 1) % 6][c] - steps[k][c]) * (turn - k)));
    return rgb;
}

// The distinct colours of a PLY's vertices.
size_t colours(const cloud& c) {
    std::set<std::array<uint8_t, 3>> all;
    for (size_t v = 0; v < size_t(c.count); v++)
        all.insert({c.rgbi[0][v], c.rgbi[1][v], c.rgbi[2][v]});
    return all.size();
}

// The top face of the start-up solid at T 7: the escape's colours are the
// palette's of the orbits just outside, nearly all iteration 7, where its
// trap's take in the ramp's turn; each vertex's colour is the ramp's of
// its trap.
TEST_F(Attributes, ColourATopFaceByItsTrapWhereTheEscapeGivesOne) {
    const region top = {{-0.4, -0.4, 1.6},
                        {0.4, 0.4, 2.1},
                        {0, 0, 0},
                        {64, 64, 64},
                        false,
                        {"--min", "-0.4", "-0.4", "1.6", "--max", "0.4", "0.4", "2.1", "-n", "64"}};
    exportto(top, {"--surface", "7"}, "escape.ply");
    exportto(top, {"--surface", "7", "--colour-by", "trap", "--attributes", "trap"}, "trap.ply");
    const cloud escape = readply(work / "escape.ply", root),
                trap = readply(work / "trap.ply", root);
    ASSERT_EQ(escape.count, trap.count);
    const size_t before = colours(escape), after = colours(trap);
    std::cout << "distinct colours: " << before << " by the escape, " << after
              << " by the trap, of " << trap.count << " vertices\n";
    EXPECT_LE(before, 3u);
    EXPECT_GE(after, 200u);
    int wrong = 0;
    for (size_t v = 0; v < size_t(trap.count) && wrong < 5; v++) {
        const std::array<int, 3> want = ramp(trap.floats.at("trap")[v]);
        for (size_t c = 0; c < 3; c++)
            if (trap.rgbi[c][v] != want[c]) {
                ADD_FAILURE() << "vertex " << v << " trap " << trap.floats.at("trap")[v]
                              << " channel " << c << " is " << int(trap.rgbi[c][v]) << ", the ramp "
                              << want[c];
                wrong++;
                break;
            }
    }
}

// ---- volumes ------------------------------------------------------------------------

// The box over the padded grid of each attribute grid: at each point the
// reading's values where active says, 0 elsewhere.
template <class Active>
std::map<std::string, densebox> attributeboxes(const readings& rd, Active active) {
    const int corner[3] = {0, 0, 0};
    const int size[3] = {rd.r.n[0] + 1, rd.r.n[1] + 1, rd.r.n[2] + 1};
    std::map<std::string, densebox> boxes;
    for (const char* grid : {"smooth", "trap", "distance", "planes"})
        boxes.emplace(grid, densebox(corner, size, grid == std::string("planes") ? 3 : 1));
    for (int i = 0; i <= rd.r.n[0]; i++)
        for (int j = 0; j <= rd.r.n[1]; j++)
            for (int k = 0; k <= rd.r.n[2]; k++) {
                if (!rd.interior(i, j, k) || !active(rd.of(i, j, k))) continue;
                const orbitreading& o = rd.of(i, j, k);
                for (auto& [name, box] : boxes) {
                    box.active[box.at(i, j, k)] = 1;
                    float* v = box.value(i, j, k);
                    if (name == "planes")
                        for (int a = 0; a < 3; a++)
                            v[a] = o.attributes.planes[a];
                    else
                        v[0] = valueof(o, name);
                }
            }
    return boxes;
}

struct volumecase {
    const char* what;
    region r;
    int T;               // -1: the fog
    int lowcut, highcut; // the fog's window
    bool half;
};

void PrintTo(const volumecase& c, std::ostream* os) {
    *os << c.what;
}

const volumecase volumecases[] = {
    {"startup fog", startup, -1, 2, 12, false},
    {"julia fog as half", julia, -1, 3, 30, true},
    {"startup level set", startup, 7, 0, 0, false},
    {"julia level set", juliacubes, 9, 0, 0, false},
};

class VolumeAttributes : public Attributes, public testing::WithParamInterface<volumecase> {};

// The fog's attribute grids hold each point's attributes where escape is
// active; the level set's those of each point of its band inside the
// region. OpenVDB's checks find each attribute grid's statistics its own;
// their checks of a fog volume or a level set are of those classes, and an
// attribute grid is of neither (as escape and Cd are not).
TEST_P(VolumeAttributes, HoldEachPointsOrbit) {
    const volumecase& c = GetParam();
    args options = everyattribute;
    if (c.T >= 0)
        options.insert(options.end(), {"--surface", std::to_string(c.T)});
    else
        options.insert(options.end(), {"--lowcut", std::to_string(c.lowcut), "--highcut",
                                       std::to_string(c.highcut)});
    if (c.half) options.push_back("--half");
    exportto(c.r, options, "v.vdb");
    const bool fog = c.T < 0;
    const readings want = readall(c.r, fog ? std::min(startmaxiter, c.highcut) - 1 : c.T);
    alsocheck also;
    if (!fog)
        for (const char* grid : {"smooth", "trap", "distance", "planes"})
            also.valuesonly.emplace_back(grid), also.activeas[grid] = "surface";
    const auto inwindow = [&](const orbitreading& o) {
        return fog ? o.escape != 0 && o.escape > c.lowcut && o.escape < c.highcut : true;
    };
    findings f = readvolume(work / "v.vdb", root, attributeboxes(want, inwindow), c.half, {},
                            compared::exactly, also);
    EXPECT_EQ(f["status"], "0");
    EXPECT_EQ(f["meta.attributes"], R"("smooth trap planes distance")");
    EXPECT_EQ(f["planes.value_type"], R"("vec3s")");
    EXPECT_EQ(f["smooth.value_type"], R"("float")");
    EXPECT_EQ(f["smooth.half"], c.half ? "true" : "false");
    for (const char* grid : {"smooth", "trap", "distance", "planes"}) {
        SCOPED_TRACE(grid);
        EXPECT_EQ(f[std::string(grid) + ".value_mismatches"], "0");
        EXPECT_EQ(f[std::string(grid) + (fog ? ".active_mismatches" : ".active_as_mismatches")],
                  "0");
        EXPECT_EQ(f[std::string(grid) + ".active"], f[fog ? "escape.active" : "smooth.active"]);
        EXPECT_EQ(f[std::string(grid) + ".file_voxel_count"], f[std::string(grid) + ".active"]);
    }
    EXPECT_NE(f["smooth.active"], "0");
}

INSTANTIATE_TEST_SUITE_P(Table, VolumeAttributes, testing::ValuesIn(volumecases), ByWhat());

// ---- bytes and refusals ---------------------------------------------------------------

// With attributes too, each file is the same bytes on any number of
// processors.
TEST_F(Attributes, SameBytesOnAnyNumberOfProcessors) {
    args cloud = everyattribute, surface = everyattribute, fog = everyattribute;
    args level = everyattribute;
    cloud.insert(cloud.end(), {"-n", "40", "--colour-by", "smooth"});
    surface.insert(surface.end(), {"-n", "40", "--surface", "8", "--colour-by", "planes"});
    fog.insert(fog.end(), {"-n", "40", "--julia", "--lowcut", "6"});
    level.insert(level.end(), {"-n", "40", "--julia", "--surface", "10"});
    expectsamebytesonanyprocessors(
        {{cloud, "c.ply"}, {surface, "s.ply"}, {fog, "f.vdb"}, {level, "l.vdb"}});
}

struct refusal {
    const char* what;
    args options;
    const char* message; // what standard error starts with after the program's name
};

void PrintTo(const refusal& r, std::ostream* os) {
    *os << r.what;
}

const refusal refusals[] = {
    {"an attribute twice", {"--attributes", "trap,smooth,trap"}, "--attributes names trap twice"},
    {"attributes twice",
     {"--attributes", "trap", "--attributes", "smooth"},
     "--attributes is given more than once"},
    {"an unknown attribute", {"--attributes", "orbit"}, "--attributes: orbit not in"},
    {"attributes on STL",
     {"--surface", "8", "--attributes", "trap", "-o", "s.stl"},
     "--attributes writes vertex properties: an STL surface has none"},
    {"colours on STL",
     {"--surface", "8", "--colour-by", "trap", "-f", "stl"},
     "--colour-by colours a PLY's vertices: an STL surface has no colours"},
    {"colours in a volume",
     {"--colour-by", "smooth", "-o", "v.vdb"},
     "--colour-by colours a PLY's vertices: a volume's colours come from its grids"},
    {"an unknown colouring", {"--colour-by", "iter"}, "--colour-by: iter not in"},
};

class RefusedAttributes : public Attributes, public testing::WithParamInterface<refusal> {};

TEST_P(RefusedAttributes, WithItsMessageAndStatus2) {
    const refusal& r = GetParam();
    const result run = this->run(r.options);
    EXPECT_EQ(run.end.status, 2);
    EXPECT_EQ(run.err.rfind(std::string("foldscope-export: ") + r.message, 0), 0u) << run.err;
    EXPECT_TRUE(files().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedAttributes, testing::ValuesIn(refusals), ByWhat());

} // namespace
