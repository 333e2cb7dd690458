// Programs started as a user starts them, for the tests, the test support
// and the benchmarks: the one place that forks. A program gets its argument
// list, environment, working directory, standard streams, processors and
// limits from a Command; a Process is the program running, whose end can be
// waited for beside other descriptors (a pidfd), with its exit status and
// peak memory. Terminal is a pseudo-terminal to hand a program as its
// standard streams.
#pragma once

#include <chrono>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace launch {

using std::chrono::milliseconds;

// A descriptor this process owns, closed when the object goes.
class Owned {
  public:
    Owned() = default;
    explicit Owned(int fd) : fd(fd) {}
    ~Owned() { reset(); }
    Owned(Owned&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd, -1));
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    void reset(int replacement = -1);

  private:
    int fd = -1;
};

// A pipe, both ends closed on exec: what a program is handed of it becomes
// its own through Command's streams.
struct Pipe {
    Owned read, write;
};
Pipe makepipe();

// Polls the descriptors until one is ready or the time is up, whatever
// signals come meanwhile; the count ready, 0 when the time ran out.
int await(pollfd* fds, nfds_t count, std::chrono::steady_clock::time_point until);

// The first n processors this process may run on.
cpu_set_t firstprocessors(int n);

// A standard stream that the program starts without.
constexpr int closed = -1;

// How a program is started.
struct Command {
    std::vector<std::string> argv; // argv[0]: its path, or a name looked up in PATH
    std::string dir;               // its working directory; "": this process's
    // The descriptors of this process that become its standard input, output
    // and error, or closed.
    int in = 0, out = 1, err = 2;
    std::vector<std::string> set;   // NAME=value settings over this process's environment
    std::vector<std::string> unset; // names taken out of it
    int processors = 0;             // the first this many processors this process may use; 0: all
    rlim_t filelimit = RLIM_INFINITY;
    rlim_t addresslimit = RLIM_INFINITY; // its address space, in bytes, as ulimit -v sets it
    int ignored = 0; // a signal it starts with ignored, as nohup or trap '' does; 0: none
    std::optional<mode_t> mask; // its umask; none: this process's
    bool tied = false;          // sent SIGTERM when the thread that started it ends, crashed or not
};

// How a program ended.
struct Ended {
    int status = -1; // its exit status; -1 when a signal ended it
    int signal = 0;  // the signal that ended it, or 0
    long maxrss = 0; // its peak resident memory, in KiB
};

// A program started from a Command. The object reaps it; when it goes while
// the program still runs, it kills the program first.
class Process {
  public:
    // Throws std::runtime_error, with the reason, when the program cannot be
    // started (no such program, no such directory, no descriptors left).
    explicit Process(const Command& command);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return id; }
    // Readable once the program has ended, for a poll that waits on it
    // beside other descriptors.
    int endfd() const { return pidfd.get(); }
    bool running();
    // Waits for the program to end, at most timeout; how it ended, or none
    // when it still runs.
    std::optional<Ended> wait(milliseconds timeout);
    Ended wait();
    // Sends sig unless the program has ended.
    void signal(int sig);
    // Stops the program (SIGSTOP) and returns once it has stopped or ended.
    void stop();
    // Kills the program unless it has ended, and waits for it.
    Ended kill();

  private:
    bool reap(int options);
    pid_t id = -1;
    Owned pidfd;
    std::optional<Ended> end;
};

// A pseudo-terminal: its far end (slave) to hand a program as a standard
// stream, by name or by descriptor; what the program writes there is read
// at the near end (master).
class Terminal {
  public:
    Terminal(); // throws std::runtime_error when none can be had
    int master() const { return near.get(); }
    int slave() const { return far.get(); }
    const std::string& name() const { return path; }
    // Everything shown on the terminal until the programs that were handed
    // its far end have all ended; this process's own descriptor of that end
    // is closed first.
    std::string shown();

  private:
    Owned near, far;
    std::string path;
};

} // namespace launch
