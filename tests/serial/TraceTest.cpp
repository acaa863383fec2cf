// The protocol trace as a user switches it on: QUENDRAL_TRACE names a file, and the channel writes
// which device a port is, why it did not open, and every command and reply with its bytes escaped.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/OneShotEvent.h"
#include "platform/SerialPort.h"
#include "platform/Trace.h"
#include "serial/CommWin.h"
#include "tests/serial/PtyLine.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiWait.h"

namespace {

using serial_testing::PtyLine;
using testing_support::TempDir;
using testing_support::WaitUntil;

// The trace file is chosen once per run, at its first use, so the whole suite shares one.
class TraceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    path_ = *folder_ / "trace.log";
    ::setenv("QUENDRAL_TRACE", path_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string TraceText() {
    // The trace is written by a thread of its own: what was traced is in the file after this.
    platform::FlushTrace();
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static TempDir* folder_;
  static std::string path_;
};

TempDir* TraceTest::folder_ = nullptr;
std::string TraceTest::path_;

TEST_F(TraceTest, NamesTheDeviceAndWhyAMissingOneDidNotOpen) {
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

TEST_F(TraceTest, NamesTheDeviceWithItsLinksResolvedAndAnEmptyVariableAsSuch) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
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
  channel.StartReceiver(&started);
  ASSERT_TRUE(started.WaitFor(std::chrono::seconds(5)));

  int replies = 0;
  channel.OnReply = [&replies](TCommWin*) { ++replies; };
  EXPECT_EQ(channel.Send("Hallo\r"), 6);
  EXPECT_EQ(line.Read(6, std::chrono::seconds(2)), "Hallo\r");
  ASSERT_TRUE(line.Write(std::string("ID\x01\"q\">\r\n")));
  ASSERT_TRUE(WaitUntil([&replies] { return replies == 1; }));
  channel.OnReply = nullptr;
  ASSERT_TRUE(line.Write("late>\r\n"));
  ASSERT_TRUE(WaitUntil([] { return TraceText().find("late") != std::string::npos; }));
  channel.StopReceiver();

  const std::string trace = TraceText();
  EXPECT_NE(trace.find(" COM3 is " + line.SlavePath() + " (from QUENDRAL_COM3): opened"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(" COM3 sent \"Hallo\\r\"\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" COM3 received \"ID\\x01\\\"q\\\">\\r\\n\"\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" COM3 received \"late>\\r\\n\" (no reply awaited: ignored)\n"),
            std::string::npos)
      << trace;
}

}  // namespace
