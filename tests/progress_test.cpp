// foldscope-export on a terminal, for a cloud, a surface and volumes: with its
// standard error on a terminal it shows each phase of the work as it goes,
// and nothing with --quiet; a terminal that takes no output holds it still
// for a signal, which takes every temporary file with it.
#include <gtest/gtest.h>

#include "casename.h"
#include "exporterrun.h"

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct progress {
    const char* what;
    args options;
    std::vector<const char*> phases; // each shown somewhere on the terminal
};

void PrintTo(const progress& p, std::ostream* os) {
    *os << p.what;
}

const progress exports[] = {
    {"cloud",
     {"-o", "cloud.ply", "-n", "40"},
     {"foldscope-export: sampling 40 x 40 x 40 grid\r\n",
      "foldscope-export: sampled 59,302 points in ", "% written\033[K\r",
      "foldscope-export: wrote cloud.ply in "}},
    {"surface",
     {"--surface", "8", "-n", "40", "--parts", "2", "-o", "s.ply"},
     {"foldscope-export: finding parts 40 x 40 x 40 grid\r\n", "% of the planes",
      "foldscope-export: found 360 parts, kept 2 in ",
      "foldscope-export: meshing 40 x 40 x 40 grid\r\n", "% of the layers, ", " triangles, ",
      " bytes written", "foldscope-export: wrote ", " triangles and ", " vertices to s.ply in "}},
    {"fog",
     {"-o", "fog.vdb", "-n", "40"},
     {"foldscope-export: sampling 40 x 40 x 40 grid\r\n", "% of the planes",
      "foldscope-export: sampled the fog in ", "foldscope-export: writing fog.vdb\r\n",
      " leaves written", "foldscope-export: wrote ", " leaves to fog.vdb in "}},
    {"level_set",
     {"--surface", "8", "-o", "ls.vdb", "-n", "40"},
     {"foldscope-export: sampling 40 x 40 x 40 grid\r\n", "% of the planes",
      "foldscope-export: sampled the level set in ", "foldscope-export: writing ls.vdb\r\n",
      " leaves written", "foldscope-export: wrote ", " leaves to ls.vdb in "}},
};

class OnATerminal : public ExporterTest, public testing::WithParamInterface<progress> {
  protected:
    // What the terminal shows of a run with these options, its output to
    // /dev/null; the run must succeed.
    std::string shown(const args& options) {
        terminal t;
        const launch::Owned out(open("/dev/null", O_WRONLY | O_CLOEXEC));
        launch::Ended end;
        std::string text = t.run(options, work, out.get(), end);
        EXPECT_EQ(end.status, 0) << text;
        return text;
    }
};

TEST_P(OnATerminal, ShowsEachPhase) {
    const progress& p = GetParam();
    const std::string text = shown(p.options);
    for (const char* phase : p.phases)
        EXPECT_NE(text.find(phase), std::string::npos) << phase << " in " << text;
    EXPECT_EQ(text.find("Blender"), std::string::npos) << "Blender takes it: " << text;
}

TEST_P(OnATerminal, ShowsNothingWithQuiet) {
    const progress& p = GetParam();
    args quiet = {"-q"};
    quiet.insert(quiet.end(), p.options.begin(), p.options.end());
    EXPECT_EQ(shown(quiet), "");
}

INSTANTIATE_TEST_SUITE_P(Exports, OnATerminal, testing::ValuesIn(exports), ByWhat());

// A surface and a volume each have a second temporary file beside the
// output's: the faces', and the leaves'. A signal whose default ends the
// program, sent while the export is held still (its first progress line
// cannot be written, and by then both files exist), takes both. (The cloud's
// one temporary file, every such signal, and ignored signals, are
// export_test's.)
struct twotemps {
    const char* what;
    args options;
    const char* output;
};

void PrintTo(const twotemps& h, std::ostream* os) {
    *os << h.what;
}

const twotemps twofiles[] = {
    {"surface", {"--surface", "8", "-o", "s.ply"}, "s.ply"},
    {"fog", {"-o", "fog.vdb"}, "fog.vdb"},
    {"level_set", {"--surface", "8", "-o", "ls.vdb"}, "ls.vdb"},
};

class Signalled : public ExporterTest, public testing::WithParamInterface<twotemps> {};

TEST_P(Signalled, TakesBothTemporaryFiles) {
    const twotemps& h = GetParam();
    for (int sig : {SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        std::vector<std::string> during;
        const launch::Ended end = held(
            h.options, work, 2, 0, [&](launch::Process& p) { p.signal(sig); }, during);
        ASSERT_EQ(during.size(), 2u) << "not both temporary files";
        for (const std::string& name : during)
            EXPECT_EQ(name.rfind(std::string(h.output) + ".", 0), 0u) << name;
        EXPECT_EQ(end.signal, sig);
        EXPECT_TRUE(files().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, Signalled, testing::ValuesIn(twofiles), ByWhat());

// A surface or a level set that Blender could not take on a desktop: the
// terminal says so before the work starts, and the test ends the export
// there.
struct toobig {
    const char* what;
    args options;
    const char* warning; // before the number of triangles
    const char* work;    // the first phase, shown after the warning
};

void PrintTo(const toobig& b, std::ostream* os) {
    *os << b.what;
}

const toobig toobigs[] = {
    {"surface",
     {"--surface", "8", "-n", "1024", "-o", "s.ply"},
     "foldscope-export: this surface has about ",
     "foldscope-export: meshing 1024 x 1024 x 1024 grid"},
    {"level_set",
     {"--julia", "--surface", "12", "-n", "1024", "-o", "ls.vdb"},
     "foldscope-export: this level set has about ",
     "foldscope-export: sampling 1024 x 1024 x 1024 grid"},
};

// What the terminal shows until it shows wanted, or for a minute at most.
std::string shownuntil(int terminal, const std::string& wanted) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    pollfd ready = {terminal, POLLIN, 0};
    while (text.find(wanted) == std::string::npos && launch::await(&ready, 1, until) > 0) {
        char got[4096];
        const ssize_t n = read(terminal, got, sizeof got);
        if (n <= 0) break;
        text.append(got, size_t(n));
    }
    return text;
}

class TooBigForBlender : public ExporterTest, public testing::WithParamInterface<toobig> {};

TEST_P(TooBigForBlender, SaysSoBeforeTheWork) {
    const toobig& b = GetParam();
    terminal t;
    const launch::Owned out(open("/dev/null", O_WRONLY | O_CLOEXEC));
    launch::Process exporting(command(exporter(b.options), work, out.get(), t.slave()));
    const std::string text = shownuntil(t.master(), b.work);
    exporting.signal(SIGTERM);
    exporting.wait();
    const size_t warned = text.find(b.warning), started = text.find(b.work);
    ASSERT_NE(warned, std::string::npos) << text;
    EXPECT_LT(warned, started) << text;
    EXPECT_NE(text.find(" million triangles: Blender would need about ", warned), std::string::npos)
        << text;
    EXPECT_NE(text.find(" GB to ", warned), std::string::npos) << text;
    EXPECT_NE(text.find(", more than a 16 GB desktop holds\r\n", warned), std::string::npos)
        << text;
}

INSTANTIATE_TEST_SUITE_P(Exports, TooBigForBlender, testing::ValuesIn(toobigs), ByWhat());

} // namespace
