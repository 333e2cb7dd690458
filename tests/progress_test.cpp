// foldscope-export on a terminal, for a cloud, a surface and volumes: with its
// standard error on a terminal it shows each phase of the work as it goes,
// and nothing with --quiet.
#include <gtest/gtest.h>

#include "casename.h"
#include "exporterrun.h"

#include <ostream>
#include <string>
#include <vector>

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
}

TEST_P(OnATerminal, ShowsNothingWithQuiet) {
    const progress& p = GetParam();
    args quiet = {"-q"};
    quiet.insert(quiet.end(), p.options.begin(), p.options.end());
    EXPECT_EQ(shown(quiet), "");
}

INSTANTIATE_TEST_SUITE_P(Exports, OnATerminal, testing::ValuesIn(exports), ByWhat());

} // namespace
