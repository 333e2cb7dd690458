#include "render/render.h"

#include "fractal/fractal.h"
#include "render/palette.h"
#include "shell/shell.h"

#include <GL/glu.h>
#include <new>
#include <utility>

// ---- shape display-list cache -----------------------------------------------

// One chain of entries per kind of shape, newest first.
static ModelEntry* lists[25];

enum { wiresphereslot = 0, wirecubeslot = 1, solidsphereslot = 10, solidcubeslot = 11 };

// The drawing step of a shape; false when it could not draw (GLU had no
// memory for a quadric).
using drawstep = bool (*)(double size);

// Takes back the newest entry of a slot, with its list and its parameters.
static void dropnewest(int slot) {
    ModelEntry* e = lists[slot];
    lists[slot] = e->next;
    glDeleteLists(e->list, 1);
    delete[] e->params;
    delete e;
}

// Draws a shape from the list compiled for this size, compiling (and drawing)
// it on the first call. When no list or memory can be had the shape is drawn
// directly, uncached; a shape that could not be drawn at all is not cached.
static void drawcached(int slot, double size, drawstep draw) {
    double* params = new (std::nothrow) double[1];
    if (!params) {
        draw(size);
        return;
    }
    params[0] = size;
    if (const int list = findList(slot, params, 1)) {
        glCallList(GLuint(list));
        delete[] params;
        return;
    }
    const int list = makeModelPtr(slot, params, 1); // the entry now owns params
    if (!list) {
        delete[] params;
        draw(size);
        return;
    }
    glNewList(GLuint(list), GL_COMPILE_AND_EXECUTE);
    const bool drawn = draw(size);
    glEndList();
    if (!drawn) dropnewest(slot); // its empty list would stand for this size for good
}

// The cube from minus to plus half the edge on every axis.
static bool cube(double edge, GLenum type) {
    drawbox(-edge / 2, edge / 2, -edge / 2, edge / 2, -edge / 2, edge / 2, type);
    return true;
}

static bool wirecube(double edge) {
    return cube(edge, GL_LINE_LOOP);
}

static bool solidcube(double edge) {
    return cube(edge, GL_QUADS);
}

// Each sphere gets a quadric of its own. A quadric only holds GLU's settings
// and puts nothing into a display list, so it goes as soon as the sphere is
// drawn.
static bool sphere(double radius, GLenum style) {
    GLUquadric* q = gluNewQuadric();
    if (!q) return false;
    gluQuadricDrawStyle(q, style);
    if (style == GLU_FILL) gluQuadricNormals(q, GLU_SMOOTH);
    gluSphere(q, radius, 16, 16);
    gluDeleteQuadric(q);
    return true;
}

static bool wiresphere(double radius) {
    return sphere(radius, GLU_LINE);
}

static bool solidsphere(double radius) {
    return sphere(radius, GLU_FILL);
}

void auxWireCube(double edge) {
    drawcached(wirecubeslot, edge, wirecube);
}

void auxSolidCube(double edge) {
    drawcached(solidcubeslot, edge, solidcube);
}

void auxWireSphere(double radius) {
    drawcached(wiresphereslot, radius, wiresphere);
}

void auxSolidSphere(double radius) {
    drawcached(solidsphereslot, radius, solidsphere);
}

void drawbox(double x0, double x1, double y0, double y1, double z0, double z1, GLenum type) {
    // Outward normal and corners of each face, counter-clockwise seen from outside.
    static const GLdouble n[6][3] = {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0},
                                     {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const GLint faces[6][4] = {{0, 1, 2, 3}, {3, 2, 6, 7}, {7, 6, 5, 4},
                                      {4, 5, 1, 0}, {5, 6, 2, 1}, {7, 4, 0, 3}};
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    if (z0 > z1) std::swap(z0, z1);
    const GLdouble v[8][3] = {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0},
                              {x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}};
    for (int f = 0; f < 6; f++) {
        glBegin(type);
        for (GLint corner : faces[f]) {
            glNormal3dv(n[f]);
            glVertex3dv(v[corner]);
        }
        glEnd();
    }
}

int findList(int slot, const double* params, int count) {
    for (const ModelEntry* e = lists[slot]; e; e = e->next)
        if (compareParams(e->params, params, count)) return int(e->list);
    return 0;
}

int compareParams(const double* a, const double* b, int count) {
    int result = 1;
    for (int i = 0; i < count && result; i++)
        if (a[i] != b[i]) result = 0;
    return result;
}

int makeModelPtr(int slot, double* params, int count) {
    ModelEntry* e = new (std::nothrow) ModelEntry;
    if (!e) return 0;
    e->list = glGenLists(1);
    if (!e->list) {
        delete e;
        return 0;
    }
    e->nparams = count;
    e->params = params;
    e->next = lists[slot];
    lists[slot] = e;
    return int(e->list);
}

// ---- frame -----------------------------------------------------------------

XWindowAttributes wa;

// One degree a frame; 360 is followed by 0.
static void stepspin() {
    angle += 1.0f;
    if (angle > 360.0f) angle = 0.0f;
}

// Every record in buffer order, in its palette colour, as the point style says.
static void drawcloud() {
    if (pointstyle == 0) glBegin(GL_POINTS);
    for (int i = 0; i < mdel.npoints; i++) {
        const point& p = mdel.points[i];
        const uint8_t* c = &cMap[3 * size_t((p.iter + colorcycle) % 255)];
        glColor4ub(c[0], c[1], c[2], uselighting ? 255 : p.a);
        if (pointstyle == 0) {
            glVertex3f(p.x, p.y, p.z);
        } else {
            glPushMatrix();
            glTranslatef(p.x, p.y, p.z);
            // One grid unit across, so neighbouring points touch.
            if (pointstyle == 1)
                auxSolidCube(1.0);
            else
                auxSolidSphere(0.5);
            glPopMatrix();
        }
    }
    if (pointstyle == 0) glEnd();
}

void beginframe() {
    XGetWindowAttributes(dpy, win, &wa);
    glViewport(0, 0, wa.width, wa.height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(xpos, ypos, zpos);
    // About the frame box's main diagonal, so the cloud turns in place.
    glRotatef(angle, 1, 1, 1);
    if (should_rotate) stepspin();
    glPointSize(float(pointsize));
    mdel.drawcube();
}

void endframe() {
    if (zooming) mdel.drawzoomcube();
    if (should_colorcycle) colorcycle = (colorcycle + 1) % 255;
    glXSwapBuffers(dpy, win);
}

void draw_screen() {
    beginframe();
    drawcloud();
    endframe();
}
