// The test support's launcher, with the shell as the program it starts: what
// of a Command reaches the program, how its end is reported, and how a start
// that cannot succeed fails.
#include <gtest/gtest.h>

#include "casename.h"
#include "launch.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Descriptors open in this process, among the first thousand.
int openfds() {
    int n = 0;
    // F_GETFD only asks for a descriptor's flags, so the count changes nothing; it fails with -1
    // for a number that is not open.
    for (int fd = 0; fd < 1000; fd++)
        n += fcntl(fd, F_GETFD) != -1;
    return n;
}

// The shell run with the script and the settings, with its standard output
// into a pipe: what it wrote there by the time it ended.
std::string output(const std::string& script, const std::function<void(launch::Command&)>& set) {
    launch::Pipe out = launch::makepipe();
    launch::Command c;
    c.argv = {"sh", "-c", script};
    // Wired before set runs, so that a case can build on it: the one for standard error copies
    // c.out into c.err.
    c.out = out.write.get();
    set(c);
    launch::Process sh(c);
    // The read loop below ends at end of file, which comes only when no write end is left open.
    // Were this process to keep its own, the last read would block forever.
    out.write.reset();
    // The shell is waited for before anything is read, so a script may write no more than the pipe
    // holds; beyond that it would block in its write and never end.
    EXPECT_EQ(sh.wait().status, 0) << script;
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out.read.get(), buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    return text;
}

// One case: set changes the Command, script prints what came of it, and shows is the exact output,
// final newline included.
struct Reaches {
    const char* what;
    std::function<void(launch::Command&)> set;
    const char* script;
    const char* shows;
};

void PrintTo(const Reaches& r, std::ostream* os) {
    *os << r.what;
}

// Each script makes one setting visible. The file size limit, for example, is 1 << 20 = 1048576
// bytes, which the shell reports as 1048576 / 512 = 2048 blocks.
const Reaches reaches[] = {
    {"the working directory", [](launch::Command& c) { c.dir = "/"; }, "pwd", "/\n"},
    {"settings and names taken out of the environment",
     [](launch::Command& c) {
         // Set in the test's own process, so that there is something to take out: the script's
         // ${FOLDSCOPE_UNSET-unset} prints "unset" only if the variable is absent, and "still set"
         // if it was inherited.
         setenv("FOLDSCOPE_UNSET", "still set", 1);
         c.set = {"FOLDSCOPE_SETTING=on", "HOME=/nowhere"};
         c.unset = {"FOLDSCOPE_UNSET"};
     },
     "echo $FOLDSCOPE_SETTING $HOME ${FOLDSCOPE_UNSET-unset}", "on /nowhere unset\n"},
    {"the environment as it is",
     [](launch::Command&) { setenv("FOLDSCOPE_INHERITED", "inherited", 1); },
     "echo $FOLDSCOPE_INHERITED", "inherited\n"},
    {"standard input closed", [](launch::Command& c) { c.in = launch::closed; },
     "readlink /proc/$$/fd/0 || echo closed", "closed\n"},
    {"standard error wired", [](launch::Command& c) { c.err = c.out; }, "echo wired >&2",
     "wired\n"},
    {"the umask", [](launch::Command& c) { c.mask = 027; }, "umask", "0027\n"},
    {"the file size limit", [](launch::Command& c) { c.filelimit = 1 << 20; }, "ulimit -f",
     "2048\n"}, // in blocks of 512 bytes
    {"one processor", [](launch::Command& c) { c.processors = 1; }, "nproc", "1\n"},
    {"a signal ignored", [](launch::Command& c) { c.ignored = SIGTERM; },
     "kill -TERM $$; echo still here", "still here\n"},
};

class Launch : public testing::TestWithParam<Reaches> {};

TEST_P(Launch, ReachesTheProgram) {
    const Reaches& r = GetParam();
    EXPECT_EQ(output(r.script, r.set), r.shows);
}

INSTANTIATE_TEST_SUITE_P(Command, Launch, testing::ValuesIn(reaches), ByWhat());

launch::Ended ended(const std::string& script) {
    launch::Command c;
    c.argv = {"sh", "-c", script};
    return launch::Process(c).wait();
}

