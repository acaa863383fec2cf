#include "tests/support/Shell.h"

#include <sys/wait.h>

#include <cstdio>

namespace testing_support {

std::string RunShell(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[512];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  status = ::pclose(pipe);
  return output;
}

std::string SttyAll(const std::string& device) {
  int status = -1;
  return RunShell("stty -a -F '" + device + "' 2>&1", status);
}

bool Stty(const std::string& device, const std::string& settings) {
  int status = -1;
  RunShell("stty -F '" + device + "' " + settings + " 2>&1", status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testing_support
