// Entry point of the test programs that need X: every test in the program
// shares one private Xvfb, named by DISPLAY, drawn into by Mesa's software
// rasteriser.
// Google Test before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "xsession.h"

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    xs::Xvfb server;
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    return RUN_ALL_TESTS();
}
