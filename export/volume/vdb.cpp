#include "volume/vdb.h"

#include "bytes.h"
#include "output.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <blosc.h>
#include <unistd.h>
// The half float of OpenVDB's own reader, its conversions written inline:
// nothing to link.
#define IMATH_HALF_NO_LOOKUP_TABLE
#include <Imath/half.h>

struct vdbscratch {
    std::vector<float> kept;
    std::vector<uint64_t> selection;
    std::string halves;
    std::vector<char> frame;
};

namespace {

// ---- little-endian pieces of a file ----------------------------------------

void add32(std::string& s, uint32_t v) {
    char b[4];
    s.append(b, size_t(put32(b, v) - b));
}
void add64(std::string& s, uint64_t v) {
    char b[8];
    s.append(b, size_t(put64(b, v) - b));
}
void addfloat(std::string& s, float v) {
    char b[4];
    s.append(b, size_t(putfloat(b, v) - b));
}
void adddouble(std::string& s, double v) {
    char b[8];
    s.append(b, size_t(putdouble(b, v) - b));
}
// A string as the file has one: its length, then its bytes.
void addstring(std::string& s, const std::string& v) {
    add32(s, uint32_t(v.size()));
    s += v;
}
void addmask(std::string& s, const uint64_t* words, int bits) {
    for (int w = 0; w < bits / 64; w++)
        add64(s, words[w]);
}

bool bit(const uint64_t* mask, int i) {
    return mask && ((mask[i >> 6] >> (i & 63)) & 1);
}
void setbit(uint64_t* mask, int i) {
    mask[i >> 6] |= uint64_t(1) << (i & 63);
}

// ---- values through the active-mask scheme -----------------------------------

// How the inactive values of a node are rebuilt when it is read, in
// OpenVDB's numbering: from the background alone (0, 1), from values kept
// (2, 4, 5), with a mask choosing between two (3, 4, 5); or every value kept
// (6).
enum inactivecode : char {
    allbackground = 0,
    allminusbackground = 1,
    oneother = 2,
    maskedplusminus = 3,
    maskedoneother = 4,
    maskedtwoothers = 5,
    allvalues = 6,
};

// The values of a node and what tells them apart.
struct nodevalues {
    const float* v; // width floats a value
    int n, width;
    const uint64_t* active; // values read back as given
    const uint64_t* child;  // slots of children, which hold no value; may be null
    float background;
    const float* at(int i) const { return v + size_t(width) * size_t(i); }
    bool is(const float* x, float c) const {
        return std::all_of(x, x + width, [c](float f) { return f == c; });
    }
    bool same(const float* a, const float* b) const { return std::equal(a, a + width, b); }
};

// The inactive values to keep (first, second) and how they are rebuilt, as
// OpenVDB's writer decides it, which its reader undoes: the first distinct
// inactive values in order, at most three.
struct inactive {
    inactivecode code = allbackground;
    const float *first = nullptr, *second = nullptr; // second: where the mask is set
};

inactive inactiveof(const nodevalues& nv) {
    const float* found[2] = {nullptr, nullptr};
    int distinct = 0;
    for (int i = 0; i < nv.n && distinct < 3; i++) {
        if (bit(nv.active, i) || bit(nv.child, i)) continue;
        const float* x = nv.at(i);
        if ((distinct > 0 && nv.same(x, found[0])) || (distinct > 1 && nv.same(x, found[1])))
            continue;
        if (distinct < 2) found[distinct] = x;
        distinct++;
    }
    const float bg = nv.background;
    if (distinct == 0) return {};
    if (distinct > 2) return {allvalues};
    if (distinct == 1) {
        if (nv.is(found[0], bg)) return {};
        return nv.is(found[0], -bg) ? inactive{allminusbackground} : inactive{oneother, found[0]};
    }
    const bool bg0 = nv.is(found[0], bg), bg1 = nv.is(found[1], bg);
    if (!bg0 && !bg1) return {maskedtwoothers, found[0], found[1]};
    const float* other = bg1 ? found[0] : found[1];
    const float* plus = bg1 ? found[1] : found[0];
    if (nv.is(other, -bg)) return {maskedplusminus, other, plus};
    return {maskedoneother, other, plus};
}

// Appends a block of bytes as OpenVDB's blosc writing leaves it: its size,
// then blosc's frame, which holds bytes that do not compress as they are
// (a frame a little longer than they); only where blosc fails, the size
// negated, then the bytes. One thread a call, so that the frame is the same
// whatever else runs.
void addblock(std::string& s, const void* data, size_t bytes, size_t typesize,
              std::vector<char>& frame) {
    frame.resize(bytes + BLOSC_MAX_OVERHEAD);
    const int n = bytes == 0
                      ? 0
                      : blosc_compress_ctx(9, BLOSC_SHUFFLE, typesize, bytes, data, frame.data(),
                                           frame.size(), BLOSC_LZ4_COMPNAME, 0, 1);
    if (n > 0) {
        add64(s, uint64_t(n));
        s.append(frame.data(), size_t(n));
    } else {
        add64(s, uint64_t(-int64_t(bytes)));
        s.append(static_cast<const char*>(data), bytes);
    }
}

void addvalue(std::string& s, const float* x, int width, bool half) {
    for (int c = 0; c < width; c++)
        addfloat(s, half ? vdbhalf(x[c]) : x[c]);
}

// Appends a node's values as OpenVDB's writeCompressedValues does with
// active-mask compression: how the inactive ones are rebuilt and what that
// needs, then the active values alone (or all), as floats or half floats,
// through blosc. A half block of no values is not written at all.
void addvalues(std::string& s, const nodevalues& nv, bool half, vdbscratch& room) {
    const inactive in = inactiveof(nv);
    s += char(in.code);
    if (in.code == oneother || in.code == maskedoneother || in.code == maskedtwoothers)
        addvalue(s, in.first, nv.width, half);
    if (in.code == maskedtwoothers) addvalue(s, in.second, nv.width, half);
    room.kept.clear();
    room.selection.assign(size_t(nv.n) / 64, 0);
    for (int i = 0; i < nv.n; i++) {
        const float* x = nv.at(i);
        if (in.code == allvalues || bit(nv.active, i))
            room.kept.insert(room.kept.end(), x, x + nv.width);
        else if (in.second && !bit(nv.child, i) && nv.same(x, in.second))
            setbit(room.selection.data(), i);
    }
    if (in.code == maskedplusminus || in.code == maskedoneother || in.code == maskedtwoothers)
        addmask(s, room.selection.data(), nv.n);
    if (!half) {
        addblock(s, room.kept.data(), room.kept.size() * sizeof(float), sizeof(float), room.frame);
        return;
    }
    if (room.kept.empty()) return;
    // Two bytes a value, little-endian, as the processor keeps them here.
    room.halves.resize(2 * room.kept.size());
    char* at = room.halves.data();
    for (float f : room.kept)
        at = put16(at, uint16_t(imath_float_to_half(f)));
    addblock(s, room.halves.data(), room.halves.size(), sizeof(uint16_t), room.frame);
}

// ---- the blocks' entries -----------------------------------------------------
//
// 8 bytes for each block of each grid: its kind in the top two bits; a
// tile's value as float bits and whether it is active; a leaf's record in
// the temporary file, its place (42 bits) and size (20 bits).

constexpr uint64_t kindbits = uint64_t(3) << 62, tilekind = uint64_t(1) << 62,
                   leafkind = uint64_t(2) << 62;
constexpr int sizebits = 20;
constexpr uint64_t sizemask = (uint64_t(1) << sizebits) - 1;

uint64_t tileentry(float v, bool active) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return tilekind | uint64_t(active) << 32 | b;
}
float tilevalue(uint64_t e) {
    const auto b = uint32_t(e);
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}
bool tileactive(uint64_t e) {
    return (e >> 32) & 1;
}
uint64_t leafentry(uint64_t place, size_t size) {
    return leafkind | place << sizebits | size;
}
uint64_t leafplace(uint64_t e) {
    return (e & ~kindbits) >> sizebits;
}
size_t leafsize(uint64_t e) {
    return size_t(e & sizemask);
}

