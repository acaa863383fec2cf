// Opening the port, greeting and identifying the meter, showing it, time-outs and cancelling.

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QtTest/QTest>

#include "platform/UiTimer.h"
#include "serial/CommWin.h"
#include "system/Thread.h"
#include "tests/dialogue/SearchFixture.h"
#include "tests/support/Controls.h"

namespace dialogue_test {
namespace {

using testing_support::WaitUntil;

std::string IdentificationTranscript() {
  return "Hallo\rMAID\rCLOC\r";
}

TEST_F(SearchTest, NewWindowIsHiddenAndLaidOutAsDesigned) {
  TSearchForMeterForm window(Main.get());
  EXPECT_EQ(window.objectName(), "SearchForMeterForm");
  EXPECT_EQ(window.windowTitle(), "Quendral");
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.isWindow());
  EXPECT_EQ(window.parentWidget(), Main.get());
  EXPECT_EQ(window.size(), QSize(237, 183));
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the window must not be resizable";
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);

  ExpectLaidOutAsDesigned(&window);
  EXPECT_TRUE(Child<QPlainTextEdit>(&window, "Memo")->isReadOnly());
  EXPECT_TRUE(Child<QPlainTextEdit>(&window, "Memo")->toPlainText().isEmpty());
  EXPECT_EQ(Child<QPushButton>(&window, "ButtonStart")->text(), "Start");
  EXPECT_TRUE(Child<QPushButton>(&window, "ButtonStart")->isEnabled());
  EXPECT_EQ(Child<QPushButton>(&window, "ButtonCancel")->text(), "Cancel");
  ASSERT_NE(Bar(&window), nullptr);
  EXPECT_TRUE(Bar(&window)->isHidden());

  // Each guard carries its name, one timer to a name; the tests of each stage find the one they
  // expect armed by it.
  struct TimerCase {
    const char* name;
    int interval;
  };
  const TimerCase timers[] = {{"SearchTimeoutTimer", 2000},
                              {"TransmittTimeoutTimer", 20000},
                              {"TimerDownloadTime", 1000},
                              {"SetMaidTimeoutTimer", 1000}};
  for (const auto& t : timers) {
    ASSERT_EQ(window.findChildren<platform::UiTimer*>(t.name).size(), 1) << t.name;
    platform::UiTimer* timer = Child<platform::UiTimer>(&window, t.name);
    EXPECT_EQ(timer->Interval(), t.interval) << t.name;
    EXPECT_FALSE(timer->Enabled()) << t.name;
  }
  EXPECT_EQ(Child<TCommWin>(&window, "CommWin"), nullptr);
  EXPECT_FALSE(window.Dialogue().Known().manualChoice);
  EXPECT_EQ(window.State(), State::Starting);
}

TEST_F(SearchTest, PortThatDoesNotOpenClosesUnseenAndReportsOncePerClose) {
  TSearchForMeterForm* window = Search(2);
  EXPECT_EQ(window->State(), State::Closed);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Child<TCommWin>(window, "CommWin"), nullptr);
  EXPECT_TRUE(Main->PortDoneOn(2));

  // Closing a closed window again, by either way, must not report the port a second time.
  int reports = 0;
  const QMetaObject::Connection counting = QObject::connect(
      window, &TSearchForMeterForm::PortDone, [&reports](int, const TPortOutcome&) { ++reports; });
  window->EndSearch(nullptr);
  window->close();
  QObject::disconnect(counting);
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(SearchTest, ReceiverThatCannotStartEndsTheSearchOnItsPort) {
  MeterProcess& meter = Plug(1, {"--kind", "VDK3"});
  platform::FailThreadStartsForTesting(1);
  TSearchForMeterForm* window = Search(1);
  EXPECT_EQ(window->State(), State::Closed);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Child<TCommWin>(window, "CommWin"), nullptr);
  EXPECT_TRUE(Main->PortDoneOn(1));
  EXPECT_FALSE(WaitRecord(
      meter, [](const MeterRecord& r) { return !r.transcript.empty(); }, QuietMs))
      << "nothing may be sent without a receiver";
}

TEST_F(SearchTest, SearchWithoutAnyPortEndsInsideTheClick) {
  Boxes.Answer(QMessageBox::Ok);
  SearchFromMainWindow(1);
  ASSERT_EQ(Boxes.Shown().size(), 1u);
  EXPECT_EQ(Boxes.Shown()[0].text, "No meter found");
  for (int port = 1; port <= 4; ++port) EXPECT_TRUE(Main->PortDoneOn(port)) << port;
  EXPECT_TRUE(Child<QPushButton>(Main, "ButtonSearchForDevice")->isEnabled());
}

