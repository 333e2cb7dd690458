// The .vdb writer alone, on grids made here with the kinds of node and value
// the exporter writes: float and vec3s grids, leaves and tiles below the
// root (the writer makes no root tiles), active and inactive, background,
// minus background and other inactive values (each of the ways the format
// rebuilds them), nodes past 4096 on an axis, half floats and maps uniform
// or not, an axis reversed. OpenVDB's own reader must give back every voxel
// of a box, active or not, bit for bit, and find in each grid's metadata
// its active voxels' count and box; the bytes must not depend on the order
// or the threads the leaves come in; and a block that does not compress is
// kept in blosc's frame, as OpenVDB keeps it.
#include <gtest/gtest.h>

#include "casename.h"
#include "volume/vdb.h"
#include "volumecheck.h"

#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

// What a grid is given: its leaves and its tiles, by block.
struct given {
    struct leaf {
        int block[3];
        vdbleaf l;
    };
    struct tile {
        int block[3];
        float value;
        bool active;
    };
    std::vector<leaf> leaves;
    std::vector<tile> tiles;
};

// A value that half floats hold exactly, so that the box's values are the
// same in either precision: a multiple of 1/256 below 4 in size.
float exact(uint32_t random, float most) {
    const int steps = int(most * 256);
    return float(int(random % uint32_t(2 * steps + 1)) - steps) / 256;
}

// A leaf with some voxels active at random values and each inactive one
// taking one of the inactive values, chosen at random.
// cppcheck-suppress constParameter ; cppcheck takes the generator's call for a const one
vdbleaf leafwith(std::mt19937& r, int width, float most, const std::vector<float>& inactive) {
    vdbleaf l{};
    for (int v = 0; v < vdbleaf::voxels; v++) {
        const bool on = r() % 5 < 3;
        if (on) l.active[v / 64] |= uint64_t(1) << (v % 64);
        const float off = inactive[r() % inactive.size()];
        for (int c = 0; c < width; c++)
            l.values[width * v + c] = on ? exact(r(), most) : off;
    }
    return l;
}

// The grids and what each is given, and over which box each is checked.
struct volume {
    std::vector<vdbgrid> grids;
    std::vector<given> content;
    std::vector<std::array<int, 3>> corner; // of each grid's box, 24 x 16 x 24 voxels
};

constexpr float band = 0.1875f;

volume makevolume() {
    std::mt19937 r(7);
    volume v;
    // Of no class that makes a promise of the values, which are picked to
    // exercise the format: OpenVDB's checks of fog volumes and level sets
    // hold the exporter's.
    v.grids = {{"fog", "unknown", 1, 0.0f, {}},
               {"surface", "unknown", 1, band, {}},
               {"Cd", "unknown", 3, 0.0f, {vdbstring("vector_type", "invariant")}},
               {"far", "unknown", 1, 0.0f, {}}};
    given fog;
    // Inactive voxels: all background; all one other value; background or
    // another; two others; more than two.
    const std::vector<std::vector<float>> kinds = {
        {0.0f}, {0.75f}, {0.0f, 0.75f}, {0.75f, 0.125f}, {0.0f, 0.75f, 0.125f}};
    for (size_t k = 0; k < kinds.size(); k++)
        fog.leaves.push_back({{int(k % 3), int(k / 3), int(k % 2)}, leafwith(r, 1, 3, kinds[k])});
    fog.tiles.push_back({{2, 1, 2}, 0.25f, true});
    fog.tiles.push_back({{1, 1, 2}, 0.5f, false});
    // Inside and outside, minus background alone, and inside tiles.
    given surface;
    surface.leaves.push_back({{0, 0, 0}, leafwith(r, 1, band, {band, -band})});
    surface.leaves.push_back({{0, 0, 1}, leafwith(r, 1, band, {-band})});
    surface.leaves.push_back({{2, 1, 1}, leafwith(r, 1, band, {band})});
    surface.tiles.push_back({{1, 0, 0}, -band, false});
    surface.tiles.push_back({{1, 1, 1}, -band, false});
    given colour;
    colour.leaves.push_back({{0, 0, 0}, leafwith(r, 3, 1, {0.0f})});
    colour.leaves.push_back({{2, 1, 2}, leafwith(r, 3, 1, {0.0f})});
    // A leaf in the second upper node on x, beside one in the first.
    given far;
    far.leaves.push_back({{512, 1, 0}, leafwith(r, 1, 3, {0.0f})});
    far.leaves.push_back({{0, 1, 0}, leafwith(r, 1, 3, {0.0f})});
    v.content = {fog, surface, colour, far};
    v.corner = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {4096, 0, 0}};
    return v;
}

