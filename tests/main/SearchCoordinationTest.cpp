// "Search meter" with real search windows and meter imitations on pseudo-terminals: the four
// windows per search, the end of a search, the "No meter found" box, and the main window kept
// open while a search runs. Every test maps all four ports, to a meter or to nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialogue/SearchForMeter.h"
#include "main/main.h"
#include "ports/PortUse.h"
#include "ports/SerialPorts.h"
#include "serial/CommWin.h"
#include "tests/support/Boxes.h"
#include "tests/support/Controls.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/MeterProcess.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiWait.h"

namespace {

using testing_support::MeterProcess;
using testing_support::WaitUntil;
using State = TSearchForMeterForm::TState;

// Identification takes three exchanges; a silent port is given up after its 2000 ms time-out.
constexpr int SearchSettlesMs = 10000;

const std::vector<std::string> AnyModel = {"--kind", "VDK3", "--quiet"};
const std::vector<std::string> Silent = {"--kind", "VDK3", "--silent-from", "1", "--quiet"};
const std::vector<std::string> SilentToMaid = {"--kind", "VDK3", "--no-reply-to", "2", "--quiet"};
const std::vector<std::string> GoneAtMaid = {"--kind", "VDK3", "--exit-after", "2", "--quiet"};

QMessageBox* OpenBox() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
  return nullptr;
}

// Presses the box's "Show Details..." button as a user would; the text then shown below.
std::string ShowDetails(QMessageBox* box) {
  for (QAbstractButton* button : box->buttons()) {
    if (box->buttonRole(button) == QMessageBox::ActionRole) QTest::mouseClick(button, Qt::LeftButton);
  }
  const auto* details = box->findChild<QTextEdit*>();
  if (details == nullptr || !details->isVisible()) return "(no details shown)";
  return details->toPlainText().toUtf8().toStdString();
}

// Holds a device as another program does: locked and exclusive.
class HeldDevice {
 public:
  explicit HeldDevice(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::ioctl(fd_, TIOCEXCL) == 0;
  }
  ~HeldDevice() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

class SearchCoordination : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::WriteSixSealedFiles(dir.Path());
    testing_support::UseDataDirectory(dir.Path());
    form = std::make_unique<TMainForm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled());
  }

  void TearDown() override {
    // The windows go before the meters, as at program end, so no channel outlives its pty.
    form.reset();
    meters.clear();
    platform::SetSerialPortFinder(nullptr);
  }

  // Puts a meter with these arguments on each port named; every other port opens nothing.
  void PlaceMeters(const std::map<int, std::vector<std::string>>& placed) {
    const int failed = testing_support::PlaceMeters(placed, meters);
    ASSERT_EQ(failed, 0) << "meter for COM" << failed;
  }

  // The search windows that exist now and are not among `before` (taken by QPointer, so that a
  // window destroyed meanwhile cannot be mistaken for a new one at its address).
  std::vector<TSearchForMeterForm*> NewSearchWindows(
      const std::vector<QPointer<TSearchForMeterForm>>& before) const {
    std::vector<TSearchForMeterForm*> fresh;
    for (TSearchForMeterForm* window : SearchWindows()) {
      bool old = false;
      for (const QPointer<TSearchForMeterForm>& earlier : before) old |= earlier == window;
      if (!old) fresh.push_back(window);
    }
    return fresh;
  }

  std::vector<QPointer<TSearchForMeterForm>> TrackedSearchWindows() const {
    std::vector<QPointer<TSearchForMeterForm>> tracked;
    for (TSearchForMeterForm* window : SearchWindows()) tracked.emplace_back(window);
    return tracked;
  }

  std::vector<TSearchForMeterForm*> SearchWindows() const {
    const auto children = form->findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly);
    return std::vector<TSearchForMeterForm*>(children.begin(), children.end());
  }

  // The window of the latest search on that port.
  TSearchForMeterForm* WindowOn(int port) const {
    TSearchForMeterForm* latest = nullptr;
    for (TSearchForMeterForm* window : SearchWindows()) {
      if (window->Dialogue().Known().port == port) latest = window;
    }
    return latest;
  }

  bool Shown(int port) const {
    const TSearchForMeterForm* window = WindowOn(port);
    return window != nullptr && window->isVisible();
  }

  bool ButtonsEnabled() const {
    return Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled() ||
           Child<QPushButton>(form, "ButtonCancel")->isEnabled();
  }

  bool PortsDone(const std::vector<int>& ports) const {
    for (int port : ports) {
      if (!form->PortDoneOn(port)) return false;
    }
    return true;
  }

  void Search() {
    QTest::mouseClick(Child<QPushButton>(form, "ButtonSearchForDevice"), Qt::LeftButton);
  }

  // Runs a search to its "No meter found" box: the user opens the box's details, reads them and
  // presses Enter, which is OK. Returns the details as the box showed them; the box is
  // boxes.Shown().back().
  std::string SearchToNoMeterFound() {
    const std::size_t before = boxes.Shown().size();
    std::string detailsShown = "(no box)";
    boxes.OnShown = [&](const testing_support::ShownBox&) {
      QMessageBox* box = OpenBox();
      if (box == nullptr) return;
      detailsShown = ShowDetails(box);
      // Where the keyboard focus is in the box: on "Show Details...", just pressed.
      QTest::keyClick(box->focusWidget() ? box->focusWidget() : box,
                      Qt::Key_Return);
      EXPECT_FALSE(box->isVisible()) << "Enter, with the details open, answers the box";
      if (box->isVisible()) boxes.Answer(QMessageBox::Ok);
    };
    Search();
    const bool ended = WaitUntil(
        [&] { return boxes.Shown().size() == before + 1 && boxes.OpenBoxes() == 0; },
        SearchSettlesMs);
    boxes.OnShown = nullptr;
    EXPECT_TRUE(ended) << "the search did not end in one box";
    if (ended) {
      EXPECT_EQ(boxes.Shown().back().text, "No meter found");
    }
    return detailsShown;
  }

  testing_support::TempDir dir;
  testing_support::PlacedMeters meters;
  std::unique_ptr<TMainForm> form;
  testing_support::BoxWatcher boxes;
};