// A device that falls silent at some step of the identification: the window closes unseen 2000 ms
// after that step's command; the port counts as found only once "MAID\r" has been answered.
TEST_F(SearchTest, SilentDeviceClosesTheWindowUnseenAfterTheStepsTimeOut) {
  struct Case {
    const char* silentFrom;
    std::size_t commandsSent;
    bool found;
  };
  const Case cases[] = {{"1", 1, false}, {"2", 2, false}, {"3", 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("silent from command ") + c.silentFrom);
    MeterProcess& meter = Plug(3, {"--kind", "VUXA20", "--silent-from", c.silentFrom});
    const std::size_t boxesBefore = Boxes.Shown().size();
    if (!c.found) Boxes.Answer(QMessageBox::Ok);

    const QPointer<TSearchForMeterForm> window = SearchFromMainWindow(3);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->State(), State::WaitHallo);
    bool shown = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
          shown |= window && window->isVisible();
          return c.commandsSent <= meter.Record().commands.size();
        },
        DialogueLimitMs));
    QElapsedTimer sinceLastCommand;
    sinceLastCommand.start();
    // Closed, the window goes (and is closed once it has gone).
    ASSERT_TRUE(WaitUntil(
        [&] {
          shown |= window && window->isVisible();
          return window.isNull() || window->State() == State::Closed;
        },
        5000));
    const qint64 waited = sinceLastCommand.elapsed();
    EXPECT_GE(waited, 1800);
    EXPECT_LE(waited, 3500);

    EXPECT_FALSE(shown) << "the window closed unseen";
    EXPECT_TRUE(WaitGone(window));
    EXPECT_EQ(Main->MeterFoundOn(3), c.found);
    EXPECT_TRUE(Main->PortDoneOn(3));
    EXPECT_EQ(meter.Record().commands.size(), c.commandsSent);
    // Only a search in which no port answered "MAID\r" ends with a message.
    ASSERT_EQ(Boxes.Shown().size(), boxesBefore + (c.found ? 0 : 1));
    EXPECT_TRUE(Child<QPushButton>(Main, "ButtonSearchForDevice")->isEnabled());
    meter.Stop();
  }
}

TEST_F(SearchTest, EachIdentificationStepHasItsOwnTwoSeconds) {
  // Every reply comes 1500 ms after its command: three steps take longer than one guard, and the
  // last, unanswered, is still given its full 2000 ms.
  MeterProcess& meter = Plug(1, {"--kind", "VDK11", "--delay", "1500", "--silent-from", "3"});
  QElapsedTimer clock;
  clock.start();
  TSearchForMeterForm* window = Search(1);
  ASSERT_TRUE(WaitState(window, State::WaitCloc, 5000));
  EXPECT_TRUE(Main->MeterFoundOn(1));
  ASSERT_TRUE(WaitState(window, State::Closed, 5000));
  EXPECT_GE(clock.elapsed(), 4800);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(meter.Record().commands.size(), 3u);
}

TEST_F(SearchTest, ReplyAfterTheTimeOutReachesNoHandler) {
  MeterProcess& meter = Plug(1, {"--kind", "VDK3", "--delay", "2600"});
  TSearchForMeterForm* window = Search(1);
  ASSERT_TRUE(WaitState(window, State::Closed, 5000));
  // The late reply to "Hallo\r" would make a handler send "MAID\r".
  EXPECT_FALSE(WaitCommands(meter, 2, 1500));
  EXPECT_EQ(window->State(), State::Closed);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(Main->MeterFoundOn(1));
}

TEST_F(SearchTest, UnknownDeviceIsShownForAModelChoice) {
  Plug(4, {"--id-text", "XR-2000 spectro"});
  TSearchForMeterForm* window = Search(4);
  ASSERT_TRUE(WaitState(window, State::Found));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Dialogue().Known().kind, 1);
  EXPECT_TRUE(Main->MeterFoundOn(4));
  EXPECT_FALSE(Main->PortDoneOn(4));
  const QStringList expected = {"Unknown device found at COM 4",
                                "",
                                "Press \"Select meter\" button",
                                "to select meter",
                                "",
                                "Press \"Cancel\" button",
                                "to cancel program"};
  EXPECT_EQ(MemoLines(window), expected);
  EXPECT_EQ(Child<QPushButton>(window, "ButtonStart")->text(), "Select meter");
  EXPECT_TRUE(Child<QPushButton>(window, "ButtonStart")->isEnabled());
  // Nothing is awaited: a reply now would put the identification in doubt, and no guard runs.
  EXPECT_TRUE(Child<TCommWin>(window, "CommWin")->OnReplyHandler());
  for (auto* timer : window->findChildren<platform::UiTimer*>()) {
    EXPECT_FALSE(timer->Enabled()) << timer->objectName().toStdString();
  }
}

