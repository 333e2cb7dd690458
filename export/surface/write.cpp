#include "surface/write.h"

#include "output.h"
#include "ply.h"
#include "render/palette.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The output's bytes are handed to the disk as they come, a few tens of
// megabytes at a time, so that the flush at the end has little left to do.
constexpr uint64_t writebackstep = 64 << 20;

// Room for the longest count in the header; a comment line of spaces takes
// up what a shorter one leaves, so the header keeps its length.
constexpr size_t countdigits = 20;

// Exact record sizes, 15 and 13 bytes, from which the places in the files are computed.
constexpr size_t binaryvertex = 3 * 4 + 3, binaryface = 1 + 3 * 4;
// Upper bounds, used only to size buffers: a float takes at most 15 characters, a colour value 3
// and an index 10, each with a separator, and a face adds its leading 3 and the newline. That
// makes 60 and 35 bytes.
constexpr size_t asciivertex = 3 * 16 + 3 * 4, asciiface = 2 + 3 * 11;
// The 50 bytes are twelve floats, for the normal and three corners, and two bytes of attributes.
constexpr size_t stlheader = 80, stltriangle = 50;

// What a vertex is written with beside its place: its colour, and the
// values of its attributes.
struct vertexlook {
    const uint8_t* rgb;
    float values[maxfloats];
    int nvalues;
    uint8_t made[3]; // a colour made of an attribute
};

// The look of vertex v, with orbit o unless the band has none.
vertexlook lookof(const meshvertex& v, const vertexorbit* o, const surfaceoutput& to) {
    vertexlook look;
    look.rgb = &cMap[3 * size_t(v.colour)];
    look.nvalues = o ? floatsof(to.attributes) : 0;
    if (!o) return look;
    valuesinorder(to.attributes, o->attributes, o->distance, look.values);
    if (to.colourby != colouring::escape)
        rampcolour(to.colourby, o->attributes, look.made), look.rgb = look.made;
    return look;
}

char* putbinary(char* at, const meshvertex& v, const vertexlook& look) {
    for (float c : v.p)
        at = putfloat(at, c);
    for (int c = 0; c < 3; c++)
        *at++ = char(look.rgb[c]);
    return putfloats(at, look.values, look.nvalues);
}

char* putascii(char* at, const meshvertex& v, const vertexlook& look) {
    for (float c : v.p) {
        at = std::to_chars(at, at + 15, c).ptr;
        *at++ = ' ';
    }
    for (int c = 0; c < 3; c++) {
        at = std::to_chars(at, at + 3, look.rgb[c]).ptr;
        if (c < 2) *at++ = ' ';
    }
    at = putfloattexts(at, look.values, look.nvalues);
    *at++ = '\n';
    return at;
}

char* putface(char* at, const meshband& b, const uint32_t* corners, bool binary) {
    *at++ = binary ? char(3) : '3';
    for (int k = 0; k < 3; k++) {
        // A corner refers to a list of this band, and number adds that list's first: place 7 in a
        // list that starts at 1000 is vertex 1007 of the surface.
        const uint32_t index = uint32_t(b.number(corners[k]));
        if (binary) {
            at = put32(at, index);
        } else {
            *at++ = ' ';
            at = std::to_chars(at, at + 10, index).ptr;
        }
    }
    if (!binary) *at++ = '\n';
    return at;
}

// Every vertex number of the band must fit PLY's unsigned 32-bit indices.
void checkindices(const meshband& b) {
    for (int l = 0; l < 4; l++)
        if (b.first[l] + b.lists[l].size() > UINT32_MAX)
            throw outputfailure{EFBIG, "write more than 4,294,967,295 vertices to"};
}

// The unit normal of a triangle, by the right hand: outwards.
void normalof(const float* a, const float* b, const float* c, float n[3]) {
    // The differences are taken in double, so that close float coordinates lose no more precision
    // before the cross product. Corners (0,0,0), (1,0,0) and (0,1,0) give (0,0,1); swapping two of
    // them would turn the normal inwards.
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    for (int k = 0; k < 3; k++)
        n[k] = float(w[k] / length);
}

size_t trianglesof(const meshband& b) {
    return b.triangles.size() / 3;
}

} // namespace

