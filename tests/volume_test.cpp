// foldscope-export's volumes (.vdb) run as a user runs it, each file read
// back by OpenVDB's own reader (tests/volume_check.py) and checked by
// OpenVDB's own checks (tests/openvdb_check.cpp): the fog holds the cloud's
// points, escapes and colours exactly, as the same command's PLY cloud has
// them (read by meshio); the level set's sign at every grid point is the
// escape rule and its values the distance to the exporter's mesh (VTK's),
// active in a band of 3 grid steps each side, and OpenVDB's own mesher
// makes of it a closed surface within a voxel of that mesh; regions zoomed
// to 1e-12 in a frame of their own (Blender's part is blender_test's).
// Also: the same bytes on any number of processors and within any memory,
// bad input, nothing to write, a failed write, a signal and progress on a
// terminal.
#include <gtest/gtest.h>

#include "casename.h"
#include "fractal/field.h"
#include "fractal/fractal.h"
#include "fractal/start.h"
#include "plyread.h"
#include "volumecheck.h"
#include "zoomed.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// A region as the exporter is asked for it.
struct region {
    std::array<double, 3> lo, hi, seed;
    std::array<int, 3> n;
    bool julia;
};

// The region of width w about a point on the start-up solid's surface
// (zoomed.h), on a grid of n.
region zoomed(double w, int n) {
    const auto bounds = zoomedregion(w);
    return {bounds[0], bounds[1], {0, 0, 0}, {n, n, n}, false};
}
args boundsof(const region& r) {
    args a = boundsargs(r.lo, r.hi);
    a.insert(a.end(), {"-n", std::to_string(r.n[0])});
    return a;
}

const std::array<double, 3> startlo = {startmin, startmin, startmin},
                            starthi = {startmax, startmax, startmax}, origin = {0, 0, 0},
                            julialo = {juliamin, juliamin, juliamin},
                            juliahi = {juliamax, juliamax, juliamax};

// The reader's numbers of a finding, against the doubles they must be.
void expectnumbers(findings& f, const std::string& name, const std::array<double, 3>& want) {
    EXPECT_EQ(numbers(f[name]), std::vector<double>(want.begin(), want.end())) << name;
}

double voxelof(const region& r, int a) {
    return (r.hi[size_t(a)] - r.lo[size_t(a)]) / r.n[size_t(a)];
}

// Where the volume lies in world space, as the manual says: world =
// (fractal - origin) * 2^exponent. Fractal space itself where every voxel
// is 2^-14 to 2^14 (and the bounds floats, as all here are); else world 0
// at the region's min corner and the largest voxel 1 to 2 world units.
struct frame {
    std::array<double, 3> origin;
    int exponent;
};

frame frameof(const region& r) {
    double least = INFINITY, most = 0;
    for (int a = 0; a < 3; a++)
        least = std::min(least, std::fabs(voxelof(r, a))),
        most = std::max(most, std::fabs(voxelof(r, a)));
    if (least >= 0x1p-14 && most <= 0x1p14) return {origin, 0};
    int exponent = 0;
    while (std::ldexp(most, exponent) >= 2)
        exponent--;
    while (std::ldexp(most, exponent) < 1)
        exponent++;
    return {r.lo, exponent};
}

