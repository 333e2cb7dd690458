// foldscope-export --surface run as a user runs it: each surface it writes is
// read back by Open3D, VTK and admesh (tests/mesh_check.py, under the
// system's Python), which must find it closed, edge- and vertex-manifold,
// oriented outwards, free of degenerate and disconnected facets, with as
// many parts as the solid and its hollows make, and holding inside exactly
// the grid points that belong to the solid by the escape rule, as the
// engine's field decides them here. Also: the same bytes on any number of
// processors, bad input, a full disk and a signal. (Progress on a terminal
// is progress_test's, for the cloud and the surface.)
#include <gtest/gtest.h>

#include "exporterrun.h"
#include "fractal/field.h"
#include "fractal/fractal.h"
#include "fractal/start.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- the solid as the engine's field has it ---------------------------------

// A region as the exporter is asked for it.
struct region {
    std::array<double, 3> lo, hi, seed;
    std::array<int, 3> n;
    bool julia;
    int T;
    long parts;       // the largest this many; 0: all
    double minvolume; // and of at least this volume
};

// The grid of the padded volume, indices 0 .. n on each axis; only the
// interior ones are sampled, the others are outside.
struct volume {
    std::array<int, 3> n;
    std::vector<uint8_t> inside; // per padded point, x fastest then y then z
    size_t at(int i, int j, int k) const {
        return (size_t(k) * size_t(n[1] + 1) + size_t(j)) * size_t(n[0] + 1) + size_t(i);
    }
};

fractal vol; // static: it holds the point buffer, which is never touched here

volume solidof(const region& r) {
    vol.init(r.lo[0], r.lo[1], r.lo[2], r.hi[0], r.hi[1], r.hi[2], r.seed[0], r.seed[1], r.seed[2],
             0, 0, 0, r.n[0], r.n[1], r.n[2], startscale, startbailout, startmaxiter);
    vol.juliamode = r.julia;
    const size_t plane = size_t(r.n[0] - 1) * size_t(r.n[1] - 1);
    std::vector<uint8_t> escape(plane * size_t(r.n[2] - 1));
    std::vector<float> distance(escape.size());
    samplefield(gridof(vol), r.T, 1, r.n[2] - 1, escape.data(), distance.data());
    volume v{r.n,
             std::vector<uint8_t>(size_t(r.n[0] + 1) * size_t(r.n[1] + 1) * size_t(r.n[2] + 1))};
    for (int k = 1; k < r.n[2]; k++)
        for (int i = 1; i < r.n[0]; i++)
            for (int j = 1; j < r.n[1]; j++)
                v.inside[v.at(i, j, k)] =
                    escape[(size_t(k - 1) * size_t(r.n[0] - 1) + size_t(i - 1)) *
                               size_t(r.n[1] - 1) +
                           size_t(j - 1)] == 0;
    return v;
}

// Labels the points whose inside flag is want, connected through the
// neighbours of the offsets, in record order (z, then x, then y fastest);
// returns the count and each label's size.
int components(const volume& v, uint8_t want, const std::vector<std::array<int, 3>>& steps,
               std::vector<int>& label, std::vector<long>& sizes) {
    label.assign(v.inside.size(), -1);
    sizes.clear();
    for (int k = 0; k <= v.n[2]; k++)
        for (int i = 0; i <= v.n[0]; i++)
            for (int j = 0; j <= v.n[1]; j++) {
                if (v.inside[v.at(i, j, k)] != want || label[v.at(i, j, k)] >= 0) continue;
                const int l = int(sizes.size());
                sizes.push_back(0);
                std::deque<std::array<int, 3>> todo = {{i, j, k}};
                label[v.at(i, j, k)] = l;
                while (!todo.empty()) {
                    const auto p = todo.front();
                    todo.pop_front();
                    sizes.back()++;
                    for (const auto& s : steps) {
                        const int a = p[0] + s[0], b = p[1] + s[1], c = p[2] + s[2];
                        if (a < 0 || b < 0 || c < 0 || a > v.n[0] || b > v.n[1] || c > v.n[2])
                            continue;
                        const size_t q = v.at(a, b, c);
                        if (v.inside[q] == want && label[q] < 0)
                            label[q] = l, todo.push_back({a, b, c});
                    }
                }
            }
    return int(sizes.size());
}

