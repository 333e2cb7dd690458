// What an export carries of its orbits beside the escape: the attributes
// asked for with --attributes, written as PLY vertex properties or volume
// grids, and the colours --colour-by makes of them.
#pragma once

#include "fractal/field.h"

#include <cstdint>
#include <string>
#include <vector>

// The attributes, in the order every file holds them.
enum class attribute { smooth, trap, planes, distance };
constexpr int nattributes = 4;

struct attributeinfo {
    const char* name;       // as the option, the files and the manual page spell it
    int width;              // floats a point: planes has x, y and z
    const char* definition; // as the files say it
};
extern const attributeinfo attributeinfos[nattributes];

// Which attributes an export writes: a bit for each, 1 << attribute.
using attributeset = unsigned;

inline bool holds(attributeset s, attribute a) {
    return (s >> int(a) & 1) != 0;
}

// The attributes of the set, in the files' order. (What runs for every point
// written, floatsof and valuesinorder, reads the set's bits in place.)
std::vector<attribute> attributesof(attributeset s);

// The names of the set's attributes, apart by spaces.
std::string attributenames(attributeset s);

// The floats a point has of the set.
int floatsof(attributeset s);

// A grid point's values of a, width floats into to: from its orbit's
// attributes and its distance estimate.
void valuesof(attribute a, const orbitattributes& o, float distance, float* to);

// The most floats a point has: every attribute's.
constexpr int maxfloats = 6;

// A grid point's values of every attribute of the set, in the files' order.
void valuesinorder(attributeset s, const orbitattributes& o, float distance, float* to);

// What the vertex colours show: the escape in the viewer's palette, or an
// attribute through the ramp (rampcolour).
enum class colouring { escape, smooth, trap, planes };
extern const char* const colouringnames[4];

// Whether an export's points take their orbits: for the attributes, or for
// colours made of them.
inline bool takesorbits(attributeset s, colouring c) {
    return s != 0 || c != colouring::escape;
}

// The colour of an orbit's attribute, red, green and blue: smooth and trap
// through the ramp, one turn of it for each iteration and for each unit of
// length; planes a channel for each axis.
void rampcolour(colouring c, const orbitattributes& o, uint8_t rgb[3]);

// What a file says of the attributes it holds and of its colours, a line
// each: their names and definitions, and what the colours show unless the
// escape.
std::vector<std::string> attributetext(attributeset s, colouring c);
