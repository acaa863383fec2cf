// The application object: its loop ends with the main window's accepted close and with nothing
// else but a termination signal; an exception escaping a handler goes to the exception box and
// the loop goes on; SIGTERM, SIGINT and SIGHUP run the program's ending once and end the loop
// even when the main window refuses to close.
//
// This suite needs the program's own application object in place of a plain QApplication, so it
// brings its own main; the support library's main is then not linked in.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCloseEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "tests/support/Boxes.h"
#include "tests/support/UiWait.h"

namespace {

using testing_support::WaitUntil;

platform::Application* App = nullptr;

// A main window that refuses as many close requests as it is told to, and counts them all.
class GuardedWindow : public QWidget {
 public:
  int refusalsLeft = 0;
  int closeRequests = 0;

 protected:
  void closeEvent(QCloseEvent* event) override {
    ++closeRequests;
    if (refusalsLeft > 0) {
      --refusalsLeft;
      event->ignore();
    } else {
      event->accept();
    }
  }
};

// Runs the steps one after another from inside the loop, each once the one before has returned,
// and then runs the loop around the window, with `endProgram` as the program's own ending (none
// when empty). Returns the loop's exit code, or -1 when the loop did not end within the limit
// (the window is then closed by force so that the test goes on).
int RunEnding(GuardedWindow& window, std::function<void()> endProgram,
              std::vector<std::function<void()>> steps, int limitMs = 10000) {
  bool timedOut = false;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [&] {
    timedOut = true;
    window.refusalsLeft = 0;
    window.close();
  });
  limit.start(limitMs);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    QTimer::singleShot(static_cast<int>(10 * (i + 1)), &window, steps[i]);
  }
  const int code = App->Run(&window, std::move(endProgram));
  return timedOut ? -1 : code;
}

// RunEnding without an ending of the program's own.
int RunWith(GuardedWindow& window, std::vector<std::function<void()>> steps, int limitMs = 10000) {
  return RunEnding(window, {}, std::move(steps), limitMs);
}

TEST(Application, LoopEndsWhenTheMainWindowAcceptsItsClose) {
  GuardedWindow window;
  window.refusalsLeft = 1;
  bool ranAfterRefusal = false;
  const int code = RunWith(window, {[&] { window.close(); },
                                    [&] {
                                      ranAfterRefusal = window.isVisible();
                                      window.close();
                                    }});
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ranAfterRefusal);
  EXPECT_EQ(window.closeRequests, 2);
}

TEST(Application, NoOtherWindowClosingEndsTheLoop) {
  // Even the last visible window closing, with the main window hidden, leaves the loop running.
  GuardedWindow window;
  QWidget other;
  bool ranAfterOtherClosed = false;
  const int code = RunWith(window, {[&] {
                                      window.hide();
                                      other.show();
                                    },
                                    [&] { other.close(); },
                                    [&] {
                                      ranAfterOtherClosed = true;
                                      window.show();
                                      window.close();
                                    }});
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ranAfterOtherClosed);
}

TEST(Application, AnExceptionFromAHandlerIsShownAndTheLoopGoesOn) {
  testing_support::BoxWatcher boxes;
  boxes.Answer(QMessageBox::Ok);
  GuardedWindow window;
  bool ranAfterException = false;
  const int code = RunWith(window, {[] { throw std::runtime_error("Stream read error"); },
                                    [&] {
                                      ranAfterException = WaitUntil([&] {
                                        return boxes.Shown().size() == 1 && boxes.OpenBoxes() == 0;
                                      });
                                      window.close();
                                    }});
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ranAfterException);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, "Stream read error");
  EXPECT_EQ(boxes.Shown()[0].caption, "Quendral");
  EXPECT_EQ(boxes.Shown()[0].icon, QMessageBox::Critical);
}


TEST(Application, TerminationSignalsEndTheProgramEvenWhenTheMainWindowRefuses) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    GuardedWindow window;
    window.refusalsLeft = 1000;  // a search runs for ever
    int endings = 0;
    bool windowUpAtEnding = false;
    const int code = RunEnding(window,
                               [&] {
                                 ++endings;
                                 windowUpAtEnding = window.isVisible();
                               },
                               {[&] { ::raise(signal); }});
    EXPECT_EQ(code, 0) << "the loop ended on the signal, not on the test's limit";
    EXPECT_EQ(endings, 1);
    EXPECT_TRUE(windowUpAtEnding) << "the program's ending runs before the loop ends";
    EXPECT_EQ(window.closeRequests, 1);
  }
}

TEST(Application, ASecondSignalWhileEndingChangesNothing) {
  GuardedWindow window;
  window.refusalsLeft = 1000;
  int endings = 0;
  bool secondTakenUp = false;
  const int code = RunEnding(window,
                             [&] {
                               ++endings;
                               // Another signal while the ending runs, and a loop of the ending's
                               // own that would take it up.
                               ::raise(SIGTERM);
                               QEventLoop inner;
                               QTimer::singleShot(200, &inner, &QEventLoop::quit);
                               inner.exec();
                               secondTakenUp = true;
                             },
                             {[&] { ::raise(SIGINT); }});
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(secondTakenUp);
  EXPECT_EQ(endings, 1);
  EXPECT_EQ(window.closeRequests, 1);
}

TEST(Application, ASignalUnderAnOpenBoxEndsTheBoxesLoopAndTheProgram) {
  testing_support::BoxWatcher boxes;  // no answer: the box stays open as a user away would leave it
  GuardedWindow window;
  window.refusalsLeft = 1000;
  int endings = 0;
  bool boxReturned = false;
  const int code = RunEnding(window, [&] { ++endings; },
                             {[&] {
                                platform::MessageBox("error downloading data: \"X\r\"", "Error",
                                                     platform::MB_RETRYCANCEL);
                                boxReturned = true;
                              },
                              [&] {
                                if (boxes.OpenBoxes() == 1) ::raise(SIGHUP);
                              }});
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(boxReturned);
  EXPECT_EQ(endings, 1);
  ASSERT_EQ(boxes.Shown().size(), 1u);
}

TEST(Application, ASignalBeforeTheLoopRunsIsAnsweredOnceItDoes) {
  GuardedWindow window;
  ::raise(SIGTERM);
  const int code = RunWith(window, {});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(window.closeRequests, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  platform::Application application(argc, argv);
  App = &application;
  return RUN_ALL_TESTS();
}
