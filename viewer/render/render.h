// Drawing: the cached shapes that stand for cloud points, and one whole
// frame. (The palette they are coloured with is palette.h.)
#pragma once

#include <X11/Xlib.h>
#include <GL/gl.h>
#include <cstdint>

// ---- shape display-list cache -----------------------------------------------

// One compiled shape: the display list drawn for one parameter set.
struct ModelEntry {
    uint32_t list;    // display-list name
    ModelEntry* next; // older entry of the same slot
    int32_t nparams;  // number of doubles in params
    double* params;   // the parameters the list was compiled for (owned)
};

// Shapes centred on the model-view origin, in the current colour.
void auxWireCube(double edge);
void auxSolidCube(double edge);
void auxWireSphere(double radius);
void auxSolidSphere(double radius);

// The six faces of the box between the bounds (each pair in either order),
// one primitive of the given type each.
void drawbox(double x0, double x1, double y0, double y1, double z0, double z1, GLenum type);
// The list compiled in a slot for these parameters, or 0.
int findList(int slot, const double* params, int count);
// 1 when the first count parameters are equal, else 0.
int compareParams(const double* a, const double* b, int count);
// A new entry at the head of the slot, owning params; returns its list name.
// Returns 0 and takes nothing when no list name or memory can be had.
int makeModelPtr(int slot, double* params, int count);

// ---- frame -----------------------------------------------------------------

extern XWindowAttributes wa; // the window's size, queried every frame

// Draw and present one frame of the cloud: beginframe, the cloud, endframe.
void draw_screen();
// The frame up to the cloud: the window's size, the viewport, the clear, the
// camera, the spin and its step, the point size and the frame box.
void beginframe();
// The frame after the cloud: the selection box when it is shown, the colour
// cycle's step and the swap that presents the frame.
void endframe();
