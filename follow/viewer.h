// The viewer that foldscope-follow starts: the foldscope beside this
// program, with its environment, standard input and error, and its standard
// output into a pipe read here, where the viewer writes why it could not
// start. Its end is seen through a pidfd.
#pragma once

#include <sys/types.h>

extern pid_t viewerprocess; // the viewer's process, once started
extern int viewerended;     // readable once the viewer has ended (a pidfd)
extern int vieweroutput;    // the read end of the viewer's standard output

// Starts the viewer; when it cannot be started, says why and exits with
// status 127 (no such program) or 126 (any other reason), as env(1) does.
void startviewer();
// Takes what the viewer has written so far, without waiting; at its end the
// output is closed, and vieweroutput -1.
void readviewer();
// Waits for the viewer to end, says on standard error what it wrote and how
// it ended unless that was well, and exits with its status (128 and the
// signal's number when a signal ended it).
[[noreturn]] void endwithviewer();
