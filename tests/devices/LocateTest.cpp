#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "devices/Devices.h"
#include "system/FileServices.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using devices_test::ChangeByte;
using devices_test::UseArguments;
using testing_support::TempDir;
using testing_support::UseDataDirectory;
using testing_support::WriteSealedFile;
using testing_support::WriteSixSealedFiles;

// ---- Which entries count as the model's file ----

enum class Entry { File, Directory, LinkToFile, LinkToDirectory, DanglingLink, Pipe };

struct EntryToMake {
  const char* name;
  Entry kind;
};

void Make(const fs::path& dir, const EntryToMake& entry) {
  const fs::path path = dir / entry.name;
  switch (entry.kind) {
    case Entry::File:
      WriteSealedFile(dir, entry.name, "A\r\n");
      break;
    case Entry::Directory:
      fs::create_directory(path);
      break;
    case Entry::LinkToFile:
      fs::create_directories(dir / "elsewhere");
      // Sealed under the link's name: the check goes by the name the file is found under.
      WriteSealedFile(dir / "elsewhere", entry.name, "A\r\n");
      fs::create_symlink(fs::path("elsewhere") / entry.name, path);
      break;
    case Entry::LinkToDirectory:
      fs::create_directories(dir / "elsewhere");
      fs::create_directory_symlink("elsewhere", path);
      break;
    case Entry::DanglingLink:
      fs::create_symlink("nothing-here", path);
      break;
    case Entry::Pipe:
#ifdef _WIN32
      FAIL() << "no FIFO can stand in a folder on Windows";
#else
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
#endif
      break;
  }
}

// A file's path as the data files give it: the folder as given, then its name. On Windows the
// folder from the system has '\' between its parts, and the name is joined with '/'.
std::string Joined(const fs::path& folder, const std::string& name) {
#ifdef _WIN32
  return folder.string() + "/" + name;
#else
  return (folder / name).string();
#endif
}

struct LocateCase {
  const char* label;
  std::vector<EntryToMake> entries;
  const char* found;  // name Path ends in, nullptr when Locate fails
};

TEST(DataFileLocate, CountsExactlyOneRegularFileMatchingThePatternInAnyCase) {
  const LocateCase cases[] = {
      {"exact name", {{"VDK3md.012", Entry::File}}, "VDK3md.012"},
      {"other letter case", {{"vdk3MD.012", Entry::File}}, "vdk3MD.012"},
#ifndef _WIN32
      // Windows takes a dot at the end off a file's name.
      {"empty extension", {{"VDK3md.", Entry::File}}, "VDK3md."},
#endif
      {"nothing there", {}, nullptr},
      {"two versions side by side",
       {{"VDK3md.012", Entry::File}, {"VDK3md.013", Entry::File}},
       nullptr},
#ifndef _WIN32
      // One file on Windows, whose names ignore the letter case.
      {"same version in two cases",
       {{"VDK3md.012", Entry::File}, {"vdk3md.012", Entry::File}},
       nullptr},
#endif
      {"a matching directory is passed over",
       {{"VDK3md.013", Entry::Directory}, {"VDK3md.012", Entry::File}},
       "VDK3md.012"},
      {"only a matching directory", {{"VDK3md.013", Entry::Directory}}, nullptr},
#ifndef _WIN32
      // Symbolic links need a privilege on Windows that a user seldom has, and it has no FIFOs.
      {"link to a regular file counts", {{"VDK3md.014", Entry::LinkToFile}}, "VDK3md.014"},
      {"link to a directory", {{"VDK3md.014", Entry::LinkToDirectory}}, nullptr},
      {"dangling link", {{"VDK3md.014", Entry::DanglingLink}}, nullptr},
      {"pipe", {{"VDK3md.014", Entry::Pipe}}, nullptr},
#endif
      {"hidden file", {{".VDK3md.012", Entry::File}}, nullptr},
      {"no dot after the name part",
       {{"VDK3md", Entry::File}, {"VDK3md012", Entry::File}},
       nullptr},
      {"longer name part", {{"VDK3mdX.012", Entry::File}, {"XVDK3md.012", Entry::File}}, nullptr},
      {"another model beside it",
       {{"VDK3md.012", Entry::File}, {"VDK11md.012", Entry::File}},
       "VDK3md.012"},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const EntryToMake& entry : c.entries) Make(dir.Path(), entry);
    UseDataDirectory(dir.Path());
    DataFile file("VDK3md.*");
    EXPECT_EQ(file.Locate(), c.found != nullptr);
    if (c.found) {
      EXPECT_EQ(std::string(file.Path), Joined(dir.Path(), c.found));
      EXPECT_TRUE(file.Load());
    } else if (c.entries.size() < 2) {
      EXPECT_STREQ(file.Path, "");
    }
  }
}

