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
void paddedplane(const samplegrid& g, const uint8_t* escape, const float* distance, bool padding,
                 std::vector<float>& out) {
    const int nx = g.n[0], ny = g.n[1];
    for (int j = 0; j <= ny; j++)
        for (int i = 0; i <= nx; i++) {
            const int ci = std::clamp(i, 1, nx - 1), cj = std::clamp(j, 1, ny - 1);
            const size_t at = size_t(ci - 1) * size_t(ny - 1) + size_t(cj - 1);
            const bool inside = !padding && ci == i && cj == j && escape[at] == 0;
            out[size_t(j) * size_t(nx + 1) + size_t(i)] = inside ? -distance[at] : distance[at];
        }
}

void writeplane(const std::vector<float>& plane, std::FILE* to) {
    if (std::fwrite(plane.data(), sizeof(float), plane.size(), to) != plane.size()) fail("write");
}

// Planes 0 .. nz of the padded volume, in order, to the file, sampled a
// few at a time (the field is the same on any rounds).
void dump(const samplegrid& g, std::FILE* to) {
    const int nz = g.n[2];
    const size_t area = size_t(g.planepoints());
    const int R = std::clamp(int(16e6 / double(area)), 1, nz - 1);
    std::vector<uint8_t> escape(area * size_t(R));
    std::vector<float> distance(escape.size());
    std::vector<float> plane(size_t(g.n[0] + 1) * size_t(g.n[1] + 1));
    for (int k0 = 1; k0 < nz; k0 += R) {
        const int count = std::min(R, nz - k0);
        samplefield(g, surfaceT, k0, count, escape.data(), distance.data());
        for (int s = 0; s < count; s++) {
            const uint8_t* e = escape.data() + area * size_t(s);
            const float* d = distance.data() + area * size_t(s);
            if (k0 + s == 1) paddedplane(g, e, d, true, plane), writeplane(plane, to);
            paddedplane(g, e, d, false, plane), writeplane(plane, to);
            if (k0 + s == nz - 1) paddedplane(g, e, d, true, plane), writeplane(plane, to);
        }
    }
}

void describe(const samplegrid& g) {
    std::string dims, origin, spacing;
    for (int a = 0; a < 3; a++) {
        const char* comma = a ? ", " : "";
        dims += comma + std::to_string(g.n[a] + 1);
        char v[64];
        std::snprintf(v, sizeof v, "%s%.17g", comma, g.at(a, 0));
        origin += v;
        std::snprintf(v, sizeof v, "%s%.17g", comma, (g.hi[a] - g.lo[a]) / g.n[a]);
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
    const samplegrid g = surfacevolume(n);
    std::FILE* to = std::fopen(argv[2], "wb");
    if (!to) fail(argv[2]);
    dump(g, to);
    if (std::fclose(to) != 0) fail("close");
    describe(g);
    return 0;
}
