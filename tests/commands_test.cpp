// The keyboard commands, in-process: each key's change to the viewer settings
// and the volume, and whether it samples the cloud again. Every state the
// command is not meant to touch is checked to be unchanged.
#include <gtest/gtest.h>

#include "boxcorners.h"
#include "fractal/fractal.h"
#include "shell/shell.h"

#include <X11/keysym.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

namespace {

// Everything a command may change, apart from the cloud itself.
struct State {
    // The order of the fields matters: now() fills them by position, so a field added here needs
    // its value at the same place there.
    int pointstyle, pointsize;
    bool rotate, colourcycle, lighting, zooming;
    float angle;
    int colorcycle;
    double bounds[6];
    int lowcut, highcut, transparent, juliamode;
    point cube[8], zoomcube[8], zoommin, zoommax, zoomcenter;
};

// Copies the settings, which are globals, together with the parts of mdel a command may change.
// The test takes one copy before the key and one after it, so a setting that is not copied here is
// not checked.
State now() {
    State s{pointstyle,
            pointsize,
            should_rotate,
            should_colorcycle,
            uselighting,
            zooming,
            angle,
            colorcycle,
            {mdel.xmin, mdel.ymin, mdel.zmin, mdel.xmax, mdel.ymax, mdel.zmax},
            mdel.lowcut,
            mdel.highcut,
            mdel.transparent,
            mdel.juliamode,
            {},
            {},
            mdel.zoommin,
            mdel.zoommax,
            mdel.zoomcenter};
    // The arrays stay zeroed in the initialiser above, since an array cannot be initialised from
    // another one, and are copied corner by corner here.
    for (int k = 0; k < 8; k++)
        s.cube[k] = mdel.cube[k], s.zoomcube[k] = mdel.zoomcube[k];
    return s;
}

// Nine significant digits tell any two different floats apart, so equal text means equal
// coordinates. The point's other two members are not printed and so not compared.
std::string text(const point& p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%.9g %.9g %.9g)", double(p.x), double(p.y), double(p.z));
    return buf;
}

// All fields, one per line, so that a failure shows which ones differ.
std::string text(const State& s) {
    // The text below needs fewer than 400 characters even with the longest numbers. With more
    // fields the size must grow, or snprintf cuts the end off without a word and a difference
    // there goes unseen.
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "pointstyle %d\npointsize %d\nrotate %d\ncolourcycle %d\nlighting %d\n"
                  "zooming %d\nangle %.9g\ncolorcycle %d\nbounds %.17g %.17g %.17g %.17g %.17g "
                  "%.17g\nlowcut %d\nhighcut %d\ntransparent %d\njuliamode %d\n",
                  s.pointstyle, s.pointsize, s.rotate, s.colourcycle, s.lighting, s.zooming,
                  double(s.angle), s.colorcycle, s.bounds[0], s.bounds[1], s.bounds[2], s.bounds[3],
                  s.bounds[4], s.bounds[5], s.lowcut, s.highcut, s.transparent, s.juliamode);
    std::string t = buf;
    for (int k = 0; k < 8; k++)
        t += "cube " + std::to_string(k) + " " + text(s.cube[k]) + "\n";
    for (int k = 0; k < 8; k++)
        t += "zoomcube " + std::to_string(k) + " " + text(s.zoomcube[k]) + "\n";
    return t + "zoommin " + text(s.zoommin) + "\nzoommax " + text(s.zoommax) + "\nzoomcenter " +
           text(s.zoomcenter) + "\n";
}

// The selection box from lo to hi, corners in their order.
void select(State& s, point lo, point hi) {
    // The centre is left alone: a selection that is scaled keeps it, and callers that move the box
    // set it themselves.
    s.zoommin = lo, s.zoommax = hi;
    for (int k = 0; k < 8; k++)
        s.zoomcube[k] = boxcorner(k, lo, hi);
}

const float grid = startgrid, middle = grid / 2; // the start-up grid and its centre