// ---- the tree's levels ----------------------------------------------------------

constexpr int leaflog = 3, lowerlog = 4, upperlog = 5; // each node's children on an axis, log2
constexpr int lowerspan = leaflog + lowerlog;          // log2 of the voxels a lower node spans
constexpr int upperspan = lowerspan + upperlog;        // and an upper node, a child of the root
constexpr int lowerslots = 1 << (3 * lowerlog), upperslots = 1 << (3 * upperlog);
constexpr int maskbytes = vdbleaf::voxels / 8;

// A child's place among its node's, x slowest.
int slotof(const int local[3], int log) {
    return (local[0] << (2 * log)) | (local[1] << log) | local[2];
}

// The value types a grid may hold, by the floats of a voxel: the name the
// file gives them, and the bytes that OpenVDB 10's tree of them takes in
// memory on a 64-bit processor (the tree and its root, a slot of a node
// below the root, which holds a value or a child's address, and a leaf
// beside its values), which its file_mem_bytes counts.
struct valuetype {
    int width;
    const char* name;
    uint64_t treebytes, slotbytes, leafbytes;
};
constexpr valuetype valuetypes[] = {{1, "float", 1232 + 72, 8, 96},
                                    {3, "vec3s", 1240 + 80, 16, 96}};

const valuetype& valuetypeof(int width) {
    for (const valuetype& t : valuetypes)
        if (t.width == width) return t;
    throw std::invalid_argument("a grid of " + text(width) + " floats a voxel");
}