TEST(DirectorySearch, PassesOverHiddenEntriesEvenWhenThePatternWouldTakeThem) {
  TempDir dir;
  WriteSealedFile(dir.Path(), ".hiddenmd.012", "A\r\n");
  WriteSealedFile(dir.Path(), "shownmd.012", "A\r\n");
  platform::DirectorySearch search(dir.Path().string(), "*md.*");
  std::string name;
  ASSERT_TRUE(search.Next(name));
  EXPECT_EQ(name, "shownmd.012");
  EXPECT_FALSE(search.Next(name));
  EXPECT_EQ(search.Error(), 0);
}

TEST(DirectorySearch, AMissingFolderFindsNothingAndSaysWhy) {
  TempDir dir;
  platform::DirectorySearch search((dir.Path() / "absent").string(), "*");
  std::string name;
  EXPECT_FALSE(search.Next(name));
  EXPECT_EQ(search.Error(), ENOENT);
}

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(DirectorySearch, WildcardsIgnoreLetterCase) {
  const WildcardCase cases[] = {
      {"VDK3md.*", "vdk3MD.012", true},
      {"VDK3md.*", "VDK3md.", true},
      {"VDK3md.*", "VDK3md", false},
      {"VDK3md.*", "VDK3md.0.1", true},
      {"VDK3md.*", "VDK3mdd.0", false},
      {"*md.*", "a.md.b", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
  };
  for (const WildcardCase& c : cases)
    EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.matches)
        << c.pattern << " against " << c.name;
}

// ---- The base directory from the command line ----

std::string ProgramFolder() {
  std::string folder = fs::canonical(QUENDRAL_TEST_BINARY_DIR).string();
#ifdef _WIN32
  std::replace(folder.begin(), folder.end(), '\\', '/');  // as the program's folder is given
#endif
  return folder + "/";
}

struct BaseCase {
  std::vector<std::string> arguments;
  std::string base;  // "<program>" for the program's own folder
};

TEST(DataBaseDirectory, OneArgumentGivesItsFolderPartOtherwiseTheProgramFolder) {
  // Without an argument the XDG data folders come after the program's own: none holds a file.
  testing_support::TempDir empty;
  testing_support::EnvironmentVariable dataHome("XDG_DATA_HOME", empty.Path().string());
  testing_support::EnvironmentVariable dataDirs("XDG_DATA_DIRS", empty.Path().string());
  const BaseCase cases[] = {
      {{}, "<program>"},
      {{"/data/methods/VDK3md.012"}, "/data/methods/"},
      {{"/data/methods"}, "/data/"},
      {{"/data/methods/"}, "/data/methods/"},
      {{"methods/x"}, "methods/"},
      {{"methods"}, ""},
      {{""}, ""},
      {{"C:\\Quendral\\data\\Quendral.exe"}, "C:\\Quendral\\data\\"},
      {{"a\\b/c"}, "a\\b/"},
      {{"a/b\\c"}, "a/b\\"},
      {{"/data/back\\slash/VDK3md.012"}, "/data/back\\slash/"},
      {{"\\"}, "\\"},
      {{"/x/", "/y/"}, "<program>"},
      {{"/x/", "/y/", "/z/"}, "<program>"},
  };
  for (const BaseCase& c : cases) {
    UseArguments(c.arguments);
    const std::string expected = c.base == "<program>" ? ProgramFolder() : c.base;
    EXPECT_EQ(DataBaseDirectory(), expected)
        << c.arguments.size() << " argument(s)" << (c.arguments.empty() ? "" : ", first ")
        << (c.arguments.empty() ? "" : c.arguments[0]);
  }
  const char* nothing[] = {nullptr};
  platform::SetCommandLine(0, nothing);
  EXPECT_EQ(DataBaseDirectory(), ProgramFolder());
}

TEST(ProgramDirectory, IsTheFolderOfTheRunningBinary) {
  EXPECT_EQ(platform::ProgramDirectory(), ProgramFolder());
}

struct ArgumentCase {
  const char* label;
  std::string argument;  // "<dir>" stands for the test's folder
  std::string path;      // the file's path once found, "" when none is
};

std::string Expand(std::string text, const std::string& dir) {
  const std::string token = "<dir>";
  std::size_t at = text.find(token);
  if (at != std::string::npos) text.replace(at, token.size(), dir);
  return text;
}

