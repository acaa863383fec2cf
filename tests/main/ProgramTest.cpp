// The built program as a user's desktop runs it: started with a data folder, closed from outside
// by a termination signal (which reaches the main window as a close request), and its exit code.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packaging/Version.h"
#include "ports/PortUse.h"
#include "tests/support/FileText.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls until the condition holds or the limit runs out; the program gives no other sign.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// True once the process has a handler of its own for the signal; before that the signal would
// simply kill it.
bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal - 1)) & 1u;
    }
  }
  return false;
}

class Program {
 public:
  // environment: NAME=VALUE settings for the program; errors: a file for its standard error.
  explicit Program(std::vector<std::string> arguments,
                   const std::vector<std::string>& environment = {},
                   const std::string& errors = {}) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const std::string& setting : environment) {
      const std::size_t equals = setting.find('=');
      ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    if (!errors.empty()) {
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
    }
    std::vector<char*> argv;
    std::string program = QUENDRAL_PROGRAM_PATH;
    argv.push_back(program.data());
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }

  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t Pid() const { return pid_; }

  // The wait status once the process has ended within the limit; false if it still runs.
  bool WaitForExit(std::chrono::milliseconds limit, int& status) {
    const bool ended = PollUntil(
        [&] {
          const pid_t got = ::waitpid(pid_, &status, WNOHANG);
          return got == pid_;
        },
        limit);
    exited_ = ended;
    return ended;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

TEST(Program, ClosedFromOutsideItExitsWithCodeZero) {
  struct Case {
    const char* name;
    bool dataFiles;
    int signal;
  };
  const Case cases[] = {
      {"ready, SIGTERM", true, SIGTERM},
      {"ready, SIGINT", true, SIGINT},
      {"data files missing, SIGTERM", false, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    if (c.dataFiles) testing_support::WriteSixSealedFiles(dir.Path());
    Program program({dir.Path().string() + "/"});
    ASSERT_GT(program.Pid(), 0);
    ASSERT_TRUE(PollUntil([&] { return CatchesSignal(program.Pid(), c.signal); },
                          std::chrono::seconds(20)));
    ASSERT_EQ(::kill(program.Pid(), c.signal), 0);
    int status = 0;
    ASSERT_TRUE(program.WaitForExit(std::chrono::seconds(20), status));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The trace tells where the program looked for its method data and what it found.
TEST(Program, TraceNamesTheMethodDataItFoundOrMissed) {
  testing_support::TempDir traceDir;
  const std::string trace = traceDir / "trace.log";
  ::setenv("QUENDRAL_TRACE", trace.c_str(), 1);
  testing_support::TempDir sound;
  testing_support::WriteSixSealedFiles(sound.Path(), "012");
  testing_support::TempDir empty;
  // Two versions of the first model side by side: locating stops there, and the trace still
  // tells what each model has in the folder.
  testing_support::TempDir twice;
  testing_support::WriteSixSealedFiles(twice.Path(), "012");
  testing_support::WriteSealedFile(twice.Path(), "VDK3md.013",
                                   testing_support::DefaultMethodContent(5));
  for (const auto* dir : {&sound, &empty, &twice}) {
    Program program({dir->Path().string() + "/"});
    ASSERT_TRUE(
        PollUntil([&] { return CatchesSignal(program.Pid(), SIGTERM); }, std::chrono::seconds(20)));
    ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(program.WaitForExit(std::chrono::seconds(20), status));
  }
  ::unsetenv("QUENDRAL_TRACE");

  const std::string text = testing_support::FileText(trace);
  // Each run begins with who started what, before anything else.
  const std::string started = std::string(" - Quendral ") + quendral_version::Version + " (" +
                              quendral_version::ProgramDate + "), package " +
                              quendral_version::PackageVersion + " of " +
                              quendral_version::ReleaseDate + " started with arguments \"" +
                              sound.Path().string() + "/\", user ";
  const std::size_t startLine = text.find(started);
  EXPECT_NE(startLine, std::string::npos) << text;
  EXPECT_LT(startLine, text.find(" - method data folder: ")) << text;
  EXPECT_NE(text.find(" (uid " + std::to_string(::geteuid()) + "), groups ", startLine),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" - method data folder: " + sound.Path().string() + "/\n"), std::string::npos)
      << text;
  EXPECT_NE(
      text.find(" - method data VDK3md.*: " + sound.Path().string() + "/VDK3md.012, version 12, "),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(" - method data folder: " + empty.Path().string() + "/\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" - method data VDK3md.*: none located\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" - method data: put one file per model (e.g. VDK3md.012) into " +
                      empty.Path().string() +
                      "/, or start the program with their folder as its one argument\n"),
            std::string::npos)
      << text;
  const std::string both = twice.Path().string() + "/VDK3md.012, " + twice.Path().string() +
                           "/VDK3md.013\n";
  EXPECT_NE(text.find(" - method data VDK3md.*: 2 files, where exactly one may be: " + both),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" - method data VDK11md.*: " + twice.Path().string() + "/VDK11md.012\n"),
            std::string::npos)
      << text;
  // A run that found its files is not told where they go.
  const std::size_t soundRun = text.find(" - method data folder: " + sound.Path().string());
  const std::size_t nextRun = text.find(" - method data folder: ", soundRun + 1);
  EXPECT_GT(text.find(" - method data: put one file per model", soundRun), nextRun) << text;
}

}  // namespace

namespace {

// Runs the built program with arguments and gives its standard output and exit status;
// environment: "NAME=value " assignments put before the command.
std::string RunForOutput(const std::string& arguments, int& status,
                         const std::string& environment = "") {
  return testing_support::RunShell(environment + "QT_QPA_PLATFORM=offscreen '" + QUENDRAL_PROGRAM_PATH + "' " +
                      arguments + " 2>/dev/null",
                  status);
}

TEST(ProgramInformation, HelpAndVersionPrintAndExitWithoutAWindow) {
  int status = -1;
  const std::string help = RunForOutput("--help", status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(help.rfind("Usage: quendral [FOLDER/ | FILE]\n", 0), 0u) << help;
  for (const char* word :
       {"QUENDRAL_COM1", "QUENDRAL_COM4", "QUENDRAL_TRACE", "QUENDRAL_RECORD", "--version",
        "--list-ports", "--history", "downloads.tsv"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }

  status = -1;
  // The program's version and date as the window's label has them, then the package's.
  EXPECT_EQ(RunForOutput("--version", status), std::string("Quendral ") +
                                                   quendral_version::Version + " (25. 02. 2000), package " +
                                                   quendral_version::PackageVersion + " of " +
                                                   quendral_version::ReleaseDate + "\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With every port set, the machine's own serial ports take none and are listed after the four.
TEST(ProgramInformation, ListPortsPrintsWhatEachPortStandsFor) {
  testing_support::TempDir dir;
  const std::string link = dir / "meter";
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  int status = -1;
  const std::string output = RunForOutput(
      "--list-ports", status,
      "QUENDRAL_COM1=/dev/null QUENDRAL_COM2= QUENDRAL_COM3='" + link + "' QUENDRAL_COM4=/nowhere ");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // no port is usable
  EXPECT_EQ(output.rfind("COM1: /dev/null (from QUENDRAL_COM1)\n"
                         "      not usable: not a serial device (ENOTTY)\n"
                         "COM2: no device (QUENDRAL_COM2 is set but empty)\n"
                         "COM3: " + link + " -> /dev/null (from QUENDRAL_COM3)\n"
                         "      not usable: not a serial device (ENOTTY)\n"
                         "COM4: /nowhere (from QUENDRAL_COM4)\n"
                         "      not usable: not present (ENOENT)\n",
                         0),
            0u)
      << output;
}

// Runs the program under environment and gives what it wrote on standard error.
std::string RunForErrors(const std::string& environment, int& status) {
  return testing_support::RunShell(environment + " '" + QUENDRAL_PROGRAM_PATH + "' 2>&1 >/dev/null", status);
}

TEST(ProgramInformation, WithoutADisplayItSaysSoInOneLineAndExitsWithCode3) {
  int freeDisplay = 900;
  while (::access(("/tmp/.X11-unix/X" + std::to_string(freeDisplay)).c_str(), F_OK) == 0) {
    ++freeDisplay;
  }
  struct Case {
    const char* name;
    std::string environment;
    std::string line;
  };
  const Case cases[] = {
      {"no display named", "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
       "quendral: no display to show the window on: DISPLAY and WAYLAND_DISPLAY are not set "
       "(start it in a desktop session, or under xvfb-run)\n"},
      {"a display that is not there",
       "env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=:" + std::to_string(freeDisplay),
       "quendral: no display to show the window on: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    const std::string errors = RunForErrors(c.environment, status);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << errors;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(errors.rfind(c.line, 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

// Every option as a Linux tool has it: with a display and without one, the requests print to
// standard output alone and exit 0 (--list-ports 1 when no port is usable); anything else
// beginning with '-', a wrong value and options that do not go together are refused with one
// line and a pointer to --help on standard error, exit 2; a folder so named still reaches the
// window (which, without a display, says so: exit 3).
#define TryHelp "Try 'quendral --help' for more information.\n"

TEST(ProgramInformation, TheCommandLineTableWithAndWithoutADisplay) {
  testing_support::TempDir dir;
  const std::string record = "QUENDRAL_RECORD='" + (dir / "downloads.tsv") + "' ";
  struct Case {
    const char* arguments;
    int exit;
    const char* output;   // how standard output begins
    const char* errors;   // how standard error begins
  };
  const Case cases[] = {
      {"-h", 0, "Usage: quendral [FOLDER/ | FILE]\n", ""},
      {"--help", 0, "Usage: quendral [FOLDER/ | FILE]\n", ""},
      {"--help /srv/methods/", 0, "Usage: quendral [FOLDER/ | FILE]\n", ""},
      {"-V", 0, "Quendral 1.06 (", ""},
      {"--version", 0, "Quendral 1.06 (", ""},
      {"--list-ports", 1, "COM1: /dev/null (from QUENDRAL_COM1)\n", ""},
      {"--port COM1=/dev/zero --list-ports", 1,
       "COM1: /dev/zero (from --port COM1, in place of QUENDRAL_COM1=/dev/null)\n", ""},
      {"--history", 0, "No download recorded yet in ", ""},
      {"--history 5", 0, "No download recorded yet in ", ""},
      {"--history --all", 0, "No download recorded yet in ", ""},
      {"--verbose", 2, "", "quendral: unknown option --verbose\n" TryHelp},
      {"-x /srv/methods/", 2, "", "quendral: unknown option -x\n" TryHelp},
      {"--history 0", 2, "",
       "quendral: --history needs a number of records above 0 (or --all), not \"0\"\n" TryHelp},
      {"--history abc", 2, "",
       "quendral: --history needs a number of records above 0 (or --all), not \"abc\"\n" TryHelp},
      {"--all", 2, "", "quendral: --all goes with --history\n" TryHelp},
      {"--list-ports --history", 2, "",
       "quendral: --list-ports and --history cannot go together\n" TryHelp},
      {"--port COM9=/dev/ttyUSB0", 2, "",
       "quendral: --port COM9=/dev/ttyUSB0: the ports are COM1 to COM4\n" TryHelp},
  };
  const std::string program = std::string("'") + QUENDRAL_PROGRAM_PATH + "' ";
  const std::string ports =
      "QUENDRAL_COM1=/dev/null QUENDRAL_COM2= QUENDRAL_COM3= QUENDRAL_COM4= " + record;
  // Standard error goes to a file, standard output to the pipe: both from one run.
  const std::string errorsFile = dir / "errors";
  for (const char* display :
       {"env QT_QPA_PLATFORM=offscreen ", "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(display) + c.arguments);
      int status = -1;
      const std::string output = testing_support::RunShell(
          display + ports + program + c.arguments + " 2>'" + errorsFile + "'", status);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.exit);
      const std::string errors = testing_support::FileText(errorsFile);
      EXPECT_EQ(output.rfind(c.output, 0), 0u) << output;
      if (*c.output == '\0') {
        EXPECT_EQ(output, "");
      }
      EXPECT_EQ(errors.rfind(c.errors, 0), 0u) << errors;
      if (*c.errors == '\0' || c.exit == 2) {
        EXPECT_EQ(errors, c.errors);
      }
    }
  }
  // A folder whose name begins with '-' goes to the window, which has no display here.
  for (const char* folder : {"-- -methods/", "./-methods/"}) {
    SCOPED_TRACE(folder);
    int status = -1;
    testing_support::RunShell(
        std::string("cd '") + dir.Path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u "
        "QT_QPA_PLATFORM " + program + folder + " 2>/dev/null", status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
  }
}

// --history prints the records that the file holds as a table, newest last.
TEST(ProgramInformation, HistoryPrintsTheLastRecordsAsATable) {
  testing_support::TempDir dir;
  const std::string path = dir / "downloads.tsv";
  std::string file = "ended\tport\tmodel\tresult\n";
  for (int n = 1; n <= 25; ++n) {
    file += "2026-12-24T10:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n) +
            "+01:00\tCOM1\tVUXA 50\trecord " + std::to_string(n) + "\n";
  }
  std::ofstream(path) << file;
  const std::string environment =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QUENDRAL_RECORD='" + path + "' '" +
      QUENDRAL_PROGRAM_PATH + "' ";
  struct Case {
    const char* arguments;
    int rows;
    int first;
  };
  for (const Case& c : {Case{"--history", 20, 6}, Case{"--history 3", 3, 23},
                        Case{"--history --all", 25, 1}}) {
    SCOPED_TRACE(c.arguments);
    int status = -1;
    const std::string output =
        testing_support::RunShell(environment + c.arguments + " 2>/dev/null", status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), c.rows + 1) << output;
    EXPECT_EQ(output.rfind("Ended ", 0), 0u) << output;
    const std::string firstRow = "record " + std::to_string(c.first) + " ";
    const std::string lastRow = "record 25 ";
    EXPECT_LT(output.find(firstRow), output.find(lastRow)) << output;
    EXPECT_NE(output.find(firstRow), std::string::npos) << output;
    EXPECT_EQ(output.find("record " + std::to_string(c.first - 1) + " "), std::string::npos);
  }
}

}  // namespace

namespace {

// A pseudo-terminal's slave path, the master held for the object's life (a line with nobody on
// it but its far end).
class Pty {
 public:
  Pty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      if (const char* name = ::ptsname(master_)) path_ = name;
    }
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& Path() const { return path_; }

 private:
  int master_;
  std::string path_;
};

// A FIFO in the system's lock folder, where every local user may make one, at the lock path of
// a line named by QUENDRAL_COM1: --list-ports ends at once and says that an unknown holder holds
// the line.
TEST(FilesOfOthers, AFifoAtTheLockPathHoldsTheLineForAnUnknownHolder) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "/run/lock is not writable here";
  // /run/lock is the machine's: a program that another test runs meanwhile may hold a real lock
  // of a pty number just given back. Such a line is left to it, and the next one taken.
  std::optional<Pty> line;
  std::string lock;
  for (int tries = 0; tries < 20; ++tries) {
    line.emplace();
    ASSERT_FALSE(line->Path().empty());
    lock = "/run/lock/" + platform::LockFileName(line->Path());
    if (::mkfifo(lock.c_str(), 0666) == 0) break;
    ASSERT_EQ(errno, EEXIST) << lock;
    lock.clear();
  }
  ASSERT_FALSE(lock.empty()) << "every pty taken had a lock of another program";
  int status = -1;
  const std::string output = RunForOutput(
      "--list-ports", status,
      "timeout 30 env QUENDRAL_COM1='" + line->Path() + "' QUENDRAL_COM2= QUENDRAL_COM3= "
      "QUENDRAL_COM4= ");
  ::unlink(lock.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 124) << "held up by the FIFO";
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the one port named is held, so none is usable";
  EXPECT_EQ(output.rfind("COM1: " + line->Path() + " (from QUENDRAL_COM1)\n"
                         "      not usable: held by another program (EBUSY): a UUCP lock of an "
                         "unknown holder in " + lock + " (not a lock file: a FIFO); close it "
                         "there\n",
                         0),
            0u)
      << output;
}

// QUENDRAL_TRACE naming a FIFO: with nobody reading it the program says so once and runs
// without a trace (a termination signal still ends it in order); with a reader the trace goes
// there.
TEST(FilesOfOthers, ATraceFifoWithoutAReaderIsSaidOnceAndTheProgramRunsWithoutATrace) {
  testing_support::TempDir dir;
  testing_support::WriteSixSealedFiles(dir.Path());
  const std::string fifo = dir / "trace.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string errors = dir / "stderr";
  const std::vector<std::string> environment = {
      "QUENDRAL_TRACE=" + fifo, "QUENDRAL_COM1=", "QUENDRAL_COM2=", "QUENDRAL_COM3=",
      "QUENDRAL_COM4=", "QUENDRAL_RECORD="};
  const std::string said =
      "quendral: cannot write the trace to " + fifo +
      ": a FIFO that nobody reads (ENXIO); the program runs without a trace\n";
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader" : "no reader");
    const int readEnd = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(readEnd >= 0, reader);
    {
      Program program({dir.Path().string() + "/"}, environment, errors);
      ASSERT_GT(program.Pid(), 0);
      // The signal handling is in place before the trace is opened: once it is, the start-up
      // has passed the open.
      ASSERT_TRUE(PollUntil([&] { return CatchesSignal(program.Pid(), SIGTERM); },
                            std::chrono::seconds(20)));
      if (!reader) {
        ASSERT_TRUE(PollUntil(
            [&] { return testing_support::FileText(errors).find(said) != std::string::npos; },
            std::chrono::seconds(20)));
      }
      ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
      int status = 0;
      ASSERT_TRUE(program.WaitForExit(std::chrono::seconds(20), status));
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::string text = testing_support::FileText(errors);
    std::size_t times = 0;
    for (std::size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1))
      ++times;
    EXPECT_EQ(times, reader ? 0u : 1u) << text;
    if (reader) {
      std::string trace;
      char chunk[4096];
      for (ssize_t got; (got = ::read(readEnd, chunk, sizeof chunk)) > 0;)
        trace.append(chunk, static_cast<std::size_t>(got));
      ::close(readEnd);
      EXPECT_NE(trace.find(" - method data folder: " + dir.Path().string() + "/\n"),
                std::string::npos)
          << trace;
    }
  }
}

// Under `ulimit -n 10` the toolkit could not open what it needs: one line of the program's own
// on standard error and code 5, before the toolkit says anything.
TEST(FilesOfOthers, TooFewDescriptorsAreSaidInOneLineWithCode5) {
  testing_support::TempDir dir;
  testing_support::WriteSixSealedFiles(dir.Path());
  int status = -1;
  const std::string errors = testing_support::RunShell(
      // Redirected first: the shell keeps copies of what it redirects above the limit.
      "exec 2>&1 >/dev/null && ulimit -n 10 && QT_QPA_PLATFORM=offscreen QUENDRAL_RECORD= exec '"
      QUENDRAL_PROGRAM_PATH "' '" + dir.Path().string() + "/'",
      status);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << errors;
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(errors.rfind("quendral: too few files may be open (", 0), 0u) << errors;
  EXPECT_NE(errors.find(" free, 32 needed): raise the limit of open files (ulimit -n 64)"),
            std::string::npos)
      << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace
