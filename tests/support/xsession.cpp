#include "xsession.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace xs {

using Clock = std::chrono::steady_clock;

static void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// ---- Xvfb ------------------------------------------------------------------

Xvfb::Xvfb(const std::vector<std::string>& extra) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    // -noreset: a server resets when its last client leaves and refuses
    // connections meanwhile, which tests opening one connection after another hit.
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "1024x768x24",
                                     "-nolisten", "tcp",        "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Built before the fork: the child only redirects and executes.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // a crashed test leaves no server behind
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start (is it installed?)");
    name = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// ---- Program ---------------------------------------------------------------

Program::Program(const std::string& path, const std::string& display) {
    int outpipe[2], errpipe[2];
    if (pipe(outpipe) != 0 || pipe(errpipe) != 0) fail("pipe");
    pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        dup2(outpipe[1], 1);
        dup2(errpipe[1], 2);
        close(outpipe[0]), close(outpipe[1]), close(errpipe[0]), close(errpipe[1]);
        if (display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(outpipe[1]);
    close(errpipe[1]);
    outfd = outpipe[0];
    errfd = errpipe[0];
    fcntl(outfd, F_SETFL, O_NONBLOCK);
    fcntl(errfd, F_SETFL, O_NONBLOCK);
}

Program::~Program() {
    if (running()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(outfd);
    close(errfd);
}

// Reads what the program has written so far; with block, until both pipes
// are closed.
void Program::drain(bool block) {
    pollfd fds[2] = {{outfd, POLLIN, 0}, {errfd, POLLIN, 0}};
    std::string* text[2] = {&stdoutText, &stderrText};
    int open = 2;
    while (open > 0 && poll(fds, 2, block ? 1000 : 0) > 0) {
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                text[i]->append(buf, size_t(n));
            } else if (n == 0) {
                fds[i].fd = -1;
                open--;
            }
        }
    }
}

bool Program::running() {
    if (status != -1 || pid <= 0) return false;
    int s;
    if (waitpid(pid, &s, WNOHANG) != pid) return true;
    status = WIFEXITED(s) ? WEXITSTATUS(s) : 256 + (WIFSIGNALED(s) ? WTERMSIG(s) : 0);
    return false;
}

int Program::wait(milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (running() && Clock::now() < end) {
        drain(false);
        std::this_thread::sleep_for(5ms);
    }
    if (running()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        status = -1;
        pid = -1;
        drain(false);
        return -1;
    }
    drain(true);
    return status;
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

// ---- Client ----------------------------------------------------------------

// A window of a program under test may vanish between two requests (it has
// just exited); the test sees that in the result, not as a fatal X error.
static int ignoreerror(Display* /*display*/, XErrorEvent* /*error*/) {
    return 0;
}

Client::Client(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {
    if (!dpy) throw std::runtime_error("cannot open display " + display);
    XSetErrorHandler(ignoreerror);
}

Client::~Client() {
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

Window Client::find(const std::string& name, milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    do {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n && !found; i++)
                if (title(children[i]) == name && attributes(children[i]).map_state == IsViewable)
                    found = children[i];
            XFree(children);
        }
        if (found) return found;
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < end);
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

Image Client::waitfor(Window w, const std::function<bool(const Image&)>& pred,
                      milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    Image img = grab(w);
    while (!pred(img) && Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        img = grab(w);
    }
    return img;
}

std::string built(const std::string& name) {
    return std::string(FOLDSCOPE_BIN_DIR) + "/" + name;
}

} // namespace xs