const int extent[3] = {4100, 40, 40};

// Writes the volume to file, its leaves given on threads threads, each
// taking every threads-th leaf, last first when reversed.
void writevolume(const volume& v, const fs::path& file, bool half, const vdbmap& map, int threads,
                 bool reversed) {
    const int spill = open((file.string() + ".spill").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    vdbwriter w(v.grids, extent, half, spill, threads);
    for (size_t g = 0; g < v.content.size(); g++)
        for (const auto& t : v.content[g].tiles)
            w.tile(int(g), t.block, t.value, t.active);
    std::vector<std::thread> parts;
    parts.reserve(size_t(threads));
    for (int p = 0; p < threads; p++)
        parts.emplace_back([&, p] {
            for (size_t g = 0; g < v.content.size(); g++) {
                const auto& leaves = v.content[g].leaves;
                for (size_t i = size_t(p); i < leaves.size(); i += size_t(threads)) {
                    const auto& l = leaves[reversed ? leaves.size() - 1 - i : i];
                    w.leaf(int(g), l.block, l.l, p);
                }
            }
        });
    for (auto& t : parts)
        t.join();
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    w.write(fd, {vdbstring("made_by", "vdb_test"), vdbint32("seven", 7)}, map,
            [](uint64_t, uint64_t) {});
    close(fd);
    close(spill);
    fs::remove(file.string() + ".spill");
}

// What the reader must find in grid g's box.
densebox expected(const volume& v, size_t g) {
    const vdbgrid& grid = v.grids[g];
    const int size[3] = {24, 16, 24};
    densebox box(v.corner[g].data(), size, grid.width);
    std::fill(box.values.begin(), box.values.end(), grid.background);
    const auto inbox = [&](int x, int y, int z) {
        return x >= box.corner[0] && x < box.corner[0] + size[0] && y < size[1] && z < size[2];
    };
    for (const auto& l : v.content[g].leaves)
        for (int i = 0; i < vdbleaf::voxels; i++) {
            const int x = 8 * l.block[0] + (i >> 6), y = 8 * l.block[1] + ((i >> 3) & 7),
                      z = 8 * l.block[2] + (i & 7);
            if (!inbox(x, y, z)) continue;
            std::copy_n(&l.l.values[ptrdiff_t(grid.width) * i], grid.width, box.value(x, y, z));
            box.active[box.at(x, y, z)] = (l.l.active[i / 64] >> (i % 64)) & 1;
        }
    for (const auto& t : v.content[g].tiles)
        for (int i = 0; i < vdbleaf::voxels; i++) {
            const int x = 8 * t.block[0] + (i >> 6), y = 8 * t.block[1] + ((i >> 3) & 7),
                      z = 8 * t.block[2] + (i & 7);
            std::fill_n(box.value(x, y, z), grid.width, t.value);
            box.active[box.at(x, y, z)] = t.active;
        }
    return box;
}

struct formatcase {
    const char* what;
    bool half;
    vdbmap map;
};

void PrintTo(const formatcase& c, std::ostream* os) {
    *os << c.what;
}

const formatcase formatcases[] = {
    {"floats uniform map", false, {{0.5, 0.5, 0.5}, {-3, -3, -3}}},
    {"half floats map reversed on y", true, {{0.25, -0.5, 0.125}, {1.5, 2, -0.75}}},
};

class Format : public ExporterTest, public testing::WithParamInterface<formatcase> {};

TEST_P(Format, ReadBackVoxelForVoxel) {
    const formatcase& c = GetParam();
    const volume v = makevolume();
    writevolume(v, work / "v.vdb", c.half, c.map, 1, false);
    std::map<std::string, densebox> boxes;
    for (size_t g = 0; g < v.grids.size(); g++)
        boxes.emplace(v.grids[g].name, expected(v, g));
    findings f = readvolume(work / "v.vdb", root, boxes);
    EXPECT_EQ(f["status"], "0");
    EXPECT_EQ(f["grids"], R"(["Cd", "far", "fog", "surface"])"); // as the reader lists them
    EXPECT_EQ(f["meta.made_by"], R"("vdb_test")");
    EXPECT_EQ(f["meta.seven"], "7");
    const bool uniform = c.map.scale[0] == c.map.scale[1] && c.map.scale[1] == c.map.scale[2];
    const std::vector<double> size = {std::abs(c.map.scale[0]), std::abs(c.map.scale[1]),
                                      std::abs(c.map.scale[2])};
    for (size_t g = 0; g < v.grids.size(); g++) {
        const std::string& name = v.grids[g].name;
        SCOPED_TRACE(name);
        EXPECT_EQ(f[name + ".value_mismatches"], "0");
        EXPECT_EQ(f[name + ".active_mismatches"], "0");
        EXPECT_EQ(f[name + ".class"], "\"" + v.grids[g].gridclass + "\"");
        EXPECT_EQ(f[name + ".value_type"], v.grids[g].width == 3 ? R"("vec3s")" : R"("float")");
        EXPECT_EQ(f[name + ".half"], c.half ? "true" : "false");
        EXPECT_EQ(f[name + ".leaves"], std::to_string(v.content[g].leaves.size()));
        EXPECT_EQ(f[name + ".map"],
                  uniform ? R"("UniformScaleTranslateMap")" : R"("ScaleTranslateMap")");
        EXPECT_EQ(numbers(f[name + ".voxel_size"]), size);
    }
    EXPECT_EQ(numbers(f["fog.translation"]),
              std::vector<double>(c.map.translation, c.map.translation + 3));
}

INSTANTIATE_TEST_SUITE_P(Table, Format, testing::ValuesIn(formatcases), ByWhat());

// A leaf of values that do not compress is kept as blosc's frame, which
// holds them as they are after its header, with the frame's size before it,
// as OpenVDB keeps it; never as the bytes alone after their size negated,
// which OpenVDB writes only where blosc fails, and some readers misread.
TEST_F(ExporterTest, ABlockThatDoesNotCompressIsKeptInBloscsFrame) {
    std::mt19937 r(11);
    vdbleaf l{};
    std::fill_n(l.active, vdbleaf::voxels / 64, ~uint64_t(0));
    for (int v = 0; v < vdbleaf::voxels; v++) {
        const uint32_t bits = uint32_t(r()) & 0xbfffffff; // never a NaN or infinity
        std::memcpy(&l.values[v], &bits, sizeof bits);
    }
    const fs::path file = work / "v.vdb";
    const int spill = open((file.string() + ".spill").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int small[3] = {8, 8, 8}, block[3] = {0, 0, 0};
    vdbwriter w({{"noise", "unknown", 1, 0.0f, {}}}, small, false, spill, 1);
    w.leaf(0, block, l, 0);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    w.write(fd, {}, {{1, 1, 1}, {0, 0, 0}}, [](uint64_t, uint64_t) {});
    close(fd);
    close(spill);
    const std::string bytes = slurp(file);
    const auto int64 = [](int64_t v) {
        std::string b(8, '\0');
        for (int i = 0; i < 8; i++)
            b[size_t(i)] = char(uint64_t(v) >> (8 * i));
        return b;
    };
    const size_t values = sizeof(float) * vdbleaf::voxels;
    EXPECT_EQ(bytes.find(int64(-int64_t(values))), std::string::npos) << "the values stored raw";
    // blosc's header: its format version (2), the frame's sizes, uncompressed
    // and whole, at 4 and 12.
    const size_t at = bytes.find(int64(int64_t(values + 16)));
    ASSERT_NE(at, std::string::npos) << "no frame of blosc's memory copy";
    EXPECT_EQ(bytes[at + 8], 2);
    EXPECT_EQ(bytes.substr(at + 12, 4), int64(int64_t(values)).substr(0, 4));
    findings f = readvolume(file, root);
    EXPECT_EQ(f["status"], "0");
    EXPECT_EQ(f["noise.active"], "512");
}

// A grid holds floats or vectors of three: the writer names each as the
// file does, and refuses any other width.
TEST_F(ExporterTest, AWriterNamesEveryWidthOrRefusesIt) {
    const int small[3] = {8, 8, 8};
    EXPECT_THROW(vdbwriter({{"pair", "unknown", 2, 0.0f, {}}}, small, false, -1, 1),
                 std::invalid_argument);
}

TEST_F(ExporterTest, TheSameBytesInAnyOrderOnAnyThreads) {
    const volume v = makevolume();
    const vdbmap map = {{0.5, 0.5, 0.5}, {0, 0, 0}};
    writevolume(v, work / "a.vdb", true, map, 1, false);
    writevolume(v, work / "b.vdb", true, map, 3, true);
    EXPECT_TRUE(slurp(work / "a.vdb") == slurp(work / "b.vdb"));
}

} // namespace
