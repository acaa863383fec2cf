// `quendral download` with a person at a terminal: the program's standard input and output are a
// pseudo-terminal, the test types the answers a person would.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/MeterProcess.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the program as a child on a new pseudo-terminal and plays the person at its master side.
// Await gathers output in seen_ and moves from_ past each match, so texts must be awaited in the
// order they appear. ExitStatus collects the child; the destructor kills one that was not
// collected.
class OnATerminal {
 public:
  OnATerminal(const testing_support::TempDir& dir, std::vector<std::string> arguments) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    // The parent leaves here, also when the fork failed. The child must end in execv or _exit, or
    // it would run the rest of the test a second time.
    if (pid_ != 0) return;
    ::setenv("QUENDRAL_RECORD", (dir / "record.tsv").c_str(), 1);
    ::unsetenv("DISPLAY");
    std::vector<char*> argv;
    std::string program = QUENDRAL_PROGRAM_PATH;
    argv.push_back(program.data());
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ~OnATerminal() {
    // After ExitStatus has collected the child its pid may belong to another process, so it is not
    // signalled again.
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Reads what the program writes until `text` has come (true) or the limit has passed.
  bool Await(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (seen_.find(text, from_) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{master_, POLLIN, 0};
      // A timeout or an interruption goes back to the loop's own check of the time left.
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[1024];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      // On Linux the read fails once the program has closed its side of the terminal, so an ended
      // program gives false without using up the limit.
      if (got <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(got));
    }
    // Skips past the match, so awaiting the same prompt twice needs it to be printed twice.
    from_ = seen_.find(text, from_) + text.size();
    return true;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Gives -1 both when the program is still running after 20 seconds and when a signal ended it.
  // In the first case ended_ stays false and the destructor kills it.
  int ExitStatus() {
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (Clock::now() >= deadline) return -1;
      // Keep the terminal drained, so that the program never waits on its output.
      Await("\x01", std::chrono::milliseconds(20));
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Seen() const { return seen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string seen_;
  std::size_t from_ = 0;
};

class PromptTest : public testing::Test {
 protected:
  void SetUp() override { testing_support::WriteSixSealedFiles(data_.Path()); }
  std::string Folder() const { return data_.Path().string() + "/"; }
  // data_ holds the method files the program is given; run_ takes the record the program writes,
  // apart from them.
  testing_support::TempDir data_;
  testing_support::TempDir run_;
};

TEST_F(PromptTest, ARefusedLineIsAskedAndRetryTakesItAgain) {
  testing_support::MeterProcess meter({"--kind", "VDK3", "--reject", "2:1", "--quiet"});
  ASSERT_TRUE(meter.Start());
  OnATerminal program(run_, {"download", "-p", meter.DevicePath(), Folder()});
  // The refused line is the second of the three in the default content.
  ASSERT_TRUE(program.Await("error downloading data: \"METH 101 VDK3md TEST 0-10 mg/l 500nm\"\r\n"))
      << program.Seen();
  ASSERT_TRUE(program.Await("[R]etry / [C]ancel: ")) << program.Seen();
  // Something else is asked again; then Retry.
  program.Type("x\n");
  ASSERT_TRUE(program.Await("[R]etry / [C]ancel: ")) << program.Seen();
  program.Type("r\n");
  ASSERT_TRUE(program.Await("Data successfully downloaded")) << program.Seen();
  EXPECT_EQ(program.ExitStatus(), 0);
  // Three, although the second line was sent twice: the refused attempt is not among the lines
  // taken.
  EXPECT_EQ(meter.Record().methodLines.size(), 3u);
  EXPECT_EQ(meter.Record().downloadsEnded, 0);
  // The progress is one line that redraws.
  const std::size_t last = program.Seen().find("\rCOM1: 100%, 3 of 3 lines, 0:0");
  ASSERT_NE(last, std::string::npos) << program.Seen();
  // The searched text is 30 characters long, with the carriage return, and stops before the last
  // digit of the time. That digit makes 31, so the erase sequence must follow it directly.
  EXPECT_EQ(program.Seen().find("\x1b[K", last), last + 31);
}

TEST_F(PromptTest, CancelAtThePromptGivesTheDownloadUp) {
  testing_support::MeterProcess meter({"--kind", "VDK3", "--reject", "2:1", "--quiet"});
  ASSERT_TRUE(meter.Start());
  OnATerminal program(run_, {"download", "-p", meter.DevicePath(), Folder()});
  ASSERT_TRUE(program.Await("[R]etry / [C]ancel: ")) << program.Seen();
  program.Type("C\n");
  // Waiting for the exit first means the program has sent all it will send before the record is
  // read.
  EXPECT_EQ(program.ExitStatus(), 1);
  // Giving up sends the end command, which the successful download above does not.
  EXPECT_EQ(meter.Record().downloadsEnded, 1);
  EXPECT_EQ(meter.Record().commands.back(), "%!?PRF_ENDE\r");
}

TEST_F(PromptTest, AGenericMeterIsGivenItsModelFromANumberedChoice) {
  testing_support::MeterProcess meter({"--kind", "PH2", "--quiet"});
  ASSERT_TRUE(meter.Start());
  OnATerminal program(run_, {"download", "-p", meter.DevicePath(), Folder()});
  ASSERT_TRUE(program.Await("Select meter:\r\n")) << program.Seen();
  ASSERT_TRUE(program.Await("  5  VUXA50 (VUXA 50)\r\n")) << program.Seen();
  ASSERT_TRUE(program.Await("Model [1-6, C to cancel]: ")) << program.Seen();
  // Number 5 is the VUXA50 entry awaited above, counted from 1.
  program.Type("5\n");
  ASSERT_TRUE(program.Await("Data successfully downloaded")) << program.Seen();
  EXPECT_EQ(program.ExitStatus(), 0);
  // The choice reaches the meter too: started as PH2, it now holds the chosen model's ID.
  EXPECT_EQ(meter.Record().id, "VUXA50");
  EXPECT_EQ(meter.Record().methodLines.size(), 3u);
}

}  // namespace
