// Whole frames drawn by the renderer into the viewer's own window and GL
// state, with small hand-made clouds, read back from the window.
// Google Test before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "fractal/fractal.h"
#include "render/palette.h"
#include "render/render.h"
#include "shell/shell.h"
#include "fractal/start.h"
#include "xsession.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

namespace {

const uint32_t black = 0, white = 0xffffff, yellow = 0xffff00;

uint32_t colour(int r, int g, int b) {
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Palette entry k as blended onto black with alpha a.
uint32_t shown(int k, int a = 255) {
    auto scaled = [a](int c) { return int(std::lround(c * a / 255.0)); };
    const uint8_t* c = &cMap[3 * size_t(k)];
    return colour(scaled(c[0]), scaled(c[1]), scaled(c[2]));
}

// The pixels for which pred holds and the rectangle around them.
struct Extent {
    int n = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

Extent extent(const xs::Image& img, const std::function<bool(uint32_t)>& pred) {
    Extent e;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            if (pred(img.at(x, y))) {
                e.n++;
                e.left = std::min(e.left, x), e.right = std::max(e.right, x);
                e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
            }
    return e;
}

bool boxes(uint32_t p) {
    return p == black || p == white || p == yellow;
}

class Frame : public testing::Test {
  protected:
    // One viewer window and context for the whole program, as start-up makes
    // them. X errors on its connection are recorded, and every test checks
    // that the viewer's code raised none.
    static void SetUpTestSuite() {
        xs::recorderrors();
        setdefaults();
        CreateWindow(640, 480);
        setup_opengl(640, 480);
        setallcolors();
        XSync(dpy, False);
    }

    xs::Client x{xs::display()};

    // The start-up settings and grid, with an empty cloud.
    void SetUp() override {
        EXPECT_EQ(xs::takeerrors(dpy), "") << "X errors before this test, start-up included";
        setdefaults();
        x.resize(win, 640, 480);
        grid(startgrid);
    }

    void TearDown() override {
        EXPECT_EQ(xs::takeerrors(dpy), "");
        EXPECT_EQ(x.errors(), "");
    }

    static void grid(int n) {
        mdel.init(startmin, startmin, startmin, startmax, startmax, startmax, startseed, startseed,
                  startseed, 0, 0, 0, n, n, n, startscale, startbailout, startmaxiter);
        mdel.setcube();
        mdel.setzoomcube();
        mdel.npoints = 0;
    }

    static void cloud(std::initializer_list<point> records) {
        mdel.npoints = 0;
        for (const point& p : records)
            mdel.points[mdel.npoints++] = p;
    }

    // A record in the middle of the start-up grid, on the line of sight.
    static point middle(int iter, int a = 255) { return {48, 48, 48, uint8_t(a), uint8_t(iter)}; }

    xs::Image frame() {
        draw_screen();
        glFinish();
        EXPECT_EQ(xs::takeerrors(dpy), "") << "X errors while drawing a frame";
        return x.grab(win);
    }
};

TEST_F(Frame, EmptyCloudShowsTheBoxesAlone) {
    xs::Image img = frame();
    ASSERT_EQ(img.width, 640);
    EXPECT_EQ(img.count(boxes), 640 * 480);
    EXPECT_EQ(img.count(yellow), 0);
    // The front face of the frame box spans half the width and two thirds of
    // the height, centred.
    const Extent e = extent(img, [](uint32_t p) { return p == white; });
    EXPECT_GT(e.n, 1000);
    EXPECT_NEAR(e.left, 160, 1);
    EXPECT_NEAR(e.right, 480, 1);
    EXPECT_NEAR(e.top, 80, 1);
    EXPECT_NEAR(e.bottom, 400, 1);

    zooming = true;
    mdel.scalezoomcube(0.9f, 0.9f, 0.9f);
    img = frame();
    EXPECT_EQ(img.count(boxes), 640 * 480);
    EXPECT_GT(img.count(yellow), 500);
    EXPECT_GT(img.count(white), 1000);

    zooming = false;
    EXPECT_EQ(frame().count(yellow), 0);
}

// A record of alpha a adds its colour times a / 255 to the black background;
// the palette index is (iter + colorcycle) mod 255.
TEST_F(Frame, OneRecordShowsItsPaletteColour) {
    const struct {
        int iter, colorcycle, a;
        bool uselighting;
        uint32_t expected;
    } cases[] = {
        {145, 0, 255, false, colour(56, 112, 68)},
        {40, 0, 255, false, colour(252, 0, 0)},
        {2, 254, 255, false, colour(0, 0, 168)},    // entry 1
        {10, 250, 255, false, colour(168, 0, 168)}, // entry 5
        {1, 254, 255, false, black},                // entry 0, never 255
        {255, 254, 255, false, black},              // entry 254
        {145, 0, 16, false, colour(4, 7, 4)},
        {15, 0, 16, false, colour(16, 16, 16)},
        {145, 0, 16, true, colour(56, 112, 68)},
        {40, 0, 16, true, colour(252, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "iter " << c.iter << " colorcycle " << c.colorcycle
                                        << " alpha " << c.a << " uselighting " << c.uselighting);
        cloud({middle(c.iter, c.a)});
        colorcycle = c.colorcycle;
        uselighting = c.uselighting;
        const xs::Image img = frame();
        EXPECT_EQ(img.at(320, 240), c.expected);
        // A 10-pixel point and nothing else but the frame box.
        const int drawn = c.expected == black ? 0 : 100;
        EXPECT_EQ(img.count([](uint32_t p) { return !boxes(p); }), drawn);
        if (drawn) {
            EXPECT_EQ(img.count(c.expected), drawn);
        }
    }
}

// The depth test discards a later record at the same place, whatever the alpha.
TEST_F(Frame, FirstOfOverlappingRecordsWins) {
    for (int a : {255, 16}) {
        cloud({middle(40, a), middle(2, a)});
        EXPECT_EQ(frame().at(320, 240), shown(40, a)) << "alpha " << a;
        cloud({middle(2, a), middle(40, a)});
        EXPECT_EQ(frame().at(320, 240), shown(2, a)) << "alpha " << a;
    }
}

TEST_F(Frame, PointSize) {
    cloud({middle(145)});
    for (int size : {1, 2, 3, 10, 17}) {
        pointsize = size;
        const Extent e = extent(frame(), [](uint32_t p) { return p == colour(56, 112, 68); });
        EXPECT_EQ(e.n, size * size) << "size " << size;
        EXPECT_EQ(e.width(), size) << "size " << size;
        EXPECT_NEAR(e.left + e.right, 640, 1) << "size " << size;
    }
}

// Each frame shows the offset from before its step; 254 is followed by 0.
TEST_F(Frame, ColourCycleStepsAfterTheCloudAndWraps) {
    cloud({middle(2)});
    colorcycle = 253;
    should_colorcycle = true;
    const int entries[] = {0, 1, 2, 3}, after[] = {254, 0, 1, 2};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(frame().at(320, 240), shown(entries[i])) << "frame " << i;
        EXPECT_EQ(colorcycle, after[i]) << "frame " << i;
    }
    should_colorcycle = false;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(frame().at(320, 240), shown(4));
        EXPECT_EQ(colorcycle, 2);
    }
}

// The camera translation followed by a turn of angle degrees about (1, 1, 1).
void expectmodelview(double degrees) {
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a), u = 1 / std::sqrt(3.0);
    const double t[3] = {-48, -48, -192};
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int row = 0; row < 3; row++) {
        for (int col = 0; col < 3; col++) {
            // Rodrigues: c I + s [u]x + (1 - c) u u^T, with u = (1, 1, 1) / sqrt 3.
            const double cross = row == col ? 0 : ((col - row + 3) % 3 == 1 ? -u : u);
            const double r = (row == col ? c : 0) + s * cross + (1 - c) * u * u;
            EXPECT_NEAR(m[4 * col + row], r, 1e-5) << "angle " << degrees;
        }
        EXPECT_NEAR(m[12 + row], t[row], 1e-5);
    }
}

