// foldscope-export: one region of the fractal, sampled with the viewer's own
// code, taken to other tools. It writes the grid points whose orbit escapes
// inside the iteration window as a PLY point cloud (cloud.h), or the closed
// surface of the solid that escapes after an iteration or never as PLY or
// STL (surface/export.h), or either as an OpenVDB volume (volume/export.h),
// to an output made safely (output.h). It needs no display.
#include "blender.h"
#include "cloud.h"
#include "memory.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "surface/export.h"
#include "volume/export.h"

#include <new>
#include <system_error>

#include <malloc.h>
#include <unistd.h>

namespace {

void run(const request& r) {
    progress shown;
    shown.shown = !r.quiet && isatty(STDERR_FILENO);
    // Told before the work, so that a user who meant to render it can stop.
    if (shown.shown && r.surface >= 0 && !r.stl) {
        const std::string warning = blenderwarning(gridof(r), r.surface, r.vdb);
        if (!warning.empty()) shown.note(warning);
    }
    if (r.vdb)
        exportvolume(r, shown);
    else if (r.surface >= 0)
        exportsurface(r, shown);
    else
        exportcloud(r, shown);
}

} // namespace

int main(int argc, char** argv) {
    // The threads allocate little, but the C library would set aside 64 MB of
    // address space for each of them, which a limit on it (ulimit -v)
    // counts: with one arena the address space stays near the memory used.
    mallopt(M_ARENA_MAX, 1);
    const request r = parse(argc, argv);
    handlesignals();
    // The output is opened first, so that an unwritable name is reported
    // before the sampling time is spent.
    if (r.vdb && !renamedinto(r.output))
        refuse("a volume is written to a regular file: its grids' places are filled in at the end");
    if (r.surface >= 0 && !renamedinto(r.output))
        refuse("a surface is written to a regular file: its counts are filled in at the end");
    openoutput(r.output, r.binary);
    // Memory or a thread that cannot be had ends the export like any failure.
    try {
        run(r);
    } catch (const shortofmemory& e) {
        failed(std::string("cannot allocate memory for ") + e.what);
    } catch (const std::bad_alloc&) {
        failed("cannot allocate memory");
    } catch (const std::system_error& e) {
        failed(std::string("cannot start a thread: ") + e.code().message());
    }
    return 0;
}
