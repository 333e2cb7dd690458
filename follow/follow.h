// What the parts of foldscope-follow share: its name, its one way to fail,
// and its command line, which takes no option but --help and --version.
#pragma once

#include <string>

extern const char* const program; // first in every message

// Says why on standard error, after the program's name, and exits with the
// status.
[[noreturn]] void fail(const std::string& why, int status = 1);

// Reads the command line: --help and --version print and end the program
// (status 0, or 1 when standard output cannot be written), anything else
// ends it with a message and status 2.
void readoptions(int argc, char** argv);
