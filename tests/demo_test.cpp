// The demo program run as a user runs it: its window and usage lines, the
// pictures it draws as the mouse buttons turn the model, resizing, the keys,
// and the way it fails without a display or without GLX.
#include "programtest.h"

#include <X11/keysym.h>

#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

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

    // Waits for the window to show the model at these angles at its size.
    void expectpicture(Angles a, int width = 300, int height = 300) {
        const Expected want(a, width, height);
        ASSERT_GT(want.count(background), 1000); // the check covers the picture
        ASSERT_GT(width * height - want.count(background) - want.count(unsure), 5000);
        if (x.waitfor(w, [&](const xs::Image& i) { return want.mismatches(i) == 0; })) return;
        const xs::Image img = x.grab(w);
        std::string first;
        ADD_FAILURE() << want.mismatches(img, &first) << " pixels wrong at " << a.x << ", " << a.y
                      << ", " << a.z << " in " << width << " by " << height << ": first " << first;
        img.save(::testing::UnitTest::GetInstance()->current_test_info()->name() +
                 std::string(".ppm"));
    }

    // Paints a magenta square over the picture behind the demo's back; it
    // stays until the demo draws again.
    void scribble() {
        Display* d = x.display();
        GC gc = XCreateGC(d, w, 0, nullptr);
        XSetForeground(d, gc, 0xff00ff);
        XFillRectangle(d, w, gc, 100, 100, 100, 100);
        XFreeGC(d, gc);
        XSync(d, False);
        ASSERT_EQ(x.grab(w).count(0xff00ff), 100 * 100);
    }

    void quit() {
        x.key(XK_Escape);
        EXPECT_EQ(program.wait(), 0);
    }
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
    quit();
    EXPECT_EQ(program.out(), usageLines);
    EXPECT_EQ(program.err(), "");
}

// Standard output into a pipe is held in a buffer until it fills: the usage
// lines must be flushed once printed, or they appear only when the demo ends
// normally, and not at all when it is killed.
TEST_F(Demo, UsageLinesReachAPipeWhileItRuns) {
    EXPECT_TRUE(program.printed(usageLines)) << "so far: '" << program.out() << "'";
    EXPECT_EQ(program.out(), usageLines);
    EXPECT_TRUE(program.running());
}

TEST_F(Demo, ButtonsTurnTheModelTenDegreesEach) {
    const struct {
        std::vector<int> buttons;
        Angles after;
    } steps[] = {
        {{}, start},
        {{1}, {52, 82, 112}},
        {{2}, {52, 92, 112}},
        {{3}, {52, 92, 122}},
        // Half round about y: here later faces lie behind earlier ones, which
        // only the depth test hides.
        {std::vector<int>(10, 2), {52, 192, 122}},
        {{1, 1, 1}, {82, 192, 122}}, // queued together
        {{3, 2, 3}, {82, 202, 142}},
    };
    Angles before = start;
    for (const auto& step : steps) {
        for (int b : step.buttons)
            x.button(b);
        if (!step.buttons.empty()) { // each turn shows a different picture
            const Expected was(before, 300, 300), now(step.after, 300, 300);
            int differ = 0;
            for (size_t i = 0; i < now.face.size(); i++)
                differ +=
                    was.face[i] != unsure && now.face[i] != unsure && was.face[i] != now.face[i];
            ASSERT_GT(differ, 1000);
        }
        expectpicture(step.after);
        before = step.after;
    }
    quit();
}

TEST_F(Demo, ThirtySixPressesComeFullCircle) {
    for (int i = 0; i < 36; i++)
        x.button(1);
    expectpicture({402, 82, 112});
    quit();
}

TEST_F(Demo, WheelAndExposeRedrawWithoutTurning) {
    expectpicture(start);
    for (int wheel : {4, 5}) {
        scribble();
        x.button(wheel);
        expectpicture(start);
    }
    scribble();
    XClearArea(x.display(), w, 0, 0, 0, 0, True); // exposes the whole window
    XSync(x.display(), False);
    expectpicture(start);
    quit();
}

TEST_F(Demo, KeysOtherThanEscapeDoNothing) {
    expectpicture(start);
    scribble();
    for (KeySym key : {XK_a, XK_space, XK_Return, XK_F1, XK_Left})
        x.key(key);
    // No redraw: the scribble stays while the demo sleeps on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(x.grab(w).count(0xff00ff), 100 * 100);
    EXPECT_TRUE(program.running());
    x.button(4); // and the angles are those of the start
    expectpicture(start);
    quit();
}

TEST_F(Demo, ResizingStretchesThePicture) {
    expectpicture(start);
    const struct { int width, height; } sizes[] = {{400, 200}, {150, 300}, {300, 300}};
    for (const auto& s : sizes) {
        x.resize(w, s.width, s.height);
        expectpicture(start, s.width, s.height);
    }
    x.resize(w, 400, 200);
    x.button(2); // the new viewport stays for the next turn
    expectpicture({42, 92, 112}, 400, 200);
    quit();
}

// Start-up failures: one message on standard error, status 1, and no usage.
TEST(DemoFailure, NeedsADisplayWithGLX) {
    const std::string nowhere = ":4093"; // no server listens there
    Display* d = XOpenDisplay(nowhere.c_str());
    ASSERT_EQ(d, nullptr) << nowhere << " has a server";
    xs::Xvfb noglx({"-extension", "GLX"});
    const struct {
        std::string display, message;
    } cases[] = {
        {"", "could not open display"}, // DISPLAY unset
        {nowhere, "could not open display"},
        {noglx.display(), "X server has no OpenGL GLX extension"},
    };
    for (const auto& c : cases) {
        xs::Program demo(xs::built("main"), c.display);
        EXPECT_EQ(demo.wait(), 1) << "on '" << c.display << "'";
        EXPECT_EQ(demo.err(), "main: " + c.message + "\n") << "on '" << c.display << "'";
        EXPECT_EQ(demo.out(), "") << "on '" << c.display << "'";
    }
}

} // namespace
