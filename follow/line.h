// What foldscope-follow prints of the viewer's state: the foldscope-export
// options that sample exactly what the viewer samples.
#pragma once

#include "fractal/grid.h"

#include <string>

// The options of the grid's region and variant with the iteration window:
// --min X Y Z --max X Y Z [--julia] --lowcut L --highcut H, each number the
// shortest text that reads back as its double. The grid's size and the seed
// are left out: they are the viewer's start values (start.h), which no key
// changes and the exporter takes by default.
std::string exportoptions(const samplegrid& g, int lowcut, int highcut);

// One line of output, without its newline: the options of the cloud the
// volume holds, a tab, and those of the region inside its selection box,
// which the next zoom samples.
std::string followline(const fractal& f);
