// The meter imitation as the program meets it: a process with a terminal that is opened, spoken
// to, closed and opened again, and that goes away like an unplugged meter.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "packaging/Version.h"
#include "tests/support/MeterProcess.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tools/quendral-meter/TimingFormat.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds the waits for input, for a hang-up and for a condition. Each wait fixes its deadline once
// at the start, so bytes trickling in cannot stretch it, and a meter that stays quiet fails a test
// after five seconds instead of hanging it.
constexpr std::chrono::seconds Limit{5};

// The test's end of the line, opened and set raw as the program does.
class Port {
 public:
  // O_NOCTTY keeps the device from becoming the test process's controlling terminal. A failed open
  // throws nothing: fd_ stays negative, which IsOpen reports and the destructor skips.
  explicit Port(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios line{};
    // Raw mode turns off echo, line buffering and the translation of CR to NL. With that
    // translation on, the CR LF that ReadReply looks for would not arrive intact.
    if (fd_ >= 0 && ::tcgetattr(fd_, &line) == 0) {
      ::cfmakeraw(&line);
      ::tcsetattr(fd_, TCSANOW, &line);
    }
  }
  ~Port() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns the descriptor; a copy would close it a second time.
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  // A short write counts as a failure too. ASSERT_EQ only returns from this function, so Ask still
  // goes on to read after a failed Send.
  void Send(const std::string& bytes) const {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything up to and including the first '>' CR LF; what came when the limit ran out or the
  // line hung up otherwise.
  std::string ReadReply() const {
    std::string reply;
    const auto deadline = Clock::now() + Limit;
    // The size test comes first because size() - 3 would wrap around on a shorter reply. Reading
    // one byte at a time leaves whatever follows the ending for the next call: "Hallo>\r\n" takes
    // eight reads.
    while (reply.size() < 3 || reply.compare(reply.size() - 3, 3, ">\r\n") != 0) {
      if (!WaitForInput(deadline)) break;
      char byte;
      if (::read(fd_, &byte, 1) != 1) break;
      reply += byte;
    }
    return reply;
  }

  // Bytes still waiting from an earlier command would be taken for the start of this reply, so
  // earlier replies must have been read or discarded.
  std::string Ask(const std::string& command) const {
    Send(command);
    return ReadReply();
  }

  // True when the other side hung up within the limit: poll reports it and read gives no bytes.
  bool HangsUp() const {
    const auto deadline = Clock::now() + Limit;
    for (;;) {
      pollfd waiting{fd_, POLLIN, 0};
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || ::poll(&waiting, 1, left) <= 0) return false;
      // poll reports POLLHUP although only POLLIN was asked for. The read then has to confirm it
      // by giving no byte; an unread byte at this point makes the result false.
      if (waiting.revents & POLLHUP) {
        char byte;
        return ::read(fd_, &byte, 1) <= 0;
      }
      char byte;
      if (::read(fd_, &byte, 1) != 1) return false;  // a byte the meter still sent: skip it
    }
  }

  // Bytes that have arrived and are not read yet.
  int Unread() const {
    // Starting at -1 keeps a failed ioctl apart from both answers the tests wait for: 0 for an
    // empty line and more than 0 for a reply that has arrived.
    int count = -1;
    ::ioctl(fd_, FIONREAD, &count);
    return count;
  }

 private:
  bool WaitForInput(Clock::time_point deadline) const {
    for (;;) {
      pollfd waiting{fd_, POLLIN, 0};
      // Computed anew each round, so a poll interrupted by a signal resumes with the time left,
      // not the whole limit.
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
      const int ready = ::poll(&waiting, 1, left);
      if (ready < 0 && errno == EINTR) continue;
      // A hang-up reported without input counts as no input, so ReadReply stops and gives back
      // what it has.
      return ready > 0 && (waiting.revents & POLLIN);
    }
  }

  int fd_;
};

template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = Clock::now() + Limit;
  // The condition is tested before the deadline, so one that is already true needs no sleep, and
  // one that comes true during the last sleep still counts.
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Called after the meter has been stopped, so that no line is still to be written. A file that
// cannot be opened gives an empty list, which the callers' size checks catch.
std::vector<quendral_meter::TimingEntry> ReadTiming(const std::string& path) {
  std::vector<quendral_meter::TimingEntry> entries;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    quendral_meter::TimingEntry entry;
    EXPECT_TRUE(quendral_meter::ParseTimingEntry(line, entry)) << line;
    entries.push_back(entry);
  }
  return entries;
}

