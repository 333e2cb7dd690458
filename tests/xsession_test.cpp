// The test support's way of starting a program under test: the environment
// the program gets, its output read as it comes and its end as it comes, and
// no descriptor left behind when starting it fails.
#include <gtest/gtest.h>

#include "xsession.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Descriptors open in this process, among the first thousand.
int openfds() {
    int n = 0;
    for (int fd = 0; fd < 1000; fd++)
        n += fcntl(fd, F_GETFD) != -1;
    return n;
}

TEST(Program, GetsTheDisplayTheSoftwareRasteriserAndTheExtraSettings) {
    xs::Program env("/usr/bin/env", ":7", {"FOLDSCOPE_HEAP_FILE=/tmp/x", "HOME=/nowhere"});
    ASSERT_EQ(env.wait(), 0);
    for (const char* line : {"\nDISPLAY=:7\n", "\nLIBGL_ALWAYS_SOFTWARE=1\n",
                             "\nFOLDSCOPE_HEAP_FILE=/tmp/x\n", "\nHOME=/nowhere\n"})
        EXPECT_NE(("\n" + env.out()).find(line), std::string::npos) << line << " in " << env.out();
    EXPECT_EQ(env.out().find("HOME=/root"), std::string::npos) << "HOME set twice";

    xs::Program nodisplay("/usr/bin/env", "");
    ASSERT_EQ(nodisplay.wait(), 0);
    EXPECT_EQ(("\n" + nodisplay.out()).find("\nDISPLAY="), std::string::npos);
}

// A shell script of these lines, as a program to start; removed when it goes.
class Script {
  public:
    explicit Script(const std::string& lines) {
        char name[] = "/tmp/foldscope-script-XXXXXX";
        close(mkstemp(name));
        path = name;
        std::ofstream(path) << "#!/bin/sh\n" << lines << "\n";
        chmod(name, 0755);
    }
    ~Script() { unlink(path.c_str()); }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;
    std::string path;
};

// A program that prints and then stops itself runs on, and never ends by
// itself: the text is seen as it comes.
TEST(Program, SeesTextPrintedWhileTheProgramRuns) {
    const Script ready("printf ready; kill -STOP $$");
    xs::Program p(ready.path, "");
    EXPECT_TRUE(p.printed("ready"));
    EXPECT_TRUE(p.running());
}

TEST(Program, SeesTheEndOfAProgramThatDidNotPrintTheText) {
    const Script other("echo other");
    xs::Program p(other.path, "");
    EXPECT_FALSE(p.printed("ready"));
    EXPECT_EQ(p.out(), "other\n");
    EXPECT_EQ(p.wait(), 0);
}

// Whether the program is seen asleep in poll within a few seconds: it gets
// there on its own, and a wait on that is a look now and then.
bool pollingsoon(xs::Program& p) {
    for (int i = 0; i < 500 && !p.polling(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return bool(p.polling());
}

// A program asleep in poll, stopped and continued as pause and resume do,
// sleeps on in the same poll, which the kernel restarts.
TEST(Program, SeesAProgramAsleepInPollAfterPauseAndResume) {
    const Script sleeper("exec /usr/bin/python3 -c 'import select; select.poll().poll()'");
    xs::Program p(sleeper.path, "");
    ASSERT_TRUE(pollingsoon(p)) << "not asleep in poll";
    p.pause();
    p.resume();
    EXPECT_TRUE(pollingsoon(p)) << "not seen asleep in poll once continued";
}

TEST(Program, WaitReportsTheStatusOrTheSignal) {
    const Script exits("echo gone >&2; exit 3"), killed("kill -TERM $$");
    xs::Program p(exits.path, ""), q(killed.path, "");
    EXPECT_EQ(p.wait(), 3);
    EXPECT_EQ(p.err(), "gone\n");
    EXPECT_EQ(q.wait(), 256 + SIGTERM);
}

// With room for one pipe but not two, the start fails and closes the first.
TEST(Program, LeavesNoDescriptorOpenWhenAPipeCannotBeMade) {
    const int before = openfds();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // Descriptors take the lowest free numbers, all below the limit: room
    // for one pipe is a limit just past the second free number.
    int limit = 0;
    for (int free = 0; free < 2; limit++)
        free += fcntl(limit, F_GETFD) == -1;
    rlimit tight = old;
    tight.rlim_cur = rlim_t(limit);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool failed = false;
    try {
        xs::Program p("/bin/true", "");
    } catch (const std::runtime_error&) {
        failed = true;
    }
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_TRUE(failed) << "the program started with room for only one pipe";
    EXPECT_EQ(openfds(), before);
}

} // namespace
