// The Blender add-on as a user meets it: foldscope-export writes a fog, a
// level set and a surface, the add-on's headless render entry imports each
// into Debian's Blender and renders it, and tests/blender_check.py, run
// after it in the same Blender, says what the add-on made: the grids its
// material reads, the ramp's ends beside the values of the grid that
// colours, and the glow; the level set's mesh, made from its own grid,
// closed and facing outwards; the surface's mesh, the one Blender's own
// PLY importer makes of the file, and its orbits' attributes, the file's
// vertex properties as numpy reads them; where each object lies in its
// file's region, zoomed files written in frames of their own among them;
// and how much of the picture the objects fill. Every volume is checked by
// OpenVDB's own checks before Blender opens it; a colour the fog lacks is
// refused.
#include <gtest/gtest.h>

#include "casename.h"
#include "volumecheck.h"
#include "zoomed.h"

#include <map>
#include <sstream>

namespace {

// What Blender said, by name: the values of each line, and every line of
// the names that come more than once; and all of it.
struct blendersaid {
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> all;
    std::string text;
};

blendersaid parsed(const std::string& text) {
    blendersaid said{{}, {}, text};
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

// How a fog's ramp must lie on its colour grid's values: their least and
// greatest themselves, or around them (within 5 % of its span).
enum class ramp { unchecked, around, exactly };

struct rendered {
    const char* what;
    std::vector<args> exports;                // each writes the file after its -o
    args options;                             // the render entry's, after the files and the picture
    std::vector<std::string> objects;         // "NAME KIND TYPE"
    std::map<std::string, std::string> facts; // values blender_check.py must say
    double brightness = 0;                    // the least the picture's must be
    ramp colourramp = ramp::unchecked;        // against the colour grid's values
};

// Regions 1e-4, 1e-8 and 1e-12 wide about a point on the start-up solid's
// surface, zoomed past what fractal space's own units hold: each volume is
// written in a frame of its own.
const args zoomed4 = zoomedbounds(1e-4), zoomed8 = zoomedbounds(1e-8),
           zoomed12 = zoomedbounds(1e-12);

args with(args a, const args& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

const rendered cases[] = {
    {"fog coloured from escape over the window",
     {{"--julia", "--colour", "-n", "48", "--lowcut", "5", "--highcut", "11", "-o", "fog.vdb"}},
     {},
     {"fog fog VOLUME"},
     // Blender's density and emission are a unit of length's: the options'
     // are through the region's thinnest side, here 5 units.
     {{"density", "density"},
      {"extinction", "0.2"},
      {"colour", "escape"},
      {"ramp", "6 10"},
      {"glow", "0.2"}}},
    {"fog coloured from its vectors and glowing",
     {{"--colour", "-n", "40", "-o", "fog.vdb"}},
     {"--colour-by", "Cd", "--glow", "3", "--density", "1.5"},
     {"fog fog VOLUME"},
     {{"density", "density"}, {"extinction", "0.25"}, {"colour", "Cd"}, {"glow", "0.5"}}},
    // A slice a few planes thin, seen face on: its glow through the
    // thinnest side makes it bright where a unit of length's would not,
    // and on a background (the default), which keeps the light it emits.
    {"slice glowing on a background",
     {{"--min", "-3", "-3", "-0.0234375", "--max", "3", "3", "0.0234375", "-n", "64", "64", "9",
       "-o", "slice.vdb"}},
     {"--elevation", "90", "--azimuth", "0"},
     {"slice fog VOLUME"},
     {{"glow", "21.33"}},
     0.5},
    // The whole window: the iterations an orbit can escape at.
    {"fog of the whole window ramped over the escapes there can be",
     {{"-n", "40", "-o", "fog.vdb"}},
     {"--colour-by", "escape"},
     {"fog fog VOLUME"},
     {{"ramp", "1 63"}}},
    // Coloured by the orbits' attributes, each through a ramp over its
    // values: the smooth count over what the window allows, an escape at
    // 6 to 10 a count from 5 to 10; the trap over its least and greatest
    // in the file (beside another grid it must not take); the planes a
    // channel each, over each axis's (in a region whose grid has no point
    // on a plane, so that none is 0, and holes in the fog, whose empty
    // voxels hold 0).
    {"fog coloured by its smooth count",
     {{"-n", "32", "--lowcut", "5", "--highcut", "11", "--attributes", "smooth", "-o", "fog.vdb"}},
     {"--colour-by", "smooth"},
     {"fog fog VOLUME"},
     {{"colour", "smooth"}, {"ramp", "5 10"}},
     0,
     ramp::around},
    {"fog coloured by its trap",
     {{"-n", "32", "--lowcut", "4", "--attributes", "trap,smooth", "-o", "fog.vdb"}},
     {"--colour-by", "trap"},
     {"fog fog VOLUME"},
     {{"colour", "trap"}},
     0,
     ramp::exactly},
    {"fog coloured by its planes",
     {{"-n", "32", "--min", "0.5", "0.5", "0.5", "--max", "3", "3", "3", "--lowcut", "4",
       "--highcut", "9", "--attributes", "planes", "-o", "fog.vdb"}},
     {"--colour-by", "planes", "--glow", "2"},
     {"fog fog VOLUME"},
     {{"colour", "planes"}},
     0,
     ramp::exactly},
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
    // Every float vertex property a mesh attribute of its name on the
    // vertices, and the vertex colour as it was.
    {"surface with its orbits' attributes",
     {{"--surface", "8", "-n", "24", "--attributes", "smooth,trap,planes,distance", "-o",
       "solid.ply"}},
     {},
     {"solid surface MESH"},
     {{"colours", "Col POINT"},
      {"attributes", "distance planes_x planes_y planes_z smooth trap"},
      {"attributes_differ", "0"},
      {"blender_importer_differs", "0"}}},
    {"level set zoomed to 1e-4",
     {with(zoomed4, {"-n", "16", "--surface", "8", "-o", "ls.vdb"})},
     {},
     {"ls_surface level_set MESH"},
     {{"open_edges", "0"}, {"nonmanifold_edges", "0"}}},
    {"level set zoomed to 1e-8",
     {with(zoomed8, {"-n", "16", "--surface", "8", "-o", "ls.vdb"})},
     {},
     {"ls_surface level_set MESH"},
     {{"open_edges", "0"}, {"nonmanifold_edges", "0"}}},
    {"level set zoomed to 1e-12",
     {with(zoomed12, {"-n", "16", "--surface", "8", "-o", "ls.vdb"})},
     {},
     {"ls_surface level_set MESH"},
     {{"open_edges", "0"}, {"nonmanifold_edges", "0"}}},
    // Grids of other steps, so frames of other powers of two (2^19 for the
    // surface's steps, 2^18 for the others'), and a cloud of doubles, which
    // a float of fractal space would not hold apart.
    {"surface, fog and cloud zoomed to 1e-4 in one place",
     {with(zoomed4, {"-n", "40", "--surface", "8", "-o", "zs.ply"}),
      with(zoomed4, {"-n", "16", "-o", "zf.vdb"}),
      with(zoomed4, {"-n", "20", "--lowcut", "5", "-o", "zc.ply"})},
     {"--density", "0.2"},
     {"zs surface MESH", "zf fog VOLUME", "zc cloud MESH"},
     {}},
    {"fog zoomed to 1e-12",
     {with(zoomed12, {"-n", "16", "-o", "fog.vdb"})},
     {},
     {"fog fog VOLUME"},
     // The frame's unit is 2^-44 of fractal space, so the region's side is
     // 1e-12 * 2^44 units.
     {{"density", "density"}, {"colour", "escape"}, {"glow", "0.05684"}}},
    // The carpet's way: a surface and the fog in its wells, one region.
    {"surface and fog together",
     {{"--surface", "9", "-n", "40", "--min", "-0.4", "-0.4", "1.6", "--max", "0.4", "0.4", "2.1",
       "-o", "top.ply"},
      {"-n", "40", "--min", "-0.4", "-0.4", "1.6", "--max", "0.4", "0.4", "2.1", "--lowcut", "6",
       "--highcut", "10", "-o", "wells.vdb"}},
     {"--glow", "4"},
     {"top surface MESH", "wells fog VOLUME"},
     {{"ramp", "7 9"}, {"blender_importer_differs", "0"}}},
};

void PrintTo(const rendered& c, std::ostream* os) {
    *os << c.what;
}

// The render entry and then blender_check.py on the files, into
// picture.png; what they said, and Blender must end with status want.
class BlenderRun : public ExporterTest {
  protected:
    blendersaid blender(const std::vector<std::string>& files, const args& options, int want = 0) {
        args a = {BLENDER,       "-b", "--factory-startup", "--python-exit-code",
                  "1",           "-P", ADDON_RENDER,        "-P",
                  BLENDER_CHECK, "--"};
        a.insert(a.end(), files.begin(), files.end());
        a.insert(a.end(), {"picture.png", "--size", "160x120", "--samples", "4"});
        a.insert(a.end(), options.begin(), options.end());
        const launch::Owned out = created("blender");
        const launch::Ended end = launch::Process(command(a, work, out.get(), out.get())).wait();
        const std::string text = slurp(root / "blender");
        EXPECT_EQ(end.status, want) << text;
        return parsed(text);
    }
};

class Blender : public BlenderRun, public testing::WithParamInterface<rendered> {};

// The ramp's ends (its first ends, then its last) around the least and
// greatest values, but for the digits said, and within 5 % of the ramp's
// span of them.
void expectramparound(const std::string& ramp, const std::string& values) {
    std::vector<double> r, v;
    std::istringstream rs(ramp), vs(values);
    for (double x = 0; rs >> x;)
        r.push_back(x);
    for (double x = 0; vs >> x;)
        v.push_back(x);
    ASSERT_EQ(r.size(), v.size()) << ramp << " against " << values;
    ASSERT_FALSE(r.empty());
    const size_t n = r.size() / 2;
    for (size_t a = 0; a < n; a++) {
        const double span = r[n + a] - r[a], digits = 1e-5 * std::abs(span) + 1e-6;
        EXPECT_LE(r[a], v[a] + digits) << ramp << " against " << values;
        EXPECT_GE(r[n + a], v[n + a] - digits) << ramp << " against " << values;
        EXPECT_LE(v[a] - r[a], 0.05 * span) << ramp << " against " << values;
        EXPECT_LE(r[n + a] - v[n + a], 0.05 * span) << ramp << " against " << values;
    }
}

TEST_P(Blender, ImportsFramesAndRenders) {
    const rendered& c = GetParam();
    std::vector<std::string> files;
    for (const args& e : c.exports) {
        const result r = run(e);
        ASSERT_EQ(r.end.status, 0) << r.err;
        files.push_back(e.back());
        if (fs::path(e.back()).extension() == ".vdb") {
            EXPECT_EQ(readvolume(work / e.back(), root)["status"], "0") << "OpenVDB's checks";
        }
    }
    blendersaid said = blender(files, c.options);
    EXPECT_EQ(said.all["object"], c.objects);
    for (const auto& [name, value] : c.facts)
        EXPECT_EQ(said.values[name], value) << name;
    if (c.colourramp == ramp::around) expectramparound(said.values["ramp"], said.values["values"]);
    if (c.colourramp == ramp::exactly) {
        EXPECT_EQ(said.values["ramp"], said.values["values"]);
    }
    // Not empty, and framed: the objects span most of the picture's width
    // or height, and stay inside it.
    EXPECT_EQ(said.values["pixels"], "19200");
    EXPECT_GT(std::stol(said.values["covered"]), 19200 / 10) << "the picture is nearly empty";
    EXPECT_GE(std::stod(said.values["brightness"]), c.brightness) << "the picture is too dark";
    std::istringstream spans(said.values["spans"]);
    double across = 0, up = 0;
    spans >> across >> up;
    EXPECT_GT(std::max(across, up), 0.6) << "the camera is too far";
    EXPECT_LT(std::max(across, up), 1.0) << "the camera cuts the objects off";
    // Each object lies in its file's region, and fills most of it: not
    // placed in a frame other than its own's, nor collapsed.
    for (const std::string& placed : said.all["placed"]) {
        std::istringstream words(placed);
        std::string name;
        words >> name;
        for (double lo = 0, hi = 0; words >> lo >> hi;) {
            EXPECT_GE(lo, -0.01) << placed;
            EXPECT_LE(hi, 1.01) << placed;
            EXPECT_GT(hi - lo, 0.6) << placed;
        }
    }
    EXPECT_EQ(said.all["placed"].size(), c.objects.size());
    // A level set's mesh lies on its grid's zero, where OpenVDB has it.
    for (const std::string& off : said.all["off_zero"])
        EXPECT_LT(std::stod(off), 0.2) << "voxels off the level set's zero";
    // A level set's or a surface's mesh faces outwards.
    for (const std::string& enclosed : said.all["enclosed"])
        EXPECT_GT(std::stod(enclosed), 0) << "the faces face inwards";
}

INSTANTIATE_TEST_SUITE_P(Table, Blender, testing::ValuesIn(cases), ByWhat());

// A fog coloured by an attribute its file lacks is refused, and says which
// option of the exporter writes it.
TEST_F(BlenderRun, RefusesAColourTheFogLacks) {
    const result r = run({"-n", "16", "--attributes", "trap", "-o", "fog.vdb"});
    ASSERT_EQ(r.end.status, 0) << r.err;
    const blendersaid said = blender({"fog.vdb"}, {"--colour-by", "smooth"}, 1);
    EXPECT_NE(said.text.find("fog.vdb holds no smooth grid to colour from: "
                             "foldscope-export writes it with --attributes smooth"),
              std::string::npos)
        << said.text;
    EXPECT_FALSE(fs::exists(work / "picture.png"));
}

} // namespace
