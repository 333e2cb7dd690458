/*
 * Formats the current and the zoomed grid through one function, so their options match in order.
 */
#include "line.h"

#include "export/bytes.h"

// Each piece brings its own leading space, so leaving out --julia leaves no gap.
std::string exportoptions(const samplegrid& g, int lowcut, int highcut) {
    return "--min " + triplet(g.lo) + " --max " + triplet(g.hi) + (g.julia ? " --julia" : "") +
           " --lowcut " + text(lowcut) + " --highcut " + text(highcut);
}

std::string followline(const fractal& f) {
    return exportoptions(gridof(f), f.lowcut, f.highcut) + "\t" +
           exportoptions(zoomedgrid(f), f.lowcut, f.highcut);
}
