// The order of a box's eight corners, written out here apart from the
// volume's own table, so that the tests check that table rather than restate
// it: corner k takes the upper bound on x, y and z where its pattern has h.
#pragma once

#include "fractal/fractal.h"

// Corner k of the box from lo to hi.
inline point boxcorner(int k, point lo, point hi) {
    static const char* const order[8] = {"lhl", "hhl", "hll", "lll", "lhh", "hhh", "hlh", "llh"};
    const char* c = order[k];
    return {c[0] == 'h' ? hi.x : lo.x, c[1] == 'h' ? hi.y : lo.y, c[2] == 'h' ? hi.z : lo.z, 0, 0};
}
