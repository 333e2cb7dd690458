// Every sampling path, on every thread count, against the plain reading of the
// iteration, record for record, over a table of configurations. The paths
// other than the plain loop reorder and regroup the work for speed and share
// it between threads; their records must still be those of the plain
// double-precision loop, bit for bit and in the same order.
#include "fractal/fractal.h"
#include "fractal/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

mandelbrot vol; // about 500 MiB: static, and only the records in use are touched

// The plain reading: every interior grid point, z then x then y, each mapped
// to fractal space and iterated until its orbit escapes or maxiter - 1
// iterations have run; escapes strictly inside the window are recorded. It
// is written out on its own, the grid's coordinates too, so that the test
// checks the sampler's code rather than restate it.
std::vector<point> plainreading(const fractal& f) {
    std::vector<point> records;
    const uint8_t alpha = f.transparent ? 16 : 255;
    for (int iz = 1; iz < f.nz; iz++)
        for (int ix = 1; ix < f.nx; ix++)
            for (int iy = 1; iy < f.ny; iy++) {
                const double gx = f.xmin + ((f.xmax - f.xmin) * ix) / f.nx;
                const double gy = f.ymin + ((f.ymax - f.ymin) * iy) / f.ny;
                const double gz = f.zmin + ((f.zmax - f.zmin) * iz) / f.nz;
                double zx = f.seedx, zy = f.seedy, zz = f.seedz, cx = gx, cy = gy, cz = gz;
                if (f.juliamode) {
                    zx = gx, zy = gy, zz = gz;
                    cx = f.seedx, cy = f.seedy, cz = f.seedz;
                }
                for (int l = 1; l < f.maxiter; l++) {
                    zx = zx > 1 ? 2 - zx : zx < -1 ? -2 - zx : zx;
                    zy = zy > 1 ? 2 - zy : zy < -1 ? -2 - zy : zy;
                    zz = zz > 1 ? 2 - zz : zz < -1 ? -2 - zz : zz;
                    const double r = std::sqrt(zx * zx + zy * zy + zz * zz);
                    if (r < 0.5) {
                        zx *= 4, zy *= 4, zz *= 4;
                    } else if (r < 1) {
                        const double q = r * r;
                        zx /= q, zy /= q, zz /= q;
                    }
                    zx = f.scale * zx + cx, zy = f.scale * zy + cy, zz = f.scale * zz + cz;
                    if (zx * zx + zy * zy + zz * zz > f.bailout) {
                        if (f.lowcut < l && l < f.highcut)
                            records.push_back({float(ix), float(iy), float(iz), alpha, uint8_t(l)});
                        break;
                    }
                }
            }
    return records;
}

struct Config {
    const char* name;
    double lo[3], hi[3], seed[3];
    int n[3];
    double scale, bailout;
    int maxiter, lowcut, highcut, transparent, julia;
};

// A failing test names its configuration.
void PrintTo(const Config& c, std::ostream* os) {
    *os << c.name;
}

