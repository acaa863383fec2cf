#include "DeviceTestSupport.h"

#include <sys/wait.h>

#include <fstream>

#include "system/FileServices.h"
#include "tests/support/FileText.h"
#include "tests/support/Shell.h"

namespace devices_test {

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ChangeByte(const std::string& path, std::size_t offset) {
  std::string bytes = testing_support::FileText(path);
  bytes.at(offset) ^= 0x20;
  WriteBytes(path, bytes);
}

void UseArguments(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"quendral"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  platform::SetCommandLine(static_cast<int>(argv.size()), argv.data());
}

ToolRun RunSealTool(const std::vector<std::string>& arguments) {
  std::string command = "'" QUENDRAL_SEAL_PATH "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  command += " 2>&1";
  ToolRun run;
  int status = -1;
  run.output = testing_support::RunShell(command, status);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace devices_test
