// Where the method data files are looked for without an argument: the program's own folder when
// it holds one, else the XDG data folders in order. Real folders; the environment set per case.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "devices/Devices.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/Replaced.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using devices_test::UseArguments;
using testing_support::EnvironmentVariable;
using testing_support::Replaced;
using testing_support::TempDir;
using testing_support::WriteSealedFile;
using testing_support::WriteSixSealedFiles;

// The result is compared as text with the folders the program reports, so it needs the resolved
// path and the closing slash. fs::canonical throws if the folder does not exist.
std::string OwnFolder() {
  return fs::canonical(QUENDRAL_TEST_BINARY_DIR).string() + "/";
}

// Method data put beside the test program for one case, removed again with the object.
class FilesBesideTheProgram {
 public:
  // The file goes into the real folder of the test program, which all cases share, and not into a
  // case's TempDir. One left behind would make later cases choose the program's own folder.
  explicit FilesBesideTheProgram(bool wanted) {
    if (wanted) written_ = WriteSealedFile(OwnFolder(), "VUXA20md.031", "A\r\n");
  }
  ~FilesBesideTheProgram() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!written_.empty()) fs::remove(written_, ignored);
  }
  // A copy would remove the file as soon as either object went, while the other still counted on
  // it.
  FilesBesideTheProgram(const FilesBesideTheProgram&) = delete;
  FilesBesideTheProgram& operator=(const FilesBesideTheProgram&) = delete;

 private:
  // Path of the file written, empty when none was wanted; the destructor then removes nothing.
  std::string written_;
};

// What a folder of the case holds.
enum class Holds { Missing, Empty, OneModel, SixModels, ModelTwice, OnlyOthers, IsAFile };

// Makes one folder of a case. Parent folders are created as needed, so a nested name such as
// "user/.local/share/quendral" works on an empty TempDir.
void Fill(const fs::path& folder, Holds holds) {
  switch (holds) {
    case Holds::Missing:
      return;
    case Holds::IsAFile:
      // Just the parent is made, since the last part of the path has to be a plain file.
      fs::create_directories(folder.parent_path());
      devices_test::WriteBytes(folder.string(), "not a folder");
      return;
    case Holds::Empty:
      fs::create_directories(folder);
      return;
    case Holds::OneModel:
      fs::create_directories(folder);
      WriteSealedFile(folder, "VDK3md.012", "A\r\n");
      return;
    case Holds::SixModels:
      fs::create_directories(folder);
      WriteSixSealedFiles(folder);
      return;
    case Holds::ModelTwice:
      fs::create_directories(folder);
      WriteSixSealedFiles(folder);
      // Differs from the VDK3md.012 of the six in letter case and in version, so both files stay
      // and both count for the same model.
      WriteSealedFile(folder, "vdk3md.013", "A\r\n");
      return;
    case Holds::OnlyOthers:
      // A hidden copy, a file of no model, and the samples a level further down.
      fs::create_directories(folder);
      WriteSealedFile(folder, ".VDK3md.012", "A\r\n");
      WriteSealedFile(folder, "README.txt", "A\r\n");
      fs::create_directories(folder / "samples");
      WriteSixSealedFiles(folder / "samples");
      return;
  }
}

// One arrangement of folders and variables with the choice expected from it. An XDG variable given
// as std::nullopt is unset, which is a different case from an empty one.
struct FolderCase {
  const char* label;
  bool own;                              // a method data file beside the program
  std::optional<std::string> dataHome;   // XDG_DATA_HOME; "<x>" stands for the case's folder
  std::optional<std::string> dataDirs;   // XDG_DATA_DIRS, likewise
  std::map<std::string, Holds> folders;  // under the case's folder: what each holds
  std::string chosen;                    // under the case's folder, "<own>" for the program's
  // False when the program's own folder is named as the last resort without holding a method data
  // file.
  bool found;
  // Every folder looked at before the chosen one, with why it was passed over.
  std::vector<std::pair<std::string, std::string>> passedOver;
};

// Turns a case's short name into the full path expected: "d1/quendral" under root "/tmp/a" becomes
// "/tmp/a/d1/quendral/".
std::string FolderOf(const std::string& token, const std::string& root) {
  return token == "<own>" ? OwnFolder() : root + "/" + token + "/";
}

// The reasons are compared word for word with those the program gives, so a change of its wording
// has to be made here too.
const char* const NoFile = "holds no method data file";
const char* const Absent = "does not exist";

