// A volume read back by OpenVDB's own reader (tests/volume_check.py, under
// the system's Python with pyopenvdb) and checked by OpenVDB's own checks
// (tests/openvdb_check.cpp), for the tests of the .vdb files: what they
// find, and what a box of voxels must hold, value for value. The test
// program defines VOLUME_PYTHON, VOLUME_CHECK and OPENVDB_CHECK.
#pragma once

#include "exporterrun.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

// What a box of voxels of one grid must hold, active or not: width floats
// and an active flag a voxel, x slowest and z fastest.
struct densebox {
    int corner[3], size[3], width;
    std::vector<float> values;
    std::vector<uint8_t> active;
    densebox(const int c[3], const int s[3], int w)
        : corner{c[0], c[1], c[2]}, size{s[0], s[1], s[2]}, width(w),
          values(size_t(s[0]) * size_t(s[1]) * size_t(s[2]) * size_t(w)),
          active(size_t(s[0]) * size_t(s[1]) * size_t(s[2])) {}
    // The voxel at (x, y, z) of index space.
    size_t at(int x, int y, int z) const {
        return (size_t(x - corner[0]) * size_t(size[1]) + size_t(y - corner[1])) * size_t(size[2]) +
               size_t(z - corner[2]);
    }
    float* value(int x, int y, int z) { return &values[at(x, y, z) * size_t(width)]; }
    // In the file format volume_check.py reads.
    void write(const fs::path& file) const {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(corner), sizeof corner);
        out.write(reinterpret_cast<const char*>(size), sizeof size);
        out.write(reinterpret_cast<const char*>(values.data()),
                  std::streamsize(values.size() * sizeof(float)));
        out.write(reinterpret_cast<const char*>(active.data()), std::streamsize(active.size()));
    }
};

// The reader's findings by name, each value as the JSON it printed.
using findings = std::map<std::string, std::string>;

// The numbers of a finding: one, or a list of them.
inline std::vector<double> numbers(std::string json) {
    for (char& c : json)
        if (c == '[' || c == ']' || c == ',') c = ' ';
    std::istringstream in(json);
    std::vector<double> v;
    for (double d; in >> d;)
        v.push_back(d);
    return v;
}

// How a box's values are compared: bit for bit, or an active voxel's sign
// alone (a level set's distances, which the reader checks otherwise).
enum class compared { exactly, bysign };

// What the reader compares beside the boxes: the grids whose boxes give
// only the values of their active voxels, and the grids whose active
// voxels are another's inside the region (a grid name each).
struct alsocheck {
    std::vector<std::string> valuesonly;
    std::map<std::string, std::string> activeas;
};

// The names as a JSON list, and the pairs as a JSON object.
inline std::string jsonlist(const std::vector<std::string>& names) {
    std::string s = "[";
    for (const std::string& n : names)
        s.append(s.size() > 1 ? ", \"" : "\"").append(n).append("\"");
    return s + "]";
}
inline std::string jsonpairs(const std::map<std::string, std::string>& pairs) {
    std::string s = "{";
    for (const auto& [a, b] : pairs)
        s.append(s.size() > 1 ? ", \"" : "\"").append(a).append("\": \"").append(b).append("\"");
    return s + "}";
}

// Runs the reader on a volume in dir, with the boxes each grid named must
// hold (their values rounded to half floats where half, compared as values
// says), extra arguments (--mesh GRID REFERENCE) and the other checks; its
// findings, with NAME.value_mismatches and NAME.active_mismatches for each
// box. Status 1 where a box differs or OpenVDB's checks fail.
inline findings readvolume(const fs::path& vdb, const fs::path& dir,
                           const std::map<std::string, densebox>& boxes = {}, bool half = false,
                           const args& extra = {}, compared values = compared::exactly,
                           const alsocheck& also = {}) {
    std::map<std::string, std::string> dense; // each grid's box, in a file of its own
    std::vector<std::string> grids;
    for (const auto& [grid, box] : boxes) {
        const fs::path file = dir / ("dense." + grid);
        box.write(file);
        dense[grid] = file.string();
        grids.push_back(grid);
    }
    std::ofstream(dir / "expect.json")
        << "{\"dense\": " << jsonpairs(dense)
        << ", \"rounded_to_half\": " << jsonlist(half ? grids : args{})
        << ", \"signed\": " << jsonlist(values == compared::bysign ? grids : args{})
        << ", \"values_only\": " << jsonlist(also.valuesonly)
        << ", \"active_as\": " << jsonpairs(also.activeas) << "}";
    const fs::path report = dir / "report";
    const launch::Owned out(open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    args a = {VOLUME_PYTHON, VOLUME_CHECK, vdb.string(), (dir / "expect.json").string(),
              "--checker",   OPENVDB_CHECK};
    a.insert(a.end(), extra.begin(), extra.end());
    const launch::Ended end = launch::Process(command(a, dir, out.get(), 2)).wait();
    findings found;
    std::istringstream lines(slurp(report));
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) found[line.substr(0, space)] = line.substr(space + 1);
    }
    found["status"] = std::to_string(end.status); // 1 where a box differs
    return found;
}
