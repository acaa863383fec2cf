/*
 * Tests the two check bytes that seal a method data file, first through the seal functions, then
 * through the quendral-seal tool run as a process, and last on the sample data. Xmodem is a
 * second, independent CRC here: it is first held against fixed values and then serves as the
 * reference for bytes that also cover the file name. The tool tests write files into a temporary
 * folder, seal them, alter some and read exit code and output; one of them also passes a sealed
 * file to DataFile, so that tool and loader are shown to agree.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "DeviceTestSupport.h"
#include "devices/Devices.h"
#include "devices/MethodDataSeal.h"
#include "packaging/Version.h"
#include "system/FileServices.h"
#include "tests/support/FileText.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using devices_test::ChangeByte;
using devices_test::RunSealTool;
using devices_test::WriteBytes;
using testing_support::FileText;
using testing_support::TempDir;
using testing_support::UseDataDirectory;

// CRC-16/XMODEM byte by byte, as published, to hold the check bytes against.
std::uint16_t Xmodem(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (const char byte : bytes) {
    // Each byte enters at the top of the register, since the loop below tests and shifts out the
    // highest bit first.
    crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(byte) << 8);
    // The cast drops the bit shifted out: 0x8000 becomes 0x10000, the XOR gives 0x11021, and
    // 0x1021 is kept.
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Joins the pair high byte first, so 0x31 and 0xC3 give 0x31C3. The casts to unsigned matter:
// where char is signed, 0xC3 would be negative and its sign bits would turn the result into
// 0xFFC3.
std::uint16_t Check(const std::array<char, 2>& bytes) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[0]) << 8) |
                                    static_cast<std::uint8_t>(bytes[1]));
}

// Under a path without a name the stream is the content alone, so the check bytes are the CRC's
// published check values.
TEST(SealCrc, XmodemCheckValues) {
  struct Case {
    const char* content;
    std::uint16_t crc;
  };
  // The empty content shows that the CRC starts at 0 and that nothing is XORed in at the end.
  const Case cases[] = {{"123456789", 0x31C3}, {"abc", 0x9DD6}, {"", 0x0000}};
  for (const Case& c : cases) {
    EXPECT_EQ(Check(seal::CheckBytes("", c.content)), c.crc) << c.content;
    EXPECT_EQ(Xmodem(c.content), c.crc) << c.content;
  }
}

TEST(SealCheckBytes, CoverUpperCasedBaseNameExtensionAsNamedAndContent) {
  const std::string content = "A\r\nB\r\n";
  const std::uint16_t expected = Xmodem("VDK3MD.01a" + content);
  // The dot in "dir.x" must not be taken for the start of the extension, and the folder must stay
  // out of the CRC. The name part is upper-cased, while the 'a' of "01a" stays small.
  std::array<char, 2> check = seal::CheckBytes("/some/dir.x/vdk3Md.01a", content);
  EXPECT_EQ(static_cast<std::uint8_t>(check[0]), expected >> 8);
  EXPECT_EQ(static_cast<std::uint8_t>(check[1]), expected & 0xFF);
  EXPECT_EQ(seal::Sealed("VDK3md.01a", content), content + std::string(check.data(), 2));
  // A CRC that starts at 0 comes out as 0 again when its own value follows the data, high byte
  // first. This fails if the two bytes are swapped, and it holds for a name given in another
  // letter case.
  EXPECT_EQ(Xmodem("VDK3MD.01a" + seal::Sealed("vdk3md.01a", content)), 0);
}

TEST(SealCheckContent, SaysWhatItFound) {
  const std::string name = "VUXA20md.021";
  const std::string sealed = seal::Sealed(name, "A\r\nB\r\nC\r\n");

  seal::CheckResult valid = seal::CheckContent(name, sealed);
  EXPECT_EQ(valid.state, seal::CheckState::Valid);
  EXPECT_EQ(valid.lines, 3);
  EXPECT_EQ(valid.version, 21);
  EXPECT_EQ(seal::DescribeCheck(name, valid), "OK VUXA20md.021: 3 lines, version 21");

  std::string damaged = sealed;
  // Replaces the CR of the first line and keeps the size, so the last two bytes are still the pair
  // stored when the content was sound.
  damaged[1] = '\t';
  seal::CheckResult failed = seal::CheckContent(name, damaged);
  EXPECT_EQ(failed.state, seal::CheckState::CheckFailed);
  // The expected value is computed over the damaged content without its last two bytes; the stored
  // value is those two bytes themselves.
  std::array<char, 2> right = seal::CheckBytes(name, damaged.substr(0, damaged.size() - 2));
  EXPECT_EQ(failed.expected,
            (static_cast<std::uint8_t>(right[0]) << 8) | static_cast<std::uint8_t>(right[1]));
  EXPECT_EQ(failed.stored, (static_cast<std::uint8_t>(sealed[sealed.size() - 2]) << 8) |
                               static_cast<std::uint8_t>(sealed.back()));
  EXPECT_NE(failed.stored, failed.expected);

  // The same bytes fail under another name, because the name is part of what the CRC covers.
  EXPECT_EQ(seal::CheckContent("VDK3md.007", sealed).state, seal::CheckState::CheckFailed);
  // One byte cannot hold a pair of check bytes, so this has a state of its own instead of counting
  // as a mismatch.
  EXPECT_EQ(seal::CheckContent(name, "A").state, seal::CheckState::TooShort);

  TempDir dir;
  seal::CheckResult missing = seal::CheckFile(dir / "absent.012");
  EXPECT_EQ(missing.state, seal::CheckState::Unreadable);
  EXPECT_EQ(missing.error, ENOENT);
}

// Sound check bytes do not make a file the program can send: it refuses these at start-up, and
// the check says so instead of passing them.
TEST(SealCheckContent, FileTheProgramCannotSendFailsTheCheck) {
  struct Case {
    const char* content;
    // The length is given separately because some contents hold a 0 byte, where a plain C string
    // would end: "METH\0OD 1\r\nB\r\n" has 14 bytes but would be cut to 4.
    std::size_t size;
    std::int32_t lines;
    const char* why;
  };
  const Case cases[] = {
      {"METHOD 1", 8, 0, "it holds no line ending in CR LF"},
      {"", 0, 0, "it holds no line ending in CR LF"},
      {"METH\0OD 1\r\nB\r\n", 14, 2, "a line holds a 0 byte"},
      {"A\r\nB\0\r\n", 7, 2, "a line holds a 0 byte"},
  };
  const std::string name = "VDK3md.012";
  for (const Case& c : cases) {
    const std::string content(c.content, c.size);
    SCOPED_TRACE(::testing::PrintToString(content));
    // Sealing right here makes the check bytes correct in each case, so only the content can cause
    // the Unsendable state. Lines are still counted: "METHOD 1" without CR LF gives 0, and a line
    // with a 0 byte counts like another.
    seal::CheckResult result = seal::CheckContent(name, seal::Sealed(name, content));
    EXPECT_EQ(result.state, seal::CheckState::Unsendable);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(seal::DescribeCheck(name, result),
              std::string("FAIL VDK3md.012: check bytes right, but ") + c.why +
                  ", so it cannot be sent to a meter");
  }
  // A 0 byte after the last line, as check bytes may hold, is no line's.
  EXPECT_EQ(seal::CheckContent(name, seal::Sealed(name, std::string("A\r\n\0", 4))).state,
            seal::CheckState::Valid);

  // Such a file is sealed all the same: sealing it again would add a second pair.
  TempDir dir;
  const std::string path = dir / name;
  devices_test::WriteBytes(path, seal::Sealed(name, "METHOD 1"));
  EXPECT_EQ(seal::SealFile(path, false).state, seal::SealState::AlreadySealed);
}

// ---- The quendral-seal tool ----

TEST(SealTool, SealedFileChecksAndLoadsAndIsNotSealedTwice) {
  TempDir dir;
  const std::string path = dir / "VUXA20md.021";
  const std::string content =
      "%!?PRF_BEGIN\r\nMETH 101 COD LR 0-150 mg/l 605nm\r\n%!?PRF_STORE\r\n";
  WriteBytes(path, content);

  devices_test::ToolRun sealed = RunSealTool({path});
  EXPECT_EQ(sealed.exitCode, 0) << sealed.output;
  EXPECT_EQ(FileText(path), seal::Sealed(path, content));

  devices_test::ToolRun check = RunSealTool({"--check", path});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_EQ(check.output, "OK " + path + ": 3 lines, version 21\n");

  // The tool's check bytes satisfy the loader's own bitwise check.
  UseDataDirectory(dir.Path());
  DataFile file("VUXA20md.*");
  // Locate has to come first, since it sets the Path of the file that Load reads.
  ASSERT_TRUE(file.Locate());
  EXPECT_TRUE(file.Load());
  EXPECT_EQ(file.LineCount(), 3);

  devices_test::ToolRun again = RunSealTool({path});
  EXPECT_NE(again.exitCode, 0);
  EXPECT_NE(again.output.find("already sealed"), std::string::npos) << again.output;
  // The refusal must leave the file untouched, with one pair of check bytes after the content.
  EXPECT_EQ(FileText(path).size(), content.size() + 2);

  devices_test::ToolRun forced = RunSealTool({"--force", path});
  EXPECT_EQ(forced.exitCode, 0) << forced.output;
  // Forcing treats the earlier pair as content and appends another, hence two pairs or four bytes
  // more than the bare content.
  EXPECT_EQ(FileText(path).size(), content.size() + 4);
}

TEST(SealTool, CheckReportsDamagedRenamedAndMissingFiles) {
  TempDir dir;
  const std::string good = dir / "VDK3md.012";
  const std::string damaged = dir / "VDK11md.009";
  const std::string renamed = dir / "VDKOMXmd.005";
  WriteBytes(good, "A\r\n");
  WriteBytes(damaged, "A\r\nB\r\n");
  WriteBytes(dir / "VDKOMXmd.004", "C\r\n");
  // All three files are sealed in one run, and this must succeed before two of them are spoiled
  // below; otherwise their failures would prove nothing.
  ASSERT_EQ(RunSealTool({good, damaged, dir / "VDKOMXmd.004"}).exitCode, 0);
  ChangeByte(damaged, 0);
  // The bytes stay as sealed for extension 004, but the check now computes with 005 and must fail.
  fs::rename(dir / "VDKOMXmd.004", renamed);
  const std::string missing = dir / "VUXA50md.015";

  struct Case {
    std::string path;
    bool ok;
    std::string says;
  };
  const Case cases[] = {
      {good, true, "OK " + good + ": 1 lines, version 12"},
      {damaged, false, "FAIL " + damaged + ": check bytes"},
      {renamed, false, "FAIL " + renamed + ": check bytes"},
      {missing, false, "FAIL " + missing + ": cannot be read: No such file"},
  };
  for (const Case& c : cases) {
    devices_test::ToolRun run = RunSealTool({"--check", c.path});
    EXPECT_EQ(run.exitCode == 0, c.ok) << run.output;
    // Finding the text at position 0 means the output begins with it. The rest, such as the check
    // byte values, is left open.
    EXPECT_EQ(run.output.rfind(c.says, 0), 0u) << run.output;
  }

  devices_test::ToolRun all = RunSealTool({"--check", good, damaged});
  // One bad file decides the exit code of the whole run, yet the good file's line must still be
  // printed.
  EXPECT_EQ(all.exitCode, 1);
  EXPECT_NE(all.output.find("OK " + good), std::string::npos) << all.output;
  EXPECT_NE(all.output.find("FAIL " + damaged), std::string::npos) << all.output;
}

TEST(SealTool, HelpVersionAndWrongUsage) {
  struct Case {
    std::vector<std::string> arguments;
    // The codes are kept apart: 0 for help and version, 2 for wrong usage, whereas a failed check
    // gives 1.
    int exitCode;
    std::string begins;  // how its output begins
  };
  const std::string version = std::string("quendral-seal ") + quendral_version::Version + " (" +
                              quendral_version::ProgramDate + "), package " +
                              quendral_version::PackageVersion + " of " +
                              quendral_version::ReleaseDate + "\n";
  const Case cases[] = {
      {{"--help"}, 0, "Usage: quendral-seal [--force] FILE...\n"},
      {{"-h"}, 0, "Usage: quendral-seal [--force] FILE...\n"},
      {{"--version"}, 0, version},
      {{"-V"}, 0, version},
      {{}, 2, "Usage: "},
      {{"--check"}, 2, "Usage: "},
      {{"--bogus", "x"}, 2, "quendral-seal: unknown option --bogus\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    const devices_test::ToolRun run = RunSealTool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output.rfind(c.begins, 0), 0u) << run.output;
  }
  const devices_test::ToolRun help = RunSealTool({"--help"});
  EXPECT_NE(help.output.find("--check"), std::string::npos);
  EXPECT_NE(help.output.find("--force"), std::string::npos);
  EXPECT_NE(help.output.find("--version"), std::string::npos);
}

// ---- The sample files of the source tree ----

bool IsReservedCommand(const std::string& line) {
  // Lines come with their CR but without LF. "MAID\r" is caught by the whole-line comparison and
  // "MAID 1\r" by the prefix with its space, while "MAIDS\r" matches neither.
  return line == "Hallo\r" || line == "MAID\r" || line == "CLOC\r" || line == "%!?PRF_ENDE\r" ||
         line.rfind("MAID ", 0) == 0 || line.rfind("%!?SET_MAID ", 0) == 0;
}

TEST(SampleData, SixSoundFilesInTheSamplesFolder) {
  UseDataDirectory(QUENDRAL_SAMPLE_DATA_DIR);
  ASSERT_TRUE(LocateDataFiles());
  ASSERT_TRUE(LoadDataFiles());
  // Listed in the order of the kinds, as the index is the distance from FirstModelKind:
  // MeterVuxa20 is at 3 and expects 21. A changed sample version must be changed here too.
  const std::int32_t versions[] = {12, 9, 4, 21, 15, 3};
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind) {
    SCOPED_TRACE(DataFileOf(kind)->Path);
    EXPECT_EQ(DataVersion(kind), versions[kind - FirstModelKind]);
    EXPECT_GE(CommandCount(kind), 12);
    // No sample may hold more commands than the one for MeterVuxa300.
    EXPECT_LE(CommandCount(kind), CommandCount(MeterVuxa300));
    EXPECT_EQ(std::string(CommandLine(kind, 0)), "%!?PRF_BEGIN\r");
    for (std::int32_t i = 0; i < CommandCount(kind); ++i) {
      std::string line = CommandLine(kind, i);
      EXPECT_FALSE(IsReservedCommand(line)) << line;
      EXPECT_GT(line.size(), 1u) << "line " << i;
      // The first CR must be the last character, which rules out both a missing CR and a second
      // one inside the line.
      EXPECT_EQ(line.find('\r'), line.size() - 1) << "line " << i;
    }
  }
}

// The built program's folder is where it looks for real method data when started without an
// argument: no sample may be put there by the build.
TEST(SampleData, NoneBesideTheBuiltProgram) {
  for (const char* pattern :
       {"VDK3md.*", "VDK11md.*", "VDKOMXmd.*", "VUXA20md.*", "VUXA50md.*", "VUXA300MD.*"}) {
    platform::DirectorySearch search(QUENDRAL_BIN_DIR, pattern);
    std::string name;
    EXPECT_FALSE(search.Next(name)) << QUENDRAL_BIN_DIR << "/" << name;
    // A folder that cannot be read also yields no name, so without this check a wrong path would
    // let the test pass.
    EXPECT_EQ(search.Error(), 0) << QUENDRAL_BIN_DIR;
  }
}

}  // namespace
