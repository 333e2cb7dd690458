// A PLY point cloud read back by meshio (tests/ply_read.py, under the
// system's Python), for the tests that compare with the exporter's clouds.
// The test program defines MESHIO_PYTHON and PLY_READER.
#pragma once

#include "exporterrun.h"

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

struct cloud {
    std::string report; // what the reader printed: count, dtypes, property names
    long count = 0;
    std::vector<double> xyz;                  // x, y, z of each vertex
    std::array<std::vector<uint8_t>, 4> rgbi; // red, green, blue, iteration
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
    std::string word;
    lines >> word >> c.count;
    const std::string bytes = slurp(dump);
    if (c.count <= 0 || bytes.size() != size_t(c.count) * 28) {
        ADD_FAILURE() << "meshio reported\n" << c.report << "and dumped " << bytes.size();
        return c;
    }
    c.xyz.resize(size_t(c.count) * 3);
    std::memcpy(c.xyz.data(), bytes.data(), c.xyz.size() * sizeof(double));
    const char* at = bytes.data() + c.xyz.size() * sizeof(double);
    for (auto& column : c.rgbi) {
        column.assign(at, at + c.count);
        at += c.count;
    }
    return c;
}
