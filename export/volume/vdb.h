// The OpenVDB file format (.vdb): a file of sparse grids, each a tree of
// 8^3 leaves under nodes of 16^3 and 32^3 children, its values compressed
// by blosc as OpenVDB writes them. It knows nothing of what the grids hold.
//
// Written here, not through OpenVDB's library (10, Debian's), which was
// measured against this writer: its package pulls X client libraries into
// the exporter's through libhwloc's Recommends; its tree, held in memory,
// took 4.5 GB for the start-up level set on a 2048 grid, where this writer,
// its leaves spilled to a temporary file, takes under 0.9 GB; and it writes
// a random UUID into every file, so that no two exports are the same bytes.
// Every file the tests write is read back by OpenVDB's own reader, and
// some by Blender.
//
// What OpenVDB's format has and this writer leaves out, each of which
// OpenVDB's reader takes as absent: tiles at the root (every node below it
// is a child of its own), zip compression (blosc alone), instanced grids,
// and the delayed-load metadata (file_delayed_load), with which a reader
// that loads leaves lazily could skip those it is not asked for; without it
// that reader reads each leaf it needs in full. Half floats are decoded by
// the grid's metadata is_saved_as_half_float, which readers read before its
// values: the type name's _HalfFloat only names the same grid type.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The file format and library version that the installed OpenVDB 10 writes,
// whose reader checks every file; newer readers read this format too.
constexpr uint32_t vdbformat = 224;
constexpr uint32_t vdblibrarymajor = 10, vdblibraryminor = 0;

// The float that a half float keeps of v (IEEE binary16, to nearest), as
// the writer saves a float as half.
float vdbhalf(float v);

// One metadata value as a file keeps it: its name, its type's name and its
// bytes.
struct vdbmeta {
    std::string name, type, bytes;
};
vdbmeta vdbstring(const std::string& name, const std::string& value);
vdbmeta vdbint32(const std::string& name, int32_t value);
vdbmeta vdbvec3i(const std::string& name, const int value[3]);
vdbmeta vdbvec3d(const std::string& name, const double value[3]);

// A grid: its name, its class ("fog volume", "level set" or "unknown"), the
// floats of a voxel (1: a float grid; 3: a vec3s grid), the background that
// every component of an unset voxel has, and metadata beside those the
// writer adds: its class, name and half-float flag, and the statistics that
// OpenVDB writes and readers show (file_bbox_min and file_bbox_max around
// the active voxels, file_voxel_count, file_mem_bytes, the memory OpenVDB's
// tree of it takes, and file_compression).
struct vdbgrid {
    std::string name, gridclass;
    int width;
    float background;
    std::vector<vdbmeta> meta;
};

// Index space to world space: world = index * scale + translation on each
// axis. Uniform when the three scales are the same.
struct vdbmap {
    double scale[3], translation[3];
};

// The voxels of one leaf, 8 x 8 x 8 from its origin: voxel (x, y, z) is
// v = x << 6 | y << 3 | z, active where bit v % 64 of active[v / 64] is set,
// its components at values[width * v] on.
struct vdbleaf {
    static constexpr int voxels = 512;
    uint64_t active[voxels / 64];
    float values[3 * voxels];
};

struct vdbscratch; // room for values on their way to a file

// A file of grids over index space 0 .. extent[a] on each axis (at most
// 2^20), built leaf by leaf in any order and written whole at the end. A leaf
// is compressed when it is given and kept in a temporary file (spill), in
// the order given; what stays in memory is 8 bytes for each 8^3 block of each
// grid (bytesfor). The file is then written in the tree's order, the leaves
// copied from the temporary file, and its bytes do not depend on the order
// or the threads the leaves came from.
class vdbwriter {
  public:
    // given: the grids, in the file's order. halves: floats saved as half
    // floats (IEEE binary16), as OpenVDB's "save float as half" does.
    // spillfd: the temporary file, open for reading and writing. partcount:
    // the threads that give leaves, each with a part number of its own
    // (0 .. partcount - 1).
    vdbwriter(std::vector<vdbgrid> given, const int extent[3], bool halves, int spillfd,
              int partcount);

    // The memory of a writer for these grids and parts.
    static double bytesfor(const int extent[3], int grids, int parts);

    // Sets the block whose leaf origin is 8 * block of grid g, once at most
    // for each grid and block, from any thread. tile: every voxel of the
    // block has this value, active or not (float grids only). leaf: the
    // voxels as given, from the thread of that part alone at a time; throws
    // outputfailure (output.h) when the temporary file cannot be written.
    void tile(int g, const int block[3], float value, bool active);
    void leaf(int g, const int block[3], const vdbleaf& l, int part);
    // The parts that may give leaves.
    int partcount() const;
    // Whether any block of any grid has been set.
    bool empty() const { return !anything.load(std::memory_order_relaxed); }

    // Writes the file to fd from its start: the header with a UUID made from
    // the metadata and the grids (the same settings, the same bytes), the
    // file's metadata, then every grid. done follows the leaves copied, of
    // all. Throws outputfailure when the file or the temporary file fails.
    void write(int fd, const std::vector<vdbmeta>& filemeta, const vdbmap& map,
               const std::function<void(uint64_t done, uint64_t all)>& done);

    ~vdbwriter();
    vdbwriter(const vdbwriter&) = delete;
    vdbwriter& operator=(const vdbwriter&) = delete;

    struct part;  // one thread's leaves on their way to the temporary file
    struct shape; // which nodes of a grid's tree hold anything
    struct stats; // a grid's active voxels: how many, and the box around them

  private:
    std::vector<vdbgrid> grids;
    int blocks[3]; // 8^3 blocks on each axis
    bool half;
    int spill;
    // Per grid and block: empty, a tile (its value and whether it is
    // active), or a leaf (its place and size in the temporary file).
    std::vector<std::vector<uint64_t>> entries;
    std::vector<part> parts;
    std::unique_ptr<vdbscratch> room; // the values of the nodes as they are written
    std::atomic<uint64_t> spillend{0};
    std::atomic<bool> anything{false};

    size_t at(const int block[3]) const;
    void flush(part& p);
    shape shapeof(size_t g) const;
    class out;
    stats statsof(size_t g, const shape& sh) const;
    void writegrid(out& o, size_t g, const vdbmap& map,
                   const std::function<void(uint64_t)>& copied);
    void writetopology(out& o, size_t g, const shape& sh);
    void writeupper(out& o, size_t g, const shape& sh, const int u[3]);
    void writelower(out& o, size_t g, const int l[3]);
    void writebuffers(out& o, size_t g, const shape& sh,
                      const std::function<void(uint64_t)>& copied);
};
