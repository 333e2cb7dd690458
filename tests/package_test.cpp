// The programs where the Debian package installs them, run as a user runs
// them: each draws its first picture and quits on Escape (the follower with
// the viewer it starts), and without a display each says why and ends with
// status 1. scripts/test.sh runs it while
// the package is installed.
#include "programtest.h"

#include <X11/keysym.h>

#include <ostream>
#include <string>

namespace {

using namespace xs;

struct Installed {
    const char* path;
    const char* title; // of its window
    const char* out;   // standard output and error without a display
    const char* err;
};

void PrintTo(const Installed& p, std::ostream* os) {
    *os << p.path;
}

const Installed programs[] = {
    {"/usr/bin/foldscope", "OpenGL Animation", "\n\tcannot connect to x server\n\n", ""},
    {"/usr/bin/foldscope-demo", "main", "", "main: could not open display\n"},
};

// Pixels of some colour: neither program has drawn while its window holds
// only black, white or grey (the server's background).
int coloured(const Image& img) {
    return img.count([](uint32_t p) { return red(p) != green(p) || green(p) != blue(p); });
}

class InstalledProgram : public ProgramTest, public testing::WithParamInterface<Installed> {
  protected:
    InstalledProgram() : InstalledProgram(GetParam()) {}
    explicit InstalledProgram(const Installed& installed)
        : ProgramTest(installed.path, installed.title) {}
};

// The first picture, counted as the server sees it drawn, then compared once.
TEST_P(InstalledProgram, DrawsItsFirstPictureAndQuitsOnEscape) {
    ASSERT_TRUE(x.drawn(w, 1)) << "no first picture";
    EXPECT_GT(coloured(x.grab(w)), 1000) << "a first picture of nothing";
    x.key(XK_Escape);
    EXPECT_EQ(program.wait(), 0);
}

class WithoutADisplay : public testing::TestWithParam<Installed> {};

TEST_P(WithoutADisplay, TheInstalledProgramSaysWhyAndFails) {
    const Installed& installed = GetParam();
    Program program(installed.path, "");
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(program.out(), installed.out);
    EXPECT_EQ(program.err(), installed.err);
}

// The follower starts the viewer installed beside it, says where the viewer
// starts once it follows the viewer's keys, and ends with it on Escape.
class InstalledFollower : public ProgramTest {
  protected:
    InstalledFollower() : ProgramTest("/usr/bin/foldscope-follow", "OpenGL Animation") {}
};

TEST_F(InstalledFollower, StartsTheViewerBesideItAndEndsWithItOnEscape) {
    const std::string startline = "--min -3 -3 -3 --max 3 3 3 --lowcut -1 --highcut 255";
    ASSERT_TRUE(program.printed("\n")) << "no first line: " << program.err();
    ASSERT_TRUE(x.drawn(w, 1)) << "no first picture";
    x.key(XK_Escape);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(program.out(), startline + "\t" + startline + "\n");
}

const Installed follower[] = {
    {"/usr/bin/foldscope-follow", "", "", "foldscope-follow: cannot connect to the X server\n"}};

INSTANTIATE_TEST_SUITE_P(Package, InstalledProgram, testing::ValuesIn(programs));
INSTANTIATE_TEST_SUITE_P(Package, WithoutADisplay, testing::ValuesIn(programs));
INSTANTIATE_TEST_SUITE_P(Follower, WithoutADisplay, testing::ValuesIn(follower));

} // namespace
