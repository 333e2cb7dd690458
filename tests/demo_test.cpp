// The demo program run as a user runs it: its window and usage lines, the
// pictures it draws as the mouse buttons turn the model, resizing, the keys,
// and the way it fails without a display or without GLX.
#include "programtest.h"

#include "casename.h"

#include <X11/keysym.h>

#include <array>
#include <cmath>
#include <ostream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Vec = std::array<double, 3>;

struct Angles {
    double x, y, z; // degrees about the x, y and z axis
};

// The four faces of the cube from -1 to +1: colour, and the plane they lie on
// as the axis fixed at side; the test's own description of the demo's model,
// which the pictures are checked against.
const struct {
    double colour[3];
    int axis;
    double side;
} faces[] = {
    {{0.0, 0.7, 0.1}, 2, 1},
    {{0.9, 1.0, 0.0}, 2, -1},
    {{0.2, 0.2, 1.0}, 1, 1},
    {{0.7, 0.0, 0.1}, 1, -1},
};

constexpr int background = -1; // no face: the clear colour, black
constexpr int unsure = -2;     // too close to an edge to tell

using Matrix = std::array<Vec, 3>;

Matrix rotation(int axis, double degrees) {
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    Matrix m{};
    m[axis][axis] = 1;
    m[i][i] = c, m[i][j] = -s;
    m[j][i] = s, m[j][j] = c;
    return m;
}

Matrix product(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}

// The transpose of m applied to v: eye space back to model space.
Vec untransform(const Matrix& m, const Vec& v) {
    Vec r{};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            r[i] += m[k][i] * v[k];
    return r;
}

// What the demo should show, worked out by casting a ray through every pixel:
// the model is turned about z, then y, then x, moved 3 back along z, and seen
// through the frustum -1 to 1 at near plane 1 stretched over the whole window.
struct Expected {
    int width, height;
    std::vector<int> face; // per pixel, top row first: a face, background or unsure

    Expected(Angles a, int w, int h) : width(w), height(h), face(size_t(w) * h) {
        const Matrix r = product(product(rotation(0, a.x), rotation(1, a.y)), rotation(2, a.z));
        const Vec eye = untransform(r, {0, 0, 3});
        // A pixel is checked only when the points 1.5 pixels around it see the
        // same face as its centre, which leaves out every edge.
        const double around[9][2] = {{0, 0},       {-1.5, 0},   {1.5, 0},    {0, -1.5}, {0, 1.5},
                                     {-1.5, -1.5}, {1.5, -1.5}, {-1.5, 1.5}, {1.5, 1.5}};
        for (int row = 0; row < h; row++)
            for (int col = 0; col < w; col++) {
                int seen = unsure;
                for (const double* d : around) {
                    const double x = 2 * (col + 0.5 + d[0]) / w - 1;
                    const double y = 2 * (h - row - 0.5 + d[1]) / h - 1;
                    const int f = nearest(eye, untransform(r, {x, y, -1}));
                    if (seen != unsure && f != seen) {
                        seen = unsure;
                        break;
                    }
                    seen = f;
                }
                face[size_t(row) * w + col] = seen;
            }
    }

    // The face that the ray from the eye along dir (model space) meets first.
    static int nearest(const Vec& eye, const Vec& dir) {
        int found = background;
        double best = INFINITY;
        for (int f = 0; f < 4; f++) {
            const int k = faces[f].axis;
            if (dir[k] == 0) continue;
            const double t = (faces[f].side - eye[k]) / dir[k];
            if (t <= 0 || t >= best) continue;
            bool inside = true;
            for (int j = 0; j < 3; j++)
                if (j != k && std::fabs(eye[j] + t * dir[j]) > 1) inside = false;
            if (inside) best = t, found = f;
        }
        return found;
    }

    int count(int f) const {
        int n = 0;
        for (int v : face)
            n += v == f;
        return n;
    }

    // Pixels of the picture that do not show what they should; every colour
    // channel may be one step away from the exact face colour.
    int mismatches(const xs::Image& img, std::string* first = nullptr) const {
        if (img.width != width || img.height != height) return width * height;
        int n = 0;
        for (int row = 0; row < height; row++)
            for (int col = 0; col < width; col++) {
                const int f = face[size_t(row) * width + col];
                if (f == unsure) continue;
                const uint32_t p = img.at(col, row);
                const int got[3] = {xs::red(p), xs::green(p), xs::blue(p)};
                bool ok = true;
                for (int c = 0; c < 3; c++) {
                    const double want = f == background ? 0 : faces[f].colour[c] * 255;
                    ok = ok && std::fabs(got[c] - want) <= 1;
                }
                if (!ok && n++ == 0 && first) {
                    char text[80];
                    std::snprintf(text, sizeof text, "(%d, %d) is %06x, face %d expected", col, row,
                                  p, f);
                    *first = text;
                }
            }
        return n;
    }
};

