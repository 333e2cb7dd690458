// Drawing the frame box and the selection box: the volume's two members
// that need GL, kept out of the volume's own file so that the engine builds
// and links without it.
#include "fractal/fractal.h"

#include <GL/gl.h>

// Pairs of corners joined by the box's twelve edges: the lower-z face, the
// upper-z face, then the four edges between them.
static const int edges[12][2] = {
    {0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
};

static void drawedges(const point box[8]) {
    for (const int* e : edges) {
        glBegin(GL_LINES);
        glVertex3f(box[e[0]].x, box[e[0]].y, box[e[0]].z);
        glVertex3f(box[e[1]].x, box[e[1]].y, box[e[1]].z);
        glEnd();
    }
}

void fractal::drawcube() {
    glColor4ub(255, 255, 255, 255);
    drawedges(cube);
}

void fractal::drawzoomcube() {
    glColor4ub(255, 255, 0, 255);
    drawedges(zoomcube);
}
