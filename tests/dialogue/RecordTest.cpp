// The download record of real downloads against meter imitations: one line per download that
// began, however it ended, with the fields a lab needs; a record that cannot be written changes
// nothing of the download.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "record/DownloadRecord.h"
#include "record/PreparedRecords.h"
#include "record/RecordFile.h"
#include "system/ProcessEnd.h"
#include "system/Trace.h"
#include "tests/dialogue/SearchFixture.h"
#include "tests/support/Controls.h"
#include "tests/support/FileText.h"

namespace dialogue_test {
namespace {

using testing_support::ShownBox;
using testing_support::WaitUntil;

constexpr const char* Success = "Data successfully downloaded";
// One line's 20-second guard, the box and the answer.
constexpr int TimeOutMs = 30000;

using Fields = std::map<std::string, std::string>;

// The records of the file, each by its column names; the header must be the file's first line.
std::vector<Fields> ReadRecords(const std::string& path) {
  download_record::RecordWriter::Instance().Drain();
  std::ifstream file(path);
  std::string line;
  std::vector<Fields> records;
  if (!std::getline(file, line)) return records;
  EXPECT_EQ(line + "\n", download_record::HeaderLine());
  while (std::getline(file, line)) {
    const std::vector<std::string> values = download_record::SplitLine(line);
    EXPECT_EQ(values.size(), download_record::FieldNames().size()) << line;
    Fields fields;
    for (std::size_t i = 0; i < values.size() && i < download_record::FieldNames().size(); ++i)
      fields[download_record::FieldNames()[i]] = values[i];
    records.push_back(fields);
  }
  return records;
}

class RecordTest : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    ::setenv("QUENDRAL_RECORD", RecordPath.c_str(), 1);
  }
  void TearDown() override {
    SearchTest::TearDown();
    ::setenv("QUENDRAL_RECORD", "", 1);
  }
  testing_support::TempDir Folder;
  std::string RecordPath = Folder / "downloads.tsv";
};

// How a download ends: what the meter does, what the user does once the line that goes
// unanswered (the second, the fifth command) is out, and the result the record gives.
struct Ending {
  const char* name;
  std::vector<std::string> meterOptions;
  QMessageBox::StandardButton answer;  // for the one box; NoButton when none comes
  void (*act)(TSearchForMeterForm* window, TMainForm* main);  // once line 2 is out; or null
  const char* result;
  const char* linesTaken;
};

TEST_F(RecordTest, EachWayADownloadEndsWritesOneRecordSayingHow) {
  const Ending endings[] = {
      {"all lines taken", {}, QMessageBox::Ok, nullptr, "done", "3"},
      {"a refused line, then Cancel",
       {"--reject", "2:1"},
       QMessageBox::Cancel,
       nullptr,
       "line 2 refused, then cancelled",
       "1"},
      {"a time-out, then Cancel",
       {"--no-reply-to", "5"},
       QMessageBox::Cancel,
       nullptr,
       "no reply to line 2 within 20000 ms, then cancelled",
       "1"},
      {"the device gone, then Cancel",
       {"--exit-after", "5"},
       QMessageBox::Cancel,
       nullptr,
       "no reply to line 2: the device has gone away, then cancelled",
       "1"},
      {"a reply after the last line's, then Cancel",
       {"--extra-prompt", "6"},
       QMessageBox::Cancel,
       nullptr,
       "replies out of step at line 3: the meter sent more replies than it was sent commands: "
       "not to be trusted",
       "3"},
      {"the Cancel button",
       {"--no-reply-to", "5"},
       QMessageBox::NoButton,
       [](TSearchForMeterForm* window, TMainForm*) {
         Child<QPushButton>(window, "ButtonCancel")->click();
       },
       "cancelled at line 2",
       "1"},
      {"the close box",
       {"--no-reply-to", "5"},
       QMessageBox::NoButton,
       [](TSearchForMeterForm* window, TMainForm*) { window->close(); },
       "window closed at line 2",
       "1"},
      {"the program's end on a signal",
       {"--no-reply-to", "5"},
       QMessageBox::NoButton,
       [](TSearchForMeterForm*, TMainForm* main) { main->EndProgram(); },
       "program ended at line 2",
       "1"},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    std::remove(RecordPath.c_str());
    std::vector<std::string> options = {"--kind", "VDK3"};
    options.insert(options.end(), ending.meterOptions.begin(), ending.meterOptions.end());
    FoundMeter found = Find(1, options);
    ASSERT_NE(found.window, nullptr);
    if (ending.answer != QMessageBox::NoButton) Boxes.Answer(ending.answer);
    Child<QPushButton>(found.window, "ButtonStart")->click();
    if (ending.act) {
      ASSERT_TRUE(WaitCommands(*found.meter, 5));
      ending.act(found.window, Main.get());
    }
    ASSERT_TRUE(WaitState(found.window, State::Closed, TimeOutMs));
    const std::vector<Fields> records = ReadRecords(RecordPath);
    ASSERT_EQ(records.size(), 1u);
    const Fields& record = records[0];
    EXPECT_EQ(record.at("result"), ending.result);
    EXPECT_EQ(record.at("lines_taken"), ending.linesTaken);
    EXPECT_EQ(record.at("lines_in_file"), "3");
    EXPECT_EQ(record.at("model"), "Varidon K3");
    EXPECT_EQ(record.at("chosen"), "no");
    EXPECT_EQ(record.at("meter_id"), "none");
    EXPECT_EQ(record.at("port"), "COM1");
    EXPECT_EQ(record.at("device"), found.meter->DevicePath());
    found.meter->Stop();
    // The program's end leaves no main window to search from: the next case gets a new one.
    if (Main->Ending()) {
      SearchTest::TearDown();
      SearchTest::SetUp();
    }
  }
}

