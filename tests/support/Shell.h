#pragma once

#include <string>

namespace testing_support {

// Runs `command` with /bin/sh and gives what it wrote on standard output; `status` is its wait
// status (as waitpid gives it), left as it was when the shell could not be started. On Windows
// cmd.exe runs it, and `status` is the exit code.
std::string RunShell(const std::string& command, int& status);

#ifndef _WIN32
// `stty -a` of a terminal device, as the user would look at it (what stty says on failure too).
std::string SttyAll(const std::string& device);
// stty's settings applied to a terminal device; false when stty did not end with status 0.
bool Stty(const std::string& device, const std::string& settings);
#endif

}  // namespace testing_support
