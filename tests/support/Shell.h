#pragma once

#include <string>

namespace testing_support {

// Runs `command` with /bin/sh and gives what it wrote on standard output; `status` is its wait
// status (as waitpid gives it), left as it was when the shell could not be started.
std::string RunShell(const std::string& command, int& status);

}  // namespace testing_support