std::vector<std::array<int, 3>> neighbours(int most) { // 6 or 18
    std::vector<std::array<int, 3>> s;
    for (int a = -1; a <= 1; a++)
        for (int b = -1; b <= 1; b++)
            for (int c = -1; c <= 1; c++) {
                const int d = std::abs(a) + std::abs(b) + std::abs(c);
                if (d > 0 && (d == 1 || (most == 18 && d == 2))) s.push_back({a, b, c});
            }
    return s;
}

// Drops the parts that are not kept: the largest r.parts (ties to the one
// met first in record order) of those of at least r.minvolume.
void keepparts(volume& v, const region& r) {
    if (r.parts == 0 && r.minvolume == 0) return;
    std::vector<int> label;
    std::vector<long> sizes;
    const int n = components(v, 1, neighbours(6), label, sizes);
    std::vector<int> order(static_cast<size_t>(n));
    for (int l = 0; l < n; l++)
        order[size_t(l)] = l;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sizes[size_t(a)] > sizes[size_t(b)]; });
    double cell = 1;
    for (int a = 0; a < 3; a++)
        cell *= (r.hi[a] - r.lo[a]) / r.n[a];
    std::vector<bool> kept(size_t(n), false);
    long count = 0;
    for (int l : order)
        if ((r.parts == 0 || count < r.parts) &&
            double(sizes[size_t(l)]) * std::fabs(cell) >= r.minvolume)
            kept[size_t(l)] = true, count++;
    for (size_t p = 0; p < v.inside.size(); p++)
        if (v.inside[p] && !kept[size_t(label[p])]) v.inside[p] = 0;
}

// The surface's closed shells: each separates one part of the solid from
// one part of what is outside it, whose points meet across faces and face
// diagonals (the surface keeps inside points on a face's diagonal apart, so
// it joins the outside ones). The regions and shells form a tree.
long shells(const volume& v) {
    std::vector<int> label;
    std::vector<long> sizes;
    const int solid = components(v, 1, neighbours(6), label, sizes);
    const int outside = components(v, 0, neighbours(18), label, sizes);
    return solid + outside - 1;
}

// The interior grid points in fractal space, and whether each is inside, as
// the checker reads them.
void writepoints(const fs::path& file, const region& r, const volume& v) {
    std::vector<double> xyz;
    std::vector<uint8_t> want;
    for (int k = 1; k < r.n[2]; k++)
        for (int i = 1; i < r.n[0]; i++)
            for (int j = 1; j < r.n[1]; j++) {
                const int g[3] = {i, j, k};
                for (int a = 0; a < 3; a++)
                    xyz.push_back(r.lo[a] + ((r.hi[a] - r.lo[a]) * g[a]) / r.n[a]);
                want.push_back(v.inside[v.at(i, j, k)]);
            }
    std::ofstream out(file, std::ios::binary);
    const uint64_t n = want.size();
    out.write(reinterpret_cast<const char*>(&n), sizeof n);
    out.write(reinterpret_cast<const char*>(xyz.data()),
              std::streamsize(xyz.size() * sizeof(double)));
    out.write(reinterpret_cast<const char*>(want.data()), std::streamsize(want.size()));
}