// What every volume's file says of how it was made, and its map: each
// voxel's own size, or for a level set the size on x on every axis (the
// others differ from it by less than the bounds' precision).
void expectmade(findings& f, const region& r, const std::string& grid, bool cubes) {
    EXPECT_EQ(f["meta.creator"], std::string("\"foldscope-export ") + FOLDSCOPE_VERSION + "\"");
    EXPECT_EQ(f["meta.mode"], r.julia ? R"("julia")" : R"("normal")");
    expectnumbers(f, "meta.seed", r.seed);
    expectnumbers(f, "meta.region_min", r.lo);
    expectnumbers(f, "meta.region_max", r.hi);
    expectnumbers(f, "meta.grid", {double(r.n[0]), double(r.n[1]), double(r.n[2])});
    const frame fr = frameof(r);
    expectnumbers(f, "meta.world_origin", fr.origin);
    EXPECT_EQ(f["meta.world_scale_exponent"], std::to_string(fr.exponent));
    std::array<double, 3> size{}, translation{};
    for (int a = 0; a < 3; a++) {
        size[size_t(a)] = std::ldexp(std::fabs(voxelof(r, cubes ? 0 : a)), fr.exponent);
        translation[size_t(a)] = std::ldexp(r.lo[size_t(a)] - fr.origin[size_t(a)], fr.exponent);
    }
    expectnumbers(f, grid + ".voxel_size", size);
    expectnumbers(f, grid + ".translation", translation);
    // Every grid point's place maps back to its index, rounded; exactly
    // where the voxel size is exact.
    EXPECT_EQ(f[grid + ".index_nearest_wrong"], "0");
    const bool exact = !cubes && fr.exponent == 0 && std::all_of(r.n.begin(), r.n.end(), [](int n) {
        return (n & (n - 1)) == 0;
    });
    if (exact) {
        EXPECT_EQ(f[grid + ".world_inexact"], "0");
    }
}

// The grid index of each fractal-space coordinate of an axis.
std::map<double, int> indices(const region& r, int a) {
    std::map<double, int> at;
    for (int i = 0; i <= r.n[size_t(a)]; i++)
        at[gridtospace(r.lo[size_t(a)], r.hi[size_t(a)], i, r.n[size_t(a)])] = i;
    return at;
}

// The fog's grids as the cloud has them: density 1 and the escape at each
// of its points, and the colour / 255; nothing elsewhere.
std::map<std::string, densebox> fogof(const cloud& c, const region& r, bool colour) {
    const int corner[3] = {0, 0, 0}, size[3] = {r.n[0] + 1, r.n[1] + 1, r.n[2] + 1};
    std::map<std::string, densebox> boxes = {{"density", densebox(corner, size, 1)},
                                             {"escape", densebox(corner, size, 1)}};
    if (colour) boxes.emplace("Cd", densebox(corner, size, 3));
    const std::map<double, int> at[3] = {indices(r, 0), indices(r, 1), indices(r, 2)};
    for (long p = 0; p < c.count; p++) {
        int g[3];
        for (int a = 0; a < 3; a++)
            g[a] = at[a].at(c.xyz[size_t(3 * p + a)]);
        for (auto& [name, box] : boxes) {
            box.active[box.at(g[0], g[1], g[2])] = 1;
            float* v = box.value(g[0], g[1], g[2]);
            if (name == "density") v[0] = 1;
            if (name == "escape") v[0] = float(c.rgbi[3][size_t(p)]);
            if (name == "Cd")
                for (int ch = 0; ch < 3; ch++)
                    v[ch] = float(c.rgbi[size_t(ch)][size_t(p)] / 255.0);
        }
    }
    return boxes;
}

class Volume : public ExporterTest {};

// ---- the fog against the cloud ------------------------------------------------

struct fogcase {
    const char* what;
    args options; // the cloud's; the volume's adds its own
    args volumeonly;
    region r;
};

void PrintTo(const fogcase& c, std::ostream* os) {
    *os << c.what;
}

// clang-format off
const fogcase fogcases[] = {
    {"startup", {"-n", "40"}, {}, {startlo, starthi, origin, {40, 40, 40}, false}},
    {"julia window in colour", {"--julia", "--lowcut", "10", "--highcut", "30", "-n", "36"}, {"--colour"},
     {julialo, juliahi, origin, {36, 36, 36}, true}},
    {"seeded zoomed half in colour", {"--seed", "0.7", "-1.3", "0.2", "--min", "-0.6", "0.9", "-1.7", "--max", "-0.45", "1.05", "-1.55", "-n", "32", "--lowcut", "3"}, {"--half", "--colour"},
     {{-0.6, 0.9, -1.7}, {-0.45, 1.05, -1.55}, {0.7, -1.3, 0.2}, {32, 32, 32}, false}},
    {"unequal grid", {"-n", "30", "41", "23", "--lowcut", "5"}, {}, {startlo, starthi, origin, {30, 41, 23}, false}},
    {"lopsided region reversed on x", {"--min", "2", "-1", "-3", "--max", "-2", "2.5", "3", "-n", "28"}, {"--colour"},
     {{2, -1, -3}, {-2, 2.5, 3}, origin, {28, 28, 28}, false}},
    {"one iteration", {"--lowcut", "7", "--highcut", "9", "-n", "50"}, {"--half"}, {startlo, starthi, origin, {50, 50, 50}, false}},
    {"zoomed to 1e-4", boundsof(zoomed(1e-4, 16)), {}, zoomed(1e-4, 16)},
    {"zoomed to 1e-8", boundsof(zoomed(1e-8, 16)), {"--half"}, zoomed(1e-8, 16)},
    {"zoomed to 1e-12", boundsof(zoomed(1e-12, 16)), {"--colour"}, zoomed(1e-12, 16)},
};
// clang-format on

