// `quendral download` and `quendral identify` as a bench computer or a lab's script runs them:
// the built program, no display, standard input not a terminal, against quendral-meter processes
// on pseudo-terminals. One test (or table) per exit status, a pulled cable, the ending signals
// mid-download and the shell loop over four meters.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FileText.h"
#include "tests/support/MeterProcess.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "texts/MeterCommands.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::MeterProcess;
using testing_support::MeterRecord;

// Waits for a condition that the processes give no other sign of.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The VUXA 50's file of these tests: ten lines, long enough to end a download in its middle.
std::string TenLines() {
  std::string content = "%!?PRF_BEGIN\r\n";
  for (int i = 1; i <= 8; ++i) content += "METH " + std::to_string(100 + i) + " VUXA50 TEST\r\n";
  return content + "%!?PRF_STORE\r\n";
}

std::vector<std::string> LinesOf(const std::string& content) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < content.size();) {
    const std::size_t end = content.find("\r\n", at);
    lines.push_back(content.substr(at, end - at) + "\r");
    at = end + 2;
  }
  return lines;
}

// The program run once, its standard output and error in files, standard input /dev/null.
class Program {
 public:
  Program(const testing_support::TempDir& dir, std::vector<std::string> arguments)
      : out_(dir / "out"), err_(dir / "err"), record_(dir / "record.tsv") {
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("QUENDRAL_RECORD", record_.c_str(), 1);
    ::setenv("QUENDRAL_TRACE", (dir / "trace").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv;
    std::string program = QUENDRAL_PROGRAM_PATH;
    argv.push_back(program.data());
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t Pid() const { return pid_; }
  // The exit status once it has exited by itself within the limit; -1 otherwise.
  int ExitStatus(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    int status = 0;
    ended_ = PollUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended_ || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  std::string Out() const { return testing_support::FileText(out_); }
  std::string Err() const { return testing_support::FileText(err_); }
  std::string Record() const { return testing_support::FileText(record_); }

 private:
  std::string out_, err_, record_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

class TerminalTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::WriteSixSealedFiles(data_.Path(), "012", {"", "", "", "", TenLines()});
  }
  std::string Folder() const { return data_.Path().string() + "/"; }
  // A meter imitation that came up.
  static std::unique_ptr<MeterProcess> Meter(std::vector<std::string> options) {
    options.push_back("--quiet");
    auto meter = std::make_unique<MeterProcess>(std::move(options));
    EXPECT_TRUE(meter->Start());
    return meter;
  }
  static std::string Last(const MeterRecord& record) {
    return record.commands.empty() ? std::string() : record.commands.back();
  }

  testing_support::TempDir data_;
  testing_support::TempDir run_;
};

TEST_F(TerminalTest, Exit0TheMeterTakesEveryLineOnceInOrder) {
  const auto meter = Meter({"--kind", "VUXA50"});
  Program program(run_, {"download", "-p", meter->DevicePath(), Folder()});
  EXPECT_EQ(program.ExitStatus(), 0) << program.Err();
  const MeterRecord record = meter->Record();
  EXPECT_EQ(record.methodLines, LinesOf(TenLines()));
  EXPECT_EQ(record.downloadsEnded, 0);
  EXPECT_NE(program.Out().find("VUXA 50 found at COM 1\n"), std::string::npos) << program.Out();
  EXPECT_NE(program.Out().find("Data successfully downloaded\n"), std::string::npos);
  // One line per event when the output is no terminal: each line sent is one.
  EXPECT_NE(program.Out().find("COM1: 50%, 5 of 10 lines"), std::string::npos);
  // The download record, as the window writes it.
  EXPECT_NE(program.Record().find("\tVUXA50md.012\t12\t"), std::string::npos) << program.Record();
  EXPECT_NE(program.Record().find("\t10\t10\t"), std::string::npos);
  EXPECT_NE(program.Record().find("\tdone\t"), std::string::npos);
}

TEST_F(TerminalTest, Exit0AGenericMeterTakesTheFileAndTheIdOfTheModelNamed) {
  const auto meter = Meter({"--kind", "PH2"});
  Program program(run_, {"download", "--port", "COM3=" + meter->DevicePath(), "--model", "vuxa 50",
                         "--json", Folder()});
  EXPECT_EQ(program.ExitStatus(), 0) << program.Err();
  const MeterRecord record = meter->Record();
  EXPECT_EQ(record.methodLines, LinesOf(TenLines()));
  EXPECT_EQ(record.id, "VUXA50");
  // One JSON object a line; the summary last.
  const std::string out = program.Out();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  ASSERT_GT(lines.size(), 10u) << out;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
  }
  const std::string& summary = lines.back();
  for (const std::string& field : std::vector<std::string>{
           "\"event\":\"summary\"", "\"port\":3", "\"reply\":\"Photometer II V3.10>\\r\\n\"",
           "\"model\":\"VUXA 50\"", "\"chosen\":true", "\"file\":\"VUXA50md.012\"",
           "\"version\":12", "\"taken\":10", "\"lines\":10", "\"result\":\"done\"",
           "\"id\":\"VUXA50\"", "\"status\":0", "\"device\":\"" + meter->DevicePath() + "\""})
    EXPECT_NE(summary.find(field), std::string::npos) << field << " in " << summary;
  EXPECT_NE(summary.find("\"check\":\""), std::string::npos);
  EXPECT_NE(program.Record().find("done, meter ID written\tVUXA50"), std::string::npos)
      << program.Record();
}

// --retries answers Retry for a refused line, then Cancel: given up with its abort, or done.
TEST_F(TerminalTest, Exit1ARefusedLineGivenUpAfterTheRetriesAllowed) {
  struct Case {
    const char* reject;
    const char* retries;
    int status;
  };
  for (const Case c : {Case{"3:1", "0", 1}, Case{"3:3", "2", 1}, Case{"3:2", "2", 0}}) {
    SCOPED_TRACE(std::string(c.reject) + " with --retries " + c.retries);
    testing_support::TempDir run;
    const auto meter = Meter({"--kind", "VUXA50", "--reject", c.reject});
    Program program(run, {"download", "-p", meter->DevicePath(), "--retries", c.retries, Folder()});
    EXPECT_EQ(program.ExitStatus(), c.status) << program.Err();
    const MeterRecord record = meter->Record();
    if (c.status == 0) {
      EXPECT_EQ(record.methodLines, LinesOf(TenLines()));
      EXPECT_EQ(record.downloadsEnded, 0);
      continue;
    }
    EXPECT_NE(program.Out().find("error downloading data: \"METH 102 VUXA50 TEST\"\n"),
              std::string::npos)
        << program.Out();
    // The abort once, whole, and the last thing the meter heard.
    EXPECT_EQ(record.downloadsEnded, 1);
    EXPECT_EQ(Last(record), CommandPrfEnde);
    EXPECT_NE(program.Record().find("line 3 refused, then cancelled"), std::string::npos)
        << program.Record();
  }
}

TEST_F(TerminalTest, Exit1AMeterSilentWhileItsTypeIsWritten) {
  // Hallo, MAID, CLOC, ten lines: the 14th command is the meter-type stage's "Hallo\r".
  const auto meter = Meter({"--kind", "PH1", "--silent-from", "14"});
  Program program(run_, {"download", "-p", meter->DevicePath(), "--model", "VUXA50", Folder()});
  EXPECT_EQ(program.ExitStatus(), 1) << program.Err();
  EXPECT_NE(program.Out().find("Timeout writing photo meter type: \"Hallo\"\n"), std::string::npos)
      << program.Out();
  const MeterRecord record = meter->Record();
  EXPECT_EQ(record.methodLines.size(), 10u);
  EXPECT_EQ(Last(record), CommandCloc);  // the stage's abort
  EXPECT_NE(record.id, "VUXA50");
}

TEST_F(TerminalTest, Exit2UsageAndAGenericMeterWithoutItsModel) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"download", "--frobnicate"},
        {"download", "--model", "VUXA51"},
        {"download", "--port", "COM5=/dev/null"},
        {"download", "--retries", "many"},
        {"identify", "--model", "VUXA50"}}) {
    testing_support::TempDir run;
    Program program(run, arguments);
    EXPECT_EQ(program.ExitStatus(), 2) << arguments[1];
    EXPECT_EQ(program.Err().rfind("quendral: ", 0), 0u) << program.Err();
  }
  const auto meter = Meter({"--kind", "PH3"});
  Program program(run_, {"download", "-p", meter->DevicePath(), Folder()});
  EXPECT_EQ(program.ExitStatus(), 2);
  EXPECT_NE(program.Err().find("Photometer III is a generic meter: give its model with --model"),
            std::string::npos)
      << program.Err();
  EXPECT_TRUE(meter->Record().methodLines.empty());
  EXPECT_EQ(meter->Record().downloadsEnded, 0);
}