std::string WithBackslashes(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

TEST(DataFileLocate, SearchesTheFolderTheArgumentNames) {
  TempDir dir;
  fs::create_directories(dir.Path() / "sub");
  WriteSealedFile(dir.Path(), "VDK3md.012", "A\r\n");
  // A '\\' is part of a folder's name here (on Windows a separator); only the last separator of
  // either kind cuts.
  fs::create_directories(dir.Path() / "back\\slash");
  WriteSealedFile(dir.Path() / "back\\slash", "VDK3md.013", "A\r\n");
  fs::create_directories(dir.Path() / "odd\\");
  WriteSealedFile(dir.Path() / "odd\\", "VDK3md.014", "A\r\n");
  const std::string folder = dir.Path().string();
  const ArgumentCase cases[] = {
      {"a file in the folder", "<dir>/Quendral.exe", "<dir>/VDK3md.012"},
      {"the folder with a closing separator", "<dir>/", "<dir>/VDK3md.012"},
      {"a sub-folder without closing separator: its parent", "<dir>/sub", "<dir>/VDK3md.012"},
      {"the sub-folder with closing separator", "<dir>/sub/", ""},
      {"the folder without closing separator: its parent", "<dir>", ""},
      {"a folder with a backslash in its name", "<dir>/back\\slash/Quendral.exe",
       "<dir>/back\\slash/VDK3md.013"},
      {"the same folder without closing separator: cut at its backslash", "<dir>/back\\slash",
       ""},
#ifdef _WIN32
      {"a backslash is the last separator", "<dir>/odd\\Quendral.exe", "<dir>/odd\\VDK3md.014"},
#else
      {"a backslash is the last separator", "<dir>/odd\\Quendral.exe", "<dir>/odd\\/VDK3md.014"},
#endif
#ifdef _WIN32
      // There a '\\' separates folders as '/' does.
      {"backslashes only", WithBackslashes(folder) + "\\Quendral.exe",
       WithBackslashes(folder) + "\\VDK3md.012"},
#else
      {"backslashes only", WithBackslashes(folder) + "\\Quendral.exe", ""},
#endif
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.label);
    UseArguments({Expand(c.argument, folder)});
    DataFile file("VDK3md.*");
    EXPECT_EQ(file.Locate(), !c.path.empty());
    if (!c.path.empty()) {
      EXPECT_EQ(std::string(file.Path), Expand(c.path, folder));
      EXPECT_TRUE(file.Load()) << "sealed under the name it is found by";
    }
  }
}

TEST(DataFileLocate, AnArgumentWithoutSeparatorSearchesTheCurrentFolder) {
  TempDir dir;
  WriteSealedFile(dir.Path(), "VDK3md.012", "A\r\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  UseArguments({"Quendral.exe"});
  DataFile file("VDK3md.*");
  bool located = file.Locate();
  bool loaded = located && file.Load();
  fs::current_path(before);
  EXPECT_TRUE(located);
  EXPECT_STREQ(file.Path, "VDK3md.012");
  EXPECT_TRUE(loaded);
}

// ---- Paths that would not fit in the 260-byte fields ----

// A folder under base whose path, with its closing '/', is exactly length characters long.
fs::path FolderOfLength(const fs::path& base, std::size_t length) {
  std::string path = base.string();
  // Added as pieces "/ddd..." of 2 to 101 characters; the closing '/' is not part of the folder.
  std::size_t missing = length - 1 - path.size();
  while (missing > 0) {
    std::size_t piece = missing <= 101 ? missing : (missing == 102 ? 50 : 101);
    path += "/" + std::string(piece - 1, 'd');
    missing -= piece;
  }
  fs::create_directories(path);
  EXPECT_EQ(path.size() + 1, length);
  return path;
}

struct LengthCase {
  std::size_t folderLength;  // with the closing '/'
  const char* name;
  bool found;
};

TEST(DataFileLocate, APathThatWouldNotFitFailsAndLeavesPathAsItWas) {
  // The pattern "VDK3md.*" has 8 characters, so a folder of 251 is the longest it fits after.
  const LengthCase cases[] = {
      {251, "VDK3md.0", true},    // 259 characters: fits with its 0 byte
      {251, "VDK3md.01", false},  // 260: one too many
      {251, "VDK3md.0123456789", false},
      {252, "VDK3md.0", false},  // the search pattern itself does not fit
      {240, "VDK3md.0123456789", true},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.folderLength << " + " << c.name);
    TempDir dir;
    ASSERT_LT(dir.Path().string().size() + 2, c.folderLength);
    fs::path folder = FolderOfLength(dir.Path(), c.folderLength);
    WriteSealedFile(folder, c.name, "A\r\n");
    UseDataDirectory(folder);
    DataFile file("VDK3md.*");
    EXPECT_EQ(file.Locate(), c.found);
    if (c.found) {
      EXPECT_EQ(std::string(file.Path), Joined(folder, c.name));
      EXPECT_TRUE(file.Load());
    } else {
      EXPECT_STREQ(file.Path, "");
    }
  }
}

