#include "attributes.h"

#include "fractal/start.h"

#include <cmath>

const attributeinfo attributeinfos[nattributes] = {
    {"smooth", 1,
     "the escape iteration e as a count continuous across escapes: e - 1 + ((R - a) (b + a)) / "
     "((R + a) (b - a)) within [e - 1, e], a and b the orbit's |z| before and at its escape, R = "
     "32 the bailout radius; 0 where the orbit did not escape"},
    {"trap", 1, "the least |z| of the orbit's points after each iteration, to its escape"},
    {"planes", 3,
     "the least |x|, |y| and |z| of the orbit's points after each iteration, to its "
     "escape"},
    {"distance", 1,
     "the distance estimate where the orbit ended, |(|z| - R) / dr|, dr its running "
     "derivative"},
};
static_assert(startbailout == 32 * 32, "the definitions name the bailout radius, 32");

const char* const colouringnames[4] = {"escape", "smooth", "trap", "planes"};

// What a file says of its colours, for each colouring but the escape's.
const char* const colouringtexts[4] = {
    nullptr, "colour: smooth through the ramp of foldscope-export(1), a turn for each iteration",
    "colour: trap through the ramp of foldscope-export(1), a turn for each unit of length",
    "colour: planes, red, green and blue for x, y and z, 255 v / (v + 0.5) each"};

std::vector<attribute> attributesof(attributeset s) {
    std::vector<attribute> all;
    for (int a = 0; a < nattributes; a++)
        if (holds(s, attribute(a))) all.push_back(attribute(a));
    return all;
}

std::string attributenames(attributeset s) {
    std::string names;
    for (attribute a : attributesof(s))
        names += (names.empty() ? "" : " ") + std::string(attributeinfos[int(a)].name);
    return names;
}

int floatsof(attributeset s) {
    int n = 0;
    for (int a = 0; a < nattributes; a++)
        if (holds(s, attribute(a))) n += attributeinfos[a].width;
    return n;
}

void valuesof(attribute a, const orbitattributes& o, float distance, float* to) {
    switch (a) {
    case attribute::smooth: to[0] = o.smooth; return;
    case attribute::trap: to[0] = o.trap; return;
    case attribute::planes:
        for (int k = 0; k < 3; k++)
            to[k] = o.planes[k];
        return;
    case attribute::distance: to[0] = distance; return;
    }
}

void valuesinorder(attributeset s, const orbitattributes& o, float distance, float* to) {
    for (int a = 0; a < nattributes; a++)
        if (holds(s, attribute(a))) {
            valuesof(attribute(a), o, distance, to);
            to += attributeinfos[a].width;
        }
}

namespace {

// The ramp: a turn through these colours and back to the first, each
// step between two of them a straight line of red, green and blue.
constexpr int rampsteps = 6;
const uint8_t ramp[rampsteps][3] = {{24, 36, 112},  {16, 132, 168}, {120, 200, 96},
                                    {248, 216, 72}, {232, 112, 40}, {168, 32, 88}};

// The ramp at t, a turn for each unit: only exact and correctly rounded
// operations, so that every processor makes the same bytes. An orbit that
// ran no iteration (a surface at T 0) has no least length: infinity, at
// the ramp's start.
void turn(double t, uint8_t rgb[3]) {
    if (std::isinf(t)) t = 0;
    const double at = (t - std::floor(t)) * rampsteps;
    const int k = int(at) % rampsteps;
    const double u = at - int(at);
    const uint8_t *a = ramp[k], *b = ramp[(k + 1) % rampsteps];
    for (int c = 0; c < 3; c++)
        rgb[c] = uint8_t(std::lround(a[c] + (b[c] - a[c]) * u));
}

// A channel for a distance from a plane: 0 on it, 255 / 2 at half a unit,
// towards 255 far from it, and 255 at none (infinity).
uint8_t channel(double v) {
    return std::isinf(v) ? 255 : uint8_t(std::lround(255 * (v / (v + 0.5))));
}

} // namespace

void rampcolour(colouring c, const orbitattributes& o, uint8_t rgb[3]) {
    switch (c) {
    case colouring::smooth: return turn(o.smooth, rgb);
    case colouring::trap: return turn(o.trap, rgb);
    case colouring::planes:
        for (int k = 0; k < 3; k++)
            rgb[k] = channel(o.planes[k]);
        return;
    case colouring::escape: return;
    }
}

std::vector<std::string> attributetext(attributeset s, colouring c) {
    std::vector<std::string> lines;
    for (attribute a : attributesof(s))
        lines.push_back(std::string(attributeinfos[int(a)].name) + ": " +
                        attributeinfos[int(a)].definition);
    if (c != colouring::escape) lines.emplace_back(colouringtexts[int(c)]);
    return lines;
}