void wholegrid(State& s) {
    select(s, {0, 0, 0, 0, 0}, {grid, grid, grid, 0, 0});
    s.zoomcenter = {middle, middle, middle, 0, 0};
}

// Shifts the two opposite corners and the centre, then rebuilds all eight corners from the two.
// There is no clamping to the grid: one step left of the whole grid gives x from -1 to 95.
void move(State& s, float dx, float dy, float dz) {
    auto add = [&](point p) { return point{p.x + dx, p.y + dy, p.z + dz, 0, 0}; };
    select(s, add(s.zoommin), add(s.zoommax));
    s.zoomcenter = add(s.zoomcenter);
}

void scale(State& s, float f) {
    // The factor is applied to the whole grid and not to the selection in s, so this fits a single
    // step from the start. For 0.9 half the side is 43.2, giving corners at 4.8 and 91.2. The
    // result is compared to nine digits, so it has to round as the command does.
    const float h = grid * f / 2; // from the whole grid
    const float lo = middle - h, hi = middle + h;
    select(s, {lo, lo, lo, 0, 0}, {hi, hi, hi, 0, 0});
}

// Bounds hold the three minima first and then the three maxima, hence the offset of 3.
void julia(State& s) {
    for (int i = 0; i < 3; i++)
        s.bounds[i] = juliamin, s.bounds[i + 3] = juliamax;
}

struct Case {
    const char* what;
    KeySym key;
    // Runs before the expected state is copied, so what it sets is expected to stay unless expect
    // changes it.
    std::function<void()> before;       // puts the viewer in the state to start from
    // Gets a copy of the state just before the key and edits what should differ; an empty function
    // says that the key changes nothing.
    std::function<void(State&)> expect; // the state the command should leave
    // Independent of whether a setting changes: F1 at its limit of 255 leaves the state alone but
    // still samples.
    bool resamples;
};

// Shown by its description: gtest would otherwise print the bytes of the
// object, padding and all.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

const auto nothing = [] {};