TEST_F(SearchCoordination, WithoutPortsTheSearchEndsInsideTheClickWithNoMeterFound) {
  struct Way {
    const char* name;
    std::function<void(TMainForm&)> press;
  };
  const Way ways[] = {
      {"mouse click",
       [](TMainForm& f) {
         QTest::mouseClick(Child<QPushButton>(&f, "ButtonSearchForDevice"), Qt::LeftButton);
       }},
      {"Enter in a memo",
       [](TMainForm& f) {
         QTest::keyClick(Child<QPlainTextEdit>(&f, "MemoMethodData"), Qt::Key_Return);
       }},
  };
  PlaceMeters({});
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    bool pressReturned = false;
    bool boxInsidePress = false;
    bool buttonsEnabledUnderBox = true;
    boxes.OnShown = [&](const testing_support::ShownBox&) {
      boxInsidePress = !pressReturned;
      buttonsEnabledUnderBox = ButtonsEnabled();
      boxes.Answer(QMessageBox::Ok);
    };
    const std::size_t shownBefore = boxes.Shown().size();
    const std::vector<QPointer<TSearchForMeterForm>> before = TrackedSearchWindows();
    // Pressed from inside an event, as a user's press comes: the windows that closed inside the
    // click are still there, closed, when it returns, and go once control is back in the loop.
    std::vector<QPointer<TSearchForMeterForm>> made;
    QTimer::singleShot(0, form.get(), [&] {
      way.press(*form);
      pressReturned = true;
      const std::vector<TSearchForMeterForm*> windows = NewSearchWindows(before);
      ASSERT_EQ(windows.size(), 4u);
      for (int port = 1; port <= 4; ++port) {
        const TSearchForMeterForm* window = windows[port - 1];
        EXPECT_EQ(window->Dialogue().Known().port, port) << "ports are started in order";
        EXPECT_EQ(window->State(), State::Closed);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(Child<TCommWin>(window, "CommWin"), nullptr);
      }
      made.assign(windows.begin(), windows.end());
    });
    ASSERT_TRUE(WaitUntil([&] { return pressReturned; }));

    ASSERT_EQ(boxes.Shown().size(), shownBefore + 1);
    EXPECT_EQ(boxes.Shown().back().text, "No meter found");
    EXPECT_EQ(boxes.Shown().back().caption, "Error");
    EXPECT_EQ(boxes.Shown().back().informative,
              "no serial port found: is the adapter plugged in?");
    EXPECT_TRUE(boxInsidePress);
    EXPECT_FALSE(buttonsEnabledUnderBox);
    EXPECT_TRUE(Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(form, "ButtonCancel")->isEnabled());

    for (int port = 1; port <= 4; ++port) {
      EXPECT_TRUE(form->PortDoneOn(port));
      EXPECT_FALSE(form->MeterFoundOn(port));
    }
    EXPECT_TRUE(WaitUntil([&] {
      return std::all_of(made.begin(), made.end(),
                         [](const QPointer<TSearchForMeterForm>& w) { return w.isNull(); });
    })) << "closed, the windows go";
  }
}

