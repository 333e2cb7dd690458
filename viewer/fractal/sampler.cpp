// Escape-time sampling: iterate, the plain loop that every other path must
// agree with, the choice of path, and the slab driver that runs a lane
// kernel on every core.
#include "fractal/fractal.h"
#include "fractal/orbit.h"
#include "fractal/paths.h"

#include <algorithm>
#if FOLDSCOPE_LANES
#include "fractal/chunks.h"
#include "fractal/kernels/lanes.h"
#include "fractal/kernels/machine.h"
#include "fractal/parallel.h"
#include "fractal/pool.h"
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>
#endif

const samplingpath* sampling = nullptr;
int samplingthreads = 0;

// ---- the plain loop --------------------------------------------------------

// The iteration at which the orbit from z with constant c escapes, or 0 when
// it stays bounded for the rule's last iteration. All by value: so they
// stay in registers through the loop, where references are read again from
// memory each iteration.
// cppcheck-suppress passedByValue
static int escapetime(vec3 z, vec3 c, orbitrule rule) {
    derivative<false> none;
    return follow(z, c, rule, none);
}

// One grid point at a time, on any processor, on the calling thread.
static void sampleplain(mandelbrot& m) {
    const vec3 seed = {m.seedx, m.seedy, m.seedz};
    const orbitrule rule = {m.scale, m.bailout, m.maxiter - 1};
    const uint8_t alpha = m.transparent ? 16 : 255;
    int count = 0;
    for (int iz = 1; iz < m.nz; iz++) {
        const double gz = gridtospace(m.zmin, m.zmax, iz, m.nz);
        for (int ix = 1; ix < m.nx; ix++) {
            const double gx = gridtospace(m.xmin, m.xmax, ix, m.nx);
            for (int iy = 1; iy < m.ny; iy++) {
                const vec3 g = {gx, gridtospace(m.ymin, m.ymax, iy, m.ny), gz};
                const int l = m.juliamode ? escapetime(g, seed, rule) : escapetime(seed, g, rule);
                if (l == 0 || l <= m.lowcut || l >= m.highcut) continue;
                // A grid finer than the buffer keeps the first records that fit.
                if (count == maxpoints) {
                    m.npoints = count;
                    return;
                }
                m.points[count++] = {float(ix), float(iy), float(iz), alpha, uint8_t(l)};
            }
        }
    }
    m.npoints = count;
}

#if FOLDSCOPE_LANES
// ---- the lane paths on every core ------------------------------------------
//
// The interior grid points, in record order, are cut into slabs of one chunk
// each. First the threads sample the slabs as they come, keeping for each
// point the escape iteration it is recorded with (a byte: recorded escapes
// are at most 254) or 0, and for each slab its count of records. The counts
// then give every slab the place of its first record, and the threads write
// the slabs' records there. So the records come out in grid order whatever
// thread sampled them, and none is written past the new count or the
// buffer's end. A grid with more points than the buffer holds records is
// taken in rounds of that many points, which bounds the bytes kept. The few
// steps written in the processor's own instructions are machine.h's.

constexpr int roundslabs = maxpoints / chunkpoints;

// From this many records a thread (8 MiB) a round's records are streamed to
// the buffer past the cache. Fewer are as cheap or cheaper to store into it:
// the sampling before left its lines in the caches.
constexpr int streamfrom = 1 << 19;

// One sampling, shared by its threads, and the sampler's scratch space: it
// grows when a larger grid or more threads come, and is never given back.
struct slabjob {
    mandelbrot* m;
    samplegrid grid; // m's
    samplekernel kernel;
    samplesettings set;
    int lowest;                   // recorded escapes lie above
    uint8_t alpha;                // of every record
    int64_t points;               // interior points of the grid
    int64_t first;                // the round's first slab
    int slabs;                    // slabs in the round
    int parts;                    // threads that share it
    int total;                    // records up to the end of the round, beyond the buffer too
    bool stream;                  // the round's records are streamed past the cache
    std::vector<double> rowy;     // the fractal-space y of each grid index
    std::vector<uint8_t> escapes; // per point of the round: recorded escape or 0
    std::vector<int> places;      // per slab: its records, then its first record's place
    std::vector<std::unique_ptr<samplechunk>> chunks;   // one per thread
    std::atomic<int> nextsample, sampled, nextput, put; // slabs handed out and done
    std::atomic<bool> placed;                           // every slab has its place
};

static slabjob job;

// Where the round's slab s begins among the interior points, and its length.
static int64_t slabstart(int s) {
    return (job.first + s) * chunkpoints;
}
static int slablength(int s) {
    return int(std::min<int64_t>(chunkpoints, job.points - slabstart(s)));
}

