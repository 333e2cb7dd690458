// Where an export goes, and how it ends. A regular file is written under a
// temporary name beside it, in its directory held open, and renamed when
// complete, so the name never holds half a file, and a failed or
// interrupted export leaves no temporary file and the old file as it was;
// standard output and any name that reaches one of the program's
// descriptors are written as the descriptor is open, and files that are
// not regular (a pipe, a device) in place.
//
// How the exporter fails: bad input is refused where it is found, before
// anything is made (refuse, options.h). From then on every failure, on any
// thread, is thrown: a write or read as outputfailure, memory as
// shortofmemory (memory.h), an empty result as nothingwritten; main catches
// them and ends the export once (endexport), with one message on standard
// error and no temporary file left.
#pragma once

#include <cstddef>
#include <string>

// The exporter's exit statuses beside 0 (done) and 2 (bad input, options.h).
constexpr int failedstatus = 1;  // the output could not be made
constexpr int nothingstatus = 3; // nothing was left to write

// A write or read of the output or of its temporary files that failed,
// thrown from whichever thread met it: errno, and what was being done, for
// the message "cannot WHAT OUTPUT: the reason of errno" ("write", "read
// back").
struct outputfailure {
    int error;
    const char* what;
};

// What an export ends with when nothing is left to write: the message.
struct nothingwritten {
    std::string message;
};

// The signals whose default action ends the program take the temporary
// files with them, then end it as they would have, unless the program was
// started with them ignored. A file size limit fails a write instead.
// Signals are taken by the program's own thread alone: the engine's threads
// never take them.
void handlesignals();

// Opens the output, "-" for standard output; a binary one is never a
// terminal. Where the export needs a regular file under its own name (a
// file whose parts it fills in at the end), needsfile says why, and any
// other output (standard output, a name that reaches a descriptor, however
// spelled, a pipe or a device) is refused with it: those are written as
// they are, in place. Throws outputfailure when the output cannot be made
// (a directory, a temporary file that cannot be), before any work.
void openoutput(const std::string& path, bool binary, const char* needsfile);
int outputfd();
// The output as messages name it.
const std::string& outputname();

// A second temporary file beside the output, for work that is copied into
// it at the end; removed with the output's temporary file.
int opensidefile();

// Writes all of data to fd, at offset when it is 0 or more. Reads all of n
// bytes of fd at offset (where the file ends first, EIO). Both safe on any
// thread, and throw outputfailure when they fail.
void writeall(int fd, const char* data, size_t n, long long offset = -1);
void readall(int fd, char* data, size_t n, long long offset);

// Makes the written file the output: on disk first, so that after a crash
// the name holds the old file or the whole new one, then under its name;
// the second temporary file goes. A signal that comes once the file is on
// disk leaves the export to end as written.
void commitoutput();

// Ends the program with status and message, leaving no temporary file.
[[noreturn]] void endexport(int status, const std::string& message);
// The message of a failure: "cannot WHAT OUTPUT: the reason of errno".
std::string messageof(const outputfailure& f);
