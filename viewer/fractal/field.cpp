// The distance-estimate field: the plain loop's orbit with a running
// derivative beside it, on every core.
#include "fractal/field.h"
#include "fractal/parallel.h"
#include "fractal/paths.h"

#include <cfloat>
#include <cmath>
#include <vector>
#if FOLDSCOPE_LANES
#include "fractal/chunks.h"
#include "fractal/kernels/lanes.h"
#include <memory>
#endif

namespace {

struct orbitsettings {
    double seed[3];
    double scale, absscale, bailout, rootbailout;
    int last;
    bool julia;
};

double boxfold(double v) {
    if (v > 1) return 2 - v;
    if (v < -1) return -2 - v;
    return v;
}

// The size of the estimate kept for an orbit that ended with this squared
// length and derivative: |z| less the bailout radius, over dr. An orbit
// that ends exactly on the bailout sphere with dr 0 gives 0 / 0: fmax takes
// FLT_MIN over the NaN.
float distanceof(double square, double dr, double rootbailout) {
    const double d = (std::sqrt(square) - rootbailout) / dr;
    return std::fmin(std::fmax(float(std::fabs(d)), FLT_MIN), FLT_MAX);
}

// One orbit from z with constant c, each operation rounded on its own in
// iterate's order. The derivative dr follows the folds' scaling: the sphere
// fold's factor 4 or 1 / q, then the scale, plus 1 in normal mode, where
// the grid point is the constant. The estimate is |z| less the bailout
// radius, over dr.
void orbit(const orbitsettings& s, double x, double y, double z, const double c[3], uint8_t& escape,
           float& distance) {
    double dr = s.julia ? 1 : 0;
    int m = 0;
    for (int l = 1; l <= s.last; l++) {
        x = boxfold(x), y = boxfold(y), z = boxfold(z);
        const double r = std::sqrt(x * x + y * y + z * z);
        if (r < 0.5) {
            x = x * 4, y = y * 4, z = z * 4;
            dr = dr * 4;
        } else if (r < 1) {
            const double q = r * r;
            x = x / q, y = y / q, z = z / q;
            dr = dr / q;
        }
        x = s.scale * x + c[0], y = s.scale * y + c[1], z = s.scale * z + c[2];
        dr = s.julia ? s.absscale * dr : s.absscale * dr + 1;
        if (x * x + y * y + z * z > s.bailout) {
            m = l;
            break;
        }
    }
    escape = uint8_t(m);
    distance = distanceof(x * x + y * y + z * z, dr, s.rootbailout);
}

// One row of the grid: ix and iz fixed, iy from 1 to ny - 1.
void samplerow(const fractal& f, const orbitsettings& s, const std::vector<double>& ys, int ix,
               int iz, uint8_t* escape, float* distance) {
    const double gx = gridtospace(f.xmin, f.xmax, ix, f.nx);
    const double gz = gridtospace(f.zmin, f.zmax, iz, f.nz);
    for (int iy = 1; iy < f.ny; iy++) {
        const double g[3] = {gx, ys[size_t(iy)], gz};
        const double* start = s.julia ? g : s.seed;
        const double* constant = s.julia ? s.seed : g;
        orbit(s, start[0], start[1], start[2], constant, escape[iy - 1], distance[iy - 1]);
    }
}

// The plain loop's field: rows are handed out one at a time, since orbits of
// one plane run far longer than those of another.
void sampleplain(const fractal& f, int last, int iz0, int planes, const std::vector<double>& ys,
                 uint8_t* escape, float* distance) {
    const orbitsettings s = {{f.seedx, f.seedy, f.seedz}, f.scale, std::fabs(f.scale), f.bailout,
                             std::sqrt(f.bailout),        last,    f.juliamode != 0};
    const int rows = f.nx - 1, length = f.ny - 1;
    inparallel(long(rows) * planes, [&](long r) {
        const size_t at = size_t(r) * size_t(length);
        samplerow(f, s, ys, int(r % rows) + 1, iz0 + int(r / rows), escape + at, distance + at);
    });
}

#if FOLDSCOPE_LANES
// A lane kernel's field, a chunk of points at a time: the kernel keeps each
// orbit's squared length and derivative where it ended, from which the
// estimate is worked out here as the plain loop works it out.
void samplelanes(const fractal& f, samplekernel kernel, int last, int iz0, int planes,
                 const std::vector<double>& ys, uint8_t* escape, float* distance) {
    samplesettings set = kernelsettings(f, last);
    set.field = true;
    const double rootbailout = std::sqrt(f.bailout);
    const int64_t first = int64_t(iz0 - 1) * (f.nx - 1) * (f.ny - 1);
    const int64_t points = int64_t(planes) * (f.nx - 1) * (f.ny - 1);
    inparallel((points + chunkpoints - 1) / chunkpoints, [&](long c) {
        // Each thread's chunk, made on its first one.
        thread_local std::unique_ptr<samplechunk> mine;
        if (!mine) mine = std::make_unique<samplechunk>();
        samplechunk& ch = *mine;
        const int64_t at = int64_t(c) * chunkpoints;
        takepoints(ch, gridwalk(f, first + at), int(std::min<int64_t>(chunkpoints, points - at)),
                   ys.data());
        kernel(set, ch);
        for (int k = 0; k < ch.n; k++) {
            escape[at + k] = uint8_t(ch.escape[k]);
            distance[at + k] = distanceof(ch.endsquare[k], ch.enddr[k], rootbailout);
        }
    });
}
#endif

} // namespace

void samplefield(const fractal& f, int last, int iz0, int planes, uint8_t* escape,
                 float* distance) {
    std::vector<double> ys(size_t(f.ny));
    for (int iy = 1; iy < f.ny; iy++)
        ys[size_t(iy)] = gridtospace(f.ymin, f.ymax, iy, f.ny);
#if FOLDSCOPE_LANES
    // The lanes run at least one iteration: an orbit of none is the plain
    // loop's.
    const samplingpath& path = samplingpathfor(sampling);
    if (path.kernel && last >= 1)
        return samplelanes(f, path.kernel, last, iz0, planes, ys, escape, distance);
#endif
    sampleplain(f, last, iz0, planes, ys, escape, distance);
}
