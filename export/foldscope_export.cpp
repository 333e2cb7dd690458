// foldscope-export: one region of the fractal, sampled with the viewer's own
// code, taken to other tools. It writes the grid points whose orbit escapes
// inside the iteration window as a PLY point cloud (cloud.h), or the closed
// surface of the solid that escapes after an iteration or never as PLY or
// STL (surface/export.h), or either as an OpenVDB volume (volume/export.h),
// to an output made safely (output.h). It needs no display.
#include "blender.h"
#include "cloud.h"
#include "fractal/parallel.h"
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

// Why a surface or a volume is written to a regular file alone; none for a
// cloud.
const char* needsfile(const request& r) {
    if (r.vdb)
        return "a volume is written to a regular file: its grids' places are filled in at the end";
    if (r.surface >= 0)
        return "a surface is written to a regular file: its counts are filled in at the end";
    return nullptr;
}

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
    // The processors are counted once, before anything is reckoned with them
    // (the memory a grid needs, each thread's scratch): an affinity widened
    // or narrowed while the export runs changes no count under its loops.
    samplingthreads = usableprocessors();
    const request r = parse(argc, argv);
    handlesignals();
    // Every failure from here on is thrown, on any thread, and ends the
    // export here, leaving nothing behind.
    try {
        // The output is opened first, so that an unwritable name is reported
        // before the sampling time is spent.
        openoutput(r.output, r.binary, needsfile(r));
        run(r);
    } catch (const outputfailure& f) {
        endexport(failedstatus, messageof(f));
    } catch (const nothingwritten& n) {
        endexport(nothingstatus, n.message);
    } catch (const shortofmemory& e) {
        endexport(failedstatus, std::string("cannot allocate memory for ") + e.what);
    } catch (const std::bad_alloc&) {
        endexport(failedstatus, "cannot allocate memory for the export"); // what no phase names
    } catch (const std::system_error& e) {
        endexport(failedstatus, std::string("cannot start a thread: ") + e.code().message());
    }
    return 0;
}