// The numbers rely on the start values: point size 10, so that o gives 9; low cut -1, so that F1
// gives 0; high cut 255, so that F4 gives 254.
const Case cases[] = {
    {"space starts the spin", XK_space, nothing, [](State& s) { s.rotate = true; }, false},
    {"space stops it", XK_space, [] { should_rotate = true; }, [](State& s) { s.rotate = false; },
     false},
    {"a makes points translucent", XK_a, nothing, [](State& s) { s.transparent = 1; }, true},
    {"a makes them opaque", XK_a, [] { mdel.transparent = 1; }, [](State& s) { s.transparent = 0; },
     true},
    {"c starts the colour cycle", XK_c, nothing, [](State& s) { s.colourcycle = true; }, false},
    {"j turns julia mode on", XK_j, nothing,
     [](State& s) {
         s.juliamode = 1;
         julia(s);
     },
     true},
    {"j turns it off, keeping the julia bounds and the selection", XK_j,
     [] {
         // Set directly, so the bounds are still those of the start-up. Expecting the julia bounds
         // below therefore shows that switching the mode off sets them too.
         mdel.juliamode = 1;
         mdel.translatezoomcube(3, 0, 0);
         zooming = true;
     },
     [](State& s) {
         s.juliamode = 0;
         julia(s);
     },
     true},
    {"l turns opaque drawing on", XK_l, nothing, [](State& s) { s.lighting = true; }, false},
    {"o makes points smaller", XK_o, nothing, [](State& s) { s.pointsize = 9; }, false},
    {"o stops at 1", XK_o, [] { pointsize = 1; }, [](State&) {}, false},
    {"p makes points larger", XK_p, nothing, [](State& s) { s.pointsize = 11; }, false},
    {"p has no upper limit", XK_p, [] { pointsize = 1000; }, [](State& s) { s.pointsize = 1001; },
     false},
    {"r draws cubes", XK_r, nothing, [](State& s) { s.pointstyle = 1; }, false},
    {"r goes from spheres back to points", XK_r, [] { pointstyle = 2; },
     [](State& s) { s.pointstyle = 0; }, false},
    {"Home moves the selection up z", XK_Home, nothing, [](State& s) { move(s, 0, 0, 1); }, false},
    {"End moves it down z", XK_End, nothing, [](State& s) { move(s, 0, 0, -1); }, false},
    {"Left", XK_Left, nothing, [](State& s) { move(s, -1, 0, 0); }, false},
    {"Right", XK_Right, nothing, [](State& s) { move(s, 1, 0, 0); }, false},
    {"Up", XK_Up, nothing, [](State& s) { move(s, 0, 1, 0); }, false},
    {"Down", XK_Down, nothing, [](State& s) { move(s, 0, -1, 0); }, false},
    {"Page Up shows and shrinks the selection", XK_Page_Up, nothing,
     [](State& s) {
         s.zooming = true;
         scale(s, 0.9f);
     },
     false},
    {"Page Down grows it and leaves it hidden", XK_Page_Down, nothing,
     [](State& s) { scale(s, 1.1f); }, false},
    {"Return zooms, hides and resets the selection", XK_Return,
     [] {
         zooming = true;
         mdel.translatezoomcube(24, 0, 0);
     },
     [](State& s) {
         s.zooming = false;
         // 24 of 96 grid units is a quarter of the region's width of 6, so x moves by 1.5, from -3
         // and 3 to -1.5 and 4.5. These values are exact in binary, which the comparison to 17
         // digits needs.
         s.bounds[0] = -1.5, s.bounds[3] = 4.5; // x moved by a quarter of the grid
         wholegrid(s);
     },
     true},
    {"Return with the selection untouched keeps the region", XK_Return, nothing, [](State&) {},
     true},
    {"Return keeps the region when the grown selection has reached infinity", XK_Return,
     [] {
         zooming = true;
         for (int i = 0; i < 1000; i++) // float overflows after some 930 steps of Page Down
             mdel.scalezoomcube(1.1f, 1.1f, 1.1f);
     },
     [](State& s) {
         // The bounds are not mentioned, so they must stay, while the selection is still hidden
         // and reset.
         s.zooming = false;
         wholegrid(s);
     },
     true},
    {"Return keeps the region when the new bounds pass the largest double", XK_Return,
     [] {
         // Here the selection itself stays finite as floats; it is the mapping onto a region 2e300
         // wide that overflows a double.
         mdel.xmin = -1e300, mdel.xmax = 1e300;
         for (int i = 0; i < 250; i++) // corners near -1e10 and 1e10
             mdel.scalezoomcube(1.1f, 1.1f, 1.1f);
     },
     [](State& s) { wholegrid(s); }, true},
    {"F1 raises the low cut", XK_F1, nothing, [](State& s) { s.lowcut = 0; }, true},
    {"F1 stops at 255", XK_F1, [] { mdel.lowcut = 255; }, [](State&) {}, true},
    {"F2 lowers the low cut", XK_F2, [] { mdel.lowcut = 7; }, [](State& s) { s.lowcut = 6; }, true},
    {"F2 stops at -1 and still samples", XK_F2, nothing, [](State&) {}, true},
    {"F3 raises the high cut", XK_F3, [] { mdel.highcut = 7; }, [](State& s) { s.highcut = 8; },
     true},
    {"F3 stops at 255", XK_F3, nothing, [](State&) {}, true},
    {"F4 lowers the high cut", XK_F4, nothing, [](State& s) { s.highcut = 254; }, true},
    {"F4 stops at -1", XK_F4, [] { mdel.highcut = -1; }, [](State&) {}, true},
    {"an unlisted letter does nothing", XK_b, nothing, [](State&) {}, false},
    {"an unlisted function key does nothing", XK_F5, nothing, [](State&) {}, false},
    {"upper-case A is not the a key's keysym", XK_A, nothing, [](State&) {}, false},
};

