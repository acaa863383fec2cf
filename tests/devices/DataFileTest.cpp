#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "devices/Devices.h"
#include "devices/MethodDataSeal.h"
#include "tests/support/FileText.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using devices_test::ChangeByte;
using testing_support::TempDir;
using testing_support::UseDataDirectory;
using testing_support::WriteSealedFile;

constexpr const char* UnknownCommand = "Unknown Command\r";

bool HasLineEndByte(const std::array<char, 2>& check) {
  for (char c : check)
    if (c == '\r' || c == '\n') return true;
  return false;
}

// ---- Integrity: the check covers content, extension and base name ----

struct IntegrityCase {
  const char* label;
  const char* sealedAs;
  const char* storedAs;
  bool changeContentByte;
  bool loads;
};

TEST(DataFileLoad, CheckCoversContentAndNameButNotBaseNameCase) {
  const IntegrityCase cases[] = {
      {"sealed file", "VDK3md.012", "VDK3md.012", false, true},
      {"content byte changed", "VDK3md.012", "VDK3md.012", true, false},
      {"renamed to another version", "VDK3md.012", "VDK3md.013", false, false},
      {"renamed to another model", "VDK3md.012", "VDK11md.012", false, false},
      {"extension letter case changed", "VDK3md.01a", "VDK3md.01A", false, false},
      {"base name letter case changed", "VDK3md.012", "vdk3MD.012", false, true},
      {"sealed under an odd case name", "vDk3mD.012", "VDK3md.012", false, true},
  };
  const std::string content =
      "%!?PRF_BEGIN\r\nMETH 101 COD LR 0-150 mg/l 605nm\r\n%!?PRF_STORE\r\n";
  for (const IntegrityCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string sealed = WriteSealedFile(dir.Path(), c.sealedAs, content);
    if (c.changeContentByte) ChangeByte(sealed, 20);
#ifdef _WIN32
    // Under Wine a rename that changes only the letter case keeps the old name: the bytes go to
    // a file made under the new one.
    const std::string bytes = testing_support::FileText(sealed);
    fs::remove(sealed);
    devices_test::WriteBytes(dir / c.storedAs, bytes);
#else
    fs::rename(sealed, dir / c.storedAs);
#endif
    UseDataDirectory(dir.Path());

    std::string stored = c.storedAs;
    DataFile file((stored.substr(0, stored.rfind('.')) + ".*").c_str());
    ASSERT_TRUE(file.Locate());
    EXPECT_EQ(file.Load(), c.loads);
    if (c.loads) {
      EXPECT_EQ(file.Size, static_cast<std::int32_t>(content.size() + 2));
      EXPECT_EQ(file.LineCount(), 3);
    }
  }
}

// ---- Lines: every CR LF pair ends one, nothing else does ----

struct LinesCase {
  const char* label;
  std::string content;
  std::vector<std::string> lines;
};

// The lines of a loaded file, each against the one expected.
void ExpectLines(const DataFile& file, const std::vector<std::string>& lines) {
  ASSERT_EQ(file.LineCount(), static_cast<std::int32_t>(lines.size()));
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(std::string(file.Line(static_cast<std::int32_t>(i))), lines[i]) << "line " << i;
}