TEST_F(TerminalTest, Exit3NoMeterFoundWithEachPortsOutcome) {
  const auto silent = Meter({"--silent-from", "1"});
  Program program(run_, {"download", "--port", "COM2=" + run_ / "no-such-device", "--port",
                         "COM4=" + silent->DevicePath(), Folder()});
  EXPECT_EQ(program.ExitStatus(), 3) << program.Err();
  const std::string out = program.Out();
  EXPECT_NE(out.find("No meter found\n"), std::string::npos) << out;
  EXPECT_NE(out.find("COM2 " + run_ / "no-such-device" + ": "), std::string::npos) << out;
  EXPECT_NE(out.find("COM4 " + silent->DevicePath() + ": no reply to \"Hallo\" within 2 s"),
            std::string::npos)
      << out;
}

TEST_F(TerminalTest, Exit4ThePulledCableAndNoMeterBack) {
  // The fifth line's command is the 8th: the meter goes with it, unanswered.
  const auto meter = Meter({"--kind", "VUXA50", "--exit-after", "8"});
  Program program(run_, {"download", "-p", meter->DevicePath(), "--retries", "1", Folder()});
  EXPECT_EQ(program.ExitStatus(), 4) << program.Err();
  const std::string gone = "The meter on COM1 is no longer connected (" + meter->DevicePath() +
                           " went away)\n\nPlug it back in and press Retry\n";
  const std::string out = program.Out();
  // Retry once (the device is still missing: asked again), then Cancel.
  const std::size_t first = out.find(gone);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(gone, first + 1), std::string::npos) << out;
  EXPECT_EQ(meter->Record().methodLines.size(), 4u);
  EXPECT_NE(program.Record().find("no reply to line 5: the device has gone away, then cancelled"),
            std::string::npos)
      << program.Record();
}

