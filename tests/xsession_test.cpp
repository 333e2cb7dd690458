// The test support's way of starting a program: the environment the program
// gets, and no descriptor left behind when starting it fails.
#include <gtest/gtest.h>

#include "xsession.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>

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
