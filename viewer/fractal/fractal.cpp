#include "fractal/fractal.h"

#include "fractal/grid.h"

#include <algorithm>
#include <cmath>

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

// ---- frame box and selection box ---------------------------------------

// Which corners take the upper bound on x, y and z. Corners 0 to 3 walk the
// lower-z face, 4 to 7 the same walk at upper z; 3 is the lower corner of the
// box and 5 the upper one.
static const bool cornerhigh[8][3] = {
    {false, true, false}, {true, true, false}, {true, false, false}, {false, false, false},
    {false, true, true},  {true, true, true},  {true, false, true},  {false, false, true},
};

static void setcorners(point box[8], point lo, point hi) {
    for (int k = 0; k < 8; k++) {
        box[k].x = cornerhigh[k][0] ? hi.x : lo.x;
        box[k].y = cornerhigh[k][1] ? hi.y : lo.y;
        box[k].z = cornerhigh[k][2] ? hi.z : lo.z;
    }
}

void fractal::setcube() {
    setcorners(cube, {0, 0, 0, 0, 0}, {sizex, sizey, sizez, 0, 0});
}

void fractal::setzoomcube() {
    setcorners(zoomcube, {0, 0, 0, 0, 0}, {sizex, sizey, sizez, 0, 0});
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

samplegrid zoomedgrid(const fractal& f) {
    const samplegrid now = gridof(f);
    const point lo = f.zoomcube[3], hi = f.zoomcube[5];
    const double from[3] = {lo.x, lo.y, lo.z}, to[3] = {hi.x, hi.y, hi.z};
    const int origin[3] = {f.gridx0, f.gridy0, f.gridz0};
    samplegrid zoomed = now;
    for (int a = 0; a < 3; a++) {
        zoomed.lo[a] = now.at(a, from[a] - origin[a]);
        zoomed.hi[a] = now.at(a, to[a] - origin[a]);
    }
    // A selection grown past the range of float, or a region zoomed out past
    // that of double, maps to infinities or NaN: the region then stays as it
    // was, so that it is never lost.
    const auto finite = [](const double* b) {
        return std::all_of(b, b + 3, [](double v) { return std::isfinite(v); });
    };
    return finite(zoomed.lo) && finite(zoomed.hi) ? zoomed : now;
}

void fractal::zoom() {
    const samplegrid g = zoomedgrid(*this);
    xmin = g.lo[0], ymin = g.lo[1], zmin = g.lo[2];
    xmax = g.hi[0], ymax = g.hi[1], zmax = g.hi[2];
    selectwholegrid(*this);
}