// Each frame shows the angle from before its step; 360 is followed by 0.
TEST_F(Frame, SpinStepsAfterTheTurnAndWraps) {
    angle = 358;
    should_rotate = true;
    const float shows[] = {358, 359, 360, 0, 1}, after[] = {359, 360, 0, 1, 2};
    for (int i = 0; i < 5; i++) {
        frame();
        expectmodelview(shows[i]);
        EXPECT_EQ(angle, after[i]) << "frame " << i;
    }
    should_rotate = false;
    frame();
    expectmodelview(2);
    EXPECT_EQ(angle, 2);
}

// A third of a turn about the frame box's diagonal carries grid x into grid y:
// a record 20 units along x from the middle moves from right of the centre to
// above it.
TEST_F(Frame, TurnsAboutTheFrameBoxDiagonal) {
    cloud({{68, 48, 48, 255, 145}});
    const float offset = 20.f / 144 * 320; // pixels from the centre at the middle's depth
    for (float degrees : {0.f, 120.f, 240.f}) {
        angle = degrees;
        const Extent e = extent(frame(), [](uint32_t p) { return p == colour(56, 112, 68); });
        ASSERT_EQ(e.n, 100) << "angle " << degrees;
        const float x = float(e.left + e.right + 1) / 2 - 320,
                    y = 240 - float(e.top + e.bottom + 1) / 2;
        if (degrees == 0) {
            EXPECT_NEAR(x, offset, 1);
            EXPECT_NEAR(y, 0, 1);
        } else if (degrees == 120) {
            EXPECT_NEAR(x, 0, 1);
            EXPECT_NEAR(y, offset, 1);
        } else { // into z: towards the eye, on the line of sight
            EXPECT_NEAR(x, 0, 1);
            EXPECT_NEAR(y, 0, 1);
        }
    }
}

