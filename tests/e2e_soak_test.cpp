// The real programs under a long run of random input through XTest: the
// viewer with its keys, the demo with its buttons, keys and resizes. Each must
// keep drawing, keep its memory steady from frame to frame and end on Escape
// with status 0. The seed is printed on failure; set FOLDSCOPE_SOAK_SEED to
// replay a run.
#include "programtest.h"

#include "fractal/fractal.h"
#include "heapshare.h"
#include "shell/shell.h"
#include "soakseed.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace xs;

// AddressSanitizer holds freed memory back to catch late uses, so there the
// heap says nothing about leaks (its leak check as the program exits covers
// them) and it is not compared.
#ifdef __SANITIZE_ADDRESS__
constexpr bool comparable = false;
#else
constexpr bool comparable = true;
#endif

// The least that a program's heap held in use, as the counter preloaded into
// it reports it. Resident memory would hide a leak for as long as memory freed
// earlier can take it, and the viewer frees tens of megabytes as its cloud
// shrinks: a leak of 2 KB a frame left it flat for 15,000 frames.
class HeapCount {
  public:
    HeapCount() {
        char name[] = "/tmp/foldscope-heap-XXXXXX";
        const int fd = mkstemp(name);
        file = name;
        if (fd < 0 || ftruncate(fd, sizeof(heapshare)) != 0)
            throw std::runtime_error("no heap file");
        void* page = mmap(nullptr, sizeof(heapshare), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (page == MAP_FAILED) throw std::runtime_error("heap file not mapped");
        share = new (page) heapshare;
    }
    ~HeapCount() {
        munmap(share, sizeof(heapshare));
        unlink(file.c_str());
    }
    HeapCount(const HeapCount&) = delete;
    HeapCount& operator=(const HeapCount&) = delete;

    // The settings that preload the counter into a program, after whatever
    // is preloaded already.
    std::vector<std::string> environment() const {
        if (!comparable) return {};
        const char* preloaded = std::getenv("LD_PRELOAD");
        return {"LD_PRELOAD=" + (preloaded ? std::string(preloaded) + " " : "") +
                    FOLDSCOPE_HEAPHELD,
                "FOLDSCOPE_HEAP_FILE=" + file};
    }
    // The least the heap held since the last call, in KiB, once the counter
    // has looked, woken by its look; -1 if it has not looked for a minute; 0
    // where no counter is preloaded.
    long leastkb() {
        if (!comparable) return 0;
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const uint32_t seen = share->looks.load();
            const long bytes = share->least.exchange(LONG_MAX);
            if (bytes != LONG_MAX) return bytes / 1024;
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return -1;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            awaitlook(share->looks, seen,
                      {seconds.count(), long(std::chrono::nanoseconds(left - seconds).count())});
        }
    }

  private:
    std::string file;
    heapshare* share;
};

// A base of a soak's fixture, before the program under test: the counter
// exists by the time the program starts with it preloaded.
struct CountedHeap {
    HeapCount heap;
};

// Samples of the least heap held between two samples, in KiB, in order.
// Drawing allocates and frees as it goes; the least it holds stays put, but
// dips now and then as a cache is freed and filled again. A steady leak lifts
// every sample: after the warm-up, the median of the later half may exceed
// that of the earlier one by no more than the slack.
void expectsteady(std::vector<long> kb, size_t warmup, long slackkb, const std::string& what) {
    if (!comparable) return;
    std::string trend;
    for (long k : kb)
        trend += " " + std::to_string(k);
    const auto begin = kb.begin() + long(warmup), middle = begin + (kb.end() - begin) / 2;
    auto median = [](std::vector<long>::iterator from, std::vector<long>::iterator to) {
        const auto mid = from + (to - from) / 2;
        std::nth_element(from, mid, to);
        return *mid;
    };
    const long early = median(begin, middle), late = median(middle, kb.end());
    EXPECT_LE(late - early, slackkb) << what << ": least heap KiB" << trend;
}

// ---- the viewer ----------------------------------------------------------------

