// The viewer's shell: its settings, the window and GL context, the frame loop
// and the keyboard commands.
#pragma once

#include "fractal/start.h"

#include <X11/Xlib.h>
#include <GL/glx.h>

// Viewer settings, read by every frame and changed by the keys.
extern int pointstyle;         // 0 points, 1 cubes, 2 spheres
extern int pointsize;          // size of plain points in pixels, at least 1
extern int nsize;              // grid size on every axis
extern bool should_rotate;     // advance the spin every frame
extern float angle;            // spin angle in degrees
extern bool should_colorcycle; // advance the palette offset every frame
extern int colorcycle;         // palette offset, 0 to 254
extern bool uselighting;       // draw every point opaque
extern bool zooming;           // the selection box is shown
extern float xpos, ypos, zpos; // camera translation in grid units

// Display state, made once at start-up.
extern Display* dpy;
extern Window root;
extern XVisualInfo* vi;
extern Colormap cmap;
extern XSetWindowAttributes swa;
extern Window win;
extern GLXContext glc;
extern GLint att[];
extern XEvent xev; // the key press being handled

// Everything before the frame loop: settings, window, GL state, palette, the
// first sampling and both boxes.
void startup();
// The two steps of start-up that need no display.
void setdefaults();
void initvolume(); // the start region sampled, both boxes the whole grid
// Open the display and make and map the viewer's window; on failure print
// why and exit.
void CreateWindow(int width, int height);
// Create and bind the GL context and set the state every frame relies on.
void setup_opengl(int width, int height);
// Release the context, the window and the display, then exit with status 0.
[[noreturn]] void ExitProgram();
// Handle every key press that is waiting, without blocking.
void process_events();
// Carry out the command of one key, sampling again where it says so.
void handle_key_down(int keysym);

// The keyboard commands, one row per key; every other key does nothing.
struct command {
    KeySym key;
    void (*run)();
    bool resample; // the cloud is sampled again once the command is done
};
extern const command commands[];
extern const int ncommands;
