// The main window on its own: the start-up check of the method data files, its layout, the keys,
// and the guard on closing. Real windows offscreen; the data files are sealed fixtures in a
// temporary folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dialogue/SearchForMeter.h"
#include "main/main.h"
#include "system/FileServices.h"
#include "tests/support/Boxes.h"
#include "tests/support/Controls.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/Replaced.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiWait.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ModelFileNames;
using testing_support::Replaced;
using testing_support::TempDir;

// The line ends go between the lines only, so {"a", "", "b"} gives "a\n\nb". That is the form
// toPlainText() returns, which lets a whole memo be compared with a list of lines in one step.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string MemoText(const QPlainTextEdit* memo) {
  return memo->toPlainText().toStdString();
}

// The first count lines of a memo.
std::vector<std::string> MemoLines(const QPlainTextEdit* memo, std::size_t count) {
  // The split keeps empty parts, so the empty line under "Method data:" counts as a line of its
  // own.
  const QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
  std::vector<std::string> first;
  // A memo with fewer lines than asked for gives a shorter list, so the caller's comparison fails
  // instead of reading past the end.
  for (qsizetype i = 0; i < lines.size() && first.size() < count; ++i)
    first.push_back(lines[i].toStdString());
  return first;
}

// Kinds run from 5 to 10 and the name table from 0 to 5, so kind 7 with "012" takes entry 2 and
// gives "VDKOMXmd.012". The kind is not checked; one outside 5 to 10 would read outside the table.
std::string ModelFile(int kind, const std::string& extension) {
  return std::string(ModelFileNames[kind - 5]) + "." + extension;
}

// Flips one content byte, so the file still has its name and length but fails its check.
void Corrupt(const fs::path& file) {
  // Opening for both reading and writing keeps the contents; opening for output alone would empty
  // the file.
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  char byte = 0;
  stream.seekg(0);
  stream.get(byte);
  // Reading the byte moved the position on by one, so it has to go back to 0 to overwrite that
  // same byte. A file stream also needs a seek between a read and a write.
  stream.seekp(0);
  // The XOR turns over one bit, so the byte is sure to differ whatever it was: '%' (0x25) becomes
  // 0x05. The file must hold at least one byte, since after a failed read the stream writes
  // nothing.
  stream.put(static_cast<char>(byte ^ 0x20));
}

// Builds the full memo text for six sound files. The versions come in kind order, 5 to 10, and an
// empty line parts the first three models from the last three. Version "12" at index 0 gives
// "Varidon K3 (12.00)".
std::vector<std::string> VersionList(const char* const versions[6]) {
  const auto line = [](const char* name, const char* version) {
    return std::string(name) + " (" + version + ".00)";
  };
  return {"Method data:",
          "",
          line("Varidon K3", versions[0]),
          line("Varidon K11", versions[1]),
          line("Varidon Omrex", versions[2]),
          "",
          line("VUXA 20", versions[3]),
          line("VUXA 50", versions[4]),
          line("VUXA 300", versions[5])};
}

// One state of the data folder and what the window makes of it. searchEnabled also decides how
// expectedLines is compared: as the whole memo when true, as its first lines only when false.
struct StartupCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;
  std::vector<std::string> expectedLines;
  bool searchEnabled;
};

void WriteSix(const fs::path& dir, const std::string& extension) {
  testing_support::WriteSixSealedFiles(dir, extension);
}

// The versions as the memo shows them, without the leading zeros of the file extension: "012" is
// listed as 12 and "000" as 0, while "105" stays as it is.
const char* const Twelve[6] = {"12", "12", "12", "12", "12", "12"};
const char* const Zero[6] = {"0", "0", "0", "0", "0", "0"};
const char* const HundredFive[6] = {"105", "105", "105", "105", "105", "105"};
const char* const OneToSix[6] = {"1", "2", "3", "4", "5", "6"};

