// foldscope-follow run as a user runs it, under Xvfb: it starts the viewer
// beside it, the viewer is driven with real key presses, and the exporter,
// run with the options the follower printed last, must write the cloud that
// the viewer draws. The check shares nothing with the follower but the
// exporter's command line: the exported cloud, read back by meshio, is drawn
// in this process by the viewer's own renderer in a window of the same size,
// and the two pictures must be the same, pixel for pixel. Also: keys into
// another window count for neither, the follower ends with the viewer and
// its status, and a viewer that cannot start is reported.
#include "programtest.h"

#include "fractal/fractal.h"
#include "render/palette.h"
#include "render/render.h"
#include "shell/shell.h"
// After the shell, whose command table's type its command would hide.
#include "exporterrun.h"
#include "plyread.h"

#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace xs;

// The line the follower prints first: the viewer's start-up region and
// window, for the cloud on screen and for the untouched selection alike.
const std::string startline = "--min -3 -3 -3 --max 3 3 3 --lowcut -1 --highcut 255\t"
                              "--min -3 -3 -3 --max 3 3 3 --lowcut -1 --highcut 255";

// The programs run on a server of their own: this process draws in a window
// on the test's display, which the viewer's window would otherwise cover.
const std::string& programsdisplay() {
    static const Xvfb server;
    return server.display();
}

std::vector<std::string> words(const std::string& text, char apart) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, apart);)
        all.push_back(word);
    return all;
}

// The first process that pid's main thread started, as the system tells;
// -1 for none.
pid_t childof(pid_t pid) {
    const std::string task = std::to_string(pid);
    pid_t child = -1;
    std::ifstream("/proc/" + task + "/task/" + task + "/children") >> child;
    return child;
}

// The region that a line's options name, read as the exporter reads them.
struct region {
    double lo[3], hi[3];
};

region regionof(const std::string& options) {
    const std::vector<std::string> w = words(options, ' ');
    region r{};
    for (size_t i = 0; i < w.size(); i++) {
        if (w[i] == "--min" || w[i] == "--max")
            for (int a = 0; a < 3; a++)
                (w[i] == "--min" ? r.lo : r.hi)[a] = std::strtod(w.at(i + 1 + a).c_str(), nullptr);
    }
    return r;
}

// The grid index of a coordinate on an axis of startgrid steps from lo to hi,
// where that is whole and the coordinate lies exactly where the sampler
// places it; else -1.
int gridindex(double lo, double hi, double at) {
    const double i = std::round((at - lo) / (hi - lo) * startgrid);
    return gridtospace(lo, hi, i, startgrid) == at ? int(i) : -1;
}

struct press {
    KeySym key;
    int times;
};

// How the viewer draws its points, as the keys have set it.
struct look {
    bool translucent; // a
    int pointsize;    // o and p
};

class Follow : public ProgramTest {
  protected:
    Follow() : ProgramTest(built("foldscope-follow"), "OpenGL Animation", {}, programsdisplay()) {}

