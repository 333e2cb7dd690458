// Internal to the engine: the folding iteration of one orbit, one grid point
// at a time, each operation rounded on its own in the order iterate's
// records are defined by. The plain loop, the field's plain loop and the
// kernels' first step from the seed all take their orbits from here; the
// lane kernels follow the same steps in the lanes of a register.
#pragma once

#include <cmath>

struct vec3 {
    double x, y, z;
};

inline double boxfold(double v) {
    if (v > 1) return 2 - v;
    if (v < -1) return -2 - v;
    return v;
}

// What an orbit follows: the scale-and-add step's factor, the escape
// threshold for its squared length and its last iteration.
struct orbitrule {
    double scale, bailout;
    int last;
};

// The running derivative of an orbit's length with respect to its grid
// point, for the distance estimate: the sphere fold's factor 4 or 1 / q,
// then |scale|, plus 1 in normal mode, where the grid point is the
// constant. An orbit followed without the field carries none.
template <bool field> struct derivative {};
template <> struct derivative<true> {
    double dr;
    double absscale;
    bool julia;
};

// The box fold and then the sphere fold of z, and their factor of the
// derivative. Always inlined: as a call it makes the plain loop more than
// twice as slow.
template <bool field> [[gnu::always_inline]] inline vec3 folds(vec3 z, derivative<field>& d) {
    z = {boxfold(z.x), boxfold(z.y), boxfold(z.z)};
    const double r = std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z);
    if (r < 0.5) {
        z = {z.x * 4, z.y * 4, z.z * 4};
        if constexpr (field) d.dr = d.dr * 4;
    } else if (r < 1) {
        const double q = r * r;
        z = {z.x / q, z.y / q, z.z / q};
        if constexpr (field) d.dr = d.dr / q;
    }
    return z;
}

inline vec3 folds(const vec3& z) {
    derivative<false> none;
    return folds(z, none);
}

// What an orbit followed without its attributes notes of its points: nothing.
struct untraced {
    void step(const vec3& /*z*/, double /*square*/) {}
};

// The points of an orbit as its attributes read them: the least squared
// length and the least magnitude of each coordinate over the points after
// each iteration, and the squared lengths of the last two points (the
// start's before the first).
struct orbittrace {
    double least = __builtin_inf(), leastx = __builtin_inf(), leasty = __builtin_inf(),
           leastz = __builtin_inf();
    double before = 0, last;
    explicit orbittrace(const vec3& start)
        : last(start.x * start.x + start.y * start.y + start.z * start.z) {}
    void step(const vec3& z, double square) {
        least = lesser(least, square);
        leastx = lesser(leastx, std::fabs(z.x));
        leasty = lesser(leasty, std::fabs(z.y));
        leastz = lesser(leastz, std::fabs(z.z));
        before = last, last = square;
    }
    static double lesser(double a, double b) { return b < a ? b : a; }
};

// Follows the orbit from z with constant c for up to rule.last iterations;
// returns the iteration at which it escaped (its squared length above the
// bailout), or 0. z and d are left where the orbit ended; trace is shown
// each point the orbit reaches, with its squared length.
template <bool field, class Trace = untraced>
[[gnu::always_inline]] inline int follow(vec3& z, vec3 c, const orbitrule& rule,
                                         derivative<field>& d, Trace&& trace = Trace{}) {
    for (int l = 1; l <= rule.last; l++) {
        z = folds(z, d);
        z = {rule.scale * z.x + c.x, rule.scale * z.y + c.y, rule.scale * z.z + c.z};
        if constexpr (field) d.dr = d.julia ? d.absscale * d.dr : d.absscale * d.dr + 1;
        const double square = z.x * z.x + z.y * z.y + z.z * z.z;
        trace.step(z, square);
        if (square > rule.bailout) return l;
    }
    return 0;
}