TEST_F(SearchCoordination, NoMeterFoundNamesThePortsThatDiscoveryPassedOver) {
  // A machine booted with console=ttyS90 and a getty on ttyS91: neither is searched.
  testing_support::FakeSystem system;
  system.ActiveConsole("ttyS90");
  system.Tty("ttyS91", 4, 91);
  system.Process(812, "agetty", 4, 91, {"/dev/ttyS91"});
  for (int port = 1; port <= 4; ++port) ::unsetenv(("QUENDRAL_COM" + std::to_string(port)).c_str());
  platform::SetSerialPortFinder([] {
    std::vector<platform::FoundSerialPort> found(2);
    found[0].device = "/dev/ttyS90";
    found[1].device = "/dev/ttyS91";
    return found;
  });
  const std::string details = SearchToNoMeterFound();
  const auto none = [](int port) {
    return "COM" + std::to_string(port) + " no device (no further serial port found; set " +
           "QUENDRAL_COM" + std::to_string(port) + " to name one)";
  };
  EXPECT_EQ(details,
            none(1) + "; passed over /dev/ttyS90 (built-in serial port): the system console; " +
                "passed over /dev/ttyS91 (built-in serial port): a login runs on it: agetty " +
                "(pid 812)\n" + none(2) + "\n" + none(3) + "\n" + none(4));
  EXPECT_EQ(boxes.Shown().back().informative,
            "/dev/ttyS90: the system console is on it, so it is not searched \u2014 use another "
            "port, or name it in QUENDRAL_COM1 to search it anyway\n"
            "/dev/ttyS91: a login runs on it (agetty (pid 812, a login on it)) \u2014 ask the "
            "administrator to stop it, or use another port");
}

TEST_F(SearchCoordination, NoMeterFoundTellsBehindItsDetailsWhatHappenedOnEachPort) {
  PlaceMeters({{3, AnyModel}, {4, Silent}});
  ::setenv("QUENDRAL_COM2", "/dev/null", 1);
  const std::string held = meters[3]->DevicePath();
  const HeldDevice other(held);
  ASSERT_TRUE(other.Held());
  const std::string detailsShown = SearchToNoMeterFound();
  ASSERT_EQ(boxes.Shown().size(), 1u);
  const testing_support::ShownBox& box = boxes.Shown()[0];
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(box.owner.data(), form.get()) << "the box sits over the main window";
  const std::string expected =
      "COM1 /nonexistent-quendral-port/COM1: not present (ENOENT)\n"
      "COM2 /dev/null: not a serial device (ENOTTY)\n"
      "COM3 " + held + ": held by another program (EBUSY): close it there (a terminal program, a "
      "modem manager)\n"
      "COM4 " + meters[4]->DevicePath() + ": no reply to \"Hallo\" within 2 s";
  EXPECT_EQ(box.details, expected);
  EXPECT_EQ(detailsShown, expected);
  // Of all that, only the port held is what the user can do something about; a silent meter
  // and devices that are not there are what "No meter found" says already.
  EXPECT_EQ(box.informative, "COM3 (" + held + "): held by another program \u2014 close it "
                             "there, then search again");
  EXPECT_TRUE(Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled());

  // The next search reports afresh: a meter silent after its greeting, one pulled as it is asked
  // for its ID, nothing on the rest.
  meters.clear();
  ::unsetenv("QUENDRAL_COM2");
  PlaceMeters({{1, SilentToMaid}, {2, GoneAtMaid}});
  EXPECT_EQ(SearchToNoMeterFound(),
            "COM1 " + meters[1]->DevicePath() + ": no reply to \"MAID\" within 2 s\n"
            "COM2 " + meters[2]->DevicePath() + ": device went away\n"
            "COM3 /nonexistent-quendral-port/COM3: not present (ENOENT)\n"
            "COM4 /nonexistent-quendral-port/COM4: not present (ENOENT)");
  EXPECT_EQ(boxes.Shown().back().informative, "");
}

// A FIFO that someone put at the lock path of COM3's line: the search does not wait for it, the
// meter on COM4 is still searched, and the details say who holds COM3 in the words for holders.
TEST_F(SearchCoordination, AFifoAtALockPathHoldsNothingUp) {
  testing_support::FakeSystem system;
  PlaceMeters({{3, AnyModel}, {4, Silent}});
  const std::string fifo =
      system.LockFolder() + "/" + platform::LockFileName(meters[3]->DevicePath());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EQ(SearchToNoMeterFound(),
            "COM1 /nonexistent-quendral-port/COM1: not present (ENOENT)\n"
            "COM2 /nonexistent-quendral-port/COM2: not present (ENOENT)\n"
            "COM3 " + meters[3]->DevicePath() + ": held by another program (EBUSY): a UUCP lock "
            "of an unknown holder in " + fifo + " (not a lock file: a FIFO); close it there\n"
            "COM4 " + meters[4]->DevicePath() + ": no reply to \"Hallo\" within 2 s");
}