// A crash in the middle of a download runs none of the window's code: a copy of this process,
// made with the crash handler the program installs, raises SIGSEGV there. The meter still hears
// the abort, and the record has the download's line, prepared as it went, saying so.
TEST_F(RecordTest, ACrashMidDownloadStillWritesItsLineAndSendsTheAbort) {
  FoundMeter found = Find(1, {"--kind", "VDK3", "--no-reply-to", "5"});
  ASSERT_NE(found.window, nullptr);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitCommands(*found.meter, 5));
  ASSERT_TRUE(WaitUntil([&] { return download_record::RecordPrepared(1); }));
  std::fflush(nullptr);
  const pid_t copy = ::fork();
  if (copy == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    platform::SetUpProcessEnd(download_record::WritePreparedRecords);
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  ASSERT_GT(copy, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  ASSERT_TRUE(WaitUntil([&] { return found.meter->Record().downloadsEnded == 1; }))
      << "the abort did not reach the meter";
  EXPECT_EQ(found.meter->Record().commands.back(), "%!?PRF_ENDE\r");
  const std::vector<Fields> records = ReadRecords(RecordPath);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("result"), "program crashed (signal 11) at line 2");
  EXPECT_EQ(records[0].at("lines_taken"), "1");
  EXPECT_EQ(records[0].at("lines_in_file"), "3");
  EXPECT_EQ(records[0].at("device"), found.meter->DevicePath());
  EXPECT_EQ(records[0].at("user"), download_record::LoginName());
  // This process, the one that did not crash, ends its own download as Cancel does.
  found.meter->Stop();
  Child<QPushButton>(found.window, "ButtonCancel")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, TimeOutMs));
  EXPECT_FALSE(download_record::RecordPrepared(1))
      << "a line still prepared for a download that ended";
}

TEST_F(RecordTest, AGenericMetersRecordNamesTheChosenModelAndTheIdWritten) {
  testing_support::TempDir links;
  const std::string link = links / "usb-Maker_Adapter_A1B2-if00-port0";
  FoundMeter found = Find(2, {"--kind", "PH2", "--link", link}, 5);
  ASSERT_NE(found.window, nullptr);
  Boxes.Answer(QMessageBox::Ok);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed));
  ASSERT_EQ(Boxes.Shown().back().text, Success);
  ASSERT_EQ(found.meter->Record().id, "VUXA50");

  const std::vector<Fields> records = ReadRecords(RecordPath);
  ASSERT_EQ(records.size(), 1u);
  const Fields& r = records[0];
  const DataFile* file = DataFileOf(MeterVuxa50);
  char check[8];
  std::snprintf(check, sizeof check, "%02X%02X",
                static_cast<unsigned char>(file->Content[file->Size - 2]),
                static_cast<unsigned char>(file->Content[file->Size - 1]));
  const Fields expected = {
      {"port", "COM2"},
      {"device", link},
      {"resolved", found.meter->DevicePath()},
      {"serial_number", ""},  // a pty named by a variable: the system knows no adapter
      {"identification", "Photometer II V3.10>\\r\\n"},
      {"model", "VUXA 50"},
      {"chosen", "yes"},
      {"file", "VUXA50md.012"},
      {"version", "12"},
      {"check_bytes", check},
      {"lines_taken", "3"},
      {"lines_in_file", "3"},
      {"result", "done, meter ID written"},
      {"meter_id", "VUXA50"},
      {"user", download_record::LoginName()},
      {"host", download_record::HostName()},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(r.at(name), value) << name;
  // Local time with its offset, e.g. 2026-12-24T19:30:01+01:00.
  EXPECT_TRUE(QString::fromStdString(r.at("ended"))
                  .contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$")))
      << r.at("ended");
  EXPECT_TRUE(QString::fromStdString(r.at("seconds")).contains(QRegularExpression("^\\d+\\.\\d$")))
      << r.at("seconds");
}

TEST_F(RecordTest, AnIdRefusedThenCancelledIsRecordedAsNotWritten) {
  FoundMeter found = Find(1, {"--kind", "PH1", "--invalid", "1"}, 1);
  ASSERT_NE(found.window, nullptr);
  Boxes.Answer(QMessageBox::Cancel);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed));
  ASSERT_EQ(Boxes.Shown().back().text, "error writing photo meter type");
  const std::vector<Fields> records = ReadRecords(RecordPath);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("result"), "done; meter ID not written (cancelled)");
  EXPECT_EQ(records[0].at("meter_id"), "none");
  EXPECT_EQ(records[0].at("model"), "Varidon K3");
  EXPECT_EQ(records[0].at("lines_taken"), "3");
}

