// foldscope-export run as a user runs it, with no display at all: the files
// it writes are read back by meshio, a PLY reader from elsewhere, and
// compared point for point with the records of the viewer's own sampler;
// bad input, outputs that cannot be written, files replaced, a terminal as
// the output, signals, handled or ignored, a directory moved and processors
// changed while an export runs. (Progress on a terminal is
// progress_test's, for the cloud and the surface.)
#include <gtest/gtest.h>

#include "casename.h"
#include "exporterrun.h"
#include "plyread.h"
#include "fractal/fractal.h"
#include "render/palette.h"
#include "fractal/start.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A test name made of a description's words, not much longer than one.
std::string testname(const std::string& text) {
    return casename(text).substr(0, 60);
}

// A test name from the options of a run.
std::string testname(const args& options) {
    std::string text;
    for (const std::string& o : options)
        text += o + " ";
    return testname(text);
}

// ---- what meshio reads ------------------------------------------------------

const char* const expectedreport[] = {"points float64 3", "property red", "property green",
                                      "property blue", "property iter"};

// ---- the viewer's own records -----------------------------------------------

struct region {
    std::array<double, 3> lo, hi, seed;
    std::array<int, 3> grid;
    int julia, lowcut, highcut;
};

const region startup = {{startmin, startmin, startmin},
                        {startmax, startmax, startmax},
                        {startseed, startseed, startseed},
                        {startgrid, startgrid, startgrid},
                        0,
                        -1,
                        255};

// Samples the region in this process, with the viewer's iteration settings.
void sample(const region& r) {
    mdel.init(r.lo[0], r.lo[1], r.lo[2], r.hi[0], r.hi[1], r.hi[2], r.seed[0], r.seed[1], r.seed[2],
              0, 0, 0, r.grid[0], r.grid[1], r.grid[2], startscale, startbailout, startmaxiter);
    mdel.juliamode = r.julia;
    mdel.lowcut = r.lowcut;
    mdel.highcut = r.highcut;
    mdel.iterate();
    setallcolors();
}

// Grid index i of an axis of n steps from lo to hi, in fractal space: the
// formula written out again, so that the test checks the code's own.
double coordinate(double lo, double hi, float i, int n) {
    return lo + ((hi - lo) * i) / n;
}

// The cloud that meshio read is the viewer's cloud: its records in their
// order, each at its grid point's own coordinates, in the colour the viewer
// draws it with when colours do not cycle, with its escape iteration.
void expectviewercloud(const cloud& c, const region& r) {
    sample(r);
    ASSERT_EQ(c.count, mdel.npoints);
    for (const char* line : expectedreport)
        EXPECT_NE(c.report.find(line), std::string::npos) << line << " in\n" << c.report;
    int wrong = 0;
    for (size_t i = 0; i < size_t(c.count) && wrong < 5; i++) {
        const point& p = mdel.points[i];
        const int colorcycle = 0;
        const uint8_t* rgb = &cMap[3 * size_t((p.iter + colorcycle) % 255)];
        const std::array<double, 3> at = {coordinate(r.lo[0], r.hi[0], p.x, r.grid[0]),
                                          coordinate(r.lo[1], r.hi[1], p.y, r.grid[1]),
                                          coordinate(r.lo[2], r.hi[2], p.z, r.grid[2])};
        const std::array<uint8_t, 4> colour = {rgb[0], rgb[1], rgb[2], p.iter};
        bool same = true;
        for (size_t k = 0; k < 3; k++)
            same = same && c.xyz[3 * i + k] == at[k];
        for (size_t k = 0; k < 4; k++)
            same = same && c.rgbi[k][i] == colour[k];
        if (same) continue;
        wrong++;
        ADD_FAILURE() << "vertex " << i << " is (" << c.xyz[3 * i] << ", " << c.xyz[3 * i + 1]
                      << ", " << c.xyz[3 * i + 2] << ") colour " << int(c.rgbi[0][i]) << " "
                      << int(c.rgbi[1][i]) << " " << int(c.rgbi[2][i]) << " iter "
                      << int(c.rgbi[3][i]) << "; record " << p.x << " " << p.y << " " << p.z
                      << " iter " << int(p.iter);
    }
}

// The exporter's tests, each in a directory of its own.
class Export : public ExporterTest {
  protected:
    // What an export writes undisturbed, its options ending in -o FILE (in
    // work), which is then removed.
    std::string undisturbed(const args& options, int processors = 0) {
        const result r = run(options, RLIM_INFINITY, processors);
        EXPECT_EQ(r.end.status, 0) << r.err;
        const fs::path file = work / options.back();
        std::string bytes = slurp(file);
        fs::remove(file);
        return bytes;
    }
};

// ---- exports read back --------------------------------------------------------

struct exportcase {
    const char* name;
    args options;
    const char* file; // where the cloud is, in work; nullptr: standard output
    const char* format;
    region expect;
    long points; // the count the viewer shows, where it is known; else -1
};