static void sampleslab(samplechunk& ch, int s) {
    takepoints(ch, gridwalk(job.grid, slabstart(s)), slablength(s), job.rowy.data());
    job.kernel(job.set, ch);
    job.places[s] = keeprecorded(ch, job.lowest, job.escapes.data() + int64_t(s) * chunkpoints);
}

// Turns the slabs' counts into the places of their first records, and
// chooses how they are written.
static void placeslabs() {
    const int before = job.total;
    for (int s = 0; s < job.slabs; s++) {
        const int count = job.places[s];
        job.places[s] = job.total;
        job.total += count;
    }
    job.stream = (std::min(job.total, maxpoints) - before) / job.parts >= streamfrom;
    job.placed.store(true, std::memory_order_release);
}

// Four escape bytes from p on, as one word.
static uint32_t fourat(const uint8_t* p) {
    uint32_t four;
    std::memcpy(&four, p, sizeof four);
    return four;
}

// Whether none of the four escape bytes is 0.
static bool allrecorded(uint32_t escapes) {
    return ((escapes - 0x01010101u) & ~escapes & 0x80808080u) == 0;
}

// A slab's records on their way to the buffer. Streamed, they go through a
// copy of a few of its cache lines: a line the records fill whole is written
// past the cache, where an ordinary store would first read the line; the
// first and last lines, shared with the neighbouring slabs, the stale
// records or the volume's other members, take ordinary stores of the slab's
// bytes alone.
constexpr int windowlines = 64;

struct recordwindow {
    alignas(linebytes) char bytes[windowlines * linebytes];
    char* line; // where bytes[0] goes: the start of a line of the buffer
    int from;   // the bytes before from are not the slab's

    // Where the record for first goes.
    point* begin(point* first) {
        from = int(reinterpret_cast<uintptr_t>(first) % linebytes);
        line = reinterpret_cast<char*>(first) - from;
        return reinterpret_cast<point*>(bytes + from);
    }
    // Past this the window has no room for four more records.
    const char* full() const { return bytes + sizeof bytes - 4 * sizeof(point); }
    int offset(const point* p) const { return int(reinterpret_cast<const char*>(p) - bytes); }
    // Writes bytes from ... to - 1 to the buffer.
    void writeout(int to) const {
        const int whole = std::min((from + linebytes - 1) / linebytes * linebytes, to);
        const int after = std::max(to / linebytes * linebytes, whole);
        std::memcpy(line + from, bytes + from, size_t(whole - from));
        for (int k = whole; k < after; k += linebytes)
            streamline(line + k, bytes + k);
        std::memcpy(line + after, bytes + after, size_t(to - after));
    }
    // Writes the records before to, but for the unfilled last line, which
    // moves to the front; returns where the record for to goes now.
    point* flush(const point* to) {
        const int n = offset(to), kept = n / linebytes * linebytes;
        writeout(kept);
        std::memcpy(bytes, bytes + kept, size_t(n - kept));
        line += kept, from = 0;
        return reinterpret_cast<point*>(bytes + (n - kept));
    }
    // Writes the records before to, the slab's last.
    void finish(const point* to) const { writeout(offset(to)); }
};

// Writes the records of slab s from its place on, as far as the buffer goes.
// Four neighbours that are all recorded, as most are, go out together. (All
// that the loop changes is kept locally: the byte stores of a record may
// alias anything.)
static void putslab(point* points, int s) {
    const uint8_t* escapes = job.escapes.data() + int64_t(s) * chunkpoints;
    const int n = slablength(s);
    const uint8_t alpha = job.alpha;
    int room = maxpoints - job.places[s]; // records left in the buffer
    if (room <= 0) return;
    point* to = points + job.places[s]; // where the next record goes
    // Written straight into the buffer, the records never get past full.
    const char* full = reinterpret_cast<const char*>(points + maxpoints);
    recordwindow out;
    if (job.stream) to = out.begin(to), full = out.full();
    gridwalk w(job.grid, slabstart(s));
    for (int k = 0; k < n && room > 0;) {
        const int run = w.run(n - k);
        const uint8_t* e = escapes + k;
        const float x = float(w.ix), z = float(w.iz);
        const rowshare row = rowof(x, z, alpha);
        for (int j = 0; j < run && room > 0;) {
            if (reinterpret_cast<const char*>(to) > full) to = out.flush(to);
            const uint32_t four = j + 4 <= run ? fourat(e + j) : 0;
            if (allrecorded(four) && room >= 4) {
                putfour(to, row, w.iy + j, four);
                to += 4, room -= 4, j += 4;
                continue;
            }
            if (e[j] != 0) *to++ = {x, float(w.iy + j), z, alpha, e[j]}, room--;
            j++;
        }
        k += run;
        w.skip(run);
    }
    if (job.stream) out.finish(to);
}

