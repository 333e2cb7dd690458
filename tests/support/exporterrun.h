// The exporter run as a user runs it, for the tests of its clouds and of its
// surfaces: programs started without a display, how they ended, what they
// wrote, a fresh directory for each test, and a pseudo-terminal for the
// exporter's progress. The test program defines FOLDSCOPE_EXPORT, the path
// of the built exporter.
#pragma once

#include <gtest/gtest.h>

#include "execargs.h"
#include "processors.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using args = std::vector<std::string>;

// How a program is started: in dir with DISPLAY unset, standard input closed
// and its output and errors on the given descriptors (-1: the test's own),
// under a file size limit, on the first few processors the test may use (0:
// all), and with a signal ignored, as nohup or trap '' would start it (0:
// none).
struct launch {
    args argv;
    fs::path dir;
    int out = -1, err = -1;
    rlim_t filelimit = RLIM_INFINITY;
    int processors = 0;
    int ignored = 0;
};

inline pid_t start(const launch& l) {
    std::vector<std::string> owned = l.argv;
    const std::vector<char*> cargs = execargs(owned);
    const cpu_set_t cpus = firstprocessors(l.processors);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(l.dir.c_str()) != 0) _exit(126);
    if (l.out >= 0) dup2(l.out, 1);
    if (l.err >= 0) dup2(l.err, 2);
    close(0);
    umask(022);
    unsetenv("DISPLAY");
    if (l.processors > 0) sched_setaffinity(0, sizeof cpus, &cpus);
    const rlimit limit = {l.filelimit, l.filelimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    if (l.ignored) signal(l.ignored, SIG_IGN);
    execv(cargs[0], cargs.data());
    _exit(127);
}

// How a program ended: its exit status, or the signal that ended it.
struct ending {
    int status = -1, signal = 0;
};

inline ending finish(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFSIGNALED(st)) return {-1, WTERMSIG(st)};
    return {WEXITSTATUS(st), 0};
}

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Everything a pseudo-terminal's far end writes, until it is closed.
inline std::string drain(int master) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    return text;
}

// The exporter's command line with these options.
inline args exporter(const args& options) {
    args a = {FOLDSCOPE_EXPORT};
    a.insert(a.end(), options.begin(), options.end());
    return a;
}

// How a run ended and what it wrote to its standard output and errors.
struct result {
    ending end;
    std::string out, err;
};

// A fresh directory for each test: the exporter runs in work, and its
// standard output and errors go to files beside it.
class ExporterTest : public testing::Test {
  protected:
    fs::path root, work;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "foldscope-export-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        work = root / "work";
        fs::create_directory(work);
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the exporter in work with the options, output and errors to files.
    result run(const args& options, rlim_t filelimit = RLIM_INFINITY, int processors = 0) {
        const int out = open((root / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = start({exporter(options), work, out, err, filelimit, processors});
        close(out);
        close(err);
        const ending end = finish(pid);
        return {end, slurp(root / "stdout"), slurp(root / "stderr")};
    }

    // The names in work, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(work))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A pseudo-terminal for the exporter's standard error or output.
struct terminal {
    int master = -1, slave = -1;
    std::string name; // of its far end, as a program opens it
    terminal() {
        char path[256] = "";
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0 &&
            ttyname_r(slave, path, sizeof path) == 0)
            name = path;
    }
    ~terminal() {
        close(master);
        if (slave >= 0) close(slave);
    }
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;
    // Runs the exporter with the terminal as standard error, its output to
    // out (-1: the terminal too), and returns what the terminal showed.
    std::string run(const args& options, const fs::path& dir, int out, ending& end) {
        const pid_t pid = start({exporter(options), dir, out < 0 ? slave : out, slave});
        return shown(pid, end);
    }
    // What the terminal shows until the program ends, and how it ended.
    std::string shown(pid_t pid, ending& end) {
        close(slave);
        slave = -1;
        std::string text = drain(master);
        end = finish(pid);
        return text;
    }
};