TEST(DataFileLocate, AHugeArgumentFailsWithoutHarm) {
  UseArguments({std::string(5000, 'x') + "/" + std::string(300, 'y') + "/file"});
  DataFile file("VDK3md.*");
  EXPECT_FALSE(file.Locate());
  EXPECT_STREQ(file.Path, "");
}

// ---- The six model objects ----

// Line n of a content, with its CR and without its LF.
std::string LineOf(const std::string& content, int n) {
  std::size_t begin = 0;
  for (int i = 0; i < n; ++i) begin = content.find("\r\n", begin) + 2;
  return content.substr(begin, content.find("\r\n", begin) + 1 - begin);
}

std::string FolderOf(const DataFile* file) {
  return fs::path(file->Path).parent_path().string();
}

TEST(LocateDataFiles, StopsAtTheFirstModelNotFoundAndLeavesTheLaterOnesAlone) {
  TempDir first;
  WriteSixSealedFiles(first.Path(), "012");
  UseDataDirectory(first.Path());
  ASSERT_TRUE(LocateDataFiles());
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind)
    EXPECT_EQ(FolderOf(DataFileOf(kind)), first.Path().string()) << int(kind);

  // Two versions of kind 6 side by side.
  TempDir second;
  WriteSixSealedFiles(second.Path(), "013");
  WriteSealedFile(second.Path(), "vdk11md.014", "A\r\n");
  UseDataDirectory(second.Path());
  EXPECT_FALSE(LocateDataFiles());
  EXPECT_EQ(std::string(DataFileOf(MeterVdk3)->Path), Joined(second.Path(), "VDK3md.013"));
  for (MeterKind kind = MeterVdkOmx; kind <= LastModelKind; ++kind)
    EXPECT_EQ(FolderOf(DataFileOf(kind)), first.Path().string()) << int(kind);

  // Kind 9 missing: 5 to 8 are found, 10 is not searched.
  TempDir third;
  WriteSixSealedFiles(third.Path(), "014");
  fs::remove(third.Path() / "VUXA50md.014");
  UseDataDirectory(third.Path());
  EXPECT_FALSE(LocateDataFiles());
  for (MeterKind kind = FirstModelKind; kind <= MeterVuxa20; ++kind)
    EXPECT_EQ(FolderOf(DataFileOf(kind)), third.Path().string()) << int(kind);
  EXPECT_EQ(FolderOf(DataFileOf(MeterVuxa300)), first.Path().string());
}

TEST(LoadDataFiles, LoadsAllSixAndStopsAtTheFirstCorruptOne) {
  TempDir first;
  WriteSixSealedFiles(first.Path(), "012");
  UseDataDirectory(first.Path());
  ASSERT_TRUE(LocateDataFiles());
  ASSERT_TRUE(LoadDataFiles());
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind) {
    EXPECT_EQ(DataVersion(kind), 12);
    EXPECT_EQ(CommandCount(kind), 3);
    EXPECT_EQ(std::string(CommandLine(kind, 0)), "%!?PRF_BEGIN\r");
    EXPECT_EQ(std::string(CommandLine(kind, 1)),
              LineOf(testing_support::DefaultMethodContent(kind), 1));
    EXPECT_STREQ(CommandLine(kind, 3), "Unknown Command\r");
    EXPECT_TRUE(ReplyAccepted(kind, 0, "E"));
    EXPECT_FALSE(ReplyAccepted(kind, 1, "E"));
    EXPECT_TRUE(ReplyAccepted(kind, 1, "0"));
  }

  // Kind 7 corrupt: kinds 5 and 6 take the new files, 8 to 10 keep what they had.
  TempDir second;
  std::vector<std::string> contents(6);
  contents[MeterVdk11 - FirstModelKind] = "A\r\nB\r\nC\r\nD\r\n";
  contents[MeterVuxa20 - FirstModelKind] = "A\r\nB\r\nC\r\nD\r\nE\r\n";
  WriteSixSealedFiles(second.Path(), "007", contents);
  ChangeByte((second.Path() / "VDKOMXmd.007").string(), 3);
  UseDataDirectory(second.Path());
  ASSERT_TRUE(LocateDataFiles());
  EXPECT_FALSE(LoadDataFiles());
  EXPECT_EQ(DataVersion(MeterVdk3), 7);
  EXPECT_EQ(CommandCount(MeterVdk11), 4);
  EXPECT_EQ(CommandCount(MeterVdkOmx), 0);
  EXPECT_EQ(CommandCount(MeterVuxa20), 3);
  EXPECT_EQ(std::string(CommandLine(MeterVuxa20, 2)), "%!?PRF_STORE\r");
}

}  // namespace