// Cubes and spheres one grid unit across, seen from six units away; the point
// size only changes plain points. Each style shows on the next frame.
TEST_F(Frame, PointStyles) {
    grid(4);
    cloud({{2, 2, 2, 255, 3}}); // cyan, told from the white frame box by its red
    xpos = ypos = -2;
    zpos = -8;
    auto shape = [](uint32_t p) { return p != black && xs::red(p) == 0; };
    for (int style : {0, 1, 2, 0, 2, 1}) {
        pointstyle = style;
        for (int size : {1, 10}) {
            SCOPED_TRACE(testing::Message() << "style " << style << " size " << size);
            pointsize = size;
            const Extent e = extent(frame(), shape);
            EXPECT_NEAR(e.left + e.right, 640, 2);
            EXPECT_NEAR(e.top + e.bottom, 480, 2);
            const double fill = double(e.n) / (e.width() * e.height());
            if (style == 0) {
                EXPECT_EQ(e.n, size * size);
            } else if (style == 1) { // the front face, 1 / 5.5 of the half-width
                EXPECT_NEAR(e.width(), 58, 1.5);
                EXPECT_NEAR(e.height(), 58, 1.5);
                EXPECT_GT(fill, 0.98);
            } else { // a disc seen under 0.5 / 6
                EXPECT_NEAR(e.width(), 53, 2);
                EXPECT_NEAR(e.height(), 53, 2);
                EXPECT_NEAR(fill, M_PI / 4, 0.05);
            }
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The viewport follows the window; the projection stays, so the picture
// stretches with it.
TEST_F(Frame, ViewportFollowsTheWindow) {
    cloud({middle(145)});
    const struct { int width, height; } sizes[] = {{320, 240}, {320, 480}, {800, 300}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << " by " << s.height);
        x.resize(win, s.width, s.height);
        const xs::Image img = frame();
        ASSERT_EQ(img.width, s.width);
        EXPECT_EQ(wa.width, s.width);
        EXPECT_EQ(wa.height, s.height);
        GLint view[4];
        glGetIntegerv(GL_VIEWPORT, view);
        EXPECT_EQ(view[2], s.width);
        EXPECT_EQ(view[3], s.height);
        const Extent point = extent(img, [](uint32_t p) { return p == colour(56, 112, 68); });
        EXPECT_EQ(point.n, 100);
        EXPECT_NEAR(point.left + point.right, s.width, 1);
        EXPECT_NEAR(point.top + point.bottom, s.height, 1);
        const Extent box = extent(img, [](uint32_t p) { return p == white; });
        EXPECT_NEAR(box.left, s.width / 4.0, 1);
        EXPECT_NEAR(box.right, s.width * 3 / 4.0, 1);
        EXPECT_NEAR(box.top, s.height / 6.0, 1);
        EXPECT_NEAR(box.bottom, s.height * 5 / 6.0, 1);
    }
}

} // namespace
