#include "xsession.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace xs {

using Clock = std::chrono::steady_clock;

// ---- Xvfb ------------------------------------------------------------------

// -noreset: a server resets when its last client leaves and refuses
// connections meanwhile, which tests opening one connection after another hit.
// -displayfd 1: it writes its display number to its standard output once it
// accepts connections.
Xvfb::Xvfb(const std::vector<std::string>& extra) {
    launch::Pipe number = launch::makepipe();
    const launch::Owned devnull(open("/dev/null", O_WRONLY | O_CLOEXEC));
    launch::Command c;
    c.argv = {"Xvfb",        "-displayfd", "1",   "-screen", "0",
              "1024x768x24", "-nolisten",  "tcp", "-noreset"};
    c.argv.insert(c.argv.end(), extra.begin(), extra.end());
    c.out = number.write.get();
    c.err = devnull.get();
    c.tied = true; // a crashed test leaves no server behind
    server.emplace(c);
    number.write.reset();
    std::string digits;
    char d;
    while (read(number.read.get(), &d, 1) == 1 && d != '\n')
        digits += d;
    if (digits.empty()) throw std::runtime_error("Xvfb did not start (is it installed?)");
    name = ":" + digits;
}

Xvfb::~Xvfb() {
    server->signal(SIGTERM);
    server->wait();
}

// ---- Program ---------------------------------------------------------------

// The program with DISPLAY set to display (or left out when it is ""), Mesa's
// software rasteriser forced and the settings of extra.
static launch::Command programcommand(const std::string& path, const std::string& display,
                                      const std::vector<std::string>& extra) {
    launch::Command c;
    c.argv = {path};
    c.unset = {"DISPLAY"};
    c.set = extra;
    c.set.emplace_back("LIBGL_ALWAYS_SOFTWARE=1");
    if (!display.empty()) c.set.push_back("DISPLAY=" + display);
    return c;
}

// The command with its standard output and error into the pipes.
static launch::Command wired(launch::Command c, const launch::Pipe& out, const launch::Pipe& err) {
    c.out = out.write.get();
    c.err = err.write.get();
    return c;
}

Program::Program(const std::string& path, const std::string& display,
                 const std::vector<std::string>& extra)
    : Program(programcommand(path, display, extra), launch::makepipe(), launch::makepipe()) {}

// The pipes' write ends close with the arguments, once the program has its own.
Program::Program(const launch::Command& command, launch::Pipe out, launch::Pipe err)
    : process(wired(command, out, err)), outfd(std::move(out.read)), errfd(std::move(err.read)) {
    fcntl(outfd.get(), F_SETFL, O_NONBLOCK);
    fcntl(errfd.get(), F_SETFL, O_NONBLOCK);
}

