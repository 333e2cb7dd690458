#include "launch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace launch {

using Clock = std::chrono::steady_clock;

// The reason errno gives, after what failed.
[[noreturn]] static void fail(const std::string& what, int error = errno) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

void Owned::reset(int replacement) {
    if (fd >= 0) close(fd);
    fd = replacement;
}

Pipe makepipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
    return {Owned(ends[0]), Owned(ends[1])};
}

int await(pollfd* fds, nfds_t count, Clock::time_point until) {
    for (;;) {
        const auto left = std::max(until - Clock::now(), Clock::duration::zero());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec t = {
            seconds.count(),
            long(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        const int ready = ppoll(fds, count, &t, nullptr);
        if (ready >= 0 || errno != EINTR) return std::max(ready, 0);
    }
}

// ---- what the child is given, made before it is forked ---------------------

// The strings as the null-terminated array of pointers that exec takes; the
// strings must outlive it.
static std::vector<char*> execargs(std::vector<std::string>& strings) {
    std::vector<char*> p;
    p.reserve(strings.size() + 1);
    for (auto& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The name of a NAME=value setting, with its '='.
static std::string settingname(const std::string& setting) {
    return setting.substr(0, setting.find('=') + 1);
}

// This process's environment without the names unset or set, then the settings.
static std::vector<std::string> environment(const Command& c) {
    std::vector<std::string> gone = c.set, env;
    for (const std::string& name : c.unset)
        gone.push_back(name + "=");
    std::transform(gone.begin(), gone.end(), gone.begin(), settingname);
    for (char** e = environ; *e; e++)
        if (std::find(gone.begin(), gone.end(), settingname(*e)) == gone.end())
            env.emplace_back(*e);
    env.insert(env.end(), c.set.begin(), c.set.end());
    return env;
}

// The program's path: a name with no slash is looked for in PATH, as a shell
// does.
static std::string programpath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        std::string candidate = dirs.substr(from, to - from) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    throw std::runtime_error("cannot start " + name + ": not found in PATH");
}

cpu_set_t firstprocessors(int n) {
    cpu_set_t all, some;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&some);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; c++)
        if (CPU_ISSET(c, &all)) CPU_SET(c, &some), taken++;
    return some;
}

// ---- the child, between fork and exec ---------------------------------------
//
// Only calls that are safe in a forked child of a threaded process: no
// allocation, no locks. A step that fails is reported to the parent through
// the report pipe, which closes unwritten when exec succeeds.

enum childstep { streams, directory, processors, limit, exec };
const char* const stepnames[] = {"set up the standard streams of", "change to the directory of",
                                 "set the processors of", "set the limits of", "execute"};

struct report {
    childstep step;
    int error;
};

[[noreturn]] static void failedchild(int reportfd, childstep s) {
    const report r = {s, errno};
    (void)!write(reportfd, &r, sizeof r);
    _exit(127);
}

// Each stream's descriptor is first copied above the three, so that one
// stream's source is not overwritten by another's.
static bool wirestreams(const int from[3]) {
    int moved[3];
    for (int i = 0; i < 3; i++)
        moved[i] = from[i] < 0 ? -1 : fcntl(from[i], F_DUPFD_CLOEXEC, 3);
    for (int i = 0; i < 3; i++) {
        if (from[i] >= 0 && moved[i] < 0) return false;
        if (moved[i] < 0)
            close(i);
        else if (dup2(moved[i], i) != i)
            return false;
    }
    return true;
}

struct prepared {
    std::string path;
    std::vector<char*> argv, envp;
    cpu_set_t cpus;
};

[[noreturn]] static void child(const Command& c, const prepared& p, pid_t parent, int reportfd) {
    if (c.tied) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127); // it ended before the call
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int from[3] = {c.in, c.out, c.err};
    if (!wirestreams(from)) failedchild(reportfd, streams);
    if (!c.dir.empty() && chdir(c.dir.c_str()) != 0) failedchild(reportfd, directory);
    if (c.processors > 0 && sched_setaffinity(0, sizeof p.cpus, &p.cpus) != 0)
        failedchild(reportfd, processors);
    const rlimit size = {c.filelimit, c.filelimit}, space = {c.addresslimit, c.addresslimit};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0 || setrlimit(RLIMIT_AS, &space) != 0)
        failedchild(reportfd, limit);
    if (c.mask) umask(*c.mask);
    if (c.ignored) signal(c.ignored, SIG_IGN);
    execve(p.path.c_str(), p.argv.data(), p.envp.data());
    failedchild(reportfd, exec);
}