// Only the opening lines of a failed check's memo; the text after them names the faults and
// folders, and has a test of its own.
const std::vector<std::string> NotFound = {"Method data:", "", "Data file not found"};
const std::vector<std::string> Corrupted = {"Method data:", "", "Data file corrupt"};

const StartupCase StartupCases[] = {
    {"sound files", [](const fs::path& dir) { WriteSix(dir, "012"); }, VersionList(Twelve), true},
    {"version 0", [](const fs::path& dir) { WriteSix(dir, "000"); }, VersionList(Zero), true},
    {"version 105", [](const fs::path& dir) { WriteSix(dir, "105"); }, VersionList(HundredFive),
     true},
    {"each model its own version, listed in kind order",
     [](const fs::path& dir) {
       // Six different versions show that each number stands beside its own model. The cases with
       // one version for all six would pass even if the models were mixed up.
       for (int kind = 5; kind <= 10; ++kind) {
         // kind - 4 runs from 1 to 6, a single digit, so two zeros in front always make a
         // three-digit extension: kind 5 gets "001", kind 10 gets "006".
         testing_support::WriteSealedFile(dir, ModelFile(kind, "00" + std::to_string(kind - 4)),
                                          testing_support::DefaultMethodContent(kind));
       }
     },
     VersionList(OneToSix), true},
    {"no files", [](const fs::path&) {}, NotFound, false},
    {"one file missing",
     [](const fs::path& dir) {
       WriteSix(dir, "012");
       // Five sound files are not enough: one missing model is reported as not found and keeps the
       // search disabled.
       fs::remove(dir / ModelFile(7, "012"));
     },
     NotFound, false},
    {"missing file reported even when an earlier one is corrupt",
     [](const fs::path& dir) {
       // The damaged file belongs to the first kind and the missing one to the last. A check that
       // stopped at its first fault would say "corrupt" here, so this case holds it to looking at
       // all six before choosing the result line.
       WriteSix(dir, "012");
       Corrupt(dir / ModelFile(5, "012"));
       fs::remove(dir / ModelFile(10, "012"));
     },
     NotFound, false},
    {"one file corrupt",
     [](const fs::path& dir) {
       WriteSix(dir, "012");
       Corrupt(dir / ModelFile(9, "012"));
     },
     Corrupted, false},
    {"a sound file without any line",
     [](const fs::path& dir) {
       // The fifth text has no line end, so it holds no complete line to send. The file is
       // properly sealed, so it is the contents and not the check bytes that make it count as
       // corrupt.
       testing_support::WriteSixSealedFiles(dir, "012", {"", "", "", "", "METH 1 no line end"});
     },
     Corrupted, false},
    {"a sound file with a NUL inside a line",
     [](const fs::path& dir) {
       // The length has to be given, because a string built from the bare literal would stop at
       // the NUL. It is 14 bytes for the first line, 11 for the second (4 + NUL + 4 + line end)
       // and 14 for the third, 39 in all. The space after \0 also matters: a digit there would be
       // read as part of the escape.
       testing_support::WriteSixSealedFiles(
           dir, "012", {std::string("%!?PRF_BEGIN\r\nMETH\0 101\r\n%!?PRF_STORE\r\n", 39)});
     },
     Corrupted, false},
};

