// Where the windows open: wholly inside the screen where they fit, with the title bar on it where
// they do not, and where they were designed to be when the screen is large enough. Runs once per
// screen (size, font resolution, scale factor), each an offscreen screen of its own (see
// CMakeLists.txt); the rule itself is checked on a table of frames and areas.

#include <gtest/gtest.h>

#include <QAbstractButton>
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

// Wholly inside where it fits; where it does not, its top and left edges on the screen's, and
// as much of it on the screen as fits.
void ExpectPlacedOnScreen(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect area = Area();
  SCOPED_TRACE(window.objectName().toStdString() + " frame " + std::to_string(frame.x()) + "," +
               std::to_string(frame.y()) + " " + std::to_string(frame.width()) + "x" +
               std::to_string(frame.height()) + " on " + std::to_string(area.width()) + "x" +
               std::to_string(area.height()));
  if (frame.width() <= area.width()) {
    EXPECT_GE(frame.left(), area.left());
    EXPECT_LE(frame.right(), area.right());
  } else {
    EXPECT_EQ(frame.left(), area.left());
  }
  if (frame.height() <= area.height()) {
    EXPECT_GE(frame.top(), area.top());
    EXPECT_LE(frame.bottom(), area.bottom());
  } else {
    EXPECT_EQ(frame.top(), area.top()) << "the title bar is on the screen";
  }
}

bool Fits(const QSize& size) {
  return size.width() <= Area().width() && size.height() <= Area().height();
}

// Until the window's place has settled: shown, framed, and its last move handled.
void WaitSettled(QWidget& window) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(50);
}

TEST(WindowPlacement, TheMainWindowIsCentredAndKeptOnTheScreen) {
  TMainForm form;
  form.show();
  WaitSettled(form);
  ExpectPlacedOnScreen(form);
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
    WaitSettled(window);
    ExpectPlacedOnScreen(window);
    EXPECT_EQ(window.size(), QSize(237, 183)) << "its client area keeps the designed size";
  }
  TSearchForMeterForm inside(nullptr);
  const QPoint free(area.left() + 20, area.top() + 20);
  inside.move(free);
  inside.show();
  WaitSettled(inside);
  EXPECT_EQ(inside.frameGeometry().topLeft(), free) << "a window inside the screen is not moved";
}

// The model dialog and the boxes sit over their window; over a window in a corner they still
// open inside the screen.
TEST(WindowPlacement, TheModelDialogAndABoxOverAWindowInACornerOpenInsideTheScreen) {
  const QRect area = Area();
  TSearchForMeterForm owner(nullptr);
  owner.show();
  WaitSettled(owner);
  // As a user may leave it: mostly past the bottom right corner.
  owner.move(area.bottomRight() - QPoint(60, 40));
  QTest::qWait(20);

  bool dialogChecked = false;
  QPointer<TSelectMeterDialog> dialog = new TSelectMeterDialog(&owner);
  QTimer::singleShot(0, dialog, [&] {
    WaitSettled(*dialog);
    ExpectPlacedOnScreen(*dialog);
    dialogChecked = true;
    dialog->CancelButton->click();
  });
  EXPECT_EQ(dialog->ShowModal(), 2);
  EXPECT_TRUE(dialogChecked);
  delete dialog;

  bool boxChecked = false;
  auto* poll = new QTimer(&owner);
  QObject::connect(poll, &QTimer::timeout, poll, [&boxChecked, poll] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (box == nullptr || !box->isVisible()) continue;
      poll->stop();
      WaitSettled(*box);
      ExpectPlacedOnScreen(*box);
      boxChecked = true;
      box->button(QMessageBox::Retry)->click();
    }
  });
  poll->start(5);
  EXPECT_EQ(platform::MessageBox(&owner, "Timeout downloading data: \"CALC 102 2.037 1.0913\"",
                                 "Error", platform::MB_RETRYCANCEL),
            platform::IDRETRY);
  EXPECT_TRUE(boxChecked);
}

}  // namespace
