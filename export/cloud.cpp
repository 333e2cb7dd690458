#include "cloud.h"

#include "fractal/field.h"
#include "fractal/fractal.h"
#include "fractal/start.h"
#include "memory.h"
#include "output.h"
#include "ply.h"
#include "render/palette.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

namespace {

// The header: the format, how the cloud was made, and one vertex element of
// position, colour, escape iteration and the attributes asked for.
std::string header(const fractal& f, const request& r) {
    std::string h = plystart(r.binary);
    std::vector<std::string> own = {"escapes after iteration " + text(f.lowcut) + " and before " +
                                    text(f.highcut)};
    const std::vector<std::string> told = attributetext(r.attributes, r.colourby);
    own.insert(own.end(), told.begin(), told.end());
    h += plycomments(gridof(f), own);
    h += "element vertex " + text(f.npoints) + "\n";
    h += "property double x\nproperty double y\nproperty double z\n";
    h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    h += "property uchar iter\n" + plyproperties(r.attributes) + "end_header\n";
    return h;
}

// One vertex as written: the position in fractal space, the colour the viewer
// draws the point with when colours do not cycle (or one of --colour-by),
// the escape iteration and the attributes' values.
struct vertex {
    double x, y, z;
    const uint8_t* rgb;
    uint8_t iter;
    const float* values;
    int nvalues;
};

constexpr size_t binarybytes = 3 * 8 + 4;     // bytes of one binary vertex, without attributes
constexpr size_t asciibytes = 3 * 25 + 4 * 4; // the longest ascii vertex line, likewise

char* putbinary(char* at, const vertex& v) {
    at = putdouble(putdouble(putdouble(at, v.x), v.y), v.z);
    for (int c = 0; c < 3; c++)
        *at++ = char(v.rgb[c]);
    *at++ = char(v.iter);
    return putfloats(at, v.values, v.nvalues);
}

char* putascii(char* at, const vertex& v) {
    for (double c : {v.x, v.y, v.z}) {
        at = std::to_chars(at, at + 24, c).ptr;
        *at++ = ' ';
    }
    for (int c = 0; c < 3; c++) {
        at = std::to_chars(at, at + 3, v.rgb[c]).ptr;
        *at++ = ' ';
    }
    at = std::to_chars(at, at + 3, v.iter).ptr;
    at = putfloattexts(at, v.values, v.nvalues);
    *at++ = '\n';
    return at;
}

// The field of the cloud's grid, a slab of planes at a time as the records
// reach them, for the attributes of their points: the records are iterate's,
// and the field's orbits are the same.
struct cloudorbits {
    const samplegrid g;
    const int last, planes;
    int first = 0; // the slab's first plane; 0: none yet
    std::vector<uint8_t> escape;
    std::vector<float> distance;
    std::vector<orbitattributes> attributes;

    cloudorbits(const fractal& f, int slab)
        : g(gridof(f)), last(std::max(0, std::min(startmaxiter, f.highcut) - 1)), planes(slab),
          escape(size_t(g.planepoints()) * size_t(slab)), distance(escape.size()),
          attributes(escape.size()) {}
    // The point of record p, in the slab, sampled when the records reach it.
    size_t of(const point& p) {
        const int iz = int(p.z);
        if (first == 0 || iz >= first + planes) {
            first = iz;
            samplefield(g, last, first, std::min(planes, g.n[2] - first), escape.data(),
                        distance.data(), attributes.data());
        }
        return (size_t(iz - first) * size_t(g.n[0] - 1) + size_t(p.x) - 1) * size_t(g.n[1] - 1) +
               size_t(p.y) - 1;
    }
};

// The points of a slab of the field: enough for every thread.
constexpr double slabpoints = 1 << 20;

// Writes the header and every record straight from the point buffer, through
// one fixed buffer: no copy of the cloud is made, whatever its size. The
// attributes, or a colour made of them, come from the field a slab at a
// time.
void writecloud(const fractal& f, const request& r, progress& shown) {
    const bool binary = r.binary;
    const std::string head = header(f, r);
    writeall(outputfd(), head.data(), head.size());
    const samplegrid g = gridof(f);
    const std::vector<double> xs = g.coordinates(0), ys = g.coordinates(1), zs = g.coordinates(2);
    const bool orbits = takesorbits(r.attributes, r.colourby);
    std::unique_ptr<cloudorbits> field;
    if (orbits)
        field = needing("the attributes' field", [&] {
            return std::make_unique<cloudorbits>(
                f, std::max(1, int(slabpoints / double(g.planepoints()))));
        });
    const int nvalues = floatsof(r.attributes);
    std::vector<char> buf(size_t(1) << 20);
    const size_t room = buf.size() - (binary ? binarybytes + 4 * size_t(nvalues)
                                             : asciibytes + floattextbytes * size_t(nvalues));
    char* at = buf.data();
    for (int i = 0; i < f.npoints; i++) {
        const point& p = f.points[i];
        // Records hold whole grid indices. Without colour cycling the viewer
        // draws entry iter mod 255, which is iter: recorded iterations lie
        // below the high cut, at most 255.
        vertex v = {xs[size_t(p.x)], ys[size_t(p.y)], zs[size_t(p.z)], &cMap[3 * size_t(p.iter)],
                    p.iter,          nullptr,         nvalues};
        float values[maxfloats];
        uint8_t rgb[3];
        if (orbits) {
            const size_t k = field->of(p);
            valuesinorder(r.attributes, field->attributes[k], field->distance[k], values);
            v.values = values;
            if (r.colourby != colouring::escape)
                rampcolour(r.colourby, field->attributes[k], rgb), v.rgb = rgb;
        }
        at = binary ? putbinary(at, v) : putascii(at, v);
        if (size_t(at - buf.data()) > room) {
            writeall(outputfd(), buf.data(), size_t(at - buf.data()));
            at = buf.data();
            shown.update(text((i + 1LL) * 100 / f.npoints) + "% written");
        }
    }
    writeall(outputfd(), buf.data(), size_t(at - buf.data()));
}

} // namespace

void exportcloud(const request& r, progress& shown) {
    // The viewer's volume with its point buffer, which only the cloud needs.
    // Left uninitialised: the sampler writes what is read.
    const std::unique_ptr<mandelbrot> vol(
        needing("the point buffer", [] { return new mandelbrot; }));
    mandelbrot& m = *vol;
    m.init(r.lo[0], r.lo[1], r.lo[2], r.hi[0], r.hi[1], r.hi[2], r.seed[0], r.seed[1], r.seed[2], 0,
           0, 0, r.grid[0], r.grid[1], r.grid[2], startscale, startbailout, startmaxiter);
    m.juliamode = r.julia ? 1 : 0;
    m.lowcut = r.lowcut;
    m.highcut = r.highcut;
    setallcolors();
    shown.phase("sampling", gridtext(m.nx, m.ny, m.nz));
    needing("the sampling", [&] { m.iterate(); });
    shown.done("sampled " + grouped(m.npoints) + " points");
    if (m.npoints == 0) throw nothingwritten{nothingleft(r)};
    shown.phase("writing", outputname());
    writecloud(m, r, shown);
    commitoutput();
    shown.done("wrote " + outputname());
}