// Runs each case in a fresh folder with a window of its own. The window checks the files while it
// is being constructed, so the folder must be filled and named before the form is declared.
TEST(MainWindowStartup, ListsVersionsOrReportsTheFailedCheck) {
  for (const StartupCase& c : StartupCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.Path());
    testing_support::UseDataDirectory(dir.Path());
    TMainForm form;
    if (c.searchEnabled) {
      EXPECT_EQ(MemoText(Child<QPlainTextEdit>(&form, "MemoMethodData")), Joined(c.expectedLines));
    } else {
      // What is wrong and where the files go follows the result line (the next test).
      EXPECT_EQ(MemoLines(Child<QPlainTextEdit>(&form, "MemoMethodData"), c.expectedLines.size()),
                c.expectedLines);
    }
    EXPECT_EQ(Child<QPushButton>(&form, "ButtonSearchForDevice")->isEnabled(), c.searchEnabled);
    // Cancel stays enabled even after a failed check, so the user can still leave the program.
    EXPECT_TRUE(Child<QPushButton>(&form, "ButtonCancel")->isEnabled());
    // A new window starts with no port marked as found or as done; ports are numbered from 1,
    // hence i + 1.
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(form.MeterFoundOn(i + 1));
      EXPECT_FALSE(form.PortDoneOn(i + 1));
    }
  }
}

// A faulty data folder and the middle part of the memo it leads to. The heading above that part
// and the list of search folders below it are the same in kind for each case, so the test adds
// them itself.
struct FailureMemoCase {
  const char* name;
  bool argument;  // the case's data folder named as the argument; else found by the search order
  std::function<void(const fs::path&)> prepare;  // the data folder
  std::vector<std::string> lines;  // after "Method data:" and the empty line; "<data>" stands
                                   // for the data folder, "<own>" for the program's
};

