#include "blender.h"

#include "fractal/field.h"
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int slabs = 8; // pairs of neighbouring planes sampled at the grid's own steps
constexpr double trianglespercell = 2.1; // the mesher's, in a cell the surface crosses
// Blender's peak memory (import and a render by Cycles), measured: a base and
// bytes a triangle, for the add-on's PLY import and for Volume to Mesh.
constexpr double blenderbase = 0.45e9, plybytes = 370, levelsetbytes = 235;
constexpr double desktop = 16e9;

bool inside(uint8_t escape, int T) {
    return escape == 0 || escape > T;
}

// The cells between interior planes k and k + 1 of g whose four corners on
// each plane are not all on one side of the surface.
long long crossedcells(const samplegrid& g, int T, int k) {
    const int nx = g.n[0] - 1, ny = g.n[1] - 1;
    std::vector<uint8_t> escape(size_t(nx) * ny * 2);
    samplefield(g, 63, k, 2, escape.data(), nullptr);
    const auto at = [&](int x, int y, int z) {
        return inside(escape[(size_t(z) * nx + x) * ny + y], T);
    };
    long long crossed = 0;
    for (int x = 0; x + 1 < nx; x++)
        for (int y = 0; y + 1 < ny; y++) {
            int in = 0;
            for (int corner = 0; corner < 8; corner++)
                in += at(x + (corner & 1), y + (corner >> 1 & 1), corner >> 2);
            crossed += in > 0 && in < 8;
        }
    return crossed;
}

} // namespace

double trianglesabout(const samplegrid& g, int T) {
    const int cells = g.n[2] - 2; // between interior planes
    if (cells < 1) return 0;
    const int n = std::min(slabs, cells);
    long long crossed = 0;
    for (int i = 0; i < n; i++)
        crossed += crossedcells(g, T, 1 + int((i + 0.5) * cells / n));
    return trianglespercell * double(crossed) * cells / n;
}

std::string blenderwarning(const samplegrid& g, int T, bool levelset) {
    const double triangles = trianglesabout(g, T);
    const double bytes = blenderbase + triangles * (levelset ? levelsetbytes : plybytes);
    if (bytes <= desktop) return "";
    return std::string("this ") + (levelset ? "level set" : "surface") + " has about " +
           grouped((long long)(triangles / 1e6)) + " million triangles: Blender would need about " +
           grouped((long long)std::ceil(bytes / 1e9)) + " GB to " + (levelset ? "mesh" : "import") +
           " and render it, more than a 16 GB desktop holds";
}