class Fog : public Volume, public testing::WithParamInterface<fogcase> {};

TEST_P(Fog, HoldsTheCloudExactly) {
    const fogcase& c = GetParam();
    args volume = c.options, ply = c.options;
    volume.insert(volume.end(), c.volumeonly.begin(), c.volumeonly.end());
    volume.insert(volume.end(), {"-o", "v.vdb"});
    ply.insert(ply.end(), {"-o", "c.ply"});
    for (const args& a : {volume, ply}) {
        const result r = run(a);
        ASSERT_EQ(r.end.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "progress although standard error is no terminal";
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"c.ply", "v.vdb"})) << "temporary files left";
    const bool colour = std::count(volume.begin(), volume.end(), "--colour") > 0;
    const bool half = std::count(volume.begin(), volume.end(), "--half") > 0;
    const cloud points = readply(work / "c.ply", root);
    findings f = readvolume(work / "v.vdb", root, fogof(points, c.r, colour), half);
    EXPECT_EQ(f["status"], "0");
    EXPECT_EQ(f["grids"], colour ? R"(["Cd", "density", "escape"])" : R"(["density", "escape"])");
    EXPECT_EQ(f["density.class"], R"("fog volume")");
    for (const char* grid : {"density", "escape", "Cd"}) {
        if (!colour && grid == std::string("Cd")) continue;
        SCOPED_TRACE(grid);
        EXPECT_EQ(f[std::string(grid) + ".value_mismatches"], "0");
        EXPECT_EQ(f[std::string(grid) + ".active_mismatches"], "0");
        EXPECT_EQ(f[std::string(grid) + ".active"], std::to_string(points.count));
        EXPECT_EQ(f[std::string(grid) + ".half"], half ? "true" : "false");
    }
    EXPECT_EQ(f["Cd.value_type"], colour ? R"("vec3s")" : "");
    const auto window = [&](const char* option, const char* fallback) {
        const auto at = std::find(c.options.begin(), c.options.end(), option);
        return at == c.options.end() || at + 1 == c.options.end() ? std::string(fallback)
                                                                  : *(at + 1);
    };
    EXPECT_EQ(f["meta.lowcut"], window("--lowcut", "-1"));
    EXPECT_EQ(f["meta.highcut"], window("--highcut", "255"));
    expectmade(f, c.r, "escape", false);
}

INSTANTIATE_TEST_SUITE_P(Table, Fog, testing::ValuesIn(fogcases), ByWhat());

// ---- the level set against the field ------------------------------------------

// The padded grid, 0 .. n on each axis, x slowest as the boxes are.
struct padded {
    std::array<int, 3> n;
    size_t at(int i, int j, int k) const {
        return (size_t(i) * size_t(n[1] + 1) + size_t(j)) * size_t(n[2] + 1) + size_t(k);
    }
    size_t points() const { return size_t(n[0] + 1) * size_t(n[1] + 1) * size_t(n[2] + 1); }
    bool ingrid(int i, int j, int k) const {
        return i >= 0 && j >= 0 && k >= 0 && i <= n[0] && j <= n[1] && k <= n[2];
    }
};

fractal vol; // static: it holds the point buffer, which is never touched here

