// The 256-colour palette, checked entry by entry against its four stretches.
// Its colours and levels are written out here again, so that the test checks
// the palette's tables rather than restate them.
#include <gtest/gtest.h>

#include "render/palette.h"

#include <array>
#include <cstring>
#include <cstdlib>

namespace {

using rgb = std::array<int, 3>;

rgb entry(int i) {
    const uint8_t* c = &cMap[3 * size_t(i)];
    return {c[0], c[1], c[2]};
}

class Palette : public testing::Test {
  protected:
    void SetUp() override {
        std::memset(cMap, 0xaa, sizeof cMap); // every entry must be written
        setallcolors();
    }
};

TEST_F(Palette, BaseColoursAndGreys) {
    const rgb base[16] = {{0, 0, 0},     {0, 0, 168},    {0, 168, 0},    {0, 168, 168},
                          {168, 0, 0},   {168, 0, 168},  {168, 84, 0},   {168, 168, 168},
                          {84, 84, 84},  {84, 84, 252},  {84, 252, 84},  {84, 252, 252},
                          {252, 84, 84}, {252, 84, 252}, {252, 252, 84}, {252, 252, 252}};
    const int greys[16] = {0, 20, 32, 44, 56, 68, 80, 96, 112, 128, 144, 160, 180, 200, 224, 252};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(entry(i), base[i]) << "entry " << i;
        EXPECT_EQ(entry(16 + i), (rgb{greys[i], greys[i], greys[i]})) << "entry " << 16 + i;
    }
}

TEST_F(Palette, Examples) {
    const struct {
        int index;
        rgb colour;
    } cases[] = {{6, {168, 84, 0}},    {40, {252, 0, 0}},    {100, {180, 252, 252}},
                 {145, {56, 112, 68}}, {158, {112, 80, 96}}, {231, {64, 44, 48}},
                 {247, {44, 48, 64}},  {55, {0, 64, 252}}};
    for (const auto& c : cases)
        EXPECT_EQ(entry(c.index), c.colour) << "entry " << c.index;
    // A std::array: cppcheck takes a plain array of rgb for a single rgb and
    // sees every index above 2 as out of bounds.
    const std::array<rgb, 9> first = {rgb{0, 0, 252}, {64, 0, 252},  {124, 0, 252},
                                      {188, 0, 252},  {252, 0, 252}, {252, 0, 188},
                                      {252, 0, 124},  {252, 0, 64},  {252, 0, 0}};
    for (int p = 0; p < 9; p++)
        EXPECT_EQ(entry(32 + p), first[p]) << "entry " << 32 + p;
}

// Each block of 24 walks once around the wheel from blue through magenta, red,
// yellow, green and cyan, one component one level at a time.
TEST_F(Palette, WheelBlocks) {
    const int levels[9][5] = {
        {0, 64, 124, 188, 252}, {124, 156, 188, 220, 252}, {180, 196, 216, 232, 252},
        {0, 28, 56, 84, 112},   {56, 68, 84, 96, 112},     {80, 88, 96, 104, 112},
        {0, 16, 32, 48, 64},    {32, 40, 48, 56, 64},      {44, 48, 52, 60, 64}};
    // The pure hues every trip passes, at positions 0, 4, 8, 12, 16 and 20:
    // 1 for the block's top level, 0 for its bottom level. (A std::array as above.)
    const std::array<rgb, 6> hues = {rgb{0, 0, 1}, {1, 0, 1}, {1, 0, 0},
                                     {1, 1, 0},    {0, 1, 0}, {0, 1, 1}};
    for (int b = 0; b < 9; b++) {
        const auto& l = levels[b];
        const int first = 32 + 24 * b;
        for (int h = 0; h < 6; h++) {
            const rgb& hue = hues[h];
            EXPECT_EQ(entry(first + 4 * h),
                      (rgb{l[hue[0] ? 4 : 0], l[hue[1] ? 4 : 0], l[hue[2] ? 4 : 0]}))
                << "block " << b << " hue " << h;
        }
        auto levelof = [&](int value) {
            for (int k = 0; k < 5; k++)
                if (l[k] == value) return k;
            return -100;
        };
        for (int p = 0; p < 24; p++) {
            const rgb a = entry(first + p), c = entry(first + (p + 1) % 24);
            int changed = 0, steps = 0;
            for (int k = 0; k < 3; k++) {
                changed += a[k] != c[k];
                steps += std::abs(levelof(a[k]) - levelof(c[k]));
            }
            EXPECT_EQ(changed, 1) << "block " << b << " position " << p;
            EXPECT_EQ(steps, 1) << "block " << b << " position " << p;
        }
    }
}

TEST_F(Palette, BlacksAndRange) {
    for (int i : {0, 16, 248, 249, 250, 251, 252, 253, 254, 255})
        EXPECT_EQ(entry(i), (rgb{0, 0, 0})) << "entry " << i;
    for (int i = 0; i < 256 * 3; i++) {
        EXPECT_LE(cMap[i], 252) << "byte " << i;
        EXPECT_EQ(cMap[i] % 4, 0) << "byte " << i;
    }
}

TEST_F(Palette, SetacolorWritesOneEntry) {
    setacolor(255, 1, 2, 3);
    setacolor(0, 4, 5, 6);
    EXPECT_EQ(entry(255), (rgb{1, 2, 3}));
    EXPECT_EQ(entry(0), (rgb{4, 5, 6}));
    EXPECT_EQ(entry(254), (rgb{0, 0, 0}));
    EXPECT_EQ(entry(1), (rgb{0, 0, 168}));
}

} // namespace