std::string typenameof(const vdbgrid& g, bool half) {
    return std::string("Tree_") + valuetypeof(g.width).name + "_5_4_3" + (half ? "_HalfFloat" : "");
}

// The compression of a grid's values, as OpenVDB numbers and names it:
// these files take the active values alone, through blosc.
enum compression : uint32_t { compresszip = 0x1, compressactivemask = 0x2, compressblosc = 0x4 };
constexpr uint32_t gridcompression = compressactivemask | compressblosc;
constexpr const char* gridcompressionname = "blosc + active values";

void addmeta(std::string& s, std::vector<vdbmeta> meta) {
    std::sort(meta.begin(), meta.end(),
              [](const vdbmeta& a, const vdbmeta& b) { return a.name < b.name; });
    add32(s, uint32_t(meta.size()));
    for (const vdbmeta& m : meta) {
        addstring(s, m.name);
        addstring(s, m.type);
        addstring(s, m.bytes);
    }
}

vdbmeta vdbbool(const std::string& name, bool value) {
    return {name, "bool", std::string(1, char(value))};
}

// The map as OpenVDB's ScaleTranslateMap keeps it: the translation, the
// scale, the voxel size and the inverses it works with.
void addmap(std::string& s, const vdbmap& m) {
    const bool uniform = m.scale[0] == m.scale[1] && m.scale[1] == m.scale[2];
    addstring(s, uniform ? "UniformScaleTranslateMap" : "ScaleTranslateMap");
    const auto each = [&](auto f) {
        for (int a = 0; a < 3; a++)
            adddouble(s, f(m.scale[a]));
    };
    for (double t : m.translation)
        adddouble(s, t);
    each([](double v) { return v; });
    each([](double v) { return std::abs(v); });
    each([](double v) { return 1.0 / v; });
    each([](double v) { return (1.0 / v) * (1.0 / v); });
    each([](double v) { return (1.0 / v) / 2; });
}

