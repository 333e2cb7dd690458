#include "output.h"

#include "options.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The output, and the temporary files the signal handler removes: what it
// must reach is kept here, in names fixed before it can run.
std::string target; // as messages name it
int outfd = -1;
bool ownfd = true; // opened here, and closed when the file is complete
struct tempfile {
    char path[4096];
    volatile std::sig_atomic_t made; // it exists and is removed on failure
};
tempfile temp, side;
int sidefd = -1;

void removetemps() {
    for (tempfile* t : {&temp, &side}) {
        if (t->made) unlink(t->path);
        t->made = 0;
    }
}

constexpr int endsignals[] = {SIGINT, SIGTERM, SIGHUP};

void onsignal(int sig) {
    removetemps(); // unlink is safe in a signal handler
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// A failure to do what to the output, with errno.
[[noreturn]] void fail(const char* what) {
    throw outputfailure{errno, what};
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

// Makes a temporary file from the pattern in its path, and its descriptor.
// The signals wait while it is made and marked for removal, so that none can
// leave it behind.
int maketemp(tempfile& t) {
    sigset_t ends, was;
    sigemptyset(&ends);
    for (int sig : endsignals)
        sigaddset(&ends, sig);
    pthread_sigmask(SIG_BLOCK, &ends, &was);
    const int fd = mkstemp(t.path);
    t.made = fd >= 0;
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return fd;
}

// The replaced file's owner and group, as far as the process may give them:
// root may give both, an owner only a group that it belongs to. What cannot
// be given stays the process's own.
void keepowner(const struct stat& old) {
    if (fchown(outfd, old.st_uid, old.st_gid) != 0 && fchown(outfd, uid_t(-1), old.st_gid) != 0)
        return; // neither: no failure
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
    if (pattern.size() >= sizeof temp.path) {
        errno = ENAMETOOLONG;
        fail("create");
    }
    std::memcpy(temp.path, pattern.c_str(), pattern.size() + 1);
    outfd = maketemp(temp);
    if (outfd < 0) fail("create a temporary file beside");
    if (old) keepowner(*old);
    if (fchmod(outfd, old ? old->st_mode & 0777 : newmode()) != 0) fail("set the mode of");
}

// A name's directory, resolved whole (every link, "." and ".." in it), and
// its last part; an empty directory where it cannot be resolved.
std::pair<std::string, std::string> resolved(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) return {};
    std::string r = real;
    std::free(real);
    return {r == "/" ? r : r + "/", path.substr(slash == std::string::npos ? 0 : slash + 1)};
}

bool onprocfs(const std::string& dir) {
    struct statfs fs {};
    return statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Where a name leads when it leads to a link of the process file system
// rather than to a path: to a descriptor's link (/proc/PID/fd/N), which
// reaches whatever the descriptor is open on, however the name is spelled
// (/dev/stdout, /dev/./stdout, //dev/fd/1, /proc/thread-self/fd/1, a link
// to any of them). Followed link by link as the system would; empty where
// the name leads to a path, or nowhere.
std::string procfslink(std::string name) {
    for (int hops = 0; hops < 40; hops++) { // the system's own limit on links
        const auto [dir, last] = resolved(name);
        if (dir.empty()) return {};
        if (onprocfs(dir)) return dir + last;
        char target[PATH_MAX];
        const ssize_t n = readlink((dir + last).c_str(), target, sizeof target - 1);
        if (n <= 0) return {}; // no link: a path, or nothing yet
        target[n] = '\0';
        name = target[0] == '/' ? std::string(target) : dir + target;
    }
    return {};
}

// The descriptor of this process that a link of the process file system
// names, or -1: /proc/PID/fd/N or /proc/PID/task/TID/fd/N, of this PID.
int owndescriptor(const std::string& link) {
    int pid = 0, tid = 0, fd = -1, end = 0;
    const char* l = link.c_str();
    const bool named = (std::sscanf(l, "/proc/%d/fd/%d%n", &pid, &fd, &end) == 2 ||
                        std::sscanf(l, "/proc/%d/task/%d/fd/%d%n", &pid, &tid, &fd, &end) == 3) &&
                       l[end] == '\0';
    return named && pid == getpid() ? fd : -1;
}

// Where the output's bytes go: to one of the program's own descriptors, as
// it is open (standard output for "-", or the descriptor a name reaches:
// never replaced, its offset and its appending kept); into a file opened in
// place (a pipe, a device, another process's descriptor); or into a
// temporary file renamed at the end (a regular file, or a new name).
struct outputplace {
    enum { descriptor, inplace, renamed } kind;
    int fd; // the descriptor
};

outputplace placeof(const std::string& path) {
    if (path == "-") return {outputplace::descriptor, STDOUT_FILENO};
    const std::string link = procfslink(path);
    if (!link.empty()) {
        const int fd = owndescriptor(link);
        return fd >= 0 ? outputplace{outputplace::descriptor, fd}
                       : outputplace{outputplace::inplace, -1};
    }
    struct stat st {};
    const bool renamed = stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    return {renamed ? outputplace::renamed : outputplace::inplace, -1};
}

// A descriptor of the program's own, as the output: open for writing.
int writabledescriptor(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY) return fd;
    errno = EBADF;
    return -1;
}

} // namespace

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

bool renamedinto(const std::string& path) {
    return placeof(path).kind == outputplace::renamed;
}

void openoutput(const std::string& path, bool binary) {
    target = path == "-" ? "standard output" : path;
    const outputplace place = placeof(path);
    struct stat old {};
    switch (place.kind) {
    case outputplace::descriptor: outfd = writabledescriptor(place.fd), ownfd = false; break;
    case outputplace::inplace:
        outfd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        break;
    case outputplace::renamed:
        createtemp(path, stat(path.c_str(), &old) == 0 ? &old : nullptr);
        break;
    }
    if (outfd < 0) fail("open");
    // Whatever name reaches it: -, /dev/stdout, /dev/tty or the terminal's own.
    if (binary && isatty(outfd))
        refuse("will not write binary PLY to a terminal; redirect it or use --format ascii");
}

int outputfd() {
    return outfd;
}

const std::string& outputname() {
    return target;
}

int opensidefile() {
    std::memcpy(side.path, temp.path, sizeof side.path);
    std::memset(side.path + std::strlen(side.path) - 6, 'X', 6); // mkstemp's pattern again
    sidefd = maketemp(side);
    if (sidefd < 0) fail("create a temporary file beside");
    return sidefd;
}

void closesidefile() {
    if (!side.made) return;
    close(sidefd);
    unlink(side.path);
    side.made = 0;
}

void writeall(int fd, const char* data, size_t n, long long offset) {
    while (n > 0) {
        const ssize_t done = offset < 0 ? write(fd, data, n) : pwrite(fd, data, n, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) fail("write");
        data += done, n -= size_t(done);
        if (offset >= 0) offset += done;
    }
}

void readall(int fd, char* data, size_t n, long long offset) {
    while (n > 0) {
        const ssize_t got = pread(fd, data, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = EIO;
        if (got <= 0) fail("read back");
        data += got, n -= size_t(got), offset += got;
    }
}

void commitoutput() {
    if (temp.made && fsync(outfd) != 0) fail("write");
    if (ownfd && close(outfd) != 0) fail("write");
    if (temp.made && std::rename(temp.path, target.c_str()) != 0) fail("rename the file to");
    temp.made = 0;
}

void endexport(int status, const std::string& message) {
    removetemps();
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(status);
}

std::string messageof(const outputfailure& f) {
    return std::string("cannot ") + f.what + " " + target + ": " + std::strerror(f.error);
}
