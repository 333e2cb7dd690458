/*
 * Holds the viewer's settings and its X and GLX handles as globals, brings the program up, and
 * turns key presses into changes to those settings or to the volume. Start-up order matters: the
 * defaults come first because the volume takes its grid size from them, and the window precedes
 * the GL context, which needs its display, visual and window. After that the main loop alternates
 * between draining the waiting keys and drawing a frame from the same globals. Keys are looked up
 * in one table, whose flag decides whether the cloud is sampled again.
 */
#include "shell/shell.h"

#include "fractal/fractal.h"
#include "render/palette.h"
#include "render/render.h"

#include <X11/keysym.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

int pointstyle;
int pointsize;
int nsize;
bool should_rotate;
float angle;
bool should_colorcycle;
int colorcycle;
bool uselighting;
bool zooming;
float xpos, ypos, zpos;

Display* dpy;
Window root;
XVisualInfo* vi;
Colormap cmap;
XSetWindowAttributes swa;
Window win;
GLXContext glc;
// GLX_DEPTH_SIZE takes the next value as a minimum, the other two stand alone, and None ends the
// list. endframe's swap relies on the double buffer.
GLint att[] = {GLX_RGBA, GLX_DEPTH_SIZE, 24, GLX_DOUBLEBUFFER, None};
XEvent xev;

void setdefaults() {
    pointstyle = 0;
    pointsize = 10;
    nsize = startgrid;
    should_rotate = false;
    angle = 0;
    should_colorcycle = false;
    colorcycle = 0;
    uselighting = false;
    zooming = false;
    // The grid straight ahead on the line of sight, its near face 96 units away.
    // The half grid is a whole number of units: an odd grid rounds towards 0.
    const int half = nsize / 2;
    // A grid of 96 gives -48, -48 and -192.
    xpos = float(-half);
    ypos = float(-half);
    zpos = float(-2 * nsize);
}

// A start-up failure: say why and end with a failing status.
[[noreturn]] static void fail(const char* why) {
    std::puts(why);
    std::exit(1);
}

void CreateWindow(int width, int height) {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) fail("\n\tcannot connect to x server\n");
    root = DefaultRootWindow(dpy);
    vi = glXChooseVisual(dpy, 0, att);
    if (!vi) fail("\n\tno matching visual\n");
    // The window uses the visual GLX chose, which may differ from the root's, so it needs a
    // colormap made for that visual.
    cmap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    if (!cmap) fail("\n\tcannot create colormap\n");
    swa.colormap = cmap;
    // process_events asks for this same mask; another kind of event must be added in both places.
    swa.event_mask = KeyPressMask;
    win = XCreateWindow(dpy, root, 0, 0, unsigned(width), unsigned(height), 0, vi->depth,
                        InputOutput, vi->visual, CWColormap | CWEventMask, &swa);
    XStoreName(dpy, win, "OpenGL Animation");
    XMapWindow(dpy, win);
}

void setup_opengl(int width, int height) {
    glc = glXCreateContext(dpy, vi, nullptr, True);
    if (!glc) fail("\n\tcannot create gl context\n");
    glXMakeCurrent(dpy, win, glc);
    glEnable(GL_DEPTH_TEST);
    // Points add their colour, weighted by their alpha, to what lies behind.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glClearColor(0, 0, 0, 0);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The 2 by 1.5 opening matches the 640 by 480 window. At 96 units away it shows 96 units to
    // either side and 72 up and down.
    glFrustum(-1, 1, -0.75, 0.75, 1, 1000);
}

void ExitProgram() {
    // Unbound first, because a context that is still current is not destroyed until it is
    // released.
    glXMakeCurrent(dpy, None, nullptr);
    glXDestroyContext(dpy, glc);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    std::exit(0);
}

void initvolume() {
    mdel.init(startmin, startmin, startmin, startmax, startmax, startmax, startseed, startseed,
              startseed, 0, 0, 0, nsize, nsize, nsize, startscale, startbailout, startmaxiter);
    mdel.iterate();
    mdel.setcube();
    mdel.setzoomcube();
}

void startup() {
    setdefaults();
    CreateWindow(640, 480);
    setup_opengl(640, 480);
    setallcolors();
    initvolume();
}

// ---- keyboard --------------------------------------------------------------

static void toggle(int& flag) {
    flag = !flag;
}

// Moves an end of the iteration window one step, keeping it within -1 to 255.
static void stepcut(int& cut, int by) {
    cut = std::clamp(cut + by, -1, 255);
}

static void movebox(float dx, float dy, float dz) {
    mdel.translatezoomcube(dx, dy, dz);
}

// Both boxes are set again after the zoom; sampling is left to the resample flag in the table.
static void zoomtoselection() {
    zooming = false;
    mdel.zoom();
    mdel.setcube();
    mdel.setzoomcube();
}

// Switching either way loads the same bounds, so the region shown before is not kept.
static void julia() {
    toggle(mdel.juliamode);
    mdel.xmin = mdel.ymin = mdel.zmin = juliamin;
    mdel.xmax = mdel.ymax = mdel.zmax = juliamax;
}

const command commands[] = {
    {XK_space, [] { should_rotate = !should_rotate; }, false},
    {XK_a, [] { toggle(mdel.transparent); }, true},
    {XK_c, [] { should_colorcycle = !should_colorcycle; }, false},
    {XK_j, julia, true},
    {XK_l, [] { uselighting = !uselighting; }, false},
    {XK_o, [] { pointsize = std::max(pointsize - 1, 1); }, false},
    {XK_p, [] { pointsize++; }, false},
    {XK_r, [] { pointstyle = (pointstyle + 1) % 3; }, false},
    {XK_Return, zoomtoselection, true},
    {XK_Escape, ExitProgram, false},
    {XK_Home, [] { movebox(0, 0, 1); }, false},
    {XK_Left, [] { movebox(-1, 0, 0); }, false},
    {XK_Up, [] { movebox(0, 1, 0); }, false},
    {XK_Right, [] { movebox(1, 0, 0); }, false},
    {XK_Down, [] { movebox(0, -1, 0); }, false},
    {XK_Page_Up,
     [] {
         // Only this key shows the box; the other box keys change it even while it is hidden.
         zooming = true;
         mdel.scalezoomcube(0.9f, 0.9f, 0.9f);
     },
     false},
    {XK_Page_Down, [] { mdel.scalezoomcube(1.1f, 1.1f, 1.1f); }, false},
    {XK_End, [] { movebox(0, 0, -1); }, false},
    {XK_F1, [] { stepcut(mdel.lowcut, 1); }, true},
    {XK_F2, [] { stepcut(mdel.lowcut, -1); }, true},
    {XK_F3, [] { stepcut(mdel.highcut, 1); }, true},
    {XK_F4, [] { stepcut(mdel.highcut, -1); }, true},
};
const int ncommands = int(std::size(commands));

void handle_key_down(int keysym) {
    for (const command& c : commands) {
        if (c.key != KeySym(keysym)) continue;
        // Runs before sampling, so iterate sees the changed settings.
        c.run();
        if (c.resample) mdel.iterate();
        return;
    }
}

void process_events() {
    // Shift or Caps Lock give the same command: only a key's first keysym counts.
    while (XCheckWindowEvent(dpy, win, KeyPressMask, &xev))
        if (xev.type == KeyPress) handle_key_down(int(XLookupKeysym(&xev.xkey, 0)));
}
