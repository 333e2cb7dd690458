// The frame box and the selection box drawn in a real GL context: twelve
// lines in edge order, in the box's colour.
// Google Test before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "fractal.h"
#include "glwindow.h"

#include <array>
#include <vector>

namespace {

mandelbrot vol;

struct Line {
    std::array<float, 3> from, to;
    std::array<float, 4> colour;
};

// Draws through GL's feedback mode, with grid units mapped one to one onto
// window x and y and depth 0.5 - z / 200.
std::vector<Line> feedback(void (fractal::*draw)()) {
    std::vector<GLfloat> buf(4096);
    glFeedbackBuffer(GLsizei(buf.size()), GL_3D_COLOR, buf.data());
    glRenderMode(GL_FEEDBACK);
    (vol.*draw)();
    const int n = glRenderMode(GL_RENDER);
    std::vector<Line> lines;
    for (int i = 0; i < n;) {
        const GLfloat token = buf[i++];
        EXPECT_TRUE(token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) << token;
        Line l;
        l.from = {buf[i], buf[i + 1], buf[i + 2]};
        l.colour = {buf[i + 3], buf[i + 4], buf[i + 5], buf[i + 6]};
        l.to = {buf[i + 7], buf[i + 8], buf[i + 9]};
        i += 14;
        lines.push_back(l);
    }
    return lines;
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

    // The edges as corner pairs, the corner table's order.
    static void expectedges(const std::vector<Line>& lines, const point box[8],
                            std::array<float, 4> colour) {
        static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6},
                                         {6, 7}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        ASSERT_EQ(lines.size(), 12u);
        for (int e = 0; e < 12; e++) {
            const Line& l = lines[size_t(e)];
            const point& a = box[edges[e][0]];
            const point& b = box[edges[e][1]];
            EXPECT_NEAR(l.from[0], a.x, 1e-3) << "edge " << e;
            EXPECT_NEAR(l.from[1], a.y, 1e-3) << "edge " << e;
            EXPECT_NEAR(l.from[2], 0.5 - a.z / 200, 1e-4) << "edge " << e;
            EXPECT_NEAR(l.to[0], b.x, 1e-3) << "edge " << e;
            EXPECT_NEAR(l.to[1], b.y, 1e-3) << "edge " << e;
            EXPECT_NEAR(l.to[2], 0.5 - b.z / 200, 1e-4) << "edge " << e;
            for (int c = 0; c < 4; c++)
                EXPECT_FLOAT_EQ(l.colour[size_t(c)], colour[size_t(c)]);
        }
    }
};

TEST_F(BoxDraw, FrameBoxIsTwelveWhiteLines) {
    expectedges(feedback(&fractal::drawcube), vol.cube, {1, 1, 1, 1});
}

TEST_F(BoxDraw, SelectionBoxIsTwelveYellowLines) {
    vol.translatezoomcube(10, 5, 0);
    vol.scalezoomcube(0.5f, 0.5f, 0.5f);
    expectedges(feedback(&fractal::drawzoomcube), vol.zoomcube, {1, 1, 0, 1});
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
