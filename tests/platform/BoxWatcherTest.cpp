// The test helper that answers boxes: nested boxes, unknown answers, dialogs, and boxes still open
// when a watcher goes away. Other suites rely on it to end every nested loop they start.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include "platform/MessageBox.h"
#include "tests/support/Boxes.h"
#include "tests/support/UiWait.h"

namespace {

using platform::IDCANCEL;
using platform::IDRETRY;
using platform::MB_RETRYCANCEL;
using testing_support::BoxWatcher;
using testing_support::ShownBox;

TEST(BoxWatcher, AnswersTheBoxOnTopFirst) {
  BoxWatcher watcher;
  int inner = 0;
  watcher.OnShown = [&](const ShownBox& shown) {
    if (shown.text != "outer") return;
    // A timer's box opens over the one waiting, as a time-out does over a Retry question.
    QTimer::singleShot(0, [&] { inner = platform::MessageBox("inner", "Error", MB_RETRYCANCEL); });
    QTimer::singleShot(50, [&] {
      watcher.Answer(QMessageBox::Retry);
      watcher.Answer(QMessageBox::Cancel);
    });
  };
  const int outer = platform::MessageBox("outer", "Error", MB_RETRYCANCEL);
  EXPECT_EQ(inner, IDRETRY);
  EXPECT_EQ(outer, IDCANCEL);
  ASSERT_EQ(watcher.Shown().size(), 2u);
  EXPECT_EQ(watcher.Shown()[0].text, "outer");
  EXPECT_EQ(watcher.Shown()[1].text, "inner");
}

TEST(BoxWatcher, AnAnswerTheBoxDoesNotOfferFailsAndTheBoxIsCancelled) {
  int result = 0;
  EXPECT_NONFATAL_FAILURE(
      {
        BoxWatcher watcher;
        watcher.Answer(QMessageBox::Ok);
        result = platform::MessageBox("question", "Error", MB_RETRYCANCEL);
      },
      "has no button");
  EXPECT_EQ(result, IDCANCEL);
}

TEST(BoxWatcher, ABoxStillOpenWhenTheWatcherGoesIsCancelled) {
  auto* watcher = new BoxWatcher;
  watcher->OnShown = [&watcher](const ShownBox&) {
    QTimer::singleShot(20, [&watcher] {
      delete watcher;
      watcher = nullptr;
    });
  };
  EXPECT_EQ(platform::MessageBox("left open", "Error", MB_RETRYCANCEL), IDCANCEL);
  EXPECT_EQ(watcher, nullptr);
}

TEST(BoxWatcher, RunsADialogActOnceOnTheNamedModalDialog) {
  BoxWatcher watcher;
  int acts = 0;
  watcher.OnDialog("SomeDialog", [&acts](QWidget* dialog) {
    ++acts;
    static_cast<QDialog*>(dialog)->done(7);
  });
  QDialog other;
  other.setObjectName("OtherDialog");
  QTimer::singleShot(100, &other, [&other] { other.done(3); });
  EXPECT_EQ(other.exec(), 3) << "the act ran on a dialog of another name";

  QDialog first;
  first.setObjectName("SomeDialog");
  EXPECT_EQ(first.exec(), 7);

  QDialog second;
  second.setObjectName("SomeDialog");
  QTimer::singleShot(100, &second, [&second] { second.done(4); });
  EXPECT_EQ(second.exec(), 4) << "the act ran twice";
  EXPECT_EQ(acts, 1);
}

}  // namespace