// A UUID (version 8, of the RFC 9562 layout) made from bytes by two
// FNV-1a hashes of 64 bits: the same settings, the same file.
std::string uuidof(const std::string& bytes) {
    uint64_t h[2] = {0xcbf29ce484222325u, 0x84222325cbf29ce4u};
    for (uint64_t& x : h)
        for (char c : bytes)
            x = (x ^ uint8_t(c)) * 0x100000001b3u;
    h[0] = (h[0] & ~uint64_t(0xf000)) | 0x8000;                 // the version
    h[1] = (h[1] & ~(uint64_t(3) << 62)) | (uint64_t(2) << 62); // the variant
    static const char digits[] = "0123456789abcdef";
    std::string u;
    for (int i = 0; i < 32; i++) {
        if (i == 8 || i == 12 || i == 16 || i == 20) u += '-';
        u += digits[(h[i / 16] >> (60 - 4 * (i % 16))) & 15];
    }
    return u;
}

} // namespace

// OpenVDB's truncateRealToHalf.
float vdbhalf(float v) {
    return imath_half_to_float(imath_float_to_half(v));
}

vdbmeta vdbstring(const std::string& name, const std::string& value) {
    return {name, "string", value};
}

vdbmeta vdbint32(const std::string& name, int32_t value) {
    std::string b;
    add32(b, uint32_t(value));
    return {name, "int32", b};
}

vdbmeta vdbvec3i(const std::string& name, const int value[3]) {
    std::string b;
    for (int a = 0; a < 3; a++)
        add32(b, uint32_t(value[a]));
    return {name, "vec3i", b};
}

vdbmeta vdbvec3d(const std::string& name, const double value[3]) {
    std::string b;
    for (int a = 0; a < 3; a++)
        adddouble(b, value[a]);
    return {name, "vec3d", b};
}

namespace {

vdbmeta vdbint64(const std::string& name, int64_t value) {
    std::string b;
    add64(b, uint64_t(value));
    return {name, "int64", b};
}

// Calls f(child, slot) for each child of node, x slowest, whose index on
// each axis at the level below (node * 2^log + its place) is below count.
template <class F> void eachchild(const int node[3], int log, const int count[3], F f) {
    const int side = 1 << log;
    for (int x = 0; x < side; x++)
        for (int y = 0; y < side; y++)
            for (int z = 0; z < side; z++) {
                const int local[3] = {x, y, z};
                int c[3];
                for (int a = 0; a < 3; a++)
                    c[a] = (node[a] << log) + local[a];
                if (c[0] < count[0] && c[1] < count[1] && c[2] < count[2]) f(c, slotof(local, log));
            }
}

} // namespace

// Which lower nodes of grid g hold a block set, and how many there are on
// each axis (lower), and upper nodes (upper).
struct vdbwriter::shape {
    int lower[3], upper[3];
    std::vector<uint8_t> set; // per lower node, x slowest
    size_t at(const int l[3]) const {
        return (size_t(l[0]) * size_t(lower[1]) + size_t(l[1])) * size_t(lower[2]) + size_t(l[2]);
    }
    bool upperset(const int u[3]) const {
        bool any = false;
        eachchild(u, upperlog, lower, [&](const int* l, int) { any = any || set[at(l)]; });
        return any;
    }
};

vdbwriter::shape vdbwriter::shapeof(size_t g) const {
    shape s{};
    for (int a = 0; a < 3; a++) {
        s.lower[a] = ((blocks[a] - 1) >> lowerlog) + 1;
        s.upper[a] = ((s.lower[a] - 1) >> upperlog) + 1;
    }
    s.set.assign(size_t(s.lower[0]) * size_t(s.lower[1]) * size_t(s.lower[2]), 0);
    for (int x = 0; x < blocks[0]; x++)
        for (int y = 0; y < blocks[1]; y++)
            for (int z = 0; z < blocks[2]; z++) {
                const int b[3] = {x, y, z}, l[3] = {x >> lowerlog, y >> lowerlog, z >> lowerlog};
                if (entries[g][at(b)]) s.set[s.at(l)] = 1;
            }
    return s;
}

