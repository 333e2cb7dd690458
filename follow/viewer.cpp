#include "viewer.h"

#include "follow.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t viewerprocess = -1;
int viewerended = -1;
int vieweroutput = -1;

static std::string written; // what it has written to its standard output

// The viewer beside this program, wherever that is installed or built.
static std::string viewerpath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) fail("cannot find the directory of this program: " + error.message());
    return (self.parent_path() / "foldscope").string();
}

void startviewer() {
    const std::string path = viewerpath();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    fcntl(out[0], F_SETFL, O_NONBLOCK); // read as it comes; the viewer writes as usual
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int error = posix_spawn(&viewerprocess, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (error)
        fail("cannot start " + path + ": " + std::strerror(error), error == ENOENT ? 127 : 126);
    vieweroutput = out[0];
    // The system call itself: the C library's declaration of pidfd_open is
    // not for C++ in every build of Debian 12's headers (the ARM one's).
    viewerended = int(syscall(SYS_pidfd_open, viewerprocess, 0));
    if (viewerended < 0) fail(std::string("cannot watch the viewer: ") + std::strerror(errno));
}

void readviewer() {
    char buf[4096];
    ssize_t n = 0;
    while (vieweroutput >= 0 &&
           ((n = read(vieweroutput, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) written.append(buf, size_t(n));
    if (n == 0) {
        close(vieweroutput);
        vieweroutput = -1;
    }
}

// What the viewer wrote, its words apart by single spaces: it frames its
// messages in newlines and tabs.
static std::string words() {
    std::istringstream in(written);
    std::string all, word;
    while (in >> word)
        all += (all.empty() ? "" : " ") + word;
    return all;
}

void endwithviewer() {
    siginfo_t end{};
    while (waitid(P_PIDFD, id_t(viewerended), &end, WEXITED) != 0)
        if (errno != EINTR)
            fail(std::string("cannot wait for the viewer: ") + std::strerror(errno));
    readviewer();
    const bool signalled = end.si_code != CLD_EXITED;
    const int status = signalled ? 128 + end.si_status : end.si_status;
    const std::string said = words();
    if (status == 0 && said.empty()) std::exit(0);
    const std::string how = signalled ? "was ended by signal " + std::to_string(end.si_status) +
                                            " (" + strsignal(end.si_status) + ")"
                                      : "ended with status " + std::to_string(status);
    fail("foldscope " + how + (said.empty() ? "" : ": " + said), status);
}
