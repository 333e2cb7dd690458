/*
 * Runs the volume export in order: it fixes the grid, makes a vdbwriter over an opened side file,
 * samples the planes into it, then has it assemble the output. Leaves spill to the side file while
 * sampling, and writing copies them back, so the descriptor must stay open throughout. Sampling
 * must end before writing starts, because the tree's layout comes from the block entries it fills.
 */
#include "volume/export.h"

#include "fractal/fractal.h"
#include "memory.h"
#include "output.h"
#include "ply.h"
#include "render/palette.h"

#include <memory>

namespace {

// How the volume was made, as the PLY files' comments say it.
std::vector<vdbmeta> filemeta(const request& r, const samplegrid& g) {
    // The writer also hashes these entries into the file's UUID, so a value that changed between
    // runs would give the same settings different files.
    std::vector<vdbmeta> m = {vdbstring("creator", std::string(program) + " " + FOLDSCOPE_VERSION),
                              vdbstring("mode", g.julia ? "julia" : "normal"),
                              vdbvec3d("seed", g.seed),
                              vdbvec3d("region_min", g.lo),
                              vdbvec3d("region_max", g.hi),
                              vdbvec3i("grid", g.n)};
    // Where the grid's world space lies in fractal space.
    const volumeframe f = volumeframeof(g);
    m.push_back(vdbvec3d("world_origin", f.origin));
    m.push_back(vdbint32("world_scale_exponent", f.exponent));
    // Zero counts as a surface; only a negative value means fog.
    if (r.surface >= 0) {
        m.push_back(vdbint32("surface_escapes_after", r.surface));
    } else {
        m.push_back(vdbint32("lowcut", r.lowcut));
        m.push_back(vdbint32("highcut", r.highcut));
    }
    if (r.attributes) m.push_back(vdbstring("attributes", attributenames(r.attributes)));
    return m;
}

void sample(const request& r, const samplegrid& g, vdbwriter& w, progress& shown) {
    shown.phase("sampling", gridtext(g.n[0], g.n[1], g.n[2]));
    needing("the planes of a slab", [&] {
        makevolume(g, volumeof(r), w, [&](int planes) {
            // Of n[2] + 1 planes: with n[2] = 199, 50 planes show 25%. The long long keeps the
            // product from overflowing int.
            shown.update(text(100LL * planes / (g.n[2] + 1)) + "% of the planes");
        });
    });
    shown.done(std::string("sampled the ") + (r.surface < 0 ? "fog" : "level set"));
    if (w.empty()) throw nothingwritten{nothingleft(r)};
}

void write(const request& r, const samplegrid& g, vdbwriter& w, progress& shown) {
    shown.phase("writing", outputname());
    uint64_t leaves = 0;
    needing("the nodes of the file", [&] {
        w.write(outputfd(), filemeta(r, g), volumemap(g, volumeof(r)),
                [&](uint64_t done, uint64_t all) {
                    // A volume of tiles alone still reports, with 0 of 0 leaves, hence the divisor
                    // of at least 1.
                    shown.update(text(100 * done / std::max<uint64_t>(all, 1)) + "% of " +
                                 grouped((long long)all) + " leaves written");
                    leaves = all;
                });
    });
    commitoutput();
    shown.done("wrote " + grouped((long long)leaves) + " leaves to " + outputname());
}

} // namespace

volumeoptions volumeof(const request& r) {
    return {r.surface, r.lowcut, r.highcut, r.colour, r.half, r.memory, r.attributes};
}

void exportvolume(const request& r, progress& shown) {
    const samplegrid g = gridof(r);
    setallcolors();
    int extent[3];
    volumeextent(g, extent);
    const int leaves = opensidefile();
    // One part for each sampling thread, as a part's records are appended without a lock.
    const std::unique_ptr<vdbwriter> w = needing("the grids' blocks", [&] {
        return std::make_unique<vdbwriter>(volumegrids(g, volumeof(r)), extent, r.half, leaves,
                                           samplingthreadcount());
    });
    sample(r, g, *w, shown);
    write(r, g, *w, shown);
}
