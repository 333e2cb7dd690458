// Frame times of the start-up cloud in the three point styles. Runs on
// $DISPLAY; LIBGL_ALWAYS_SOFTWARE=1 selects the software rasteriser.
#include "fractal.h"
#include "render.h"
#include "shell.h"

#include <chrono>
#include <cstdio>

// Seconds for one frame, waiting until the GL has finished drawing it.
static double frame() {
    const auto start = std::chrono::steady_clock::now();
    draw_screen();
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int main() {
    startup();
    std::printf("%s, npoints %d\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                mdel.npoints);
    const struct {
        const char* name;
        int frames; // timed after a first frame, which also builds the shape's list
    } styles[] = {{"points", 20}, {"cubes", 3}, {"spheres", 1}};
    for (int style = 0; style < 3; style++) {
        pointstyle = style;
        const double first = frame();
        double total = 0;
        for (int i = 0; i < styles[style].frames; i++)
            total += frame();
        std::printf("%-8s first frame %7.3f s, then %7.3f s a frame (mean of %d)\n",
                    styles[style].name, first, total / styles[style].frames, styles[style].frames);
    }
}