// Adds what the pipe holds to text, without waiting; closes it at its end.
static void take(launch::Owned& pipe, std::string& text) {
    char buf[4096];
    ssize_t n = -1;
    while (pipe && ((n = read(pipe.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) text.append(buf, size_t(n));
    if (pipe && n == 0) pipe.reset();
}

// Reads the program's output and errors as they come, until done holds, the
// program has ended (all it wrote is in the pipes by then) or the time is up;
// whether done holds.
bool Program::follow(Clock::time_point until, const std::function<bool()>& done) {
    for (;;) {
        const bool ended = !process.running();
        take(outfd, stdoutText);
        take(errfd, stderrText);
        if (ended || done()) return done();
        pollfd ready[3] = {
            {outfd.get(), POLLIN, 0}, {errfd.get(), POLLIN, 0}, {process.endfd(), POLLIN, 0}};
        if (launch::await(ready, 3, until) == 0) return done();
    }
}

// Read from the system's view of the main thread: the system call it is in
// (or "running") and its voluntary context switches.
std::optional<long> Program::polling() {
    if (!running()) return std::nullopt;
    const std::string task = "/proc/" + std::to_string(processid()) + "/";
    long call = -1;
    if (!(std::ifstream(task + "syscall") >> call)) return std::nullopt;
#ifdef SYS_poll
    if (call == SYS_poll) call = SYS_ppoll;
#endif
    // A poll that pause and resume stopped and continued goes on as
    // restart_syscall, in the kernel's poll all the same.
    std::string in;
    if (call == SYS_restart_syscall && std::ifstream(task + "wchan") >> in && in == "do_sys_poll")
        call = SYS_ppoll;
    if (call != SYS_ppoll) return std::nullopt;
    std::ifstream report(task + "status");
    char state = 0;
    long sleeps = -1;
    for (std::string line; std::getline(report, line);) {
        std::sscanf(line.c_str(), "State: %c", &state);
        std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &sleeps);
    }
    if (state != 'S' || sleeps < 0) return std::nullopt;
    return sleeps;
}

int Program::wait(milliseconds timeout) {
    if (!killed && !follow(Clock::now() + timeout, [this] { return !running(); })) {
        process.kill();
        killed = true;
        take(outfd, stdoutText);
        take(errfd, stderrText);
    }
    if (killed) return -1;
    const launch::Ended end = process.wait();
    return end.signal ? 256 + end.signal : end.status;
}

void Program::gather() {
    follow(Clock::now(), [] { return true; });
}

bool Program::printed(const std::string& text, milliseconds timeout) {
    return follow(Clock::now() + timeout,
                  [&] { return stdoutText.find(text) != std::string::npos; });
}

// ---- Image -----------------------------------------------------------------

int Image::count(const std::function<bool(uint32_t)>& pred) const {
    int n = 0;
    for (uint32_t p : pixels)
        n += pred(p);
    return n;
}

int Image::count(uint32_t colour) const {
    return count([colour](uint32_t p) { return p == colour; });
}

void Image::save(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (uint32_t p : pixels) {
        unsigned char rgb[3] = {uint8_t(red(p)), uint8_t(green(p)), uint8_t(blue(p))};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

// ---- X errors --------------------------------------------------------------

static std::map<Display*, std::vector<XErrorEvent>>& errorlog() {
    static std::map<Display*, std::vector<XErrorEvent>> log;
    return log;
}

// Makes no request: Xlib forbids that in an error handler.
static int recorderror(Display* display, XErrorEvent* error) {
    errorlog()[display].push_back(*error);
    return 0;
}

void recorderrors() {
    XSetErrorHandler(recorderror);
}

std::string takeerrors(Display* d) {
    XSync(d, False);
    std::string text;
    for (const XErrorEvent& e : errorlog()[d]) {
        char what[256];
        XGetErrorText(d, e.error_code, what, sizeof what);
        char line[400];
        std::snprintf(line, sizeof line, "%s in request %d.%d on resource 0x%lx\n", what,
                      e.request_code, e.minor_code, e.resourceid);
        text += line;
    }
    errorlog().erase(d);
    return text;
}

// ---- Client ----------------------------------------------------------------

Client::Client(const std::string& display, bool managing) : dpy(XOpenDisplay(display.c_str())) {
    if (!dpy) throw std::runtime_error("cannot open display " + display);
    recorderrors();
    int errorbase = 0;
    if (!XDamageQueryExtension(dpy, &damageevents, &errorbase))
        throw std::runtime_error("display " + display + " has no damage extension");
    // Destroyed top-level windows are reported as the root's substructure,
    // which leaves the programs' windows with only the events they select.
    XSelectInput(dpy, DefaultRootWindow(dpy),
                 SubstructureNotifyMask | (managing ? SubstructureRedirectMask : 0));
    XSync(dpy, False);
    if (!takeerrors(dpy).empty())
        throw std::runtime_error("display " + display + " is managed by another client");
}

Client::~Client() {
    errorlog().erase(dpy);
    XCloseDisplay(dpy);
}

std::string Client::title(Window w) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(dpy, w, &name) && name) result = name;
    XFree(name);
    return result;
}

XWindowAttributes Client::attributes(Window w) {
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, w, &wa);
    return wa;
}

// Counted from before it is mapped, the window's first picture counts too:
// until then it shows none, and mapping it paints nothing (the programs give
// their windows no background).
Window Client::show(const std::string& name, Program& program, milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (program.running() && Clock::now() < end) {
        XEvent asked;
        while (XCheckTypedEvent(dpy, MapRequest, &asked)) {
            const Window w = asked.xmaprequest.window;
            program.pause();
            map(w);
            delivered();
            program.resume();
            if (title(w) == name) return w;
        }
        await(end, &program);
    }
    return 0;
}

void Client::focus(Window w) {
    XWindowAttributes wa = attributes(w);
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XWarpPointer(dpy, None, w, 0, 0, 0, 0, wa.width / 2, wa.height / 2);
    XSync(dpy, False);
}

void Client::key(KeySym sym, bool shifted) {
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0) throw std::runtime_error("no key for keysym " + std::to_string(sym));
    if (shifted) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XSync(dpy, False);
}

