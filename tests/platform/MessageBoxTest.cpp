// Message boxes: buttons, icon and texts per flags, the result of every way of answering, and the
// nested event loop that keeps timers and posted replies going while a box waits.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <thread>

#include "platform/MessageBox.h"
#include "platform/MessageWindow.h"
#include "tests/support/Boxes.h"
#include "tests/support/UiWait.h"

namespace {

using platform::IDCANCEL;
using platform::IDOK;
using platform::IDRETRY;
using platform::MB_ICONERROR;
using platform::MB_OK;
using platform::MB_RETRYCANCEL;
using testing_support::BoxWatcher;

// Drives real platform::MessageBox calls. Such a call returns only once its box has gone, so each
// test arranges the answer beforehand: either a BoxWatcher gives it, or WhenBoxIsUp polls with a
// timer inside the box's nested loop, finds the box through OpenBox and hands it to an act. The
// act has to end the box, or the call never returns. What it sees is copied into the test's local
// variables and checked after the call, when the box can no longer be read.
QMessageBox* OpenBox() {
  // A box with an owner is still a window of its own, so it is listed here too. Hidden boxes are
  // passed over, which lets a null result after a call mean that no box is left on the screen.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
  return nullptr;
}

// Runs act on the box once it is up, from inside its nested loop, the way a person's key press
// or click arrives.
void WhenBoxIsUp(std::function<void(QMessageBox*)> act) {
  // The timer has no parent and goes away only after it has found a box. Call this right before
  // the call that opens the box, or the act may land on a different one.
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
    if (QMessageBox* box = OpenBox()) {
      // Stopped before the act runs, since an act may handle events itself and a running timer
      // would then start it a second time.
      poll->stop();
      // The timer is still delivering its signal and its connection holds the act, so it cannot be
      // deleted on the spot. deleteLater waits until control is back in the event loop.
      poll->deleteLater();
      act(box);
    }
  });
  poll->start();
}

// One row: the flags passed in, the button pressed, and the result, icon and buttons expected. The
// name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct ButtonCase {
  const char* name;
  unsigned flags;
  QMessageBox::StandardButton press;
  int result;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
};

class MessageBoxButtons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(MessageBoxButtons, ShowsTheFlagsButtonsAndIconAndReturnsThePressedOne) {
  const ButtonCase& c = GetParam();
  BoxWatcher watcher;
  watcher.Answer(c.press);
  EXPECT_EQ(platform::MessageBox("Something to say", "Caption here", c.flags), c.result);
  // Stops here if no box was recorded, because front() of an empty list is undefined.
  ASSERT_EQ(watcher.Shown().size(), 1u);
  const testing_support::ShownBox& shown = watcher.Shown().front();
  EXPECT_EQ(shown.text, "Something to say");
  EXPECT_EQ(shown.caption, "Caption here");
  EXPECT_EQ(shown.icon, c.icon);
  EXPECT_EQ(shown.buttons, c.buttons);
  EXPECT_EQ(watcher.OpenBoxes(), 0);
}

// Compared as whole sets, so a button too many fails a case just as a missing one does.
const QMessageBox::StandardButtons OkOnly = QMessageBox::Ok;
const QMessageBox::StandardButtons RetryCancel = QMessageBox::Retry | QMessageBox::Cancel;