// The vertex i of the band's list l, in the output's format.
char* surfacewriter::putvertex(char* at, const meshband& b, int l, size_t i) const {
    const bool orbits = takesorbits(to.attributes, to.colourby);
    const vertexlook look = lookof(b.lists[l][i], orbits ? &b.orbits[l][i] : nullptr, to);
    return to.format == surfaceformat::plybinary ? putbinary(at, b.lists[l][i], look)
                                                 : putascii(at, b.lists[l][i], look);
}

// A band in text: its lists' own vertices and its faces, each in bytes of
// its own, written in order once its layer is meshed.
void surfacewriter::formattext(meshband& b) const {
    for (int l = 0; l < 3; l++) {
        std::vector<char>& v = b.bytes[l];
        v.resize(b.own[l] * (asciivertex + floattextbytes * size_t(floatsof(to.attributes))));
        char* at = v.data();
        for (size_t i = 0; i < b.own[l]; i++)
            at = putvertex(at, b, l, i);
        v.resize(size_t(at - v.data()));
    }
    std::vector<char>& f = b.bytes[3];
    f.resize(trianglesof(b) * asciiface);
    char* at = f.data();
    for (size_t t = 0; t < trianglesof(b); t++)
        at = putface(at, b, &b.triangles[3 * t], false);
    f.resize(size_t(at - f.data()));
}

surfacewriter::surfacewriter(const surfaceoutput& o, progressed progress)
    : to(o), progress(std::move(progress)) {}

// ---- PLY ------------------------------------------------------------------------

std::string surfacewriter::plyheader(uint64_t vertices, uint64_t faces) const {
    std::string h = plystart(to.format == surfaceformat::plybinary) + to.comments;
    const std::string v = std::to_string(vertices), f = std::to_string(faces);
    h += "comment" + std::string(2 * countdigits - v.size() - f.size() + 1, ' ') + "\n";
    h += "element vertex " + v + "\n";
    h += "property float x\nproperty float y\nproperty float z\n";
    h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    h += plyproperties(to.attributes);
    h += "element face " + f + "\n";
    h += "property list uchar uint vertex_indices\nend_header\n";
    return h;
}

// A band in binary PLY, written where its numbers put it: each list's own
// vertices after the header, its faces in the faces' file.
void surfacewriter::putply(meshband& b) const {
    checkindices(b);
    std::vector<char>& bytes = b.bytes[0];
    for (int l = 0; l < 3; l++) {
        bytes.resize(b.own[l] * vertexbytes());
        char* at = bytes.data();
        for (size_t i = 0; i < b.own[l]; i++)
            at = putvertex(at, b, l, i);
        const uint64_t place = headerbytes + b.first[l] * vertexbytes();
        writeall(to.out, bytes.data(), bytes.size(), (long long)place);
    }
    bytes.resize(trianglesof(b) * binaryface);
    char* at = bytes.data();
    for (size_t t = 0; t < trianglesof(b); t++)
        at = putface(at, b, &b.triangles[3 * t], true);
    const uint64_t place = b.firsttriangle * binaryface;
    writeall(to.faces, bytes.data(), bytes.size(), (long long)place);
}

void surfacewriter::writetext(const meshband* bands, int n) {
    for (int i = 0; i < n; i++)
        checkindices(bands[i]);
    for (int l = 0; l < 3; l++)
        for (int i = 0; i < n; i++) {
            const std::vector<char>& v = bands[i].bytes[l];
            writeall(to.out, v.data(), v.size(), (long long)textend);
            textend += v.size();
        }
    for (int i = 0; i < n; i++) {
        const std::vector<char>& f = bands[i].bytes[3];
        writeall(to.faces, f.data(), f.size(), (long long)faceend);
        faceend += f.size();
    }
}

// ---- STL ----------------------------------------------------------------------

void surfacewriter::putstl(meshband& b) const {
    if (b.firsttriangle + trianglesof(b) > UINT32_MAX)
        throw outputfailure{EFBIG, "write more than 4,294,967,295 triangles to"};
    std::vector<char>& bytes = b.bytes[0];
    bytes.resize(trianglesof(b) * stltriangle);
    char* at = bytes.data();
    for (size_t t = 0; t < trianglesof(b); t++) {
        const float* p[3];
        for (int k = 0; k < 3; k++)
            p[k] = b.vertex(b.triangles[3 * t + size_t(k)]).p;
        float normal[3];
        normalof(p[0], p[1], p[2], normal);
        for (float c : normal)
            at = putfloat(at, c);
        for (const float* q : p)
            for (int k = 0; k < 3; k++)
                at = putfloat(at, q[k]);
        *at++ = 0, *at++ = 0; // no attributes
    }
    const uint64_t place = headerbytes + b.firsttriangle * stltriangle;
    writeall(to.out, bytes.data(), bytes.size(), (long long)place);
}