// The identification comes as the meter sent it, whatever bytes it holds; no field of the line
// ever holds a tab or a line break, and the file stays valid UTF-8.
TEST_F(RecordTest, HostileIdentificationRepliesAreEscaped) {
  struct Case {
    std::string text;      // the meter's reply to MAID, before '>' CR LF
    std::string recorded;  // the identification field
  };
  const Case cases[] = {
      {"Photo\tmeter", "Photo\\tmeter>\\r\\n"},
      {"CR\rLF\nboth\r\n", "CR\\rLF\\nboth\\r\\n>\\r\\n"},
      {"back\\slash", "back\\\\slash>\\r\\n"},
      {"bad \xff\xfe byte \xc3", "bad \\xFF\\xFE byte \\xC3>\\r\\n"},
      {"Z\xc3\xa4hler \x1b[31m", "Z\xc3\xa4hler \\x1B[31m>\\r\\n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    std::remove(RecordPath.c_str());
    FoundMeter found = Find(1, {"--id-text", c.text}, 1 + round++ % 6);
    ASSERT_NE(found.window, nullptr);
    Boxes.Answer(QMessageBox::Ok);
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(found.window, State::Closed));
    download_record::RecordWriter::Instance().Drain();
    const std::string content = testing_support::FileText(RecordPath);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2) << content;
    EXPECT_EQ(std::count(content.begin(), content.end(), '\r'), 0) << content;
    EXPECT_EQ(QString::fromUtf8(content).toUtf8().toStdString(), content)
        << "the file holds bytes that are not valid UTF-8";
    const std::vector<Fields> records = ReadRecords(RecordPath);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("identification"), c.recorded);
    EXPECT_EQ(records[0].at("chosen"), "yes");
    found.meter->Stop();
  }
}

// Standard error as the program writes it while fn runs.
std::string StandardErrorOf(const std::function<void()>& fn) {
  testing_support::TempDir folder;
  const std::string path = folder / "stderr";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  fn();
  std::fflush(stderr);
  EXPECT_TRUE(platform::FlushStandardError());
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return testing_support::FileText(path);
}

TEST_F(RecordTest, ARecordThatCannotBeWrittenIsSaidOnceAndTheDownloadEndsAsAlways) {
  // A folder that is a file: no permission check decides it, not even root's.
  const std::string blocker = Folder / "not-a-folder";
  std::ofstream(blocker) << "x";
  const std::string path = blocker + "/downloads.tsv";
  ::setenv("QUENDRAL_RECORD", path.c_str(), 1);
  download_record::RecordWriter::Instance().ForgetFailureForTesting();
  const std::string errors = StandardErrorOf([&] {
    for (int round = 0; round < 2; ++round) {
      FoundMeter found = Find(1, {"--kind", "VDK3"});
      ASSERT_NE(found.window, nullptr);
      const std::size_t before = Boxes.Shown().size();
      Boxes.Answer(QMessageBox::Ok);
      Child<QPushButton>(found.window, "ButtonStart")->click();
      ASSERT_TRUE(WaitState(found.window, State::Closed));
      ASSERT_EQ(Boxes.Shown().size(), before + 1);
      EXPECT_EQ(Boxes.Shown().back().text, Success);
      ASSERT_TRUE(WaitRecord(*found.meter, [](const MeterRecord& r) {
        return r.methodLines.size() == 3;
      }));
      download_record::RecordWriter::Instance().Drain();
      found.meter->Stop();
    }
  });
  // Said once for the two records, in one line (the toolkit may say things of its own).
  const std::string said =
      "quendral: cannot open the download record " + path + ": Not a directory (ENOTDIR)\n";
  EXPECT_NE(errors.find(said), std::string::npos) << errors;
  EXPECT_EQ(errors.find("quendral:"), errors.rfind("quendral:")) << errors;
  EXPECT_TRUE(download_record::RecordWriter::Instance().FailureSaid());
  download_record::RecordWriter::Instance().ForgetFailureForTesting();
}

TEST_F(RecordTest, ARecordSetButEmptyIsOff) {
  ::setenv("QUENDRAL_RECORD", "", 1);
  FoundMeter found = Find(1, {"--kind", "VDK3"});
  ASSERT_NE(found.window, nullptr);
  Boxes.Answer(QMessageBox::Ok);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed));
  ASSERT_EQ(Boxes.Shown().back().text, Success);
  download_record::RecordWriter::Instance().Drain();
  EXPECT_NE(::access(RecordPath.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace dialogue_test
