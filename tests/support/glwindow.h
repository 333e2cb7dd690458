// A mapped window with a current GL context, for drawing tests in-process.
#pragma once

#include "xsession.h"

#include <GL/glx.h>

namespace xs {

class GLWindow {
  public:
    // A double-buffered RGBA window with a 24-bit depth buffer on $DISPLAY.
    GLWindow(int width, int height);
    ~GLWindow();
    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    Display* dpy;
    Window win;
    GLXContext ctx;
    // The back buffer as drawn so far, top row first, 0xRRGGBB.
    Image back() const;

  private:
    XVisualInfo* vi;
    Colormap cmap;
};

} // namespace xs
