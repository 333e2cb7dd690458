// A PLY point cloud read back by meshio (tests/ply_read.py, under the
// system's Python), for the tests that compare with the exporter's clouds.
// The test program defines MESHIO_PYTHON and PLY_READER.
#pragma once

#include "exporterrun.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct cloud {
    std::string report; // what the reader printed: count, dtypes, property names
    long count = 0;
    std::vector<double> xyz;                  // x, y, z of each vertex
    std::array<std::vector<uint8_t>, 4> rgbi; // red, green, blue, iteration (none on a surface)
    std::map<std::string, std::vector<float>> floats; // each float property by name
};

// Reads a PLY file with meshio. Its one-byte properties come back unsigned
// from ascii and signed from binary; the bytes are the same.
inline cloud readply(const fs::path& file, const fs::path& scratch) {
    const fs::path dump = scratch / "dump", report = scratch / "report";
    const launch::Owned out(open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const launch::Ended end =
        launch::Process(command({MESHIO_PYTHON, PLY_READER, file, dump}, scratch, out.get(), 2))
            .wait();
    cloud c;
    EXPECT_EQ(end.status, 0) << "meshio could not read " << file;
    c.report = slurp(report);
    std::istringstream lines(c.report);
    std::string word, name, type;
    lines >> word >> c.count;
    // The properties as printed: the bytes first, then the floats.
    size_t ones = 0;
    std::vector<std::string> floats;
    while (lines >> word >> name >> type)
        if (word == "property" && (type == "int8" || type == "uint8"))
            ones++;
        else if (word == "property" && type == "float32")
            floats.push_back(name);
    const std::string bytes = slurp(dump);
    const size_t n = size_t(c.count);
    if (c.count <= 0 || bytes.size() != n * (24 + ones + 4 * floats.size())) {
        ADD_FAILURE() << "meshio reported\n" << c.report << "and dumped " << bytes.size();
        return c;
    }
    c.xyz.resize(n * 3);
    std::memcpy(c.xyz.data(), bytes.data(), c.xyz.size() * sizeof(double));
    const char* at = bytes.data() + c.xyz.size() * sizeof(double);
    for (size_t k = 0; k < std::min(ones, c.rgbi.size()); k++)
        c.rgbi[k].assign(at + k * n, at + (k + 1) * n);
    at += ones * n; // past every byte property, those not kept too
    for (const std::string& f : floats) {
        std::vector<float>& column = c.floats[f];
        column.resize(n);
        std::memcpy(column.data(), at, n * sizeof(float));
        at += n * sizeof(float);
    }
    return c;
}