// Compares the whole memo, not just its result line, so a missing, extra or misplaced line fails
// the case.
TEST(MainWindowStartup, AFailedCheckNamesEachFaultTheFolderLookedInAndWhereFilesGo) {
  const std::vector<std::string> noFileAtAll = {
      "Varidon K3: no file VDK3md.*",     "Varidon K11: no file VDK11md.*",
      "Varidon Omrex: no file VDKOMXmd.*", "VUXA 20: no file VUXA20md.*",
      "VUXA 50: no file VUXA50md.*",       "VUXA 300: no file VUXA300MD.*"};
  // Puts the result line before the faults, then adds an empty line and the "looked in" sentence:
  // one fault F becomes {result, F, "", looked}. The faults are taken by value, so noFileAtAll
  // stays unchanged and can serve two cases.
  const auto with = [](const char* result, std::vector<std::string> faults, const char* looked) {
    faults.insert(faults.begin(), result);
    faults.push_back("");
    faults.push_back(looked);
    return faults;
  };
  const FailureMemoCase cases[] = {
      {"no files", true, [](const fs::path&) {},
       with("Data file not found", noFileAtAll, "Looked in <data> (the argument's folder).")},
      {"two files for one model, both named", true,
       [](const fs::path& dir) {
         WriteSix(dir, "012");
         // This second file stands beside VDK11md.012. Two files for one model leave no single one
         // to take, so the result is "not found" rather than "corrupt", and both names are listed.
         testing_support::WriteSealedFile(dir, ModelFile(6, "013"), "A\r\n");
       },
       with("Data file not found",
            {"Varidon K11: 2 files, VDK11md.012 and VDK11md.013; only one may be there"},
            "Looked in <data> (the argument's folder).")},
      {"check bytes wrong", true,
       [](const fs::path& dir) {
         WriteSix(dir, "012");
         Corrupt(dir / ModelFile(9, "012"));
       },
       with("Data file corrupt", {"VUXA 50: VUXA50md.012: check bytes wrong (damaged or renamed)"},
            "Looked in <data> (the argument's folder).")},
      {"no line to send", true,
       [](const fs::path& dir) {
         // The fourth text belongs to kind 8, VUXA 20, the one model that the expected lines
         // blame.
         testing_support::WriteSixSealedFiles(dir, "012", {"", "", "", "METH 1 no line end"});
       },
       with("Data file corrupt", {"VUXA 20: VUXA20md.012 cannot be sent: it has no line"},
            "Looked in <data> (the argument's folder).")},
      {"a 0 byte inside a line", true,
       [](const fs::path& dir) {
         testing_support::WriteSixSealedFiles(
             dir, "012", {std::string("%!?PRF_BEGIN\r\nMETH\0 101\r\n%!?PRF_STORE\r\n", 39)});
       },
       with("Data file corrupt", {"Varidon K3: VDK3md.012 cannot be sent: a 0 byte inside a line"},
            "Looked in <data> (the argument's folder).")},
      {"a missing file and a corrupt one: both", true,
       [](const fs::path& dir) {
         // Both faults are listed in model order, but the result line can give only one verdict,
         // and a missing file outweighs a corrupt one.
         WriteSix(dir, "012");
         Corrupt(dir / ModelFile(5, "012"));
         fs::remove(dir / ModelFile(10, "012"));
       },
       with("Data file not found",
            {"Varidon K3: VDK3md.012: check bytes wrong (damaged or renamed)",
             "VUXA 300: no file VUXA300MD.*"},
            "Looked in <data> (the argument's folder).")},
      {"no argument, and no folder holds a file", false, [](const fs::path&) {},
       with("Data file not found", noFileAtAll, "No folder holds a method data file.")},
      {"no argument, a corrupt file in the folder taken", false,
       [](const fs::path& dir) {
         fs::create_directories(dir);
         WriteSix(dir, "012");
         Corrupt(dir / ModelFile(7, "012"));
       },
       with("Data file corrupt",
            {"Varidon Omrex: VDKOMXmd.012: check bytes wrong (damaged or renamed)"},
            "Looked in <data>.")},
  };
  for (const FailureMemoCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir.Path().string();
    // The user's folder is empty; the data folder is the first of $XDG_DATA_DIRS.
    fs::create_directories(dir.Path() / "home/quendral");
    // Both variables must be set before the form is constructed, and their objects must live until
    // the memo has been compared. They give the search order fixed folders instead of those of the
    // machine running the test.
    testing_support::EnvironmentVariable dataHome("XDG_DATA_HOME", root + "/home");
    // The folder d2 is never created, yet the memo has to list it: the list shows where files may
    // go, not only what exists.
    testing_support::EnvironmentVariable dataDirs("XDG_DATA_DIRS", root + "/d1:" + root + "/d2");
    // With an argument the files lie outside the search folders. Without one they lie in
    // d1/quendral, which is reached only because the user's folder before it is empty.
    const fs::path data = c.argument ? dir.Path() / "data" : dir.Path() / "d1/quendral";
    fs::create_directories(data);
    c.prepare(data);
    if (c.argument) {
      testing_support::UseDataDirectory(data);
    } else {
      // A command line with nothing but the program name has no argument, so the window must fall
      // back on the search order.
      const char* argv[] = {"quendral"};
      platform::SetCommandLine(1, argv);
    }
    TMainForm form;

    // Rebuilt for each case, because the temporary folder, and with it each path in the memo,
    // differs from one to the next.
    std::vector<std::string> expected = {"Method data:", ""};
    for (const std::string& line : c.lines)
      expected.push_back(Replaced(line, "<data>", data.string() + "/"));
    // The wording depends on how the folder was chosen: the list is what would have applied when
    // an argument was given, and what did apply when none was.
    expected.push_back(std::string(c.argument ? "Without an argument the" : "The") +
                       " files are taken from the first of these folders that holds one:");
    // From here on the order is part of what is checked, since the first folder holding a file is
    // the one used: the program's own, then $XDG_DATA_HOME, then the entries of $XDG_DATA_DIRS
    // from left to right.
    expected.push_back(platform::ProgramDirectory() + " (the program's own folder)");
    expected.push_back(root + "/home/quendral/ (from $XDG_DATA_HOME)");
    expected.push_back(root + "/d1/quendral/ (from $XDG_DATA_DIRS)");
    expected.push_back(root + "/d2/quendral/ (from $XDG_DATA_DIRS)");
    EXPECT_EQ(MemoText(Child<QPlainTextEdit>(&form, "MemoMethodData")), Joined(expected));
    EXPECT_FALSE(Child<QPushButton>(&form, "ButtonSearchForDevice")->isEnabled());
  }
}

