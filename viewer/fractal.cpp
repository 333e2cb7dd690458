#include "fractal.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>
#if FOLDSCOPE_X86_64
#include "fractal_lanes.h"
#include <immintrin.h>
#endif

mandelbrot mdel;

// Reset the selection's lower corner, upper corner and centre to the whole grid.
static void selectwholegrid(fractal& f) {
    f.zoommin = {0, 0, 0, 0, 0};
    f.zoommax = {float(f.nx), float(f.ny), float(f.nz), 0, 0};
    f.zoomcenter = {(f.zoommax.x - f.zoommin.x) / 2, (f.zoommax.y - f.zoommin.y) / 2,
                    (f.zoommax.z - f.zoommin.z) / 2, 0, 0};
}

void fractal::init(double xmin, double ymin, double zmin, double xmax, double ymax, double zmax,
                   double seedx, double seedy, double seedz, int gridx0, int gridy0, int gridz0,
                   int nx, int ny, int nz, double scale, double bailout, int maxiter) {
    this->xmin = xmin, this->ymin = ymin, this->zmin = zmin;
    this->xmax = xmax, this->ymax = ymax, this->zmax = zmax;
    this->seedx = seedx, this->seedy = seedy, this->seedz = seedz;
    this->gridx0 = gridx0, this->gridy0 = gridy0, this->gridz0 = gridz0;
    this->nx = nx, this->ny = ny, this->nz = nz;
    this->scale = scale;
    this->bailout = bailout;
    this->maxiter = maxiter;
    lowcut = -1;
    highcut = 255;
    transparent = 0;
    juliamode = 0;
    selectwholegrid(*this);
    sizex = float(nx), sizey = float(ny), sizez = float(nz);
}

// ---- sampling ------------------------------------------------------------

struct vec3 {
    double x, y, z;
};

static double boxfold(double v) {
    if (v > 1) return 2 - v;
    if (v < -1) return -2 - v;
    return v;
}

// The box fold and then the sphere fold of z. Always inlined: as a call it
// makes the plain loop more than twice as slow.
[[gnu::always_inline]] static inline vec3 folds(vec3 z) {
    z = {boxfold(z.x), boxfold(z.y), boxfold(z.z)};
    double r = std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z);
    if (r < 0.5) {
        z = {z.x * 4, z.y * 4, z.z * 4};
    } else if (r < 1) {
        double q = r * r;
        z = {z.x / q, z.y / q, z.z / q};
    }
    return z;
}

// The iteration at which the orbit from z with constant c escapes, or 0 when
// it stays bounded for maxiter - 1 iterations.
static int escapetime(vec3 z, vec3 c, double scale, double bailout, int maxiter) {
    for (int l = 1; l < maxiter; l++) {
        z = folds(z);
        z = {scale * z.x + c.x, scale * z.y + c.y, scale * z.z + c.z};
        if (z.x * z.x + z.y * z.y + z.z * z.z > bailout) return l;
    }
    return 0;
}

// Grid coordinate c (counted from the region's lower bound) on an axis of n
// steps between lo and hi, in fractal space.
static double gridtospace(double lo, double hi, double c, int n) {
    return lo + ((hi - lo) * c) / n;
}

// The plain loop: one grid point at a time, on any processor.
static void sampleplain(mandelbrot& m) {
    const vec3 seed = {m.seedx, m.seedy, m.seedz};
    const uint8_t alpha = m.transparent ? 16 : 255;
    int count = 0;
    for (int iz = 1; iz < m.nz; iz++) {
        const double gz = gridtospace(m.zmin, m.zmax, iz, m.nz);
        for (int ix = 1; ix < m.nx; ix++) {
            const double gx = gridtospace(m.xmin, m.xmax, ix, m.nx);
            for (int iy = 1; iy < m.ny; iy++) {
                const vec3 g = {gx, gridtospace(m.ymin, m.ymax, iy, m.ny), gz};
                const int l = m.juliamode ? escapetime(g, seed, m.scale, m.bailout, m.maxiter)
                                          : escapetime(seed, g, m.scale, m.bailout, m.maxiter);
                if (l == 0 || l <= m.lowcut || l >= m.highcut) continue;
                // A grid finer than the buffer keeps the first records that fit.
                if (count == maxpoints) {
                    m.npoints = count;
                    return;
                }
                m.points[count++] = {float(ix), float(iy), float(iz), alpha, uint8_t(l)};
            }
        }
    }
    m.npoints = count;
}

