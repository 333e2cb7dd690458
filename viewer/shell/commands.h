// The viewer's settings and its keyboard commands: what each key does to the
// settings and to the volume. No X library and no GL (X's keysyms are
// constants of its headers), so that the viewer's shell and foldscope-follow
// carry out the same keys with the same code, each on a state of its own.
#pragma once

#include "fractal/start.h"

#include <X11/X.h>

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

// The settings' start values.
void setdefaults();
// The volume at start-up with both boxes the whole grid, not yet sampled.
void startvolume();
// The volume at start-up, sampled.
void initvolume();

// Escape's command: ends the program. Each program that carries out the
// commands defines it: the viewer releases its display, the follower waits
// for the viewer to end.
[[noreturn]] void ExitProgram();

// The keyboard commands, one row per key; every other key does nothing.
struct command {
    KeySym key;
    void (*run)();
    bool resample; // the cloud is sampled again once the command is done
};
extern const command commands[];
extern const int ncommands;

// The row of a key, or nullptr when the key is no command.
const command* commandfor(KeySym key);
// Carry out the command of one key, sampling again where it says so.
void handle_key_down(int keysym);
