// Where the windows open: wholly inside the screen where they fit, with the title bar on it where
// they do not, and where they were designed to be when the screen is large enough. Runs once per
// screen (size, font resolution, scale factor), each an offscreen screen of its own (see
// CMakeLists.txt); the rule itself is checked on a table of frames and areas.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <memory>

#include "dialogue/SearchForMeter.h"
#include "main/main.h"
#include "platform/MessageBox.h"
#include "platform/Placement.h"
#include "select/SelectMeter.h"
#include "tests/support/Boxes.h"
#include "tests/support/Controls.h"
#include "tests/support/UiWait.h"

namespace {

using testing_support::WaitUntil;

TEST(PlaceInside, MovesAFrameNoFurtherThanItTakesAndKeepsTheTitleBarOnTheScreen) {
  // An area with a 30-pixel panel at the top and one of 40 at the left.
  const QRect area(40, 30, 984, 738);
  struct Case {
    const char* name;
    QRect frame;
    QPoint expected;
  };
  const Case cases[] = {
      {"inside stays", QRect(100, 100, 266, 453), QPoint(100, 100)},
      {"touching every edge", QRect(40, 30, 984, 738), QPoint(40, 30)},
      {"off the right", QRect(900, 100, 266, 453), QPoint(758, 100)},
      {"off the bottom", QRect(100, 500, 266, 453), QPoint(100, 315)},
      {"off both", QRect(1000, 700, 237, 183), QPoint(787, 585)},
      {"under the top panel", QRect(100, 10, 266, 453), QPoint(100, 30)},
      {"above the screen", QRect(100, -34, 266, 453), QPoint(100, 30)},
      {"left of the area", QRect(-500, 100, 266, 453), QPoint(40, 100)},
      {"taller than the area", QRect(100, -50, 266, 900), QPoint(100, 30)},
      {"wider than the area", QRect(300, 100, 1200, 300), QPoint(40, 100)},
      {"larger both ways", QRect(-10, -10, 2000, 2000), QPoint(40, 30)},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::PlaceInside(c.frame, area), c.expected) << c.name;
}

QRect Area() {
  return QApplication::primaryScreen()->availableGeometry();
}

// Along one direction: wholly inside where it fits, else from the area's start.
bool PlacedAlong(int start, int length, int areaStart, int areaLength) {
  if (length > areaLength) return start == areaStart;
  return start >= areaStart && start + length <= areaStart + areaLength;
}

// Wholly inside where it fits; where it does not, its top and left edges on the screen's (the
// title bar on the screen), and as much of it on the screen as fits.
bool PlacedOnScreen(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect area = Area();
  return PlacedAlong(frame.left(), frame.width(), area.left(), area.width()) &&
         PlacedAlong(frame.top(), frame.height(), area.top(), area.height());
}

std::string Where(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect area = Area();
  return window.objectName().toStdString() + " frame at " + std::to_string(frame.x()) + "," +
         std::to_string(frame.y()) + " " + std::to_string(frame.width()) + "x" +
         std::to_string(frame.height()) + " on " + std::to_string(area.width()) + "x" +
         std::to_string(area.height());
}

// The window has opened and taken its place on the screen; one that does not within 5 s fails.
void ExpectPlacedOnScreen(QWidget& window) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(WaitUntil([&window] { return PlacedOnScreen(window); }, 5000)) << Where(window);
}

// Hands every event that is due to its receiver, the window system's and those of 0 ms timers
// included, waiting for nothing.
void HandleDueEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool Fits(const QSize& size) {
  return size.width() <= Area().width() && size.height() <= Area().height();
}

TEST(WindowPlacement, TheMainWindowIsCentredAndKeptOnTheScreen) {
  TMainForm form;
  form.show();
  ExpectPlacedOnScreen(form);
  HandleDueEvents();
  const QRect frame = form.frameGeometry();
  EXPECT_EQ(frame.size(), QSize(266, 453)) << "the designed size, whatever the scale";
  if (Fits(frame.size())) {
    EXPECT_LE(std::abs(frame.center().x() - Area().center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - Area().center().y()), 1);
  }
}

// The window system chooses where a search window goes; wherever that is, near an edge as when
// four windows cascade, the window opens inside the screen, and one placed inside stays put.
TEST(WindowPlacement, ASearchWindowOpensInsideTheScreenWhereverItWasPut) {
  const QRect area = Area();
  const QPoint places[] = {
      area.bottomRight() - QPoint(40, 30),
      QPoint(area.right() - 100, area.top() + 10),
      QPoint(area.left() + 10, area.bottom() - 60),
      QPoint(area.left() - 300, area.top() - 300),
  };
  for (const QPoint& place : places) {
    TSearchForMeterForm window(nullptr);
    window.move(place);
    window.show();
    ExpectPlacedOnScreen(window);
    EXPECT_EQ(window.size(), QSize(237, 183)) << "its client area keeps the designed size";
  }
  TSearchForMeterForm inside(nullptr);
  const QPoint free(area.left() + 20, area.top() + 20);
  inside.move(free);
  inside.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&inside));
  HandleDueEvents();
  EXPECT_EQ(inside.frameGeometry().topLeft(), free) << "a window inside the screen is not moved";
}

// The model dialog and the boxes sit over their window; over a window in a corner they still
// open inside the screen.
TEST(WindowPlacement, TheModelDialogAndABoxOverAWindowInACornerOpenInsideTheScreen) {
  const QRect area = Area();
  TSearchForMeterForm owner(nullptr);
  owner.show();
  ExpectPlacedOnScreen(owner);
  HandleDueEvents();
  // As a user may leave it once it has opened: mostly past the bottom right corner.
  owner.move(area.bottomRight() - QPoint(60, 40));
  HandleDueEvents();
  ASSERT_FALSE(PlacedOnScreen(owner)) << "a window the user has moved stays where it is put";

  bool dialogChecked = false;
  QPointer<TSelectMeterDialog> dialog = new TSelectMeterDialog(&owner);
  QTimer::singleShot(0, dialog, [&] {
    ExpectPlacedOnScreen(*dialog);
    dialogChecked = true;
    Child<QPushButton>(dialog, "CancelButton")->click();
  });
  EXPECT_EQ(dialog->ShowModal(), 2);
  EXPECT_TRUE(dialogChecked);
  delete dialog;

  bool boxChecked = false;
  testing_support::BoxWatcher boxes;
  boxes.OnShown = [&](const testing_support::ShownBox&) {
    // Pressed once this look has ended, whatever it found.
    boxes.Answer(QMessageBox::Retry);
    // The box is application modal: while it is open it is the active modal widget.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    ExpectPlacedOnScreen(*box);
    boxChecked = true;
  };
  EXPECT_EQ(platform::MessageBox(&owner, "Timeout downloading data: \"CALC 102 2.037 1.0913\"",
                                 "Error", platform::MB_RETRYCANCEL),
            platform::IDRETRY);
  EXPECT_TRUE(boxChecked);
}

}  // namespace
