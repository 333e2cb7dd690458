#include "options.h"

#include "fractal/fractal.h"
#include "fractal/start.h"
#include "surface/mesh.h"
#include "volume/export.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

const char* const program = "foldscope-export";

// The largest grid of a cloud: its interior points fill the point buffer
// exactly, so every allowed grid fits and no record is ever cut off.
constexpr int maxgrid = 321;
static_assert((maxgrid - 1) * (maxgrid - 1) * (maxgrid - 1) == maxpoints,
              "the largest grid fills the point buffer");
// A surface is made plane by plane: its grid is bounded by the memory of a
// round of planes and by the time it takes, not by the point buffer.
constexpr int maxsurfacegrid = 4096;
// The last iteration a surface can be cut at: orbits run for at most 63.
constexpr int maxsurface = startmaxiter - 1;
// The memory a surface or a volume takes unless told otherwise, in megabytes.
constexpr int defaultmemory = 1024;

void refuse(const std::string& why) {
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", program, why.c_str());
    std::exit(2);
}

namespace {

// The values of an option that takes one for every axis or three, each time
// it was given: once, or an error.
template <typename T> using axisvalues = std::vector<std::vector<T>>;

// The command line as given, and the bounds empty when not given.
struct given {
    axisvalues<double> lo, hi;
    axisvalues<double> seed{{startseed}};
    axisvalues<int> grid{{startgrid}};
    bool julia = false;
    int lowcut = -1, highcut = 255;
    std::string output = "foldscope.ply";
    std::string format;
    bool quiet = false;
    int surface = -1;
    long parts = 0;
    double minvolume = 0;
    int memory = 0; // megabytes; 0: the default
    bool colour = false, half = false;
    std::vector<std::vector<std::string>> attributes; // as given, each time
    std::string colourby = colouringnames[0];
};

template <typename T>
CLI::Option* addaxes(CLI::App& app, const char* name, axisvalues<T>& to, const char* help,
                     const char* values) {
    return app.add_option(name, to, help)->expected(1, 3)->type_name(values);
}

// A finite number above 0.
const CLI::Validator positive(
    [](std::string& v) {
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        const bool ok = end != v.c_str() && *end == '\0' && d > 0 && std::isfinite(d);
        return ok ? std::string() : "Value " + v + " is not a number above 0";
    },
    "POSITIVE");

// CLI11 reads whole numbers as C's strtoll with base 0 does, 0x40 as 64 and
// 010 as 8. Counts here are decimal: this takes only a sign and decimal
// digits, and hands them on without leading zeros, which that reading then
// takes as decimal too.
const CLI::Validator decimal(
    [](std::string& text) {
        const size_t sign = text.find_first_of("+-") == 0 ? 1 : 0;
        if (text.size() == sign || text.find_first_not_of("0123456789", sign) != std::string::npos)
            return "Value " + text + " is not a decimal whole number";
        // The leading zeros, all but a last digit.
        const size_t zeros = std::min(text.find_first_not_of('0', sign), text.size() - 1) - sign;
        text.erase(sign, zeros);
        return std::string();
    },
    "", "decimal");

// CLI11 reads a number as a long double and rounds that to a double: rounded
// twice, a decimal that names one double can come back as its neighbour
// (-1.631877574034028 as -1.6318775740340281). This reads it once, as strtod
// does, and hands on that double's hexadecimal text, which a long double
// holds exactly; text that strtod does not take whole is left for CLI11 to
// refuse.
const CLI::Validator exact(
    [](std::string& text) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0') return std::string();
        char hex[32];
        std::snprintf(hex, sizeof hex, "%a", v);
        text = hex;
        return std::string();
    },
    "", "exact");

// Help or the version, printed: status 0, or 1 if it could not be written.
[[noreturn]] void printed(const CLI::App& app, const CLI::Success& e) {
    app.exit(e, std::cout);
    if (!std::cout.flush()) {
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
                     std::strerror(errno));
        std::exit(1);
    }
    std::exit(0);
}

