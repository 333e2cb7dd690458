#include "cloud.h"

#include "fractal/fractal.h"
#include "fractal/start.h"
#include "memory.h"
#include "output.h"
#include "ply.h"
#include "render/palette.h"

#include <charconv>
#include <memory>
#include <vector>

namespace {

// The header: the format, how the cloud was made, and one vertex element of
// position, colour and escape iteration.
std::string header(const fractal& f, bool binary) {
    std::string h = plystart(binary);
    h += plycomments(gridof(f), {"escapes after iteration " + text(f.lowcut) + " and before " +
                                 text(f.highcut)});
    h += "element vertex " + text(f.npoints) + "\n";
    h += "property double x\nproperty double y\nproperty double z\n";
    h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    h += "property uchar iter\nend_header\n";
    return h;
}

// One vertex as written: the position in fractal space, the colour the viewer
// draws the point with when colours do not cycle, the escape iteration.
struct vertex {
    double x, y, z;
    const uint8_t* rgb;
    uint8_t iter;
};

constexpr size_t binarybytes = 3 * 8 + 4;     // bytes of one binary vertex
constexpr size_t asciibytes = 3 * 25 + 4 * 4; // the longest ascii vertex line

char* putbinary(char* at, const vertex& v) {
    at = putdouble(putdouble(putdouble(at, v.x), v.y), v.z);
    for (int c = 0; c < 3; c++)
        *at++ = char(v.rgb[c]);
    *at++ = char(v.iter);
    return at;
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
    *at++ = '\n';
    return at;
}

// Writes the header and every record straight from the point buffer, through
// one fixed buffer: no copy of the cloud is made, whatever its size.
void writecloud(const fractal& f, bool binary, progress& shown) {
    const std::string head = header(f, binary);
    writeall(outputfd(), head.data(), head.size());
    const samplegrid g = gridof(f);
    const std::vector<double> xs = g.coordinates(0), ys = g.coordinates(1), zs = g.coordinates(2);
    std::vector<char> buf(size_t(1) << 20);
    const size_t room = buf.size() - (binary ? binarybytes : asciibytes);
    char* at = buf.data();
    for (int i = 0; i < f.npoints; i++) {
        const point& p = f.points[i];
        // Records hold whole grid indices. Without colour cycling the viewer
        // draws entry iter mod 255, which is iter: recorded iterations lie
        // below the high cut, at most 255.
        const vertex v = {xs[size_t(p.x)], ys[size_t(p.y)], zs[size_t(p.z)],
                          &cMap[3 * size_t(p.iter)], p.iter};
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
    writecloud(m, r.binary, shown);
    commitoutput();
    shown.done("wrote " + outputname());
}