INSTANTIATE_TEST_SUITE_P(
    Flags, MessageBoxButtons,
    ::testing::Values(ButtonCase{"Ok", MB_OK, QMessageBox::Ok, IDOK, QMessageBox::NoIcon, OkOnly},
                      ButtonCase{"OkError", MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK,
                                 QMessageBox::Critical, OkOnly},
                      ButtonCase{"Retry", MB_RETRYCANCEL, QMessageBox::Retry, IDRETRY,
                                 QMessageBox::NoIcon, RetryCancel},
                      ButtonCase{"Cancel", MB_RETRYCANCEL, QMessageBox::Cancel, IDCANCEL,
                                 QMessageBox::NoIcon, RetryCancel},
                      ButtonCase{"RetryError", MB_RETRYCANCEL | MB_ICONERROR, QMessageBox::Retry,
                                 IDRETRY, QMessageBox::Critical, RetryCancel}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

// Like ButtonCase, but the box is ended by an act on it instead of a chosen button.
struct WayOutCase {
  const char* name;
  unsigned flags;
  std::function<void(QMessageBox*)> act;
  int result;
};

void PressEsc(QMessageBox* box) {
  QTest::keyClick(box, Qt::Key_Escape);
}
void PressEnter(QMessageBox* box) {
  QTest::keyClick(box, Qt::Key_Return);
}
void CloseBox(QMessageBox* box) {
  box->close();
}

class MessageBoxWayOut : public ::testing::TestWithParam<WayOutCase> {};

TEST_P(MessageBoxWayOut, KeysAndCloseBoxGiveTheirResult) {
  const WayOutCase& c = GetParam();
  WhenBoxIsUp(c.act);
  EXPECT_EQ(platform::MessageBox("text", "Error", c.flags), c.result);
  EXPECT_EQ(OpenBox(), nullptr);
}

// Esc and closing give the same result: IDCANCEL where there is a Cancel button, IDOK where OK is
// the only one. Enter takes the default button, which is Retry when there are two.
INSTANTIATE_TEST_SUITE_P(
    Ways, MessageBoxWayOut,
    ::testing::Values(WayOutCase{"RetryCancelEsc", MB_RETRYCANCEL, PressEsc, IDCANCEL},
                      WayOutCase{"RetryCancelClose", MB_RETRYCANCEL, CloseBox, IDCANCEL},
                      WayOutCase{"RetryCancelEnterIsRetry", MB_RETRYCANCEL, PressEnter, IDRETRY},
                      WayOutCase{"OkEsc", MB_OK, PressEsc, IDOK},
                      WayOutCase{"OkClose", MB_OK | MB_ICONERROR, CloseBox, IDOK},
                      WayOutCase{"OkEnter", MB_OK, PressEnter, IDOK}),
    [](const ::testing::TestParamInfo<WayOutCase>& info) { return std::string(info.param.name); });

TEST(MessageBox, ShowsMarkupAndFormatCharactersAsTheyAre) {
  const char* text = "error downloading data: \"100% <b>bold</b> %s &amp;\r\"";
  QString labelText;
  // This and the modality start as values the test does not accept, so a property that was never
  // read cannot pass.
  Qt::TextFormat labelFormat = Qt::RichText;
  QString name;
  Qt::WindowModality modality = Qt::NonModal;
  WhenBoxIsUp([&](QMessageBox* box) {
    name = box->objectName();
    modality = box->windowModality();
    // Qt gives its text label this object name. If no such label is found, labelText stays empty
    // and the comparison below fails.
    if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
      labelText = label->text();
      labelFormat = label->textFormat();
    }
    // Outside the if, so that the box is answered even when the label is not found.
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(platform::MessageBox(text, "Error", MB_OK), IDOK);
  EXPECT_EQ(name, "MessageBox");
  EXPECT_EQ(modality, Qt::ApplicationModal);
  EXPECT_EQ(labelText, QString::fromLatin1(text));
  EXPECT_EQ(labelFormat, Qt::PlainText);
}

TEST(MessageBox, TimersOfOtherObjectsKeepFiringWhileTheBoxWaits) {
  BoxWatcher watcher;
  int ticks = 0;
  int boxesSeenByTicks = 0;
  QTimer other;
  other.setInterval(10);
  QObject::connect(&other, &QTimer::timeout, [&] {
    ++ticks;
    boxesSeenByTicks = watcher.OpenBoxes();
    // Only the fifth tick answers, about 50 ms after the start. With >= a later tick could hand
    // over a second answer that no box is waiting for.
    if (ticks == 5) watcher.Answer(QMessageBox::Retry);
  });
  other.start();
  EXPECT_EQ(platform::MessageBox("waiting", "Error", MB_RETRYCANCEL), IDRETRY);
  EXPECT_GE(ticks, 5);
  EXPECT_EQ(boxesSeenByTicks, 1) << "the box was answered before the other timer ran";
}

// The receive threads hand their replies over this way while a Retry/Cancel box is up.
class AnsweringWindow : public platform::MessageWindow {
 public:
  AnsweringWindow(BoxWatcher& watcher)
      : platform::MessageWindow(nullptr, "AnsweringWindow"), watcher_(watcher) {}
  int Received = 0;

 protected:
  // The box is answered from here alone, so the call in the test can return only if the posted
  // message was dispatched while the box was open.
  void Dispatch(const platform::Message& message) override {
    Received = message.Msg;
    watcher_.Answer(QMessageBox::Cancel);
  }

 private:
  // Only a reference, so the watcher must outlive the window; the test declares it first for that
  // reason.
  BoxWatcher& watcher_;
};

TEST(MessageBox, MessagesPostedFromAnotherThreadAreDispatchedWhileTheBoxWaits) {
  BoxWatcher watcher;
  AnsweringWindow window(watcher);
  watcher.OnShown = [&window](const testing_support::ShownBox&) {
    std::thread poster([&window] { platform::MessageWindow::Post(&window, 0x8190, 0, 0); });
    // The join holds up the thread that runs the box, so the message can be dispatched only after
    // the poster has ended. A Post that waited for the dispatch would hang here.
    poster.join();
  };
  EXPECT_EQ(platform::MessageBox("waiting", "Error", MB_RETRYCANCEL), IDCANCEL);
  EXPECT_EQ(window.Received, 0x8190);
}

TEST(MessageBox, AnOwnedBoxSitsOverItsWindowAndShowsItsDetailsOnRequest) {
  QWidget owner;
  owner.setGeometry(300, 200, 400, 300);
  owner.show();
  // The box is placed relative to its owner, so the owner has to be on the screen with its final
  // frame first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  QWidget* parent = nullptr;
  bool centredOverOwner = false;
  QString detailsBefore = "(not read)";
  bool detailsHiddenAtFirst = false;
  QString detailsShown;
  WhenBoxIsUp([&](QMessageBox* box) {
    parent = box->parentWidget();
    // Only the box's centre has to lie within the owner; its edges may reach beyond.
    centredOverOwner = owner.frameGeometry().contains(box->frameGeometry().center());
    auto* details = box->findChild<QTextEdit*>();
    detailsHiddenAtFirst = details != nullptr && !details->isVisible();
    for (QAbstractButton* button : box->buttons()) {
      // The button that shows the details is known by its role, since OK, Retry and Cancel have
      // other roles. The hidden state is read before this click, the text after it.
      if (box->buttonRole(button) == QMessageBox::ActionRole) {
        QTest::mouseClick(button, Qt::LeftButton);
      }
    }
    if (details != nullptr && details->isVisible()) detailsShown = details->toPlainText();
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(platform::MessageBox(&owner, "No meter found", "Error", MB_OK | MB_ICONERROR,
                                 "COM1 /dev/ttyS0: not present (ENOENT)\nCOM2 \xB5"),
            IDOK);
  EXPECT_EQ(parent, &owner);
  EXPECT_TRUE(centredOverOwner);
  EXPECT_TRUE(detailsHiddenAtFirst);
  // A lone B5 byte is not valid UTF-8, and the details are expected to show it as the Latin-1
  // character U+00B5. PathsShowAsTheSystemSpellsThem covers bytes that are valid UTF-8.
  EXPECT_EQ(detailsShown, QString::fromLatin1("COM1 /dev/ttyS0: not present (ENOENT)\nCOM2 \xB5"));
  EXPECT_EQ(OpenBox(), nullptr);
  // The box is a child of its owner, so one that was merely hidden would still be found here.
  EXPECT_TRUE(owner.findChildren<QMessageBox*>().isEmpty()) << "the box is gone once answered";
}

// The button works as a switch, so a second call on the same box would fold the details away
// again. A box without details has no such button and is left as it is.
void ShowDetails(QMessageBox* box) {
  for (QAbstractButton* button : box->buttons()) {
    if (box->buttonRole(button) == QMessageBox::ActionRole)
      QTest::mouseClick(button, Qt::LeftButton);
  }
}

// How the details of an open box are laid out once they are shown.
struct DetailsSeen {
  int boxWidth = 0;
  int detailsWidth = 0;
  int lines = 0;
  // The -1 means not read, so the later check for 0 also fails when the details never opened.
  int sideways = -1;  // how far the details scroll sideways
  QRect frame;
};

DetailsSeen ShowBoxWithDetails(QWidget* owner, const std::string& details) {
  DetailsSeen seen;
  WhenBoxIsUp([&seen](QMessageBox* box) {
    ShowDetails(box);
    if (auto* text = box->findChild<QTextEdit*>(); text != nullptr && text->isVisible()) {
      // Lets the events that are due be handled, so that the sizes are read after the box has been
      // laid out anew for its details.
      QTest::qWait(0);
      seen.boxWidth = box->width();
      seen.detailsWidth = text->width();
      // A scroll bar's maximum is 0 when the whole width is in view.
      seen.sideways = text->horizontalScrollBar()->maximum();
      seen.frame = box->frameGeometry();
      // A block is one line of the given text, and lineCount tells how many rows it takes after
      // wrapping. Two blocks of two rows each add up to 4.
      for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next())
        seen.lines += block.layout()->lineCount();
    }
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(platform::MessageBox(owner, "No meter found", "Error", MB_OK, details), IDOK);
  return seen;
}

// A device path and what happened there read best on one line: the box widens for its details as
// far as it may, and a line longer than that wraps within the box rather than being cut at its
// edge.
TEST(MessageBox, ABoxWidensForItsDetailsAndWrapsALineWiderStill) {
  QWidget owner;
  const std::string shortLine = "COM1 x";
  const std::string pathLine = "COM1 /dev/serial/by-id/usb-FTDI_A-if00-port0: not present";
  const std::string advice =
      "COM2 /dev/ttyUSB0: no permission to read and write it (EACCES); the group dialout may, so "
      "add yourself to it (sudo usermod -a -G dialout $USER) and log in again, then search once "
      "more; until then the port is left alone";
  // 200 letters without a blank, so this line can be wrapped only by breaking inside the word.
  const std::string longPath = "COM3 /dev/serial/by-id/" + std::string(200, 'p') + ": gone";
  const DetailsSeen narrow = ShowBoxWithDetails(&owner, shortLine);
  const DetailsSeen path = ShowBoxWithDetails(&owner, pathLine);
  const DetailsSeen wrapped = ShowBoxWithDetails(&owner, advice + "\n" + longPath);
  EXPECT_GT(path.boxWidth, narrow.boxWidth);
  EXPECT_EQ(narrow.lines, 1);
  EXPECT_EQ(path.lines, 1) << "a path line that fits is kept whole";
  EXPECT_GE(wrapped.lines, 4) << "both long lines wrap, the path without a blank too";
  for (const DetailsSeen& seen : {narrow, path, wrapped}) {
    EXPECT_EQ(seen.sideways, 0) << "nothing lies beyond the box's edge";
    EXPECT_TRUE(QApplication::primaryScreen()->availableGeometry().contains(seen.frame));
  }
  EXPECT_LE(wrapped.detailsWidth, 760);
}

// The system's names are UTF-8: a device path shows as it is spelt, in the text and the details.
TEST(MessageBox, PathsShowAsTheSystemSpellsThem) {
  // The two bytes C3 A4 are one character in UTF-8, U+00E4. The escape ends before the h because h
  // is not a hex digit; a letter from a to f there would be taken into it.
  const char* device = "/dev/serial/by-id/usb-z\xC3\xA4hler-if00";
  QString text;
  QString details;
  WhenBoxIsUp([&](QMessageBox* box) {
    text = box->text();
    details = box->detailedText();
    box->button(QMessageBox::Ok)->click();
  });
  QWidget owner;
  // The joined string is temporary, but it lives until the whole statement ends, so its c_str()
  // stays valid while the box is open.
  EXPECT_EQ(platform::MessageBox(&owner, (std::string("gone: ") + device).c_str(), "Error", MB_OK,
                                 std::string("COM1 ") + device + ": not present"),
            IDOK);
  EXPECT_EQ(text, QString::fromUtf8("gone: /dev/serial/by-id/usb-z\u00e4hler-if00"));
  EXPECT_EQ(details, QString::fromUtf8("COM1 /dev/serial/by-id/usb-z\u00e4hler-if00: not present"));
}

// A person opens the details with the mouse and then presses Enter: that answers the box with its
// default button (OK, or Retry), not folding the details away again. The informative text stands
// below the text, in plain sight and as plain text.
TEST(MessageBox, EnterWithTheDetailsOpenPressesTheDefaultButton) {
  struct Case {
    unsigned flags;
    int result;
  };
  for (const Case c : {Case{MB_OK | MB_ICONERROR, IDOK}, Case{MB_RETRYCANCEL, IDRETRY}}) {
    SCOPED_TRACE(c.flags);
    QWidget owner;
    bool detailsOpen = false;
    QString informative = "(not read)";
    bool informativeVisible = false;
    Qt::TextFormat informativeFormat = Qt::AutoText;
    // Starts as the failing value, like the others above it.
    bool openAfterEnter = true;
    WhenBoxIsUp([&](QMessageBox* box) {
      if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
        informative = label->text();
        informativeVisible = label->isVisible();
        informativeFormat = label->textFormat();
      }
      ShowDetails(box);
      auto* details = box->findChild<QTextEdit*>();
      detailsOpen = details != nullptr && details->isVisible();
      // Where the keyboard focus is in the box: on "Show Details...", just pressed.
      QTest::keyClick(box->focusWidget() ? box->focusWidget() : box,
                      Qt::Key_Return);
      // The box can still be asked here, because the act runs inside the nested loop and
      // MessageBox has not returned yet.
      openAfterEnter = box->isVisible();
      // Ends the box if Enter did not, so the test fails instead of hanging. With MB_OK this way
      // out gives IDOK as well, so only openAfterEnter can tell the two apart.
      if (openAfterEnter) box->escapeButton()->click();
    });
    EXPECT_EQ(platform::MessageBox(&owner, "No meter found", "Error", c.flags,
                                   "COM1 /dev/ttyS0: not present (ENOENT)",
                                   "COM2 (<b>/dev/ttyUSB0</b>): no permission"),
              c.result);
    EXPECT_TRUE(detailsOpen);
    EXPECT_TRUE(informativeVisible);
    EXPECT_EQ(informative, "COM2 (<b>/dev/ttyUSB0</b>): no permission");
    EXPECT_EQ(informativeFormat, Qt::PlainText);
    EXPECT_FALSE(openAfterEnter) << "Enter answered the box";
  }
}

TEST(MessageBox, ABoxWithoutDetailsHasNoDetailsButton) {
  QWidget owner;
  // Set to 0 only once the act has run, so that a count of none differs from never having looked.
  int actionButtons = -1;
  WhenBoxIsUp([&](QMessageBox* box) {
    actionButtons = 0;
    for (QAbstractButton* button : box->buttons()) {
      if (box->buttonRole(button) == QMessageBox::ActionRole) ++actionButtons;
    }
    box->button(QMessageBox::Retry)->click();
  });
  EXPECT_EQ(platform::MessageBox(&owner, "question", "Error", MB_RETRYCANCEL), IDRETRY);
  EXPECT_EQ(actionButtons, 0);
}

TEST(MessageBox, ABoxWhoseOwnerIsDestroyedGoesWithItAsIfEscWerePressed) {
  for (const unsigned flags : {MB_RETRYCANCEL, MB_OK}) {
    SCOPED_TRACE(flags);
    auto* owner = new QWidget;
    owner->show();
    // Deleting the owner deletes the box as its child while the nested loop is running, so the act
    // leaves its box pointer alone. The owner is gone after the call and must not be deleted
    // again.
    WhenBoxIsUp([owner](QMessageBox*) { delete owner; });
    EXPECT_EQ(platform::MessageBox(owner, "waiting", "Error", flags),
              flags == MB_RETRYCANCEL ? IDCANCEL : IDOK);
    EXPECT_EQ(OpenBox(), nullptr);
  }
}

}  // namespace