TEST(DataFolderChoice, TakesTheFirstFolderOfTheOrderThatHoldsAMethodDataFile) {
  const FolderCase cases[] = {
      {"the program's own folder comes first",
       true, "<x>/home", "<x>/d1", {{"home/quendral", Holds::SixModels}}, "<own>", true, {}},
      {"$XDG_DATA_HOME next",
       false, "<x>/home", "<x>/d1:<x>/d2",
       {{"home/quendral", Holds::OneModel}, {"d1/quendral", Holds::SixModels}},
       "home/quendral", true, {{"<own>", NoFile}}},
      {"$XDG_DATA_HOME unset: ~/.local/share",
       false, std::nullopt, "<x>/d1",
       {{"user/.local/share/quendral", Holds::SixModels}, {"d1/quendral", Holds::SixModels}},
       "user/.local/share/quendral", true, {{"<own>", NoFile}}},
      {"$XDG_DATA_HOME relative or empty counts as unset",
       false, "relative/path", "<x>/d1",
       {{"user/.local/share/quendral", Holds::OneModel}},
       "user/.local/share/quendral", true, {{"<own>", NoFile}}},
      {"each folder of $XDG_DATA_DIRS in turn",
       false, "<x>/home", "<x>/d1:<x>/d2/",
       {{"d2/quendral", Holds::SixModels}},
       "d2/quendral", true,
       {{"<own>", NoFile}, {"home/quendral", Absent}, {"d1/quendral", Absent}}},
      {"empty folders, hidden files, other files and sub-folders are passed over",
       false, "<x>/home", "<x>/d1:<x>/d2:<x>/d3",
       {{"home/quendral", Holds::Empty},
        {"d1/quendral", Holds::OnlyOthers},
        {"d2/quendral", Holds::IsAFile},
        {"d3/quendral", Holds::OneModel}},
       "d3/quendral", true,
       {{"<own>", NoFile},
        {"home/quendral", NoFile},
        {"d1/quendral", NoFile},
        {"d2/quendral", "is not a folder"}}},
      {"empty and relative entries of $XDG_DATA_DIRS are left out",
       false, "<x>/home", ":relative::<x>/d1:",
       {{"d1/quendral", Holds::OneModel}},
       "d1/quendral", true, {{"<own>", NoFile}, {"home/quendral", Absent}}},
      {"a folder holding a model twice is still the one taken",
       false, "<x>/home", "<x>/d1",
       {{"home/quendral", Holds::ModelTwice}, {"d1/quendral", Holds::SixModels}},
       "home/quendral", true, {{"<own>", NoFile}}},
      {"no folder holds one: the program's own folder",
       false, "<x>/home", "<x>/d1",
       {{"home/quendral", Holds::Empty}},
       "<own>", false,
       {{"<own>", NoFile}, {"home/quendral", NoFile}, {"d1/quendral", Absent}}},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string root = dir.Path().string();
    for (const auto& [folder, holds] : c.folders) Fill(dir.Path() / folder, holds);
    // Lives for one round of the loop, so its file is gone before the next case, even when an
    // ASSERT leaves the test early.
    FilesBesideTheProgram beside(c.own);
    // HOME points into the case's folder as well, so the fall-back to ~/.local/share cannot reach
    // the real data of whoever runs the test.
    EnvironmentVariable home("HOME", root + "/user");
    EnvironmentVariable dataHome(
        "XDG_DATA_HOME",
        c.dataHome ? std::optional(Replaced(*c.dataHome, "<x>", root)) : std::nullopt);
    EnvironmentVariable dataDirs(
        "XDG_DATA_DIRS",
        c.dataDirs ? std::optional(Replaced(*c.dataDirs, "<x>", root)) : std::nullopt);
    // With an argument the search would be skipped, so any left from another test must be cleared.
    UseArguments({});

    const DataFolderChoice choice = ChooseDataFolder();
    EXPECT_EQ(choice.folder, FolderOf(c.chosen, root));
    EXPECT_EQ(DataBaseDirectory(), choice.folder);
    EXPECT_FALSE(choice.fromArgument);
    EXPECT_EQ(choice.found, c.found);
    // The folder taken is listed last, after those passed over: three passed over and one taken
    // make four entries. When none is found, the program's own folder already stands first among
    // those passed over and is not listed again.
    const std::size_t taken = c.found ? 1 : 0;
    // Has to stop the test on a mismatch, because the loop below indexes looked by the length of
    // passedOver.
    ASSERT_EQ(choice.looked.size(), c.passedOver.size() + taken);
    for (std::size_t i = 0; i < c.passedOver.size(); ++i) {
      EXPECT_EQ(choice.looked[i].folder, FolderOf(c.passedOver[i].first, root)) << i;
      EXPECT_EQ(choice.looked[i].passedOver, c.passedOver[i].second) << i;
    }
    if (c.found) {
      // An empty reason marks the entry that was taken.
      EXPECT_EQ(choice.looked.back().folder, choice.folder);
      EXPECT_EQ(choice.looked.back().passedOver, "");
    }
  }
}

