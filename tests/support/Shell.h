#pragma once

#include <string>

namespace testing_support {

// Runs `command` with /bin/sh and gives what it wrote on standard output; `status` is its wait
// status (as waitpid gives it), left as it was when the shell could not be started.
std::string RunShell(const std::string& command, int& status);

// `stty -a` of a terminal device, as the user would look at it (what stty says on failure too).
std::string SttyAll(const std::string& device);
// stty's settings applied to a terminal device; false when stty did not end with status 0.
bool Stty(const std::string& device, const std::string& settings);

}  // namespace testing_support
