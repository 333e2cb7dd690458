// The viewer's shell: the window and GL context, start-up and the frame
// loop's keys. The settings and what each key does are commands.h, which
// needs no display.
#pragma once

#include "shell/commands.h"

#include <X11/Xlib.h>
#include <GL/glx.h>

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
// Open the display and make and map the viewer's window; on failure print
// why and exit.
void CreateWindow(int width, int height);
// Create and bind the GL context and set the state every frame relies on.
void setup_opengl(int width, int height);
// The viewer's ExitProgram (commands.h) releases the context, the window and
// the display, then exits with status 0.

// Handle every key press that is waiting, without blocking.
void process_events();
