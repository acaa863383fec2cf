// The start-up memo's line for each kind of fault of a model's file, including those the window
// test cannot make for real (a file root may read anyway, a path beyond the path field).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>
#include <fstream>
#include <string>

#include "main/StartupReport.h"
#include "system/FileServices.h"
#include "tests/support/TempDir.h"

namespace {

// Compares the exact texts startup_report builds with the ones expected here. The first test feeds
// hand-made diagnoses to FaultLine, so none of the named files has to exist. The second makes a
// real temporary folder, asks FolderProblem about paths in and around it, then gives the process a
// command line and looks for the same sentence among the FailureLines. That command line is shared
// by the whole process, so the test sets it back before it checks the lines.
struct FaultCase {
  MeterKind kind;
  DataFileDiagnosis diagnosis;
  const char* line;
};

TEST(StartupReport, OneLinePerKindOfFaultNamingModelAndFile) {
  // The expected lines show the file's name without its folder: "/d/VDK11md.1" appears as
  // "VDK11md.1", and a path with no folder, as in the last row, stays as it is. A diagnosis of
  // None gives an empty line even though it holds a path.
  const FaultCase cases[] = {
      {MeterVdk3, {DataFileFault::None, {"/d/VDK3md.012"}, 0}, ""},
      {MeterVdk3, {DataFileFault::NoFile, {}, 0}, "Varidon K3: no file VDK3md.*"},
      {MeterVdk11, {DataFileFault::SeveralFiles, {"/d/VDK11md.1", "/d/vdk11md.2"}, 0},
       "Varidon K11: 2 files, VDK11md.1 and vdk11md.2; only one may be there"},
      {MeterVdk11,
       {DataFileFault::SeveralFiles, {"/d/VDK11md.1", "/d/VDK11md.2", "/d/VDK11md.3"}, 0},
       "Varidon K11: 3 files, VDK11md.1, VDK11md.2 and VDK11md.3; only one may be there"},
      {MeterVdkOmx, {DataFileFault::PathTooLong, {"/d/VDKOMXmd.4"}, 0},
       "Varidon Omrex: VDKOMXmd.4: its path is too long"},
      {MeterVuxa20, {DataFileFault::Unreadable, {"/d/VUXA20md.021"}, EACCES},
       "VUXA 20: VUXA20md.021 cannot be read (EACCES)"},
      {MeterVuxa50, {DataFileFault::TooLarge, {"/d/VUXA50md.015"}, 0},
       "VUXA 50: VUXA50md.015 is larger than 1 MiB"},
      {MeterVuxa50, {DataFileFault::CheckBytes, {"/d/VUXA50md.015"}, 0},
       "VUXA 50: VUXA50md.015: check bytes wrong (damaged or renamed)"},
      {MeterVuxa300, {DataFileFault::NoLine, {"/d/VUXA300MD.003"}, 0},
       "VUXA 300: VUXA300MD.003 cannot be sent: it has no line"},
      {MeterVuxa300, {DataFileFault::NulInLine, {"VUXA300MD.003"}, 0},
       "VUXA 300: VUXA300MD.003 cannot be sent: a 0 byte inside a line"},
  };
  for (const FaultCase& c : cases)
    EXPECT_EQ(startup_report::FaultLine(c.kind, c.diagnosis), c.line) << c.line;
}

// The argument's folder that is missing or a file is said so below "Looked in ...".
TEST(StartupReport, TheArgumentsFolderThatIsMissingOrNoFolderIsSaidSo) {
  testing_support::TempDir dir;
  const std::string file = dir / "VDK3md.012";
  // The unnamed stream is closed at the end of this statement, so the file is on disk before any
  // path is looked at.
  std::ofstream(file) << "x";
  // The folder is repeated in the problem as it was passed in, closing slash included. An empty
  // problem means the folder can be used.
  const struct {
    std::string folder;
    std::string problem;
  } cases[] = {
      {dir.Path().string() + "/", ""},
      {"", ""},  // the current folder
      {dir / "gone/", dir / "gone/ does not exist."},
      {dir / "gone/deeper/", dir / "gone/deeper/ does not exist."},
      {file + "/", file + "/ is not a folder."},
      {file + "/inside/", file + "/inside/ does not exist."},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_report::FolderProblem(c.folder), c.problem) << c.folder;

  // argv keeps only a pointer into this string, so the string has to stay unchanged while the
  // command line is in use.
  const std::string gone = dir / "gone/";
  const char* argv[] = {"quendral", gone.c_str(), nullptr};
  platform::SetCommandLine(2, argv);
  const std::vector<std::string> lines = startup_report::FailureLines();
  // Done before the ASSERT lines, because a failed one leaves the test at once and the argument
  // would stay set for later tests.
  platform::SetCommandLine(1, argv);
  const auto looked = std::find(lines.begin(), lines.end(),
                                "Looked in " + gone + " (the argument's folder).");
  ASSERT_NE(looked, lines.end());
  ASSERT_NE(std::next(looked), lines.end());
  EXPECT_EQ(*std::next(looked), gone + " does not exist.");
  EXPECT_EQ(*std::next(looked, 2), "Without an argument the files are taken from the first of "
                                   "these folders that holds one:");
}

}  // namespace
