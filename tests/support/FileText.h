#pragma once
// A file's whole content, read for a test to look at.

#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// Every byte of the file at path, as it is on disk; empty when it cannot be read.
inline std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace testing_support