// What the checker found, by name.
std::map<std::string, std::string> check(const fs::path& mesh, const fs::path& points,
                                         const fs::path& scratch) {
    const fs::path report = scratch / "report";
    const launch::Owned out(open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const launch::Ended end =
        launch::Process(command({MESH_PYTHON, MESH_CHECK, mesh, points}, scratch, out.get(), 2))
            .wait();
    EXPECT_EQ(end.status, 0) << "the checker failed on " << mesh;
    std::map<std::string, std::string> found;
    std::istringstream lines(slurp(report));
    for (std::string name, value; lines >> name >> value;)
        found[name] = value;
    return found;
}

// The surface's tests, each in a directory of its own.
class Surface : public ExporterTest {};

// ---- surfaces read back -------------------------------------------------------

struct surfacecase {
    const char* name;
    args options;
    const char* file;
    bool stl; // else PLY
    region expect;
};

void PrintTo(const surfacecase& c, std::ostream* os) {
    *os << c.name;
}

const std::array<double, 3> startlo = {startmin, startmin, startmin},
                            starthi = {startmax, startmax, startmax}, origin = {0, 0, 0};

// clang-format off
const surfacecase surfacecases[] = {
    {"startup", {"--surface", "8", "-n", "40", "-o", "s.ply"}, "s.ply", false,
     {startlo, starthi, origin, {40, 40, 40}, false, 8, 0, 0}},
    {"julia_stl_by_name", {"--surface", "12", "--julia", "-n", "36", "-o", "j.stl"}, "j.stl", true,
     {{juliamin, juliamin, juliamin}, {juliamax, juliamax, juliamax}, origin, {36, 36, 36}, true, 12, 0, 0}},
    {"julia_seeded_ascii", {"--surface", "10", "--julia", "--seed", "0.3", "-0.2", "0.1", "-n", "32", "-f", "ascii", "-o", "js.ply"}, "js.ply", false,
     {{juliamin, juliamin, juliamin}, {juliamax, juliamax, juliamax}, {0.3, -0.2, 0.1}, {32, 32, 32}, true, 10, 0, 0}},
    {"seeded", {"--surface", "6", "--seed", "0.7", "-1.3", "0.2", "-n", "36", "-o", "seeded.ply"}, "seeded.ply", false,
     {startlo, starthi, {0.7, -1.3, 0.2}, {36, 36, 36}, false, 6, 0, 0}},
    {"zoomed", {"--surface", "8", "--min", "-0.6", "0.9", "-1.7", "--max", "-0.45", "1.05", "-1.55", "-n", "32", "-o", "z.ply"}, "z.ply", false,
     {{-0.6, 0.9, -1.7}, {-0.45, 1.05, -1.55}, origin, {32, 32, 32}, false, 8, 0, 0}},
    {"unequal_grid_stl_by_format", {"--surface", "9", "-n", "30", "41", "23", "-f", "stl", "-o", "u.surface"}, "u.surface", true,
     {startlo, starthi, origin, {30, 41, 23}, false, 9, 0, 0}},
    {"lopsided_region", {"--surface", "7", "--min", "2", "-1", "-3", "--max", "-2", "2.5", "3", "-n", "28", "-o", "l.ply"}, "l.ply", false,
     {{2, -1, -3}, {-2, 2.5, 3}, origin, {28, 28, 28}, false, 7, 0, 0}},
    {"T_0_the_whole_grid", {"--surface", "0", "-n", "12", "-o", "box.ply"}, "box.ply", false,
     {startlo, starthi, origin, {12, 12, 12}, false, 0, 0, 0}},
    {"T_1", {"--surface", "1", "-n", "30", "-o", "t1.ply"}, "t1.ply", false,
     {startlo, starthi, origin, {30, 30, 30}, false, 1, 0, 0}},
    {"T_63", {"--surface", "63", "-n", "36", "-o", "t63.ply"}, "t63.ply", false,
     {startlo, starthi, origin, {36, 36, 36}, false, 63, 0, 0}},
    {"largest_part", {"--surface", "8", "-n", "40", "--parts", "1", "-o", "p1.ply"}, "p1.ply", false,
     {startlo, starthi, origin, {40, 40, 40}, false, 8, 1, 0}},
    {"largest_parts_of_a_volume_stl", {"--surface", "10", "--julia", "-n", "36", "--parts", "5", "--min-volume", "0.02", "-o", "p5.stl"}, "p5.stl", true,
     {{juliamin, juliamin, juliamin}, {juliamax, juliamax, juliamax}, origin, {36, 36, 36}, true, 10, 5, 0.02}},
    {"parts_of_a_volume", {"--surface", "8", "-n", "40", "--min-volume", "0.05", "-o", "pv.ply"}, "pv.ply", false,
     {startlo, starthi, origin, {40, 40, 40}, false, 8, 0, 0.05}},
};
// clang-format on

class Read : public Surface, public testing::WithParamInterface<surfacecase> {};

TEST_P(Read, ClosedOrientedAndHoldsTheSolid) {
    const surfacecase& c = GetParam();
    const result r = run(c.options);
    ASSERT_EQ(r.end.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "progress although standard error is no terminal";
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(files(), std::vector<std::string>{c.file}) << "temporary files left";
    volume v = solidof(c.expect);
    keepparts(v, c.expect);
    const fs::path points = root / "points";
    writepoints(points, c.expect, v);
    auto found = check(work / c.file, points, root);
    const bool ply = slurp(work / c.file).rfind("ply\n", 0) == 0;
    EXPECT_EQ(ply, !c.stl);
    for (const char* yes : {"edge_manifold", "vertex_manifold", "orientable"})
        EXPECT_EQ(found[yes], "1") << yes;
    for (const char* none : {"degenerate", "vtk_mismatches", "admesh_disconnected",
                             "admesh_backwards", "admesh_reversed", "admesh_degenerate"})
        EXPECT_EQ(found[none], "0") << none;
    EXPECT_EQ(found["colours"], ply ? "1" : "0");
    EXPECT_GT(std::stod(found["signed_volume"]), 0) << "the triangles face inwards";
    EXPECT_EQ(found["admesh_facets"], found["triangles"]);
    EXPECT_EQ(found["vtk_cells"], found["triangles"]);
    EXPECT_EQ(std::stol(found["admesh_parts"]), shells(v));
    EXPECT_GT(std::stol(found["vtk_inside"]), 0) << "an empty solid tests nothing";
}

INSTANTIATE_TEST_SUITE_P(Table, Read, testing::ValuesIn(surfacecases),
                         [](const testing::TestParamInfo<surfacecase>& info) {
                             return std::string(info.param.name);
                         });

// The counts in a file's header, and whether its size is exactly what they
// make: the header, 15 bytes a vertex and 13 a face in binary PLY, 50 a
// triangle after 84 bytes in binary STL.
struct counted {
    uint64_t vertices = 0, triangles = 0;
    bool sized = false;
};

counted countsof(const std::string& bytes) {
    counted c;
    if (bytes.rfind("ply\n", 0) != 0) {
        uint32_t n = 0;
        std::memcpy(&n, bytes.data() + 80, sizeof n);
        c.triangles = n;
        c.sized = bytes.size() == 84 + 50 * uint64_t(n);
        return c;
    }
    const size_t end = bytes.find("end_header\n");
    std::istringstream header(bytes.substr(0, end));
    for (std::string line; std::getline(header, line);) {
        std::istringstream words(line);
        std::string word, element;
        words >> word >> element;
        if (word == "element" && element == "vertex") words >> c.vertices;
        if (word == "element" && element == "face") words >> c.triangles;
    }
    c.sized = bytes.size() == end + 11 + 15 * c.vertices + 13 * c.triangles;
    return c;
}

TEST_F(Surface, HeaderCountsWhatFollows) {
    for (const char* file : {"c.ply", "c.stl"}) {
        SCOPED_TRACE(file);
        const result r = run({"--surface", "9", "-n", "33", "-o", file});
        ASSERT_EQ(r.end.status, 0) << r.err;
        const counted c = countsof(slurp(work / file));
        EXPECT_GT(c.triangles, 1000u);
        EXPECT_TRUE(c.sized);
    }
}

// Rounds of planes and the work in them are shared out by the processors
// the program may use: none of that shows in the bytes.
TEST_F(Surface, SameBytesOnAnyNumberOfProcessors) {
    const args options = {"--surface", "10", "--julia", "-n", "45", "37", "52", "--parts", "3"};
    expectsamebytesonanyprocessors({{options, "s.ply"}, {options, "s.stl"}});
}

TEST_F(Surface, RefusesBadInputWithStatus2) {
    const struct {
        args options;
        const char* message;
    } cases[] = {
        {{"--surface", "64"}, "--surface: Value 64 not in range 0 to 63"},
        {{"--surface", "-1"}, "--surface: Value -1 not in range 0 to 63"},
        {{"--surface", "8", "--lowcut", "3"}, "--surface excludes --lowcut"},
        {{"--surface", "8", "--highcut", "30"}, "--surface excludes --highcut"},
        {{"--parts", "2"}, "--parts requires --surface"},
        {{"--min-volume", "0.1"}, "--min-volume requires --surface"},
        {{"--memory", "512"},
         "--memory bounds a surface or a volume: a PLY cloud is bounded by its grid"},
        {{"--surface", "8", "--memory", "0"}, "--memory: Value 0 not in range 1 to 16777216"},
        {{"--surface", "8", "--parts", "0"}, "--parts: Value 0 not in range 1 to 1000000000"},
        {{"--surface", "8", "--min-volume", "0"}, "--min-volume: Value 0 is not a number above 0"},
        {{"-f", "stl"}, "--format stl writes a surface: give --surface T"},
        {{"-n", "322"},
         "--grid: Value 322 not in range 2 to 321 (to 4096 with --surface or as a volume)"},
        {{"--surface", "8", "-n", "4097"}, "--grid: Value 4097 not in range 2 to 4096"},
        {{"--surface", "8", "-o", "-"},
         "a surface is written to a regular file: its counts are filled in at the end"},
        {{"--surface", "8", "--min", "0", "0", "1", "--max", "1", "1", "1.0000001"},
         "the region is too small for a surface in float on z: no float lies between "
         "neighbouring grid points"},
        {{"--surface", "8", "--min", "-1e39", "--max", "1e39"},
         "the region is too large for a surface in float on x"},
    };
    for (const auto& c : cases) {
        const result r = run(c.options);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.end.status, 2);
        EXPECT_EQ(r.err, std::string("foldscope-export: ") + c.message +
                             "\nRun with --help for more information.\n");
        EXPECT_TRUE(files().empty());
    }
}

// A write that fails halfway leaves the file that was there, and neither
// temporary file.
TEST_F(Surface, AFailedWriteKeepsTheOldFile) {
    for (const char* file : {"s.ply", "s.stl"}) {
        SCOPED_TRACE(file);
        std::ofstream(work / file) << "the old surface";
        const result r = run({"--surface", "8", "-n", "64", "-o", file}, 1 << 18);
        EXPECT_EQ(r.end.status, 1);
        EXPECT_EQ(r.err,
                  std::string("foldscope-export: cannot write ") + file + ": File too large\n");
        EXPECT_EQ(files(), std::vector<std::string>{file});
        EXPECT_EQ(slurp(work / file), "the old surface");
        fs::remove(work / file);
    }
}

// Memory that cannot be had, at any point, is a failure like any other: a
// message that names what was short, status 1, the old file as it was and
// no temporary file. Where the address space is enough, the surface comes
// out as without a limit. Between the two ends of each case the outcome
// depends on the processors (each thread has its stack): either is right,
// a signal never.
struct memorycase {
    const char* name;
    args options;
    const char* file;
    rlim_t megabytes; // the address space, as ulimit -v sets it
    int status;       // 0, 1, or -1 for either
};

void PrintTo(const memorycase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const memorycase memorycases[] = {
    {"too_little_for_the_planes", {"--surface", "8", "-n", "512", "-o", "s.ply"}, "s.ply", 32, 1},
    {"planes_field_or_bands", {"--surface", "8", "-n", "512", "-o", "s.ply"}, "s.ply", 96, -1},
    {"enough", {"--surface", "8", "-n", "512", "-o", "s.ply"}, "s.ply", 2000, 0},
    {"stl_too_little", {"--surface", "8", "-n", "256", "-o", "s.stl"}, "s.stl", 32, 1},
    {"stl_either", {"--surface", "8", "-n", "256", "-o", "s.stl"}, "s.stl", 80, -1},
    {"text_too_little", {"--surface", "8", "-n", "200", "-f", "ascii", "-o", "a.ply"}, "a.ply", 32, 1},
    {"text_either", {"--surface", "8", "-n", "200", "-f", "ascii", "-o", "a.ply"}, "a.ply", 80, -1},
    {"parts_too_little", {"--surface", "8", "-n", "256", "--parts", "1", "-o", "p.ply"}, "p.ply", 32, 1},
    {"parts_either", {"--surface", "8", "-n", "256", "--parts", "1", "-o", "p.ply"}, "p.ply", 80, -1},
    {"parts_enough", {"--surface", "8", "-n", "256", "--parts", "1", "-o", "p.ply"}, "p.ply", 2000, 0},
};
// clang-format on

class OutOfMemory : public Surface, public testing::WithParamInterface<memorycase> {};

TEST_P(OutOfMemory, IsAFailureLikeAnyOther) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's shadow memory passes every limit here";
    const memorycase& c = GetParam();
    std::ofstream(work / c.file) << "the old surface";
    const result r = run(c.options, RLIM_INFINITY, 0, c.megabytes << 20);
    ASSERT_EQ(r.end.signal, 0) << r.err;
    if (c.status >= 0) {
        ASSERT_EQ(r.end.status, c.status) << r.err;
    }
    EXPECT_EQ(files(), std::vector<std::string>{c.file}) << "temporary files left";
    if (r.end.status == 1) {
        EXPECT_EQ(r.err.rfind("foldscope-export: cannot allocate memory for ", 0), 0u) << r.err;
        EXPECT_EQ(slurp(work / c.file), "the old surface");
        return;
    }
    ASSERT_EQ(r.end.status, 0) << r.err;
    const std::string limited = slurp(work / c.file);
    fs::remove(work / c.file);
    ASSERT_EQ(run(c.options).end.status, 0);
    EXPECT_TRUE(limited == slurp(work / c.file)) << "not the surface made without a limit";
}

INSTANTIATE_TEST_SUITE_P(Limits, OutOfMemory, testing::ValuesIn(memorycases),
                         [](const testing::TestParamInfo<memorycase>& info) {
                             return std::string(info.param.name);
                         });

// A solid with nothing in it, or with no part left, is said on standard
// error with status 3, and no file is made of it: the old one stays.
TEST_F(Surface, NothingToWriteIsSaid) {
    const struct {
        args options;
        const char* file;
        const char* message;
    } cases[] = {
        {{"--surface", "8", "-n", "3", "-o", "e.ply"},
         "e.ply",
         "nothing to write: the solid is empty (no grid point escapes after iteration 8, or "
         "never)"},
        {{"--surface", "8", "-n", "3", "-o", "e.stl"},
         "e.stl",
         "nothing to write: the solid is empty (no grid point escapes after iteration 8, or "
         "never)"},
        {{"--surface", "8", "-n", "3", "--parts", "1", "-o", "e.ply"},
         "e.ply",
         "nothing to write: the solid is empty (no grid point escapes after iteration 8, or "
         "never)"},
        {{"--surface", "8", "-n", "64", "--min-volume", "1e6", "-o", "v.ply"},
         "v.ply",
         "nothing to write: no part of the solid holds 1e+06 cubic units (--min-volume)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (bool old : {false, true}) {
            if (old) std::ofstream(work / c.file) << "the old surface";
            const result r = run(c.options);
            EXPECT_EQ(r.end.status, 3);
            EXPECT_EQ(r.err, std::string("foldscope-export: ") + c.message + "\n");
            EXPECT_EQ(files(), old ? std::vector<std::string>{c.file} : std::vector<std::string>{});
            if (old) {
                EXPECT_EQ(slurp(work / c.file), "the old surface");
            }
            fs::remove(work / c.file);
        }
    }
}

// A budget too small for the grid is refused before any work.
TEST_F(Surface, RefusesTooLittleMemory) {
    const result r = run({"--surface", "8", "-n", "4096", "--memory", "100", "-o", "s.ply"});
    EXPECT_EQ(r.end.status, 2);
    EXPECT_EQ(r.err.rfind("foldscope-export: --memory: a surface on this grid needs at least ", 0),
              0u)
        << r.err;
    EXPECT_TRUE(files().empty());
}

} // namespace