// Each grid point's escape (0: the solid), from the engine's field; the
// border has none (255) and is outside.
std::vector<uint8_t> escapesof(const region& r, int T, const padded& p) {
    vol.init(r.lo[0], r.lo[1], r.lo[2], r.hi[0], r.hi[1], r.hi[2], r.seed[0], r.seed[1], r.seed[2],
             0, 0, 0, r.n[0], r.n[1], r.n[2], startscale, startbailout, startmaxiter);
    vol.juliamode = r.julia;
    const size_t plane = size_t(r.n[0] - 1) * size_t(r.n[1] - 1);
    std::vector<uint8_t> e(plane * size_t(r.n[2] - 1));
    std::vector<float> d(e.size()); // sampled with the estimate, as a volume is
    samplefield(gridof(vol), T, 1, r.n[2] - 1, e.data(), d.data());
    std::vector<uint8_t> escape(p.points(), 255);
    for (int k = 1; k < r.n[2]; k++)
        for (int i = 1; i < r.n[0]; i++)
            for (int j = 1; j < r.n[1]; j++) {
                const size_t q =
                    (size_t(k - 1) * size_t(r.n[0] - 1) + size_t(i - 1)) * size_t(r.n[1] - 1) +
                    size_t(j - 1);
                escape[p.at(i, j, k)] = e[q];
            }
    return escape;
}