#if FOLDSCOPE_X86_64
// ---- the SIMD paths: chunks of points for the lane kernel

// Visits the interior grid points in record order (z, then x, then y
// fastest) a run of one row at a time, with the fractal-space x and z of the
// row.
struct gridwalk {
    const fractal& f;
    int ix = 1, iy = 1, iz = 1;
    double gx = gridtospace(f.xmin, f.xmax, 1, f.nx), gz = gridtospace(f.zmin, f.zmax, 1, f.nz);
    bool done() const { return f.nx < 2 || f.ny < 2 || iz >= f.nz; }
    // The points left in the row, at most room.
    int run(int room) const { return std::min(f.ny - iy, room); }
    void skip(int run) {
        if ((iy += run) < f.ny) return;
        iy = 1;
        if (++ix == f.nx) ix = 1, gz = gridtospace(f.zmin, f.zmax, ++iz, f.nz);
        gx = gridtospace(f.xmin, f.xmax, ix, f.nx);
    }
};

// The fractal-space y of each grid index, the same for every row.
static std::vector<double> rowy;

// Fills the chunk with the next grid points of the walk, and its spares with
// the origin.
static void takepoints(samplechunk& ch, gridwalk& w) {
    for (ch.n = 0; ch.n < chunkpoints && !w.done();) {
        const int run = w.run(chunkpoints - ch.n);
        for (int j = 0; j < run; j++, ch.n++) {
            ch.gx[ch.n] = w.gx;
            ch.gy[ch.n] = rowy[w.iy + j];
            ch.gz[ch.n] = w.gz;
        }
        w.skip(run);
    }
    for (int k = ch.n; k < ch.n + spares; k++)
        ch.gx[k] = ch.gy[k] = ch.gz[k] = 0;
}

// Writes the records of four neighbours in a row, all of them recorded, as
// four 16-byte stores: the columns x, y, z and alpha plus iteration are
// transposed into rows. Each record's padding is zero.
static void putfour(point* to, float x, int iy, float z, uint8_t alpha, __m128i l) {
    static_assert(sizeof(point) == 16 && offsetof(point, a) == 12 && offsetof(point, iter) == 13,
                  "a record is x, y, z, alpha and iteration in 16 bytes");
    __m128 c0 = _mm_set1_ps(x), c2 = _mm_set1_ps(z);
    __m128 c1 = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(iy), _mm_setr_epi32(0, 1, 2, 3)));
    const __m128i iter = _mm_and_si128(l, _mm_set1_epi32(0xff)); // as uint8_t(l) does
    __m128 c3 = _mm_castsi128_ps(_mm_or_si128(_mm_set1_epi32(alpha), _mm_slli_epi32(iter, 8)));
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_storeu_ps(reinterpret_cast<float*>(to), c0);
    _mm_storeu_ps(reinterpret_cast<float*>(to + 1), c1);
    _mm_storeu_ps(reinterpret_cast<float*>(to + 2), c2);
    _mm_storeu_ps(reinterpret_cast<float*>(to + 3), c3);
}

// Appends the chunk's records in the order of the walk. Returns false once
// the buffer is full: a grid finer than the buffer keeps the first records
// that fit. Four neighbours that are all recorded, as most are, go out
// together. (The count is kept locally: the byte stores of a record may
// alias npoints, which would be reloaded after every record.)
static bool putpoints(mandelbrot& m, const samplechunk& ch, gridwalk& w, int lowest) {
    const uint8_t alpha = m.transparent ? 16 : 255;
    const __m128i below = _mm_set1_epi32(lowest + 1);
    int count = m.npoints;
    for (int k = 0; k < ch.n;) {
        const int run = w.run(ch.n - k);
        const float x = float(w.ix), z = float(w.iz);
        int j = 0;
        for (; j + 4 <= run && count + 4 <= maxpoints; j += 4, k += 4) {
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ch.escape + k));
            if (_mm_movemask_epi8(_mm_cmplt_epi32(l, below))) break;
            putfour(m.points + count, x, w.iy + j, z, alpha, l);
            count += 4;
        }
        for (; j < run; j++, k++) {
            const int l = ch.escape[k];
            if (l <= lowest) continue;
            if (count == maxpoints) {
                m.npoints = count;
                return false;
            }
            m.points[count++] = {x, float(w.iy + j), z, alpha, uint8_t(l)};
        }
        w.skip(run);
    }
    m.npoints = count;
    return true;
}

