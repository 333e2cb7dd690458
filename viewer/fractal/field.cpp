// The distance-estimate field: the plain loop's orbit with a running
// derivative beside it, on every core.
#include "fractal/field.h"
#include "fractal/parallel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <sched.h>

int fieldthreadcount = 0;

int fieldthreads() {
    if (fieldthreadcount > 0) return fieldthreadcount;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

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
    const double d = (std::sqrt(x * x + y * y + z * z) - s.rootbailout) / dr;
    escape = uint8_t(m);
    // An orbit that ends exactly on the bailout sphere with dr 0 gives 0 / 0:
    // fmax takes FLT_MIN over the NaN.
    distance = std::fmin(std::fmax(float(std::fabs(d)), FLT_MIN), FLT_MAX);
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

} // namespace

void samplefield(const fractal& f, int last, int iz0, int planes, uint8_t* escape,
                 float* distance) {
    const orbitsettings s = {{f.seedx, f.seedy, f.seedz}, f.scale, std::fabs(f.scale), f.bailout,
                             std::sqrt(f.bailout),        last,    f.juliamode != 0};
    std::vector<double> ys(size_t(f.ny));
    for (int iy = 1; iy < f.ny; iy++)
        ys[size_t(iy)] = gridtospace(f.ymin, f.ymax, iy, f.ny);
    const int rows = f.nx - 1, length = f.ny - 1;
    const long total = long(rows) * planes;
    // Rows are handed out one at a time: orbits of one plane run far longer
    // than those of another.
    std::atomic<long> next{0};
    auto work = [&] {
        for (long r; (r = next.fetch_add(1, std::memory_order_relaxed)) < total;) {
            const size_t at = size_t(r) * size_t(length);
            samplerow(f, s, ys, int(r % rows) + 1, iz0 + int(r / rows), escape + at, distance + at);
        }
    };
    const int threads = int(std::min<long>(fieldthreads(), total));
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; t++)
        helpers.emplace_back(work);
    work();
    for (std::thread& h : helpers)
        h.join();
}
