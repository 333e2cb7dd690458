// The field against a plain reading of the orbit and its derivative, and of
// its attributes as they are defined, written out on its own, value for
// value and bit for bit, over a table of configurations, on every sampling
// path and thread count; its escapes against the records of iterate, which
// decide what belongs to the solid; and the smooth count continuous where
// the escape steps.
#include "fractal/field.h"
#include "fractal/paths.h"
#include "orbitreading.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Config {
    const char* name;
    double lo[3], hi[3], seed[3];
    int n[3];
    double scale, bailout;
    int julia, last, iz0, planes;
};

void PrintTo(const Config& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const Config configs[] = {
    //                         lower bounds         upper bounds         seed              grid          scale   bailout julia last iz0 planes
    {"startup",            {-3, -3, -3},        {3, 3, 3},           {0, 0, 0},        {48, 48, 48}, -2.618, 1024, 0,  8,  1,  47},
    {"startup_long",       {-3, -3, -3},        {3, 3, 3},           {0, 0, 0},        {40, 40, 40}, -2.618, 1024, 0,  63, 1,  39},
    {"julia",              {-2.5, -2.5, -2.5},  {2.5, 2.5, 2.5},     {0, 0, 0},        {40, 40, 40}, -2.618, 1024, 1,  12, 1,  39},
    {"julia_seeded",       {-2.5, -2.5, -2.5},  {2.5, 2.5, 2.5},     {0.3, -0.2, 0.1}, {32, 36, 40}, -2.618, 1024, 1,  20, 5,  20},
    {"seeded_slab",        {-3, -3, -3},        {3, 3, 3},           {0.7, -1.3, 0.2}, {40, 40, 40}, -2.618, 1024, 0,  10, 17, 3},
    {"zoomed_deep",        {0.61, -1.02, 0.33}, {0.6105, -1.0195, 0.3305}, {0, 0, 0}, {32, 32, 32}, -2.618, 1024, 0,  30, 1,  31},
    {"one_plane",          {-3, -3, -3},        {3, 3, 3},           {0, 0, 0},        {97, 2, 61},  -2.618, 1024, 1,  9,  30, 1},
    {"last_0",             {-3, -3, -3},        {3, 3, 3},           {0, 0, 0},        {20, 20, 20}, -2.618, 1024, 0,  0,  1,  19},
    {"last_1_julia",       {-3, -3, -3},        {3, 3, 3},           {0.2, 0, 0},      {20, 20, 20}, -2.618, 1024, 1,  1,  1,  19},
    {"other_scale",        {-2, -2, -2},        {2, 2, 2},           {0.1, 0.2, 0.3},  {30, 30, 30}, 2.05,   9.5,  0,  25, 1,  29},
    // Orbits that escape at their first step, where the smooth count reads
    // the start, and some from outside the bailout sphere.
    {"first_step",         {-40, -40, -40},     {40, 40, 40},        {0.5, 0.2, -0.3}, {24, 24, 24}, -2.618, 1024, 0,  6,  1,  23},
    {"first_step_julia",   {-40, -40, -40},     {40, 40, 40},        {0.5, 0.2, -0.3}, {24, 24, 24}, -2.618, 1024, 1,  6,  1,  23},
    // Orbits around |z|^2 = 0.25 and 1, where the folds change.
    {"inner_radius_edge",  {0.5 - 1e-14, -1e-15, -1e-15}, {0.5 + 1e-14, 1e-15, 1e-15}, {0, 0, 0}, {17, 9, 5}, 1, 1e6, 1, 8, 1, 4},
    {"fixed_radius_edge",  {1 - 1e-14, -1e-15, -1e-15},   {1 + 1e-14, 1e-15, 1e-15},   {0, 0, 0}, {17, 9, 5}, 1, 1e6, 1, 8, 1, 4},
    // The orbit from the origin with constant (2, 0, 0) stays on the bailout
    // sphere: no escape, and an estimate of 0.
    {"on_the_bailout",     {1, -1, -1},         {3, 1, 1},           {0, 0, 0},        {2, 2, 2},    -2.618, 4,    0,  5,  1,  1},
};
// clang-format on

void setup(fractal& f, const Config& c) {
    f.init(c.lo[0], c.lo[1], c.lo[2], c.hi[0], c.hi[1], c.hi[2], c.seed[0], c.seed[1], c.seed[2], 0,
           0, 0, c.n[0], c.n[1], c.n[2], c.scale, c.bailout, 64);
    f.juliamode = c.julia;
}

struct reading {
    std::vector<uint8_t> escape;
    std::vector<float> distance;
    std::vector<orbitattributes> attributes;
};

// The plain reading: each interior point of the planes in record order, its
// orbit, derivative and attributes as the field defines them, every
// operation rounded on its own.
reading plainreading(const Config& c) {
    reading r;
    for (int iz = c.iz0; iz < c.iz0 + c.planes; iz++)
        for (int ix = 1; ix < c.n[0]; ix++)
            for (int iy = 1; iy < c.n[1]; iy++) {
                const double g[3] = {c.lo[0] + ((c.hi[0] - c.lo[0]) * ix) / c.n[0],
                                     c.lo[1] + ((c.hi[1] - c.lo[1]) * iy) / c.n[1],
                                     c.lo[2] + ((c.hi[2] - c.lo[2]) * iz) / c.n[2]};
                const orbitreading o = readorbit(g, c.seed, c.scale, c.bailout, c.julia, c.last);
                r.escape.push_back(uint8_t(o.escape));
                r.distance.push_back(o.distance);
                r.attributes.push_back(o.attributes);
            }
    return r;
}

mandelbrot vol; // the point buffer is large: static, and only iterate touches it

// Every path of the build, from its registry.
const std::vector<const samplingpath*> paths = [] {
    std::vector<const samplingpath*> all(size_t(nsamplingpaths), nullptr);
    for (int k = 0; k < nsamplingpaths; k++)
        all[size_t(k)] = &samplingpaths[k];
    return all;
}();

const int threadcounts[] = {1, 2, 3, 7, 0};

class Field : public testing::TestWithParam<std::tuple<const samplingpath*, int, Config>> {
  protected:
    void SetUp() override {
        const samplingpath* path = std::get<0>(GetParam());
        if (!samplingsupported(*path)) GTEST_SKIP() << "the processor lacks the path";
        sampling = path;
        samplingthreads = std::get<1>(GetParam());
    }
    void TearDown() override {
        sampling = nullptr;
        samplingthreads = 0;
    }
};

uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST_P(Field, SameValuesAsThePlainReading) {
    const Config& c = std::get<2>(GetParam());
    const reading want = plainreading(c);
    setup(vol, c);
    reading got{std::vector<uint8_t>(want.escape.size(), 99),
                std::vector<float>(want.distance.size(), -1),
                {}};
    samplefield(gridof(vol), c.last, c.iz0, c.planes, got.escape.data(), got.distance.data());
    for (size_t i = 0; i < want.escape.size(); i++) {
        ASSERT_EQ(int(got.escape[i]), int(want.escape[i])) << "point " << i;
        ASSERT_EQ(bits(got.distance[i]), bits(want.distance[i]))
            << "point " << i << ": " << got.distance[i] << ", the plain reading has "
            << want.distance[i];
    }
    // With the attributes, every value the same again, and each attribute
    // its definition's.
    reading with{std::vector<uint8_t>(want.escape.size(), 99),
                 std::vector<float>(want.distance.size(), -1),
                 std::vector<orbitattributes>(want.escape.size(), {-1, -1, {-1, -1, -1}})};
    samplefield(gridof(vol), c.last, c.iz0, c.planes, with.escape.data(), with.distance.data(),
                with.attributes.data());
    for (size_t i = 0; i < want.escape.size(); i++) {
        ASSERT_EQ(int(with.escape[i]), int(want.escape[i])) << "point " << i;
        ASSERT_EQ(bits(with.distance[i]), bits(want.distance[i])) << "point " << i;
        const orbitattributes &a = with.attributes[i], &b = want.attributes[i];
        const float values[][2] = {{a.smooth, b.smooth},
                                   {a.trap, b.trap},
                                   {a.planes[0], b.planes[0]},
                                   {a.planes[1], b.planes[1]},
                                   {a.planes[2], b.planes[2]}};
        const char* names[] = {"smooth", "trap", "planes x", "planes y", "planes z"};
        for (int k = 0; k < 5; k++)
            ASSERT_EQ(bits(values[k][0]), bits(values[k][1]))
                << names[k] << " at point " << i << " (escape " << int(want.escape[i])
                << "): " << values[k][0] << ", the plain reading has " << values[k][1];
    }
    // The attributes alone, without the estimate.
    std::vector<orbitattributes> only(want.escape.size());
    samplefield(gridof(vol), c.last, c.iz0, c.planes, with.escape.data(), nullptr, only.data());
    for (size_t i = 0; i < want.escape.size(); i++)
        ASSERT_EQ(bits(only[i].trap), bits(want.attributes[i].trap)) << "point " << i;
    // The escapes alone, without the estimate, are the same.
    std::vector<uint8_t> alone(want.escape.size(), 99);
    samplefield(gridof(vol), c.last, c.iz0, c.planes, alone.data(), nullptr);
    for (size_t i = 0; i < want.escape.size(); i++)
        ASSERT_EQ(int(alone[i]), int(want.escape[i])) << "point " << i << ", escapes alone";
}

INSTANTIATE_TEST_SUITE_P(Table, Field,
                         testing::Combine(testing::ValuesIn(paths), testing::ValuesIn(threadcounts),
                                          testing::ValuesIn(configs)),
                         [](const testing::TestParamInfo<Field::ParamType>& info) {
                             const int n = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param)->name) + "_" +
                                    (n ? std::to_string(n) + "threads" : "allthreads") + "_" +
                                    std::get<2>(info.param).name;
                         });

