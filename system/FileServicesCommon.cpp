// The file services that are the same on every system: the command line kept for the record,
// the data file pattern match, and a whole file read through ReadOnlyFile. The system's own side
// is FileServices.cpp (POSIX) or FileServicesWin32.cpp.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "system/FileServices.h"

namespace platform {

namespace {

std::mutex commandLineLock;
std::vector<std::string> commandLine;

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv && argv[i]; ++i) arguments.emplace_back(argv[i]);
  std::lock_guard<std::mutex> hold(commandLineLock);
  commandLine = std::move(arguments);
}

std::vector<std::string> CommandLineArguments() {
  std::lock_guard<std::mutex> hold(commandLineLock);
  if (commandLine.size() <= 1) return {};
  return std::vector<std::string>(commandLine.begin() + 1, commandLine.end());
}

bool WildcardMatch(const char* pattern, const char* name) {
  // Greedy match with one back-track point: the most recent '*' takes one more character each
  // time the rest fails, which is enough for patterns without character classes.
  const char* starAt = nullptr;
  const char* nameAtStar = nullptr;
  while (*name) {
    if (*pattern == '*') {
      starAt = pattern++;
      nameAtStar = name;
    } else if (*pattern == '?' || (*pattern && LowerAscii(*pattern) == LowerAscii(*name))) {
      ++pattern;
      ++name;
    } else if (starAt) {
      pattern = starAt + 1;
      name = ++nameAtStar;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool ReadWholeFile(const char* path, std::string& text, int* error) {
  ReadOnlyFile file;
  std::int64_t length = -1;
  bool done = file.Open(path) && (length = file.Length()) >= 0;
  if (done) {
    text.resize(static_cast<std::size_t>(length));
    done = file.ReadExactly(text.data(), text.size());
  }
  if (!done && error) *error = file.Error();
  return done;
}

}  // namespace platform