// ---- the sink -------------------------------------------------------------------

void surfacewriter::put(meshband& b) const {
    switch (to.format) {
    case surfaceformat::plybinary: return putply(b);
    case surfaceformat::stl: return putstl(b);
    case surfaceformat::plyascii: return formattext(b);
    }
}

uint64_t surfacewriter::byteswritten(const meshcounts& done) const {
    switch (to.format) {
    case surfaceformat::plybinary:
        return headerbytes + done.vertices * vertexbytes() + done.triangles * binaryface;
    case surfaceformat::stl: return headerbytes + done.triangles * stltriangle;
    case surfaceformat::plyascii: return textend + faceend;
    }
    return 0;
}

void surfacewriter::roundwritten(const meshcounts& done) {
    const uint64_t written = to.format == surfaceformat::plybinary
                                 ? headerbytes + done.vertices * vertexbytes()
                             : to.format == surfaceformat::stl ? byteswritten(done)
                                                               : textend;
    // Only a hint: a file that cannot take it is written all the same.
    if (written - handedover >= writebackstep) {
        sync_file_range(to.out, off_t(handedover), off_t(written - handedover),
                        SYNC_FILE_RANGE_WRITE);
        handedover = written;
    }
    progress(done, byteswritten(done));
}

meshsink surfacewriter::sink() {
    return {this,
            to.format == surfaceformat::plyascii,
            to.format == surfaceformat::stl,
            [](void* w, meshband& b) { static_cast<surfacewriter*>(w)->put(b); },
            [](void* w, const meshband* bands, int n) {
                static_cast<surfacewriter*>(w)->writetext(bands, n);
            },
            [](void* w, const meshcounts& done) {
                static_cast<surfacewriter*>(w)->roundwritten(done);
            }};
}

// A binary PLY vertex: its place, colour and attributes.
uint64_t surfacewriter::vertexbytes() const {
    return binaryvertex + 4 * uint64_t(floatsof(to.attributes));
}

// ---- the ends ---------------------------------------------------------------------

void surfacewriter::start() {
    std::string head;
    if (to.format == surfaceformat::stl) {
        head = to.comments.substr(0, stlheader);
        head.resize(stlheader + 4, ' ');
        std::memset(&head[stlheader], 0, 4);
    } else {
        head = plyheader(0, 0);
    }
    writeall(to.out, head.data(), head.size(), 0);
    headerbytes = textend = head.size();
}

// Appends the faces' file to the output, in the kernel where it can.
void surfacewriter::appendfaces(const meshcounts& whole) const {
    const bool binary = to.format == surfaceformat::plybinary;
    uint64_t left = binary ? whole.triangles * binaryface : faceend;
    off_t from = 0;
    off_t at = off_t(binary ? headerbytes + whole.vertices * vertexbytes() : textend);
    while (left > 0) {
        const ssize_t done = copy_file_range(to.faces, &from, to.out, &at, size_t(left), 0);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            break;
        if (done < 0) throw outputfailure{errno, "write"};
        if (done == 0) break;
        left -= uint64_t(done);
    }
    std::vector<char> buf(size_t(1) << 20);
    while (left > 0) {
        const size_t n = size_t(std::min<uint64_t>(left, buf.size()));
        readall(to.faces, buf.data(), n, from);
        writeall(to.out, buf.data(), n, at);
        from += off_t(n), at += off_t(n), left -= n;
    }
}

void surfacewriter::finish(const meshcounts& whole) {
    if (to.format == surfaceformat::stl) {
        char count[4];
        put32(count, uint32_t(whole.triangles));
        return writeall(to.out, count, sizeof count, stlheader);
    }
    appendfaces(whole);
    const std::string head = plyheader(whole.vertices, whole.triangles);
    writeall(to.out, head.data(), head.size(), 0);
}
