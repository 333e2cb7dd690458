// foldscope-export: samples one region of the fractal with the viewer's own
// volume code and writes the grid points whose orbit escapes inside the
// iteration window as a PLY point cloud: each point's position in fractal
// space, its colour in the viewer's palette and its escape iteration. It needs
// no display.
#include "fractal/fractal.h"
#include "options.h"
#include "render/palette.h"
#include "fractal/start.h"
#include "surface/mesh.h"
#include "surface/parts.h"
#include "surface/write.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets up mdel as the viewer would for the requested region, ready to sample.
void setupvolume(const request& r) {
    mdel.init(r.lo[0], r.lo[1], r.lo[2], r.hi[0], r.hi[1], r.hi[2], r.seed[0], r.seed[1], r.seed[2],
              0, 0, 0, r.grid[0], r.grid[1], r.grid[2], startscale, startbailout, startmaxiter);
    mdel.juliamode = r.julia ? 1 : 0;
    mdel.lowcut = r.lowcut;
    mdel.highcut = r.highcut;
}

// The fractal-space coordinate of every grid index of one axis, as the
// sampler computes it.
std::vector<double> axiscoordinates(double lo, double hi, int n) {
    std::vector<double> c(size_t(n) + 1);
    for (int i = 0; i <= n; i++)
        c[size_t(i)] = gridtospace(lo, hi, i, n);
    return c;
}

// ---- progress ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;

bool showprogress = false;    // standard error is a terminal and --quiet was not given
Clock::time_point phasestart; // when the phase being shown began

double elapsed() {
    return std::chrono::duration<double>(Clock::now() - phasestart).count();
}

void startphase(const char* what, const std::string& detail) {
    phasestart = Clock::now();
    if (showprogress) std::fprintf(stderr, "%s: %s %s\n", program, what, detail.c_str());
}

void endphase(const std::string& result) {
    if (showprogress)
        std::fprintf(stderr, "\r%s: %s in %.2f s\033[K\n", program, result.c_str(), elapsed());
}

// The share of the records written so far, on one line that is redrawn
// whenever it grows by a percent.
void showwritten(long long done, long long total) {
    static long long shown = -1;
    const long long percent = done * 100 / total;
    if (!showprogress || percent == shown) return;
    shown = percent;
    std::fprintf(stderr, "\r%s: %lld%% written", program, percent);
}

// ---- the output file --------------------------------------------------------

// Where the cloud goes. A regular file is written under a temporary name
// beside it and renamed when complete, so the name never holds half a cloud;
// standard output and other files that are not regular (a pipe, a device)
// are written in place.
std::string target;                      // the name the user gave
char temppath[4096];                     // the temporary file's name
volatile std::sig_atomic_t havetemp = 0; // it exists and is removed on failure
int outfd = -1;
// A surface's faces wait in a second temporary file beside the output.
char facespath[4096];
volatile std::sig_atomic_t havefaces = 0;
int facesfd = -1;

void removetemp() {
    if (havetemp) unlink(temppath);
    havetemp = 0;
    if (havefaces) unlink(facespath);
    havefaces = 0;
}

// The signals that end the program and take the temporary file with it.
constexpr int endsignals[] = {SIGINT, SIGTERM, SIGHUP};