    // A window for this process's own drawing, made as the viewer's start-up
    // makes its own, with the palette; and a connection to read it back.
    static void SetUpTestSuite() {
        setdefaults();
        CreateWindow(640, 480);
        setup_opengl(640, 480);
        setallcolors();
        here = new Client(display());
    }
    static void TearDownTestSuite() { delete here; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
        std::string pattern = (fs::temp_directory_path() / "foldscope-follow-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work = pattern;
    }

    // A viewer left running by a failed test would draw on until the last
    // test: it is ended through its window, and the follower with it.
    void TearDown() override {
        if (program.running()) {
            XKillClient(x.display(), w);
            XSync(x.display(), False);
            program.wait();
        }
        ProgramTest::TearDown();
        if (HasFailure()) std::fprintf(stderr, "the follower's errors: %s", program.err().c_str());
        fs::remove_all(work);
    }

    // The lines the follower has printed so far.
    std::vector<std::string> lines() {
        program.gather();
        const std::string& out = program.out();
        return words(out.substr(0, out.rfind('\n') + 1), '\n');
    }
    // A field of the line printed last: 0 the cloud on screen, 1 the selection.
    std::string last(int field) { return words(lines().back(), '\t').at(size_t(field)); }

    // Presses the keys and waits until the viewer has handled them: once one
    // of its pictures has come in, the next frame's question for its window's
    // size brings every key pressed before into its queue, and the frame
    // after that handles them all (viewer_test's settled). Then the follower,
    // which waits for nothing but its events and its output's reader, has
    // handled them once it sleeps on with its output read. It must have
    // printed a line for each key that samples again or changes the
    // selection box's region: newlines of them, when known.
    void keys(const std::vector<press>& presses, int newlines = -1) {
        const size_t before = lines().size();
        for (const press& p : presses)
            for (int i = 0; i < p.times; i++)
                x.key(p.key);
        ASSERT_TRUE(x.frames(w, 4)) << "the viewer stopped drawing";
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        do
            program.gather();
        while (!x.idle(program, 100ms) && std::chrono::steady_clock::now() < until);
        ASSERT_TRUE(x.idle(program, 0ms)) << "the follower did not settle";
        if (newlines >= 0) {
            EXPECT_EQ(lines().size(), before + size_t(newlines));
        }
    }

    // The cloud that the exporter writes with these options, read back.
    cloud exported(const std::string& options) {
        args line = words(options, ' ');
        line.insert(line.end(), {"-q", "-o", "cloud.ply"});
        const launch::Owned out(
            open((work / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        const launch::Ended end =
            launch::Process(command(exporter(line), work, out.get(), out.get())).wait();
        EXPECT_EQ(end.status, 0) << options << ": " << slurp(work / "out");
        return readply(work / "cloud.ply", work);
    }

    // A cloud of the region drawn here as the viewer draws its own: every
    // point at its grid index, in the viewer's start-up view.
    static Image drawhere(const cloud& c, const region& r, look l) {
        setdefaults();
        pointsize = l.pointsize;
        mdel.init(r.lo[0], r.lo[1], r.lo[2], r.hi[0], r.hi[1], r.hi[2], startseed, startseed,
                  startseed, 0, 0, 0, startgrid, startgrid, startgrid, startscale, startbailout,
                  startmaxiter);
        mdel.setcube();
        mdel.setzoomcube();
        mdel.npoints = int(c.count);
        int offgrid = 0;
        for (size_t i = 0; i < size_t(c.count); i++) {
            int at[3];
            for (int a = 0; a < 3; a++) {
                at[a] = gridindex(r.lo[a], r.hi[a], c.xyz[3 * i + size_t(a)]);
                offgrid += at[a] < 0;
            }
            mdel.points[i] = {float(at[0]), float(at[1]), float(at[2]),
                              uint8_t(l.translucent ? 16 : 255), c.rgbi[3][i]};
        }
        EXPECT_EQ(offgrid, 0) << "exported coordinates off the grid";
        draw_screen();
        glFinish();
        return here->grab(win);
    }

    // The viewer's picture against the cloud that the exporter writes with
    // the options.
    void expectdrawn(const std::string& options, look l, const char* what) {
        SCOPED_TRACE(what);
        const Image shown = x.grab(w), drawn = drawhere(exported(options), regionof(options), l);
        EXPECT_GT(drawn.count([](uint32_t p) { return p != 0 && p != 0xffffff; }), 5000)
            << "too small a cloud to tell clouds apart";
        int differ = 0;
        for (size_t i = 0; i < shown.pixels.size() && i < drawn.pixels.size(); i++)
            differ += shown.pixels[i] != drawn.pixels[i];
        EXPECT_TRUE(shown.width == drawn.width && shown.height == drawn.height && differ == 0)
            << differ << " pixels differ from the export of " << options;
        if (!HasFailure()) return;
        shown.save(std::string("follow-viewer-") + what + ".ppm");
        drawn.save(std::string("follow-exported-") + what + ".ppm");
    }

    static Client* here; // this process's connection to its own window
    fs::path work;       // the exporter's directory
};

Client* Follow::here = nullptr;

TEST_F(Follow, TheLastLineExportsTheCloudTheViewerDraws) {
    ASSERT_TRUE(program.printed("\n")) << "no first line";
    EXPECT_EQ(lines(), std::vector<std::string>{startline});

    // The iteration window to 8..255, at both limits of F3 and F2's way
    // back, and translucent points; then a zoom into a shrunk, moved box.
    keys({{XK_F1, 10}, {XK_F2, 1}, {XK_F4, 4}, {XK_F3, 5}, {XK_a, 1}}, 21);
    keys({{XK_Page_Up, 3}, {XK_Left, 6}, {XK_Up, 4}, {XK_Home, 2}, {XK_Return, 1}}, 16);
    expectdrawn(last(0), {true, 10}, "zoomed-in");

    // Julia mode, and a zoom out of a grown, moved box.
    keys({{XK_j, 1}, {XK_Page_Down, 2}, {XK_Down, 3}, {XK_End, 1}, {XK_Return, 1}}, 8);

    // The zoom-out limit: a box grown past the largest float covers the
    // region as it is, and Return keeps it.
    const std::string region = last(0);
    keys({{XK_Page_Up, 1}, {XK_Page_Down, 1000}});
    EXPECT_EQ(last(1), region);
    keys({{XK_Return, 1}}, 1);
    EXPECT_EQ(last(0), region);

    // Opaque points of one pixel, which add up to white nowhere, thinned to
    // the late escapes, and a box grown and moved while hidden: the cloud on
    // screen, then the region inside the box, which Return samples.
    keys({{XK_o, 9}, {XK_a, 1}, {XK_F1, 20}, {XK_Page_Down, 2}, {XK_Right, 5}, {XK_End, 3}}, 31);
    const std::string selected = last(1);
    expectdrawn(last(0), {false, 1}, "before-return");
    keys({{XK_Return, 1}}, 1);
    EXPECT_EQ(last(0), selected);
    expectdrawn(selected, {false, 1}, "selected");

    for (const std::string& line : lines())
        EXPECT_TRUE(line.find("inf") == std::string::npos && line.find("nan") == std::string::npos)
            << line;
}

// Keys pressed from the moment the window shows, while the follower may
// still be looking for it: each key reaches both programs or neither.
TEST_F(Follow, KeysPressedAsTheWindowShowsReachBothOrNeither) {
    keys({{XK_F1, 9}, {XK_Page_Up, 4}, {XK_Right, 9}});
    ASSERT_FALSE(lines().empty()) << "no first line";
    keys({{XK_a, 1}, {XK_Return, 1}}, 2);
    expectdrawn(last(0), {true, 10}, "as-it-shows");
}

TEST_F(Follow, KeysIntoAnotherWindowCountForNeither) {
    ASSERT_TRUE(program.printed("\n")) << "no first line";
    Display* d = x.display();
    const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 700, 500, 200, 200, 0, 0, 0);
    XMapWindow(d, other);
    x.focus(other);
    keys({{XK_F1, 3}, {XK_j, 1}, {XK_Page_Up, 2}, {XK_Left, 1}}, 0);
    x.focus(w);
    keys({{XK_F3, 1}}, 1); // at its limit: the start-up line again
    EXPECT_EQ(lines(), (std::vector<std::string>{startline, startline}));
    expectdrawn(last(0), {false, 10}, "other-window");
    XDestroyWindow(d, other);
}

TEST_F(Follow, EscapeEndsBothWithTheViewersStatus) {
    ASSERT_TRUE(program.printed("\n")) << "no first line";
    x.key(XK_Escape);
    x.key(XK_F1); // after Escape: neither carries it out
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(program.err(), "");
    EXPECT_EQ(lines(), std::vector<std::string>{startline});
}

// The follower kept from running while the viewer handles a key and then
// Escape, as a busy machine may keep it: it finds the viewer ended and the
// keys waiting, and carries them out before it ends.
TEST_F(Follow, KeysWaitingWhenTheViewerEndsAreCarriedOut) {
    ASSERT_TRUE(program.printed("\n")) << "no first line";
    ASSERT_TRUE(x.frames(w, 1)) << "the viewer did not draw";
    const pid_t viewer = childof(program.processid());
    ASSERT_GT(viewer, 0) << "no viewer under the follower";
    const launch::Owned ended(int(syscall(SYS_pidfd_open, viewer, 0)));
    ASSERT_GE(ended.get(), 0);
    program.pause();
    x.key(XK_F1);
    x.key(XK_Escape);
    pollfd gone = {ended.get(), POLLIN, 0};
    const bool viewerended =
        launch::await(&gone, 1, std::chrono::steady_clock::now() + std::chrono::minutes(1)) > 0;
    program.resume();
    ASSERT_TRUE(viewerended) << "the viewer did not end on Escape";
    EXPECT_EQ(program.wait(), 0);
    const std::vector<std::string> printed = lines();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_NE(printed[1].find("--lowcut 0 "), std::string::npos) << printed[1];
}

TEST_F(Follow, AViewerEndedFromOutsideEndsItWithItsStatus) {
    ASSERT_TRUE(program.printed("\n")) << "no first line";
    // Ended once it draws: ended while it makes its GL context, it would say
    // that it could not.
    ASSERT_TRUE(x.frames(w, 1)) << "the viewer did not draw";
    XKillClient(x.display(), w);
    XSync(x.display(), False);
    EXPECT_EQ(program.wait(), 1);
    const std::string said = "foldscope-follow: foldscope ended with status 1\n";
    EXPECT_EQ(
        program.err().substr(program.err().size() - std::min(program.err().size(), said.size())),
        said)
        << program.err();
}

// ---- a viewer that does not start --------------------------------------------

TEST(FollowStartUp, AViewerThatCannotStartIsReportedWithItsMessageAndStatus) {
    Xvfb plain({"-extension", "GLX"});
    Program p(built("foldscope-follow"), plain.display());
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err(), "foldscope-follow: foldscope ended with status 1: no matching visual\n");
}

TEST(FollowStartUp, WithoutTheViewerBesideIt) {
    std::string pattern = (fs::temp_directory_path() / "foldscope-follow-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path alone = fs::path(pattern) / "foldscope-follow";
    fs::copy_file(built("foldscope-follow"), alone);
    Program p(alone, programsdisplay());
    EXPECT_EQ(p.wait(), 127);
    EXPECT_EQ(p.err(), "foldscope-follow: cannot start " +
                           (fs::path(pattern) / "foldscope").string() +
                           ": No such file or directory\n");
    fs::remove_all(pattern);
}

TEST(FollowStartUp, WithoutADisplay) {
    Program p(built("foldscope-follow"), "");
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err(), "foldscope-follow: cannot connect to the X server\n");
}

} // namespace
