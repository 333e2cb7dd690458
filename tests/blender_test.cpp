// The Blender add-on as a user meets it: foldscope-export writes a fog, a
// level set and a surface, the add-on's headless render entry imports each
// into Debian's Blender and renders it, and tests/blender_check.py, run
// after it in the same Blender, says what the add-on made: the grids its
// material reads, the ramp's ends and the glow; the level set's mesh, made
// from its own grid, closed and facing outwards; the surface's mesh, the
// one Blender's own PLY importer makes of the file; and how much of the
// picture the objects fill.
#include <gtest/gtest.h>

#include "casename.h"
#include "exporterrun.h"

#include <map>
#include <sstream>

namespace {

// What Blender said, by name: the values of each line, and every line of
// the names that come more than once.
struct blendersaid {
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> all;
};

blendersaid parsed(const std::string& text) {
    blendersaid said;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, value;
        words >> name;
        std::getline(words >> std::ws, value);
        said.values[name] = value;
        said.all[name].push_back(value);
    }
    return said;
}

struct rendered {
    const char* what;
    std::vector<args> exports;                // each writes the file after its -o
    args options;                             // the render entry's, after the files and the picture
    std::vector<std::string> objects;         // "NAME KIND TYPE"
    std::map<std::string, std::string> facts; // values blender_check.py must say
};

const rendered cases[] = {
    {"fog coloured from escape over the window",
     {{"--julia", "--colour", "-n", "48", "--lowcut", "5", "--highcut", "11", "-o", "fog.vdb"}},
     {},
     {"fog fog VOLUME"},
     {{"density", "density"}, {"colour", "escape"}, {"ramp", "6.0 10.0"}, {"glow", "1.0"}}},
    {"fog coloured from its vectors and glowing",
     {{"--colour", "-n", "40", "-o", "fog.vdb"}},
     {"--colour", "Cd", "--glow", "3"},
     {"fog fog VOLUME"},
     {{"density", "density"}, {"colour", "Cd"}, {"glow", "3.0"}}},
    // The whole window: the iterations an orbit can escape at.
    {"fog of the whole window ramped over the escapes there can be",
     {{"-n", "40", "-o", "fog.vdb"}},
     {"--colour", "escape"},
     {"fog fog VOLUME"},
     {{"ramp", "1.0 63.0"}}},
    // Reversed on x: a negative voxel size.
    {"level set meshed from its grid",
     {{"--julia", "--surface", "12", "-n", "48", "--min", "2.5", "-2.5", "-2.5", "--max", "-2.5",
       "2.5", "2.5", "-o", "ls.vdb"}},
     {},
     {"ls_surface level_set MESH"},
     {{"grid_meshed", "surface"}, {"open_edges", "0"}, {"nonmanifold_edges", "0"}}},
    {"surface as Blender's own importer reads it",
     {{"--surface", "8", "-n", "40", "-o", "solid.ply"}},
     {},
     {"solid surface MESH"},
     {{"colours", "Col POINT"},
      {"open_edges", "0"},
      {"nonmanifold_edges", "0"},
      {"blender_importer_differs", "0"}}},
    // The carpet's way: a surface and the fog in its wells, one region.
    {"surface and fog together",
     {{"--surface", "9", "-n", "40", "--min", "-0.4", "-0.4", "1.6", "--max", "0.4", "0.4", "2.1",
       "-o", "top.ply"},
      {"-n", "40", "--min", "-0.4", "-0.4", "1.6", "--max", "0.4", "0.4", "2.1", "--lowcut", "6",
       "--highcut", "10", "-o", "wells.vdb"}},
     {"--glow", "4"},
     {"top surface MESH", "wells fog VOLUME"},
     {{"ramp", "7.0 9.0"}, {"blender_importer_differs", "0"}}},
};

void PrintTo(const rendered& c, std::ostream* os) {
    *os << c.what;
}

class Blender : public ExporterTest, public testing::WithParamInterface<rendered> {
  protected:
    // The render entry and then blender_check.py on the files, into
    // picture.png; what they said.
    blendersaid blender(const std::vector<std::string>& files, const args& options) {
        args a = {BLENDER,       "-b", "--factory-startup", "--python-exit-code",
                  "1",           "-P", ADDON_RENDER,        "-P",
                  BLENDER_CHECK, "--"};
        a.insert(a.end(), files.begin(), files.end());
        a.insert(a.end(), {"picture.png", "--size", "160x120", "--samples", "4"});
        a.insert(a.end(), options.begin(), options.end());
        const launch::Owned out = created("blender");
        const launch::Ended end = launch::Process(command(a, work, out.get(), out.get())).wait();
        const std::string text = slurp(root / "blender");
        EXPECT_EQ(end.status, 0) << text;
        return parsed(text);
    }
};

TEST_P(Blender, ImportsFramesAndRenders) {
    const rendered& c = GetParam();
    std::vector<std::string> files;
    for (const args& e : c.exports) {
        const result r = run(e);
        ASSERT_EQ(r.end.status, 0) << r.err;
        files.push_back(e.back());
    }
    blendersaid said = blender(files, c.options);
    EXPECT_EQ(said.all["object"], c.objects);
    for (const auto& [name, value] : c.facts)
        EXPECT_EQ(said.values[name], value) << name;
    // Not empty, and framed: the objects span most of the picture's width
    // or height, and stay inside it.
    EXPECT_EQ(said.values["pixels"], "19200");
    EXPECT_GT(std::stol(said.values["covered"]), 19200 / 10) << "the picture is nearly empty";
    std::istringstream spans(said.values["spans"]);
    double across = 0, up = 0;
    spans >> across >> up;
    EXPECT_GT(std::max(across, up), 0.6) << "the camera is too far";
    EXPECT_LT(std::max(across, up), 1.0) << "the camera cuts the objects off";
    // A level set's or a surface's mesh faces outwards.
    for (const std::string& enclosed : said.all["enclosed"])
        EXPECT_GT(std::stod(enclosed), 0) << "the faces face inwards";
}

INSTANTIATE_TEST_SUITE_P(Table, Blender, testing::ValuesIn(cases), ByWhat());

} // namespace