class Command : public testing::TestWithParam<Case> {
  protected:
    // The viewer's state is global and shared by the tests in this process, so both calls put it
    // back before each one, whatever the last test left.
    void SetUp() override {
        setdefaults();
        initvolume();
    }
};

TEST_P(Command, ChangesWhatItSays) {
    const Case& c = GetParam();
    c.before();
    // Must come after before() and ahead of the key, as the expected state is the starting one
    // with the edits of expect.
    State want = now();
    c.expect(want);
    // No real count is negative, so sampling shows even when it finds an empty cloud and sets 0.
    mdel.npoints = -1; // sampling always sets it
    handle_key_down(int(c.key));
    // Comparing the text rather than the structs lets gtest show the differing lines.
    EXPECT_EQ(text(now()), text(want)) << c.what;
    EXPECT_EQ(mdel.npoints != -1, c.resamples) << c.what;
}

// With no name generator given, gtest names the cases by their index, so inserting one renames
// those after it.
INSTANTIATE_TEST_SUITE_P(Keys, Command, testing::ValuesIn(cases));

// ---- sequences -------------------------------------------------------------

class Sequence : public Command {};

void press(KeySym key, int times = 1) {
    for (int i = 0; i < times; i++)
        handle_key_down(int(key));
}

// The start values in numbers: the other tests of the start-up
// configuration name them.
TEST_F(Sequence, StartValues) {
    EXPECT_EQ(pointstyle, 0);
    EXPECT_EQ(pointsize, 10);
    EXPECT_EQ(nsize, 96);
    EXPECT_FALSE(should_rotate || should_colorcycle || uselighting || zooming);
    EXPECT_EQ(angle, 0);
    EXPECT_EQ(colorcycle, 0);
    EXPECT_EQ(xpos, -48);
    EXPECT_EQ(ypos, -48);
    EXPECT_EQ(zpos, -192);
    const fractal& f = mdel;
    const double region[] = {f.xmin, f.ymin, f.zmin, f.xmax, f.ymax, f.zmax};
    // The first three are minima and the last three maxima.
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(region[k], k < 3 ? -3 : 3) << "bound " << k;
    EXPECT_TRUE(f.seedx == 0 && f.seedy == 0 && f.seedz == 0);
    EXPECT_TRUE(f.nx == 96 && f.ny == 96 && f.nz == 96);
    EXPECT_EQ(f.scale, -2.618);
    EXPECT_EQ(f.bailout, 1024);
    EXPECT_EQ(f.maxiter, 64);
    EXPECT_EQ(mdel.npoints, 857316);
    EXPECT_EQ(mdel.cube[5].x, 96);
    EXPECT_EQ(mdel.zoomcube[3].x, 0);
}

TEST_F(Sequence, PointSizeAndStyleWalks) {
    press(XK_o, 9);
    EXPECT_EQ(pointsize, 1);
    press(XK_o);
    EXPECT_EQ(pointsize, 1);
    press(XK_r, 3);
    EXPECT_EQ(pointstyle, 0);
}

TEST_F(Sequence, IterationWindowEmptiesTheCloud) {
    // The start-up orbits escape at iterations 4 to 31; 48 of them at 31.
    press(XK_F1, 31);
    // The low cut starts at -1, so 31 presses bring it to 30.
    EXPECT_EQ(mdel.lowcut, 30);
    EXPECT_EQ(mdel.npoints, 48);
    // The cut is now 31 and the points that escape at 31 go too: a point must escape above the low
    // cut to be kept.
    press(XK_F1);
    EXPECT_EQ(mdel.npoints, 0);
    press(XK_F1, 300);
    EXPECT_EQ(mdel.lowcut, 255);
    EXPECT_EQ(mdel.npoints, 0);
}