// Comparable with the times in the timing file because the steady clock has one origin for all
// processes on the machine.
std::int64_t Ns(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

bool Exists(const std::string& path) {
  // lstat looks at the link itself, not its target. With stat, a link left behind and pointing to
  // a vanished terminal would pass for removed.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

TEST(MeterProcess, AnswersOnItsTerminalAcrossOpensAndRecordsWhatItGot) {
  MeterProcess meter({"--kind", "VUXA50", "--quiet"});
  ASSERT_TRUE(meter.Start());
  ASSERT_EQ(meter.DevicePath().rfind("/dev/pts/", 0), 0u) << meter.DevicePath();
  meter.MapToPort(3);
  ASSERT_NE(std::getenv("QUENDRAL_COM3"), nullptr);
  EXPECT_EQ(std::string(std::getenv("QUENDRAL_COM3")), meter.DevicePath());

  {
    // The inner scope closes this port before the next one opens, so the second opening shows that
    // the meter outlives a hang-up from the program's side.
    Port port(meter.DevicePath());
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Ask("Hallo\r"), "Hallo>\r\n");
    EXPECT_EQ(port.Ask("MAID\r").rfind("VUXA50", 0), 0u);
  }
  // Each search opens and closes the port; the meter is there for the next one.
  Port port(meter.DevicePath());
  ASSERT_TRUE(port.IsOpen());
  EXPECT_EQ(port.Ask("P1;2;3\r"), "0 OK>\r\n");

  const MeterRecord record = meter.Record();
  EXPECT_EQ(record.commands, (std::vector<std::string>{"Hallo\r", "MAID\r", "P1;2;3\r"}));
  EXPECT_EQ(record.methodLines, std::vector<std::string>{"P1;2;3\r"});
  // No command in this test writes an ID, so this is the one the meter started with for its kind.
  EXPECT_EQ(record.id, "VUXA50");
  EXPECT_EQ(record.transcript, "Hallo\rMAID\rP1;2;3\r");
}

TEST(MeterProcess, UnplugsAtTheChosenCommand) {
  MeterProcess meter({"--exit-after", "2", "--quiet"});
  ASSERT_TRUE(meter.Start());
  Port port(meter.DevicePath());
  ASSERT_TRUE(port.IsOpen());
  EXPECT_EQ(port.Ask("Hallo\r"), "Hallo>\r\n");
  // Send and not Ask, as the second command gets no reply. The count starts at 1 and includes the
  // command that triggers the exit, which is why MAID is still in the record.
  port.Send("MAID\r");
  EXPECT_TRUE(port.HangsUp());
  EXPECT_EQ(meter.Record().commands, (std::vector<std::string>{"Hallo\r", "MAID\r"}));
}

TEST(MeterProcess, StopTakesTerminalAndLinkAway) {
  TempDir folder;
  const std::string link = folder / "COM2";
  MeterProcess meter({"--kind", "PH1", "--link", link, "--quiet"});
  ASSERT_TRUE(meter.Start());
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), meter.DevicePath());
  Port port(link);
  EXPECT_EQ(port.Ask("MAID\r").rfind("Photometer I", 0), 0u);
  // The port stays open across the stop, since only a holder of the terminal can see the hang-up.
  meter.Stop();
  // The terminal's number may be taken by another one at once; what a holder of the port sees
  // is the hang-up.
  EXPECT_TRUE(port.HangsUp());
  EXPECT_FALSE(Exists(link));
  EXPECT_EQ(meter.Record().commands, std::vector<std::string>{"MAID\r"});

  // Points port 4 at a path where nothing exists: the variable is set, but opening it must fail.
  MapPortToNothing(4);
  ASSERT_NE(std::getenv("QUENDRAL_COM4"), nullptr);
  EXPECT_FALSE(Exists(std::getenv("QUENDRAL_COM4")));
}

