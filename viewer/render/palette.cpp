// The palette's colours, as data: no GL, so that programs without a display
// colour what they write as the viewer draws it.
#include "render/palette.h"

#include <cstddef>

uint8_t cMap[256 * 3];

// Entries 0 to 15: the base colours.
static const uint8_t basecolours[16][3] = {
    {0, 0, 0},     {0, 0, 168},     {0, 168, 0},    {0, 168, 168},   {168, 0, 0},   {168, 0, 168},
    {168, 84, 0},  {168, 168, 168}, {84, 84, 84},   {84, 84, 252},   {84, 252, 84}, {84, 252, 252},
    {252, 84, 84}, {252, 84, 252},  {252, 252, 84}, {252, 252, 252},
};

// Entries 16 to 31: the grey levels.
static const uint8_t greys[16] = {0,   20,  32,  44,  56,  68,  80,  96,
                                  112, 128, 144, 160, 180, 200, 224, 252};

// Entries 32 to 247: nine trips around the colour wheel, each fixed by five
// rising levels. Three brightness tiers, each in three saturations.
static const uint8_t wheellevels[9][5] = {
    {0, 64, 124, 188, 252}, {124, 156, 188, 220, 252}, {180, 196, 216, 232, 252},
    {0, 28, 56, 84, 112},   {56, 68, 84, 96, 112},     {80, 88, 96, 104, 112},
    {0, 16, 32, 48, 64},    {32, 40, 48, 56, 64},      {44, 48, 52, 60, 64},
};

// The 24 steps of one trip, starting at blue: the level index of red, green
// and blue at each step.
static const uint8_t wheel[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, // blue to magenta
    {4, 0, 3}, {4, 0, 2}, {4, 0, 1}, {4, 0, 0},            // magenta to red
    {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0},            // red to yellow
    {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0},            // yellow to green
    {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4},            // green to cyan
    {0, 3, 4}, {0, 2, 4}, {0, 1, 4},                       // cyan back towards blue
};

void setacolor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t* entry = &cMap[3 * size_t(index)];
    entry[0] = red;
    entry[1] = green;
    entry[2] = blue;
}

void setallcolors() {
    int index = 0;
    for (const auto& c : basecolours)
        setacolor(uint8_t(index++), c[0], c[1], c[2]);
    for (uint8_t g : greys)
        setacolor(uint8_t(index++), g, g, g);
    for (const auto& level : wheellevels)
        for (const auto& step : wheel)
            setacolor(uint8_t(index++), level[step[0]], level[step[1]], level[step[2]]);
    while (index < 256) // the rest is black
        setacolor(uint8_t(index++), 0, 0, 0);
}