// The points within two steps of one whose neighbour is across the surface.
std::vector<uint8_t> bandof(const padded& p, const std::vector<uint8_t>& escape) {
    const std::array<std::array<int, 3>, 6> steps = {
        {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    std::vector<uint8_t> band(p.points(), 0);
    for (int i = 0; i <= p.n[0]; i++)
        for (int j = 0; j <= p.n[1]; j++)
            for (int k = 0; k <= p.n[2]; k++)
                for (const auto& s : steps) {
                    const int a = i + s[0], b = j + s[1], c = k + s[2];
                    if (p.ingrid(a, b, c) &&
                        (escape[p.at(a, b, c)] == 0) != (escape[p.at(i, j, k)] == 0))
                        band[p.at(i, j, k)] = 1;
                }
    for (int grow = 0; grow < 2; grow++) {
        std::vector<uint8_t> wider = band;
        for (int i = 0; i <= p.n[0]; i++)
            for (int j = 0; j <= p.n[1]; j++)
                for (int k = 0; k <= p.n[2]; k++)
                    for (const auto& s : steps) {
                        const int a = i + s[0], b = j + s[1], c = k + s[2];
                        if (p.ingrid(a, b, c) && band[p.at(a, b, c)]) wider[p.at(i, j, k)] = 1;
                    }
        band.swap(wider);
    }
    return band;
}

// The level set's signs as they must be: negative in the solid, positive
// outside and on the border, at every grid point; active in the band. (Its
// values are the reader's to check: the distance to the mesh.)
densebox levelsetof(const region& r, int T) {
    const padded p{r.n};
    const std::vector<uint8_t> escape = escapesof(r, T, p);
    const std::vector<uint8_t> band = bandof(p, escape);
    const int corner[3] = {0, 0, 0}, size[3] = {r.n[0] + 1, r.n[1] + 1, r.n[2] + 1};
    densebox box(corner, size, 1);
    for (int i = 0; i <= r.n[0]; i++)
        for (int j = 0; j <= r.n[1]; j++)
            for (int k = 0; k <= r.n[2]; k++) {
                const size_t q = p.at(i, j, k);
                box.active[box.at(i, j, k)] = band[q];
                *box.value(i, j, k) = escape[q] == 0 ? -1.0f : 1.0f;
            }
    return box;
}

struct levelcase {
    const char* what;
    args options;
    region r;
    int T;
    bool mesh = true; // the exporter's mesh of it: none where float cannot hold the grid's places
};

void PrintTo(const levelcase& c, std::ostream* os) {
    *os << c.what;
}

// clang-format off
const levelcase levelcases[] = {
    {"startup", {"-n", "40"}, {startlo, starthi, origin, {40, 40, 40}, false}, 8},
    {"julia", {"--julia", "-n", "36"}, {julialo, juliahi, origin, {36, 36, 36}, true}, 12},
    {"julia seeded half", {"--julia", "--seed", "0.3", "-0.2", "0.1", "-n", "32", "--half"},
     {julialo, juliahi, {0.3, -0.2, 0.1}, {32, 32, 32}, true}, 10},
    {"unequal grid of cubes", {"--min", "-1.5", "-2.05", "-1.15", "--max", "1.5", "2.05", "1.15", "-n", "30", "41", "23"},
     {{-1.5, -2.05, -1.15}, {1.5, 2.05, 1.15}, origin, {30, 41, 23}, false}, 9},
    {"reversed on x", {"--min", "2", "-2", "-2", "--max", "-2", "2", "2", "-n", "28"},
     {{2, -2, -2}, {-2, 2, 2}, origin, {28, 28, 28}, false}, 7},
    {"T 0 the whole grid", {"-n", "12"}, {startlo, starthi, origin, {12, 12, 12}, false}, 0},
    {"zoomed to 1e-4", boundsof(zoomed(1e-4, 16)), zoomed(1e-4, 16), 8},
    {"zoomed to 1e-8 half", [] { args a = boundsof(zoomed(1e-8, 16)); a.push_back("--half"); return a; }(),
     zoomed(1e-8, 16), 8, false},
    {"zoomed to 1e-12", boundsof(zoomed(1e-12, 16)), zoomed(1e-12, 16), 8, false},
    {"half about 0 at 1e-7", {"--min", "-1e-7", "--max", "1e-7", "-n", "64", "--half"},
     {{-1e-7, -1e-7, -1e-7}, {1e-7, 1e-7, 1e-7}, origin, {64, 64, 64}, false}, 2},
};
// clang-format on

class LevelSet : public Volume, public testing::WithParamInterface<levelcase> {};

// Every grid point's sign the escape rule's and the band the points within
// two steps of one beside the surface; the values the distance, in world
// units, to the exporter's own mesh (VTK's), which OpenVDB's mesher closes
// within a voxel of it; OpenVDB's checks of a level set passed, its eikonal
// test finding no more gradients out of range than in OpenVDB's own level
// set of the mesh (meshToLevelSet), given the same signs and band (with
// its own, it loses thin parts of the solid, and with them their
// crossings); a background of at least 3 voxels, the least the value saved
// holds.
TEST_P(LevelSet, ADistanceSignedByTheEscapeRule) {
    const levelcase& c = GetParam();
    args options = c.options;
    options.insert(options.end(), {"--surface", std::to_string(c.T), "-o", "v.vdb"});
    const result r = run(options);
    ASSERT_EQ(r.end.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files(), std::vector<std::string>{"v.vdb"}) << "temporary files left";
    args extra;
    if (c.mesh) {
        args mesh;
        std::copy_if(c.options.begin(), c.options.end(), std::back_inserter(mesh),
                     [](const std::string& o) { return o != "--half"; });
        mesh.insert(mesh.end(), {"--surface", std::to_string(c.T), "-o", "m.ply"});
        ASSERT_EQ(run(mesh).end.status, 0);
        extra = {"--mesh", "surface", (work / "m.ply").string()};
    }
    const frame fr = frameof(c.r);
    const double step = std::ldexp(std::fabs(voxelof(c.r, 0)), fr.exponent); // world units
    const bool half = std::count(options.begin(), options.end(), "--half") > 0;
    findings f = readvolume(work / "v.vdb", root, {{"surface", levelsetof(c.r, c.T)}}, half, extra,
                            compared::bysign);
    EXPECT_EQ(f["status"], "0");
    EXPECT_EQ(f["grids"], R"(["surface"])");
    EXPECT_EQ(f["surface.class"], R"("level set")");
    EXPECT_EQ(f["surface.value_mismatches"], "0");
    EXPECT_EQ(f["surface.active_mismatches"], "0");
    EXPECT_EQ(f["surface.half"], half ? "true" : "false");
    EXPECT_EQ(f["surface.levelset_check"], R"("")");
    const std::vector<double> background = numbers(f["surface.background"]);
    ASSERT_EQ(background.size(), 1u);
    EXPECT_GE(background[0], 3 * step);
    EXPECT_LT(background[0], 3 * step * (1 + 0x1p-10));
    EXPECT_EQ(f["meta.surface_escapes_after"], std::to_string(c.T));
    expectmade(f, c.r, "surface", true);
    if (!c.mesh) return;
    // The mesh's places are floats of fractal space, so much of a voxel,
    // and half floats hold values of up to 3 voxels to 2^-11 of them.
    double farthest = 0;
    for (int a = 0; a < 3; a++)
        farthest = std::max({farthest, std::fabs(c.r.lo[size_t(a)]), std::fabs(c.r.hi[size_t(a)])});
    const float far = float(farthest);
    const double precision =
        2 * std::ldexp(std::nextafter(far, INFINITY) - far, fr.exponent) / step +
        (half ? 3 * 0x1p-11 : 0);
    EXPECT_LT(std::stod(f["mesh.distance_error"]), 1e-4 + precision);
    EXPECT_EQ(f["mesh.closed"], "true");
    EXPECT_LT(std::stod(f["mesh.farthest_from_volume"]), step);
    EXPECT_LT(std::stod(f["mesh.farthest_from_reference"]), step);
    EXPECT_LE(std::stol(f["surface.eikonal_off"]), std::stol(f["resigned.eikonal_off"]))
        << "OpenVDB's own level set has " << f["reference.eikonal_off"] << " of "
        << f["reference.crossings"] << " crossings out of range; ours " << f["surface.eikonal_off"]
        << " of " << f["surface.crossings"];
}

INSTANTIATE_TEST_SUITE_P(Table, LevelSet, testing::ValuesIn(levelcases), ByWhat());

// ---- the same bytes ------------------------------------------------------------

// Slabs of planes, the blocks in them and the leaves' compression are
// shared out by the processors the program may use: none of that shows.
TEST_F(Volume, SameBytesOnAnyNumberOfProcessors) {
    const args shape = {"--julia", "-n", "45", "37", "52"};
    args fog = shape, levelset = shape;
    fog.insert(fog.end(), {"--colour"});
    // The same voxel size on every axis, as a level set takes.
    levelset.insert(levelset.end(), {"--min", "-2.25", "-1.85", "-2.6", "--max", "2.25", "1.85",
                                     "2.6", "--surface", "10", "--half"});
    expectsamebytesonanyprocessors({{fog, "fog.vdb"}, {levelset, "ls.vdb"}});
}

// A volume made a layer of blocks at a time, the least the memory allows
// on one processor, is the one made eight layers at a time.
TEST_F(Volume, SameBytesWithinAnyMemory) {
    const args options = {"--surface", "8", "-n", "200", "-o"};
    args least = options, most = options;
    least.insert(least.end(), {"least.vdb", "--memory", "43"});
    most.insert(most.end(), {"most.vdb"});
    const result l = run(least, RLIM_INFINITY, 1);
    ASSERT_EQ(l.end.status, 0) << l.err;
    ASSERT_EQ(run(most).end.status, 0);
    EXPECT_TRUE(slurp(work / "least.vdb") == slurp(work / "most.vdb"));
    EXPECT_EQ(readvolume(work / "most.vdb", root)["status"], "0") << "OpenVDB's checks";
}

// ---- what is refused, and what fails ------------------------------------------

TEST_F(Volume, RefusesBadInputWithStatus2) {
    const struct {
        args options;
        const char* message;
    } cases[] = {
        {{"--colour"}, "--colour makes a volume's colour grid: write a .vdb (--format vdb)"},
        {{"--surface", "8", "--half"},
         "--half saves a volume's values: write a .vdb (--format vdb)"},
        {{"--memory", "100"},
         "--memory bounds a surface or a volume: a PLY cloud is bounded by its grid"},
        {{"--surface", "8", "--colour", "-o", "v.vdb"},
         "--colour makes the colour grid of a fog: a level set (--surface) has none"},
        {{"--surface", "8", "--parts", "2", "-f", "vdb"},
         "--parts and --min-volume keep parts of a mesh: a volume keeps the whole solid"},
        {{"-f", "vdb", "-o", "-"},
         "a volume is written to a regular file: its grids' places are filled in at the end"},
        {{"-n", "4097", "-o", "v.vdb"}, "--grid: Value 4097 not in range 2 to 4096"},
        {{"-n", "2048", "--memory", "100", "-o", "v.vdb"},
         "--memory: a volume on this grid needs at least "},
        {{"--surface", "8", "--lowcut", "3", "-o", "v.vdb"}, "--surface excludes --lowcut"},
        {{"-n", "9", "17", "33", "--surface", "8", "-o", "v.vdb"},
         "a level set takes the same voxel size on every axis: (max - min) / n is "
         "0.6666666666666666 on x, 0.35294117647058826 on y and 0.18181818181818182 on z"},
        {{"-n", "16", "--min", "-3e-300", "--max", "3e-300", "--surface", "2", "-o", "v.vdb"},
         "the region is too small for a level set: its voxels are below 1e-30, where the "
         "distance estimate, a float, loses them"},
        {{"-n", "16", "--min", "-3e300", "--max", "3e300", "--surface", "2", "-o", "v.vdb"},
         "the region is too large for a level set: its voxels are above 1e30, where the "
         "distance estimate, a float, loses them"},
    };
    for (const auto& c : cases) {
        const result r = run(c.options);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.end.status, 2);
        EXPECT_EQ(r.err.rfind(std::string("foldscope-export: ") + c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nRun with --help for more information.\n"), std::string::npos);
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(Volume, NothingToWriteWithStatus3) {
    const struct {
        args options;
        const char* message;
    } cases[] = {
        {{"--lowcut", "50", "-n", "20", "-o", "v.vdb"},
         "nothing to write: no grid point escapes inside the iteration window"},
        {{"--min", "2.9", "--max", "3", "-n", "20", "--surface", "63", "-o", "v.vdb"},
         "nothing to write: the solid is empty (no grid point escapes after iteration 63, or "
         "never)"},
    };
    for (const auto& c : cases) {
        const result r = run(c.options);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.end.status, 3);
        EXPECT_EQ(r.err, std::string("foldscope-export: ") + c.message + "\n");
        EXPECT_TRUE(files().empty());
    }
}

// Memory that cannot be had (an address space of 24 MB, as ulimit -v sets
// it) fails like a write, naming what was short, with the file that was
// there kept and neither temporary file.
TEST_F(Volume, TooLittleMemoryIsNamed) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's shadow memory passes every limit here";
    for (const args& options : {args{"-n", "512"}, args{"--surface", "8", "-n", "512"}}) {
        args a = options;
        a.insert(a.end(), {"-o", "v.vdb"});
        std::ofstream(work / "v.vdb") << "the old volume";
        const result r = run(a, RLIM_INFINITY, 0, rlim_t(24) << 20);
        EXPECT_EQ(r.end.status, 1);
        EXPECT_EQ(r.err.rfind("foldscope-export: cannot allocate memory for ", 0), 0u) << r.err;
        EXPECT_EQ(files(), std::vector<std::string>{"v.vdb"});
        EXPECT_EQ(slurp(work / "v.vdb"), "the old volume");
    }
}

// A write that fails halfway (the leaves' temporary file or the file
// itself) leaves the file that was there, and neither temporary file.
TEST_F(Volume, AFailedWriteKeepsTheOldFile) {
    for (rlim_t limit : {rlim_t(1) << 16, rlim_t(200000)}) {
        SCOPED_TRACE(limit);
        std::ofstream(work / "v.vdb") << "the old volume";
        const result r = run({"-n", "64", "-o", "v.vdb"}, limit);
        EXPECT_EQ(r.end.status, 1);
        EXPECT_EQ(r.err, "foldscope-export: cannot write v.vdb: File too large\n");
        EXPECT_EQ(files(), std::vector<std::string>{"v.vdb"});
        EXPECT_EQ(slurp(work / "v.vdb"), "the old volume");
    }
}

} // namespace
