// The protocol trace as a user switches it on: QUENDRAL_TRACE names a file, and the channel writes
// which device a port is, why it did not open, and every command and reply with its bytes escaped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "ports/SerialPort.h"
#include "ports/SerialPorts.h"
#include "serial/CommWin.h"
#include "system/OneShotEvent.h"
#include "system/Trace.h"
#include "tests/serial/PtyLine.h"
#include "tests/serial/SentBytes.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiWait.h"

namespace {

using serial_testing::PtyLine;
using testing_support::TempDir;
using testing_support::WaitUntil;

// The trace file is chosen once per run, at its first use, so the whole suite shares one.
class TraceTest : public ::testing::Test {
 protected:
  // Runs before the first test of the suite, so the variable is in place before a channel here
  // traces anything.
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    path_ = *folder_ / "trace.log";
    ::setenv("QUENDRAL_TRACE", path_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // Returns the whole file, including what earlier tests traced; a test that counts lines first
  // notes the size and looks at what follows it.
  static std::string TraceText() {
    // The trace is written by a thread of its own: what was traced is in the file after this.
    platform::FlushTrace();
    return testing_support::FileText(path_);
  }

  // A pointer, so that the folder is made when the suite starts and removed when it ends, not at
  // program start and exit.
  static TempDir* folder_;
  static std::string path_;
};

TempDir* TraceTest::folder_ = nullptr;
std::string TraceTest::path_;

TEST_F(TraceTest, NamesTheDeviceAndWhyAMissingOneDidNotOpen) {
  // Without this check, a trace that is switched off would show up below as a missing line.
  ASSERT_TRUE(platform::TraceEnabled());
  ::setenv("QUENDRAL_COM2", "/nonexistent-quendral/ttyUSB7", 1);
  TCommWin channel(nullptr);
  EXPECT_FALSE(channel.OpenPort(2));
  const std::string trace = TraceText();
  EXPECT_NE(trace.find(" COM2 is /nonexistent-quendral/ttyUSB7 (from QUENDRAL_COM2): not opened: "
                       "not present (ENOENT)"),
            std::string::npos)
      << trace;
}

TEST_F(TraceTest, NamesThePortsPassedOverAndTheProgramThatHoldsABusyOne) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  testing_support::FakeSystem system;
  // ttyS90 is the only port the finder offers, and it is the console, so COM2 has to end up
  // without a device and say why.
  system.ActiveConsole("ttyS90");
  // The line itself could be opened; what makes it busy is this made-up process with the slave
  // among its open files.
  system.Process(4242, "minicom", 0, 0, {line.SlavePath()});
  platform::SetSerialPortFinder([] {
    std::vector<platform::FoundSerialPort> found(1);
    found[0].device = "/dev/ttyS90";
    return found;
  });
  // COM1 reaches the line through its variable. COM2 must go through discovery, so its variable,
  // which an earlier test sets, is removed next.
  line.MapToPort(1);
  ::unsetenv("QUENDRAL_COM2");
  {
    TCommWin held(nullptr);
    EXPECT_FALSE(held.OpenPort(1));
    TCommWin none(nullptr);
    EXPECT_FALSE(none.OpenPort(2));
  }
  ::unsetenv("QUENDRAL_COM1");
  platform::SetSerialPortFinder(nullptr);
  const std::string trace = TraceText();
  EXPECT_NE(trace.find(" COM1 is " + line.SlavePath() + " (from QUENDRAL_COM1): not opened: held "
                       "by another program (EBUSY): minicom (pid 4242); close it there\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(" COM2 has no device (no further serial port found; set QUENDRAL_COM2 to "
                       "name one); passed over /dev/ttyS90 (built-in serial port): the system "
                       "console\n"),
            std::string::npos)
      << trace;
}

TEST_F(TraceTest, NamesTheDeviceWithItsLinksResolvedAndAnEmptyVariableAsSuch) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  // The link lies in the suite's folder and is removed with it.
  const std::string link = *folder_ / "meter-link";
  ASSERT_EQ(::symlink(line.SlavePath().c_str(), link.c_str()), 0);
  ::setenv("QUENDRAL_COM1", link.c_str(), 1);
  ::setenv("QUENDRAL_COM4", "", 1);
  {
    TCommWin linked(nullptr);
    EXPECT_TRUE(linked.OpenPort(1));
    TCommWin empty(nullptr);
    EXPECT_FALSE(empty.OpenPort(4));
  }
  ::unsetenv("QUENDRAL_COM1");
  ::unsetenv("QUENDRAL_COM4");
  const std::string trace = TraceText();
  EXPECT_NE(trace.find(" COM1 is " + link + " -> " + line.SlavePath() +
                       " (from QUENDRAL_COM1): opened\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(" COM4 has no device (QUENDRAL_COM4 is set but empty)\n"), std::string::npos)
      << trace;
  // A port without a device has its own wording and must not also get an "is" line. The file is
  // shared by the suite, so this holds as long as no other test traces a device for COM4.
  EXPECT_EQ(trace.find(" COM4 is"), std::string::npos) << trace;
}

TEST_F(TraceTest, ShowsCommandsAndRepliesWithTheirBytesEscaped) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  line.MapToPort(3);
  TCommWin channel(nullptr);
  ASSERT_TRUE(channel.OpenPort(3));
  channel.ConfigurePort();
  platform::OneShotEvent started;
  // The receiver signals this event once it runs; waiting for it with a limit turns a thread that
  // never starts into a failure instead of a hang.
  channel.StartReceiver(&started);
  ASSERT_TRUE(started.WaitFor(std::chrono::seconds(5)));

  int replies = 0;
  // The handler refers to the local counter, so it must not stay set beyond this test.
  channel.SetOnReply([&replies](TCommWin*, const TReply&) { ++replies; });
  EXPECT_EQ(serial_testing::SentBytes(channel, "Hallo\r"), 6);
  EXPECT_EQ(line.Read(6, std::chrono::seconds(2)), "Hallo\r");
  ASSERT_TRUE(line.Write(std::string("ID\x01\"q\">\r\n")));
  ASSERT_TRUE(WaitUntil([&replies] { return replies == 1; }));
  // Without a handler nobody awaits a reply, which is what makes the next one count as ignored.
  channel.SetOnReply(nullptr);
  ASSERT_TRUE(line.Write("late>\r\n"));
  // No handler reports the late reply, so its line in the trace is the sign that it has arrived.
  ASSERT_TRUE(WaitUntil([] { return TraceText().find("late") != std::string::npos; }));
  channel.StopReceiver();

  const std::string trace = TraceText();
  EXPECT_NE(trace.find(" COM3 is " + line.SlavePath() + " (from QUENDRAL_COM3): opened"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(" COM3 sent \"Hallo\\r\"\n"), std::string::npos) << trace;
  // Inside the quoted bytes, quotes are escaped too, so the end of the reply stays recognisable:
  // byte 1 appears as \x01, each quote as \" and the line end as \r\n.
  EXPECT_NE(trace.find(" COM3 received \"ID\\x01\\\"q\\\">\\r\\n\"\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" COM3 received \"late>\\r\\n\" (no reply awaited: ignored)\n"),
            std::string::npos)
      << trace;
}

TEST_F(TraceTest, AnEventIsOneLineWhateverTheNamesInItHold) {
  const std::size_t before = TraceText().size();
  // A folder name as a user could make it: line breaks that would begin a forged line, a
  // control byte, a byte that is no UTF-8, and letters that are.
  platform::Trace(0,
                  "method data folder: /tmp/a\n2026-01-01 00:00:00.000 COM1 sent \"x\"\r\x01\xff"
                  " \xc3\xbc"
                  "ber");
  const std::string added = TraceText().substr(before);
  // One line break in all, the one that ends the event: the break inside the folder name was
  // written as the two characters \n. The byte FF is escaped as well, while C3 BC, a valid letter,
  // stays as it is.
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
  EXPECT_NE(added.find("/tmp/a\\n2026-01-01 00:00:00.000 COM1 sent \"x\"\\r\\x01\\xFF \xc3\xbc"
                       "ber\n"),
            std::string::npos)
      << added;
}

TEST_F(TraceTest, LinesOfOneKindBeyondTheirRateAreCountedNotWritten) {
  // At most five lines of this kind are written per second.
  platform::TraceRate rate(5);
  const std::size_t before = TraceText().size();
  const auto start = std::chrono::steady_clock::now();
  // Numbers 0 to 4 are written; 5 to 99, which is 95 lines, are counted.
  for (int i = 0; i < 100; ++i) rate.Trace(2, "flooded " + std::to_string(i));
  // All within the first second: only five of them are written.
  ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  const std::string burst = TraceText().substr(before);
  EXPECT_EQ(std::count(burst.begin(), burst.end(), '\n'), 5) << burst;
  EXPECT_NE(burst.find(" COM2 flooded 4\n"), std::string::npos) << burst;
  EXPECT_EQ(burst.find("flooded 5"), std::string::npos) << burst;

  // The next second's first line says how many were left out before it.
  ASSERT_TRUE(WaitUntil(
      [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1100); },
      3000));
  rate.Trace(2, "flooded again");
  // Skips the earlier text and the burst, so that just the line after the pause is examined.
  const std::string after = TraceText().substr(before + burst.size());
  EXPECT_NE(after.find(" COM2 flooded again (95 more like it before this one not traced)\n"),
            std::string::npos)
      << after;
}

TEST(TraceEscape, OutsideTextBecomesOnePrintableLine) {
  struct EscapeCase {
    const char* label;
    std::string text;
    std::string line;
  };
  // The control-byte text begins with a NUL, so its length of 6 has to be given. Malformed
  // sequences are escaped byte by byte: C0 AF is an overlong "/", ED A0 80 would be U+D800 and F4
  // 90 80 80 would be U+110000. C2 85 is well-formed but encodes the control character U+0085, so
  // it is escaped too. Backslashes and quotes stay as they are, unlike in the quoted bytes of a
  // command or reply.
  const EscapeCase cases[] = {
      {"plain text and backslashes stay", "a\\b \"c\"", "a\\b \"c\""},
      {"line breaks and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
      {"other control bytes and DEL", std::string("\0\x1b[2J\x7f", 6), "\\x00\\x1B[2J\\x7F"},
      {"valid UTF-8 of two, three and four bytes", "\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80",
       "\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a\\x80b"},
      {"a sequence cut short", "a\xe2\x82", "a\\xE2\\x82"},
      {"an overlong form", "\xc0\xaf \xe0\x80\xaf", "\\xC0\\xAF \\xE0\\x80\\xAF"},
      {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"a C1 control character", "\xc2\x85", "\\xC2\\x85"},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(platform::EscapeLine(c.text), c.line) << c.label;
  }
}

}  // namespace