given read(int argc, char** argv) {
    given g;
    CLI::App app{"Samples one region of the folding fractal on a grid and writes the grid points "
                 "whose orbit escapes inside the iteration window as a PLY point cloud: position "
                 "in fractal space, the viewer's colour and the escape iteration. With --surface "
                 "it writes instead the closed surface of the solid whose orbits escape after "
                 "iteration T or never, as PLY with the viewer's colours or as STL. As an "
                 "OpenVDB volume (.vdb) it writes the cloud as a fog with the escape "
                 "iterations, or the solid as a level set.",
                 program};
    app.set_version_flag("--version", std::string(program) + " " + FOLDSCOPE_VERSION);
    app.add_option("-o,--output", g.output, "file to write, - for standard output")
        ->type_name("FILE")
        ->capture_default_str();
    app.add_option("-f,--format", g.format,
                   "binary (little-endian PLY, the default), ascii (PLY), stl (binary STL, a "
                   "surface only) or vdb (an OpenVDB volume); a surface named *.stl is STL and "
                   "an output named *.vdb a volume unless this says otherwise")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"binary", "ascii", "stl", "vdb"}));
    addaxes(app, "--min", g.lo, "lower bound of the region (default -3, -2.5 with --julia)",
            "X [Y Z]")
        ->transform(exact);
    addaxes(app, "--max", g.hi, "upper bound of the region (default 3, 2.5 with --julia)",
            "X [Y Z]")
        ->transform(exact);
    app.add_flag("-j,--julia", g.julia,
                 "julia variant: the grid point starts the orbit, the seed is the added constant")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    addaxes(app, "--seed", g.seed, "orbit start, or the added constant with --julia", "X [Y Z]")
        ->transform(exact)
        ->default_val(startseed);
    addaxes(app, "-n,--grid", g.grid, "grid size on each axis, to 321 for a PLY cloud", "N [NY NZ]")
        ->transform(decimal)
        ->check(CLI::Range(2, maxsurfacegrid))
        ->default_val(startgrid);
    CLI::Option* surface =
        app.add_option("--surface", g.surface,
                       "write the surface of the solid whose orbits escape after iteration T, "
                       "or never, instead of the cloud")
            ->type_name("T")
            ->transform(decimal)
            ->check(CLI::Range(0, maxsurface));
    app.add_option("--lowcut", g.lowcut, "keep the escapes after this iteration (a cloud)")
        ->type_name("N")
        ->transform(decimal)
        ->check(CLI::Range(-1, 255))
        ->capture_default_str()
        ->excludes(surface);
    app.add_option("--highcut", g.highcut, "keep the escapes before this iteration (a cloud)")
        ->type_name("N")
        ->transform(decimal)
        ->check(CLI::Range(-1, 255))
        ->capture_default_str()
        ->excludes(surface);
    app.add_option("--parts", g.parts,
                   "keep only the N largest parts of the solid that hold together")
        ->type_name("N")
        ->transform(decimal)
        ->check(CLI::Range(1L, 1000000000L))
        ->needs(surface);
    app.add_option("--min-volume", g.minvolume,
                   "keep only the parts of the solid of at least this volume of fractal space")
        ->type_name("V")
        ->check(positive)
        ->needs(surface);
    app.add_option("--memory", g.memory,
                   "the most memory a surface or a volume may take, in megabytes (default " +
                       std::to_string(defaultmemory) + ")")
        ->type_name("MB")
        ->transform(decimal)
        ->check(CLI::Range(1, 1 << 24));
    app.add_flag("--colour", g.colour,
                 "a volume's fog with a colour grid, Cd: the viewer's colour of each escape")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_flag("--half", g.half, "a volume's values saved as half floats")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    std::vector<std::string> names, colourings(colouringnames, colouringnames + 4);
    for (const attributeinfo& a : attributeinfos)
        names.emplace_back(a.name);
    app.add_option("--attributes", g.attributes,
                   "what the orbits did, written beside the escape: a comma-separated list of "
                   "smooth (a fractional escape count), trap (the least |z|), planes (the least "
                   "|x|, |y| and |z|) and distance (the distance estimate)")
        ->type_name("LIST")
        ->delimiter(',')
        ->expected(1, nattributes)
        ->check(CLI::IsMember(names));
    app.add_option("--colour-by", g.colourby,
                   "what a PLY's vertex colours show: escape (the viewer's palette, the default), "
                   "smooth, trap or planes")
        ->type_name("NAME")
        ->check(CLI::IsMember(colourings));
    app.add_flag("-q,--quiet", g.quiet, "no progress on standard error")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.footer("Each option is given at most once. One value of --min, --max, --seed or --grid "
               "stands for every axis; three are x, y and z.\nA surface lies where the distance "
               "estimate of the orbits (its size less the bailout radius, over the running "
               "derivative) crosses from the solid, where it counts negative, to the grid points "
               "outside: every grid point inside it belongs to the solid, and every one outside "
               "does not.\nExit status: 0, written (or help or the version printed); 1, the "
               "output could not be written, or memory or a thread could not be had; 2, bad "
               "input; 3, nothing to write.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        printed(app, e); // --help or --version
    } catch (const CLI::ParseError& e) {
        refuse(e.what());
    }
    return g;
}

