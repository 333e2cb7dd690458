#include "surface/write.h"

#include "output.h"
#include "ply.h"
#include "render/palette.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The output's bytes are handed to the disk as they come, a few tens of
// megabytes at a time, so that the flush at the end has little left to do.
constexpr uint64_t writebackstep = 64 << 20;

// Room for the longest count in the header; a comment line of spaces takes
// up what a shorter one leaves, so the header keeps its length.
constexpr size_t countdigits = 20;

constexpr size_t binaryvertex = 3 * 4 + 3, binaryface = 1 + 3 * 4;
constexpr size_t asciivertex = 3 * 16 + 3 * 4, asciiface = 2 + 3 * 11;
constexpr size_t stlheader = 80, stltriangle = 50;

char* putbinary(char* at, const meshvertex& v) {
    for (float c : v.p)
        at = putfloat(at, c);
    const uint8_t* rgb = &cMap[3 * size_t(v.colour)];
    for (int c = 0; c < 3; c++)
        *at++ = char(rgb[c]);
    return at;
}

char* putascii(char* at, const meshvertex& v) {
    for (float c : v.p) {
        at = std::to_chars(at, at + 15, c).ptr;
        *at++ = ' ';
    }
    const uint8_t* rgb = &cMap[3 * size_t(v.colour)];
    for (int c = 0; c < 3; c++) {
        at = std::to_chars(at, at + 3, rgb[c]).ptr;
        *at++ = c < 2 ? ' ' : '\n';
    }
    return at;
}

// A triangle's vertex numbers, which PLY holds as unsigned 32-bit integers.
bool fitsindices(const meshlayer& l, uint64_t first) {
    return first + l.ownvertices() + l.lists[3].size() <= UINT32_MAX;
}

// The unit normal of a triangle, by the right hand: outwards.
void normalof(const float* a, const float* b, const float* c, float n[3]) {
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    for (int k = 0; k < 3; k++)
        n[k] = float(w[k] / length);
}

} // namespace

surfacewriter::surfacewriter(const surfaceoutput& o, int slots,
                             std::function<void(int layers)> progress)
    : to(o), progress(std::move(progress)), vertexbytes(size_t(slots)), facebytes(size_t(slots)),
      slotvertices(size_t(slots)), slottriangles(size_t(slots)) {}

// ---- PLY ------------------------------------------------------------------------

std::string surfacewriter::plyheader(uint64_t vertices, uint64_t faces) const {
    const bool binary = to.format == surfaceformat::plybinary;
    std::string h = "ply\nformat ";
    h += binary ? "binary_little_endian 1.0\n" : "ascii 1.0\n";
    h += to.comments;
    const std::string v = std::to_string(vertices), f = std::to_string(faces);
    h += "comment" + std::string(2 * countdigits - v.size() - f.size() + 1, ' ') + "\n";
    h += "element vertex " + v + "\n";
    h += "property float x\nproperty float y\nproperty float z\n";
    h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    h += "element face " + f + "\n";
    h += "property list uchar uint vertex_indices\nend_header\n";
    return h;
}

void surfacewriter::formatply(const meshlayer& l, uint64_t first, int slot) {
    const bool binary = to.format == surfaceformat::plybinary;
    std::vector<char>& v = vertexbytes[size_t(slot)];
    std::vector<char>& f = facebytes[size_t(slot)];
    v.resize(l.ownvertices() * (binary ? binaryvertex : asciivertex));
    char* at = v.data();
    for (int list = 0; list < 3; list++)
        for (const meshvertex& x : l.lists[list])
            at = binary ? putbinary(at, x) : putascii(at, x);
    v.resize(size_t(at - v.data()));
    const size_t n = l.triangles.size() / 3;
    f.resize(n * (binary ? binaryface : asciiface));
    at = f.data();
    for (size_t t = 0; t < n; t++) {
        const uint32_t* i = &l.triangles[3 * t];
        *at = binary ? char(3) : '3';
        at++;
        for (int k = 0; k < 3; k++) {
            const uint32_t index = uint32_t(first + i[k]);
            if (binary) {
                at = put32(at, index);
            } else {
                *at++ = ' ';
                at = std::to_chars(at, at + 10, index).ptr;
            }
        }
        if (!binary) *at++ = '\n';
    }
    f.resize(size_t(at - f.data()));
}

// ---- STL ----------------------------------------------------------------------

void surfacewriter::formatstl(const meshlayer& l, int slot) {
    std::vector<char>& v = vertexbytes[size_t(slot)];
    const size_t n = l.triangles.size() / 3;
    v.resize(n * stltriangle);
    char* at = v.data();
    for (size_t t = 0; t < n; t++) {
        const float* p[3];
        for (int k = 0; k < 3; k++)
            p[k] = l.at(l.triangles[3 * t + size_t(k)]).p;
        float normal[3];
        normalof(p[0], p[1], p[2], normal);
        for (float c : normal)
            at = putfloat(at, c);
        for (const float* q : p)
            for (int k = 0; k < 3; k++)
                at = putfloat(at, q[k]);
        *at++ = 0, *at++ = 0; // no attributes
    }
}

