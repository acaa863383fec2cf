#pragma once
// `quendral download` and `quendral identify`: the search window's whole job from a terminal,
// with no display and no toolkit. The program entry hands its command line here before anything
// of the windows starts.
//
// Main thread only. One poll loop waits on the ports, the signal pipe and (when a person is
// asked) standard input, with a deadline list on the monotonic clock.

namespace terminal {

// Runs the command of argv[1] (download or identify); returns the exit status, one of the
// program's table (program/CommandLine.h).
int Run(int argc, const char* const* argv);

}  // namespace terminal