TEST(DataFileLoad, SplitsAtEveryCrLfPairAndNowhereElse) {
  const LinesCase cases[] = {
      {"two lines", "A\r\nB\r\n", {"A\r", "B\r"}},
      {"lone CR inside a line", "A\rB\r\n", {"A\rB\r"}},
      {"lone LF inside a line", "A\nB\r\n", {"A\nB\r"}},
      {"LF CR is no pair", "A\n\rB\r\n", {"A\n\rB\r"}},
      {"CR CR LF", "A\r\r\n", {"A\r\r"}},
      {"empty line between", "A\r\n\r\nB\r\n", {"A\r", "\r", "B\r"}},
      {"bytes after the last pair belong to no line", "A\r\nBC", {"A\r"}},
      {"a NUL after the last pair belongs to no line", std::string("A\r\nB\0C", 6), {"A\r"}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string path = WriteSealedFile(dir.Path(), "VDK3md.012", c.content);
    // The expectations assume the check bytes add no pair of their own.
    ASSERT_FALSE(HasLineEndByte(seal::CheckBytes(path, c.content)));
    UseDataDirectory(dir.Path());

    DataFile file("VDK3md.*");
    ASSERT_TRUE(file.Locate());
    ASSERT_TRUE(file.Load());
    ExpectLines(file, c.lines);
    EXPECT_STREQ(file.Line(-1), UnknownCommand);
    EXPECT_STREQ(file.Line(file.LineCount()), UnknownCommand);
    EXPECT_STREQ(file.Line(INT32_MAX), UnknownCommand);
    EXPECT_STREQ(file.Line(INT32_MIN), UnknownCommand);
  }
}

TEST(DataFileLoad, CheckBytesThatAreCrLfEndOneMoreLineOfALoneCr) {
  // Vary four letters of the last line until the check bytes for the content come out as CR LF.
  const std::string name = "VDK3md.012";
  std::string content;
  bool found = false;
  for (int n = 0; n < 26 * 26 * 26 * 26 && !found; ++n) {
    std::string letters = {char('a' + n % 26), char('a' + n / 26 % 26), char('a' + n / 676 % 26),
                           char('a' + n / 17576 % 26)};
    content = "A\r\nB" + letters + "\r\n";
    std::array<char, 2> check = seal::CheckBytes(name, content);
    found = check[0] == '\r' && check[1] == '\n';
  }
  ASSERT_TRUE(found);

  TempDir dir;
  WriteSealedFile(dir.Path(), name, content);
  UseDataDirectory(dir.Path());
  DataFile file("VDK3md.*");
  ASSERT_TRUE(file.Locate());
  ASSERT_TRUE(file.Load());
  ASSERT_EQ(file.LineCount(), 3);
  EXPECT_STREQ(file.Line(0), "A\r");
  EXPECT_EQ(std::string(file.Line(1)), content.substr(3, 6));
  EXPECT_STREQ(file.Line(2), "\r");
}

// A line goes out as text up to its first 0 byte: a NUL inside it would send a fragment without
// its CR. A file with no line at all has nothing to send. Both fail their load, though sealed, and
// the check of the sealing tool refuses them alike.
TEST(DataFileLoad, RefusesASoundFileThatCannotBeSentWhole) {
  const LinesCase cases[] = {
      {"no pair at all", "AB\rC\nD", {}},
      {"no content but the check bytes", "", {}},
      {"a lone CR and a lone LF only", "A\rB\n", {}},
      {"NUL inside the first line", std::string("ME\0TH\r\nB\r\n", 10), {}},
      {"NUL inside a middle line", std::string("A\r\nB\0\r\nC\r\n", 10), {}},
      {"NUL inside the last line", std::string("A\r\nB\0C\r\n", 8), {}},
      {"NUL right before the last CR LF", std::string("A\r\n\0\r\n", 6), {}},
      {"NUL as a whole line", std::string("\0\r\n", 3), {}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string path = WriteSealedFile(dir.Path(), "VDK3md.012", c.content);
    ASSERT_FALSE(HasLineEndByte(seal::CheckBytes(path, c.content)));
    EXPECT_EQ(seal::CheckFile(path).state, seal::CheckState::Unsendable);
    UseDataDirectory(dir.Path());
    DataFile file("VDK3md.*");
    ASSERT_TRUE(file.Locate());
    EXPECT_FALSE(file.Load());
    EXPECT_EQ(file.LineCount(), 0);
    EXPECT_STREQ(file.Line(0), UnknownCommand);
  }
}

// Searches four letters put before `tail` until the check bytes of the content meet `wanted`.
std::string ContentWhoseCheckBytes(const std::string& name, const std::string& head,
                                   const std::string& tail,
                                   const std::function<bool(const std::array<char, 2>&)>& wanted) {
  for (int n = 0; n < 26 * 26 * 26 * 26; ++n) {
    std::string letters = {char('a' + n % 26), char('a' + n / 26 % 26), char('a' + n / 676 % 26),
                           char('a' + n / 17576 % 26)};
    std::string content = head + letters + tail;
    if (wanted(seal::CheckBytes(name, content))) return content;
  }
  return {};
}

TEST(DataFileLoad, CheckBytesHoldingANulOrMakingTheOnlyLineStillLoad) {
  const std::string name = "VDK3md.012";
  // A 0 among the check bytes lies after the last line: nothing of it is ever sent.
  const std::string withNul = ContentWhoseCheckBytes(
      name, "A\r\nB", "\r\n", [](const std::array<char, 2>& check) { return check[1] == '\0'; });
  // Check bytes that are CR LF close the content's only line, which can be sent whole.
  const std::string closedByCheck = ContentWhoseCheckBytes(
      name, "METH ", "", [](const std::array<char, 2>& check) {
        return check[0] == '\r' && check[1] == '\n';
      });
  ASSERT_FALSE(withNul.empty());
  ASSERT_FALSE(closedByCheck.empty());
  const LinesCase cases[] = {
      {"NUL in the check bytes", withNul, {"A\r", withNul.substr(3, 6)}},
      {"check bytes close the only line", closedByCheck, {closedByCheck + "\r"}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    WriteSealedFile(dir.Path(), name, c.content);
    UseDataDirectory(dir.Path());
    DataFile file("VDK3md.*");
    ASSERT_TRUE(file.Locate());
    ASSERT_TRUE(file.Load());
    ExpectLines(file, c.lines);
  }
}

TEST(DataFileLoad, LoadingAgainReleasesTheEarlierLines) {
  TempDir dir;
  std::string path = WriteSealedFile(dir.Path(), "VUXA50md.015", "A\r\nB\r\n");
  UseDataDirectory(dir.Path());
  DataFile file("VUXA50md.*");
  ASSERT_TRUE(file.Locate());
  ASSERT_TRUE(file.Load());
  ASSERT_EQ(file.LineCount(), 2);

  WriteSealedFile(dir.Path(), "VUXA50md.015", "C\r\nD\r\nE\r\n");
  ASSERT_TRUE(file.Load());
  ASSERT_EQ(file.LineCount(), 3);
  EXPECT_STREQ(file.Line(2), "E\r");

  // A failed load leaves no lines behind that point into the released buffer.
  ChangeByte(path, 0);
  EXPECT_FALSE(file.Load());
  EXPECT_EQ(file.LineCount(), 0);
  EXPECT_STREQ(file.Line(0), UnknownCommand);
}

TEST(DataFileLoad, FailsWhenTheLocatedFileHasGone) {
  TempDir dir;
  std::string path = WriteSealedFile(dir.Path(), "VDK3md.012", "A\r\n");
  UseDataDirectory(dir.Path());
  DataFile file("VDK3md.*");
  ASSERT_TRUE(file.Locate());
  fs::remove(path);
  EXPECT_FALSE(file.Load());
  EXPECT_EQ(file.LineCount(), 0);
}

TEST(DataFileLoad, AFileTooLongForA32BitSizeIsRefused) {
  TempDir dir;
  std::string path = WriteSealedFile(dir.Path(), "VDK3md.012", "A\r\n");
  // Sparse: takes no room on disk, but its length does not fit the size field.
  fs::resize_file(path, std::uintmax_t{3} << 30);
  UseDataDirectory(dir.Path());
  DataFile file("VDK3md.*");
  ASSERT_TRUE(file.Locate());
  EXPECT_FALSE(file.Load());
  EXPECT_EQ(file.Size, 0);
  EXPECT_EQ(file.LineCount(), 0);
  EXPECT_EQ(DiagnoseDataFile(MeterVdk3).fault, DataFileFault::TooLarge);
}

TEST(DataFileLoad, AFileAboveTheSizeLimitIsRefusedUnread) {
  struct SizeCase {
    const char* label;
    std::uintmax_t length;  // of the sealed file; 0 keeps it as sealed
    bool sparse;            // grown to `length` after sealing, so its check no longer holds
    bool loads;
  };
  const auto limit = static_cast<std::uintmax_t>(DataFileSizeLimit);
  const SizeCase cases[] = {
      {"sealed, exactly at the limit", limit, false, true},
      {"sealed, one byte above it", limit + 1, false, false},
      {"sparse, 2 GiB", std::uintmax_t{2} << 30, true, false},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // One line that fills the file: the seal adds its two check bytes.
    const std::string content =
        c.sparse ? std::string("A\r\n") : std::string(c.length - 4, 'A') + "\r\n";
    const std::string path = WriteSealedFile(dir.Path(), "VDK3md.012", content);
    if (c.sparse) fs::resize_file(path, c.length);
    ASSERT_EQ(fs::file_size(path), c.length);
    UseDataDirectory(dir.Path());
    DataFile file("VDK3md.*");
    ASSERT_TRUE(file.Locate());
    EXPECT_EQ(file.Load(), c.loads);
    EXPECT_EQ(file.LineCount() > 0, c.loads);
    // The start-up report tells why, by the same limit.
    EXPECT_EQ(DiagnoseDataFile(MeterVdk3).fault,
              c.loads ? DataFileFault::None : DataFileFault::TooLarge);
    // Refused before reading: no buffer of its length was ever taken.
    if (!c.loads) {
      EXPECT_EQ(file.Size, 0);
    }
  }
}

// ---- Replies: first and last line take anything, the others need a leading '0' ----

struct ReplyCase {
  int count;
  int index;
  const char* reply;
  bool accepted;
};

TEST(DataFileReplyAccepted, FirstAndLastLineTakeAnyReplyTheRestNeedALeadingZero) {
  const ReplyCase cases[] = {
      {1, 0, "E>\r\n", true},   {1, 1, "", true},        {1, -1, "", true},
      {2, 0, "E>\r\n", true},   {2, 1, "E>\r\n", true},  {2, 1, "", true},
      {5, 0, "", true},         {5, 0, "E>\r\n", true},  {5, 4, "", true},
      {5, 4, "9>\r\n", true},   {5, -1, "", true},       {5, 5, "", true},
      {5, 99, "x", true},       {5, 1, "0>\r\n", true},  {5, 2, "0", true},
      {5, 3, "01>\r\n", true},  {5, 1, "1>\r\n", false}, {5, 2, "", false},
      {5, 3, " 0>\r\n", false}, {5, 2, "O>\r\n", false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << ", index " << c.index << ", reply \""
                                    << c.reply << "\"");
    TempDir dir;
    std::string content;
    for (int i = 0; i < c.count; ++i) content += "LINE " + std::to_string(i) + "\r\n";
    WriteSealedFile(dir.Path(), "VDK11md.009", content);
    UseDataDirectory(dir.Path());
    DataFile file("VDK11md.*");
    ASSERT_TRUE(file.Locate());
    ASSERT_TRUE(file.Load());
    ASSERT_EQ(file.LineCount(), c.count);
    EXPECT_EQ(file.ReplyAccepted(c.index, c.reply), c.accepted);
  }
}

// ---- Version: the leading number of the extension ----

struct VersionCase {
  const char* folder;  // a sub-folder the file lies in, "" for none
  const char* name;
  std::int32_t version;
};

TEST(DataFileVersion, LeadingNumberOfTheExtensionHeldInThe32BitRange) {
  const VersionCase cases[] = {
      {"", "VDK3md.012", 12},
      {"", "VDK3md.7b", 7},
      {"", "VDK3md.x1", 0},
#ifndef _WIN32
      // Windows takes a dot at the end off a file's name and allows no control character in one.
      {"", "VDK3md.", 0},
#endif
      {"", "VDK3md.000", 0},
      {"", "VDK3md.105", 105},
      {"", "VDK3md.-5", -5},
      {"", "VDK3md.+8", 8},
#ifndef _WIN32
      {"", "VDK3md. \t42", 42},
#endif
      {"", "VDK3md. 42", 42},
      {"", "VDK3md.- 4", 0},
      {"", "VDK3md.012.5", 5},
      {"", "VDK3md.2147483647", INT32_MAX},
      {"", "VDK3md.2147483648", INT32_MAX},
      {"", "VDK3md.99999999999999999999", INT32_MAX},
      {"", "VDK3md.-2147483648", INT32_MIN},
      {"", "VDK3md.-99999999999999999999", INT32_MIN},
      {"v2.9", "VDK3md.x", 0},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path folder = dir.Path() / c.folder;
    fs::create_directories(folder);
    WriteSealedFile(folder, c.name, "A\r\n");
    UseDataDirectory(folder);
    DataFile file("VDK3md.*");
    ASSERT_TRUE(file.Locate());
    EXPECT_EQ(file.Version(), c.version);
  }
}

TEST(DataFileVersion, NothingLocatedGivesZero) {
  DataFile file("VDK3md.*");
  EXPECT_EQ(file.Version(), 0);
  EXPECT_EQ(file.LineCount(), 0);
  EXPECT_STREQ(file.Line(0), UnknownCommand);
}

}  // namespace
