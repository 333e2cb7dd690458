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
#include <linux/capability.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The output, and the temporary files the signal handler removes: what it
// must reach is kept here, fixed before it can run.
std::string target; // as messages name it
int outfd = -1;
bool ownfd = true; // opened here, and closed when the file is complete
// The output's directory, held open: the temporary files are made, renamed
// and removed through it, wherever the directory is moved meanwhile.
int dirfd = -1;
std::string lastpart; // the output's own name in it
struct tempfile {
    char name[1024];                 // in the directory
    volatile std::sig_atomic_t made; // it exists and is removed on failure
};
tempfile temp, side;
int sidefd = -1;

void removetemps() {
    for (tempfile* t : {&temp, &side}) {
        if (t->made) unlinkat(dirfd, t->name, 0);
        t->made = 0;
    }
}

// The signals whose default action ends the program, beside the real-time
// ones (SIGRTMIN to SIGRTMAX). Each, unless the program was started with it
// ignored, first removes the temporary files, then ends the program as it
// would have, so that its status names the signal. A file size limit is
// ignored instead (SIGXFSZ): the write it stops fails, which is reported.
constexpr int endsignals[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
sigset_t handled;              // those handled here
struct sigaction before[NSIG]; // what each did before: by default, end the program

template <class F> void eachendsignal(F f) {
    for (int sig : endsignals)
        f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        f(sig);
}

void onsignal(int sig) {
    removetemps(); // unlinkat and sigaction are safe in a signal handler
    sigaction(sig, &before[sig], nullptr);
    raise(sig); // taken once this returns
}

// Whether a handled signal has been sent and is held.
bool signalheld() {
    sigset_t pending;
    sigpending(&pending);
    bool held = false;
    eachendsignal([&](int sig) {
        held = held || (sigismember(&handled, sig) && sigismember(&pending, sig));
    });
    return held;
}

// A failure to do what to the output, with errno.
[[noreturn]] void fail(const char* what) {
    throw outputfailure{errno, what};
}

// The temporary file's name: the output's own with six random characters
// added, cut short where that would pass the directory's limit on names, so
// that a name that fits always gets a temporary name that fits.
std::string temppattern(const std::string& name) {
    const long limit = fpathconf(dirfd, _PC_NAME_MAX);
    const size_t most = limit > 0 ? size_t(limit) : NAME_MAX;
    const std::string suffix = ".XXXXXX";
    const bool cut =
        name.size() <= most && name.size() + suffix.size() > most && most > suffix.size();
    return name.substr(0, cut ? most - suffix.size() : name.size()) + suffix;
}

// Makes a temporary file from the pattern in its name, which ends in six
// X's, in the output's directory, and its descriptor, private to its owner
// as mkstemp's. The signals wait while it is made and marked for removal,
// so that none can leave it behind.
int maketemp(tempfile& t) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char* x = t.name + std::strlen(t.name) - 6;
    sigset_t was;
    pthread_sigmask(SIG_BLOCK, &handled, &was);
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) break;
        for (int i = 0; i < 6; i++)
            x[i] = letters[random[i] % (sizeof letters - 1)];
        fd = openat(dirfd, t.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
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

// Whether the process may rename over the output's old file, where the
// directory's sticky bit is set (as /tmp's is): only the file's owner, the
// directory's or a process that may act as any owner (CAP_FOWNER) may.
// Asked before any work, so that the rename does not fail after it.
bool mayreplace() {
    struct stat dir {};
    struct stat file {};
    if (fstat(dirfd, &dir) != 0 || !(dir.st_mode & S_ISVTX) ||
        fstatat(dirfd, lastpart.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (file.st_uid == geteuid() || dir.st_uid == geteuid()) return true;
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &header, caps) == 0 && (caps[0].effective & (1u << CAP_FOWNER));
}

// Creates the temporary file beside the output at path and gives it the
// owner and permission bits of the file it will replace, or else the mode
// that a new file gets.
void createtemp(const std::string& path, const struct stat* old) {
    const size_t slash = path.rfind('/');
    dirfd = open(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(),
                 O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) fail("create a temporary file beside");
    lastpart = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!mayreplace()) {
        errno = EPERM; // as the rename would fail
        fail("rename the file to");
    }
    const std::string pattern = temppattern(lastpart);
    if (pattern.size() >= sizeof temp.name) {
        errno = ENAMETOOLONG;
        fail("create a temporary file beside");
    }
    std::memcpy(temp.name, pattern.c_str(), pattern.size() + 1);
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
        char to[PATH_MAX];
        const ssize_t n = readlink((dir + last).c_str(), to, sizeof to - 1);
        if (n <= 0) return {}; // no link: a path, or nothing yet
        to[n] = '\0';
        name = to[0] == '/' ? std::string(to) : dir + to;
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
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR; // whatever the export, before anything is made
        fail("open");
    }
    const std::string link = procfslink(path);
    if (!link.empty()) {
        const int fd = owndescriptor(link);
        return fd >= 0 ? outputplace{outputplace::descriptor, fd}
                       : outputplace{outputplace::inplace, -1};
    }
    return {!exists || S_ISREG(st.st_mode) ? outputplace::renamed : outputplace::inplace, -1};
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
    sigemptyset(&handled);
    eachendsignal([&](int sig) {
        if (sigaction(sig, nullptr, &before[sig]) == 0 && before[sig].sa_handler != SIG_IGN)
            sigaddset(&handled, sig);
    });
    ends.sa_mask = handled;
    eachendsignal([&](int sig) {
        if (sigismember(&handled, sig)) sigaction(sig, &ends, nullptr);
    });
    std::signal(SIGXFSZ, SIG_IGN);
}

void openoutput(const std::string& path, bool binary, const char* needsfile) {
    target = path == "-" ? "standard output" : path;
    const outputplace place = placeof(path);
    if (needsfile && place.kind != outputplace::renamed) refuse(needsfile);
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
    std::memcpy(side.name, temp.name, sizeof side.name);
    std::memset(side.name + std::strlen(side.name) - 6, 'X', 6); // the pattern again
    sidefd = maketemp(side);
    if (sidefd < 0) fail("create a temporary file beside");
    return sidefd;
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
    // From here the export ends as a whole: a signal sent before this point
    // ends it now, with the old file kept; one sent later is held and
    // dropped as the program ends, so that with the new file in place the
    // status says it was written. (The engine's threads take no signals.)
    sigset_t was;
    pthread_sigmask(SIG_BLOCK, &handled, &was);
    if (signalheld()) pthread_sigmask(SIG_SETMASK, &was, nullptr);
    if (ownfd && close(outfd) != 0) fail("write");
    if (temp.made && renameat(dirfd, temp.name, dirfd, lastpart.c_str()) != 0)
        fail("rename the file to");
    temp.made = 0;
    if (side.made) close(sidefd);
    removetemps();
}

void endexport(int status, const std::string& message) {
    removetemps();
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(status);
}

std::string messageof(const outputfailure& f) {
    return std::string("cannot ") + f.what + " " + target + ": " + std::strerror(f.error);
}