// The three values of an option that takes one for every axis or three.
template <typename T> std::array<T, 3> axes(const axisvalues<T>& given, const char* name) {
    if (given.size() > 1) refuse(std::string(name) + " is given more than once");
    const std::vector<T>& v = given.front();
    if (v.size() == 1) return {v[0], v[0], v[0]};
    if (v.size() == 3) return {v[0], v[1], v[2]};
    refuse(std::string(name) + " takes one value for every axis, or three (x y z)");
}

// A bound as given, or the viewer's: its start-up region, or with julia the
// region its julia key sets.
std::array<double, 3> bound(const axisvalues<double>& v, const char* name, double fallback) {
    return v.empty() ? std::array<double, 3>{fallback, fallback, fallback} : axes(v, name);
}

// Whether every grid point that the sampler visits on an axis lies at a
// finite coordinate, as it computes them: a finite width can still overflow
// when it is multiplied by a grid index.
bool finitegrid(double lo, double hi, int n) {
    for (int i = 1; i < n; i++)
        if (!std::isfinite(gridtospace(lo, hi, i, n))) return false;
    return true;
}

void checkregion(const request& r) {
    const char names[3] = {'x', 'y', 'z'};
    for (int a = 0; a < 3; a++) {
        const std::string axis(1, names[a]);
        if (!std::isfinite(r.lo[a]) || !std::isfinite(r.hi[a]))
            refuse("the bounds on " + axis + " must be finite numbers");
        if (r.lo[a] == r.hi[a]) refuse("the region has no width on " + axis);
        if (!finitegrid(r.lo[a], r.hi[a], r.grid[a])) refuse("the region is too wide on " + axis);
        if (!std::isfinite(r.seed[a])) refuse("the seed on " + axis + " must be a finite number");
    }
}

// A surface's vertices are floats, each strictly between the two grid
// points of its edge: neighbouring grid coordinates must be finite floats
// with at least one float between them.
void checkfloatgrid(const request& r) {
    const char names[3] = {'x', 'y', 'z'};
    for (int a = 0; a < 3; a++)
        for (int i = 0; i < r.grid[a]; i++) {
            const float lo = float(gridtospace(r.lo[a], r.hi[a], i, r.grid[a]));
            const float hi = float(gridtospace(r.lo[a], r.hi[a], i + 1, r.grid[a]));
            const std::string axis(1, names[a]);
            if (!std::isfinite(lo) || !std::isfinite(hi))
                refuse("the region is too large for a surface in float on " + axis);
            if (std::nextafter(lo, hi) == hi || lo == hi)
                refuse("the region is too small for a surface in float on " + axis +
                       ": no float lies between neighbouring grid points");
        }
}

bool endswith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

// Refuses a request whose memory does not fit, in fits' reckoning, naming
// the least that does, in whole megabytes: a search over what fits, which
// grows with the memory.
template <class F> void checkmemory(const char* what, double memory, F fits) {
    if (fits(memory)) return;
    long long least = 1, below = 0; // fits, and does not
    while (!fits(double(least) * 1e6))
        below = least, least *= 2;
    while (least - below > 1) {
        const long long mid = below + (least - below) / 2;
        (fits(double(mid) * 1e6) ? least : below) = mid;
    }
    refuse(std::string("--memory: a ") + what + " on this grid needs at least " +
           std::to_string(least) + " MB");
}

// The attributes asked for, once each.
attributeset attributesfrom(const std::vector<std::vector<std::string>>& given) {
    if (given.size() > 1) refuse("--attributes is given more than once");
    attributeset s = 0;
    for (const std::string& name : given.empty() ? std::vector<std::string>() : given[0])
        for (int a = 0; a < nattributes; a++)
            if (name == attributeinfos[a].name) {
                if (holds(s, attribute(a))) refuse("--attributes names " + name + " twice");
                s |= 1u << a;
            }
    return s;
}

colouring colouringfrom(const std::string& name) {
    int c = 0;
    while (name != colouringnames[c])
        c++;
    return colouring(c);
}

