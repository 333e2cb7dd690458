/*
 * Carries a request through to a finished surface file. Where parts are filtered, a first pass
 * over the grid decides which to keep, and the mesher reads that filter while it hands its bands
 * to the writer's sink. The output is committed only once the writer has finished and at least one
 * triangle exists; otherwise nothingwritten is thrown with the reason.
 */
#include "surface/export.h"

#include "memory.h"
#include "output.h"
#include "ply.h"
#include "render/palette.h"
#include "surface/mesh.h"
#include "surface/parts.h"
#include "surface/write.h"

namespace {

// Where a vertex's attributes come from, as the header says it.
const char* const vertexorbits =
    "each vertex: the attributes of the grid point outside the solid at the end of its edge "
    "(a loop's centre, its first point's), or of the one inside where the outside one is on the "
    "region's border";

// How the surface was made, for the file's header.
std::string comments(const request& r, const samplegrid& g, const partfilter* keep) {
    // STL gets this one line; the parts kept and the attributes are told only in PLY.
    if (r.stl)
        return std::string(program) + " " + FOLDSCOPE_VERSION + " surface, escapes after " +
               text(r.surface) + " or never; fractal space";
    std::vector<std::string> own = {"surface of the solid that escapes after iteration " +
                                    text(r.surface) + " or never"};
    if (keep) own.push_back("parts kept " + text(keep->keptparts) + " of " + text(keep->found));
    const std::vector<std::string> told = attributetext(r.attributes, r.colourby);
    own.insert(own.end(), told.begin(), told.end());
    if (!told.empty()) own.emplace_back(vertexorbits);
    return plycomments(g, own);
}

surfaceformat formatof(const request& r) {
    return r.stl      ? surfaceformat::stl
           : r.binary ? surfaceformat::plybinary
                      : surfaceformat::plyascii;
}

// The parts the request keeps.
partfilter findkept(const request& r, const samplegrid& g, progress& shown) {
    shown.phase("finding parts", gridtext(g.n[0], g.n[1], g.n[2]));
    partfilter keep = needing("the solid's parts", [&] {
        return findparts(g, r.surface, r.parts, r.minvolume, r.memory, [&](int planes) {
            // Planes 0 and n[2] are padding: 40 steps leave 39 planes to go through, so 39 reads
            // as 100%.
            shown.update(text(100LL * planes / (g.n[2] - 1)) + "% of the planes");
        });
    });
    shown.done("found " + grouped(keep.found) + " parts, kept " + grouped(keep.keptparts));
    return keep;
}

} // namespace

void exportsurface(const request& r, progress& shown) {
    const samplegrid g = gridof(r);
    setallcolors();
    const bool filter = r.parts > 0 || r.minvolume > 0;
    partfilter keep;
    if (filter) keep = findkept(r, g, shown);
    // Finding no parts also means keeping none, so this test comes first; the next would blame the
    // minimum volume.
    if (filter && keep.found == 0) throw nothingwritten{nothingleft(r)};
    if (filter && keep.keptparts == 0)
        throw nothingwritten{"nothing to write: no part of the solid holds " + text(r.minvolume) +
                             " cubic units (--min-volume)"};
    // PLY lists its vertices before its faces, but meshing makes both together, so the faces have
    // a file of their own. STL triangles carry their corners and need none.
    const int faces = r.stl ? -1 : opensidefile();
    surfacewriter w({formatof(r), outputfd(), faces, comments(r, g, filter ? &keep : nullptr),
                     r.attributes, r.colourby},
                    [&](const meshcounts& done, uint64_t bytes) {
                        shown.update(text(100LL * done.layers / g.n[2]) + "% of the layers, " +
                                     grouped((long long)done.triangles) + " triangles, " +
                                     grouped((long long)bytes) + " bytes written");
                    });
    shown.phase("meshing", gridtext(g.n[0], g.n[1], g.n[2]));
    meshcounts whole{};
    // The null pair is the field's source: without a sampler, makesurface samples the field
    // itself.
    const surfaceoptions o = {r.surface,
                              filter ? &keep : nullptr,
                              r.memory,
                              {nullptr, nullptr},
                              takesorbits(r.attributes, r.colourby)};
    w.start();
    makesurface(g, o, w.sink(), whole);
    // Follows makesurface, which fills in the whole counts.
    w.finish(whole);
    // Without a filter, this is the first sign that the solid is empty.
    if (whole.triangles == 0) throw nothingwritten{nothingleft(r)};
    commitoutput();
    shown.done("wrote " + grouped((long long)whole.triangles) + " triangles and " +
               grouped((long long)whole.vertices) + " vertices to " + outputname());
}