namespace {

// Calls f(upper) for each upper node that holds a block set, in the order
// of their origins, which is the root's.
template <class F> void eachupper(const vdbwriter::shape& s, F f) {
    for (int x = 0; x < s.upper[0]; x++)
        for (int y = 0; y < s.upper[1]; y++)
            for (int z = 0; z < s.upper[2]; z++) {
                const int u[3] = {x, y, z};
                if (s.upperset(u)) f(u);
            }
}

} // namespace

// ---- the writer -------------------------------------------------------------------

// None yet: the box OpenVDB writes for a grid with no active voxel, its
// least corner at the greatest coordinate and its greatest at the least.
struct vdbwriter::stats {
    uint64_t voxels = 0, membytes = 0;
    int lo[3] = {INT_MAX, INT_MAX, INT_MAX}, hi[3] = {INT_MIN, INT_MIN, INT_MIN};
    void add(const int from[3], const int to[3], uint64_t n) {
        voxels += n;
        for (int a = 0; a < 3; a++)
            lo[a] = std::min(lo[a], from[a]), hi[a] = std::max(hi[a], to[a]);
    }
    void add(const stats& s) {
        if (s.voxels) add(s.lo, s.hi, s.voxels);
    }
    // The active voxels of leaf l, whose origin is 8 * block: its mask has
    // a word for each x, and a bit y << 3 | z in it.
    void add(const vdbleaf& l, const int block[3]) {
        uint64_t yz = 0, n = 0;
        int x0 = 8, x1 = -1;
        for (int x = 0; x < 8; x++)
            if (l.active[x]) {
                yz |= l.active[x], n += uint64_t(__builtin_popcountll(l.active[x]));
                x0 = std::min(x0, x), x1 = x;
            }
        if (n == 0) return;
        unsigned z = 0;
        int y0 = 8, y1 = -1;
        for (int y = 0; y < 8; y++)
            if (const unsigned row = (yz >> (8 * y)) & 0xff) {
                z |= row, y0 = std::min(y0, y), y1 = y;
            }
        const int from[3] = {8 * block[0] + x0, 8 * block[1] + y0, 8 * block[2] + __builtin_ctz(z)};
        const int to[3] = {8 * block[0] + x1, 8 * block[1] + y1,
                           8 * block[2] + 31 - __builtin_clz(z)};
        add(from, to, n);
    }
};

struct vdbwriter::part {
    // Records on their way to the temporary file, and which block each is.
    std::string records;
    struct waiting {
        size_t grid, entry, start, size;
    };
    std::vector<waiting> entries;
    std::vector<stats> active; // of the leaves given, per grid
    vdbscratch room;
};

// The records of a part go to the temporary file once they fill this much.
constexpr size_t partbuffer = size_t(1) << 20;

vdbwriter::vdbwriter(std::vector<vdbgrid> given, const int extent[3], bool halves, int spillfd,
                     int partcount)
    : grids(std::move(given)), blocks{extent[0] / 8 + 1, extent[1] / 8 + 1, extent[2] / 8 + 1},
      half(halves), spill(spillfd), entries(grids.size()), parts(size_t(partcount)),
      room(std::make_unique<vdbscratch>()) {
    for (const vdbgrid& g : grids)
        valuetypeof(g.width);
    for (auto& e : entries)
        e.assign(size_t(blocks[0]) * size_t(blocks[1]) * size_t(blocks[2]), 0);
    for (part& p : parts)
        p.active.resize(grids.size());
}

vdbwriter::~vdbwriter() = default;

int vdbwriter::partcount() const {
    return int(parts.size());
}

