// A test of one program under test, as a fixture: before the test the program
// is started and its window focused (Started), and the test stops at once
// when no window appeared; after it, the test's own connection must have
// seen no X error.
#pragma once

// Google Test before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "xsession.h"

namespace xs {

class ProgramTest : public testing::Test, protected Started {
  protected:
    using Started::Started;

    void SetUp() override {
        if (w) return;
        const int status = program.wait(0ms); // which kills it if it still runs
        FAIL() << "no window; the program " << (status < 0 ? "was still running" : "ended")
               << ", status " << status << ", output: " << program.out()
               << "errors: " << program.err();
    }
    void TearDown() override { EXPECT_EQ(x.errors(), ""); }
};

} // namespace xs