TEST_F(SearchTest, EveryKindIsShownWithItsNameAndButton) {
  struct Case {
    const char* meterKind;
    MeterKind kind;
    const char* name;
    const char* button;
  };
  const Case cases[] = {
      {"VDK3", 5, "Varidon K3", "Start"},
      {"VDK11", 6, "Varidon K11", "Start"},
      {"VDKOMX", 7, "Varidon Omrex", "Start"},
      {"VUXA20", 8, "VUXA 20", "Start"},
      {"VUXA50", 9, "VUXA 50", "Start"},
      {"VUXA300", 10, "VUXA 300", "Start"},
      {"PH1", 2, "Photometer I", "Select meter"},
      {"PH2", 3, "Photometer II", "Select meter"},
      {"PH3", 4, "Photometer III", "Select meter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meterKind);
    MeterProcess& meter = Plug(2, {"--kind", c.meterKind});
    TSearchForMeterForm* window = Search(2);
    ASSERT_TRUE(WaitState(window, State::Found));
    EXPECT_EQ(window->Dialogue().Known().kind, c.kind);
    const QStringList lines = MemoLines(window);
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QString(c.name) + " found at COM 2");
    const bool model = c.kind >= 5;
    EXPECT_EQ(lines[2], model ? "Press \"Start\" button" : "Press \"Select meter\" button");
    EXPECT_EQ(lines[3], model ? "to download method data" : "to select meter");
    EXPECT_EQ(Child<QPushButton>(window, "ButtonStart")->text(), c.button);
    Child<QPushButton>(window, "ButtonCancel")->click();
    EXPECT_EQ(window->State(), State::Closed);
    meter.Stop();
  }
}

// While the found window waits for Start nothing is asked, so a reply then means the replies
// were out of step: the meter is identified again once the line is quiet, and Start waits for
// it. Cancel sends nothing to a meter that has been sent no data.
TEST_F(SearchTest, AReplyWhileTheFoundWindowWaitsIdentifiesTheMeterAgain) {
  MeterProcess& meter = Plug(1, {"--kind", "VUXA300"});
  const QPointer<TSearchForMeterForm> window = SearchFromMainWindow(1);
  ASSERT_TRUE(window);
  ASSERT_TRUE(WaitState(window, State::Found));
  EXPECT_FALSE(Child<QPushButton>(Main, "ButtonSearchForDevice")->isEnabled());

  Child<TCommWin>(window, "CommWin")->Send("Hallo\r");
  ASSERT_TRUE(WaitUntil([&] { return window->State() != State::Found; }, DialogueLimitMs));
  EXPECT_FALSE(Child<QPushButton>(window, "ButtonStart")->isEnabled())
      << "Start waits for the new identification";
  ASSERT_TRUE(WaitCommands(meter, 7));
  ASSERT_TRUE(WaitState(window, State::Found));
  EXPECT_TRUE(Child<QPushButton>(window, "ButtonStart")->isEnabled());
  EXPECT_EQ(MemoLines(window).value(0), "VUXA 300 found at COM 1");
  EXPECT_EQ(MemoLines(window).value(1), "") << "the model did not change";

  Child<QPushButton>(window, "ButtonCancel")->click();
  EXPECT_EQ(window->State(), State::Closed);
  EXPECT_FALSE(WaitCommands(meter, 8, QuietMs));
  EXPECT_EQ(meter.Record().transcript,
            IdentificationTranscript() + "Hallo\r" + IdentificationTranscript());
  EXPECT_TRUE(Boxes.Shown().empty());
}

// An unasked prompt 40 ms after the answer to "Hallo\r" is taken for the answer to "MAID\r", so
// the meter shows as an unknown device; the answer to "CLOC\r" then comes while the window waits
// for Start, and the second identification shows the meter's model and says what changed.
TEST_F(SearchTest, APromptAfterTheGreetingIsNoIdentification) {
  MeterProcess& meter = Plug(1, {"--kind", "VUXA300", "--delay", "150", "--extra-prompt", "1:40"});
  TSearchForMeterForm* window = Search(1);
  ASSERT_TRUE(WaitCommands(meter, 6));
  ASSERT_TRUE(WaitState(window, State::Found));
  EXPECT_EQ(window->Dialogue().Known().kind, 10);
  EXPECT_EQ(MemoLines(window).value(0), "VUXA 300 found at COM 1");
  EXPECT_EQ(MemoLines(window).value(1), "(identified again: was Unknown device)");
  EXPECT_EQ(Child<QPushButton>(window, "ButtonStart")->text(), "Start");
  EXPECT_EQ(meter.Record().commands,
            (std::vector<std::string>{"Hallo\r", "MAID\r", "CLOC\r", "Hallo\r", "MAID\r",
                                      "CLOC\r"}));
  Child<QPushButton>(window, "ButtonCancel")->click();
}

TEST_F(SearchTest, KeysPressTheWindowsButtons) {
  MeterProcess& meter = Plug(1, {"--kind", "PH1"});
  TSearchForMeterForm* window = Search(1);
  ASSERT_TRUE(WaitState(window, State::Found));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));

  // Enter presses the default button, which here opens the model dialog.
  bool dialogShown = false;
  Boxes.OnDialog("SelectMeterDialog", [&](QWidget* dialog) {
    dialogShown = true;
    static_cast<QDialog*>(dialog)->reject();
  });
  QTest::keyClick(window, Qt::Key_Return);
  EXPECT_TRUE(dialogShown);
  EXPECT_EQ(window->State(), State::Found);

  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_EQ(window->State(), State::Closed);
  EXPECT_FALSE(WaitCommands(meter, 4, QuietMs));
}

}  // namespace
}  // namespace dialogue_test