// Samples chunk after chunk with a lane kernel. Iterations at or above
// highcut are never recorded, so no orbit runs further than the last one
// below it. In normal mode every orbit starts at the seed, so the first
// iteration is the same for all of them up to adding the constant.
static void samplechunks(mandelbrot& m, void (*kernel)(samplechunk&)) {
    static samplechunk ch;
    ch.seed[0] = m.seedx, ch.seed[1] = m.seedy, ch.seed[2] = m.seedz;
    ch.scale = m.scale;
    ch.bailout = m.bailout;
    ch.last = std::min(m.maxiter, m.highcut) - 1;
    ch.julia = m.juliamode != 0;
    const vec3 w = folds({m.seedx, m.seedy, m.seedz});
    ch.first[0] = m.scale * w.x, ch.first[1] = m.scale * w.y, ch.first[2] = m.scale * w.z;
    ch.skipfirst = !ch.julia && ch.last >= 2;
    const int lowest = std::max(m.lowcut, 0); // recorded escapes lie above
    m.npoints = 0;
    if (ch.last <= lowest) return; // the window holds no iteration that runs
    rowy.resize(std::max(m.ny, 1));
    for (int iy = 1; iy < m.ny; iy++)
        rowy[iy] = gridtospace(m.ymin, m.ymax, iy, m.ny);
    gridwalk take{m}, put{m};
    while (!take.done()) {
        takepoints(ch, take);
        kernel(ch);
        if (!putpoints(m, ch, put, lowest)) return;
    }
}

namespace {

// SSE2, part of every x86-64 processor: two lanes per register.
struct sse2 {
    typedef double vd __attribute__((vector_size(16)));
    static constexpr int width = 2, registers = 3;
    static vd sqrt(vd v) { return _mm_sqrt_pd(v); }
    static vd min(vd a, vd b) { return _mm_min_pd(a, b); }
    static vd max(vd a, vd b) { return _mm_max_pd(a, b); }
    static vd orr(vd a, vd b) { return _mm_or_pd(a, b); }
    static vd andnot(vd a, vd b) { return _mm_andnot_pd(a, b); } // ~a & b
    static vd blend(vd m, vd a, vd b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static int bits(vd m) { return _mm_movemask_pd(m); }
    typedef long long vl __attribute__((vector_size(16)));
    static void storeint(int* p, vl v) { // the low halves of the two lanes
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi32(__m128i(v), 8));
    }
};

} // namespace

static void samplesse2(samplechunk& ch) {
    samplelanes<sse2>(ch);
}
#endif

// ---- choosing the path

samplingpath sampling = samplingpath::automatic;

bool samplingsupported(samplingpath path) {
#if FOLDSCOPE_X86_64
    // Every x86-64 processor has SSE2; AVX2 is the running one's to say.
    return path != samplingpath::avx2 || __builtin_cpu_supports("avx2");
#else
    return path == samplingpath::automatic || path == samplingpath::plain;
#endif
}

void mandelbrot::iterate() {
    samplingpath path = samplingsupported(sampling) ? sampling : samplingpath::automatic;
    if (path == samplingpath::automatic)
        path = samplingsupported(samplingpath::avx2)   ? samplingpath::avx2
               : samplingsupported(samplingpath::sse2) ? samplingpath::sse2
                                                       : samplingpath::plain;
    switch (path) {
#if FOLDSCOPE_X86_64
    case samplingpath::avx2: samplechunks(*this, sampleavx2); return;
    case samplingpath::sse2: samplechunks(*this, samplesse2); return;
#endif
    default: sampleplain(*this); return;
    }
}