TEST_F(Sequence, HighCutNearTheBottom) {
    // Assigned without sampling; the cloud follows the high cut again from the next key press.
    mdel.highcut = 6;
    press(XK_F4);
    EXPECT_EQ(mdel.highcut, 5);
    EXPECT_EQ(mdel.npoints, 93720); // the escapes at iteration 4
    // At a high cut of 4 the escapes at 4 are gone as well, so this limit also excludes its own
    // value.
    press(XK_F4);
    EXPECT_EQ(mdel.npoints, 0);
    // Five presses are enough to get from 4 to -1; the others check that it stops there.
    press(XK_F4, 10);
    EXPECT_EQ(mdel.highcut, -1);
}

TEST_F(Sequence, JuliaTwiceKeepsItsBounds) {
    press(XK_j, 2);
    EXPECT_EQ(mdel.juliamode, 0);
    EXPECT_EQ(mdel.xmin, -2.5);
    EXPECT_EQ(mdel.zmax, 2.5);
}

TEST_F(Sequence, PageDownThenReturnZoomsOut) {
    press(XK_Page_Down);
    // Return below zooms by the selection even though it is hidden.
    EXPECT_FALSE(zooming);
    // Half the side grows from 48 to 52.8 around the centre at 48, giving -4.8 and 100.8.
    EXPECT_NEAR(mdel.zoommin.x, -4.8, 1e-5);
    EXPECT_NEAR(mdel.zoommax.x, 100.8, 1e-5);
    press(XK_Return);
    // One grid unit is 6 / 96 = 0.0625, so -4.8 maps to -3 - 0.3 = -3.3. The corners are floats,
    // hence the tolerance.
    EXPECT_NEAR(mdel.xmin, -3.3, 1e-6);
    EXPECT_NEAR(mdel.xmax, 3.3, 1e-6);
    EXPECT_EQ(mdel.zoommin.x, 0);
    EXPECT_EQ(mdel.zoomcube[5].x, grid);
}

// Zooming out too far leaves the region as it was, finite, and zooming still works.
TEST_F(Sequence, ZoomingOutTooFarKeepsTheRegionAndZoomingStillWorks) {
    press(XK_Page_Up);
    press(XK_Page_Down, 1000);
    // The second Return starts from the selection that the first one reset, and must keep the same
    // region and cloud.
    for (int i = 0; i < 2; i++) {
        press(XK_Return);
        const double bounds[] = {mdel.xmin, mdel.ymin, mdel.zmin, mdel.xmax, mdel.ymax, mdel.zmax};
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(bounds[k], k < 3 ? startmin : startmax)
                << "bound " << k << " after Return " << i;
        EXPECT_EQ(mdel.npoints, 857316) << "the start-up cloud again";
    }
    press(XK_Page_Up);
    press(XK_Return);
    // A single shrink gives 4.8 to 91.2, which maps to -2.7 and 2.7.
    EXPECT_NEAR(mdel.xmin, -2.7, 1e-6);
    EXPECT_NEAR(mdel.zmax, 2.7, 1e-6);
}

TEST_F(Sequence, PageUpMovesAndReturnZoomIn) {
    press(XK_Page_Up, 2);
    press(XK_Left, 4);
    EXPECT_TRUE(zooming);
    press(XK_Return);
    EXPECT_FALSE(zooming);
    // Two shrinks give 9.12 to 86.88; four steps left take 4 from both.
    const double step = (startmax - startmin) / startgrid; // one grid unit in fractal space
    // This comes to -3 + 0.0625 * 5.12 = -2.68, and the upper bound to 2.18.
    EXPECT_NEAR(mdel.xmin, startmin + step * (9.12 - 4), 1e-5);
    EXPECT_NEAR(mdel.xmax, startmin + step * (86.88 - 4), 1e-5);
    // Left moves along x alone, so y keeps the shrunken range and starts at -2.43.
    EXPECT_NEAR(mdel.ymin, startmin + step * 9.12, 1e-5);
    // The steps left had taken the centre to 44; Return puts it back at 48.
    EXPECT_EQ(mdel.zoomcenter.x, middle);
}

} // namespace
