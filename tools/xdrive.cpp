// Runs a program and drives its window from the command line, for scripts:
//   xdrive PROGRAM TITLE STEP...
// PROGRAM runs on $DISPLAY with Mesa's software rasteriser, as the tests run
// it; its window titled TITLE is shown as a window manager would show it,
// its pictures counted from the first, and given the focus. The steps:
//   key NAME | shiftkey NAME    press a key by its keysym name (a, F1, Return)
//   button N                    press and release mouse button N
//   resize W H                  resize the window
//   drawn N                     wait until the window has had N pictures in all
//   frames N                    wait until it has been drawn N more times
//   shot FILE                   write the window's picture as a binary PPM
//   ended                       wait until the program has ended, with status 0
// A wait that does not end within two minutes, a program that ends otherwise,
// or any X error fails with status 1; the program is killed if it still runs
// when xdrive ends.
#include "xsession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const auto patience = std::chrono::minutes(2);

// The steps' arguments, one at a time.
struct Steps {
    int argc;
    char** argv;
    int next;
    bool done() const { return next >= argc; }
    const char* take(const std::string& step) {
        if (done()) {
            std::fprintf(stderr, "xdrive: %s needs an argument\n", step.c_str());
            std::exit(2);
        }
        return argv[next++];
    }
};

// Runs one step; the status to end with, or -1 to go on.
int run(const std::string& step, Steps& steps, xs::Started& s, const std::string& title) {
    if (step == "key" || step == "shiftkey") {
        const std::string name = steps.take(step);
        const KeySym sym = XStringToKeysym(name.c_str());
        if (sym == NoSymbol) {
            std::fprintf(stderr, "xdrive: no keysym %s\n", name.c_str());
            return 2;
        }
        s.x.key(sym, step == "shiftkey");
    } else if (step == "button") {
        s.x.button(std::atoi(steps.take(step)));
    } else if (step == "resize") {
        const int width = std::atoi(steps.take(step));
        s.x.resize(s.w, width, std::atoi(steps.take(step)));
    } else if (step == "drawn" || step == "frames") {
        const int n = std::atoi(steps.take(step));
        if (!(step == "drawn" ? s.x.drawn(s.w, n, patience) : s.x.frames(s.w, n, patience))) {
            std::fprintf(stderr, "xdrive: \"%s\" was not drawn %s%d times\n", title.c_str(),
                         step == "frames" ? "another " : "", n);
            return 1;
        }
    } else if (step == "shot") {
        s.x.grab(s.w).save(steps.take(step));
    } else if (step == "ended") {
        const int status = s.program.wait(patience);
        if (status != 0) {
            std::fprintf(stderr, "xdrive: the program ended with status %d: %s", status,
                         s.program.err().c_str());
            return 1;
        }
    } else {
        std::fprintf(stderr, "xdrive: unknown step %s\n", step.c_str());
        return 2;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: xdrive PROGRAM TITLE STEP...\n");
        return 2;
    }
    const std::string title = argv[2];
    xs::Started s(argv[1], title);
    if (!s.w) {
        s.program.wait(xs::milliseconds(0)); // which kills it, and reads what it wrote
        std::fprintf(stderr, "xdrive: %s showed no window titled \"%s\": %s", argv[1],
                     title.c_str(), s.program.err().c_str());
        return 1;
    }
    Steps steps{argc, argv, 3};
    while (!steps.done()) {
        const std::string step = steps.take("");
        const int status = run(step, steps, s, title);
        if (status >= 0) return status;
    }
    const std::string errors = s.x.errors();
    if (!errors.empty()) {
        std::fprintf(stderr, "xdrive: X errors:\n%s", errors.c_str());
        return 1;
    }
    return 0;
}
