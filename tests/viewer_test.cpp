// The real viewer under Xvfb, driven as a person drives it: key presses into
// its window, pictures read back from it, its output and exit status.
#include "programtest.h"

#include <X11/keysym.h>

#include <algorithm>

namespace {

using namespace xs;

const uint32_t white = 0xffffff, yellow = 0xffff00;

bool cloudpixel(uint32_t p) {
    return p != 0 && p != white && p != yellow;
}
int cloud(const Image& img) {
    return img.count(cloudpixel);
}

// Cloud pixels with no channel near full intensity. Opaque points add up to
// saturated colours; translucent ones leave the thin parts of the cloud dim.
int faint(const Image& img) {
    return img.count([](uint32_t p) {
        return cloudpixel(p) && std::max({red(p), green(p), blue(p)}) < 160;
    });
}

class Viewer : public ProgramTest {
  protected:
    Viewer() : ProgramTest(built("foldscope"), "OpenGL Animation") {}

    // The first picture: the viewer draws the start-up cloud in its frame
    // once it has sampled it, and the same picture every frame after.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
        ASSERT_TRUE(x.drawn(w, 1)) << "no first frame";
        first = x.grab(w);
        ASSERT_GT(cloud(first), 10000) << "no cloud in the first frame";
    }

    void TearDown() override {
        ProgramTest::TearDown();
        if (HasFailure() && w)
            x.grab(w).save(
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                ".ppm");
    }

    void press(KeySym key, int times = 1, bool shifted = false) {
        for (int i = 0; i < times; i++)
            x.key(key, shifted);
    }

    // The picture once the viewer has handled every key pressed so far. It
    // asks the server for its window's size at the start of each frame, so
    // once one of its pictures has come in, the next frame's question brings
    // every key pressed before into its queue: the frame after that handles
    // them all. One frame more, and the picture is not one that compiled a
    // display list (compiling can draw a colour step away from the replays).
    // A viewer that stopped drawing is not waited for again.
    Image settled() {
        if (!stopped && !x.frames(w, 4)) {
            stopped = true;
            ADD_FAILURE() << "the viewer stopped drawing";
        }
        return x.grab(w);
    }

    Image first;
    bool stopped = false;
};

TEST_F(Viewer, OpensItsWindowAndShowsTheCloudInItsFrame) {
    EXPECT_EQ(x.title(w), "OpenGL Animation");
    XWindowAttributes wa = x.attributes(w);
    EXPECT_EQ(wa.x, 0);
    EXPECT_EQ(wa.y, 0);
    EXPECT_EQ(wa.width, 640);
    EXPECT_EQ(wa.height, 480);
    EXPECT_EQ(wa.border_width, 0);
    EXPECT_EQ(wa.all_event_masks, KeyPressMask) << "the viewer selects key presses only";

    // The white frame box encloses the coloured cloud.
    int left = 640, right = 0, top = 480, bottom = 0;
    for (int y = 0; y < first.height; y++)
        for (int xx = 0; xx < first.width; xx++)
            if (first.at(xx, y) == white) {
                left = std::min(left, xx), right = std::max(right, xx);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_LT(left, right);
    for (int y = 0; y < first.height; y++)
        for (int xx = 0; xx < first.width; xx++)
            if (cloudpixel(first.at(xx, y))) {
                ASSERT_TRUE(xx >= left && xx <= right && y >= top && y <= bottom)
                    << "cloud pixel outside the frame at " << xx << "," << y;
            }
    EXPECT_TRUE(program.running());
}

bool dim(const Image& i) {
    return faint(i) > cloud(i) / 10;
}

TEST_F(Viewer, TransparencyDimsTheCloudAndOpaqueDrawingOverridesIt) {
    EXPECT_LT(faint(first), cloud(first) / 100);
    press(XK_a);
    EXPECT_TRUE(dim(settled()));
    press(XK_l);
    EXPECT_TRUE(settled().pixels == first.pixels) << "opaque drawing differs from the opaque cloud";
}

TEST_F(Viewer, ShiftedLetterGivesTheSameCommand) {
    press(XK_a, 1, true);
    EXPECT_TRUE(dim(settled()));
}

TEST_F(Viewer, EmptyWindowLeavesTheFrameAndTheSelectionShowsInYellow) {
    press(XK_F1, 32); // the start-up orbits escape at iterations 4 to 31
    const Image empty = settled();
    EXPECT_EQ(cloud(empty), 0);
    EXPECT_GT(empty.count(white), 500);
    EXPECT_EQ(empty.count(yellow), 0);

    press(XK_Page_Up);
    EXPECT_GT(settled().count(yellow), 500);

    // Closer to the bounded middle, orbits escape later: zooming in brings
    // points inside the window again.
    press(XK_Return);
    const Image zoomed = settled();
    EXPECT_EQ(zoomed.count(yellow), 0);
    EXPECT_GT(cloud(zoomed), 0);
}

TEST_F(Viewer, ZoomingInAndOut) {
    press(XK_F1, 11); // keep the orbits that escape after iteration 10
    const int start = cloud(settled());
    ASSERT_GT(start, 0);
    ASSERT_LT(start, cloud(first) / 3);

    // Orbits near the bounded middle escape late: a closer look keeps more.
    press(XK_Page_Up, 3);
    press(XK_Return);
    const Image in = settled();
    EXPECT_EQ(in.count(yellow), 0);
    EXPECT_GT(cloud(in), start * 3 / 2);

    // Two larger selections take the view out beyond the start-up region.
    for (int i = 0; i < 2; i++) {
        press(XK_Page_Down, 6);
        press(XK_Return);
    }
    EXPECT_LT(cloud(settled()), start / 2);
}

TEST_F(Viewer, PointStylesCycleBackToPoints) {
    press(XK_F1, 26); // a small cloud: the software rasteriser draws spheres slowly
    const Image points = settled();
    ASSERT_LT(cloud(points), 20000);
    ASSERT_GT(cloud(points), 0);
    // A cube one grid unit across covers less than a point of ten pixels.
    press(XK_r);
    const Image cubes = settled();
    EXPECT_LT(cloud(cubes), cloud(points));
    EXPECT_GT(cloud(cubes), 0);
    press(XK_r);
    const Image spheres = settled();
    EXPECT_FALSE(spheres.pixels == cubes.pixels);
    EXPECT_GT(cloud(spheres), 0);
    press(XK_r);
    EXPECT_TRUE(settled().pixels == points.pixels);
}

TEST_F(Viewer, EscapeEndsAtOnceWithPressesWaiting) {
    press(XK_Escape);
    press(XK_j);
    press(XK_F1, 5);
    // By the fourth frame from here every key has been handled (settled): a
    // viewer that draws it did not end on Escape.
    ASSERT_FALSE(x.frames(w, 4)) << "still drawing after Escape";
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(program.out(), "");
}

// ---- failed start-up ---------------------------------------------------------

TEST(ViewerStartUp, WithoutADisplay) {
    Program p(built("foldscope"), "");
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.out(), "\n\tcannot connect to x server\n\n");
}

TEST(ViewerStartUp, WithoutGLX) {
    Xvfb plain({"-extension", "GLX"});
    Program p(built("foldscope"), plain.display());
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.out(), "\n\tno matching visual\n\n");
}

} // namespace