double vdbwriter::bytesfor(const int extent[3], int grids, int parts) {
    long long blocks = 1;
    for (int a = 0; a < 3; a++)
        blocks *= extent[a] / 8 + 1;
    // A part's records, and its room for a leaf's values and their frame.
    const double part = 2.0 * partbuffer + 8.0 * 3 * vdbleaf::voxels;
    return 8.0 * double(blocks) * grids + part * parts;
}

size_t vdbwriter::at(const int block[3]) const {
    return (size_t(block[0]) * size_t(blocks[1]) + size_t(block[1])) * size_t(blocks[2]) +
           size_t(block[2]);
}

void vdbwriter::tile(int g, const int block[3], float value, bool active) {
    entries[size_t(g)][at(block)] = tileentry(value, active);
    anything.store(true, std::memory_order_relaxed);
}

void vdbwriter::leaf(int g, const int block[3], const vdbleaf& l, int partno) {
    part& p = parts[size_t(partno)];
    const vdbgrid& grid = grids[size_t(g)];
    const size_t start = p.records.size();
    addmask(p.records, l.active, vdbleaf::voxels);
    addvalues(p.records,
              {l.values, vdbleaf::voxels, grid.width, l.active, nullptr, grid.background}, half,
              p.room);
    p.entries.push_back({size_t(g), at(block), start, p.records.size() - start});
    p.active[size_t(g)].add(l, block);
    anything.store(true, std::memory_order_relaxed);
    if (p.records.size() >= partbuffer) flush(p);
}

// The part's records to the temporary file, each at the place it is given
// there, which its entry then holds.
void vdbwriter::flush(part& p) {
    if (p.records.empty()) return;
    const uint64_t base = spillend.fetch_add(p.records.size(), std::memory_order_relaxed);
    writeall(spill, p.records.data(), p.records.size(), (long long)base);
    for (const part::waiting& w : p.entries)
        entries[w.grid][w.entry] = leafentry(base + w.start, w.size);
    p.records.clear();
    p.entries.clear();
}

// The file on its way out, written a buffer at a time, and where it is.
class vdbwriter::out {
  public:
    explicit out(int to) : fd(to) {}
    uint64_t at() const { return written + buffer.size(); }
    void put(const std::string& s) {
        buffer += s;
        if (buffer.size() >= partbuffer) flush();
    }
    // Copies n bytes of the temporary file at offset.
    void copy(int from, uint64_t offset, size_t n) {
        const size_t was = buffer.size();
        buffer.resize(was + n);
        readall(from, &buffer[was], n, (long long)offset);
        if (buffer.size() >= partbuffer) flush();
    }
    void flush() {
        writeall(fd, buffer.data(), buffer.size(), (long long)written);
        written += buffer.size();
        buffer.clear();
    }
    // Writes s at offset, before the end.
    void patch(uint64_t offset, const std::string& s) const {
        writeall(fd, s.data(), s.size(), (long long)offset);
    }

  private:
    int fd;
    std::string buffer;
    uint64_t written = 0;
};

void vdbwriter::write(int fd, const std::vector<vdbmeta>& filemeta, const vdbmap& map,
                      const std::function<void(uint64_t, uint64_t)>& done) {
    for (part& p : parts)
        flush(p);
    uint64_t leaves = 0, copied = 0;
    for (const auto& e : entries)
        leaves += uint64_t(std::count_if(e.begin(), e.end(),
                                         [](uint64_t v) { return (v & kindbits) == leafkind; }));
    std::string head, settings;
    addmeta(head, filemeta);
    settings = head;
    for (const vdbgrid& g : grids)
        settings += g.name + g.gridclass + typenameof(g, half) + text(g.background);
    std::string start;
    add64(start, 0x56444220); // the magic number, " BDV"
    add32(start, vdbformat);
    add32(start, vdblibrarymajor);
    add32(start, vdblibraryminor);
    start += char(1); // each grid's offsets are given
    start += uuidof(settings);
    out o(fd);
    o.put(start + head);
    std::string count;
    add32(count, uint32_t(grids.size()));
    o.put(count);
    for (size_t g = 0; g < grids.size(); g++)
        writegrid(o, g, map, [&](uint64_t n) { done(copied += n, leaves); });
    o.flush();
}