void Client::button(int number) {
    XTestFakeButtonEvent(dpy, unsigned(number), True, CurrentTime);
    XTestFakeButtonEvent(dpy, unsigned(number), False, CurrentTime);
    XSync(dpy, False);
}

// The server writes out the events it has queued for such clients before it
// next waits for requests; the first round trip may end before it has, the
// second starts after.
void Client::delivered() {
    XSync(dpy, False);
    XSync(dpy, False);
}

bool Client::idle(Program& program, milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        delivered();
        const std::optional<long> before = program.polling();
        // The server serves one client at a time and favours quick ones such
        // as this; left alone for a moment, it serves the program.
        std::this_thread::sleep_for(10ms);
        XSync(dpy, False);
        if (before && program.polling() == before) return true;
        if (Clock::now() >= end) return false;
    }
}

void Client::resize(Window w, int width, int height) {
    XResizeWindow(dpy, w, unsigned(width), unsigned(height));
    XSync(dpy, False);
}

Image Client::grab(Window w) {
    XWindowAttributes wa = attributes(w);
    Image img;
    XImage* x =
        XGetImage(dpy, w, 0, 0, unsigned(wa.width), unsigned(wa.height), AllPlanes, ZPixmap);
    if (!x) return img;
    img.width = wa.width;
    img.height = wa.height;
    img.pixels.resize(size_t(wa.width) * wa.height);
    for (int y = 0; y < wa.height; y++)
        for (int xx = 0; xx < wa.width; xx++)
            img.pixels[size_t(y) * wa.width + xx] = uint32_t(XGetPixel(x, xx, y)) & 0xffffff;
    XDestroyImage(x);
    return img;
}

// Counts the window's pictures from now on. A damage object made on a shown
// window reports the whole window once: that report, and any before the
// round trip, do not count.
Client::Watched& Client::watched(Window w) {
    const auto known = windows.find(w);
    if (known != windows.end()) return known->second;
    XDamageCreate(dpy, w, XDamageReportRawRectangles);
    XSync(dpy, False);
    handlequeued();
    return windows[w];
}

// Maps a window that its program asked to map, counting its pictures first.
void Client::map(Window w) {
    if (windows.emplace(w, Watched{}).second) XDamageCreate(dpy, w, XDamageReportRawRectangles);
    XMapWindow(dpy, w);
}

// A program puts each picture into its window whole, in one request or in
// bands from the top: the report of each picture's top left corner counts it.
// Windows that programs ask to map meanwhile are mapped at once.
void Client::handle(const XEvent& event) {
    if (event.type == MapRequest) {
        map(event.xmaprequest.window);
    } else if (event.type == DestroyNotify) {
        const auto known = windows.find(event.xdestroywindow.window);
        if (known != windows.end()) known->second.destroyed = true;
    } else if (event.type == damageevents + XDamageNotify) {
        const auto& report = reinterpret_cast<const XDamageNotifyEvent&>(event);
        const auto known = windows.find(report.drawable);
        if (known != windows.end() && report.area.x == 0 && report.area.y == 0)
            known->second.pictures++;
    }
}

// Handles every event that has come in, without waiting for more.
void Client::handlequeued() {
    while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        handle(event);
    }
}

// Waits until the server says something that is not read yet, or the
// program ends, at most until end.
void Client::await(Clock::time_point end, const Program* program) {
    pollfd ready[2] = {{ConnectionNumber(dpy), POLLIN, 0},
                       {program ? program->endfd() : -1, POLLIN, 0}};
    launch::await(ready, 2, end);
}

int Client::pictures(Window w) {
    const Watched& seen = watched(w);
    XSync(dpy, False);
    handlequeued();
    return seen.pictures;
}

bool Client::drawn(Window w, int n, milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    const Watched& seen = watched(w);
    XSync(dpy, False);
    for (;;) {
        handlequeued();
        if (seen.pictures >= n || seen.destroyed || Clock::now() >= end) return seen.pictures >= n;
        await(end);
    }
}

bool Client::frames(Window w, int n, milliseconds timeout) {
    return drawn(w, pictures(w) + n, timeout);
}

// ---- Started ---------------------------------------------------------------

Started::Started(const std::string& path, const std::string& title,
                 const std::vector<std::string>& extra, const std::string& on)
    : x(on, true), program(path, on, extra), w(x.show(title, program)) {
    if (w) x.focus(w);
}

std::string display() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

std::string built(const std::string& name) {
    return std::string(FOLDSCOPE_BIN_DIR) + "/" + name;
}

} // namespace xs
