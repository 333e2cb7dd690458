#include "options.h"

#include "fractal/fractal.h"
#include "fractal/start.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

const char* const program = "foldscope-export";

// The largest grid: its interior points fill the point buffer exactly, so
// every allowed grid fits and no record is ever cut off.
constexpr int maxgrid = 321;
static_assert((maxgrid - 1) * (maxgrid - 1) * (maxgrid - 1) == maxpoints,
              "the largest grid fills the point buffer");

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
    std::string format = "binary";
    bool quiet = false;
};

template <typename T>
CLI::Option* addaxes(CLI::App& app, const char* name, axisvalues<T>& to, const char* help,
                     const char* values) {
    return app.add_option(name, to, help)->expected(1, 3)->type_name(values);
}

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
                 "in fractal space, the viewer's colour and the escape iteration.",
                 program};
    app.set_version_flag("--version", std::string(program) + " " + FOLDSCOPE_VERSION);
    app.add_option("-o,--output", g.output, "file to write, - for standard output")
        ->type_name("FILE")
        ->capture_default_str();
    app.add_option("-f,--format", g.format, "binary (little-endian) or ascii")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"binary", "ascii"}))
        ->capture_default_str();
    addaxes(app, "--min", g.lo, "lower bound of the region (default -3, -2.5 with --julia)",
            "X [Y Z]");
    addaxes(app, "--max", g.hi, "upper bound of the region (default 3, 2.5 with --julia)",
            "X [Y Z]");
    app.add_flag("-j,--julia", g.julia,
                 "julia variant: the grid point starts the orbit, the seed is the added constant")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    addaxes(app, "--seed", g.seed, "orbit start, or the added constant with --julia", "X [Y Z]")
        ->default_val(startseed);
    addaxes(app, "-n,--grid", g.grid, "grid size on each axis", "N [NY NZ]")
        ->transform(decimal)
        ->check(CLI::Range(2, maxgrid))
        ->default_val(startgrid);
    app.add_option("--lowcut", g.lowcut, "keep the escapes after this iteration")
        ->type_name("N")
        ->transform(decimal)
        ->check(CLI::Range(-1, 255))
        ->capture_default_str();
    app.add_option("--highcut", g.highcut, "keep the escapes before this iteration")
        ->type_name("N")
        ->transform(decimal)
        ->check(CLI::Range(-1, 255))
        ->capture_default_str();
    app.add_flag("-q,--quiet", g.quiet, "no progress on standard error")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.footer("Each option is given at most once. One value of --min, --max, --seed or --grid "
               "stands for every axis; three are x, y and z.");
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

} // namespace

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
                 g.format == "binary",
                 g.quiet};
    if (r.output.empty()) refuse("--output needs a file name, or - for standard output");
    checkregion(r);
    if (r.lowcut >= r.highcut)
        refuse("--lowcut (" + std::to_string(r.lowcut) + ") must be below --highcut (" +
               std::to_string(r.highcut) + ")");
    return r;
}
