// quendral-seal: closes method data files with their two check bytes, or checks them.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/MethodDataSeal.h"
#include "packaging/Version.h"
#include "system/SystemError.h"

namespace {

constexpr const char* Usage =
    "Usage: quendral-seal [--force] FILE...\n"
    "       quendral-seal --check FILE...\n"
    "       quendral-seal -h | --help | -V | --version\n"
    "\n"
    "Without --check, appends to each FILE the two check bytes for its content and its name\n"
    "as it stands (upper-cased base name, extension as written). Name the file as it will be\n"
    "delivered before sealing it: renaming it to another extension afterwards breaks the check.\n"
    "A file that already passes the check is refused, so that running the tool twice does not\n"
    "add a second pair; --force seals it once more all the same.\n"
    "\n"
    "With --check, verifies each FILE and prints one line per file:\n"
    "  OK <file>: <n> lines, version <v>\n"
    "  FAIL <file>: <what is wrong>\n"
    "\n"
    "A FILE whose name begins with '-' is given as ./-name or after --.\n"
    "\n"
    "Exit status: 0 when every file was sealed or passed, 1 when any failed, 2 on wrong usage.\n";

enum class Mode { Seal, Check };

// Goes on to the next file after a failure, so one bad file turns the status to 1 but hides no
// other file's result.
int CheckFiles(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& file : files) {
    seal::CheckResult result = seal::CheckFile(file);
    std::string line = seal::DescribeCheck(file, result);
    if (result.state == seal::CheckState::Valid) {
      std::printf("%s\n", line.c_str());
    } else {
      // Failures go to stderr, so stdout carries the lines of the files that passed and nothing
      // else.
      std::fprintf(stderr, "%s\n", line.c_str());
      status = 1;
    }
  }
  return status;
}

// Files are sealed one by one and nothing is rolled back: with A, B and C where B fails, A and C
// are sealed all the same and the status is 1.
int SealFiles(const std::vector<std::string>& files, bool force) {
  int status = 0;
  for (const std::string& file : files) {
    seal::SealResult result = seal::SealFile(file, force);
    switch (result.state) {
      case seal::SealState::Sealed:
        std::printf("sealed %s\n", file.c_str());
        break;
      case seal::SealState::AlreadySealed:
        std::fprintf(stderr, "FAIL %s: already sealed (use --force to seal it again)\n",
                     file.c_str());
        status = 1;
        break;
      case seal::SealState::Unreadable:
        // A zero error here means the system reported no fault but the read came up short, so
        // fixed words take the place of a system text. The temporary string behind c_str() lives
        // until the fprintf call is done.
        std::fprintf(stderr, "FAIL %s: cannot be read: %s\n", file.c_str(),
                     result.error ? platform::SystemErrorText(result.error).c_str()
                                  : "shorter than its length");
        status = 1;
        break;
      case seal::SealState::WriteFailed:
        std::fprintf(stderr, "FAIL %s: cannot be written: %s\n", file.c_str(),
                     platform::SystemErrorText(result.error).c_str());
        status = 1;
        break;
    }
  }
  return status;
}

}  // namespace

// Reads the whole command line before touching a file, so an option counts for files named before
// it too: "a.dat --check" checks a.dat, and an unknown option at the end leaves every file as it
// was.
int main(int argc, char** argv) {
  Mode mode = Mode::Seal;
  bool force = false;
  bool optionsEnded = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // A lone "-" and an empty argument count as file names, and after "--" so does everything,
    // even a second "--".
    if (optionsEnded || argument[0] != '-' || argument[1] == '\0') {
      files.emplace_back(argument);
    } else if (std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      // Answers at once and drops files already collected; arguments behind it are not looked at.
      std::fputs(Usage, stdout);
      return 0;
    } else if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-V") == 0) {
      std::printf("%s\n", quendral_version::VersionLine("quendral-seal").c_str());
      return 0;
    } else if (std::strcmp(argument, "--check") == 0) {
      mode = Mode::Check;
    } else if (std::strcmp(argument, "--force") == 0) {
      force = true;
    } else {
      std::fprintf(stderr, "quendral-seal: unknown option %s\n\n%s", argument, Usage);
      return 2;
    }
  }
  // Tested after the loop, so --check and --force exclude each other in either order.
  if (files.empty() || (mode == Mode::Check && force)) {
    std::fputs(Usage, stderr);
    return 2;
  }
  return mode == Mode::Check ? CheckFiles(files) : SealFiles(files, force);
}