// The cable pulled and the meter plugged back in: Retry opens the device name again, the meter
// there proves to be the same, and the interrupted line goes on.
TEST_F(TerminalTest, ThePulledCablePluggedBackInGoesOnWithTheLineItStoppedAt) {
  const std::string link = run_ / "ttyMeter";
  const auto first = Meter({"--kind", "VUXA50", "--exit-after", "8", "--link", link});
  Program program(run_, {"download", "-p", link, "--retries", "3", Folder()});
  ASSERT_TRUE(
      PollUntil([&] { return ::access(link.c_str(), F_OK) != 0; }, std::chrono::seconds(10)));
  const auto second = Meter({"--kind", "VUXA50", "--link", link});
  EXPECT_EQ(program.ExitStatus(), 0) << program.Out();
  EXPECT_EQ(first->Record().methodLines.size(), 4u);
  // Asked who it is first, then the fifth line and the rest.
  const MeterRecord record = second->Record();
  ASSERT_GE(record.commands.size(), 2u);
  EXPECT_EQ(record.commands[0], CommandHallo);
  EXPECT_EQ(record.commands[1], CommandMaid);
  const std::vector<std::string> all = LinesOf(TenLines());
  EXPECT_EQ(record.methodLines, std::vector<std::string>(all.begin() + 4, all.end()));
  EXPECT_EQ(record.downloadsEnded, 0);
}

// Several meters found: the first in port order, or with --all each in turn.
TEST_F(TerminalTest, TheFirstMeterFoundOrEachWithAll) {
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "--all" : "the first");
    testing_support::TempDir run;
    const auto one = Meter({"--kind", "VUXA50"});
    const auto two = Meter({"--kind", "VUXA50"});
    std::vector<std::string> arguments = {
        "download", "--port", "COM4=" + one->DevicePath(), "--port", "COM2=" + two->DevicePath(),
        Folder()};
    if (all) arguments.push_back("--all");
    Program program(run, arguments);
    EXPECT_EQ(program.ExitStatus(), 0) << program.Err();
    EXPECT_EQ(two->Record().methodLines, LinesOf(TenLines()));
    EXPECT_EQ(one->Record().methodLines.size(), all ? 10u : 0u);
    // The meter left alone heard its identification and nothing more.
    if (!all) {
      EXPECT_EQ(one->Record().commands.size(), 3u);
    }
  }
}

TEST_F(TerminalTest, Exit5MethodDataMissingOrDamaged) {
  const auto meter = Meter({"--kind", "VUXA50"});
  testing_support::TempDir empty;
  testing_support::TempDir damaged;
  testing_support::WriteSixSealedFiles(damaged.Path());
  {
    // One byte of a sealed file changed: its check bytes no longer fit.
    const std::string path = damaged / "VDK11md.012";
    std::string content = testing_support::FileText(path);
    content[3] ^= 1;
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
  struct Case {
    std::string folder;
    const char* said;
  };
  for (const Case& c : {Case{empty.Path().string() + "/", "Data file not found\n"},
                        Case{damaged.Path().string() + "/", "Data file corrupt\n"}}) {
    testing_support::TempDir run;
    Program program(run, {"download", "-p", meter->DevicePath(), c.folder});
    EXPECT_EQ(program.ExitStatus(), 5) << c.said;
    EXPECT_EQ(program.Err().rfind(c.said, 0), 0u) << program.Err();
  }
  EXPECT_TRUE(meter->Record().commands.empty());
}

// Ctrl-C, SIGTERM, SIGHUP (the SSH session lost) mid-download end it as Cancel does.
TEST_F(TerminalTest, EndingSignalsMidDownloadSendTheAbortAndWriteTheRecord) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    testing_support::TempDir run;
    const auto meter = Meter({"--kind", "VUXA50", "--delay", "100"});
    Program program(run, {"download", "-p", meter->DevicePath(), Folder()});
    ASSERT_TRUE(PollUntil([&] { return meter->Record().methodLines.size() >= 3; },
                          std::chrono::seconds(10)));
    ::kill(program.Pid(), signal);
    EXPECT_EQ(program.ExitStatus(), 128 + signal) << program.Err();
    const MeterRecord record = meter->Record();
    EXPECT_LT(record.methodLines.size(), 10u);
    EXPECT_EQ(record.downloadsEnded, 1);
    EXPECT_EQ(Last(record), CommandPrfEnde);
    EXPECT_NE(program.Record().find("\tprogram ended at line "), std::string::npos)
        << program.Record();
  }
}

TEST_F(TerminalTest, IdentifyAsksWhoIsThereAndNothingElse) {
  const auto meter = Meter({"--kind", "VUXA50"});
  Program program(run_, {"identify", "-p", meter->DevicePath()});
  EXPECT_EQ(program.ExitStatus(), 0) << program.Err();
  EXPECT_EQ(program.Out(), "COM1 " + meter->DevicePath() + " \"VUXA50 V3.10>\\r\\n\" VUXA 50\n");
  EXPECT_EQ(meter->Record().commands,
            (std::vector<std::string>{CommandHallo, CommandMaid, CommandCloc}));
}

TEST_F(TerminalTest, IdentifyJsonCarriesTheMeterBytesEscaped) {
  const auto meter = Meter({"--id-text", "Ph\"x\\\x01\xFC"});
  Program program(run_, {"identify", "-p", meter->DevicePath(), "--json"});
  EXPECT_EQ(program.ExitStatus(), 0) << program.Err();
  EXPECT_NE(program.Out().find("\"reply\":\"Ph\\\"x\\\\\\u0001\\u00FC>\\r\\n\""), std::string::npos)
      << program.Out();
}

// The shell loop of a technician with a box of meters.
TEST_F(TerminalTest, AShellLoopUpdatesFourMetersAndStopsAtTheFirstThatFails) {
  const std::string program = QUENDRAL_PROGRAM_PATH;
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the second refuses" : "all four take it");
    std::vector<std::unique_ptr<MeterProcess>> meters;
    meters.push_back(Meter({"--kind", "VUXA50"}));
    meters.push_back(failing ? Meter({"--kind", "PH1", "--reject", "2:1"})
                             : Meter({"--kind", "PH1"}));
    meters.push_back(Meter({"--kind", "VUXA50"}));
    meters.push_back(Meter({"--kind", "PH3"}));
    std::string devices;
    for (const auto& meter : meters) devices += " " + meter->DevicePath();
    int status = 0;
    testing_support::RunShell("QUENDRAL_RECORD= ; for p in" + devices + "; do " + program +
                                  " download -p $p --model VUXA50 " + Folder() +
                                  " >/dev/null 2>&1 </dev/null || break; done",
                              status);
    // `|| break` ends the loop with status 0; the meters tell where it stopped.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (std::size_t i = 0; i < meters.size(); ++i) {
      const MeterRecord record = meters[i]->Record();
      if (failing && i >= 1) {
        EXPECT_EQ(record.methodLines.size(), i == 1 ? 1u : 0u) << i;
        continue;
      }
      EXPECT_EQ(record.methodLines, LinesOf(TenLines())) << i;
      if (i % 2 == 1) {
        EXPECT_EQ(record.id, "VUXA50") << i;  // the generic ones
      }
    }
  }
}

}  // namespace
