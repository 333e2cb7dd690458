// The frame box and the selection box drawn in a real GL context: twelve
// lines in edge order, in the box's colour.
// Google Test before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "fractal/fractal.h"
#include "glwindow.h"

#include <array>
#include <vector>

namespace {

mandelbrot vol;

// What a box's drawing sends, caught in feedback mode, with grid units mapped
// one to one onto window x and y and depth 0.5 - z / 200.
std::vector<xs::Primitive> lines(void (fractal::*draw)()) {
    return xs::feedback([draw] { (vol.*draw)(); });
}

class BoxDraw : public testing::Test {
  protected:
    xs::GLWindow gl{200, 200};
    void SetUp() override {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 200, 0, 200, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        vol.init(-3, -3, -3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 96, 80, 64, -2.618, 1024, 64);
        vol.setcube();
        vol.setzoomcube();
    }

    // The edges as corner pairs: the edge order written out again, so that
    // the test checks the code's table rather than restate it.
    static void expectedges(const std::vector<xs::Primitive>& lines, const point box[8],
                            std::array<float, 4> colour) {
        static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6},
                                         {6, 7}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        ASSERT_EQ(lines.size(), 12u);
        for (int e = 0; e < 12; e++) {
            const xs::Primitive& l = lines[size_t(e)];
            ASSERT_TRUE(l.token == GL_LINE_TOKEN || l.token == GL_LINE_RESET_TOKEN)
                << "edge " << e << " is token " << l.token;
            for (int end = 0; end < 2; end++) {
                const xs::FeedbackVertex& v = l.vertices[size_t(end)];
                const point& p = box[edges[e][end]];
                EXPECT_NEAR(v.x, p.x, 1e-3) << "edge " << e << " end " << end;
                EXPECT_NEAR(v.y, p.y, 1e-3) << "edge " << e << " end " << end;
                EXPECT_NEAR(v.z, 0.5 - p.z / 200, 1e-4) << "edge " << e << " end " << end;
                const GLfloat got[4] = {v.r, v.g, v.b, v.a};
                for (int c = 0; c < 4; c++)
                    EXPECT_FLOAT_EQ(got[c], colour[size_t(c)]);
            }
        }
    }
};

TEST_F(BoxDraw, FrameBoxIsTwelveWhiteLines) {
    expectedges(lines(&fractal::drawcube), vol.cube, {1, 1, 1, 1});
}

TEST_F(BoxDraw, SelectionBoxIsTwelveYellowLines) {
    vol.translatezoomcube(10, 5, 0);
    vol.scalezoomcube(0.5f, 0.5f, 0.5f);
    expectedges(lines(&fractal::drawzoomcube), vol.zoomcube, {1, 1, 0, 1});
}

TEST_F(BoxDraw, LeavesItsColourCurrentAndNothingElseChanged) {
    GLfloat before[16], after[16], colour[4];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    const GLboolean depth = glIsEnabled(GL_DEPTH_TEST), blend = glIsEnabled(GL_BLEND);
    vol.drawzoomcube();
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1);
    EXPECT_EQ(colour[1], 1);
    EXPECT_EQ(colour[2], 0);
    EXPECT_EQ(colour[3], 1);
    vol.drawcube();
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[2], 1);
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(before[i], after[i]);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), depth);
    EXPECT_EQ(glIsEnabled(GL_BLEND), blend);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(BoxDraw, PixelsOfTheFrameBox) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glTranslatef(50.5f, 50.5f, 0); // pixel centres
    vol.drawcube();
    xs::Image img = gl.back();
    // Seen straight down z the box is the 96 by 80 rectangle from (50, 50).
    const uint32_t white = 0xffffff;
    EXPECT_EQ(img.at(50 + 48, 199 - 50), white);  // bottom edge
    EXPECT_EQ(img.at(50 + 48, 199 - 130), white); // top edge
    EXPECT_EQ(img.at(50, 199 - 90), white);       // left edge
    EXPECT_EQ(img.at(50 + 96, 199 - 90), white);  // right edge
    EXPECT_EQ(img.at(50 + 48, 199 - 90), 0u);     // inside stays black
    EXPECT_EQ(img.count(white), img.count([](uint32_t p) { return p != 0; }));
}

} // namespace
