/*
 * Opens an X window with a GLX context, reads back its pixels, and records a drawing as a list of
 * primitives. The constructor leaves its context current, and feedback works on whichever context
 * is current, while back first switches to its own window. A window made with lists borrows that
 * one's connection, so it must be destroyed first.
 */
#include "glwindow.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace xs {

GLWindow::GLWindow(int width, int height, const GLWindow* lists)
    : dpy(lists ? lists->dpy : XOpenDisplay(nullptr)), owndisplay(!lists) {
    if (!dpy) throw std::runtime_error("cannot open $DISPLAY");
    int att[] = {GLX_RGBA, GLX_DEPTH_SIZE, 24, GLX_DOUBLEBUFFER, None};
    vi = glXChooseVisual(dpy, 0, att);
    if (!vi) throw std::runtime_error("no GLX visual");
    Window root = DefaultRootWindow(dpy);
    // The chosen visual may differ from the root's, and X then refuses a window without a colormap
    // of that visual.
    cmap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    XSetWindowAttributes swa{};
    swa.colormap = cmap;
    win = XCreateWindow(dpy, root, 0, 0, unsigned(width), unsigned(height), 0, vi->depth,
                        InputOutput, vi->visual, CWColormap, &swa);
    XMapWindow(dpy, win);
    ctx = glXCreateContext(dpy, vi, lists ? lists->ctx : nullptr, True);
    if (!ctx) throw std::runtime_error("no GLX context");
    glXMakeCurrent(dpy, win, ctx);
    glViewport(0, 0, width, height);
}

// The context is released before it is destroyed, and the connection closes last because the calls
// before it use it.
GLWindow::~GLWindow() {
    glXMakeCurrent(dpy, None, nullptr);
    glXDestroyContext(dpy, ctx);
    XDestroyWindow(dpy, win);
    XFreeColormap(dpy, cmap);
    XFree(vi);
    if (owndisplay) XCloseDisplay(dpy);
}

Image GLWindow::back() const {
    glXMakeCurrent(dpy, win, ctx); // this window's, whichever was made current last
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    Image img;
    img.width = vp[2];
    img.height = vp[3];
    std::vector<unsigned char> rgb(size_t(img.width) * img.height * 3);
    // The default alignment of 4 would pad rows: at width 5, 15 bytes become 16 and overrun rgb.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, img.width, img.height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    img.pixels.resize(size_t(img.width) * img.height);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            // GL returns the bottom row first, so at height 100 row 0 of the image comes from row
            // 99.
            const unsigned char* p = &rgb[(size_t(img.height - 1 - y) * img.width + x) * 3];
            img.pixels[size_t(y) * img.width + x] = uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
        }
    return img;
}

std::vector<Primitive> feedback(const std::function<void()>& draw) {
    std::vector<GLfloat> buf(1 << 16);
    glFeedbackBuffer(GLsizei(buf.size()), GL_3D_COLOR, buf.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    // Leaving feedback mode yields the number of floats written, negative if they did not fit.
    const int n = glRenderMode(GL_RENDER);
    if (n < 0) throw std::runtime_error("the drawing overflowed the feedback buffer");
    std::vector<Primitive> sent;
    for (int i = 0; i < n;) {
        Primitive p{GLenum(buf[size_t(i++)]), {}};
        int vertices = 0;
        switch (p.token) {
        case GL_POINT_TOKEN: vertices = 1; break;
        case GL_LINE_TOKEN:
        case GL_LINE_RESET_TOKEN: vertices = 2; break;
        // A polygon's vertex count follows its token, so a triangle takes 2 + 3 * 7 = 23 floats.
        case GL_POLYGON_TOKEN: vertices = int(buf[size_t(i++)]); break;
        default: throw std::runtime_error("feedback token " + std::to_string(p.token));
        }
        for (int v = 0; v < vertices; v++, i += 7) {
            const GLfloat* f = &buf[size_t(i)];
            p.vertices.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
        }
        sent.push_back(p);
    }
    return sent;
}

} // namespace xs
