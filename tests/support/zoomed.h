// A point on the surface of the start-up solid "escapes after iteration 8,
// or never", and the exporter's bounds of regions of width w about it:
// zoomed past what a map of fractal space's own units holds (OpenVDB
// refuses a voxel below about 1.4e-5 there).
#pragma once

#include <array>
#include <charconv>
#include <string>
#include <vector>

const std::array<double, 3> onsurface = {-2.00569149843282, 0.3, -0.45};

// A double as the shortest text that reads back as it.
inline std::string decimal(double v) {
    char b[32];
    return {b, std::to_chars(b, b + sizeof b, v).ptr};
}

// --min and --max of the region from lo to hi, each bound read back exactly.
inline std::vector<std::string> boundsargs(const std::array<double, 3>& lo,
                                           const std::array<double, 3>& hi) {
    std::vector<std::string> a = {"--min"};
    for (double v : lo)
        a.push_back(decimal(v));
    a.push_back("--max");
    for (double v : hi)
        a.push_back(decimal(v));
    return a;
}

// The region of width w about onsurface, lo and hi.
inline std::array<std::array<double, 3>, 2> zoomedregion(double w) {
    std::array<std::array<double, 3>, 2> r;
    for (size_t a = 0; a < 3; a++)
        r[0][a] = onsurface[a] - w / 2, r[1][a] = onsurface[a] + w / 2;
    return r;
}

// Its bounds as the exporter is given them.
inline std::vector<std::string> zoomedbounds(double w) {
    const auto r = zoomedregion(w);
    return boundsargs(r[0], r[1]);
}