// A device is named as the system spells it, in UTF-8, not one character per byte.
TEST_F(SearchCoordination, NoMeterFoundNamesADeviceAsTheSystemSpellsIt) {
  PlaceMeters({});
  const std::string device = "/nonexistent-quendral-port/z\xC3\xA4hler";
  ::setenv("QUENDRAL_COM2", device.c_str(), 1);
  const std::string detailsShown = SearchToNoMeterFound();
  ::unsetenv("QUENDRAL_COM2");
  const std::string line = "COM2 " + device + ": not present (ENOENT)";
  EXPECT_NE(detailsShown.find(line), std::string::npos) << detailsShown;
  EXPECT_EQ(detailsShown.find("\xC3\x83"), std::string::npos) << "no byte shown as a character";
}

// Two USB adapters as a lab has them, played by meters on pseudo-terminals behind a device tree of
// links (ttyUSB0, ttyUSB1 and their by-id names), are found with no variable set. The search looks
// at the tree once: a later look would find it empty.
TEST_F(SearchCoordination, UsbAdaptersAreFoundWithoutAVariableFromOneLookAtTheSystem) {
  const testing_support::TempDir tree;
  const std::filesystem::path byId = tree.Path() / "serial" / "by-id";
  std::filesystem::create_directories(byId);
  const std::string ftdi = (byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
  const std::string prolific = (byId / "usb-Prolific_PL2303_00A1-if00-port0").string();
  meters[1] = std::make_unique<MeterProcess>(
      std::vector<std::string>{"--kind", "VUXA20", "--quiet", "--link", tree / "ttyUSB0"});
  meters[2] = std::make_unique<MeterProcess>(
      std::vector<std::string>{"--kind", "VDK3", "--quiet", "--link", tree / "ttyUSB1"});
  ASSERT_TRUE(meters[1]->Start() && meters[2]->Start());
  std::filesystem::create_symlink("../../ttyUSB0", prolific);
  std::filesystem::create_symlink("../../ttyUSB1", ftdi);
  for (int port = 1; port <= 4; ++port) {
    ::unsetenv(("QUENDRAL_COM" + std::to_string(port)).c_str());
  }
  int looks = 0;
  platform::SetSerialPortFinder([&] {
    std::vector<platform::FoundSerialPort> found;
    if (looks++ > 0) return found;
    found.push_back({tree / "ttyUSB0", prolific, true, "Prolific", "USB-Serial", "00A1"});
    found.push_back({tree / "ttyUSB1", ftdi, true, "FTDI", "FT232R USB UART", "A50285BI"});
    return found;
  });

  boxes.OnShown = [this](const testing_support::ShownBox& box) {
    ADD_FAILURE() << box.text << ":\n" << box.details;
    boxes.Answer(QMessageBox::Ok);
  };
  Search();
  ASSERT_TRUE(WaitUntil([this] { return Shown(1) && Shown(2); }, SearchSettlesMs));
  EXPECT_EQ(looks, 1);
  // FTDI comes first by its by-id name, whatever number the kernel gave it.
  EXPECT_EQ(Child<QPlainTextEdit>(WindowOn(1), "Memo")->toPlainText().section('\n', 0, 0),
            "Varidon K3 found at COM 1");
  EXPECT_EQ(Child<QPlainTextEdit>(WindowOn(2), "Memo")->toPlainText().section('\n', 0, 0),
            "VUXA 20 found at COM 2");
  ASSERT_NE(Child<TCommWin>(WindowOn(1), "CommWin"), nullptr);
  EXPECT_EQ(Child<TCommWin>(WindowOn(1), "CommWin")->DeviceName(), ftdi)
      << "opened by the name that survives re-plugging";
  EXPECT_TRUE(PortsDone({3, 4}));
  EXPECT_EQ(form->OutcomeOf(3).text,
            "no device (no further serial port found; set QUENDRAL_COM3 to name one)");
  QTest::mouseClick(Child<QPushButton>(WindowOn(1), "ButtonCancel"), Qt::LeftButton);
  QTest::mouseClick(Child<QPushButton>(WindowOn(2), "ButtonCancel"), Qt::LeftButton);
  EXPECT_TRUE(Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled());
}

TEST_F(SearchCoordination, AMeterOnCom3HoldsTheSearchUntilItsWindowCloses) {
  PlaceMeters({{3, AnyModel}, {4, Silent}});
  Search();
  ASSERT_TRUE(WaitUntil([this] { return Shown(3); }, SearchSettlesMs));
  ASSERT_TRUE(WaitUntil(
      [this] {
        return PortsDone({1, 2, 4});
      },
      SearchSettlesMs))
      << "COM4 gives up after its time-out";
  EXPECT_TRUE(form->MeterFoundOn(3));
  EXPECT_FALSE(form->PortDoneOn(3));
  EXPECT_FALSE(Shown(1) || Shown(2) || Shown(4));
  EXPECT_FALSE(ButtonsEnabled());

  QTest::mouseClick(Child<QPushButton>(WindowOn(3), "ButtonCancel"), Qt::LeftButton);
  EXPECT_TRUE(Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(form, "ButtonCancel")->isEnabled());
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(SearchCoordination, TwoMetersEndTheSearchOnlyWhenBothWindowsHaveClosed) {
  PlaceMeters({{2, AnyModel}, {4, AnyModel}});
  Search();
  ASSERT_TRUE(WaitUntil([this] { return Shown(2) && Shown(4); }, SearchSettlesMs));
  EXPECT_TRUE(PortsDone({1, 3}));

  QTest::mouseClick(Child<QPushButton>(WindowOn(4), "ButtonCancel"), Qt::LeftButton);
  EXPECT_FALSE(ButtonsEnabled());
  EXPECT_TRUE(Shown(2));

  QTest::mouseClick(Child<QPushButton>(WindowOn(2), "ButtonCancel"), Qt::LeftButton);
  EXPECT_TRUE(Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(form, "ButtonCancel")->isEnabled());
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(SearchCoordination, EachSearchStartsAfreshWithFourNewWindows) {
  PlaceMeters({{1, AnyModel}});
  Search();
  ASSERT_TRUE(WaitUntil([this] { return Shown(1); }, SearchSettlesMs));
  QPointer<TSearchForMeterForm> first = WindowOn(1);
  QTest::mouseClick(Child<QPushButton>(first, "ButtonCancel"), Qt::LeftButton);
  ASSERT_TRUE(Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled());

  // The same meter again: COM1 was done and found in the first search, so the flags must have
  // been cleared for the search to wait for the new COM1 window.
  Search();
  ASSERT_TRUE(WaitUntil([this] { return Shown(1); }, SearchSettlesMs));
  TSearchForMeterForm* second = WindowOn(1);
  EXPECT_NE(second, first.data());
  // The windows of the first search went once they had closed, and of this one's only COM1's,
  // still open, is left: those of the ports that open nothing have gone too.
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(WaitUntil([this] { return SearchWindows().size() == 1u; }));
  EXPECT_FALSE(form->PortDoneOn(1));
  EXPECT_TRUE(PortsDone({2, 3, 4}));
  EXPECT_FALSE(ButtonsEnabled());
  QTest::mouseClick(Child<QPushButton>(second, "ButtonCancel"), Qt::LeftButton);
  EXPECT_TRUE(Child<QPushButton>(form, "ButtonCancel")->isEnabled());
  EXPECT_TRUE(boxes.Shown().empty());

  // Nothing anywhere now: the meter found before does not count.
  meters.clear();
  testing_support::MapPortToNothing(1);
  boxes.Answer(QMessageBox::Ok);
  Search();
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, "No meter found");
  EXPECT_TRUE(WaitUntil([this] { return SearchWindows().empty(); }))
      << "no closed window stays behind";
  EXPECT_TRUE(Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled());
}

TEST_F(SearchCoordination, TheMainWindowStaysOpenWhileASearchRuns) {
  PlaceMeters({{1, AnyModel}});
  Search();
  ASSERT_TRUE(WaitUntil([this] { return Shown(1); }, SearchSettlesMs));

  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  // Keys go to the active window. The found meter's window takes that role when it shows, which
  // the window system may settle only later, so let that happen before the main window takes it
  // back.
  WaitUntil([this] { return QApplication::activeWindow() == WindowOn(1); }, 2000);
  form->activateWindow();
  ASSERT_TRUE(WaitUntil([this] { return QApplication::activeWindow() == form.get(); }));
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  form->windowHandle()->close();
  QApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(Shown(1)) << "the search goes on";

  QTest::mouseClick(Child<QPushButton>(WindowOn(1), "ButtonCancel"), Qt::LeftButton);
  EXPECT_TRUE(form->close());
  EXPECT_FALSE(form->isVisible());
}

}  // namespace