// ---- frame box and selection box ---------------------------------------

// Which corners take the upper bound on x, y and z. Corners 0 to 3 walk the
// lower-z face, 4 to 7 the same walk at upper z; 3 is the lower corner of the
// box and 5 the upper one.
static const bool cornerhigh[8][3] = {
    {false, true, false}, {true, true, false}, {true, false, false}, {false, false, false},
    {false, true, true},  {true, true, true},  {true, false, true},  {false, false, true},
};

// Pairs of corners joined by the box's twelve edges: the lower-z face, the
// upper-z face, then the four edges between them.
static const int edges[12][2] = {
    {0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
};

static void setcorners(point box[8], point lo, point hi) {
    for (int k = 0; k < 8; k++) {
        box[k].x = cornerhigh[k][0] ? hi.x : lo.x;
        box[k].y = cornerhigh[k][1] ? hi.y : lo.y;
        box[k].z = cornerhigh[k][2] ? hi.z : lo.z;
    }
}

static void drawedges(const point box[8]) {
    for (const int* e : edges) {
        glBegin(GL_LINES);
        glVertex3f(box[e[0]].x, box[e[0]].y, box[e[0]].z);
        glVertex3f(box[e[1]].x, box[e[1]].y, box[e[1]].z);
        glEnd();
    }
}

void fractal::setcube() {
    setcorners(cube, {0, 0, 0, 0, 0}, {sizex, sizey, sizez, 0, 0});
}

void fractal::setzoomcube() {
    setcorners(zoomcube, {0, 0, 0, 0, 0}, {sizex, sizey, sizez, 0, 0});
}

void fractal::drawcube() {
    glColor4ub(255, 255, 255, 255);
    drawedges(cube);
}

void fractal::drawzoomcube() {
    glColor4ub(255, 255, 0, 255);
    drawedges(zoomcube);
}

static void translate(point& p, float dx, float dy, float dz) {
    p.x += dx;
    p.y += dy;
    p.z += dz;
}

void fractal::translatezoomcube(float dx, float dy, float dz) {
    for (point& corner : zoomcube)
        translate(corner, dx, dy, dz);
    translate(zoommin, dx, dy, dz);
    translate(zoommax, dx, dy, dz);
    translate(zoomcenter, dx, dy, dz);
}

void fractal::scalezoomcube(float sx, float sy, float sz) {
    const float hx = (zoommax.x - zoommin.x) * sx / 2;
    const float hy = (zoommax.y - zoommin.y) * sy / 2;
    const float hz = (zoommax.z - zoommin.z) * sz / 2;
    zoommin = {zoomcenter.x - hx, zoomcenter.y - hy, zoomcenter.z - hz, 0, 0};
    zoommax = {zoomcenter.x + hx, zoomcenter.y + hy, zoomcenter.z + hz, 0, 0};
    setcorners(zoomcube, zoommin, zoommax);
}

// ---- zoom ----------------------------------------------------------------

void fractal::zoom() {
    const point lo = zoomcube[3], hi = zoomcube[5];
    const double bounds[6] = {gridtospace(xmin, xmax, double(lo.x) - gridx0, nx),
                              gridtospace(xmin, xmax, double(hi.x) - gridx0, nx),
                              gridtospace(ymin, ymax, double(lo.y) - gridy0, ny),
                              gridtospace(ymin, ymax, double(hi.y) - gridy0, ny),
                              gridtospace(zmin, zmax, double(lo.z) - gridz0, nz),
                              gridtospace(zmin, zmax, double(hi.z) - gridz0, nz)};
    // A selection grown past the range of float, or a region zoomed out past
    // that of double, maps to infinities or NaN: the region then stays as it
    // was, so that it is never lost.
    if (std::all_of(std::begin(bounds), std::end(bounds),
                    [](double b) { return std::isfinite(b); })) {
        xmin = bounds[0], xmax = bounds[1];
        ymin = bounds[2], ymax = bounds[3];
        zmin = bounds[4], zmax = bounds[5];
    }
    selectwholegrid(*this);
}