void PrintTo(const exportcase& e, std::ostream* os) {
    *os << e.name;
}

const exportcase exportcases[] = {
    {"no options: the viewer's start-up cloud",
     {},
     "foldscope.ply",
     "binary_little_endian",
     startup,
     857316},
    {"julia with its own region by default, a seed and an uneven grid",
     {"--julia", "--seed", "0.3", "-0.2", "0.1", "-n", "40", "50", "60", "-o", "j.ply"},
     "j.ply",
     "binary_little_endian",
     {{juliamin, juliamin, juliamin},
      {juliamax, juliamax, juliamax},
      {0.3, -0.2, 0.1},
      {40, 50, 60},
      1,
      -1,
      255},
     -1},
    {"an iteration window over a lopsided region, as ascii",
     {"--lowcut", "5", "--highcut", "12", "--min", "-1", "-2", "-3", "--max", "2", "1.5", "3", "-n",
      "50", "-f", "ascii", "-o", "w.ply"},
     "w.ply",
     "ascii",
     {{-1, -2, -3}, {2, 1.5, 3}, {0, 0, 0}, {50, 50, 50}, 0, 5, 12},
     -1},
    {"a deep region, whose spacing float cannot hold",
     {"--min", "0.018", "0.008", "-0.002", "--max", "0.022", "0.012", "0.002", "-n", "64", "-o",
      "deep.ply"},
     "deep.ply",
     "binary_little_endian",
     {{0.018, 0.008, -0.002}, {0.022, 0.012, 0.002}, {0, 0, 0}, {64, 64, 64}, 0, -1, 255},
     -1},
    // 9e306 * 19 is just below the largest double; every point escapes at once.
    {"the widest region a grid of 20 holds, as ascii",
     {"--min", "0", "--max", "9e306", "-9e306", "9e306", "-n", "20", "-f", "ascii", "-o",
      "wide.ply"},
     "wide.ply",
     "ascii",
     {{0, 0, 0}, {9e306, -9e306, 9e306}, {0, 0, 0}, {20, 20, 20}, 0, -1, 255},
     19L * 19 * 19},
    // Each bound is the shortest text of its double, which a long double
    // rounded to a double does not give back.
    {"bounds read exactly, as the viewer's doubles print",
     {"--min", "-1.631877574034028", "-2.331984992679766", "-2.014204314108478", "--max",
      "2.231895372626995", "2.376625790518893", "1.631877574034028", "-n", "24", "-o", "x.ply"},
     "x.ply",
     "binary_little_endian",
     {{-1.631877574034028, -2.331984992679766, -2.014204314108478},
      {2.231895372626995, 2.376625790518893, 1.631877574034028},
      {0, 0, 0},
      {24, 24, 24},
      0,
      -1,
      255},
     -1},
    {"counts with leading zeros are decimal",
     {"-n", "010", "0020", "30", "--lowcut", "+02", "--highcut", "010", "-o", "z.ply"},
     "z.ply",
     "binary_little_endian",
     {{-3, -3, -3}, {3, 3, 3}, {0, 0, 0}, {10, 20, 30}, 0, 2, 10},
     -1},
    {"standard output, one seed for every axis",
     {"-o", "-", "-n", "30", "--seed", "0.1"},
     nullptr,
     "binary_little_endian",
     {{-3, -3, -3}, {3, 3, 3}, {0.1, 0.1, 0.1}, {30, 30, 30}, 0, -1, 255},
     -1},
};

class Exports : public Export, public testing::WithParamInterface<exportcase> {};

