// main: a minimal GLX demonstration. Four faces of the cube from -1 to +1 seen
// in perspective, turned 10 degrees about the x, y or z axis by each press of
// the left, middle or right mouse button; Escape quits. It draws only when
// something changed or the window needs repainting, and otherwise sleeps in
// the X event queue.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>

Display* dpy = nullptr;   // the display connection
Window win = 0;           // the program's window
bool doubleBuffer = true; // false when only a single-buffered visual was found
float xAngle = 42.0f;     // rotation about the x axis in degrees; only ever grows
float yAngle = 82.0f;     // rotation about the y axis in degrees
float zAngle = 112.0f;    // rotation about the z axis in degrees

// Visual requests: RGBA with at least 16 depth bits, double-buffered if we can.
static int dblBuf[] = {GLX_RGBA, GLX_DEPTH_SIZE, 16, GLX_DOUBLEBUFFER, None};
static int snglBuf[] = {GLX_RGBA, GLX_DEPTH_SIZE, 16, None};

[[noreturn]] void fatalError(const char* message) {
    std::fprintf(stderr, "main: %s\n", message);
    std::exit(1);
}

// Draws the scene and presents it. The clear belongs to display list 1, so
// every replay starts from an empty colour and depth buffer.
void redraw() {
    // Four faces of the cube, a square tube open along the x axis.
    static const struct {
        GLfloat colour[3];
        GLfloat corners[4][3];
    } faces[] = {
        {{0.0f, 0.7f, 0.1f}, {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}}},     // z = +1
        {{0.9f, 1.0f, 0.0f}, {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}}}, // z = -1
        {{0.2f, 0.2f, 1.0f}, {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}}},     // y = +1
        {{0.7f, 0.0f, 0.1f}, {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}}}, // y = -1
    };
    static bool displayListInited = false;

    if (displayListInited) {
        glCallList(1);
    } else {
        glNewList(1, GL_COMPILE_AND_EXECUTE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBegin(GL_QUADS);
        for (const auto& face : faces) {
            glColor3f(face.colour[0], face.colour[1], face.colour[2]);
            for (const auto& v : face.corners)
                glVertex3f(v[0], v[1], v[2]);
        }
        glEnd();
        glEndList();
        displayListInited = true;
    }
    if (doubleBuffer)
        glXSwapBuffers(dpy, win);
    else
        glFlush();
}

int main(int argc, char** argv) {
    static XVisualInfo* vi;   // the chosen visual; never freed, so kept where it stays reachable
    GLXContext cx;            // the rendering context
    Colormap cmap;            // the window's colormap
    XSetWindowAttributes swa; // attributes the window is created with
    XEvent event;             // the event being handled
    bool rebuildView = true;  // the model-view matrix needs the new angles
    // cppcheck-suppress variableScope ; kept with main's other whole-run state
    bool repaintDue;          // the window must be drawn after this batch
    int errorBase, eventBase; // reported by the GLX query, not used
    static const char* const usage[] = {
        "Press left mouse button to rotate around X axis",
        "Press middle mouse button to rotate around Y axis",
        "Press right mouse button to rotate around Z axis",
        "Press ESC to quit the application",
    };

    // Connection, visual and context; each failure ends the program here.
    dpy = XOpenDisplay(nullptr);
    if (!dpy) fatalError("could not open display");
    if (!glXQueryExtension(dpy, &errorBase, &eventBase))
        fatalError("X server has no OpenGL GLX extension");
    vi = glXChooseVisual(dpy, DefaultScreen(dpy), dblBuf);
    if (!vi) {
        vi = glXChooseVisual(dpy, DefaultScreen(dpy), snglBuf);
        if (!vi) fatalError("no RGB visual with depth buffer");
        doubleBuffer = false;
    }
    if (vi->c_class != TrueColor) fatalError("TrueColor visual required for this program");
    cx = glXCreateContext(dpy, vi, nullptr, True);
    if (!cx) fatalError("could not create rendering context");

    // The window, 300 by 300 at the top left corner, with the context bound.
    cmap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
    swa.colormap = cmap;
    swa.border_pixel = 0;
    swa.event_mask = KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask;
    win = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, 300, 300, 0, vi->depth, InputOutput,
                        vi->visual, CWBorderPixel | CWColormap | CWEventMask, &swa);
    XSetStandardProperties(dpy, win, "main", "main", None, argv, argc, nullptr);
    glXMakeCurrent(dpy, win, cx);
    XMapWindow(dpy, win);

    // GL state that every drawing relies on.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glClearDepth(1.0);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1.0, 1.0, -1.0, 1.0, 1.0, 10.0);
    glViewport(0, 0, 300, 300);

    for (const char* line : usage)
        std::puts(line);
    std::fflush(stdout); // a pipe or a file gets them now, not only at a normal exit

    // Handle the whole queue of events, then draw at most once.
    for (;;) {
        repaintDue = false;
        do {
            XNextEvent(dpy, &event);
            switch (event.type) {
            case KeyPress: {
                char buf[1];
                KeySym keysym;
                if (XLookupString(&event.xkey, buf, 1, &keysym, nullptr) == 1 &&
                    keysym == XK_Escape)
                    std::exit(0);
                break;
            }
            case ButtonPress:
                if (event.xbutton.button == 1) xAngle += 10.0f;
                if (event.xbutton.button == 2) yAngle += 10.0f;
                if (event.xbutton.button == 3) zAngle += 10.0f;
                rebuildView = true; // also for the buttons that turn nothing
                break;
            case ConfigureNotify:
                // The frustum stays, so the picture stretches with the window.
                glViewport(0, 0, event.xconfigure.width, event.xconfigure.height);
                repaintDue = true;
                break;
            case Expose: repaintDue = true; break;
            }
        } while (XPending(dpy));

        if (rebuildView) {
            // In model terms the z rotation acts first and the translation last.
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glTranslatef(0.0f, 0.0f, -3.0f);
            glRotatef(xAngle, 0.1f, 0.0f, 0.0f);
            glRotatef(yAngle, 0.0f, 0.1f, 0.0f);
            glRotatef(zAngle, 0.0f, 0.0f, 1.0f);
            redraw();
        } else if (repaintDue) {
            redraw();
        }
        rebuildView = false;
    }
}
