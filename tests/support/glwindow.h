// A mapped window with a current GL context, for drawing tests in-process,
// and what GL's feedback mode makes of a drawing.
#pragma once

#include "xsession.h"

#include <GL/glx.h>

#include <functional>
#include <vector>

namespace xs {

class GLWindow {
  public:
    // A double-buffered RGBA window with a 24-bit depth buffer on $DISPLAY;
    // with lists, on that window's connection, its context sharing that
    // one's display lists (which then outlive this context).
    GLWindow(int width, int height, const GLWindow* lists = nullptr);
    ~GLWindow();
    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    Display* dpy;
    Window win;
    GLXContext ctx;
    // The back buffer as drawn so far, top row first, 0xRRGGBB.
    Image back() const;

  private:
    bool owndisplay; // else lists' connection
    XVisualInfo* vi;
    Colormap cmap;
};

// One vertex as feedback mode returns it: window coordinates and colour.
struct FeedbackVertex {
    GLfloat x, y, z, r, g, b, a;
    bool operator==(const FeedbackVertex& o) const {
        return x == o.x && y == o.y && z == o.z && r == o.r && g == o.g && b == o.b && a == o.a;
    }
};

// One primitive as feedback mode returns it: GL_POINT_TOKEN, GL_LINE_TOKEN,
// GL_LINE_RESET_TOKEN or GL_POLYGON_TOKEN, and its vertices. Quads come
// back as two triangles each.
struct Primitive {
    GLenum token;
    std::vector<FeedbackVertex> vertices;
    bool operator==(const Primitive& o) const { return token == o.token && vertices == o.vertices; }
};

// The primitives that draw sends to the current context, caught in feedback
// mode (GL_3D_COLOR) instead of drawn.
std::vector<Primitive> feedback(const std::function<void()>& draw);

} // namespace xs
