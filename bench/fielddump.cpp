// The surface's field as a volume for another mesher (bench/flyingedges.py):
// the signed distance estimate, negative inside the solid and positive
// outside, at every point of the padded grid, as raw float32 in the
// machine's byte order, x fastest, then y, then z. The engine samples it as
// the mesher does, a round of planes at a time. The padding is outside, and
// each of its points takes the distance of its nearest interior point, so
// that on an edge from the padding to the interior the zero lies halfway,
// where the mesher puts the vertex. Prints the volume's shape as JSON: the
// points on each axis, the origin and the spacing in fractal space.
//     fielddump N FILE
#include "surfacevolume.h"

#include "fractal/field.h"
#include "surface/mesh.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

// One plane of the padded volume from the field of interior plane k: the
// signed field, or on the padding planes beside k (padding) the distances
// alone. Border points take their nearest interior point's distance.
void paddedplane(const fractal& f, const uint8_t* escape, const float* distance, bool padding,
                 std::vector<float>& out) {
    for (int j = 0; j <= f.ny; j++)
        for (int i = 0; i <= f.nx; i++) {
            const int ci = std::clamp(i, 1, f.nx - 1), cj = std::clamp(j, 1, f.ny - 1);
            const size_t at = size_t(ci - 1) * size_t(f.ny - 1) + size_t(cj - 1);
            const bool inside = !padding && ci == i && cj == j && escape[at] == 0;
            out[size_t(j) * size_t(f.nx + 1) + size_t(i)] = inside ? -distance[at] : distance[at];
        }
}

void writeplane(const std::vector<float>& plane, std::FILE* to) {
    if (std::fwrite(plane.data(), sizeof(float), plane.size(), to) != plane.size()) fail("write");
}

// Planes 0 .. nz of the padded volume, in order, to the file.
void dump(const fractal& f, std::FILE* to) {
    const int R = layersperround(f);
    const size_t area = size_t(f.nx - 1) * size_t(f.ny - 1);
    std::vector<uint8_t> escape(area * size_t(R));
    std::vector<float> distance(escape.size());
    std::vector<float> plane(size_t(f.nx + 1) * size_t(f.ny + 1));
    for (int k0 = 1; k0 < f.nz; k0 += R) {
        const int count = std::min(R, f.nz - k0);
        samplefield(f, surfaceT, k0, count, escape.data(), distance.data());
        for (int s = 0; s < count; s++) {
            const uint8_t* e = escape.data() + area * size_t(s);
            const float* d = distance.data() + area * size_t(s);
            if (k0 + s == 1) paddedplane(f, e, d, true, plane), writeplane(plane, to);
            paddedplane(f, e, d, false, plane), writeplane(plane, to);
            if (k0 + s == f.nz - 1) paddedplane(f, e, d, true, plane), writeplane(plane, to);
        }
    }
}

void describe(const fractal& f) {
    const double lo[3] = {f.xmin, f.ymin, f.zmin}, hi[3] = {f.xmax, f.ymax, f.zmax};
    const int n[3] = {f.nx, f.ny, f.nz};
    std::string dims, origin, spacing;
    for (int a = 0; a < 3; a++) {
        const char* comma = a ? ", " : "";
        dims += comma + std::to_string(n[a] + 1);
        char v[64];
        std::snprintf(v, sizeof v, "%s%.17g", comma, gridtospace(lo[a], hi[a], 0, n[a]));
        origin += v;
        std::snprintf(v, sizeof v, "%s%.17g", comma, (hi[a] - lo[a]) / n[a]);
        spacing += v;
    }
    std::printf("{\"dimensions\": [%s], \"origin\": [%s], \"spacing\": [%s]}\n", dims.c_str(),
                origin.c_str(), spacing.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc == 3 ? std::atoi(argv[1]) : 0;
    if (n < 2) {
        std::fprintf(stderr, "usage: fielddump N FILE (N >= 2 grid steps on every axis)\n");
        return 2;
    }
    setsurfacevolume(n);
    std::FILE* to = std::fopen(argv[2], "wb");
    if (!to) fail(argv[2]);
    dump(mdel, to);
    if (std::fclose(to) != 0) fail("close");
    describe(mdel);
    return 0;
}