const char* const usageLines = "Press left mouse button to rotate around X axis\n"
                               "Press middle mouse button to rotate around Y axis\n"
                               "Press right mouse button to rotate around Z axis\n"
                               "Press ESC to quit the application\n";

const Angles start = {42, 82, 112};

class Demo : public xs::ProgramTest {
  protected:
    Demo() : ProgramTest(xs::built("main"), "main") {}

    // Waits until the demo has drawn every picture it should have by now. It
    // draws one in a fraction of a second, under the sanitizers too; once it
    // failed to draw one in half a minute, it is not waited for again.
    bool caughtup() {
        if (!stalled && !x.drawn(w, pictures, 30s)) {
            stalled = true;
            ADD_FAILURE() << "the demo drew " << x.pictures(w) << " of the " << pictures
                          << " pictures expected";
        }
        return !stalled;
    }

    // Does act with the demo paused, once it has drawn what it had to and
    // waits for events, so that every event act makes waits in its queue
    // until act is done, as on a busy machine: the demo handles them all in
    // one batch and draws one picture.
    void together(const std::function<void()>& act) {
        if (!caughtup()) return;
        x.idle(program); // with nothing of its own for the server to serve
        program.pause();
        act();
        x.delivered();
        program.resume();
        pictures++;
    }

    // Once the demo has drawn the pictures it should have, and a moment to
    // draw any more, checks that it drew no more and that the window shows the
    // model at these angles at its size.
    void expectpicture(Angles a, int width = 300, int height = 300) {
        const Expected want(a, width, height);
        ASSERT_GT(want.count(background), 1000); // the check covers the picture
        ASSERT_GT(width * height - want.count(background) - want.count(unsure), 5000);
        if (!caughtup()) return;
        x.idle(program);
        EXPECT_EQ(x.pictures(w), pictures) << "pictures drawn";
        const xs::Image img = x.grab(w);
        std::string first;
        const int wrong = want.mismatches(img, &first);
        if (wrong == 0) return;
        ADD_FAILURE() << wrong << " pixels wrong at " << a.x << ", " << a.y << ", " << a.z << " in "
                      << width << " by " << height << ": first " << first;
        img.save(casename(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".ppm");
    }

    // Paints a magenta square over the picture behind the demo's back; it
    // stays until the demo draws again. The square leaves the window's top
    // left corner alone, so the server's report of it counts as no picture.
    void scribble() {
        Display* d = x.display();
        GC gc = XCreateGC(d, w, 0, nullptr);
        XSetForeground(d, gc, 0xff00ff);
        XFillRectangle(d, w, gc, 100, 100, 100, 100);
        XFreeGC(d, gc);
        XSync(d, False);
        ASSERT_EQ(x.grab(w).count(0xff00ff), 100 * 100);
    }

    int pictures = 1;     // that the demo should have drawn: the first as its window is shown
    bool stalled = false; // the demo did not draw a picture it should have
};

TEST_F(Demo, OpensItsWindowPrintsUsageAndEndsOnEscape) {
    const XWindowAttributes wa = x.attributes(w);
    EXPECT_EQ(wa.x, 0);
    EXPECT_EQ(wa.y, 0);
    EXPECT_EQ(wa.width, 300);
    EXPECT_EQ(wa.height, 300);
    EXPECT_EQ(wa.border_width, 0);
    const long mask = KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask;
    EXPECT_EQ(wa.all_event_masks & mask, mask);
    expectpicture(start);
    // The demo ends at once: a press made after Escape draws nothing.
    x.key(XK_Escape);
    x.button(4);
    ASSERT_FALSE(x.frames(w, 1)) << "a picture after Escape";
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(program.out(), usageLines);
    EXPECT_EQ(program.err(), "");
}

// Standard output into a pipe is held in a buffer until it fills: the usage
// lines must be flushed once printed, or they appear only when the demo ends
// normally, and not at all when it is killed. It prints them before it waits
// for its first events, so before its first picture.
TEST_F(Demo, UsageLinesReachAPipeWhileItRuns) {
    ASSERT_TRUE(caughtup());
    EXPECT_TRUE(program.printed(usageLines, 0ms)) << "so far: '" << program.out() << "'";
    EXPECT_EQ(program.out(), usageLines);
    EXPECT_TRUE(program.running());
}

struct Turn {
    const char* what;
    std::vector<int> buttons; // pressed together, from the start
    Angles after;
};

void PrintTo(const Turn& c, std::ostream* os) {
    *os << c.what;
}

const Turn turns[] = {
    {"left button about x", {1}, {52, 82, 112}},
    {"middle button about y", {2}, {42, 92, 112}},
    {"right button about z", {3}, {42, 82, 122}},
    {"presses of one button add up", {1, 1, 1}, {72, 82, 112}},
    {"presses of several buttons", {3, 2, 3}, {42, 92, 132}},
    // Half round about y: here later faces lie behind earlier ones, which
    // only the depth test hides.
    {"half round about y", {1, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {52, 192, 122}},
};

class Turning : public Demo, public testing::WithParamInterface<Turn> {};

// Presses waiting together are handled together: one picture for them all.
TEST_P(Turning, EachPressTurnsTheModelTenDegrees) {
    const Turn& turn = GetParam();
    // The picture of the turn differs from the first one, so the case shows.
    const Expected was(start, 300, 300), now(turn.after, 300, 300);
    int differ = 0;
    for (size_t i = 0; i < now.face.size(); i++)
        differ += was.face[i] != unsure && now.face[i] != unsure && was.face[i] != now.face[i];
    ASSERT_GT(differ, 1000);
    together([&] {
        for (int b : turn.buttons)
            x.button(b);
    });
    expectpicture(turn.after);
}

INSTANTIATE_TEST_SUITE_P(Buttons, Turning, testing::ValuesIn(turns), ByWhat());

// The angles are not wrapped: 402 degrees show as 42 do.
TEST_F(Demo, ThirtySixPressesComeFullCircle) {
    together([&] {
        for (int i = 0; i < 36; i++)
            x.button(1);
    });
    expectpicture({402, 82, 112});
}

struct Redraw {
    const char* what;
    void (*act)(xs::Client& x, Window w);
};

void PrintTo(const Redraw& c, std::ostream* os) {
    *os << c.what;
}

const Redraw redraws[] = {
    {"wheel up", [](xs::Client& x, Window) { x.button(4); }},
    {"wheel down", [](xs::Client& x, Window) { x.button(5); }},
    {"window exposed",
     [](xs::Client& x, Window w) { XClearArea(x.display(), w, 0, 0, 0, 0, True); }},
};

class Redrawing : public Demo, public testing::WithParamInterface<Redraw> {};

TEST_P(Redrawing, DrawsTheWholeWindowAgainWithoutTurning) {
    expectpicture(start);
    scribble();
    const Redraw& redraw = GetParam();
    together([&] { redraw.act(x, w); });
    expectpicture(start);
}

INSTANTIATE_TEST_SUITE_P(Demo, Redrawing, testing::ValuesIn(redraws), ByWhat());

// The keys, handled, then a press that draws once: one picture more, at the
// first angles.
TEST_F(Demo, KeysOtherThanEscapeDoNothing) {
    expectpicture(start);
    for (KeySym key : {XK_a, XK_space, XK_Return, XK_F1, XK_Left})
        x.key(key);
    x.idle(program); // or the press may be handled with them, as one batch
    together([&] { x.button(4); });
    expectpicture(start);
    EXPECT_TRUE(program.running());
}

struct Size {
    const char* what;
    int width, height;
};

void PrintTo(const Size& c, std::ostream* os) {
    *os << c.what;
}

const Size sizes[] = {{"wider", 400, 200}, {"taller", 150, 300}, {"larger", 500, 450}};

class Resizing : public Demo, public testing::WithParamInterface<Size> {};

// The viewport follows the window and the frustum stays: the picture
// stretches with the window, and so does the next turn.
TEST_P(Resizing, StretchesThePicture) {
    const Size& size = GetParam();
    expectpicture(start);
    together([&] {
        x.resize(w, size.width, size.height);
        x.focus(w); // the pointer back over the window, for the button
    });
    expectpicture(start, size.width, size.height);
    together([&] { x.button(2); });
    expectpicture({42, 92, 112}, size.width, size.height);
}

INSTANTIATE_TEST_SUITE_P(Demo, Resizing, testing::ValuesIn(sizes), ByWhat());

// Start-up failures: one message on standard error, status 1, and no usage.
struct Failure {
    const char* what;
    enum { unset, noserver, noglx } display;
    std::string message;
};

void PrintTo(const Failure& c, std::ostream* os) {
    *os << c.what;
}

const Failure failures[] = {
    {"DISPLAY unset", Failure::unset, "could not open display"},
    {"no server there", Failure::noserver, "could not open display"},
    {"server without GLX", Failure::noglx, "X server has no OpenGL GLX extension"},
};

class DemoFailure : public testing::TestWithParam<Failure> {};

TEST_P(DemoFailure, SaysWhyAndEndsWithStatus1) {
    const Failure& failure = GetParam();
    std::string display;
    std::optional<xs::Xvfb> server;
    if (failure.display == Failure::noserver) {
        display = ":4093";
        ASSERT_EQ(XOpenDisplay(display.c_str()), nullptr) << display << " has a server";
    } else if (failure.display == Failure::noglx) {
        server.emplace(std::vector<std::string>{"-extension", "GLX"});
        display = server->display();
    }
    xs::Program demo(xs::built("main"), display);
    EXPECT_EQ(demo.wait(), 1);
    EXPECT_EQ(demo.err(), "main: " + failure.message + "\n");
    EXPECT_EQ(demo.out(), "");
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoFailure, testing::ValuesIn(failures), ByWhat());

} // namespace