// The software rasteriser draws a few hundred cubes or spheres per frame
// quickly; the whole start-up cloud as spheres takes it most of a minute.
constexpr int smallcloud = 500;

// Keys with the weights they are picked with: every command but Escape, and
// keys that are none. Sampling runs inside a command, so the keys that sample
// again are picked less often.
const struct {
    KeySym key;
    int weight;
} viewerkeys[] = {
    {XK_space, 3},     {XK_a, 2},   {XK_c, 3},     {XK_j, 1},      {XK_l, 3},
    {XK_o, 3},         {XK_p, 3},   {XK_r, 4},     {XK_Return, 1}, {XK_Home, 2},
    {XK_Left, 2},      {XK_Up, 2},  {XK_Right, 2}, {XK_Down, 2},   {XK_Page_Up, 3},
    {XK_Page_Down, 2}, {XK_End, 2}, {XK_F1, 2},    {XK_F2, 2},     {XK_F3, 1},
    {XK_F4, 1},        {XK_b, 1},   {XK_F5, 1},    {XK_Tab, 1},    {XK_5, 1},
};

// The twin's settings, for a failure message.
std::string settings() {
    return "style " + std::to_string(pointstyle) + ", size " + std::to_string(pointsize) +
           ", cloud " + std::to_string(mdel.npoints) + ", lowcut " + std::to_string(mdel.lowcut) +
           ", highcut " + std::to_string(mdel.highcut) + ", julia " +
           std::to_string(mdel.juliamode) + ", transparent " + std::to_string(mdel.transparent) +
           ", selection " + (zooming ? "shown" : "hidden") + ", opaque " +
           std::to_string(uselighting);
}

// Commands that may add points to the cloud.
bool maygrow(KeySym k) {
    return k == XK_j || k == XK_Return || k == XK_F2 || k == XK_F3;
}

// The viewer under test, with a twin of its state in this process: every key
// sent to it is applied here too, so the test knows the size of its cloud and
// its settings without asking it.
class ViewerSoak : protected CountedHeap, public ProgramTest {
  protected:
    ViewerSoak() : ProgramTest(built("foldscope"), "OpenGL Animation", heap.environment()) {}
    std::mt19937 random;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
        setdefaults();
        initvolume();
    }

    void press(KeySym key, bool shifted = false) {
        x.key(key, shifted);
        handle_key_down(int(key));
    }

    // A random key that keeps the cloud small while it is drawn as cubes or
    // spheres, and small enough to be so drawn before the style leaves points.
    KeySym pick() {
        std::vector<int> weights;
        for (const auto& k : viewerkeys)
            weights.push_back(k.weight);
        std::discrete_distribution<size_t> choose(weights.begin(), weights.end());
        for (;;) {
            const KeySym k = viewerkeys[choose(random)].key;
            if (pointstyle != 0 && maygrow(k)) continue;
            if (k == XK_F2 && mdel.lowcut <= 20) continue; // the start-up cloud stays moderate
            if (k == XK_r && pointstyle == 0 && mdel.npoints > smallcloud) return XK_F1;
            return k;
        }
    }

    // The viewer still runs and draws.
    void expectdrawing(const std::string& when) {
        ASSERT_TRUE(program.running()) << when << "; output: " << program.out();
        ASSERT_TRUE(x.frames(w, 1)) << "no new frame " << when;
    }

    void shrinkcloud() {
        while (mdel.npoints > smallcloud)
            press(XK_F1);
    }
};

