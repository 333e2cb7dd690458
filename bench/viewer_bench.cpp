// The viewer's other hot paths, under a private Xvfb with Mesa's software
// rasteriser (or its no-op driver): one frame in each point style, of the
// start-up cloud and of the cloud thinned to lowcut 10; the frame of the
// start-up cloud as points against the same cloud drawn from client-side
// vertex arrays in the same context (what the rasteriser itself allows); the
// time from a key press that samples again to the frame that shows it, in the
// real program; and the program's peak resident memory once its first frame
// is up.
#include <benchmark/benchmark.h>

#include "fractal/fractal.h"
#include "render/palette.h"
#include "render/render.h"
#include "shell/shell.h"
#include "xsession.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The viewer's own start-up, once, in this process: window, GL state,
// palette and the sampled start-up cloud; then the cloud of the orbits that
// escape after lowcut (-1: the whole start-up cloud).
void viewercloud(int lowcut) {
    static const bool started = (startup(), true);
    (void)started;
    if (mdel.lowcut == lowcut) return;
    mdel.lowcut = lowcut;
    mdel.iterate();
}

// The frames of the README's table "Without a GPU": a point style and a
// cloud.
struct framerow {
    const char* name;
    int pointstyle;
    int lowcut;
};

const framerow framerows[] = {
    {"frame_draw_screen/points/startup", 0, -1},  {"frame_draw_screen/points/lowcut10", 0, 10},
    {"frame_draw_screen/cubes/startup", 1, -1},   {"frame_draw_screen/cubes/lowcut10", 1, 10},
    {"frame_draw_screen/spheres/startup", 2, -1}, {"frame_draw_screen/spheres/lowcut10", 2, 10},
};

// Under Mesa's no-op driver (GALLIUM_NOOP=1 in the environment, from the
// start) nothing is rasterised: what is left is the frame's processor time,
// what a user with a GPU waits for. A frame of the start-up cloud takes
// seconds as cubes and most of a minute as spheres under the software
// rasteriser: each such run is one frame.
void frame(benchmark::State& state, const framerow& row) {
    viewercloud(row.lowcut);
    pointstyle = row.pointstyle;
    // The first cube or sphere drawn compiles the shape's display list: a
    // frame of one record does that, untimed.
    const int npoints = mdel.npoints;
    mdel.npoints = std::min(npoints, 1);
    draw_screen();
    mdel.npoints = npoints;
    for (auto _ : state) {
        draw_screen();
        glFinish();
    }
    pointstyle = 0;
    state.counters["points"] = mdel.npoints;
    const char* noop = std::getenv("GALLIUM_NOOP");
    if (noop && std::string(noop) == "1") state.SetLabel("GALLIUM_NOOP=1");
}

// The frame of draw_screen, with the cloud from arrays: the colours are
// looked up once beforehand, which is the most a renderer could save.
void frame_vertex_arrays(benchmark::State& state) {
    viewercloud(-1);
    std::vector<uint8_t> colours;
    for (int i = 0; i < mdel.npoints; i++) {
        const point& p = mdel.points[i];
        const uint8_t* c = &cMap[3 * size_t((p.iter + colorcycle) % 255)];
        colours.insert(colours.end(), {c[0], c[1], c[2], uselighting ? uint8_t(255) : p.a});
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(point), &mdel.points[0].x);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours.data());
    for (auto _ : state) {
        beginframe();
        glDrawArrays(GL_POINTS, 0, mdel.npoints);
        endframe();
        glFinish();
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    state.counters["points"] = mdel.npoints;
}

// The real viewer, running, with its window found and its first frame up.
struct Running : xs::Started {
    Running() : Started(xs::built("foldscope"), "OpenGL Animation") {}
    xs::Image shown;

    // The first picture, counted as the server sees it drawn: the start-up
    // cloud, which covers far more than 10,000 pixels.
    bool up() {
        if (!w || !x.drawn(w, 1)) return false;
        shown = x.grab(w);
        return shown.width * shown.height - shown.count(0) > 10000;
    }
    ~Running() {
        if (w) x.key(XK_Escape);
        program.wait();
    }
};

// Each press of j switches the julia variant and samples again; the time
// runs until the window shows a picture other than the last one. The
// pictures are grabbed back to back, a few milliseconds apart.
void latency_key_to_frame(benchmark::State& state) {
    Running viewer;
    if (!viewer.up()) {
        state.SkipWithError("the viewer's first frame did not appear");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        viewer.x.key(XK_j);
        xs::Image now = viewer.x.grab(viewer.w);
        while (now.pixels == viewer.shown.pixels && Clock::now() - start < std::chrono::seconds(20))
            now = viewer.x.grab(viewer.w);
        if (now.pixels == viewer.shown.pixels) {
            state.SkipWithError("no new picture within 20 s of the key");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        viewer.shown = now;
    }
}

// A line's value of /proc/<pid>/status in MiB, such as VmHWM, the peak
// resident set.
double status(int pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024;
    return 0;
}

// The resident part, in MiB, of the mapping that holds the volume object:
// the only one of the program's mappings larger than the point buffer.
double volumeresident(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    bool volume = false;
    for (std::string line; std::getline(in, line);) {
        unsigned long from, to;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2)
            volume = to - from >= sizeof(point) * size_t(maxpoints);
        else if (volume && line.rfind("Rss:", 0) == 0)
            return std::stod(line.substr(4)) / 1024;
    }
    return 0;
}

// A fresh viewer each time; the time is from launch to the first frame.
// Most of the peak belongs to the software rasteriser; the volume's part is
// the records in use.
void memory_peak_after_startup(benchmark::State& state) {
    double peak = 0, volume = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Running viewer;
        if (!viewer.up()) {
            state.SkipWithError("the viewer's first frame did not appear");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        peak = status(viewer.program.processid(), "VmHWM");
        volume = volumeresident(viewer.program.processid());
    }
    state.counters["VmHWM_MiB"] = peak;
    state.counters["volume_MiB"] = volume;
}

} // namespace

// The real program first: once this process's own viewer window is up, it
// covers the other one and spoils its pictures.
BENCHMARK(latency_key_to_frame)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(memory_peak_after_startup)->Unit(benchmark::kMillisecond)->UseManualTime();

// Every benchmark shares one private X server, and the viewer's own GL
// context in this process draws into it.
int main(int argc, char** argv) {
    for (const framerow& row : framerows)
        benchmark::RegisterBenchmark(row.name, frame, row)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("frame_vertex_arrays", frame_vertex_arrays)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    xs::Xvfb server;
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