// ---- Process -----------------------------------------------------------------
//
// The pidfd calls are made through syscall: the C library's header for them
// in Debian 12's 64-bit ARM cross build lacks C linkage.

// What the child reported before its exec, when a step failed; none once the
// report pipe closes unwritten.
static std::optional<report> reportread(int fd) {
    report r{};
    ssize_t n;
    while ((n = read(fd, &r, sizeof r)) < 0 && errno == EINTR) {
    }
    if (n != ssize_t(sizeof r)) return std::nullopt;
    return r;
}

Process::Process(const Command& c) {
    if (c.argv.empty()) throw std::runtime_error("no program to start");
    std::vector<std::string> args = c.argv, env = environment(c);
    const prepared p = {programpath(args[0]), execargs(args), execargs(env),
                        firstprocessors(c.processors)};
    Pipe reported = makepipe();
    const pid_t parent = getpid();
    id = fork();
    if (id < 0) fail("cannot start " + args[0]);
    if (id == 0) child(c, p, parent, reported.write.get());
    reported.write.reset();
    pidfd = Owned(int(syscall(SYS_pidfd_open, id, 0)));
    const int opened = errno;
    const std::optional<report> failed = reportread(reported.read.get());
    if (pidfd && !failed) return;
    ::kill(id, SIGKILL); // it runs on when only pidfd_open failed
    reap(0);
    if (!failed) fail("pidfd_open", opened);
    const report& r = *failed;
    fail(std::string("cannot ") + stepnames[r.step] + " " + args[0], r.error);
}

Process::~Process() {
    if (id > 0 && !end) kill();
}

// Keeps how the program ended once the system reports it; false while it
// runs or when it has only stopped.
bool Process::reap(int options) {
    int status = 0;
    rusage use{};
    pid_t r;
    while ((r = wait4(id, &status, options, &use)) < 0 && errno == EINTR) {
    }
    if (r != id || WIFSTOPPED(status)) return false;
    end = Ended{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                WIFSIGNALED(status) ? WTERMSIG(status) : 0, use.ru_maxrss};
    return true;
}

bool Process::running() {
    return !end && !reap(WNOHANG);
}

std::optional<Ended> Process::wait(milliseconds timeout) {
    if (end) return end;
    pollfd ended = {pidfd.get(), POLLIN, 0};
    if (await(&ended, 1, Clock::now() + timeout) > 0) reap(0);
    return end;
}

Ended Process::wait() {
    if (!end) reap(0);
    return *end;
}

void Process::signal(int sig) {
    if (!end) syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0);
}

void Process::stop() {
    signal(SIGSTOP);
    if (!end) reap(WUNTRACED);
}

Ended Process::kill() {
    signal(SIGKILL);
    return wait();
}

// ---- Terminal ----------------------------------------------------------------

Terminal::Terminal() {
    int m = -1, s = -1;
    if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0) fail("openpty");
    near = Owned(m);
    far = Owned(s);
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    char found[256] = "";
    if (const int error = ttyname_r(s, found, sizeof found)) fail("ttyname_r", error);
    path = found;
}

// Reading the near end fails (EIO) once no descriptor of the far end is open.
std::string Terminal::shown() {
    far.reset();
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(near.get(), buf, sizeof buf);
        if (n > 0)
            text.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR)
            return text;
    }
}

} // namespace launch