// ---- the sink -------------------------------------------------------------------

void surfacewriter::format(const meshlayer& l, uint64_t first, int slot) {
    slotvertices[size_t(slot)] = l.ownvertices();
    slottriangles[size_t(slot)] = l.triangles.size() / 3;
    facebytes[size_t(slot)].clear();
    if (to.format == surfaceformat::stl) return formatstl(l, slot);
    // A layer whose numbers PLY cannot hold is left unformatted: write stops.
    if (!fitsindices(l, first)) {
        vertexbytes[size_t(slot)].clear();
        slottriangles[size_t(slot)] = UINT64_MAX;
        return;
    }
    formatply(l, first, slot);
}

// Too many to count: what failed to, with EFBIG.
bool surfacewriter::toomany(const char* what) {
    error = EFBIG;
    failedto = what;
    return false;
}

bool surfacewriter::put(int fd, const std::vector<char>& bytes) {
    if (writeall(fd, bytes.data(), bytes.size())) return true;
    error = errno;
    return false;
}

void surfacewriter::startwriteback() {
    if (outbytes - handedover < writebackstep) return;
    // Only a hint: a file that cannot take it (a pipe, a device) is written all the same.
    sync_file_range(to.out, off_t(handedover), off_t(outbytes - handedover), SYNC_FILE_RANGE_WRITE);
    handedover = outbytes;
}

bool surfacewriter::write(int slot) {
    const uint64_t triangles = slottriangles[size_t(slot)];
    if (triangles == UINT64_MAX) return toomany("write more than 4,294,967,295 vertices to");
    if (to.format == surfaceformat::stl && written.triangles + triangles > UINT32_MAX)
        return toomany("write more than 4,294,967,295 triangles to");
    const std::vector<char>& v = vertexbytes[size_t(slot)];
    const std::vector<char>& f = facebytes[size_t(slot)];
    if (!put(to.out, v)) return false;
    if (to.format != surfaceformat::stl && !put(to.faces, f)) return false;
    written.vertices += slotvertices[size_t(slot)];
    written.triangles += triangles;
    written.bytes += v.size() + f.size();
    facefilebytes += f.size();
    outbytes += v.size();
    startwriteback();
    return true;
}

meshsink surfacewriter::sink() {
    return {this,
            [](void* to, const meshlayer& l, uint64_t first, int slot) {
                static_cast<surfacewriter*>(to)->format(l, first, slot);
            },
            [](void* to, int slot) { return static_cast<surfacewriter*>(to)->write(slot); },
            [](void* to, int layers) { static_cast<surfacewriter*>(to)->progress(layers); }};
}

// ---- the ends ---------------------------------------------------------------------

bool surfacewriter::start() {
    std::string head;
    if (to.format == surfaceformat::stl) {
        head = to.comments.substr(0, stlheader);
        head.resize(stlheader + 4, ' ');
        std::memset(&head[stlheader], 0, 4);
    } else {
        head = plyheader(0, 0);
    }
    if (!writeall(to.out, head.data(), head.size())) return error = errno, false;
    written.bytes = outbytes = head.size();
    return true;
}

// Appends the faces' file to the output, in the kernel where it can.
bool surfacewriter::appendfaces() {
    off_t from = 0;
    uint64_t left = facefilebytes;
    while (left > 0) {
        const ssize_t done = copy_file_range(to.faces, &from, to.out, nullptr, size_t(left), 0);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            break;
        if (done < 0) return error = errno, false;
        if (done == 0) break;
        left -= uint64_t(done);
    }
    std::vector<char> buf(size_t(1) << 20);
    while (left > 0) {
        const ssize_t got = pread(to.faces, buf.data(), std::min<uint64_t>(left, buf.size()), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return error = got < 0 ? errno : EIO, false;
        if (!writeall(to.out, buf.data(), size_t(got))) return error = errno, false;
        from += got, left -= uint64_t(got);
    }
    return true;
}

bool surfacewriter::finish() {
    if (to.format == surfaceformat::stl) {
        char count[4];
        put32(count, uint32_t(written.triangles));
        if (!writeall(to.out, count, sizeof count, stlheader)) return error = errno, false;
        return true;
    }
    if (!appendfaces()) return false;
    const std::string head = plyheader(written.vertices, written.triangles);
    if (!writeall(to.out, head.data(), head.size(), 0)) return error = errno, false;
    return true;
}
