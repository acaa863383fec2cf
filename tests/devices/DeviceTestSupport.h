#pragma once
// Small file helpers for the catalogue and data file tests.

#include <filesystem>
#include <string>
#include <vector>

namespace devices_test {

void WriteBytes(const std::string& path, const std::string& bytes);

// Turns the byte at offset into another one, the way a damaged copy would differ.
void ChangeByte(const std::string& path, std::size_t offset);

// Sets the command line of this process as the program entry would: argv[0] then arguments.
void UseArguments(const std::vector<std::string>& arguments);

struct ToolRun {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// Runs the built quendral-seal with the arguments and waits for it.
ToolRun RunSealTool(const std::vector<std::string>& arguments);

}  // namespace devices_test