// The attributes and colours a format can hold.
void checkattributes(const request& r) {
    if (r.stl && r.attributes)
        refuse("--attributes writes vertex properties: an STL surface has none (write PLY)");
    if ((r.stl || r.vdb) && r.colourby != colouring::escape)
        refuse(std::string("--colour-by colours a PLY's vertices: ") +
               (r.stl ? "an STL surface has no colours"
                      : "a volume's colours come from its grids (--attributes)"));
}

// A surface's format, from -f or else from the output's name; the grid of a
// PLY cloud, which the point buffer bounds.
void checksurface(request& r, const std::string& format) {
    if (r.surface < 0) {
        if (format == "stl") refuse("--format stl writes a surface: give --surface T");
        if (format.empty() && endswith(r.output, ".stl"))
            refuse("an output named *.stl is an STL surface: give --surface T, or --format for "
                   "a PLY cloud");
        for (int n : r.grid)
            if (n > maxgrid)
                refuse("--grid: Value " + std::to_string(n) + " not in range 2 to " +
                       std::to_string(maxgrid) + " (to " + std::to_string(maxsurfacegrid) +
                       " with --surface or as a volume)");
        return;
    }
    r.stl = format == "stl" || (format.empty() && endswith(r.output, ".stl"));
    checkattributes(r);
    checkfloatgrid(r);
    const bool parts = r.parts > 0 || r.minvolume > 0;
    const samplegrid g = gridof(r);
    const bool orbits = takesorbits(r.attributes, r.colourby);
    checkmemory("surface", r.memory,
                [&](double memory) { return meshfits(g, parts, memory, orbits); });
}

// A volume's grids and the memory they need.
void checkvolume(const request& r) {
    checkattributes(r);
    if (r.surface >= 0 && r.colour)
        refuse("--colour makes the colour grid of a fog: a level set (--surface) has none");
    if (r.parts > 0 || r.minvolume > 0)
        refuse("--parts and --min-volume keep parts of a mesh: a volume keeps the whole solid");
    const samplegrid g = gridof(r);
    const std::string refusal = volumerefusal(g, volumeof(r));
    if (!refusal.empty()) refuse(refusal);
    checkmemory("volume", r.memory, [&](double memory) {
        volumeoptions with = volumeof(r);
        with.memory = memory;
        return volumefits(g, with);
    });
}

// The options that only a volume takes, and the memory that a PLY cloud
// does not.
void checkformat(request& r, const given& g) {
    r.vdb = g.format == "vdb" || (g.format.empty() && endswith(r.output, ".vdb"));
    if (r.vdb) return checkvolume(r);
    if (g.colour) refuse("--colour makes a volume's colour grid: write a .vdb (--format vdb)");
    if (g.half) refuse("--half saves a volume's values: write a .vdb (--format vdb)");
    if (g.memory && r.surface < 0)
        refuse("--memory bounds a surface or a volume: a PLY cloud is bounded by its grid");
    checksurface(r, g.format);
}

} // namespace

std::string nothingleft(const request& r) {
    if (r.surface < 0) return "nothing to write: no grid point escapes inside the iteration window";
    return "nothing to write: the solid is empty (no grid point escapes after iteration " +
           std::to_string(r.surface) + ", or never)";
}

samplegrid gridof(const request& r) {
    return {{r.lo[0], r.lo[1], r.lo[2]},
            {r.hi[0], r.hi[1], r.hi[2]},
            {r.seed[0], r.seed[1], r.seed[2]},
            {r.grid[0], r.grid[1], r.grid[2]},
            startscale,
            startbailout,
            r.julia};
}

request parse(int argc, char** argv) {
    const given g = read(argc, argv);
    request r = {bound(g.lo, "--min", g.julia ? juliamin : startmin),
                 bound(g.hi, "--max", g.julia ? juliamax : startmax),
                 axes(g.seed, "--seed"),
                 axes(g.grid, "--grid"),
                 g.julia,
                 g.lowcut,
                 g.highcut,
                 g.output,
                 g.format != "ascii",
                 g.quiet,
                 g.surface,
                 false,
                 g.parts,
                 g.minvolume,
                 (g.memory ? g.memory : defaultmemory) * 1e6,
                 false,
                 g.colour,
                 g.half,
                 attributesfrom(g.attributes),
                 colouringfrom(g.colourby)};
    if (r.output.empty()) refuse("--output needs a file name, or - for standard output");
    checkregion(r);
    checkformat(r, g);
    if (r.lowcut >= r.highcut)
        refuse("--lowcut (" + std::to_string(r.lowcut) + ") must be below --highcut (" +
               std::to_string(r.highcut) + ")");
    return r;
}