// Sound data files in a folder of their own, in place before the window that reads them.
struct SoundDataFolder {
  // Doing this work in a constructor lets a fixture finish it before a later member, the window,
  // is constructed; SetUp() would run too late for that.
  SoundDataFolder() {
    testing_support::WriteSixSealedFiles(dir.Path());
    testing_support::UseDataDirectory(dir.Path());
  }
  TempDir dir;
};

// A window over sound data files, shown offscreen.
class MainWindowShown : public ::testing::Test {
 protected:
  // The enabled search button proves that the data check passed. Without this, a fault in the
  // fixture files would show up as puzzling failures in the tests built on it.
  void SetUp() override {
    ASSERT_TRUE(Child<QPushButton>(&form, "ButtonSearchForDevice")->isEnabled());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }

  // Must stay declared above form. Members are constructed in order of declaration, so the files
  // are there when the window reads them, and they are destroyed in reverse, so the folder
  // outlives the window.
  SoundDataFolder data;
  TMainForm form;
};

TEST_F(MainWindowShown, InstructionsAreTheThirteenLines) {
  // The comparison is exact, including the space that ends "the connected meter and ".
  const std::vector<std::string> expected = {"Switch on your photometer",
                                             "and connect it to a COM port",
                                             "on your PC.",
                                             "",
                                             "This program automatically recognizes",
                                             "the connected meter and ",
                                             "updates its method data.",
                                             "",
                                             "Press \"Search meter\" button",
                                             "to start meter recognition.",
                                             "",
                                             "Press \"Cancel\" button",
                                             "to cancel this program."};
  EXPECT_EQ(MemoText(Child<QPlainTextEdit>(&form, "Memo1")), Joined(expected));
}

TEST_F(MainWindowShown, ControlsAreWhereTheFormPutsThem) {
  struct Control {
    const char* name;
    QRect geometry;
    const char* caption;  // nullptr for the memos
  };
  const Control controls[] = {
      {"LabelVersion", QRect(24, 16, 128, 13), "Version 1.06 (25. 02. 2000)"},
      {"MemoMethodData", QRect(24, 48, 209, 129), nullptr},
      {"Memo1", QRect(24, 192, 209, 185), nullptr},
      {"ButtonSearchForDevice", QRect(32, 388, 89, 25), "Search meter"},
      {"ButtonCancel", QRect(144, 388, 89, 25), "Cancel"},
  };
  for (const Control& control : controls) {
    SCOPED_TRACE(control.name);
    // Looked up as a plain QWidget because the table mixes labels, memos and buttons; the casts
    // further down find out which one it is.
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(control.name));
    ASSERT_NE(widget, nullptr);
    // A direct child's geometry is in the form's own coordinates, which is what the table holds.
    EXPECT_EQ(widget->parentWidget(), &form);
    if (widget == Child<QLabel>(&form, "LabelVersion")) {
      // A label is as wide as its caption: the designed width, or more in a wider face, never
      // cutting the text off.
      const int needed =
          widget->fontMetrics().horizontalAdvance(Child<QLabel>(&form, "LabelVersion")->text());
      EXPECT_EQ(widget->pos(), control.geometry.topLeft());
      EXPECT_EQ(widget->height(), control.geometry.height());
      // A caption needing 120 pixels leaves the label at its designed 128; one needing 150 widens
      // it to 150.
      EXPECT_EQ(widget->width(), std::max(control.geometry.width(), needed));
    } else {
      EXPECT_EQ(widget->geometry(), control.geometry);
    }
    // The control's real class picks the check. Anything that is neither memo nor button must be a
    // label, or the assertion below stops the test.
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
      EXPECT_TRUE(memo->isReadOnly());
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text().toStdString(), control.caption);
    } else {
      auto* label = qobject_cast<QLabel*>(widget);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->text().toStdString(), control.caption);
    }
  }
  EXPECT_TRUE(Child<QPushButton>(&form, "ButtonSearchForDevice")->isDefault());
  EXPECT_FALSE(Child<QPushButton>(&form, "ButtonCancel")->isDefault());
}

