/*
 * Opens the X window and GL context, runs start-up and passes waiting key presses to
 * handle_key_down. CreateWindow fills the globals dpy, vi and win, which setup_opengl,
 * process_events and ExitProgram then use, so it has to come first.
 */
#include "shell/shell.h"

#include "render/palette.h"

#include <cstdio>
#include <cstdlib>

Display* dpy;
Window root;
XVisualInfo* vi;
Colormap cmap;
XSetWindowAttributes swa;
Window win;
GLXContext glc;
// GLX_DEPTH_SIZE takes the number after it as the least depth bits accepted; None ends the list.
GLint att[] = {GLX_RGBA, GLX_DEPTH_SIZE, 24, GLX_DOUBLEBUFFER, None};
XEvent xev;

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
    cmap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    if (!cmap) fail("\n\tcannot create colormap\n");
    swa.colormap = cmap;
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
    // The near plane is 2 by 1.5, the same 4:3 shape as a 640 by 480 window, so the picture is not
    // stretched.
    glFrustum(-1, 1, -0.75, 0.75, 1, 1000);
}

void ExitProgram() {
    // The context is unbound before it is destroyed, and the display closes last because the other
    // calls need the connection.
    glXMakeCurrent(dpy, None, nullptr);
    glXDestroyContext(dpy, glc);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    std::exit(0);
}

void startup() {
    setdefaults();
    CreateWindow(640, 480);
    setup_opengl(640, 480);
    setallcolors();
    initvolume();
}

// XCheckWindowEvent returns False once no key press is queued, which ends the loop and lets the
// frame be drawn.
void process_events() {
    // Shift or Caps Lock give the same command: only a key's first keysym counts.
    while (XCheckWindowEvent(dpy, win, KeyPressMask, &xev))
        if (xev.type == KeyPress) handle_key_down(int(XLookupKeysym(&xev.xkey, 0)));
}
