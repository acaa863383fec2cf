#include "tests/support/Shell.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>

namespace testing_support {

std::string RunShell(const std::string& command, int& status) {
  std::string output;
#ifdef _WIN32
  // cmd.exe /c takes the first and the last quote off a line with more than two: the command
  // keeps its own quotes inside a pair of its own. Its status is the program's exit code.
  FILE* pipe = ::_popen(("\"" + command + "\"").c_str(), "rb");
#else
  FILE* pipe = ::popen(command.c_str(), "r");
#endif
  if (!pipe) return output;
  char buffer[512];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
#ifdef _WIN32
  status = ::_pclose(pipe);
#else
  status = ::pclose(pipe);
#endif
  return output;
}

#ifndef _WIN32

std::string SttyAll(const std::string& device) {
  int status = -1;
  return RunShell("stty -a -F '" + device + "' 2>&1", status);
}

bool Stty(const std::string& device, const std::string& settings) {
  int status = -1;
  RunShell("stty -F '" + device + "' " + settings + " 2>&1", status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif

}  // namespace testing_support