TEST_P(Exports, MeshioReadsTheViewersCloud) {
    const exportcase& e = GetParam();
    const result r = run(e.options);
    ASSERT_EQ(r.end.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "progress although standard error is no terminal";
    const fs::path file = e.file ? work / e.file : root / "stdout";
    if (e.file) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(files(), std::vector<std::string>{e.file});
        struct stat st {};
        stat(file.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << "not the mode of a new file under umask 022";
    }
    const std::string format = std::string("ply\nformat ") + e.format + " 1.0\n";
    std::string first(format.size(), '\0');
    std::ifstream(file, std::ios::binary).read(first.data(), std::streamsize(first.size()));
    EXPECT_EQ(first, format);
    const cloud c = readply(file, root);
    expectviewercloud(c, e.expect);
    if (e.points >= 0) {
        EXPECT_EQ(c.count, e.points);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Exports, testing::ValuesIn(exportcases),
                         [](const auto& info) { return testname(info.param.name); });

// A pipe is written in place, not replaced by a file.
TEST_F(Export, WritesIntoAPipe) {
    const fs::path pipe = work / "pipe", copy = root / "copy.ply";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const launch::Owned out(open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    launch::Process reader(command({"/bin/cat", "pipe"}, work, out.get(), 2));
    const result r = run({"-o", "pipe", "-n", "20"});
    struct stat st {};
    const bool stillpipe = stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    if (r.end.status != 0 || !stillpipe) reader.kill(); // nothing will reach it
    reader.wait();
    ASSERT_EQ(r.end.status, 0) << r.err;
    ASSERT_TRUE(stillpipe) << "the pipe was replaced";
    expectviewercloud(readply(copy, root),
                      {{-3, -3, -3}, {3, 3, 3}, {0, 0, 0}, {20, 20, 20}, 0, -1, 255});
}

// A name that reaches the exporter's own standard output, however it is
// spelled, writes the descriptor as it is: into the file it is redirected
// to, at its place, appending where it appends (>>), as "-" does, and never
// renamed over (the name would be replaced: the system's /dev/stdout, which
// no test may risk, so the odd spellings go through dev/, this test's own
// copy of its links). A surface, which needs a file under its own name, is
// refused as for "-".
class DescriptorName : public Export, public testing::WithParamInterface<const char*> {};

TEST_P(DescriptorName, WritesTheDescriptorAsItIs) {
    fs::create_directory(work / "dev");
    fs::create_symlink("/proc/self/fd/1", work / "dev" / "stdout");
    fs::create_symlink("/proc/self/fd", work / "dev" / "fd");
    fs::create_symlink("dev/stdout", work / "out.ply");
    const std::vector<std::string> links = {"dev", "out.ply"};
    ASSERT_EQ(run({"-o", "cloud.ply", "-n", "20"}).end.status, 0);
    const std::string cloud = slurp(work / "cloud.ply");
    fs::remove(work / "cloud.ply");
    const fs::path log = root / "log";
    std::ofstream(log) << "the log so far\n";
    const launch::Owned appending(open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)),
        err = created("stderr");
    const launch::Ended end = launch::Process(command(exporter({"-o", GetParam(), "-n", "20"}),
                                                      work, appending.get(), err.get()))
                                  .wait();
    ASSERT_EQ(end.status, 0) << slurp(root / "stderr");
    EXPECT_EQ(files(), links);
    EXPECT_TRUE(fs::is_symlink(work / "dev" / "stdout")) << "the link was replaced";
    EXPECT_TRUE(slurp(log) == "the log so far\n" + cloud) << "not the cloud appended to the log";
    const result surface = run({"--surface", "8", "-o", GetParam(), "-n", "20"});
    EXPECT_EQ(surface.end.status, 2);
    EXPECT_EQ(surface.err.rfind("foldscope-export: a surface is written to a regular file", 0), 0u)
        << surface.err;
    EXPECT_EQ(surface.out, "");
    EXPECT_EQ(files(), links);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DescriptorName,
    testing::Values("-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/thread-self/fd/1",
                    "//proc/self/fd/1", "/proc/self/fd/../fd/1", "dev/stdout", "dev/./stdout",
                    "dev//stdout", "./dev/stdout", "dev/../dev/stdout", "dev/fd/1", "out.ply"),
    [](const auto& info) {
        // Spellings differ by their punctuation alone.
        const std::string name = info.param;
        return std::to_string(info.index) + "_" + (name == "-" ? "dash" : testname(name));
    });

// ---- file names at the limit ----------------------------------------------

// A name as long as the file system allows is written like any other, in
// work or in a directory of it.
struct longname {
    const char* dir; // "" or a directory in work, with its slash
    size_t length;   // of the file's own name
};

void PrintTo(const longname& n, std::ostream* os) {
    *os << n.dir << n.length << " bytes";
}

class LongNames : public Export, public testing::WithParamInterface<longname> {};

TEST_P(LongNames, AreWrittenAndLeaveNothingElse) {
    const longname& n = GetParam();
    const std::string dir = n.dir, name(n.length, 'n');
    if (!dir.empty()) fs::create_directory(work / dir);
    const result r = run({"-n", "5", "-o", dir + name});
    EXPECT_EQ(r.end.status, 0) << r.err;
    std::vector<std::string> there;
    for (const auto& e : fs::directory_iterator(work / dir))
        there.push_back(e.path().filename().string());
    EXPECT_EQ(there, std::vector<std::string>{name});
    EXPECT_EQ(slurp(work / dir / name).substr(0, 4), "ply\n");
}

const longname longnames[] = {{"", 248}, {"", 249}, {"", 255}, {"sub/", 255}};

INSTANTIATE_TEST_SUITE_P(Cases, LongNames, testing::ValuesIn(longnames), [](const auto& info) {
    return testname(std::string(info.param.dir) + std::to_string(info.param.length));
});

// ---- a file replaced ------------------------------------------------------

// The new file takes the permission bits of the one it replaces, and its
// owner and group where the process may give them (root may).
struct replaced {
    const char* name;
    mode_t mode;
    uid_t owner; // uid_t(-1): the test's own, as the owner and group
    gid_t group;
};

void PrintTo(const replaced& r, std::ostream* os) {
    *os << r.name;
}

class Replaced : public Export, public testing::WithParamInterface<replaced> {};

TEST_P(Replaced, KeepsItsModeAndOwner) {
    const replaced& c = GetParam();
    const bool own = c.owner == uid_t(-1);
    if (!own && geteuid() != 0) GTEST_SKIP() << "only root gives a file to another user";
    const fs::path file = work / "cloud.ply";
    std::ofstream(file) << "the old cloud";
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    if (!own) {
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
    }
    const result r = run({"-n", "5", "-o", "cloud.ply"});
    ASSERT_EQ(r.end.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, own ? geteuid() : c.owner);
    EXPECT_EQ(st.st_gid, own ? getegid() : c.group);
    EXPECT_EQ(slurp(file).substr(0, 4), "ply\n");
    EXPECT_EQ(files(), std::vector<std::string>{"cloud.ply"});
}

const replaced replacedfiles[] = {
    {"private", 0600, uid_t(-1), gid_t(-1)},
    {"read only", 0444, uid_t(-1), gid_t(-1)},
    {"group writable", 0664, uid_t(-1), gid_t(-1)},
    {"another user's", 0640, 4321, 8765},
};

INSTANTIATE_TEST_SUITE_P(Cases, Replaced, testing::ValuesIn(replacedfiles),
                         [](const auto& info) { return testname(info.param.name); });

// ---- refused and failed -------------------------------------------------------

// A run that fails, and its message.
struct failure {
    args options;
    std::string message;
};

void PrintTo(const failure& f, std::ostream* os) {
    *os << f.message;
}

std::string failurename(const testing::TestParamInfo<failure>& info) {
    return testname(info.param.options);
}

// Bad input: the exporter's own message, then the hint, status 2, before any
// work.
class Refused : public Export, public testing::WithParamInterface<failure> {};

TEST_P(Refused, WithItsMessageAndStatus2) {
    const failure& f = GetParam();
    const result r = run(f.options);
    EXPECT_EQ(r.end.status, 2);
    EXPECT_EQ(r.err,
              "foldscope-export: " + f.message + "\nRun with --help for more information.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(files().empty());
}

const failure refusals[] = {
    {{"-n", "96", "96"}, "--grid takes one value for every axis, or three (x y z)"},
    {{"-n", "5", "6", "7", "8"}, "--grid takes one value for every axis, or three (x y z)"},
    {{"--seed", "1", "2"}, "--seed takes one value for every axis, or three (x y z)"},
    {{"-n", "50", "-n", "60", "-n", "70"}, "--grid is given more than once"},
    {{"--grid", "50", "60", "70", "-n", "80"}, "--grid is given more than once"},
    {{"--min", "1", "--min", "2", "--min", "3"}, "--min is given more than once"},
    {{"--max", "1", "--max", "2"}, "--max is given more than once"},
    {{"--seed", "0", "--seed", "1", "--seed", "2"}, "--seed is given more than once"},
    {{"--lowcut", "10", "--highcut", "10"}, "--lowcut (10) must be below --highcut (10)"},
    {{"--lowcut", "30", "--highcut", "-1"}, "--lowcut (30) must be below --highcut (-1)"},
    {{"--min", "nan"}, "the bounds on x must be finite numbers"},
    {{"--max", "3", "inf", "3"}, "the bounds on y must be finite numbers"},
    {{"--min", "0", "0", "1e999"}, "the bounds on z must be finite numbers"},
    {{"--seed", "0", "nan", "0"}, "the seed on y must be a finite number"},
    {{"--min", "-1", "-1", "2", "--max", "1", "1", "2"}, "the region has no width on z"},
    {{"--julia", "--min", "2.5"}, "the region has no width on x"},
    {{"--min", "-1e308", "--max", "1e308"}, "the region is too wide on x"},
    // Finite widths whose grid coordinates pass the largest double.
    {{"--min", "0", "--max", "1e307"}, "the region is too wide on x"},
    {{"--min", "0", "--max", "1.9e306"}, "the region is too wide on x"},
    {{"--min", "0", "--max", "1", "-9.5e306", "1", "-n", "20"}, "the region is too wide on y"},
    {{"--max", "1", "1", "9.5e306", "-n", "96", "96", "20"}, "the region is too wide on z"},
    {{"-o", ""}, "--output needs a file name, or - for standard output"},
    // A name that says STL asks for a surface, as --format stl does.
    {{"-o", "x.stl"},
     "an output named *.stl is an STL surface: give --surface T, or --format for a PLY cloud"},
    {{"-n", "20", "-o", "X.STL"},
     "an output named *.stl is an STL surface: give --surface T, or --format for a PLY cloud"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Refused, testing::ValuesIn(refusals), failurename);

// Bad input that the option parser finds: its message, in its own words,
// names the option or the argument, and status 2, before any work.
struct parsefault {
    args options;
    const char* named;
};

void PrintTo(const parsefault& p, std::ostream* os) {
    *os << p.named;
}

class BadOption : public Export, public testing::WithParamInterface<parsefault> {};

TEST_P(BadOption, IsNamedWithStatus2) {
    const parsefault& p = GetParam();
    const result r = run(p.options);
    const std::string hint = "\nRun with --help for more information.\n";
    EXPECT_EQ(r.end.status, 2);
    EXPECT_EQ(r.err.rfind("foldscope-export: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(p.named), std::string::npos) << r.err;
    ASSERT_GE(r.err.size(), hint.size());
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(files().empty());
}

const parsefault parsefaults[] = {
    {{"-n", "1"}, "--grid"},
    {{"-n", "96", "96", "322"}, "--grid"},
    {{"-n", "many"}, "--grid"},
    {{"-n", "0x40"}, "--grid"},
    {{"-n", "96", "1e2", "96"}, "--grid"},
    {{"-n"}, "--grid"},
    {{"--lowcut", "-2"}, "--lowcut"},
    {{"--lowcut", "0x5"}, "--lowcut"},
    {{"--highcut", "256"}, "--highcut"},
    {{"--lowcut", "1", "--lowcut", "2"}, "--lowcut"},
    {{"--min", "one"}, "--min"},
    {{"--format", "xml"}, "--format"},
    {{"-f", "ascii", "-f", "binary"}, "--format"},
    {{"-o", "a.ply", "-o", "b.ply"}, "--output"},
    {{"-q", "-q"}, "--quiet"},
    {{"--julia", "-j"}, "--julia"},
    {{"--colour"}, "--colour"},
    {{"cloud.ply"}, "cloud.ply"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadOption, testing::ValuesIn(parsefaults),
                         [](const auto& info) { return testname(info.param.options); });

// An output that cannot be written: the reason, status 1, nothing left.
class Unwritable : public Export, public testing::WithParamInterface<failure> {};

TEST_P(Unwritable, FailsWithStatus1AndLeavesNothing) {
    const failure& f = GetParam();
    std::ofstream(work / "plain") << "a file, not a directory";
    const result r = run(f.options);
    EXPECT_EQ(r.end.status, 1);
    EXPECT_EQ(r.err, "foldscope-export: " + f.message + "\n");
    EXPECT_EQ(files(), std::vector<std::string>{"plain"});
}

const std::string toolong(256, 'n'); // a name one byte past the limit

const failure unwritable[] = {
    {{"-o", "missing/cloud.ply"},
     "cannot create a temporary file beside missing/cloud.ply: No such file or directory"},
    {{"-o", "plain/cloud.ply"},
     "cannot create a temporary file beside plain/cloud.ply: Not a directory"},
    // A directory, whatever the export would have been.
    {{"-o", "."}, "cannot open .: Is a directory"},
    {{"--surface", "8", "-o", "."}, "cannot open .: Is a directory"},
    {{"-o", "./", "-f", "vdb"}, "cannot open ./: Is a directory"},
    {{"--surface", "8", "-o", "/proc/self/cwd", "-f", "vdb"},
     "cannot open /proc/self/cwd: Is a directory"},
    // Standard input is closed: no descriptor to write.
    {{"-o", "/dev/stdin"}, "cannot open /dev/stdin: Bad file descriptor"},
    {{"-o", toolong}, "cannot create a temporary file beside " + toolong + ": File name too long"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Unwritable, testing::ValuesIn(unwritable), failurename);

// In a directory whose sticky bit is set (as /tmp's), a file of another
// user's cannot be renamed over: the export fails before any work (no
// progress past its start), and leaves the file and nothing else. Run as
// nobody, for which the test must be root.
TEST_F(Export, AnotherUsersFileInAStickyDirectoryFailsBeforeAnyWork) {
    if (geteuid() != 0) GTEST_SKIP() << "only root runs a program as another user";
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(chmod(work.c_str(), 01777), 0);
    for (const char* file : {"cloud.ply", "solid.ply", "fog.vdb"}) {
        SCOPED_TRACE(file);
        std::ofstream(work / file) << "root's file";
        args a = {
            "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", FOLDSCOPE_EXPORT, "-o",
            file};
        if (std::string(file) == "solid.ply") a.insert(a.end(), {"--surface", "8"});
        terminal t;
        launch::Ended end;
        launch::Process p(command(a, work, t.slave(), t.slave()));
        const std::string shown = t.shown();
        end = p.wait();
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(shown, "foldscope-export: cannot rename the file to " + std::string(file) +
                             ": Operation not permitted\r\n");
        EXPECT_EQ(files(), std::vector<std::string>{file});
        EXPECT_EQ(slurp(work / file), "root's file");
        fs::remove(work / file);
    }
}

// "needs at least N MB" names the least memory that works: with a megabyte
// less the same N is named, and N is enough. (A grid of one interior plane,
// so that each export is brief, its voxels cubes, as a level set's are.)
TEST_F(Export, TheLeastMemoryIsNamed) {
    const std::pair<args, const char*> exports[] = {
        {{"--surface", "8"}, "s.ply"},
        {{"--surface", "8", "--parts", "1"}, "p.ply"},
        {{}, "fog.vdb"},
        {{"--surface", "8"}, "level.vdb"},
    };
    for (const auto& [options, file] : exports) {
        SCOPED_TRACE(file);
        args a = {"-n",           "1024",  "1024", "2", "--min",       "-3", "-3",
                  "-0.005859375", "--max", "3",    "3", "0.005859375", "-o", file};
        a.insert(a.end(), options.begin(), options.end());
        const auto withmemory = [&](long mb) {
            args m = a;
            m.insert(m.end(), {"--memory", std::to_string(mb)});
            return run(m);
        };
        const result none = withmemory(1);
        const std::string lead = "needs at least ";
        const size_t at = none.err.find(lead);
        ASSERT_NE(at, std::string::npos) << none.err;
        const long least = std::stol(none.err.substr(at + lead.size()));
        ASSERT_GT(least, 1);
        const result less = withmemory(least - 1);
        EXPECT_EQ(less.end.status, 2) << "a megabyte less is enough";
        EXPECT_EQ(less.err, none.err);
        const result enough = withmemory(least);
        EXPECT_EQ(enough.end.status, 0) << enough.err;
        fs::remove(work / file);
    }
}

// A write that fails halfway (here past a file size limit) leaves the file
// that was there as it was, and no temporary file.
TEST_F(Export, AFailedWriteKeepsTheOldFile) {
    std::ofstream(work / "cloud.ply") << "the old cloud";
    const result r = run({"-o", "cloud.ply"}, 1 << 20);
    EXPECT_EQ(r.end.status, 1);
    EXPECT_EQ(r.err, "foldscope-export: cannot write cloud.ply: File too large\n");
    EXPECT_EQ(files(), std::vector<std::string>{"cloud.ply"});
    EXPECT_EQ(slurp(work / "cloud.ply"), "the old cloud");
}

// Too little memory for the point buffer (an address space of 64 MB, as
// ulimit -v sets it) fails like a write, naming what it could not have.
TEST_F(Export, TooLittleMemoryKeepsTheOldFile) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's shadow memory passes every limit here";
    std::ofstream(work / "cloud.ply") << "the old cloud";
    const result r = run({"-o", "cloud.ply", "-n", "200"}, RLIM_INFINITY, 0, rlim_t(64) << 20);
    EXPECT_EQ(r.end.status, 1);
    EXPECT_EQ(r.err, "foldscope-export: cannot allocate memory for the point buffer\n");
    EXPECT_EQ(files(), std::vector<std::string>{"cloud.ply"});
    EXPECT_EQ(slurp(work / "cloud.ply"), "the old cloud");
}

// A window that holds no escape is said, with status 3, and no file is made
// of it: the old one stays, and standard output gets nothing.
TEST_F(Export, AnEmptyCloudIsSaid) {
    const std::string message =
        "foldscope-export: nothing to write: no grid point escapes inside the iteration window\n";
    for (bool old : {false, true}) {
        if (old) std::ofstream(work / "cloud.ply") << "the old cloud";
        const result r = run({"--lowcut", "62", "--highcut", "63", "-n", "40", "-o", "cloud.ply"});
        EXPECT_EQ(r.end.status, 3);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(files(),
                  old ? std::vector<std::string>{"cloud.ply"} : std::vector<std::string>{});
        if (old) {
            EXPECT_EQ(slurp(work / "cloud.ply"), "the old cloud");
        }
    }
    const result r = run({"--lowcut", "62", "--highcut", "63", "-n", "40", "-o", "-"});
    EXPECT_EQ(r.end.status, 3);
    EXPECT_EQ(r.out, "");
}

// Whatever goes to a full standard output, a cloud, help or the version, is
// reported as not written, with status 1.
class FullOutput : public Export, public testing::WithParamInterface<args> {};

TEST_P(FullOutput, FailsWithStatus1) {
    const launch::Owned full(open("/dev/full", O_WRONLY | O_CLOEXEC)), err = created("stderr");
    const launch::Ended end =
        launch::Process(command(exporter(GetParam()), work, full.get(), err.get())).wait();
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(slurp(root / "stderr"),
              "foldscope-export: cannot write standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, FullOutput,
                         testing::Values(args{"-o", "-", "-n", "20"}, args{"--help"},
                                         args{"--version"}),
                         [](const auto& info) { return testname(info.param); });

// ---- on a terminal ----------------------------------------------------------

// Binary is refused on a terminal whatever name reaches it; "tty" stands for
// the terminal's own name.
class TerminalOutput : public Export, public testing::WithParamInterface<const char*> {};

TEST_P(TerminalOutput, RefusesBinary) {
    terminal t;
    const std::string name = GetParam();
    launch::Ended end;
    const std::string shown =
        t.run({"-o", name == "tty" ? t.name() : name, "-n", "20"}, work, -1, end);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(shown, "foldscope-export: will not write binary PLY to a terminal; redirect it or "
                     "use --format ascii\r\nRun with --help for more information.\r\n");
    EXPECT_TRUE(files().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, TerminalOutput,
                         testing::Values("-", "/dev/stdout", "/dev/fd/1", "tty"),
                         [](const auto& info) {
                             return std::string(info.param) == "-" ? std::string("dash")
                                                                   : testname(info.param);
                         });

TEST_F(Export, WritesAsciiToATerminal) {
    terminal t;
    launch::Ended end;
    const std::string shown =
        t.run({"-q", "-f", "ascii", "-o", "/dev/stdout", "-n", "3"}, work, -1, end);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(shown.rfind("ply\r\nformat ascii 1.0\r\n", 0), 0u) << shown;
    EXPECT_NE(shown.find("end_header\r\n"), std::string::npos) << shown;
}

// ---- signals and a moving directory --------------------------------------

// A signal whose default ends the program, sent while the export is held
// still, ends the export and takes the temporary file with it, then ends
// the program as the signal does, so that its status names the signal (its
// core dump, where the signal makes one, kept from the directory by the
// test's limit); one that the exporter was started with ignored (nohup,
// trap '') stays ignored, and the export finishes once the terminal goes on.
class Signal : public Export, public testing::WithParamInterface<std::tuple<int, bool>> {
  protected:
    void SetUp() override {
        Export::SetUp();
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
};

TEST_P(Signal, EndsTheExportOrIsIgnored) {
    const int sig = std::get<0>(GetParam());
    const bool ignored = std::get<1>(GetParam());
    std::vector<std::string> during;
    const launch::Ended end = held(
        {"-o", "cloud.ply"}, work, 1, ignored ? sig : 0, [&](launch::Process& p) { p.signal(sig); },
        during);
    ASSERT_EQ(during.size(), 1u) << "no temporary file";
    EXPECT_EQ(during[0].rfind("cloud.ply.", 0), 0u) << during[0];
    if (ignored) {
        EXPECT_EQ(end.signal, 0) << "ended by " << strsignal(end.signal);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(files(), std::vector<std::string>{"cloud.ply"});
    } else {
        EXPECT_EQ(end.signal, sig) << "ended by " << strsignal(end.signal);
        EXPECT_TRUE(files().empty()) << files().at(0);
    }
}

// The signal's short name: INT, or RTMIN+N for a real-time one.
std::string signalname(int sig) {
    const char* name = sigabbrev_np(sig);
    return name ? name : "RTMIN_" + std::to_string(sig - SIGRTMIN);
}

// Every signal whose default ends the program and that a program may be sent
// from outside (not those a fault raises, which a sanitizer reports first).
INSTANTIATE_TEST_SUITE_P(Cases, Signal,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
                                                          SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU,
                                                          SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS,
                                                          SIGABRT, SIGSTKFLT, SIGRTMIN, SIGRTMAX),
                                          testing::Bool()),
                         [](const auto& info) {
                             return signalname(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_ignored" : "_handled");
                         });

// An export of each kind with its file: the kind whose temporary file is
// one, and those whose are two, the output and a second (the surface's
// faces, the volume's leaves).
struct kind {
    args options;
    const char* file;
    size_t temps;
    args to(const std::string& file) const {
        args a = options;
        a.insert(a.end(), {"-o", file});
        return a;
    }
};

const kind kinds[] = {
    {{"-n", "40"}, "cloud.ply", 1},
    {{"--surface", "8", "-n", "60"}, "solid.ply", 2},
    {{"-n", "60", "--colour"}, "fog.vdb", 2},
};

// The output's directory renamed while the export runs: the file is made in
// the directory where it now is, and nothing is left behind.
TEST_F(Export, TheFileFollowsItsDirectoryMoved) {
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.file);
        const std::string steady = undisturbed(k.to(k.file));
        fs::create_directory(work / "out");
        std::vector<std::string> during;
        const launch::Ended end = held(
            k.to(std::string("out/") + k.file), work / "out", k.temps, 0,
            [&](launch::Process&) { fs::rename(work / "out", work / "moved"); }, during);
        EXPECT_EQ(during.size(), k.temps);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(files(work / "moved"), std::vector<std::string>{k.file});
        EXPECT_TRUE(slurp(work / "moved" / k.file) == steady) << "not the undisturbed file";
        fs::remove_all(work / "moved");
    }
}

// A signal that comes just as the file is renamed into place (sent to the
// whole process, as kill sends it, by afterrename.cpp, preloaded, as the
// rename returns) finds the export written: it ends with status 0, the new
// file in place and nothing else left.
class AfterRename : public Export, public testing::WithParamInterface<int> {};

TEST_P(AfterRename, ASignalFindsTheExportWritten) {
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.file);
        const std::string steady = undisturbed(k.to(k.file));
        const launch::Owned out = created("stdout"), err = created("stderr");
        launch::Command c = command(exporter(k.to(k.file)), work, out.get(), err.get());
        const char* preloaded = std::getenv("LD_PRELOAD");
        c.set = {"LD_PRELOAD=" + (preloaded ? std::string(preloaded) + " " : "") +
                     FOLDSCOPE_AFTERRENAME,
                 "FOLDSCOPE_SIGNAL_AFTER_RENAME=" + std::to_string(GetParam())};
        const launch::Ended end = launch::Process(c).wait();
        EXPECT_EQ(end.signal, 0) << "ended by " << strsignal(end.signal);
        EXPECT_EQ(end.status, 0) << slurp(root / "stderr");
        EXPECT_EQ(files(), std::vector<std::string>{k.file});
        EXPECT_TRUE(slurp(work / k.file) == steady) << "not the undisturbed file";
        fs::remove(work / k.file);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, AfterRename, testing::Values(SIGINT, SIGTERM, SIGQUIT),
                         [](const auto& info) { return signalname(info.param); });

// ---- processors changed mid-run ---------------------------------------------

// Every thread of the process onto the processors of set, as taskset -a -p
// does; threads it starts later take its main thread's.
void placetasks(pid_t pid, const cpu_set_t& set) {
    std::error_code gone;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone))
        sched_setaffinity(pid_t(std::stol(t.path().filename().string())), sizeof set, &set);
}

// An export started on one processor (which its memory is reckoned for),
// then widened to every processor this
// test may use and narrowed again, over and over until it ends (a cpuset
// changed under it, or taskset -p), writes what it writes undisturbed: its
// threads' scratch stays what it was sized for.
struct affinitycase {
    args options; // with rounds or slabs enough that threads are handed out many times
    const char* file;
};

void PrintTo(const affinitycase& c, std::ostream* os) {
    *os << c.file;
}

class Affinity : public Export, public testing::WithParamInterface<affinitycase> {};

TEST_P(Affinity, WidenedAndNarrowedMidRunChangesNothing) {
    const affinitycase& e = GetParam();
    args a = e.options;
    a.insert(a.end(), {"-o", e.file});
    const std::string steady = undisturbed(a, 1);
    const launch::Owned out = created("stdout"), err = created("stderr");
    launch::Command c = command(exporter(a), work, out.get(), err.get());
    c.processors = 1;
    launch::Process exporting(c);
    ASSERT_FALSE(awaitfiles(1, exporting).empty()) << "no temporary file";
    cpu_set_t all, one = launch::firstprocessors(1);
    sched_getaffinity(0, sizeof all, &all);
    for (bool wide = true; exporting.running(); wide = !wide) {
        placetasks(exporting.pid(), wide ? all : one);
        exporting.wait(std::chrono::milliseconds(wide ? 40 : 10));
    }
    const launch::Ended end = exporting.wait();
    ASSERT_EQ(end.signal, 0) << strsignal(end.signal) << "\n" << slurp(root / "stderr");
    ASSERT_EQ(end.status, 0) << slurp(root / "stderr");
    EXPECT_TRUE(slurp(work / e.file) == steady) << "not the undisturbed file";
}

const args meshed = {"--surface", "8", "-n", "160", "--memory", "54"};

const affinitycase affinitycases[] = {
    {meshed, "s.ply"},
    {{"--surface", "8", "-n", "160", "--memory", "54", "-f", "ascii"}, "a.ply"},
    {meshed, "s.stl"},
    {{"-n", "160", "--colour"}, "fog.vdb"},
    {{"--surface", "8", "-n", "160"}, "level.vdb"},
};

INSTANTIATE_TEST_SUITE_P(Exports, Affinity, testing::ValuesIn(affinitycases),
                         [](const auto& info) { return testname(info.param.file); });

// ---- help and version -------------------------------------------------------

TEST_F(Export, HelpAndVersion) {
    const result version = run({"--version"});
    EXPECT_EQ(version.end.status, 0);
    EXPECT_EQ(version.out, std::string("foldscope-export ") + FOLDSCOPE_VERSION + "\n");
    const result help = run({"--help"});
    EXPECT_EQ(help.end.status, 0);
    for (const char* option :
         {"foldscope-export", "--output", "--format", "--min", "--max", "--julia", "--seed",
          "--grid", "--lowcut", "--highcut", "--quiet", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    for (const char* status : {"0, written", "1, the output could not be written", "2, bad input",
                               "3, nothing to write"})
        EXPECT_NE(help.out.find(status), std::string::npos) << status;
    EXPECT_TRUE(files().empty());
}

} // namespace
