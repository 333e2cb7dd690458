#include "fractal/fractal.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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
