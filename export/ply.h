// The start of a PLY header and the comment lines that say how a PLY file
// was made, and (bytes.h) the numbers as text and little-endian stores that
// every file shares.
#pragma once

#include "attributes.h"
#include "bytes.h"
#include "fractal/grid.h"

#include <string>
#include <vector>

// A PLY header's first lines, each with its newline: the magic and the
// format, binary little-endian or ascii.
std::string plystart(bool binary);

// The comment lines that open a PLY header, each with its newline: the
// program and its version, the mode and seed, the region and grid, every
// value exactly, so that the command can be given again; then the file's
// own lines.
std::string plycomments(const samplegrid& g, const std::vector<std::string>& own);

// The vertex properties of the attributes, a float each, planes' as
// planes_x, planes_y and planes_z: their header lines.
std::string plyproperties(attributeset s);