// The two ways to end exclude each other: after an exit the signal is 0, after a signal the status
// is -1. $$ is the shell's own process id, so the second script kills itself.
TEST(Process, ReportsTheExitStatusTheSignalAndThePeakMemory) {
    const launch::Ended exited = ended("exit 3"), killed = ended("kill -KILL $$");
    EXPECT_EQ(exited.status, 3);
    EXPECT_EQ(exited.signal, 0);
    EXPECT_GT(exited.maxrss, 0);
    EXPECT_EQ(killed.status, -1);
    EXPECT_EQ(killed.signal, SIGKILL);
}

// cat runs until its input closes: wait gives up at its timeout while it
// runs, and reports the end as soon as it comes.
TEST(Process, WaitsUntilItEndsOrTheTimeout) {
    launch::Pipe in = launch::makepipe();
    launch::Command c;
    c.argv = {"cat"};
    c.in = in.read.get();
    launch::Process cat(c);
    // With a timeout of zero this only asks, and the empty result means that cat has not ended.
    EXPECT_FALSE(cat.wait(0ms));
    EXPECT_TRUE(cat.running());
    // This must be the last write end: had cat inherited a copy, it would never see its input
    // close. The 60 seconds below are a limit, not a delay.
    in.write.reset();
    const std::optional<launch::Ended> end = cat.wait(60s);
    ASSERT_TRUE(end) << "not ended when its input closed";
    EXPECT_EQ(end->status, 0);
    EXPECT_FALSE(cat.running());
}

TEST(Process, StopsAndIsKilled) {
    // The write end stays open to the end of the test, so cat cannot end by itself and SIGKILL is
    // what ends it, stopped as it is.
    launch::Pipe in = launch::makepipe();
    launch::Command c;
    c.argv = {"cat"};
    c.in = in.read.get();
    launch::Process cat(c);
    cat.stop();
    EXPECT_TRUE(cat.running()) << "a stopped program has not ended";
    EXPECT_EQ(cat.kill().signal, SIGKILL);
}

struct Unstartable {
    const char* what;
    std::function<void(launch::Command&)> set;
    const char* message;
};

void PrintTo(const Unstartable& u, std::ostream* os) {
    *os << u.what;
}

// Each case spoils one thing in a Command that would otherwise run "exit 0", so the messages name
// sh unless the case replaces argv.
const Unstartable unstartable[] = {
    {"no such program", [](launch::Command& c) { c.argv = {"/nonexistent/sh"}; },
     "cannot execute /nonexistent/sh: No such file or directory"},
    {"no such program in PATH", [](launch::Command& c) { c.argv = {"foldscope-nonexistent"}; },
     "cannot start foldscope-nonexistent: not found in PATH"},
    {"no such directory", [](launch::Command& c) { c.dir = "/nonexistent"; },
     "cannot change to the directory of sh: No such file or directory"},
    {"a stream that is no descriptor", [](launch::Command& c) { c.out = 999; },
     "cannot set up the standard streams of sh: Bad file descriptor"},
};

class Unstarted : public testing::TestWithParam<Unstartable> {};

TEST_P(Unstarted, ThrowsTheReasonAndLeavesNoDescriptorOpen) {
    const Unstartable& u = GetParam();
    // Counted before the attempt and again after the try block, when whatever the failed
    // constructor had opened must be closed again.
    const int before = openfds();
    launch::Command c;
    c.argv = {"sh", "-c", "exit 0"};
    u.set(c);
    try {
        launch::Process p(c);
        ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), u.message);
    }
    EXPECT_EQ(openfds(), before);
}

INSTANTIATE_TEST_SUITE_P(Command, Unstarted, testing::ValuesIn(unstartable), ByWhat());

// The script writes only if its standard output is a terminal. The expected text ends in \r\n
// because the terminal turns the newline from echo into a carriage return and a newline.
TEST(Terminal, ShowsWhatTheProgramWroteUntilItEnds) {
    launch::Terminal t;
    launch::Command c;
    c.argv = {"sh", "-c", "[ -t 1 ] && echo a terminal"};
    c.out = t.slave();
    launch::Process p(c);
    EXPECT_EQ(t.shown(), "a terminal\r\n");
    EXPECT_EQ(p.wait().status, 0);
}

} // namespace
