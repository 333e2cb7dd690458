// Test support shared by every test that needs X: a private Xvfb server, the
// programs under test run as a user runs them, XTest input, pixels read back
// from their windows, their pictures counted as the server sees them drawn,
// and X errors recorded rather than lost.
#pragma once

#include "launch.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace xs {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A private Xvfb on a free display, stopped when the object goes.
class Xvfb {
  public:
    // extra: further server arguments, such as {"-extension", "GLX"}.
    explicit Xvfb(const std::vector<std::string>& extra = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return name; }

  private:
    std::optional<launch::Process> server;
    std::string name;
};

// A program under test, started with its standard output and error captured.
class Program {
  public:
    // Starts path with DISPLAY set to display ("" leaves DISPLAY unset),
    // LIBGL_ALWAYS_SOFTWARE=1 and the NAME=value settings of extra.
    Program(const std::string& path, const std::string& display,
            const std::vector<std::string>& extra = {});
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Waits for the program to end; returns its exit status (256 and the
    // signal when one ended it), or -1 when it did not end within the
    // timeout (it is then killed).
    int wait(milliseconds timeout = 60s);
    bool running() { return process.running(); }
    // Waits until the program has written text to its standard output, while
    // it runs or as it ends; false if it did not within the timeout, or ended
    // without.
    [[nodiscard]] bool printed(const std::string& text, milliseconds timeout = 60s);
    // Stops the program until resume, as a busy machine may keep it from
    // running: what it is sent meanwhile waits in its queue, and it handles
    // all of that together when it runs on.
    void pause() { process.stop(); }
    void resume() { process.signal(SIGCONT); }
    // How often the program has gone to sleep, when it sleeps now waiting in
    // poll, as it waits for its X connection; none while it runs, is stopped
    // or waits on anything else (its rasteriser's threads, say).
    std::optional<long> polling();
    int processid() const { return process.pid(); }
    // Readable once the program has ended, to poll beside other descriptors.
    int endfd() const { return process.endfd(); }
    // Reads what the program has written so far, without waiting.
    void gather();
    // What gather, wait or printed has read of its output so far.
    const std::string& out() const { return stdoutText; }
    const std::string& err() const { return stderrText; }

  private:
    Program(const launch::Command& command, launch::Pipe out, launch::Pipe err);
    bool follow(std::chrono::steady_clock::time_point until, const std::function<bool()>& done);
    launch::Process process; // the program is killed, if it still runs, when it goes
    launch::Owned outfd, errfd;
    bool killed = false; // by wait, at its timeout
    std::string stdoutText, stderrText;
};

// An RGB picture of a window, 0xRRGGBB per pixel, row by row from the top.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    // Pixels for which pred holds.
    int count(const std::function<bool(uint32_t)>& pred) const;
    int count(uint32_t colour) const;
    // Writes a binary PPM, for looking at a failing test's picture.
    void save(const std::string& path) const;
};

inline int red(uint32_t c) {
    return int(c >> 16 & 0xff);
}
inline int green(uint32_t c) {
    return int(c >> 8 & 0xff);
}
inline int blue(uint32_t c) {
    return int(c & 0xff);
}

// X errors are recorded for each connection of this process instead of ending
// it (Xlib's default) or being lost, so that a test can assert there are none
// wherever the code under test runs. Starts recording; may be called again.
void recorderrors();
// The errors recorded on d since the last call, one line each, once a round
// trip has made the server answer every request sent so far; "" if none.
std::string takeerrors(Display* d);

// A client connection to the test's display, to show, drive and read
// windows and to count their pictures. It records its X errors; errors() takes
// them.
class Client {
  public:
    // A managing client shows the windows that programs ask to map, as a
    // window manager would (there is none): it can count a window's pictures
    // from the first, and hold the program still while it maps the window
    // (show). One client at a time may manage a display.
    explicit Client(const std::string& display, bool managing = false);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Display* display() const { return dpy; }

    // In a managing client: waits for program to ask for its window with this
    // name to be mapped, and maps it with the program paused, so that all the
    // events of the mapping reach the program together. Its pictures count
    // from there. 0 if no such window was asked for within the timeout or
    // before the program ended.
    Window show(const std::string& name, Program& program, milliseconds timeout = 60s);
    // Gives the window the keyboard focus (there is no window manager) and
    // puts the pointer over its middle.
    void focus(Window w);
    // Presses and releases a key, with Shift held when shifted.
    void key(KeySym sym, bool shifted = false);
    void button(int number);
    // Returns once the events that this client's requests so far made for
    // other clients have been written to their connections. The server holds
    // a client's events back while requests of that client wait to be
    // served; a program waiting for events has none.
    void delivered();
    // Waits until program seems to have handled all it was sent: it sleeps in
    // poll, and has not woken while the server had a moment to itself after
    // the events reached it. A program waiting for the answer to a request
    // that the server has yet to serve looks the same, so this lets a program
    // catch up, but proves nothing: that a picture came is for drawn to say.
    // False if it did not seem to within the timeout.
    bool idle(Program& program, milliseconds timeout = 60s);
    Image grab(Window w);
    // The whole pictures that a program has put into the window so far, as
    // the server counts them: from its mapping when show mapped it, else from
    // the first call for it.
    int pictures(Window w);
    // Waits until the window has had n pictures in all; false if it had fewer
    // when it was destroyed or the timeout passed.
    [[nodiscard]] bool drawn(Window w, int n, milliseconds timeout = 60s);
    // Waits for n more pictures from the moment of the call; false as drawn.
    [[nodiscard]] bool frames(Window w, int n, milliseconds timeout = 60s);
    void resize(Window w, int width, int height);
    // The window's WM_NAME, size, position and the event mask that the program
    // selected on it.
    std::string title(Window w);
    XWindowAttributes attributes(Window w);
    std::string errors() { return takeerrors(dpy); }

  private:
    // What the server has reported of a window.
    struct Watched {
        int pictures = 0;
        bool destroyed = false;
    };
    Watched& watched(Window w);
    void map(Window w);
    void handle(const XEvent& event);
    void handlequeued();
    void await(std::chrono::steady_clock::time_point end, const Program* program = nullptr);
    Display* dpy;
    int damageevents = 0; // the event code of the server's damage reports
    std::map<Window, Watched> windows;
};

// The test's display, as DISPLAY names it.
std::string display();

// A program under test with its window: started on the test's display (or
// on another) as a user starts it, with a managing connection of the caller's
// own to drive it, and its window shown, counted from its first picture and
// given the focus; w is 0 when no such window was asked for within a minute.
struct Started {
    Started(const std::string& path, const std::string& title,
            const std::vector<std::string>& extra = {}, const std::string& on = display());
    Client x;
    Program program;
    Window w;
};

// Path of a program built next to the tests.
std::string built(const std::string& name);

} // namespace xs
