// foldscope-follow: starts the viewer beside it and follows it without
// touching it. X lets several clients select key presses on one window: this
// program selects them on the viewer's window, so it is sent every key the
// viewer is sent, in the same order, and carries each out with the viewer's
// own commands on a state of its own, which therefore stays the viewer's.
// After each key that changes what is sampled or the region inside the
// selection box it prints the foldscope-export options of both (line.h).
//
// No key is missed: the keyboard is held (an active grab, which sends every
// key to this program alone, and here to nowhere) from before the viewer
// starts until the key presses of its window are selected here. The window
// can take no key before it exists, and the server serves those requests in
// order, so every key that reaches the window from then on reaches both.
#include "follow.h"
#include "line.h"
#include "viewer.h"

#include "fractal/fractal.h"
#include "shell/commands.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

const char* const program = "foldscope-follow";

// How long the keyboard is held for a viewer that has made no window yet.
constexpr std::chrono::seconds keyboardheld(10);

static Display* display;        // this program's own connection
static Window viewerwindow;     // the viewer's window, once found; 0 until then
static bool holding;            // the keyboard is held
static std::string lastline;    // the line printed last
static XErrorHandler xliberror; // Xlib's handler, for the errors that are faults

void fail(const std::string& why, int status) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    std::exit(status);
}

// ---- the X server ----------------------------------------------------------

// A request about a window of another program may be served after the window
// has gone (BadWindow, or BadValue from the owner's query): that is no fault,
// the viewer's end is seen through its pidfd. Any other error is Xlib's.
static int onerror(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadValue) return 0;
    return xliberror(d, e);
}

// The viewer, on the same server, loses its connection too and ends.
static int onlost(Display* /*lost*/) {
    if (viewerended < 0) fail("lost the connection to the X server");
    std::fprintf(stderr, "%s: lost the connection to the X server; waiting for foldscope to end\n",
                 program);
    endwithviewer();
}

// The processes of the clients chosen (the one that holds a resource, or all
// by None), as the server knows them: the X-Resource extension's client ids.
template <class F> static void processesof(XResClientIdSpec which, F each) {
    long n = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &which, &n, &ids) != Success) return;
    for (long i = 0; i < n; i++)
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) each(XResGetClientPid(&ids[i]));
    XResClientIdsDestroy(n, ids);
}

// The process that made a window, or -1 when the server cannot say.
static pid_t ownerof(Window w) {
    pid_t owner = -1;
    processesof({w, XRES_CLIENT_ID_PID_MASK}, [&](pid_t pid) { owner = pid; });
    return owner;
}

// The viewer's window is known by the process that made it: the server must
// tell processes, as it tells this one's, which it cannot for a client that
// reaches it over the network.
static void checkserver() {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XResQueryExtension(display, &event, &error) ||
        !XResQueryVersion(display, &major, &minor) || major * 100 + minor < 102)
        fail("the X server lacks the X-Resource extension 1.2, which tells whose a window is");
    bool known = false;
    processesof({None, XRES_CLIENT_ID_PID_MASK},
                [&](pid_t pid) { known = known || pid == getpid(); });
    if (!known)
        fail("the X server cannot tell which process made a window (a display reached over the "
             "network cannot), so the viewer's window cannot be told from others");
}

static void opendisplay() {
    display = XOpenDisplay(nullptr);
    if (!display) fail("cannot connect to the X server");
    xliberror = XSetErrorHandler(onerror);
    XSetIOErrorHandler(onlost);
    checkserver();
}

// Holds the keyboard and watches for the windows made on the screen, before
// the viewer starts.
static void watch() {
    const Window root = DefaultRootWindow(display);
    if (XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
        GrabSuccess)
        fail("another program holds the keyboard; try again once it lets go");
    holding = true;
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
}

static void letgo() {
    XUngrabKeyboard(display, CurrentTime);
    holding = false;
}

// ---- following -------------------------------------------------------------

static void print(const std::string& line) {
    lastline = line;
    if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0)
        fail(std::string("cannot write standard output: ") + std::strerror(errno));
}

// The viewer's window: its keys selected, the keyboard let go, and the first
// line printed once the server has served both.
static void found(Window w) {
    viewerwindow = w;
    XSelectInput(display, w, KeyPressMask);
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    letgo();
    XSync(display, False);
    print(followline(mdel));
}

// One key as the viewer carries it out: only its first keysym counts, whatever
// the modifiers, and the follower never samples.
static void carryout(XKeyEvent& key) {
    const command* c = commandfor(XLookupKeysym(&key, 0));
    if (!c) return;
    c->run(); // Escape's ends here, with the viewer
    const std::string line = followline(mdel);
    if (c->resample || line != lastline) print(line);
}

static void handle(XEvent& e) {
    if (e.type == CreateNotify && !viewerwindow && ownerof(e.xcreatewindow.window) == viewerprocess)
        found(e.xcreatewindow.window);
    else if (e.type == KeyPress && viewerwindow && e.xkey.window == viewerwindow)
        carryout(e.xkey);
}

// Escape's command: the viewer ends on it, and this program with it.
void ExitProgram() {
    endwithviewer();
}

// The events that have come.
static void handlepending() {
    while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        handle(e);
    }
}

// Until the viewer ends: the events as they come, what the viewer writes, and
// the keyboard let go should the viewer take too long to make its window.
[[noreturn]] static void follow() {
    const auto letgoat = std::chrono::steady_clock::now() + keyboardheld;
    for (;;) {
        handlepending();
        pollfd ready[3] = {{ConnectionNumber(display), POLLIN, 0},
                           {vieweroutput, POLLIN, 0},
                           {viewerended, POLLIN, 0}};
        using std::chrono::milliseconds;
        const auto left =
            std::chrono::ceil<milliseconds>(letgoat - std::chrono::steady_clock::now());
        const int n = poll(ready, 3, holding ? int(std::max(left, milliseconds(0)).count()) : -1);
        if (n < 0 && errno != EINTR) fail(std::string("cannot wait: ") + std::strerror(errno));
        if (n == 0 && holding) {
            letgo();
            XFlush(display);
            std::fprintf(stderr,
                         "%s: foldscope has made no window in %lld s; the keyboard is free again, "
                         "and a key that reaches its window before this program finds it is "
                         "missed\n",
                         program, (long long)keyboardheld.count());
        }
        if (n > 0 && ready[1].revents) readviewer();
        // The server sent every key to both at once: those the viewer had
        // before it ended may wait here still, when this program was kept
        // from running meanwhile.
        if (n > 0 && ready[2].revents) {
            handlepending();
            endwithviewer();
        }
    }
}

int main(int argc, char** argv) {
    readoptions(argc, argv);
    setdefaults();
    startvolume();
    opendisplay();
    watch();
    startviewer();
    follow();
}