// Some orbits of each configuration have many points in the band of the
// sphere fold, or sit on the boundaries of the folds, where a shortcut would
// show.
// clang-format off
const Config configs[] = {
    //                                lower bounds            upper bounds            seed              grid          scale   bailout maxiter lowcut highcut transparent julia
    {"startup",                 {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {96, 96, 96},  -2.618, 1024, 64,  -1, 255, 0, 0},
    {"transparent",             {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {64, 64, 64},  -2.618, 1024, 64,  -1, 255, 1, 0},
    {"julia",                   {-2.5, -2.5, -2.5},     {2.5, 2.5, 2.5},        {0, 0, 0},        {96, 96, 96},  -2.618, 1024, 64,  -1, 255, 0, 1},
    {"julia_seeded",            {-2.5, -2.5, -2.5},     {2.5, 2.5, 2.5},        {0.3, -0.2, 0.1}, {48, 48, 48},  -2.618, 1024, 64,  -1, 255, 0, 1},
    {"seeded",                  {-3, -3, -3},           {3, 3, 3},              {0.7, -1.3, 0.2}, {48, 48, 48},  -2.618, 1024, 64,  -1, 255, 0, 0},
    {"window_narrow",           {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {64, 64, 64},  -2.618, 1024, 64,   5,   9, 0, 0},
    {"window_long_orbits",      {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {64, 64, 64},  -2.618, 1024, 64,  12, 255, 0, 0},
    {"window_empty",            {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {48, 48, 48},  -2.618, 1024, 64,   5,   6, 0, 0},
    // Records of one iteration alone on a fine grid: many slabs have none,
    // some a few, and one thread has enough to stream them to the buffer.
    {"window_thin_fine_grid",   {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {160, 160, 160}, -2.618, 1024, 64, 6,  8, 0, 0},
    {"window_below_all",        {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {48, 48, 48},  -2.618, 1024, 64,  -1,   1, 0, 0},
    {"zoomed",                  {-0.6, 0.9, -1.7},      {-0.45, 1.05, -1.55},   {0, 0, 0},        {64, 64, 64},  -2.618, 1024, 64,  -1, 255, 0, 0},
    {"zoomed_deep",             {0.61, -1.02, 0.33},    {0.6105, -1.0195, 0.3305}, {0, 0, 0},     {48, 48, 48},  -2.618, 1024, 64,  -1, 255, 0, 0},
    {"shifted",                 {1, -5, 2},             {7, 1, 8},              {0, 0, 0},        {48, 48, 48},  -2.618, 1024, 64,  -1, 255, 0, 0},
    {"widened",                 {-6.6, -6.6, -6.6},     {6.6, 6.6, 6.6},        {0, 0, 0},        {64, 64, 64},  -2.618, 1024, 64,  -1, 255, 0, 0},
    {"odd_unequal_grid",        {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {37, 53, 29},  -2.618, 1024, 64,  -1, 255, 0, 0},
    {"rows_of_one",             {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {97, 2, 61},   -2.618, 1024, 64,  -1, 255, 0, 1},
    {"rows_longer_than_chunks", {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {3, 9001, 3},  -2.618, 1024, 64,  -1, 255, 0, 0},
    {"grid_1",                  {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {1, 96, 96},   -2.618, 1024, 64,  -1, 255, 0, 0},
    {"grid_2",                  {-3, -3, -3},           {-2.8, -2.8, -2.8},     {0, 0, 0},        {2, 2, 2},     -2.618, 1024, 64,  -1, 255, 0, 0},
    {"maxiter_1",               {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {48, 48, 48},  -2.618, 1024, 1,   -1, 255, 0, 0},
    {"maxiter_2",               {-3, -3, -3},           {3, 3, 3},              {0.4, 0.1, -0.3}, {48, 48, 48},  -2.618, 12,   2,   -1, 255, 0, 0},
    {"maxiter_200",             {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {48, 48, 48},  -2.618, 1024, 200, -1, 255, 0, 0},
    {"julia_maxiter_200",       {-2.5, -2.5, -2.5},     {2.5, 2.5, 2.5},        {0, 0, 0},        {48, 48, 48},  -2.618, 1024, 200, -1, 255, 0, 1},
    // Julia points around |z|^2 = 0.25 and around 1, where the box fold too
    // changes, a few units in the last place apart.
    {"inner_radius_edge",       {0.5 - 1e-14, -1e-15, -1e-15}, {0.5 + 1e-14, 1e-15, 1e-15}, {0, 0, 0}, {17, 9, 5}, 1, 1e6, 8, -1, 255, 0, 1},
    {"fixed_radius_edge",       {1 - 1e-14, -1e-15, -1e-15},   {1 + 1e-14, 1e-15, 1e-15},   {0, 0, 0}, {17, 9, 5}, 1, 1e6, 8, -1, 255, 0, 1},
    // The orbit from the origin with constant (2, 0, 0) is (2, 0, 0) at every
    // iteration: |z|^2 equals the bailout, which is no escape.
    {"bailout_reached_exactly", {1, -1, -1},            {3, 1, 1},              {0, 0, 0},        {2, 2, 2},     -2.618, 4,    64,  -1, 255, 0, 0},
    {"other_scale_bailout",     {-2, -2, -2},           {2, 2, 2},              {0.1, 0.2, 0.3},  {40, 40, 40},  2.05,   9.5,  30,  -1, 255, 0, 0},
    // More grid points than the buffer has records, but fewer records: one
    // iteration each, recorded near the corners of the region only, the
    // last of them beyond the first buffer's worth of points.
    {"beyond_the_buffer",       {-3, -3, -3},           {3, 3, 3},              {0, 0, 0},        {322, 322, 322}, -2.618, 24, 2,  -1, 255, 0, 0},
};
// clang-format on

void setup(fractal& f, const Config& c) {
    f.init(c.lo[0], c.lo[1], c.lo[2], c.hi[0], c.hi[1], c.hi[2], c.seed[0], c.seed[1], c.seed[2], 0,
           0, 0, c.n[0], c.n[1], c.n[2], c.scale, c.bailout, c.maxiter);
    f.lowcut = c.lowcut, f.highcut = c.highcut;
    f.transparent = c.transparent, f.juliamode = c.julia;
}

// Each configuration's records from the plain reading, worked out once.
const std::vector<point>& expected(const Config& c) {
    static std::map<std::string, std::vector<point>> done;
    auto it = done.find(c.name);
    if (it != done.end()) return it->second;
    setup(vol, c);
    return done[c.name] = plainreading(vol);
}

// Every path of the build, from its registry.
const std::vector<const samplingpath*> paths = [] {
    std::vector<const samplingpath*> all(size_t(nsamplingpaths), nullptr);
    for (int k = 0; k < nsamplingpaths; k++)
        all[k] = &samplingpaths[k];
    return all;
}();

// Thread counts: one, two, odd ones (more than some grids have slabs) and 0,
// every processor the process may run on. The plain loop has one thread.
const int threadcounts[] = {1, 2, 3, 7, 0};

std::string threadsname(int n) {
    return n ? std::to_string(n) + "threads" : "allthreads";
}
std::string pathname(const samplingpath* p) {
    return p ? p->name : "automatic";
}

// Chooses the path and the thread count of a test, and skips what does not
// apply: a path this build or processor lacks, thread counts of the plain
// loop.
void choose(const samplingpath* path, int threads) {
    if (path && !samplingsupported(*path)) GTEST_SKIP() << "the processor lacks the path";
    if (path && !path->kernel && threads != 1) GTEST_SKIP() << "the plain loop has one thread";
    sampling = path;
    samplingthreads = threads;
}

void restore() {
    sampling = nullptr;
    samplingthreads = 0;
}

class Oracle : public testing::TestWithParam<std::tuple<const samplingpath*, int, Config>> {
  protected:
    void SetUp() override { choose(std::get<0>(GetParam()), std::get<1>(GetParam())); }
    void TearDown() override { restore(); }
};

// Whether two records hold the same fields (their padding is not compared).
bool samerecord(const point& p, const point& w) {
    return p.x == w.x && p.y == w.y && p.z == w.z && p.a == w.a && p.iter == w.iter;
}

// Samples m on the configuration, and compares its records with those of
// the plain reading; the records past them must stay as they were.
void expectplainrecords(mandelbrot& m, const Config& c) {
    const std::vector<point>& want = expected(c);
    setup(m, c);
    const point stale = {-1, -2, -3, 7, 7};
    const size_t past = std::min(want.size() + 100, size_t(maxpoints));
    std::fill(m.points + want.size(), m.points + past, stale);
    m.iterate();

    ASSERT_EQ(m.npoints, int(want.size()));
    for (size_t i = 0; i < want.size(); i++) {
        const point &p = m.points[i], &w = want[i];
        ASSERT_TRUE(samerecord(p, w))
            << "record " << i << " is (" << p.x << ", " << p.y << ", " << p.z << ") a " << int(p.a)
            << " iter " << int(p.iter) << ", the plain reading has (" << w.x << ", " << w.y << ", "
            << w.z << ") a " << int(w.a) << " iter " << int(w.iter);
    }
    for (size_t i = want.size(); i < past; i++)
        ASSERT_TRUE(samerecord(m.points[i], stale))
            << "record " << i << ", past the count, was written";
}

TEST_P(Oracle, SameRecordsAsThePlainReading) {
    expectplainrecords(vol, std::get<2>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, Oracle,
                         testing::Combine(testing::ValuesIn(paths), testing::ValuesIn(threadcounts),
                                          testing::ValuesIn(configs)),
                         [](const testing::TestParamInfo<Oracle::ParamType>& info) {
                             return pathname(std::get<0>(info.param)) + "_" +
                                    threadsname(std::get<1>(info.param)) + "_" +
                                    std::get<2>(info.param).name;
                         });

// A sampling left to choose takes a lane kernel wherever the build has one:
// on AArch64 always NEON, which every such processor has.
TEST(Choice, LeftToChooseTakesALaneKernel) {
    const samplingpath& path = samplingpathfor(nullptr);
#if FOLDSCOPE_LANES
    EXPECT_NE(path.kernel, nullptr) << "took " << path.name;
#endif
#if FOLDSCOPE_AARCH64
    EXPECT_STREQ(path.name, "neon");
#endif
}

// The processor's features as the system lists them (x86's "flags" line of
// /proc/cpuinfo), which counts those whose registers it does not save as
// absent, as the registry does. Where the system spells a feature otherwise
// than the compiler, this has the compiler's spelling.
std::set<std::string> systemfeatures() {
    const std::map<std::string, std::string> compilernames = {
        {"pni", "sse3"}, {"sse4_1", "sse4.1"}, {"sse4_2", "sse4.2"}, {"bmi1", "bmi"}};
    std::set<std::string> features;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line) && features.empty();) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream flags(line.substr(line.find(':') + 1));
        for (std::string flag; flags >> flag;) {
            const auto renamed = compilernames.find(flag);
            features.insert(renamed == compilernames.end() ? flag : renamed->second);
        }
    }
    return features;
}

// The kind of processor as the system lists it (x86's "vendor_id" and "cpu
// family" of /proc/cpuinfo), in the compiler's names: "amd" or "intel", and
// for AMD "amdfam" and the family in hex ("amdfam19h").
std::set<std::string> systemkinds() {
    std::set<std::string> kinds;
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string vendor;
    for (std::string line; std::getline(cpuinfo, line);) {
        std::string value;
        std::istringstream(line.substr(line.find(':') + 1)) >> value;
        if (line.rfind("vendor_id", 0) == 0) vendor = value;
        if (line.rfind("cpu family", 0) != 0) continue;
        if (vendor == "GenuineIntel") kinds.insert("intel");
        if (vendor != "AuthenticAMD") break;
        std::ostringstream family;
        family << "amdfam" << std::hex << std::stoi(value) << "h";
        kinds.insert({"amd", family.str()});
        break;
    }
    return kinds;
}

// Every feature and kind of processor a row of this build names is one the
// registry checks, and it reads each as the system does; so a row is
// granted exactly where the processor has all of its features and is one of
// its kinds, where it names kinds.
TEST(Choice, FeaturesAsTheSystemListsThem) {
    const std::set<std::string> system = systemfeatures(), kinds = systemkinds();
    for (int k = 0; k < nsamplingpaths; k++) {
        const samplingpath& path = samplingpaths[k];
        bool hasall = true;
        std::istringstream named(path.features);
        for (std::string feature; named >> feature;) {
            const std::optional<bool> has = processorhas(feature);
            ASSERT_TRUE(has.has_value())
                << path.name << " needs " << feature << ", which the registry does not check";
            EXPECT_EQ(*has, system.count(feature) == 1) << path.name << " needs " << feature;
            hasall = hasall && *has;
        }
        bool anykind = false, isone = false;
        std::istringstream listed(path.processors);
        for (std::string kind; listed >> kind; anykind = true) {
            const std::optional<bool> is = processoris(kind);
            ASSERT_TRUE(is.has_value())
                << path.name << " is for " << kind << ", which the registry does not check";
            ASSERT_TRUE(kind == "amd" || kind == "intel" || kind.rfind("amdfam", 0) == 0)
                << path.name << " is for " << kind << ", which this test cannot read";
            EXPECT_EQ(*is, kinds.count(kind) == 1) << path.name << " is for " << kind;
            isone = isone || *is;
        }
        EXPECT_EQ(samplingsupported(path), hasall && (isone || !anykind)) << path.name;
    }
}

// The volume at each place in a cache line that it can take (it is aligned
// to 8 bytes): its records start anywhere in a line, and the lines of the
// first records and of the last are shared with its other members and with
// the stale records.
class Placement : public testing::TestWithParam<std::tuple<int, int>> {
  protected:
    void SetUp() override { choose(nullptr, std::get<0>(GetParam())); }
    void TearDown() override { restore(); }
};

TEST_P(Placement, SameRecordsWhereverTheBufferStarts) {
    constexpr size_t line = 64;
    static const std::unique_ptr<char[]> space(new char[sizeof(mandelbrot) + 2 * line]);
    char* const start =
        space.get() + (line - reinterpret_cast<uintptr_t>(space.get()) % line) % line;
    mandelbrot& m = *new (start + std::get<1>(GetParam())) mandelbrot;
    const Config& c = *std::find_if(std::begin(configs), std::end(configs), [](const Config& k) {
        return std::string(k.name) == "window_thin_fine_grid";
    });
    expectplainrecords(m, c);
    EXPECT_TRUE(m.lowcut == c.lowcut && m.highcut == c.highcut && m.transparent == c.transparent &&
                m.juliamode == c.julia)
        << "the members before the buffer were written";
}

INSTANTIATE_TEST_SUITE_P(InALine, Placement,
                         testing::Combine(testing::Values(1, 0),
                                          testing::Range(0, 64, int(alignof(mandelbrot)))),
                         [](const testing::TestParamInfo<Placement::ParamType>& info) {
                             return threadsname(std::get<0>(info.param)) + "_at" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A grid with more interior points than the buffer, every orbit escaping at
// the first iteration: each path stops at the buffer's end with the first
// records in order.
class Capacity : public testing::TestWithParam<std::tuple<const samplingpath*, int>> {
  protected:
    void SetUp() override { choose(std::get<0>(GetParam()), std::get<1>(GetParam())); }
    void TearDown() override { restore(); }
};

TEST_P(Capacity, StopsAtTheBufferEnd) {
    vol.init(-3, -3, -3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 322, 322, 322, -2.618, -1, 64);
    vol.iterate();
    ASSERT_EQ(vol.npoints, maxpoints);
    for (int i : {0, 1, 320, 321, 321 * 321, maxpoints - 1}) {
        const point& p = vol.points[i];
        const int ix = i / 321 % 321 + 1, iy = i % 321 + 1, iz = i / (321 * 321) + 1;
        EXPECT_EQ(p.x, float(ix)) << "record " << i;
        EXPECT_EQ(p.y, float(iy)) << "record " << i;
        EXPECT_EQ(p.z, float(iz)) << "record " << i;
        EXPECT_EQ(p.iter, 1) << "record " << i;
    }
    EXPECT_EQ(vol.zoommax.x, 322); // the member after the buffer is untouched
}

// The same with a hollow at the centre, where orbits do not escape: the
// buffer fills up partway through a run of recorded points, further on in
// the grid. The last records must be those of the plain loop, and the
// members right after the buffer untouched. The larger hollow leaves the
// last round enough records to stream them, on one thread.
struct Hollow {
    int grid;
    double bailout;
};
const Hollow hollows[] = {{322, 0.5}, {324, 1}};

void sethollow(const Hollow& h) {
    vol.init(-3, -3, -3, 3, 3, 3, 0, 0, 0, 0, 0, 0, h.grid, h.grid, h.grid, -2.618, h.bailout, 2);
}

TEST_P(Capacity, StopsAtTheBufferEndPartwayThroughARun) {
    constexpr int tail = 64;
    static const std::vector<std::vector<point>> want = [] {
        const samplingpath* path = sampling;
        sampling = findsamplingpath("plain");
        std::vector<std::vector<point>> tails;
        for (const Hollow& h : hollows) {
            sethollow(h);
            vol.iterate();
            tails.emplace_back(vol.points + maxpoints - tail, vol.points + maxpoints);
        }
        sampling = path;
        return tails;
    }();
    for (size_t k = 0; k < std::size(hollows); k++) {
        SCOPED_TRACE("grid " + std::to_string(hollows[k].grid));
        sethollow(hollows[k]);
        for (point& corner : vol.cube)
            corner = {-9, -9, -9, 9, 9};
        vol.iterate();
        ASSERT_EQ(vol.npoints, maxpoints);
        for (int i = 0; i < tail; i++) {
            const point &p = vol.points[maxpoints - tail + i], &w = want[k][i];
            ASSERT_TRUE(samerecord(p, w)) << "record " << maxpoints - tail + i;
        }
        for (const point& corner : vol.cube)
            ASSERT_TRUE(corner.x == -9 && corner.y == -9 && corner.z == -9)
                << "written past the buffer";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Capacity, testing::Combine(testing::ValuesIn(paths), testing::ValuesIn(threadcounts)),
    [](const testing::TestParamInfo<Capacity::ParamType>& info) {
        return pathname(std::get<0>(info.param)) + "_" + threadsname(std::get<1>(info.param));
    });

} // namespace
