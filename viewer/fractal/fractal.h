// The fractal volume: a region of fractal space, the grid laid over it, the
// folding iteration's settings, the sampled point cloud and two boxes in grid
// units (the frame around the whole grid and the user's selection).
#pragma once

#include <cstdint>

// One cloud point or one box corner. Positions are in grid units.
struct point {
    float x, y, z;
    uint8_t a;    // alpha of a cloud point: 255 opaque, 16 translucent
    uint8_t iter; // iteration at which the orbit escaped
};

// Room for every interior point of a 321-step grid (320 * 320 * 320).
constexpr int maxpoints = 32768000;

class fractal {
  public:
    double xmin, ymin, zmin;    // lower bound of the sampled region, fractal space
    double xmax, ymax, zmax;    // upper bound of the sampled region
    double seedx, seedy, seedz; // orbit start (normal mode) or added constant (julia mode)
    int gridx0, gridy0, gridz0; // grid coordinate of the region's lower bound
    int nx, ny, nz;             // grid size on each axis
    double scale;               // factor of the scale-and-add step
    double bailout;             // escape threshold for the squared orbit length
    int maxiter;                // at most maxiter - 1 iterations per grid point
    int npoints;                // valid records at the front of points
    float sizex, sizey, sizez;  // grid size as float: the frame box's extent
    int lowcut;                 // iteration window, exclusive lower bound
    int highcut;                // iteration window, exclusive upper bound
    int transparent;            // 1: new records get alpha 16
    int juliamode;              // 1: the grid gives the start, the seed the constant
    point points[maxpoints];    // the cloud; only the first npoints are valid
    point cube[8];              // frame box corners
    point zoomcube[8];          // selection box corners
    point zoommin;              // selection box lower corner
    point zoommax;              // selection box upper corner
    point zoomcenter;           // selection box centre

    void init(double xmin, double ymin, double zmin, double xmax, double ymax, double zmax,
              double seedx, double seedy, double seedz, int gridx0, int gridy0, int gridz0, int nx,
              int ny, int nz, double scale, double bailout, int maxiter);
    void setcube();
    void setzoomcube();
    void drawcube();
    void drawzoomcube();
    void translatezoomcube(float dx, float dy, float dz);
    void scalezoomcube(float sx, float sy, float sz);
    void zoom();
};

class mandelbrot : public fractal {
  public:
    void iterate();
};

extern mandelbrot mdel;

// Grid coordinate c (counted from the region's lower bound) on an axis of n
// steps between lo and hi, in fractal space.
inline double gridtospace(double lo, double hi, double c, int n) {
    return lo + ((hi - lo) * c) / n;
}

// How iterate follows the orbits: one of the paths of fractal/paths.h, the
// plain loop (one grid point at a time on the calling thread) or a lane
// kernel (several points at once in the lanes of SIMD registers, on every
// core). Every path gives the same records. None, the start value, takes
// the first lane kernel the running processor has, or the plain loop where
// it has none; tests and benchmarks choose one to compare them. A path the
// processor lacks counts as none.
struct samplingpath;
extern const samplingpath* sampling;

// How many threads the lane paths sample on, and the surface's field and
// mesher work on, the calling one among them; 0, the start value, stands for
// every processor the process may run on. Any count gives the same records
// and the same surface; tests and benchmarks set it, and the exporter fixes
// it as it starts.
extern int samplingthreads;

// The threads that stands for, at least 1.
int samplingthreadcount();
