// Drives a program's window from the command line, for scripts:
//   xdrive TITLE STEP...
// with the steps
//   key NAME | shiftkey NAME    press a key by its keysym name (a, F1, Return)
//   button N                    press and release mouse button N
//   resize W H                  resize the window
//   wait MS                     sleep
//   frames N                    wait until the window has been drawn N more times
//   changed                     wait until the picture differs from the one at
//                               the start or at the last changed step
//   shot FILE                   write the window's picture as a binary PPM
// The window is found by its title on $DISPLAY and given the focus first.
// A wait that does not end within two minutes, or any X error, fails with
// status 1.
#include "xsession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: xdrive TITLE STEP...\n");
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    xs::Client x(display ? display : "");
    const Window w = x.find(argv[1]);
    if (!w) {
        std::fprintf(stderr, "xdrive: no window titled \"%s\"\n", argv[1]);
        return 1;
    }
    x.focus(w);
    xs::Image shown = x.grab(w); // the picture a changed step compares with
    for (int i = 2; i < argc; i++) {
        const std::string step = argv[i];
        auto arg = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "xdrive: %s needs an argument\n", step.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (step == "key" || step == "shiftkey") {
            const char* name = arg();
            const KeySym sym = XStringToKeysym(name);
            if (sym == NoSymbol) {
                std::fprintf(stderr, "xdrive: no keysym %s\n", name);
                return 2;
            }
            x.key(sym, step == "shiftkey");
        } else if (step == "button") {
            x.button(std::atoi(arg()));
        } else if (step == "resize") {
            const int width = std::atoi(arg());
            x.resize(w, width, std::atoi(arg()));
        } else if (step == "wait") {
            std::this_thread::sleep_for(xs::milliseconds(std::atoi(arg())));
        } else if (step == "frames") {
            const int n = std::atoi(arg());
            if (!x.frames(w, n, std::chrono::minutes(2))) {
                std::fprintf(stderr, "xdrive: \"%s\" was not drawn %d times\n", argv[1], n);
                return 1;
            }
        } else if (step == "changed") {
            const auto now =
                x.waitfor(w, [&](const xs::Image& i) { return i.pixels != shown.pixels; });
            if (!now) {
                std::fprintf(stderr, "xdrive: the picture of \"%s\" did not change\n", argv[1]);
                return 1;
            }
            shown = *now;
        } else if (step == "shot") {
            x.grab(w).save(arg());
        } else {
            std::fprintf(stderr, "xdrive: unknown step %s\n", step.c_str());
            return 2;
        }
    }
    const std::string errors = x.errors();
    if (!errors.empty()) {
        std::fprintf(stderr, "xdrive: X errors:\n%s", errors.c_str());
        return 1;
    }
    return 0;
}
