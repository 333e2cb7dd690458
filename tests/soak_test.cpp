// Thousands of random key commands applied to the viewer's state, with its
// invariants checked after every one. The seed is printed on failure; set
// FOLDSCOPE_SOAK_SEED to replay a run.
#include <gtest/gtest.h>

#include "boxcorners.h"
#include "fractal/fractal.h"
#include "shell/shell.h"
#include "soakseed.h"

#include <X11/keysym.h>

#include <cmath>
#include <random>

namespace {

// Every command but Escape, and keys that are not commands.
const KeySym keys[] = {XK_space,   XK_a,         XK_c,    XK_j,    XK_l,         XK_o,     XK_p,
                       XK_r,       XK_Return,    XK_Home, XK_Left, XK_Up,        XK_Right, XK_Down,
                       XK_Page_Up, XK_Page_Down, XK_End,  XK_F1,   XK_F2,        XK_F3,    XK_F4,
                       XK_b,       XK_F5,        XK_Tab,  XK_A,    XK_Escape + 1};

void checkselection() {
    const point lo = mdel.zoommin, hi = mdel.zoommax, c = mdel.zoomcenter;
    for (int k = 0; k < 8; k++) {
        const point &p = mdel.zoomcube[k], want = boxcorner(k, lo, hi);
        ASSERT_EQ(p.x, want.x) << "corner " << k;
        ASSERT_EQ(p.y, want.y) << "corner " << k;
        ASSERT_EQ(p.z, want.z) << "corner " << k;
    }
    // The centre is carried along, not recomputed: it matches the midpoint up
    // to single-precision rounding of the box's extent.
    auto midpoint = [](float a, float b, float centre) {
        const double slack = 1e-6 * (std::fabs(a) + std::fabs(b)) + 1e-4;
        return std::fabs((double(a) + b) / 2 - centre) <= slack;
    };
    ASSERT_TRUE(midpoint(lo.x, hi.x, c.x) && midpoint(lo.y, hi.y, c.y) &&
                midpoint(lo.z, hi.z, c.z));
    ASSERT_TRUE(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z);
}

void checkcloud() {
    const int n = mdel.nx;
    ASSERT_GE(mdel.npoints, 0);
    ASSERT_LE(mdel.npoints, (n - 1) * (n - 1) * (n - 1));
    for (int i = 0; i < mdel.npoints; i++) {
        const point& p = mdel.points[i];
        ASSERT_TRUE(p.iter > mdel.lowcut && p.iter < mdel.highcut) << "record " << i;
        ASSERT_TRUE(p.x >= 1 && p.x < n && p.y >= 1 && p.y < n && p.z >= 1 && p.z < n)
            << "record " << i;
    }
}

void checkinvariants() {
    ASSERT_GE(mdel.lowcut, -1);
    ASSERT_LE(mdel.lowcut, 255);
    ASSERT_GE(mdel.highcut, -1);
    ASSERT_LE(mdel.highcut, 255);
    ASSERT_GE(pointsize, 1);
    ASSERT_TRUE(pointstyle >= 0 && pointstyle <= 2);
    ASSERT_TRUE(mdel.transparent == 0 || mdel.transparent == 1);
    ASSERT_TRUE(mdel.juliamode == 0 || mdel.juliamode == 1);
    ASSERT_TRUE(std::isfinite(mdel.xmin) && std::isfinite(mdel.xmax));
    checkselection();
    checkcloud();
}

TEST(Soak, RandomCommandsKeepTheStateSound) {
    const unsigned seed = soakseed(20261218u);
    SCOPED_TRACE("FOLDSCOPE_SOAK_SEED=" + std::to_string(seed));

    setdefaults();
    nsize = 32; // a coarse grid keeps each of the many samplings quick
    initvolume();
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, std::size(keys) - 1);
    for (int step = 0; step < 5000; step++) {
        const KeySym key = keys[pick(random)];
        handle_key_down(int(key));
        checkinvariants();
        if (HasFatalFailure()) {
            ADD_FAILURE() << "after step " << step << ", keysym 0x" << std::hex << key;
            return;
        }
    }
}

} // namespace