TEST(MeterProcess, TimesEachExchangeOnTheClockItSharesWithTheProgram) {
  TempDir folder;
  const std::string timingPath = folder / "timing";
  MeterProcess meter({"--timing", timingPath, "--quiet"});
  ASSERT_TRUE(meter.Start());
  Port port(meter.DevicePath());
  ASSERT_TRUE(port.IsOpen());
  // The three time points enclose the exchanges: the first lies between before and between, the
  // other two between between and after.
  const Clock::time_point before = Clock::now();
  EXPECT_EQ(port.Ask("Hallo\r"), "Hallo>\r\n");
  const Clock::time_point between = Clock::now();
  // This command has no reply, so waiting for one would use up the limit. Its entry shows 0 reply
  // bytes and an end of -1.
  port.Send("%!?PRF_ENDE\r");
  EXPECT_EQ(port.Ask("MAID\r"), "VDK3 V3.10>\r\n");
  const Clock::time_point after = Clock::now();
  meter.Stop();

  const std::vector<quendral_meter::TimingEntry> entries = ReadTiming(timingPath);
  ASSERT_EQ(entries.size(), 3u);
  const std::vector<std::string> commands = {"Hallo\r", "%!?PRF_ENDE\r", "MAID\r"};
  const std::vector<std::size_t> replyBytes = {8, 0, 13};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(commands[i]);
    EXPECT_EQ(entries[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(entries[i].command, commands[i]);
    EXPECT_EQ(entries[i].commandBytes, commands[i].size());
    EXPECT_EQ(entries[i].replyBytes, replyBytes[i]);
  }
  EXPECT_GE(entries[0].firstByteNs, Ns(before));
  EXPECT_LE(entries[0].firstByteNs, entries[0].replyEndNs);
  EXPECT_LE(entries[0].replyEndNs, Ns(between)) << "the reply was out before the test had it";
  EXPECT_EQ(entries[1].replyEndNs, -1);
  EXPECT_GE(entries[2].firstByteNs, Ns(between));
  EXPECT_LE(entries[2].firstByteNs, entries[2].replyEndNs);
  EXPECT_LE(entries[2].replyEndNs, Ns(after));
}

TEST(MeterProcess, PacedInputTakesTheCommandAtTheSpeedOfTheLine) {
  TempDir folder;
  const std::string timingPath = folder / "timing";
  MeterProcess meter({"--pace-input", "--timing", timingPath, "--quiet"});
  ASSERT_TRUE(meter.Start());
  Port port(meter.DevicePath());
  ASSERT_TRUE(port.IsOpen());
  // 48 characters of 10 bits take 100 ms at 4800 baud; the meter cannot answer sooner.
  const std::string command = std::string(47, 'L') + "\r";
  // Taken before the write, so the span measured below includes the whole transmission of the
  // command.
  const Clock::time_point sent = Clock::now();
  EXPECT_EQ(port.Ask(command), "0 OK>\r\n");
  EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(100));
  meter.Stop();

  const std::vector<quendral_meter::TimingEntry> entries = ReadTiming(timingPath);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].command, command);
  // The same 100 ms in nanoseconds, this time measured by the meter itself. Had it stamped the
  // first byte only after pacing the command, the span would come out too short.
  EXPECT_GE(entries[0].replyEndNs - entries[0].firstByteNs, 100'000'000)
      << "the first byte counts from when it came off the terminal";
  EXPECT_EQ(meter.Record().methodLines, std::vector<std::string>{command});
}

// -h and -V as the program's: to standard output, exit status 0, the version line of one shape.
TEST(MeterProcess, HelpAndVersionAsTheProgramHasThem) {
  const struct {
    const char* option;
    std::string begins;
  } cases[] = {
      {"-V", quendral_version::VersionLine("quendral-meter") + "\n"},
      {"--version", quendral_version::VersionLine("quendral-meter") + "\n"},
      {"-h", "Usage: quendral-meter [options]\n"},
      {"--help", "Usage: quendral-meter [options]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    int status = -1;
    // The quotes keep a path with spaces in one piece. Standard error is merged in, so a message
    // there shows up in the compared text.
    const std::string output = testing_support::RunShell(
        std::string("'") + QUENDRAL_METER_PATH + "' " + c.option + " 2>&1", status);
    // WEXITSTATUS means something only after a normal exit, so this has to stop the test first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output.rfind(c.begins, 0), 0u) << output;
    if (c.option[1] == 'V') {
      EXPECT_EQ(output, c.begins);
    }
  }
}

TEST(MeterProcess, DoesNotComeUpWithBadOptions) {
  // VDK4 is not a kind the meter accepts. Start must report that as false and leave the device
  // path empty, not hand out a terminal nobody serves.
  MeterProcess meter({"--kind", "VDK4"});
  EXPECT_FALSE(meter.Start());
  EXPECT_TRUE(meter.DevicePath().empty());
}

TEST(MeterProcess, AReplyNobodyReadDoesNotGreetTheNextOpener) {
  MeterProcess meter({"--quiet"});
  ASSERT_TRUE(meter.Start());
  {
    Port closing(meter.DevicePath());
    closing.Send("Hallo\r");
    // Waits until the reply is in the terminal's queue. Closing earlier could win the race against
    // the meter, and there would be no leftover to test.
    ASSERT_TRUE(WaitFor([&closing] { return closing.Unread() > 0; }));
  }  // closed with the reply unread, as after a time-out or "%!?PRF_ENDE\r"
  Port next(meter.DevicePath());
  // The old reply may vanish only shortly after the new opening. Asking before the queue is empty
  // could make ReadReply return the stale "Hallo>\r\n" as the answer to MAID.
  ASSERT_TRUE(WaitFor([&next] { return next.Unread() == 0; }));
  EXPECT_EQ(next.Ask("MAID\r"), "VDK3 V3.10>\r\n");
}

}  // namespace
}  // namespace testing_support