// One thread's part of a round: sample slabs while there are any, then,
// once every slab is placed, write slabs' records while there are any. The
// thread that finishes the last slab places them all. The caller's part
// returns only when every record is written.
static void samplepart(int part) {
    samplechunk& ch = *job.chunks[part];
    for (int s; (s = job.nextsample.fetch_add(1, std::memory_order_relaxed)) < job.slabs;) {
        sampleslab(ch, s);
        if (job.sampled.fetch_add(1, std::memory_order_acq_rel) + 1 == job.slabs) placeslabs();
    }
    waituntil([] { return job.placed.load(std::memory_order_acquire); });
    point* const points = job.m->points;
    int put = 0;
    for (int s; (s = job.nextput.fetch_add(1, std::memory_order_relaxed)) < job.slabs; put++)
        putslab(points, s);
    streamfence();
    job.put.fetch_add(put, std::memory_order_release);
    if (part == 0) waituntil([] { return job.put.load(std::memory_order_acquire) == job.slabs; });
}

// In normal mode every orbit starts at the seed, so the first iteration is
// the same for all of them up to adding the constant.
samplesettings kernelsettings(const samplegrid& g, int last) {
    samplesettings set;
    for (int a = 0; a < 3; a++)
        set.seed[a] = g.seed[a];
    set.scale = g.scale;
    set.bailout = g.bailout;
    set.last = last;
    set.julia = g.julia;
    const vec3 w = folds({g.seed[0], g.seed[1], g.seed[2]});
    set.first[0] = g.scale * w.x, set.first[1] = g.scale * w.y, set.first[2] = g.scale * w.z;
    set.skipfirst = !set.julia && set.last >= 2;
    set.field = false;
    set.rootbailout = 0;
    return set;
}

// Grows a scratch vector to at least n elements; it never shrinks.
template <class T> void atleast(std::vector<T>& v, size_t n) {
    if (v.size() < n) v.resize(n);
}

static void samplelanes(mandelbrot& m, samplekernel kernel) {
    job.m = &m;
    job.grid = gridof(m);
    job.kernel = kernel;
    // Iterations at or above highcut are never recorded, so no orbit runs
    // further than the last one below it.
    job.set = kernelsettings(job.grid, std::min(m.maxiter, m.highcut) - 1);
    job.lowest = std::max(m.lowcut, 0);
    job.alpha = m.transparent ? 16 : 255;
    m.npoints = 0;
    // No grid point, or a window that holds no iteration that runs.
    if (m.nx < 2 || m.ny < 2 || m.nz < 2 || job.set.last <= job.lowest) return;
    job.points = int64_t(m.nx - 1) * (m.ny - 1) * (m.nz - 1);
    const int64_t slabs = (job.points + chunkpoints - 1) / chunkpoints;
    job.parts = int(std::min<int64_t>({samplingthreadcount(), slabs, roundslabs}));
    atleast(job.rowy, size_t(m.ny));
    for (int iy = 1; iy < m.ny; iy++)
        job.rowy[iy] = gridtospace(m.ymin, m.ymax, iy, m.ny);
    atleast(job.escapes, size_t(std::min<int64_t>(slabs, roundslabs) * chunkpoints));
    atleast(job.places, size_t(std::min<int64_t>(slabs, roundslabs)));
    while (int(job.chunks.size()) < job.parts)
        job.chunks.push_back(std::make_unique<samplechunk>());
    job.total = 0;
    for (job.first = 0; job.first < slabs && job.total < maxpoints; job.first += roundslabs) {
        job.slabs = int(std::min<int64_t>(roundslabs, slabs - job.first));
        job.nextsample = 0, job.sampled = 0, job.nextput = 0, job.put = 0;
        job.placed = false;
        auto part = [](int p) { samplepart(p); };
        runparts(job.parts, part);
    }
    m.npoints = std::min(job.total, maxpoints);
}

#endif

// ---- choosing the path -----------------------------------------------------

void mandelbrot::iterate() {
    const samplingpath& path = samplingpathfor(sampling);
    if (!path.kernel) return sampleplain(*this);
#if FOLDSCOPE_LANES
    samplelanes(*this, path.kernel);
#endif
}
