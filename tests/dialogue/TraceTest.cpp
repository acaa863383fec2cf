// What the protocol trace tells about a search and a download, as a user reads it to find out why
// a meter was not found or a download stopped: each identification step left unanswered, a device
// that went away, and how each download ended, with the lines taken and the time.

#include <fstream>
#include <regex>

#include "record/RecordFile.h"
#include "system/Trace.h"
#include "tests/dialogue/SearchFixture.h"
#include "tests/support/Controls.h"
#include "tests/support/FileText.h"

namespace dialogue_test {
namespace {

using testing_support::WaitUntil;

// The trace file is chosen once per run, at its first use, so the whole suite shares one and each
// test looks only at what it added.
class SearchTrace : public SearchTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing_support::TempDir;
    path_ = *folder_ / "trace.log";
    ::setenv("QUENDRAL_TRACE", path_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    SearchTest::SetUp();
    ASSERT_TRUE(platform::TraceEnabled());
    start_ = Text().size();
  }
  // The trace written since the test began.
  std::string Added() const { return Text().substr(start_); }

  // True once the trace has a line matching pattern (a whole line, timestamp included).
  bool WaitLine(const std::string& pattern, int ms = DialogueLimitMs) {
    const std::regex line("(^|\n)[0-9-]+ [0-9:.]+ " + pattern + "\n");
    return WaitUntil([&] { return std::regex_search(Added(), line); }, ms);
  }

 private:
  static std::string Text() {
    // The trace is written by a thread of its own: what was traced is in the file after this.
    platform::FlushTrace();
    return testing_support::FileText(path_);
  }

  static testing_support::TempDir* folder_;
  static std::string path_;
  std::size_t start_ = 0;
};

testing_support::TempDir* SearchTrace::folder_ = nullptr;
std::string SearchTrace::path_;

TEST_F(SearchTrace, EachUnansweredIdentificationStepHasItsLine) {
  struct Case {
    int port;
    std::vector<std::string> options;
    const char* line;
  };
  const Case cases[] = {
      {1, {"--kind", "VDK3", "--silent-from", "1"}, "COM1 no reply to Hallo within 2000 ms"},
      {2, {"--kind", "VDK3", "--no-reply-to", "2"}, "COM2 no reply to MAID within 2000 ms"},
      {3, {"--kind", "VDK3", "--no-reply-to", "3"}, "COM3 no reply to CLOC within 2000 ms"},
      {4, {"--kind", "VDK3", "--exit-after", "2"}, "COM4 no reply to MAID within 2000 ms"},
  };
  std::vector<TSearchForMeterForm*> windows;
  for (const Case& c : cases) {
    Plug(c.port, c.options);
    windows.push_back(Search(c.port));
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    ASSERT_TRUE(WaitState(windows[i], State::Closed));
    EXPECT_TRUE(WaitLine(cases[i].line, 1000)) << Added();
  }
  // The meter on COM4 was pulled as it was asked for its ID: the trace says so when it happens.
  EXPECT_TRUE(WaitLine("COM4 " + Meters[3]->DevicePath() + " has gone away: no reply can come", 0))
      << Added();
  const std::string trace = Added();
  EXPECT_LT(trace.find("COM4 " + Meters[3]->DevicePath() + " has gone away"),
            trace.find("COM4 no reply to MAID"));
}

TEST_F(SearchTrace, ADownloadEndsWithTheLinesTakenItsTimeAndResult) {
  const std::string file = (Data.Path() / "VDK3md.012").string();
  const std::string taken = "COM1 download of " + std::regex_replace(file, std::regex("\\."), "\\.");
  {
    SCOPED_TRACE("all lines taken");
    const FoundMeter found = Find(1, {"--kind", "VDK3"});
    ASSERT_NE(found.window, nullptr);
    Boxes.Answer(QMessageBox::Ok);
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(found.window, State::Closed));
    EXPECT_TRUE(WaitLine(taken + ": 3 of 3 lines taken in [0-9]+\\.[0-9] s: done")) << Added();
  }
  {
    SCOPED_TRACE("a refused line, then Cancel");
    const FoundMeter found = Find(2, {"--kind", "VDK3", "--reject", "2:1"});
    ASSERT_NE(found.window, nullptr);
    Boxes.Answer(QMessageBox::Cancel);
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(found.window, State::Closed));
    EXPECT_TRUE(WaitLine("COM2 download of .*: 1 of 3 lines taken in [0-9.]+ s: line 2 refused, "
                         "then cancelled"))
        << Added();
  }
  {
    SCOPED_TRACE("the user's Cancel while a line waits for its reply");
    const FoundMeter found = Find(3, {"--kind", "VDK3", "--no-reply-to", "5"});
    ASSERT_NE(found.window, nullptr);
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitCommands(*found.meter, 5));
    Child<QPushButton>(found.window, "ButtonCancel")->click();
    EXPECT_TRUE(WaitLine("COM3 download of .*: 1 of 3 lines taken in [0-9.]+ s: cancelled at "
                         "line 2"))
        << Added();
  }
}

TEST_F(SearchTrace, ALineLeftUnansweredIsTracedAtItsTimeOut) {
  const FoundMeter found = Find(4, {"--kind", "VDK3", "--no-reply-to", "4"});
  ASSERT_NE(found.window, nullptr);
  Boxes.Answer(QMessageBox::Cancel);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, 30000));
  EXPECT_TRUE(WaitLine("COM4 no reply to line 1 within 20000 ms")) << Added();
  EXPECT_TRUE(WaitLine("COM4 download of .*: 0 of 3 lines taken in 2[0-9]\\.[0-9] s: no reply to "
                       "line 1 within 20000 ms, then cancelled"))
      << Added();
}

// A download record that cannot be written is said in the trace too, with its path and reason,
// once for the run.
TEST_F(SearchTrace, ARecordThatCannotBeWrittenIsSaidInTheTrace) {
  testing_support::TempDir folder;
  const std::string blocker = folder / "file";
  std::ofstream(blocker) << "x";
  const std::string path = blocker + "/downloads.tsv";
  ::setenv("QUENDRAL_RECORD", path.c_str(), 1);
  download_record::RecordWriter::Instance().ForgetFailureForTesting();
  for (int round = 0; round < 2; ++round) {
    FoundMeter found = Find(1, {"--kind", "VDK3"});
    ASSERT_NE(found.window, nullptr);
    Boxes.Answer(QMessageBox::Ok);
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(found.window, State::Closed));
    download_record::RecordWriter::Instance().Drain();
    found.meter->Stop();
  }
  ::setenv("QUENDRAL_RECORD", "", 1);
  const std::string said = "- cannot open the download record " +
                           std::regex_replace(path, std::regex("[.]"), "[.]") +
                           ": Not a directory \\(ENOTDIR\\)";
  EXPECT_TRUE(WaitLine(said)) << Added();
  const std::string trace = Added();
  EXPECT_EQ(trace.find("cannot open the download record"),
            trace.rfind("cannot open the download record"))
      << trace;
  download_record::RecordWriter::Instance().ForgetFailureForTesting();
}

}  // namespace
}  // namespace dialogue_test
