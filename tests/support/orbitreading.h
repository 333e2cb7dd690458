// One orbit read plainly from the definitions, written out apart from the
// engine, for the tests that check the field and what the exporter makes
// of it: its escape, its distance estimate and its attributes, every
// operation rounded on its own.
#pragma once

#include "fractal/field.h"

#include <cfloat>
#include <cmath>

struct orbitreading {
    int escape;     // the iteration at which it escaped, 0 for none within last
    float distance; // the estimate's size where it ended, within the positive floats
    orbitattributes attributes;
};

// The orbit from grid point g: in normal mode from the seed with g as its
// constant, in julia mode from g with the seed as its constant.
inline orbitreading readorbit(const double g[3], const double seed[3], double scale, double bailout,
                              bool julia, int last) {
    auto least = [](double a, double b) { return b < a ? b : a; };
    double z[3], k[3];
    for (int a = 0; a < 3; a++) {
        z[a] = julia ? g[a] : seed[a];
        k[a] = julia ? seed[a] : g[a];
    }
    double dr = julia ? 1 : 0;
    int escaped = 0;
    // The orbit's points after each iteration: the least |z|, |x|, |y| and
    // |z|, and |z| before and at the escape.
    double trap = INFINITY, planes[3] = {INFINITY, INFINITY, INFINITY};
    double before = 0, length = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (int l = 1; l <= last && !escaped; l++) {
        for (double& v : z)
            v = v > 1 ? 2 - v : v < -1 ? -2 - v : v;
        const double radius = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        if (radius < 0.5) {
            for (double& v : z)
                v *= 4;
            dr *= 4;
        } else if (radius < 1) {
            const double q = radius * radius;
            for (double& v : z)
                v /= q;
            dr /= q;
        }
        for (int a = 0; a < 3; a++)
            z[a] = scale * z[a] + k[a];
        dr = julia ? std::fabs(scale) * dr : std::fabs(scale) * dr + 1;
        if (z[0] * z[0] + z[1] * z[1] + z[2] * z[2] > bailout) escaped = l;
        before = length;
        length = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        trap = least(trap, length);
        for (int a = 0; a < 3; a++)
            planes[a] = least(planes[a], std::fabs(z[a]));
    }
    // The share of the escaping step at which the length passed the
    // bailout radius, kept within [0, 1].
    const double R = std::sqrt(bailout);
    double share = ((R - before) * (length + before)) / ((R + before) * (length - before));
    share = share > 1 ? 1 : share >= 0 ? share : 0;
    const double smooth = escaped ? escaped - 1 + share : 0;
    float m = float(std::fabs((length - R) / dr));
    if (!(m >= FLT_MIN)) m = FLT_MIN; // 0, a subnormal or NaN
    if (m > FLT_MAX) m = FLT_MAX;
    return {escaped,
            m,
            {float(smooth), float(trap), {float(planes[0]), float(planes[1]), float(planes[2])}}};
}
