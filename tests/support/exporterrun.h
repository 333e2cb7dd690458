// The exporter run as a user runs it, for the tests of its clouds and of its
// surfaces: programs started without a display, how they ended, what they
// wrote, a fresh directory for each test, and a pseudo-terminal for the
// exporter's progress. The test program defines FOLDSCOPE_EXPORT, the path
// of the built exporter.
#pragma once

#include <gtest/gtest.h>

#include "launch.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using args = std::vector<std::string>;

// Whether this build runs under a sanitizer, whose shadow memory takes more
// address space than any limit a test of running out of memory sets.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// How a test starts a program: in dir, as from a login without a display
// (DISPLAY unset, umask 022), standard input closed and its output and errors
// on the given descriptors.
inline launch::Command command(const args& argv, const fs::path& dir, int out, int err) {
    launch::Command c;
    c.argv = argv;
    c.dir = dir;
    c.in = launch::closed;
    c.out = out;
    c.err = err;
    c.unset = {"DISPLAY"};
    c.mask = 022;
    return c;
}

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The exporter's command line with these options.
inline args exporter(const args& options) {
    args a = {FOLDSCOPE_EXPORT};
    a.insert(a.end(), options.begin(), options.end());
    return a;
}

// How a run ended and what it wrote to its standard output and errors.
struct result {
    launch::Ended end;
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

    // A new file beside work, for a program's output or errors.
    launch::Owned created(const std::string& name) const {
        return launch::Owned(
            open((root / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    }

    // Runs the exporter in work with the options, output and errors to files,
    // within the limits.
    result run(const args& options, rlim_t filelimit = RLIM_INFINITY, int processors = 0,
               rlim_t addresslimit = RLIM_INFINITY) {
        const launch::Owned out = created("stdout"), err = created("stderr");
        launch::Command c = command(exporter(options), work, out.get(), err.get());
        c.filelimit = filelimit;
        c.processors = processors;
        c.addresslimit = addresslimit;
        const launch::Ended end = launch::Process(c).wait();
        return {end, slurp(root / "stdout"), slurp(root / "stderr")};
    }

    // Runs each export (options and the file it writes in work) on 1, 2, 3
    // and every processor the program may use, and expects their files to be
    // the same bytes each time.
    void expectsamebytesonanyprocessors(const std::vector<std::pair<args, std::string>>& exports) {
        std::string first;
        for (int processors : {1, 2, 3, 0}) {
            SCOPED_TRACE(std::to_string(processors) + " processors");
            std::string bytes;
            for (const auto& [options, file] : exports) {
                args a = options;
                a.insert(a.end(), {"-o", file});
                const result r = run(a, RLIM_INFINITY, processors);
                ASSERT_EQ(r.end.status, 0) << r.err;
                bytes += slurp(work / file);
            }
            if (first.empty()) first = bytes;
            EXPECT_TRUE(bytes == first) << "not the bytes of one processor";
        }
    }

    // The names in work, or in another directory, sorted.
    std::vector<std::string> files() const { return files(work); }
    static std::vector<std::string> files(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The names in work (or dir) once it holds n, woken as each is made while
    // the program runs; fewer when the program ends first, or after a minute.
    std::vector<std::string> awaitfiles(size_t n, const launch::Process& program) const {
        return awaitfiles(n, program, work);
    }
    static std::vector<std::string> awaitfiles(size_t n, const launch::Process& program,
                                               const fs::path& dir) {
        const launch::Owned made(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        inotify_add_watch(made.get(), dir.c_str(), IN_CREATE | IN_MOVED_TO);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            const std::vector<std::string> names = files(dir);
            pollfd ready[2] = {{made.get(), POLLIN, 0}, {program.endfd(), POLLIN, 0}};
            if (names.size() >= n || launch::await(ready, 2, until) == 0 || ready[1].revents)
                return files(dir);
            char events[4096];
            while (read(made.get(), events, sizeof events) > 0) {
            }
        }
    }

    // Runs the exporter in work held still until n files are in dir (work,
    // or where the output goes): its progress goes to a terminal whose
    // output is suspended, which takes no line, and by the first line its
    // temporary files exist. Then acts on it, lets it go on and returns how
    // it ended, with the files seen meanwhile. ignored: a signal it starts
    // with ignored, or 0.
    launch::Ended held(const args& options, const fs::path& dir, size_t n, int ignored,
                       const std::function<void(launch::Process&)>& act,
                       std::vector<std::string>& during) const;
};

// A pseudo-terminal for the exporter's standard error or output.
struct terminal : launch::Terminal {
    // Runs the exporter with the terminal as standard error, its output to
    // out (-1: the terminal too), and returns what the terminal showed.
    std::string run(const args& options, const fs::path& dir, int out, launch::Ended& end) {
        launch::Process p(command(exporter(options), dir, out < 0 ? slave() : out, slave()));
        std::string text = shown();
        end = p.wait();
        return text;
    }
};

inline launch::Ended ExporterTest::held(const args& options, const fs::path& dir, size_t n,
                                        int ignored,
                                        const std::function<void(launch::Process&)>& act,
                                        std::vector<std::string>& during) const {
    terminal t;
    EXPECT_EQ(tcflow(t.slave(), TCOOFF), 0);
    const launch::Owned out(open("/dev/null", O_WRONLY | O_CLOEXEC));
    launch::Command c = command(exporter(options), work, out.get(), t.slave());
    c.ignored = ignored;
    launch::Process exporting(c);
    during = awaitfiles(n, exporting, dir);
    if (during.size() < n) exporting.kill();
    act(exporting);
    tcflow(t.slave(), TCOON);
    t.shown();
    return exporting.wait();
}