// Grid g's active voxels, of its leaves and active tiles, and the memory of
// its tree in OpenVDB: its nodes, each slot of theirs, their masks (a bit a
// slot, two) and origin, and the leaves' values.
vdbwriter::stats vdbwriter::statsof(size_t g, const shape& sh) const {
    stats s;
    for (const part& p : parts)
        s.add(p.active[g]);
    uint64_t leaves = 0;
    for (int x = 0; x < blocks[0]; x++)
        for (int y = 0; y < blocks[1]; y++)
            for (int z = 0; z < blocks[2]; z++) {
                const int b[3] = {x, y, z};
                const uint64_t e = entries[g][at(b)];
                leaves += (e & kindbits) == leafkind;
                if ((e & kindbits) != tilekind || !tileactive(e)) continue;
                const int from[3] = {8 * x, 8 * y, 8 * z},
                          to[3] = {8 * x + 7, 8 * y + 7, 8 * z + 7};
                s.add(from, to, vdbleaf::voxels);
            }
    uint64_t uppers = 0, lowers = uint64_t(std::count(sh.set.begin(), sh.set.end(), 1));
    eachupper(sh, [&](const int*) { uppers++; });
    const valuetype& t = valuetypeof(grids[g].width);
    const auto node = [&](uint64_t slots) { return slots * t.slotbytes + 2 * slots / 8 + 12; };
    s.membytes = t.treebytes + uppers * node(upperslots) + lowers * node(lowerslots) +
                 leaves * (t.leafbytes + sizeof(float) * uint64_t(t.width) * vdbleaf::voxels);
    return s;
}

// A grid: its descriptor, with the offsets of its start, its leaf buffers
// and its end filled in afterwards; its compression, metadata and map; its
// tree's topology, then its leaves.
void vdbwriter::writegrid(out& o, size_t g, const vdbmap& map,
                          const std::function<void(uint64_t)>& copied) {
    const vdbgrid& grid = grids[g];
    std::string descriptor;
    addstring(descriptor, grid.name);
    addstring(descriptor, typenameof(grid, half));
    addstring(descriptor, ""); // an instance of no other grid
    o.put(descriptor);
    const uint64_t offsets = o.at();
    o.put(std::string(size_t(3) * 8, '\0'));
    const uint64_t begin = o.at();
    std::string body;
    add32(body, gridcompression);
    const shape sh = shapeof(g);
    const stats st = statsof(g, sh);
    std::vector<vdbmeta> meta = grid.meta;
    meta.push_back(vdbstring("class", grid.gridclass));
    meta.push_back(vdbstring("name", grid.name)); // which readers name the grid by
    meta.push_back(vdbbool("is_saved_as_half_float", half));
    meta.push_back(vdbvec3i("file_bbox_min", st.lo));
    meta.push_back(vdbvec3i("file_bbox_max", st.hi));
    meta.push_back(vdbint64("file_voxel_count", int64_t(st.voxels)));
    meta.push_back(vdbint64("file_mem_bytes", int64_t(st.membytes)));
    meta.push_back(vdbstring("file_compression", gridcompressionname));
    addmeta(body, meta);
    addmap(body, map);
    o.put(body);
    writetopology(o, g, sh);
    const uint64_t buffers = o.at();
    writebuffers(o, g, sh, copied);
    std::string where;
    for (uint64_t v : {begin, buffers, o.at()})
        add64(where, v);
    o.flush();
    o.patch(offsets, where);
}