// The solid is what the viewer leaves out of a cloud whose window is every
// iteration up to last: a point escapes in the field where iterate records
// it, at the same iteration.
class SameEscapes : public testing::TestWithParam<Config> {};

TEST_P(SameEscapes, AsIterateRecords) {
    const Config& c = GetParam();
    setup(vol, c);
    vol.lowcut = -1, vol.highcut = c.last + 1;
    vol.iterate();
    const size_t plane = size_t(c.n[0] - 1) * size_t(c.n[1] - 1);
    std::vector<uint8_t> escape(plane * size_t(c.n[2] - 1));
    std::vector<float> distance(escape.size());
    samplefield(gridof(vol), c.last, 1, c.n[2] - 1, escape.data(), distance.data());
    std::vector<uint8_t> recorded(escape.size(), 0);
    for (int i = 0; i < vol.npoints; i++) {
        const point& p = vol.points[i];
        recorded[((size_t(p.z) - 1) * size_t(c.n[0] - 1) + size_t(p.x) - 1) * size_t(c.n[1] - 1) +
                 size_t(p.y) - 1] = p.iter;
    }
    for (size_t i = 0; i < escape.size(); i++)
        ASSERT_EQ(int(escape[i]), int(recorded[i])) << "point " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, SameEscapes, testing::ValuesIn(configs),
                         [](const testing::TestParamInfo<Config>& info) {
                             return std::string(info.param.name);
                         });

