// The file services on Windows: the program's own folder, a folder's files by a case-blind
// pattern, files opened only when they are files, their bytes exactly as stored; and the error
// names. Real files in a folder of the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "system/FileServices.h"
#include "system/SystemError.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

void Write(const fs::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

TEST(FileServicesWindows, TheProgramsFolderIsTheExecutablesWithForwardSlashes) {
  char own[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameA(nullptr, own, sizeof own), 0u);
  std::string expected = own;
  std::replace(expected.begin(), expected.end(), '\\', '/');
  expected.erase(expected.rfind('/') + 1);
  EXPECT_EQ(platform::ProgramDirectory(), expected);
  EXPECT_EQ(platform::ProgramDirectory().back(), '/');
}

TEST(FileServicesWindows, TheHomeFolderIsTheUsersProfile) {
  testing_support::EnvironmentVariable profile("USERPROFILE", std::string("C:\\Users\\ana"));
  EXPECT_EQ(platform::HomeDirectory(), "C:/Users/ana");
  testing_support::EnvironmentVariable none("USERPROFILE", std::nullopt);
  testing_support::EnvironmentVariable drive("HOMEDRIVE", std::string("D:"));
  testing_support::EnvironmentVariable path("HOMEPATH", std::string("\\Home\\ana"));
  EXPECT_EQ(platform::HomeDirectory(), "D:/Home/ana");
}

TEST(FileServicesWindows, ASearchFindsTheMatchingFilesOnlyInAnyLetterCase) {
  TempDir dir;
  Write(dir.Path() / "VDK3md.012", "A\r\n");
  Write(dir.Path() / "vdk3MD.013", "A\r\n");
  Write(dir.Path() / ".VDK3md.014", "hidden\r\n");
  Write(dir.Path() / "VDK11md.009", "another model\r\n");
  fs::create_directory(dir.Path() / "VDK3md.015");  // a folder of a matching name
  std::set<std::string> found;
  platform::DirectorySearch search(dir.Path().string(), "VDK3md.*");
  std::string name;
  while (search.Next(name)) found.insert(name);
  EXPECT_EQ(search.Error(), 0);
  EXPECT_EQ(found, (std::set<std::string>{"VDK3md.012", "vdk3MD.013"}));

  // A folder that is missing, or a file given as the folder, says so.
  platform::DirectorySearch missing((dir.Path() / "none").string(), "*");
  EXPECT_FALSE(missing.Next(name));
  EXPECT_EQ(missing.Error(), ENOENT);
  platform::DirectorySearch file((dir.Path() / "VDK3md.012").string(), "*");
  EXPECT_FALSE(file.Next(name));
  EXPECT_EQ(file.Error(), ENOTDIR);
}

TEST(FileServicesWindows, FilesAreReadAndAppendedAsBytesAndOnlyWhenTheyAreFiles) {
  TempDir dir;
  // CR LF, a lone LF, a lone CR, a NUL and Ctrl-Z (which the runtime's text mode takes for the end)
  // all come back as they are.
  const std::string bytes("line\r\nnext\nlast\rx\0y\x1az", 20);
  const fs::path path = dir.Path() / "VDK3md.012";
  Write(path, bytes);
  std::string text;
  int error = 0;
  ASSERT_TRUE(platform::ReadWholeFile(path.string().c_str(), text, &error)) << error;
  EXPECT_EQ(text, bytes);

  platform::ReadOnlyFile file;
  ASSERT_TRUE(file.Open(path.string().c_str()));
  EXPECT_EQ(file.Length(), static_cast<std::int64_t>(bytes.size()));
  char buffer[64] = {};
  EXPECT_FALSE(file.ReadExactly(buffer, bytes.size() + 1));  // one more than there is
  EXPECT_EQ(file.Error(), 0);
  file.Close();

  ASSERT_TRUE(platform::AppendToFile(path.string().c_str(), "\r\nmore\n", 7, &error)) << error;
  EXPECT_EQ(testing_support::FileText(path.string()), bytes + "\r\nmore\n");

  // Not a file: a folder, a device's name (in any folder, with any extension), nothing at all;
  // while a name that only begins like a device's is a file like any other.
  Write(dir.Path() / "COM10.txt", "x");
  EXPECT_TRUE(platform::ReadWholeFile((dir.Path() / "COM10.txt").string().c_str(), text, &error));
  Write(dir.Path() / "console", "x");
  EXPECT_TRUE(platform::ReadWholeFile((dir.Path() / "console").string().c_str(), text, &error));
  fs::create_directory(dir.Path() / "a-folder");
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {(dir.Path() / "a-folder").string(), EISDIR},
      {"NUL", EINVAL},
      {"com1", EINVAL},
      {(dir.Path() / "aux.txt").string(), EINVAL},
      {(dir.Path() / "Con").string(), EINVAL},
      {(dir.Path() / "none").string(), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    error = 0;
    EXPECT_EQ(platform::OpenRegularFile(c.path.c_str(), _O_RDONLY, &error), -1);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(platform::AppendToFile(c.path.c_str(), "x", 1, &error));
  }
}

TEST(FileServicesWindows, DescriptorsLeftAreTheRuntimesLimitLessThoseOpen) {
  const int before = platform::FreeDescriptors();
  EXPECT_GT(before, 0);
  TempDir dir;
  Write(dir.Path() / "f", "x");
  int error = 0;
  const int fd = platform::OpenRegularFile((dir.Path() / "f").string().c_str(), _O_RDONLY, &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(platform::FreeDescriptors(), before - 1);
  ::_close(fd);
  EXPECT_EQ(platform::FreeDescriptors(), before);
}

TEST(SystemErrorWindows, ErrorsAreNamedAsOnLinux) {
  EXPECT_EQ(platform::ErrorName(ENOENT), "ENOENT");
  EXPECT_EQ(platform::ErrorName(EACCES), "EACCES");
  EXPECT_EQ(platform::ErrorName(EBUSY), "EBUSY");
  EXPECT_EQ(platform::ErrorName(4000), "errno 4000");
  const std::string text = platform::SystemErrorText(EACCES);
  EXPECT_EQ(text.substr(text.size() - 9), " (EACCES)") << text;
  EXPECT_GT(text.size(), 9u) << text;
}

}  // namespace
