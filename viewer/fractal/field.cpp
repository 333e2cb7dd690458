// The distance-estimate field: the plain loop's orbit with a running
// derivative beside it, on every core, and the orbits' attributes where
// they are asked for.
#include "fractal/field.h"
#include "fractal/orbit.h"
#include "fractal/parallel.h"
#include "fractal/paths.h"

#include <cfloat>
#include <cmath>
#include <vector>
#if FOLDSCOPE_LANES
#include "fractal/chunks.h"
#include "fractal/kernels/lanes.h"
#include <cstring>
#include <memory>
#endif

namespace {

// The size of the estimate kept for an orbit that ended with this squared
// length and derivative: |z| less the bailout radius, over dr. An orbit
// that ends exactly on the bailout sphere with dr 0 gives 0 / 0: fmax takes
// FLT_MIN over the NaN.
float distanceof(double square, double dr, double rootbailout) {
    const double d = (std::sqrt(square) - rootbailout) / dr;
    return std::fmin(std::fmax(float(std::fabs(d)), FLT_MIN), FLT_MAX);
}

// The smooth count of an orbit that escaped at escape, from the share of
// its last step (orbitchunk's f): kept within [0, 1], none counting as 0.
double smoothcount(int escape, double share) {
    return (escape - 1) + (share > 0 ? (share < 1 ? share : 1) : 0);
}

// What every orbit of the plain loop's field shares.
struct orbitsettings {
    vec3 seed;
    orbitrule rule;
    double absscale, rootbailout;
    bool julia;
};

// One orbit, from the grid point g or the seed, with its derivative: the
// derivative starts at 1 where the grid point starts the orbit, else at 0.
void orbit(const orbitsettings& s, vec3 g, uint8_t& escape, float& distance) {
    vec3 z = s.julia ? g : s.seed;
    derivative<true> d = {s.julia ? 1.0 : 0.0, s.absscale, s.julia};
    escape = uint8_t(follow(z, s.julia ? s.seed : g, s.rule, d));
    distance = distanceof(z.x * z.x + z.y * z.y + z.z * z.z, d.dr, s.rootbailout);
}

// The same orbit with its attributes: the share of the last step from its
// lengths before and at the escape, as orbitchunk defines it.
void orbit(const orbitsettings& s, vec3 g, uint8_t& escape, float& distance,
           orbitattributes& attributes) {
    vec3 z = s.julia ? g : s.seed;
    derivative<true> d = {s.julia ? 1.0 : 0.0, s.absscale, s.julia};
    orbittrace t(z);
    escape = uint8_t(follow(z, s.julia ? s.seed : g, s.rule, d, t));
    distance = distanceof(t.last, d.dr, s.rootbailout);
    const double r = s.rootbailout, a = std::sqrt(t.before), b = std::sqrt(t.last);
    const double share = ((r - a) * (b + a)) / ((r + a) * (b - a));
    attributes = {escape ? float(smoothcount(escape, share)) : 0,
                  float(std::sqrt(t.least)),
                  {float(t.leastx), float(t.leasty), float(t.leastz)}};
}

// The same orbit's escape alone.
void orbit(const orbitsettings& s, vec3 g, uint8_t& escape) {
    vec3 z = s.julia ? g : s.seed;
    derivative<false> none;
    escape = uint8_t(follow(z, s.julia ? s.seed : g, s.rule, none));
}

// One row of the grid: ix and iz fixed, iy from 1 to ny - 1.
void samplerow(const samplegrid& g, const orbitsettings& s, const std::vector<double>& ys, int ix,
               int iz, uint8_t* escape, float* distance, orbitattributes* attributes) {
    const double gx = g.at(0, ix), gz = g.at(2, iz);
    float dropped = 0; // the estimate where only the attributes are asked for
    for (int iy = 1; iy < g.n[1]; iy++)
        if (attributes)
            orbit(s, {gx, ys[size_t(iy)], gz}, escape[iy - 1],
                  distance ? distance[iy - 1] : dropped, attributes[iy - 1]);
        else if (distance)
            orbit(s, {gx, ys[size_t(iy)], gz}, escape[iy - 1], distance[iy - 1]);
        else
            orbit(s, {gx, ys[size_t(iy)], gz}, escape[iy - 1]);
}

// The plain loop's field: rows are handed out one at a time, since orbits of
// one plane run far longer than those of another.
void sampleplain(const samplegrid& g, int last, int iz0, int planes, const std::vector<double>& ys,
                 uint8_t* escape, float* distance, orbitattributes* attributes) {
    const orbitsettings s = {{g.seed[0], g.seed[1], g.seed[2]},
                             {g.scale, g.bailout, last},
                             std::fabs(g.scale),
                             std::sqrt(g.bailout),
                             g.julia};
    const int rows = g.n[0] - 1, length = g.n[1] - 1;
    inparallel(long(rows) * planes, [&](long r) {
        const size_t at = size_t(r) * size_t(length);
        samplerow(g, s, ys, int(r % rows) + 1, iz0 + int(r / rows), escape + at,
                  distance ? distance + at : nullptr, attributes ? attributes + at : nullptr);
    });
}

#if FOLDSCOPE_LANES
// The chunk's attributes, a point's side by side.
void keepattributes(const samplechunk& ch, orbitattributes* attributes) {
    const orbitchunk& o = *ch.orbits;
    for (int k = 0; k < ch.n; k++)
        attributes[k] = {o.smooth[k], o.trap[k], {o.planes[0][k], o.planes[1][k], o.planes[2][k]}};
}

// A lane kernel's field, a chunk of points at a time, each thread in a chunk
// of its own (and with the attributes, an orbitchunk of its own).
void samplelanes(const samplegrid& g, samplekernel kernel, int last, int iz0, int planes,
                 const std::vector<double>& ys, uint8_t* escape, float* distance,
                 orbitattributes* attributes) {
    samplesettings set = kernelsettings(g, last);
    set.field = distance != nullptr || attributes != nullptr;
    set.rootbailout = std::sqrt(g.bailout);
    const int64_t first = int64_t(iz0 - 1) * g.planepoints();
    const int64_t points = int64_t(planes) * g.planepoints();
    const size_t threads = static_cast<size_t>(samplingthreadcount());
    std::vector<std::unique_ptr<samplechunk>> chunks(threads);
    std::vector<std::unique_ptr<orbitchunk>> orbits(attributes ? threads : 0);
    inparts((points + chunkpoints - 1) / chunkpoints, int(threads), [&](long c, int part) {
        if (!chunks[size_t(part)]) chunks[size_t(part)] = std::make_unique<samplechunk>();
        samplechunk& ch = *chunks[size_t(part)];
        if (attributes && !orbits[size_t(part)])
            orbits[size_t(part)] = std::make_unique<orbitchunk>(),
            ch.orbits = orbits[size_t(part)].get();
        const int64_t at = int64_t(c) * chunkpoints;
        takepoints(ch, gridwalk(g, first + at), int(std::min<int64_t>(chunkpoints, points - at)),
                   ys.data());
        kernel(set, ch);
        keeprecorded(ch, 0, escape + at); // each as it is: 0 stays 0
        if (distance) std::memcpy(distance + at, ch.distance, size_t(ch.n) * sizeof(float));
        if (attributes) keepattributes(ch, attributes + at);
    });
}
#endif

} // namespace

void samplefield(const samplegrid& g, int last, int iz0, int planes, uint8_t* escape,
                 float* distance, orbitattributes* attributes) {
    const std::vector<double> ys = g.coordinates(1);
#if FOLDSCOPE_LANES
    // The lanes run at least one iteration: an orbit of none is the plain
    // loop's.
    const samplingpath& path = samplingpathfor(sampling);
    if (path.kernel && last >= 1)
        return samplelanes(g, path.kernel, last, iz0, planes, ys, escape, distance, attributes);
#endif
    sampleplain(g, last, iz0, planes, ys, escape, distance, attributes);
}