TEST_F(MainWindowShown, WindowIsCaptionedSizedAndCentred) {
  EXPECT_EQ(form.objectName().toStdString(), "MainForm");
  EXPECT_EQ(form.windowTitle().toStdString(), "Quendral");
  EXPECT_TRUE(form.isWindow());
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  // A window of fixed size would have equal minimum and maximum sizes.
  EXPECT_NE(form.minimumSize(), form.maximumSize()) << "the frame can be resized";

  const QRect outer = form.frameGeometry();
  EXPECT_EQ(outer.size(), QSize(266, 453));
  const QRect screen = form.screen()->geometry();
  // Centres are whole pixels, so halving an odd size can put them one pixel off; the same
  // allowance holds for the vertical direction.
  EXPECT_LE(std::abs(outer.center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(outer.center().y() - screen.center().y()), 1);
}

TEST_F(MainWindowShown, TabWalksButtonsThenInstructionsThenMethodData) {
  // A widget gets the keyboard focus only in an active window, so the test must wait for
  // activation before it sets or reads the focus.
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Child<QPushButton>(&form, "ButtonSearchForDevice")->setFocus();
  const QWidget* expected[] = {Child<QPushButton>(&form, "ButtonCancel"),
                               Child<QPlainTextEdit>(&form, "Memo1"),
                               Child<QPlainTextEdit>(&form, "MemoMethodData"),
                               Child<QPushButton>(&form, "ButtonSearchForDevice")};
  // Four Tabs lead back to the search button where the walk began, which shows that the chain is
  // closed and holds no other control. Each key goes to whichever widget has the focus, so a wrong
  // step also upsets the ones after it.
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next)
        << "focus on " << QApplication::focusWidget()->objectName().toStdString();
  }
}

TEST(MainWindowFocus, FirstFocusIsTheFirstEnabledButton) {
  for (const bool sound : {true, false}) {
    SCOPED_TRACE(sound ? "search enabled" : "search disabled");
    TempDir dir;
    // When sound is false the folder stays empty, the check fails and the search button is
    // disabled, so the first focus has to pass on to Cancel.
    if (sound) testing_support::WriteSixSealedFiles(dir.Path());
    testing_support::UseDataDirectory(dir.Path());
    TMainForm window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(),
              sound ? Child<QPushButton>(&window, "ButtonSearchForDevice")
                    : Child<QPushButton>(&window, "ButtonCancel"));
  }
}

