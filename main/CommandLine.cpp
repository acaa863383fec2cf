#include "main/CommandLine.h"

#include <cstring>

namespace command_line {

Information InformationAsked(int argc, const char* const* argv) {
  if (argc != 2 || argv[1] == nullptr) return Information::None;
  if (std::strcmp(argv[1], "--help") == 0) return Information::Help;
  if (std::strcmp(argv[1], "--version") == 0) return Information::Version;
  return Information::None;
}

std::string UsageText() {
  return "Usage: quendral [FOLDER/ | FILE]\n"
         "Finds a photometer on the serial ports COM1 to COM4 and updates its method data.\n"
         "\n"
         "The method data files (one per model, e.g. VDK3md.012) are taken from the folder of the\n"
         "one argument: FOLDER/ itself, or the folder that holds FILE (a folder named without a\n"
         "closing '/' counts as a file in its parent). With no argument, or with two or more,\n"
         "they are taken from the program's own folder.\n"
         "\n"
         "Environment:\n"
         "  QUENDRAL_COM1 .. QUENDRAL_COM4  the device of each port (default /dev/ttyS0 ..\n"
         "                                  /dev/ttyS3), e.g. /dev/ttyUSB0 or a\n"
         "                                  /dev/serial/by-id/... link\n"
         "  QUENDRAL_TRACE                  write a protocol trace to this file, or \"-\" for\n"
         "                                  standard error\n"
         "\n"
         "  --help     this text\n"
         "  --version  the program's version\n";
}

std::string VersionText() {
  return std::string("Quendral ") + VersionLabel + "\n";
}

}  // namespace command_line