// The root: the background, no tiles of its own, and its children, the
// upper nodes that hold any block set.
void vdbwriter::writetopology(out& o, size_t g, const shape& sh) {
    const vdbgrid& grid = grids[g];
    std::string s;
    add32(s, 1); // one buffer a leaf
    const float bg = half ? vdbhalf(grid.background) : grid.background;
    for (int c = 0; c < grid.width; c++)
        addfloat(s, bg);
    uint32_t uppers = 0;
    eachupper(sh, [&](const int*) { uppers++; });
    add32(s, 0);
    add32(s, uppers);
    o.put(s);
    eachupper(sh, [&](const int* u) {
        std::string origin;
        for (int a = 0; a < 3; a++)
            add32(origin, uint32_t(u[a] << upperspan));
        o.put(origin);
        writeupper(o, g, sh, u);
    });
}

// An upper node: its children, the lower nodes that hold a block set, and
// no tiles; then each child.
void vdbwriter::writeupper(out& o, size_t g, const shape& sh, const int u[3]) {
    const vdbgrid& grid = grids[g];
    std::vector<uint64_t> child(upperslots / 64, 0), active(upperslots / 64, 0);
    std::vector<float> values(size_t(upperslots) * size_t(grid.width), grid.background);
    eachchild(u, upperlog, sh.lower, [&](const int* l, int slot) {
        if (!sh.set[sh.at(l)]) return;
        setbit(child.data(), slot);
        std::fill_n(values.begin() + long(slot) * grid.width, grid.width, 0.0f);
    });
    std::string s;
    addmask(s, child.data(), upperslots);
    addmask(s, active.data(), upperslots);
    addvalues(s,
              {values.data(), upperslots, grid.width, active.data(), child.data(), grid.background},
              half, *room);
    o.put(s);
    eachchild(u, upperlog, sh.lower, [&](const int* l, int) {
        if (sh.set[sh.at(l)]) writelower(o, g, l);
    });
}

// A lower node: its blocks, leaves as children and tiles as values; then
// each leaf's active mask, the first bytes of its record.
void vdbwriter::writelower(out& o, size_t g, const int l[3]) {
    const vdbgrid& grid = grids[g];
    std::vector<uint64_t> child(lowerslots / 64, 0), active(lowerslots / 64, 0);
    std::vector<float> values(size_t(lowerslots) * size_t(grid.width), grid.background);
    std::vector<uint64_t> leaves;
    eachchild(l, lowerlog, blocks, [&](const int* b, int slot) {
        const uint64_t e = entries[g][at(b)];
        float* v = values.data() + size_t(slot) * size_t(grid.width);
        if ((e & kindbits) == leafkind) {
            setbit(child.data(), slot);
            std::fill_n(v, grid.width, 0.0f);
            leaves.push_back(e);
        } else if ((e & kindbits) == tilekind) {
            std::fill_n(v, grid.width, tilevalue(e));
            if (tileactive(e)) setbit(active.data(), slot);
        }
    });
    std::string s;
    addmask(s, child.data(), lowerslots);
    addmask(s, active.data(), lowerslots);
    addvalues(s,
              {values.data(), lowerslots, grid.width, active.data(), child.data(), grid.background},
              half, *room);
    o.put(s);
    for (uint64_t e : leaves)
        o.copy(spill, leafplace(e), maskbytes);
}

// Every leaf's record, its mask and values, in the order of the topology.
void vdbwriter::writebuffers(out& o, size_t g, const shape& sh,
                             const std::function<void(uint64_t)>& copied) {
    eachupper(sh, [&](const int* u) {
        eachchild(u, upperlog, sh.lower, [&](const int* l, int) {
            if (!sh.set[sh.at(l)]) return;
            uint64_t n = 0;
            eachchild(l, lowerlog, blocks, [&](const int* b, int) {
                const uint64_t e = entries[g][at(b)];
                if ((e & kindbits) != leafkind) return;
                o.copy(spill, leafplace(e), leafsize(e));
                n++;
            });
            copied(n);
        });
    });
}