// The choice asks merely whether a folder holds a method data file; faults inside it are reported
// afterwards and do not send the search on. The program's own folder is looked at first here too,
// so it must hold no such file.
TEST(DataFolderChoice, TheFolderTakenGetsTheWholeCheckAndNoOtherIsMixedIn) {
  TempDir dir;
  const std::string root = dir.Path().string();
  // The user's folder lacks VUXA300 and holds VDK3 twice; the system's folder is complete.
  Fill(dir.Path() / "home/quendral", Holds::ModelTwice);
  fs::remove(dir.Path() / "home/quendral/VUXA300MD.012");
  Fill(dir.Path() / "d1/quendral", Holds::SixModels);
  EnvironmentVariable dataHome("XDG_DATA_HOME", root + "/home");
  EnvironmentVariable dataDirs("XDG_DATA_DIRS", root + "/d1");
  UseArguments({});

  // Fails on two counts, the doubled VDK3 and the absent VUXA300, although the complete d1 comes
  // next in the order.
  EXPECT_FALSE(LocateDataFiles());
  const DataFileDiagnosis twice = DiagnoseDataFile(MeterVdk3);
  EXPECT_EQ(twice.fault, DataFileFault::SeveralFiles);
  // Vectors compare element by element, so the order of the two paths is part of what is expected.
  EXPECT_EQ(twice.files, (std::vector<std::string>{root + "/home/quendral/VDK3md.012",
                                                   root + "/home/quendral/vdk3md.013"}));
  EXPECT_EQ(DiagnoseDataFile(MeterVdk11).fault, DataFileFault::None);
  // d1 does hold a VUXA300 file; finding none shows that the gap is not filled from there.
  EXPECT_EQ(DiagnoseDataFile(MeterVuxa300).fault, DataFileFault::NoFile);

  // Once the user's folder is gone, the system's is taken and passes.
  fs::remove_all(dir.Path() / "home");
  // The folder is chosen afresh by this call, with no restart needed. Locating has to succeed
  // before loading, hence the ASSERT.
  ASSERT_TRUE(LocateDataFiles());
  ASSERT_TRUE(LoadDataFiles());
  EXPECT_EQ(std::string(DataFileOf(MeterVuxa300)->Path), root + "/d1/quendral/VUXA300MD.012");
}

// The folder named is never created, yet it is still the one chosen: an argument is taken as
// given, even with a complete folder waiting in XDG_DATA_HOME.
TEST(DataFolderChoice, AnArgumentNamesTheFolderAndNoOtherIsLookedAt) {
  TempDir dir;
  Fill(dir.Path() / "home/quendral", Holds::SixModels);
  EnvironmentVariable dataHome("XDG_DATA_HOME", dir.Path().string() + "/home");
  UseArguments({dir.Path().string() + "/elsewhere/"});
  const DataFolderChoice choice = ChooseDataFolder();
  EXPECT_TRUE(choice.fromArgument);
  EXPECT_EQ(choice.folder, dir.Path().string() + "/elsewhere/");
  EXPECT_TRUE(choice.looked.empty());
}

// Checks the bare order without choosing. The folders need not exist for this, so a made-up HOME
// will do, and the two system folders are the defaults that stand in for an unset XDG_DATA_DIRS.
TEST(DataFolderOrder, DefaultsWhenTheVariablesAreUnset) {
  EnvironmentVariable home("HOME", "/home/someone");
  EnvironmentVariable dataHome("XDG_DATA_HOME", std::nullopt);
  EnvironmentVariable dataDirs("XDG_DATA_DIRS", std::nullopt);
  std::vector<std::string> folders;
  for (const DataFolderLook& look : DataFolderOrder()) folders.push_back(look.folder);
  EXPECT_EQ(folders, (std::vector<std::string>{OwnFolder(), "/home/someone/.local/share/quendral/",
                                               "/usr/local/share/quendral/",
                                               "/usr/share/quendral/"}));
}

}  // namespace