// Each way of asking the window to close, and whether it is refused while a search runs
// (ButtonCancel disabled is the record of that).
TEST_F(MainWindowShown, CloseIsRefusedExactlyWhileASearchRuns) {
  struct Way {
    const char* name;
    std::function<void(TMainForm&)> ask;
  };
  // The ways enter at different points: the widget, its native window, a key on the form, a key
  // that must get from a memo to the form, and the button. The refusal has to hold for all of
  // them.
  const Way ways[] = {
      {"close()", [](TMainForm& f) { f.close(); }},
      {"window system close", [](TMainForm& f) { f.windowHandle()->close(); }},
      {"Esc on the window", [](TMainForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
      {"Esc in a memo",
       [](TMainForm& f) { QTest::keyClick(Child<QPlainTextEdit>(&f, "Memo1"), Qt::Key_Escape); }},
      {"Cancel clicked",
       [](TMainForm& f) {
         QTest::mouseClick(Child<QPushButton>(&f, "ButtonCancel"), Qt::LeftButton);
       }},
  };
  for (const Way& way : ways) {
    for (const bool searching : {true, false}) {
      SCOPED_TRACE(std::string(way.name) + (searching ? ", searching" : ", ready"));
      // A new window for each pair, since a close that succeeds would leave nothing to try the
      // next way on. The fixture's own form is not touched.
      TMainForm window;
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      // Puts the window in its searching state without opening search windows, so no port or meter
      // is needed.
      if (searching) window.BeginSearch();
      way.ask(window);
      // Handles events still waiting in the queue, so that a close delivered late has taken effect
      // before visibility is read.
      QApplication::processEvents();
      EXPECT_EQ(window.isVisible(), searching);
      // A refused close must leave Cancel disabled. If asking enabled it, the next attempt would
      // no longer be refused, as that button is the record of a running search.
      EXPECT_EQ(Child<QPushButton>(&window, "ButtonCancel")->isEnabled(), !searching)
          << "nothing else changes";
    }
  }
}

TEST_F(MainWindowShown, EnterIsIgnoredWhileSearchIsDisabled) {
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // Disabled by hand, because the fixture's sound files leave it enabled. It is the default
  // button, the one Enter would otherwise press from a memo.
  Child<QPushButton>(&form, "ButtonSearchForDevice")->setEnabled(false);
  Child<QPlainTextEdit>(&form, "Memo1")->setFocus();
  // Return and the keypad's Enter are different keys in Qt, so both are tried.
  QTest::keyClick(Child<QPlainTextEdit>(&form, "Memo1"), Qt::Key_Return);
  QTest::keyClick(Child<QPlainTextEdit>(&form, "Memo1"), Qt::Key_Enter);
  EXPECT_TRUE(form.findChildren<TSearchForMeterForm*>().isEmpty());
  EXPECT_TRUE(form.isVisible());
}

TEST_F(MainWindowShown, EnterOnTheFocusedCancelButtonClosesTheWindow) {
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Child<QPushButton>(&form, "ButtonCancel")->setFocus();
  // The search button is the default, but a focused button must take Enter for itself: the window
  // closes and no search window appears.
  QTest::keyClick(Child<QPushButton>(&form, "ButtonCancel"), Qt::Key_Return);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.findChildren<TSearchForMeterForm*>().isEmpty());
}

// The end of a search as the search windows report it, without windows of their own: the main
// window only counts reports, so calling it the way they do shows what it makes of them.
class SearchReports : public MainWindowShown {
 protected:
  void SetUp() override {
    MainWindowShown::SetUp();
    // As ButtonSearchForDeviceClick leaves it before it starts the windows.
    form.BeginSearch();
    // Runs while a box is open and adds one entry for each box, true if either button could be
    // pressed at that moment.
    boxes.OnShown = [this](const testing_support::ShownBox&) {
      buttonsEnabledUnderBox.push_back(
          Child<QPushButton>(&form, "ButtonSearchForDevice")->isEnabled() ||
          Child<QPushButton>(&form, "ButtonCancel")->isEnabled());
    };
  }

  testing_support::BoxWatcher boxes;
  std::vector<bool> buttonsEnabledUnderBox;
};

TEST(SearchReportsCounted, SearchEndsWhenAllFourPortsAreDone) {
  struct Case {
    const char* name;
    std::vector<int> found;  // MarkMeterFound calls, in order, before the reports below
    std::vector<int> done;   // MarkPortDone calls, in order
    bool anyFound;
    bool ended;  // buttons enabled again
    bool noMeterBox;
  };
  // Ports are marked, not counted: {1, 1, 2, 3} is four reports but COM4 is still open, so the
  // search goes on. In {0, 5, -1, 2, 3, 4} only three reports name real ports, and COM1 is
  // missing. Found reports for 0 and 5 leave no meter found, so the box still comes.
  const Case cases[] = {
      {"nothing found anywhere", {}, {1, 2, 3, 4}, false, true, true},
      {"ports done in any order", {}, {4, 2, 1, 3}, false, true, true},
      {"a meter on COM3", {3}, {1, 2, 4, 3}, true, true, false},
      {"a meter on COM1 and COM4", {1, 4}, {2, 3, 1, 4}, true, true, false},
      {"three ports done", {}, {1, 2, 3}, false, false, false},
      {"one port reported twice", {}, {1, 1, 2, 3}, false, false, false},
      {"ports outside 1..4 are not counted", {}, {0, 5, -1, 2, 3, 4}, false, false, false},
      {"found reports outside 1..4 do not count", {0, 5}, {1, 2, 3, 4}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMainForm window;
    // As ButtonSearchForDeviceClick leaves it before it starts the search windows.
    window.BeginSearch();
    testing_support::BoxWatcher watcher;
    // The answer is set in advance because the box opens inside the MarkPortDone call that
    // completes the four ports, before the test gets control back. Where no box is expected, none
    // is prepared.
    if (c.noMeterBox) watcher.Answer(QMessageBox::Ok);
    // Found marks go in first, because the last done report decides whether the box is needed.
    for (int port : c.found) window.MarkMeterFound(port);
    for (int port : c.done) window.MarkPortDone(port);

    EXPECT_EQ(window.AnyMeterFound(), c.anyFound);
    EXPECT_EQ(window.AllPortsDone(), c.ended);
    EXPECT_EQ(Child<QPushButton>(&window, "ButtonSearchForDevice")->isEnabled(), c.ended);
    EXPECT_EQ(Child<QPushButton>(&window, "ButtonCancel")->isEnabled(), c.ended);
    // Stops the test on a wrong count, since the checks below read the first entry.
    ASSERT_EQ(watcher.Shown().size(), c.noMeterBox ? 1u : 0u);
    if (c.noMeterBox) {
      const testing_support::ShownBox& box = watcher.Shown()[0];
      EXPECT_EQ(box.text, "No meter found");
      EXPECT_EQ(box.caption, "Error");
      EXPECT_EQ(box.icon, QMessageBox::Critical);
      // Compares the full set of buttons, so a second button beside OK would fail.
      EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
  }
}

TEST_F(SearchReports, ButtonsComeBackOnlyAfterTheBoxIsDismissed) {
  boxes.Answer(QMessageBox::Ok);
  for (int port = 1; port <= 4; ++port) form.MarkPortDone(port);
  ASSERT_EQ(buttonsEnabledUnderBox.size(), 1u);
  // The single entry was recorded while the box was open; the two checks after it read the buttons
  // once it is gone. Together they show that the buttons come back after the answer, not before.
  EXPECT_FALSE(buttonsEnabledUnderBox[0]);
  EXPECT_TRUE(Child<QPushButton>(&form, "ButtonSearchForDevice")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(&form, "ButtonCancel")->isEnabled());
}

TEST_F(SearchReports, WindowCannotBeClosedWhileTheBoxIsOpen) {
  bool refused = false;
  // Replaces the hook set in SetUp(). The close is tried first and the box answered afterwards, so
  // the attempt is certain to fall while the box is open; close() returns false when it is
  // refused.
  boxes.OnShown = [this, &refused](const testing_support::ShownBox&) {
    refused = !form.close() && form.isVisible();
    boxes.Answer(QMessageBox::Ok);
  };
  for (int port = 1; port <= 4; ++port) form.MarkPortDone(port);
  EXPECT_TRUE(refused);
  // Once the box is answered the search is over, and the same call succeeds.
  EXPECT_TRUE(form.close());
}

TEST_F(SearchReports, ALateSecondReportOfAPortShowsNoSecondBox) {
  boxes.Answer(QMessageBox::Ok);
  for (int port = 1; port <= 4; ++port) form.MarkPortDone(port);
  // By now all four ports are done and the box has been answered. Another report finds the same
  // complete state, but must not announce the end of the search again.
  form.MarkPortDone(4);
  EXPECT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.OpenBoxes(), 0);
}

}  // namespace
