/*
 * Gives the device tests their tools for writing raw files, damaging one byte, setting this
 * process's command line and running quendral-seal as a separate process. RunSealTool builds one
 * shell command and evens out platform differences in exit status and line ends, so tests compare
 * the same values everywhere.
 */
#include "DeviceTestSupport.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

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
  // Flipping one bit guarantees a different byte, 'A' (0x41) becoming 'a' (0x61), and leaves the
  // size alone. An offset past the end throws.
  bytes.at(offset) ^= 0x20;
  WriteBytes(path, bytes);
}

void UseArguments(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"quendral"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  platform::SetCommandLine(static_cast<int>(argv.size()), argv.data());
}

ToolRun RunSealTool(const std::vector<std::string>& arguments) {
#ifdef _WIN32
  const std::string quote = "\"";
#else
  const std::string quote = "'";
#endif
  std::string command = quote + std::string(QUENDRAL_SEAL_PATH) + quote;
  for (const std::string& argument : arguments) command += " " + quote + argument + quote;
  command += " 2>&1";
  ToolRun run;
  int status = -1;
  run.output = testing_support::RunShell(command, status);
#ifdef _WIN32
  run.exitCode = status;
  // The runtime ends a line written as text with CR LF on the console; the tests read "\n".
  for (std::size_t at; (at = run.output.find("\r\n")) != std::string::npos;)
    run.output.erase(at, 1);
#else
  // The status is in wait form, not a plain exit code. Without a normal exit the result is -1,
  // which no test expects.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return run;
}

}  // namespace devices_test