void onsignal(int sig) {
    removetemp(); // unlink is safe in a signal handler
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The output cannot be written: say why, leave nothing behind, status 1.
[[noreturn]] void writefailed(const char* what) {
    const int err = errno;
    removetemp();
    std::fprintf(stderr, "%s: cannot %s %s: %s\n", program, what, target.c_str(),
                 std::strerror(err));
    std::exit(1);
}

// The temporary file's name: the target's with six random characters added,
// its last part cut short where that would pass the directory's limit on
// names, so that a name that fits always gets a temporary name that fits.
std::string temppattern(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t namestart = slash == std::string::npos ? 0 : slash + 1;
    const std::string dir = namestart == 0 ? "." : path.substr(0, namestart);
    const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
    const size_t most = limit > 0 ? size_t(limit) : NAME_MAX;
    const size_t name = path.size() - namestart;
    const std::string suffix = ".XXXXXX";
    const bool cut = name <= most && name + suffix.size() > most && most > suffix.size();
    return path.substr(0, cut ? namestart + most - suffix.size() : path.size()) + suffix;
}

// The replaced file's owner and group, as far as the process may give them:
// root may give both, an owner only a group that it belongs to. What cannot
// be given stays the process's own.
void keepowner(const struct stat& old) {
    if (fchown(outfd, old.st_uid, old.st_gid) != 0 && fchown(outfd, uid_t(-1), old.st_gid) != 0)
        return; // neither: no failure
}

// Makes a temporary file from the pattern in path, and its descriptor. The
// signals wait while it is made and marked for removal, so that none can
// leave it behind.
int maketemp(char* path, volatile std::sig_atomic_t& made) {
    sigset_t ends, was;
    sigemptyset(&ends);
    for (int sig : endsignals)
        sigaddset(&ends, sig);
    pthread_sigmask(SIG_BLOCK, &ends, &was);
    const int fd = mkstemp(path);
    made = fd >= 0;
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return fd;
}

// The mode that a new file gets under the process's umask.
mode_t newmode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Creates the temporary file (mkstemp's is private to its owner) and gives
// it the owner and permission bits of the file it will replace, or else the
// mode that a new file gets.
void createtemp(const std::string& path, const struct stat* old) {
    const std::string pattern = temppattern(path);
    if (pattern.size() >= sizeof temppath) {
        errno = ENAMETOOLONG;
        writefailed("create");
    }
    std::memcpy(temppath, pattern.c_str(), pattern.size() + 1);
    outfd = maketemp(temppath, havetemp);
    if (outfd < 0) writefailed("create a temporary file beside");
    if (old) keepowner(*old);
    if (fchmod(outfd, old ? old->st_mode & 0777 : newmode()) != 0) writefailed("set the mode of");
}

void openoutput(const std::string& path, bool binary) {
    target = path == "-" ? "standard output" : path;
    struct stat old {};
    const bool exists = path != "-" && stat(path.c_str(), &old) == 0;
    if (path == "-")
        outfd = STDOUT_FILENO;
    else if (exists && !S_ISREG(old.st_mode))
        outfd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    else
        createtemp(path, exists ? &old : nullptr);
    if (outfd < 0) writefailed("open");
    // Whatever name reaches it: -, /dev/stdout, /dev/tty or the terminal's own.
    if (binary && isatty(outfd))
        refuse("will not write binary PLY to a terminal; redirect it or use --format ascii");
}

void writeall(const char* data, size_t n) {
    while (n > 0) {
        const ssize_t done = write(outfd, data, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) writefailed("write");
        data += done;
        n -= size_t(done);
    }
}

// Makes the written file the output: on disk first, so that after a crash
// the name holds the old file or the whole new one, then under its name.
void commitoutput() {
    if (havetemp && fsync(outfd) != 0) writefailed("write");
    if (outfd != STDOUT_FILENO && close(outfd) != 0) writefailed("write");
    if (havetemp && std::rename(temppath, target.c_str()) != 0) writefailed("rename the file to");
    havetemp = 0;
}

// ---- PLY --------------------------------------------------------------------

// A number as the shortest text that reads back as exactly that value.
template <typename T> std::string text(T v) {
    char buf[32];
    return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

std::string triplets(double x, double y, double z) {
    return text(x) + " " + text(y) + " " + text(z);
}

// The header: the format, how the cloud was made (every value exactly, so
// the command can be given again), and one vertex element of position,
// colour and escape iteration.
std::string header(bool binary) {
    const fractal& f = mdel;
    std::string h = "ply\nformat ";
    h += binary ? "binary_little_endian 1.0\n" : "ascii 1.0\n";
    h += std::string("comment ") + program + " " + FOLDSCOPE_VERSION + "\n";
    h += std::string("comment ") + (f.juliamode ? "julia" : "normal") + " mode, seed " +
         triplets(f.seedx, f.seedy, f.seedz) + "\n";
    h += "comment region " + triplets(f.xmin, f.ymin, f.zmin) + " to " +
         triplets(f.xmax, f.ymax, f.zmax) + ", grid " + text(f.nx) + " " + text(f.ny) + " " +
         text(f.nz) + "\n";
    h += "comment escapes after iteration " + text(f.lowcut) + " and before " + text(f.highcut) +
         "\n";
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

// Little-endian whatever the processor. Written out byte by byte, as here,
// the compiler makes one store of it on a little-endian one (as a loop it
// does not).
char* putdouble(char* at, double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    at[0] = char(b), at[1] = char(b >> 8), at[2] = char(b >> 16), at[3] = char(b >> 24);
    at[4] = char(b >> 32), at[5] = char(b >> 40), at[6] = char(b >> 48), at[7] = char(b >> 56);
    return at + 8;
}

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
void writecloud(bool binary) {
    const std::string head = header(binary);
    writeall(head.data(), head.size());
    const fractal& f = mdel;
    const std::vector<double> xs = axiscoordinates(f.xmin, f.xmax, f.nx);
    const std::vector<double> ys = axiscoordinates(f.ymin, f.ymax, f.ny);
    const std::vector<double> zs = axiscoordinates(f.zmin, f.zmax, f.nz);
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
            writeall(buf.data(), size_t(at - buf.data()));
            at = buf.data();
            showwritten(i + 1, f.npoints);
        }
    }
    writeall(buf.data(), size_t(at - buf.data()));
}

// ---- the run ----------------------------------------------------------------

std::string grouped(long long n) {
    std::string s = std::to_string(n);
    for (int i = int(s.size()) - 3; i > 0; i -= 3)
        s.insert(size_t(i), ",");
    return s;
}

// A signal the program was started with ignored, as nohup and trap '' leave
// it, stays ignored.
void handlesignals() {
    struct sigaction ends {};
    ends.sa_handler = onsignal;
    sigemptyset(&ends.sa_mask);
    for (int sig : endsignals) {
        struct sigaction was {};
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
            sigaction(sig, &ends, nullptr);
    }
    // A file size limit then fails a write, which is reported, instead of
    // ending the program with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

// ---- the surface ------------------------------------------------------------

// The second temporary file, beside the first, which the faces wait in.
void openfaces() {
    std::memcpy(facespath, temppath, sizeof facespath);
    std::fill_n(facespath + std::strlen(facespath) - 6, 6, 'X'); // mkstemp's pattern again
    facesfd = maketemp(facespath, havefaces);
    if (facesfd < 0) writefailed("create a temporary file beside");
}

// Standard output, a pipe or a device cannot take the counts at the end.
bool regularorabsent(const std::string& path) {
    struct stat st {};
    return path != "-" && (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode));
}

// How the surface was made, for the file's header.
std::string surfacecomments(const request& r, const partfilter* keep) {
    const fractal& f = mdel;
    std::string c = std::string("comment ") + program + " " + FOLDSCOPE_VERSION + "\n";
    c += std::string("comment ") + (f.juliamode ? "julia" : "normal") + " mode, seed " +
         triplets(f.seedx, f.seedy, f.seedz) + "\n";
    c += "comment region " + triplets(f.xmin, f.ymin, f.zmin) + " to " +
         triplets(f.xmax, f.ymax, f.zmax) + ", grid " + text(f.nx) + " " + text(f.ny) + " " +
         text(f.nz) + "\n";
    c += "comment surface of the solid that escapes after iteration " + text(r.surface) +
         " or never\n";
    if (keep)
        c += "comment parts kept " + text(keep->keptparts) + " of " + text(keep->found) + "\n";
    return c;
}

std::string stlheader(const request& r) {
    return std::string(program) + " " + FOLDSCOPE_VERSION + " surface, escapes after " +
           text(r.surface) + " or never; fractal space";
}

void showlayers(int layers) {
    if (!showprogress) return;
    const surfacecounts c = surfacewritten();
    std::fprintf(stderr, "\r%s: %d%% of the layers, %s triangles, %s bytes written\033[K", program,
                 int(100LL * layers / mdel.nz),
                 grouped(static_cast<long long>(c.triangles)).c_str(),
                 grouped(static_cast<long long>(c.bytes)).c_str());
}

void showparts(int planes) {
    if (showprogress)
        std::fprintf(stderr, "\r%s: %d%% of the planes\033[K", program,
                     int(100LL * planes / (mdel.nz - 1)));
}

void exportsurface(const request& r) {
    const fractal& f = mdel;
    if (!r.stl) openfaces();
    setallcolors();
    partfilter keep;
    const bool filter = r.parts > 0 || r.minvolume > 0;
    if (filter) {
        startphase("finding parts", text(f.nx) + " x " + text(f.ny) + " x " + text(f.nz) + " grid");
        keep = findparts(f, r.surface, r.parts, r.minvolume, showparts);
        endphase("found " + grouped(keep.found) + " parts, kept " + grouped(keep.keptparts));
    }
    startphase("meshing", text(f.nx) + " x " + text(f.ny) + " x " + text(f.nz) + " grid");
    const surfaceoutput o = {r.stl      ? surfaceformat::stl
                             : r.binary ? surfaceformat::plybinary
                                        : surfaceformat::plyascii,
                             outfd,
                             facesfd,
                             r.stl ? stlheader(r) : surfacecomments(r, filter ? &keep : nullptr),
                             writefailed,
                             showlayers};
    makesurface(f, r.surface, filter ? &keep : nullptr, startsurface(o, meshslots(f)));
    finishsurface();
    commitoutput();
    if (havefaces) {
        close(facesfd);
        unlink(facespath);
        havefaces = 0;
    }
    const surfacecounts c = surfacewritten();
    endphase("wrote " + grouped(static_cast<long long>(c.triangles)) + " triangles and " +
             grouped(static_cast<long long>(c.vertices)) + " vertices to " + target);
}

} // namespace

int main(int argc, char** argv) {
    const request r = parse(argc, argv);
    setupvolume(r);
    showprogress = !r.quiet && isatty(STDERR_FILENO);
    handlesignals();
    // The output is opened first, so that an unwritable name is reported
    // before the sampling time is spent.
    if (r.surface >= 0 && !regularorabsent(r.output))
        refuse("a surface is written to a regular file: its counts are filled in at the end");
    openoutput(r.output, r.binary);
    if (r.surface >= 0) {
        exportsurface(r);
        return 0;
    }
    setallcolors();
    const fractal& f = mdel;
    startphase("sampling", text(f.nx) + " x " + text(f.ny) + " x " + text(f.nz) + " grid");
    mdel.iterate();
    endphase("sampled " + grouped(f.npoints) + " points");
    startphase("writing", target);
    writecloud(r.binary);
    commitoutput();
    endphase("wrote " + target);
    return 0;
}
