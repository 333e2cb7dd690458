/*
 * Keeps the viewer's settings, sets up the starting volume and turns key presses into changes to
 * either. A keysym enters handle_key_down, commandfor finds its row in the table, the row's
 * function runs, and mdel is iterated again if the row asks for it. setdefaults has to run before
 * startvolume, which reads nsize for the grid.
 */
#include "shell/commands.h"

#include "fractal/fractal.h"

#include <X11/keysym.h>
#include <algorithm>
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
    xpos = float(-half);
    ypos = float(-half);
    zpos = float(-2 * nsize);
}

void startvolume() {
    mdel.init(startmin, startmin, startmin, startmax, startmax, startmax, startseed, startseed,
              startseed, 0, 0, 0, nsize, nsize, nsize, startscale, startbailout, startmaxiter);
    mdel.setcube();
    mdel.setzoomcube();
}

void initvolume() {
    startvolume();
    mdel.iterate();
}

// ---- keyboard --------------------------------------------------------------

static void toggle(int& flag) {
    flag = !flag;
}

// Moves an end of the iteration window one step, keeping it within -1 to 255.
static void stepcut(int& cut, int by) {
    // The sum is clamped after the step, so 255 + 1 gives 256 and comes back as 255.
    cut = std::clamp(cut + by, -1, 255);
}

static void movebox(float dx, float dy, float dz) {
    mdel.translatezoomcube(dx, dy, dz);
}

// Takes no samples itself: the Return row sets resample, so handle_key_down iterates afterwards.
static void zoomtoselection() {
    zooming = false;
    mdel.zoom();
    mdel.setcube();
    mdel.setzoomcube();
}

// Entering and leaving julia mode both load the same bounds, so a zoomed range does not survive
// the switch either way.
static void julia() {
    toggle(mdel.juliamode);
    mdel.xmin = mdel.ymin = mdel.zmin = juliamin;
    mdel.xmax = mdel.ymax = mdel.zmax = juliamax;
}

// Keep each key to one row, as the search stops at the first match. Rows that change just the
// drawing or the selection box leave resample false, which spares a sampling.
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
         // Page Up also shows the box, while Page Down leaves zooming alone. Their factors
         // multiply to 0.99, so one press of each does not quite cancel.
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

const command* commandfor(KeySym key) {
    const command* const end = commands + ncommands;
    const command* const c =
        std::find_if(commands, end, [key](const command& row) { return row.key == key; });
    return c == end ? nullptr : c;
}

void handle_key_down(int keysym) {
    const command* c = commandfor(KeySym(keysym));
    if (!c) return;
    // The command runs first so that iterate works on the changed volume; Escape does not return
    // here.
    c->run();
    if (c->resample) mdel.iterate();
}
