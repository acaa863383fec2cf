// The download record on Windows: where it goes, appending whole lines under the file's lock,
// reading it back; real files in a folder of the test's own.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "record/RecordFile.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvironmentVariable;
using testing_support::TempDir;

TEST(RecordFileWindows, TheRecordIsInTheUsersLocalDataFolderUnlessTheVariableNamesAnother) {
  struct Case {
    const char* label;
    std::optional<std::string> record;
    std::optional<std::string> localAppData;
    bool on;
    std::string path;
    bool makeFolders;
  };
  // (A variable set but empty, which turns the record off elsewhere, does not exist on Windows:
  // setting one empty removes it.)
  const Case cases[] = {
      {"the user's folder", std::nullopt, "C:\\Users\\ana\\AppData\\Local", true,
       "C:\\Users\\ana\\AppData\\Local\\Quendral\\downloads.tsv", true},
      {"a separator at its end", std::nullopt, "C:\\Users\\ana\\AppData\\Local\\", true,
       "C:\\Users\\ana\\AppData\\Local\\Quendral\\downloads.tsv", true},
      {"a share", std::nullopt, "\\\\server\\ana", true, "\\\\server\\ana\\Quendral\\downloads.tsv",
       true},
      {"no local data folder", std::nullopt, std::nullopt, false, "", true},
      {"a relative one", std::nullopt, "AppData\\Local", false, "", true},
      {"named", "D:\\records\\site.tsv", "C:\\Users\\ana\\AppData\\Local", true,
       "D:\\records\\site.tsv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EnvironmentVariable record("QUENDRAL_RECORD", c.record);
    EnvironmentVariable local("LOCALAPPDATA", c.localAppData);
    const download_record::RecordTarget target = download_record::RecordTargetNow();
    EXPECT_EQ(target.on, c.on);
    if (c.on) {
      EXPECT_EQ(target.path, c.path);
    }
    EXPECT_EQ(target.makeFolders, c.makeFolders);
  }
}

TEST(RecordFileWindows, LinesAreAppendedWholeBehindOneHeaderAndReadBack) {
  TempDir dir;
  EnvironmentVariable record("QUENDRAL_RECORD", std::nullopt);
  EnvironmentVariable local("LOCALAPPDATA", dir.Path().string());
  const download_record::RecordTarget target = download_record::RecordTargetNow();
  ASSERT_TRUE(target.on);
  std::string error;
  // The folders are made as needed; the header only goes into a new file.
  ASSERT_TRUE(download_record::AppendRecordLine(target, "when\tport\n", "1\tCOM1\n", error)) << error;
  ASSERT_TRUE(download_record::AppendRecordLine(target, "when\tport\n", "2\tCOM2\n", error)) << error;
  const std::string path = (dir.Path() / "Quendral" / "downloads.tsv").string();
  EXPECT_EQ(testing_support::FileText(path), "when\tport\n1\tCOM1\n2\tCOM2\n");

  // A line torn by an earlier crash is ended before the next record, which stands whole.
  {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("3\tCO", file);
    std::fclose(file);
  }
  ASSERT_TRUE(download_record::AppendRecordLine(target, "when\tport\n", "4\tCOM4\n", error)) << error;
  std::string content;
  int readError = 0;
  ASSERT_TRUE(download_record::ReadRecordFile(path, content, &readError)) << readError;
  EXPECT_EQ(content, "when\tport\n1\tCOM1\n2\tCOM2\n3\tCO\n4\tCOM4\n");
}

TEST(RecordFileWindows, WhatCannotBeTheRecordIsRefusedWithItsReason) {
  TempDir dir;
  std::string error;
  // A named file is made, never its folder.
  download_record::RecordTarget named{true, (dir.Path() / "missing" / "r.tsv").string(), false};
  EXPECT_FALSE(download_record::AppendRecordLine(named, "h\n", "l\n", error));
  EXPECT_NE(error.find(named.path), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir.Path() / "missing"));
  // A folder where the file should be.
  fs::create_directories(dir.Path() / "a-folder");
  download_record::RecordTarget folder{true, (dir.Path() / "a-folder").string(), false};
  error.clear();
  EXPECT_FALSE(download_record::AppendRecordLine(folder, "h\n", "l\n", error));
  EXPECT_FALSE(error.empty());
  // None yet: ENOENT, as --history tells it.
  std::string content;
  int readError = 0;
  EXPECT_FALSE(download_record::ReadRecordFile((dir.Path() / "none.tsv").string(), content, &readError));
  EXPECT_EQ(readError, ENOENT);
}

TEST(RecordFileWindows, TheRecordsFieldsOfTimeUserAndHost) {
  const std::string when = download_record::LocalTimeIso8601();
  EXPECT_TRUE(std::regex_match(when, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << when;
  EXPECT_FALSE(download_record::LoginName().empty());
  EXPECT_NE(download_record::HostName(), "");
}

TEST(RecordFileWindows, TheWriterThreadWritesEveryRecordInOrder) {
  TempDir dir;
  const download_record::RecordTarget target{true, (dir.Path() / "w.tsv").string(), false};
  for (int i = 1; i <= 20; ++i) {
    download_record::RecordWriter::Instance().Submit(target, "n\n",
                                              [i] { return std::to_string(i) + "\n"; });
  }
  download_record::RecordWriter::Instance().Drain();
  std::string expected = "n\n";
  for (int i = 1; i <= 20; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(testing_support::FileText(target.path), expected);
}

}  // namespace