// The smooth count is continuous where the escape steps: along a fine line
// through the region, away from the fractal (escapes up to 8), neighbours
// that escape one iteration apart are no further apart in the count than
// neighbours that escape together, on every path.
class SmoothCount : public testing::TestWithParam<std::tuple<const samplingpath*, bool>> {};

TEST_P(SmoothCount, ContinuousWhereTheEscapeSteps) {
    const samplingpath* path = std::get<0>(GetParam());
    if (!samplingsupported(*path)) GTEST_SKIP() << "the processor lacks the path";
    sampling = path;
    const int n = 100000;
    const bool julia = std::get<1>(GetParam());
    const samplegrid g = {{0.37 - 1e-9, -3, 0.61 - 1e-9},
                          {0.37 + 1e-9, 3, 0.61 + 1e-9},
                          {0, 0, 0},
                          {2, n, 2},
                          -2.618,
                          1024,
                          julia};
    std::vector<uint8_t> escape(size_t(n) - 1);
    std::vector<orbitattributes> a(escape.size());
    samplefield(g, 63, 1, 1, escape.data(), nullptr, a.data());
    sampling = nullptr;
    double across = 0, within = 0;
    int steps = 0;
    for (size_t i = 0; i + 1 < escape.size(); i++) {
        const int e = escape[i], f = escape[i + 1];
        if (e == 0 || f == 0 || e > 8 || f > 8) continue;
        const double d = std::fabs(double(a[i + 1].smooth) - a[i].smooth);
        if (std::abs(e - f) == 1) steps++, across = std::max(across, d);
        if (e == f) within = std::max(within, d);
    }
    ASSERT_GT(steps, 10) << "the line crosses too few escape boundaries";
    EXPECT_LE(across, within) << "the count jumps where the escape steps";
    EXPECT_LT(across, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Line, SmoothCount,
                         testing::Combine(testing::ValuesIn(paths), testing::Bool()),
                         [](const testing::TestParamInfo<SmoothCount::ParamType>& info) {
                             return std::string(std::get<0>(info.param)->name) +
                                    (std::get<1>(info.param) ? "_julia" : "_normal");
                         });

} // namespace
