// Where the method data is looked for on Windows without an argument: the program's own folder,
// then %LOCALAPPDATA%\Quendral\, then %PROGRAMDATA%\Quendral\. Real folders, the environment set
// per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devices/Devices.h"
#include "system/FileServices.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvironmentVariable;
using testing_support::TempDir;

// Leaves just the program's name on the command line, so the cases below run without a folder
// argument.
void NoArguments() {
  const char* argv[] = {"quendral"};
  platform::SetCommandLine(1, argv);
}

// Brings a native path into the form the choice is compared in: "C:\Temp\x" becomes "C:/Temp/x/".
// A separator already at the end is not doubled, and an empty path gives "/".
std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// `folders` and `what` run in parallel and must be equally long, since the test reads both with
// one index.
struct OrderCase {
  const char* label;
  std::optional<std::string> localAppData;
  std::optional<std::string> programData;
  std::vector<std::string> folders;  // after the program's own
  std::vector<std::string> what;
};

TEST(DataFolderOrderWindows, OwnFolderThenTheUsersThenTheMachinesDataFolder) {
  // "C:ProgramData" has a drive but no root, so Windows would resolve it against the current
  // folder of that drive. Like the relative path beside it, it must add no entry.
  const OrderCase cases[] = {
      {"both set",
       "C:\\Users\\ana\\AppData\\Local",
       "C:\\ProgramData",
       {"C:/Users/ana/AppData/Local/Quendral/", "C:/ProgramData/Quendral/"},
       {"from %LOCALAPPDATA%", "from %PROGRAMDATA%"}},
      {"a separator at the end is not doubled",
       "D:\\Profiles\\ana\\Local\\",
       "C:/ProgramData/",
       {"D:/Profiles/ana/Local/Quendral/", "C:/ProgramData/Quendral/"},
       {"from %LOCALAPPDATA%", "from %PROGRAMDATA%"}},
      {"a share", "\\\\server\\profiles\\ana", std::nullopt,
       {"//server/profiles/ana/Quendral/"}, {"from %LOCALAPPDATA%"}},
      {"unset", std::nullopt, std::nullopt, {}, {}},
      {"relative or without a drive's root",
       "AppData\\Local",
       "C:ProgramData",
       {},
       {}},
      {"only the machine's", std::nullopt, "C:\\ProgramData",
       {"C:/ProgramData/Quendral/"}, {"from %PROGRAMDATA%"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Both variables are given in every case, nullopt included, so that the values of the machine
    // running the test do not decide the result.
    EnvironmentVariable local("LOCALAPPDATA", c.localAppData);
    EnvironmentVariable machine("PROGRAMDATA", c.programData);
    const std::vector<DataFolderLook> order = DataFolderOrder();
    // The one extra entry is the program's own folder: three for "both set", one for "unset". This
    // has to stop the test on failure, because the loop below indexes by the expected size.
    ASSERT_EQ(order.size(), c.folders.size() + 1);
    EXPECT_EQ(order[0].folder, platform::ProgramDirectory());
    EXPECT_EQ(order[0].what, "the program's own folder");
    for (std::size_t i = 0; i < c.folders.size(); ++i) {
      EXPECT_EQ(order[i + 1].folder, c.folders[i]);
      EXPECT_EQ(order[i + 1].what, c.what[i]);
    }
  }
}

// The program's own folder is looked at first, so these cases hold only while it has no method
// data itself.
TEST(DataFolderOrderWindows, TheFirstFolderHoldingMethodDataIsTaken) {
  NoArguments();
  struct Case {
    const char* label;
    bool inLocal;
    bool inMachine;
    const char* taken;  // "local", "machine", "none"
  };
  const Case cases[] = {
      {"the user's", true, false, "local"},
      {"the machine's", false, true, "machine"},
      {"the user's before the machine's", true, true, "local"},
      {"neither", false, false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir local, machine;
    // The subfolder is made only together with its files. Without the flag it is absent, not
    // empty, which the "does not exist" check below relies on.
    if (c.inLocal) {
      fs::create_directories(local.Path() / "Quendral");
      testing_support::WriteSixSealedFiles(local.Path() / "Quendral");
    }
    if (c.inMachine) {
      fs::create_directories(machine.Path() / "Quendral");
      testing_support::WriteSixSealedFiles(machine.Path() / "Quendral");
    }
    EnvironmentVariable localVariable("LOCALAPPDATA", local.Path().string());
    EnvironmentVariable machineVariable("PROGRAMDATA", machine.Path().string());
    const DataFolderChoice choice = ChooseDataFolder();
    const std::string taken = c.taken;
    EXPECT_EQ(choice.found, taken != "none");
    if (taken == "local") EXPECT_EQ(choice.folder, Slashed(local.Path().string()) + "Quendral/");
    if (taken == "machine") {
      EXPECT_EQ(choice.folder, Slashed(machine.Path().string()) + "Quendral/");
      // Entry 0 is the program's own folder and entry 1 the user's, so the size is checked before
      // entry 1 is read.
      ASSERT_GE(choice.looked.size(), 2u);
      EXPECT_EQ(choice.looked[1].passedOver, "does not exist");
    }
    if (taken == "none") EXPECT_EQ(choice.folder, platform::ProgramDirectory());
    // The files are found there, and load.
    if (choice.found) {
      // Neither call is given a folder, so both must run while the variables and temporary folders
      // of this case are in scope.
      EXPECT_TRUE(LocateDataFiles());
      EXPECT_TRUE(LoadDataFiles());
    }
  }
}

TEST(DataFolderOrderWindows, TheTextNamesTheWindowsFolders) {
  const std::string text = DataFolderOrderText;
  EXPECT_NE(text.find("%LOCALAPPDATA%\\Quendral\\"), std::string::npos);
  EXPECT_NE(text.find("%PROGRAMDATA%\\Quendral\\"), std::string::npos);
  // The XDG variables belong to Linux desktops and have no place in the Windows text.
  EXPECT_EQ(text.find("XDG"), std::string::npos);
}

}  // namespace