TEST_F(ViewerSoak, RandomKeysKeepItDrawingInSteadyMemory) {
    const unsigned seed = soakseed(20270101u);
    SCOPED_TRACE("FOLDSCOPE_SOAK_SEED=" + std::to_string(seed));
    random.seed(seed);
    // The start-up orbits escape at iterations 4 to 31: from lowcut 25 on the
    // cloud is a few hundred points.
    for (int i = 0; i < 26; i++)
        press(XK_F1);
    std::uniform_int_distribution<int> pause(0, 20), eighth(0, 7);
    for (int step = 1; step <= 300; step++) {
        const KeySym k = pick();
        press(k, k >= XK_a && k <= XK_z && eighth(random) == 0);
        std::this_thread::sleep_for(milliseconds(pause(random)));
        if (step % 25 == 0) expectdrawing("after step " + std::to_string(step));
        if (HasFatalFailure()) return;
    }

    // Every style in turn, spinning, with the colours cycling.
    shrinkcloud();
    if (!should_rotate) press(XK_space);
    if (!should_colorcycle) press(XK_c);
    for (int style = 0; style < 3; style++) {
        while (pointstyle != style)
            press(XK_r);
        expectdrawing("in point style " + std::to_string(style));
        if (HasFatalFailure()) return;
        // The least heap held over each 100 frames, as the server counts the
        // viewer's pictures: a steady leak adds as much between two samples
        // however few frames a busy machine draws in a second. The medians
        // compared lie 2,000 frames apart: a leak of 200 bytes a frame, put
        // into the frame by hand, was caught, one of 64 was not.
        std::vector<long> kb;
        heap.leastkb(); // from now on
        for (int i = 0; comparable && i < 52; i++) {
            ASSERT_TRUE(x.frames(w, 100)) << "no frames in point style " << style;
            kb.push_back(heap.leastkb());
            ASSERT_GE(kb.back(), 0) << "the heap counter in the viewer reports nothing";
        }
        expectsteady(kb, 12, 256, "while drawing: " + settings());
    }

    x.key(XK_Escape); // not to the twin, which would end this test
    EXPECT_EQ(program.wait(60s), 0) << program.err();
    EXPECT_EQ(program.out(), "");
}

// ---- the demo ------------------------------------------------------------------

class DemoSoak : protected CountedHeap, public ProgramTest {
  protected:
    DemoSoak() : ProgramTest(built("main"), "main", heap.environment()) {}

    // Presses a button over the window once the demo seems to have caught up
    // with what it was sent before, and waits for a picture to follow; false
    // if none did.
    bool pressed(int button) {
        x.idle(program);
        const int before = x.pictures(w);
        x.button(button);
        return x.drawn(w, before + 1);
    }
};

TEST_F(DemoSoak, RandomButtonsKeysAndResizesKeepItDrawingInSteadyMemory) {
    // A picture for each press, the least heap held sampled after each batch
    // of 25. The medians compared lie 125 pictures apart: a leak of 1,500
    // bytes a picture, put into the drawing by hand, was caught, one of 500
    // was not.
    std::vector<long> kb;
    heap.leastkb(); // from now on
    for (int batch = 0; batch < 12; batch++) {
        for (int i = 0; i < 25; i++)
            ASSERT_TRUE(pressed(1 + i % 3))
                << "no picture for press " << i << " of batch " << batch;
        kb.push_back(heap.leastkb());
        ASSERT_GE(kb.back(), 0) << "the heap counter in the demo reports nothing";
    }
    expectsteady(kb, 2, 128, "after batches of 25 pictures");

    const unsigned seed = soakseed(20270102u);
    SCOPED_TRACE("FOLDSCOPE_SOAK_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const KeySym keys[] = {XK_a, XK_space, XK_Return, XK_F1, XK_Tab, XK_Up, XK_q};
    std::uniform_int_distribution<int> action(0, 9), button(1, 5), side(20, 700), pause(0, 20);
    std::uniform_int_distribution<size_t> key(0, std::size(keys) - 1);
    for (int step = 1; step <= 300; step++) {
        const int a = action(random);
        if (a < 6)
            x.button(button(random));
        else if (a < 8)
            x.key(keys[key(random)], a == 7);
        else
            x.resize(w, side(random), side(random));
        std::this_thread::sleep_for(milliseconds(pause(random)));
        if (step % 25) continue;
        ASSERT_TRUE(program.running()) << "after step " << step << "; stderr: " << program.err();
        // Back at its own size, the window is under the pointer again.
        x.resize(w, 300, 300);
        ASSERT_TRUE(pressed(1)) << "no new picture after step " << step;
    }
    x.key(XK_Escape);
    EXPECT_EQ(program.wait(), 0) << program.err();
}

} // namespace
