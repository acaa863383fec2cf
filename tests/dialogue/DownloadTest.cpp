// Sending a model's method data line by line: replies judged, rejections and time-outs put to the
// user, progress, cancelling, and meters that go away.

#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPalette>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

#include "dialogue/ProgressMemo.h"
#include "platform/UiTimer.h"
#include "serial/CommWin.h"
#include "tests/dialogue/SearchFixture.h"
#include "tests/support/Controls.h"

namespace dialogue_test {
namespace {

using testing_support::ShownBox;
using testing_support::WaitUntil;

constexpr const char* Success = "Data successfully downloaded";
constexpr const char* OtherMeter = "Another meter is on COM1: plug in the meter being updated";
constexpr const char* PrfEnde = "%!?PRF_ENDE\r";
// Two 20-second guards and the answers between them.
constexpr int TwoTimeOutsMs = 50000;

std::string ErrorText(const std::string& line) {
  return "error downloading data: \"" + line + "\"";
}

std::string TimeoutText(const std::string& line) {
  return "Timeout downloading data: \"" + line + "\"";
}

void ExpectErrorBox(const ShownBox& box, const std::string& text) {
  EXPECT_EQ(box.text, text);
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
}

void ExpectSuccessBox(const ShownBox& box) {
  EXPECT_EQ(box.text, Success);
  EXPECT_EQ(box.caption, "Quendral");
  EXPECT_EQ(box.buttons, QMessageBox::Ok);
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
}

// Waits until the meter plugged in during a download has taken the rest of the method data, and
// checks that it was asked who it is first and sent nothing else.
void ExpectRestAfterReplug(const MeterProcess& meter, const std::vector<std::string>& rest) {
  ASSERT_TRUE(WaitUntil([&] { return meter.Record().methodLines == rest; }, DialogueLimitMs));
  EXPECT_EQ(meter.Record().commands, AfterReplugCheck(rest));
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(SearchTest, EachModelTakesItsWholeFileAndEndsWithOneSuccessBox) {
  const char* const meterKinds[] = {"VDK3", "VDK11", "VDKOMX", "VUXA20", "VUXA50", "VUXA300"};
  std::vector<std::vector<std::string>> files;
  std::vector<std::string> contents;
  for (int k = 0; k < 6; ++k) {
    files.push_back(NumberedLines(4 + k, testing_support::ModelFileNames[k]));
    contents.push_back(Lines(files.back()));
  }
  UseFiles(contents);

  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(meterKinds[k]);
    MeterProcess& meter = Plug(1, {"--kind", meterKinds[k]});
    const QPointer<TSearchForMeterForm> window = SearchFromMainWindow(1);
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitState(window, State::Found));
    const std::size_t boxesBefore = Boxes.Shown().size();
    // What the memo shows behind the success box, the last the user sees of the window.
    QStringList memoUnderBox;
    Boxes.OnShown = [&](const ShownBox&) {
      if (window) memoUnderBox = MemoLines(window);
    };
    Boxes.Answer(QMessageBox::Ok);
    Child<QPushButton>(window, "ButtonStart")->click();
    EXPECT_FALSE(Child<QPushButton>(window, "ButtonStart")->isEnabled());
    ASSERT_TRUE(WaitState(window, State::Closed));
    Boxes.OnShown = nullptr;

    const std::vector<std::string> sent = Sent(files[k]);
    ASSERT_TRUE(WaitRecord(meter, [&](const MeterRecord& r) { return r.methodLines == sent; }));
    EXPECT_EQ(meter.Record().commands, AfterIdentification(sent));
    EXPECT_EQ(meter.Record().downloadsEnded, 0);
    ASSERT_EQ(Boxes.Shown().size(), boxesBefore + 1);
    ExpectSuccessBox(Boxes.Shown().back());
    // The success box stands over the progress of the last line; closed, the window goes.
    const QString last = QString("%1 / %1  (").arg(sent.size());
    EXPECT_TRUE(memoUnderBox.value(4).startsWith(last)) << memoUnderBox.join('|').toStdString();
    EXPECT_TRUE(WaitGone(window));
    EXPECT_TRUE(Main->PortDoneOn(1));
    EXPECT_TRUE(Child<QPushButton>(Main, "ButtonSearchForDevice")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(Main, "ButtonCancel")->isEnabled());
    meter.Stop();
  }
}

TEST_F(SearchTest, OneAndTwoLineFilesTakeAnyReply) {
  struct Case {
    int lines;
    const char* reject;  // the meter refuses every line it gets
  };
  const Case cases[] = {{1, "1:1"}, {2, "1:2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::vector<std::string> file = NumberedLines(c.lines, "SHORT");
    UseFiles({Lines(file)});
    FoundMeter found = Find(1, {"--kind", "VDK3", "--reject", c.reject});
    ASSERT_NE(found.window, nullptr);
    const std::size_t boxesBefore = Boxes.Shown().size();
    Boxes.Answer(QMessageBox::Ok);
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(found.window, State::Closed));
    ASSERT_EQ(Boxes.Shown().size(), boxesBefore + 1);
    ExpectSuccessBox(Boxes.Shown().back());
    ASSERT_TRUE(WaitCommands(*found.meter, 3 + file.size()));
    EXPECT_EQ(found.meter->Record().commands, AfterIdentification(Sent(file)));
    EXPECT_TRUE(found.meter->Record().methodLines.empty()) << "the meter refused every line";
    found.meter->Stop();
  }
}

TEST_F(SearchTest, RejectedMiddleLineIsPutToTheUser) {
  const std::vector<std::string> file = NumberedLines(4, "MIDDLE");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  struct Case {
    QMessageBox::StandardButton answer;
    std::vector<std::string> commands;
    int downloadsEnded;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {QMessageBox::Retry,
       AfterIdentification({sent[0], sent[1], sent[1], sent[2], sent[3]}),
       0,
       {ErrorText(file[1]), Success}},
      {QMessageBox::Cancel,
       AfterIdentification({sent[0], sent[1], PrfEnde}),
       1,
       {ErrorText(file[1])}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer == QMessageBox::Retry ? "Retry" : "Cancel");
    const std::size_t boxesBefore = Boxes.Shown().size();
    FoundMeter found = Find(1, {"--kind", "VDK3", "--reject", "2:1"});
    ASSERT_NE(found.window, nullptr);
    TSearchForMeterForm* window = found.window;
    QString progressAtBox;
    std::int32_t lineAtBox = -1;
    Boxes.OnShown = [&](const ShownBox& box) {
      if (box.text == Success) return;
      progressAtBox = MemoLines(window).value(4);
      lineAtBox = window->Dialogue().Known().lineIndex;
    };
    Boxes.Answer(c.answer);
    if (c.answer == QMessageBox::Retry) Boxes.Answer(QMessageBox::Ok);
    Child<QPushButton>(window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(window, State::Closed));

    EXPECT_EQ(Texts(Boxes.Shown(), boxesBefore), c.boxes);
    ASSERT_GT(Boxes.Shown().size(), boxesBefore);
    ExpectErrorBox(Boxes.Shown()[boxesBefore], ErrorText(file[1]));
    EXPECT_TRUE(progressAtBox.startsWith("2 / 4  (")) << progressAtBox.toStdString();
    EXPECT_EQ(lineAtBox, 1);
    ASSERT_TRUE(WaitCommands(*found.meter, c.commands.size()));
    EXPECT_FALSE(WaitCommands(*found.meter, c.commands.size() + 1, QuietMs));
    EXPECT_EQ(found.meter->Record().commands, c.commands);
    EXPECT_EQ(found.meter->Record().downloadsEnded, c.downloadsEnded);
    if (c.answer == QMessageBox::Retry) {
      EXPECT_EQ(found.meter->Record().methodLines, sent);
    }
    EXPECT_TRUE(Main->PortDoneOn(1));
    found.meter->Stop();
  }
}

// Each time after the line's guard, counted from its own send. However long the line was silent,
// the resend after Retry waits for a quiet period counted from the press, for the meter's answer
// may be about to come: the second box comes one quiet period and one guard after the first.
// (The 20 s guard itself runs in real time in the trace test.)
TEST_F(SearchTest, SilentLineTimesOutAfterItsGuardEachTimeAndRetryResendsAfterAQuietLine) {
  const std::vector<std::string> file = NumberedLines(3, "SILENT");
  UseFiles({Lines(file)});
  TSearchTiming timing = ShortTiming();
  timing.QuietLineMs = 1000;
  Main->SetSearchTiming(timing);
  // The second line goes unanswered, and so does its resend.
  FoundMeter found = Find(1, {"--kind", "VDK3", "--no-reply-to", "5", "--no-reply-to", "6"});
  ASSERT_NE(found.window, nullptr);
  TSearchForMeterForm* window = found.window;
  QElapsedTimer clock;
  std::vector<qint64> shownAt;
  std::vector<QString> progressAt;
  Boxes.OnShown = [&](const ShownBox&) {
    shownAt.push_back(clock.elapsed());
    progressAt.push_back(MemoLines(window).value(4));
  };
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Cancel);
  clock.start();
  Child<QPushButton>(window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(window, State::Closed, TwoTimeOutsMs));

  ASSERT_EQ(Boxes.Shown().size(), 2u);
  for (const ShownBox& box : Boxes.Shown()) ExpectErrorBox(box, TimeoutText(file[1]));
  ASSERT_EQ(shownAt.size(), 2u);
  EXPECT_GE(shownAt[0], timing.LineMs - 100);
  EXPECT_LE(shownAt[0], timing.LineMs + 1500);
  // The resend waits for the quiet period and is given its own full guard.
  EXPECT_GE(shownAt[1] - shownAt[0], timing.LineMs + timing.QuietLineMs - 100);
  EXPECT_LT(shownAt[1] - shownAt[0], timing.LineMs + timing.QuietLineMs + 1000);
  for (const QString& progress : progressAt) {
    EXPECT_TRUE(progress.startsWith("2 / 3  (")) << progress.toStdString();
  }
  const std::vector<std::string> sent = Sent(file);
  ASSERT_TRUE(WaitCommands(*found.meter, 7));
  EXPECT_EQ(found.meter->Record().commands,
            AfterIdentification({sent[0], sent[1], sent[1], PrfEnde}));
  EXPECT_EQ(found.meter->Record().downloadsEnded, 1);
  EXPECT_TRUE(Main->PortDoneOn(1));
}

// The meter answers the second line only after its guard has run out, while the time-out box is
// open; the user's Retry then takes that answer for the line, which does not go out a second
// time. The meter refuses the third line once: every later judgement still meets its own line.
TEST_F(SearchTest, LateReplyUnderTheTimeOutBoxAnswersItsLine) {
  const std::vector<std::string> file = NumberedLines(4, "LATE");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  Main->SetSearchTiming(ShortTiming());
  // Commands: 4 is the first line, 5 the second; the meter takes lines at positions 1, 2, 3 (the
  // third, refused once), 4 (its resend).
  const std::string late = "5:" + std::to_string(Main->Timing().LineMs + 400);
  FoundMeter found =
      Find(1, {"--kind", "VDK3", "--delay", "200", "--late", late, "--reject", "3:1"});
  ASSERT_NE(found.window, nullptr);
  bool lateReplyUnderBox = false;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text == TimeoutText(file[1])) lateReplyUnderBox = WaitForLateReply(found.window);
  };
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Ok);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, TwoTimeOutsMs));

  EXPECT_TRUE(lateReplyUnderBox);
  EXPECT_EQ(Texts(Boxes.Shown()),
            (std::vector<std::string>{TimeoutText(file[1]), ErrorText(file[2]), Success}));
  const std::vector<std::string> expected =
      AfterIdentification({sent[0], sent[1], sent[2], sent[2], sent[3]});
  ASSERT_TRUE(WaitCommands(*found.meter, expected.size()));
  EXPECT_FALSE(WaitCommands(*found.meter, expected.size() + 1, QuietMs));
  EXPECT_EQ(found.meter->Record().commands, expected);
  EXPECT_EQ(found.meter->Record().methodLines, sent) << "every line once, in order";
  EXPECT_EQ(found.meter->Record().downloadsEnded, 0);
}

// The meter is busy past the guard on the second line; the user presses Retry soon after the box
// comes, and the meter's answer to the first send comes after the press, within the quiet
// second that the resend waits for: it is judged as the line's answer, and the line does not
// go out again. A late refusal is put to the user for that line, as it would have been in time.
TEST_F(SearchTest, ALateAnswerAfterAQuickRetryAnswersItsLine) {
  const std::vector<std::string> file = NumberedLines(4, "QUICK");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  TSearchTiming timing = ShortTiming();
  timing.QuietLineMs = 1000;  // the product's: the length is under test
  Main->SetSearchTiming(timing);
  struct Case {
    int retryMs;        // after the box came
    int answerAfterMs;  // after the press
    bool refused;
  };
  const Case cases[] = {{0, 100, false}, {700, 850, false}, {350, 500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.retryMs) + " ms, then " + std::to_string(c.answerAfterMs) +
                 " ms" + (c.refused ? ", refused" : ""));
    const std::size_t before = Boxes.Shown().size();
    // Command 5 is the second line.
    std::vector<std::string> options = {
        "--kind", "VDK3", "--late",
        "5:" + std::to_string(timing.LineMs + c.retryMs + c.answerAfterMs)};
    if (c.refused) options.insert(options.end(), {"--reject", "2:1"});
    FoundMeter found = Find(1, options);
    ASSERT_NE(found.window, nullptr);
    Boxes.OnShown = [&](const ShownBox& box) {
      if (box.text != TimeoutText(file[1])) {
        Boxes.Answer(box.text == Success ? QMessageBox::Ok : QMessageBox::Retry);
        return;
      }
      QTimer::singleShot(c.retryMs, [this] { Boxes.Answer(QMessageBox::Retry); });
    };
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(found.window, State::Closed, TwoTimeOutsMs));
    Boxes.OnShown = nullptr;

    std::vector<std::string> boxes = {TimeoutText(file[1])};
    if (c.refused) boxes.push_back(ErrorText(file[1]));
    boxes.push_back(Success);
    EXPECT_EQ(Texts(Boxes.Shown(), before), boxes);
    std::vector<std::string> lines = {sent[0], sent[1]};
    if (c.refused) lines.push_back(sent[1]);
    lines.insert(lines.end(), {sent[2], sent[3]});
    ASSERT_TRUE(WaitCommands(*found.meter, 3 + lines.size()));
    EXPECT_FALSE(WaitCommands(*found.meter, 4 + lines.size(), QuietMs));
    EXPECT_EQ(found.meter->Record().commands, AfterIdentification(lines));
    EXPECT_EQ(found.meter->Record().methodLines, sent) << "every line once, in order";
    found.meter->Stop();
  }
}

// A meter sends one unasked prompt after its answer to the third line, landing after the fourth
// line has reached the meter and before the meter answers it, and refuses the fifth line once.
// Taken for the fourth line's answer, the prompt shifts every later judgement by one line: the
// refusal of the fifth is blamed on the sixth, and a resend of the sixth would end in success
// with the fifth missing. The sixth line's own answer comes after its refusal, with nothing
// asked: the box says the replies were out of step, and Retry ends the download and sends the
// whole file again.
TEST_F(SearchTest, AnUnaskedPromptDuringTheDownloadEndsInNoFalseSuccess) {
  const std::vector<std::string> file = NumberedLines(8, "STEP");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  const std::string outOfStep =
      "The meter on COM1 sent more replies than it was sent lines, so the download cannot be "
      "trusted\n\nPress Retry to send the method data again from the first line";
  for (const char* offset : {"40", "100"}) {
    SCOPED_TRACE(std::string("the prompt ") + offset + " ms after the answer");
    const std::size_t before = Boxes.Shown().size();
    // Command 6 is the third line.
    FoundMeter found = Find(1, {"--kind", "VDK3", "--delay", "150", "--reject", "5:1",
                                "--extra-prompt", std::string("6:") + offset});
    ASSERT_NE(found.window, nullptr);
    Boxes.OnShown = [&](const ShownBox& box) {
      Boxes.Answer(box.text == Success ? QMessageBox::Ok : QMessageBox::Retry);
    };
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(found.window, State::Closed, 20000));
    Boxes.OnShown = nullptr;

    ASSERT_EQ(Texts(Boxes.Shown(), before),
              (std::vector<std::string>{ErrorText(file[5]), outOfStep, Success}));
    const ShownBox& box = Boxes.Shown()[before + 1];
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
    ExpectStartedCleanOnce(*found.meter, sent, 6);
    found.meter->Stop();
  }
}

// A meter sends one unasked prompt after its answer to the second line, once the third line has
// reached it: taken for the third line's answer, it sends the fourth out. The meter's refusal of
// the third line comes late, after the fourth line's guard has run out, and its answer to the
// fourth right behind it: two replies under the time-out box where one was owed. Judging the
// first as the fourth line's refusal and sending the fourth again would end in success with the
// third missing; Retry meets the box that says the replies were out of step instead, and its
// Retry sends the whole file again.
TEST_F(SearchTest, TwoRepliesUnderTheTimeOutBoxWhereOneWasOwedEndInNoFalseSuccess) {
  const std::vector<std::string> file = NumberedLines(5, "OWED");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  Main->SetSearchTiming(ShortTiming());
  // Command 5 is the second line and 6 the third; its refusal comes 400 ms into the fourth
  // line's time-out box.
  const std::string late = "6:" + std::to_string(100 + Main->Timing().LineMs + 400);
  FoundMeter found = Find(1, {"--kind", "VDK3", "--extra-prompt", "5:100", "--late", late,
                              "--reject", "3:1"});
  ASSERT_NE(found.window, nullptr);
  bool bothUnderBox = false;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text == TimeoutText(file[3]))
      bothUnderBox = WaitForLateReply(found.window) &&
                     WaitUntil([&] { return found.window->Dialogue().InDoubt(); }, DialogueLimitMs);
    Boxes.Answer(box.text == Success ? QMessageBox::Ok : QMessageBox::Retry);
  };
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, TwoTimeOutsMs));
  Boxes.OnShown = nullptr;

  EXPECT_TRUE(bothUnderBox);
  EXPECT_EQ(Texts(Boxes.Shown()), (std::vector<std::string>{TimeoutText(file[3]),
                                                           OutOfStepText(1), Success}));
  ExpectStartedCleanOnce(*found.meter, sent, 4);
}

// "E1 rejected " + 244 dashes + "0 ok>" CR LF: 263 bytes, more than the receive buffer holds, so
// the buffer's wrap leaves "0 ok>" CR LF in it. The reply is judged by how it began: a refusal.
TEST_F(SearchTest, ARefusalLongerThanTheReceiveBufferIsJudgedByItsHead) {
  const std::vector<std::string> file = NumberedLines(3, "LONG");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  FoundMeter found = Find(1, {"--kind", "VDK3", "--reject", "2:1", "--reject-text",
                              "E1 rejected " + std::string(244, '-') + "0 ok"});
  ASSERT_NE(found.window, nullptr);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Ok);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed));
  EXPECT_EQ(Texts(Boxes.Shown()), (std::vector<std::string>{ErrorText(file[1]), Success}));
  ASSERT_TRUE(WaitCommands(*found.meter, 7));
  EXPECT_EQ(found.meter->Record().commands,
            AfterIdentification({sent[0], sent[1], sent[1], sent[2]}));
  EXPECT_EQ(found.meter->Record().methodLines, sent);
}

// A late answer kept under the box does not outlive it: Cancel ends the download as ever, and
// after a pulled cable the answer of the device that went away is no answer of the one opened
// again (PulledCableIsToldAtOnceAndRetryCarriesOnOnceItIsBack).
TEST_F(SearchTest, LateReplyUnderTheTimeOutBoxAndThenCancelEndsTheDownload) {
  const std::vector<std::string> file = NumberedLines(3, "LATE");
  UseFiles({Lines(file)});
  Main->SetSearchTiming(ShortTiming());
  const std::string late = "5:" + std::to_string(Main->Timing().LineMs + 300);
  FoundMeter found = Find(1, {"--kind", "VDK3", "--late", late});
  ASSERT_NE(found.window, nullptr);
  Boxes.OnShown = [&](const ShownBox&) {
    EXPECT_TRUE(WaitForLateReply(found.window));
    Boxes.Answer(QMessageBox::Cancel);
  };
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, TwoTimeOutsMs));
  const std::vector<std::string> sent = Sent(file);
  ASSERT_TRUE(WaitCommands(*found.meter, 6));
  EXPECT_FALSE(WaitCommands(*found.meter, 7, QuietMs));
  EXPECT_EQ(found.meter->Record().commands, AfterIdentification({sent[0], sent[1], PrfEnde}));
  EXPECT_EQ(found.meter->Record().downloadsEnded, 1);
}

TEST_F(SearchTest, ProgressShowsLineCountAndTime) {
  UseFiles({Lines(NumberedLines(57, "PROGRESS"))});
  FoundMeter found = Find(1, {"--kind", "VDK3", "--no-reply-to", "4"});
  ASSERT_NE(found.window, nullptr);
  TSearchForMeterForm* window = found.window;
  Child<QPushButton>(window, "ButtonStart")->click();
  const QStringList expected = {"Varidon K3 found at COM 1", "", "Downloading data...", "",
                                "1 / 57  (00:00)"};
  EXPECT_EQ(MemoLines(window), expected);
  EXPECT_TRUE(Child<platform::UiTimer>(window, "TimerDownloadTime")->Enabled());
  EXPECT_TRUE(Child<platform::UiTimer>(window, "TransmittTimeoutTimer")->Enabled());

  ASSERT_TRUE(WaitUntil([&] { return window->Dialogue().Known().elapsedSeconds == 1; }, 5000));
  EXPECT_EQ(MemoLines(window).value(4), "1 / 57  (00:01)");

  // A download past 99 minutes, and its last line, as the window's progress memo paints them.
  QWidget owner;
  auto* memo = new QPlainTextEdit(&owner);
  auto* progress = new TProgressMemo(&owner, memo, 100);
  progress->Begin("Varidon K3 found at COM 1");
  progress->Show(0, 57, 6000);
  EXPECT_EQ(memo->toPlainText().split(QLatin1Char('\n')).value(4), "1 / 57  (100:00)");
  progress->Show(56, 57, 75);
  EXPECT_EQ(memo->toPlainText().split(QLatin1Char('\n')).value(4), "57 / 57  (01:15)");
}

// Lines go out far faster than a count can be read, so the memo catches up with them ten times a
// second; whenever it is painted in between, and when the download ends, it shows the line that
// is out.
TEST_F(SearchTest, ProgressIsExactWheneverTheMemoIsPaintedAndAtTheEnd) {
  constexpr int Count = 40;
  UseFiles({Lines(NumberedLines(Count, "PAINT"))});
  FoundMeter found = Find(1, {"--kind", "VDK3"});
  ASSERT_NE(found.window, nullptr);
  TSearchForMeterForm* window = found.window;
  Boxes.Answer(QMessageBox::Ok);
  Child<QPushButton>(window, "ButtonStart")->click();
  ASSERT_NE(Child<TCommWin>(window, "CommWin"), nullptr);
  ASSERT_TRUE(Child<TCommWin>(window, "CommWin")->OnReplyHandler());

  // Right after each reply's handler has sent the next line, the memo is painted; painting it
  // again, with nothing new to take in, gives the same picture.
  struct Painted {
    QString shown;
    QString expected;
    bool repaintedSame;
  };
  std::vector<Painted> painted;
  const ReplyHandler handler = Child<TCommWin>(window, "CommWin")->OnReplyHandler();
  Child<TCommWin>(window, "CommWin")->SetOnReply([&painted, window, handler](TCommWin* channel,
                                                                            const TReply& reply) {
    handler(channel, reply);
    if (window->State() != State::Downloading) return;
    const QImage first = Child<QPlainTextEdit>(window, "Memo")->viewport()->grab().toImage();
    const QImage again = Child<QPlainTextEdit>(window, "Memo")->viewport()->grab().toImage();
    painted.push_back(
        {MemoLines(window).value(4),
         QString("%1 / %2  (").arg(window->Dialogue().Known().lineIndex + 1).arg(Count),
         first == again});
  });
  ASSERT_TRUE(WaitState(window, State::Closed));

  EXPECT_EQ(painted.size(), static_cast<std::size_t>(Count - 1));
  for (const Painted& p : painted) {
    EXPECT_TRUE(p.shown.startsWith(p.expected))
        << p.shown.toStdString() << " painted, " << p.expected.toStdString() << "... out";
    EXPECT_TRUE(p.repaintedSame) << p.expected.toStdString() << "... out";
  }
  ASSERT_EQ(Boxes.Shown().size(), 1u);
  ExpectSuccessBox(Boxes.Shown().back());
  EXPECT_TRUE(MemoLines(window).value(4).startsWith(QString("%1 / %1  (").arg(Count)))
      << MemoLines(window).join('|').toStdString();
}

// The bar under the memo: hidden until "Start", then the share of lines taken (with the time left
// once five are in) while the memo's line goes on as before; full under the success box, and
// hidden again however the window ends. No control moves for it.
TEST_F(SearchTest, ProgressBarShowsTheShareTakenWhileTheDownloadRuns) {
  constexpr int Count = 20;
  const std::vector<std::string> file = NumberedLines(Count, "BAR");
  UseFiles({Lines(file)});
  enum class End { CancelButton, CloseBox, Success };
  struct Case {
    const char* name;
    int silentLine;  // 1-based; the download stands still there; 0: none
    const char* share;
    bool timeLeft;
    End end;
  };
  const Case cases[] = {
      {"at the fourth line", 4, "3 of 20 taken", false, End::CancelButton},
      {"at the eleventh line", 11, "10 of 20 taken", true, End::CloseBox},
      {"to the end", 0, "20 of 20 taken", false, End::Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--kind", "VDK3"};
    if (c.silentLine > 0)
      options.insert(options.end(), {"--no-reply-to", std::to_string(c.silentLine + 3)});
    FoundMeter found = Find(1, options);
    ASSERT_NE(found.window, nullptr);
    TSearchForMeterForm* window = found.window;
    QProgressBar* bar = Bar(window);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(bar->isVisible()) << "before Start";

    bool fullUnderBox = false;
    Boxes.OnShown = [&](const ShownBox& box) {
      if (box.text != Success) return;
      fullUnderBox = bar->isVisible() && bar->value() == Count && bar->maximum() == Count &&
                     bar->text() == "20 of 20 taken";
      Boxes.Answer(QMessageBox::Ok);
    };
    Child<QPushButton>(window, "ButtonStart")->click();
    EXPECT_TRUE(bar->isVisible()) << "with the first line out";
    if (c.end == End::Success) {
      ASSERT_TRUE(WaitState(window, State::Closed));
      EXPECT_TRUE(fullUnderBox);
    } else {
      const int taken = c.silentLine - 1;
      ASSERT_TRUE(WaitUntil([&] { return bar->value() == taken; }, DialogueLimitMs));
      EXPECT_EQ(bar->maximum(), Count);
      const QString progress = QString("%1 / %2  (").arg(c.silentLine).arg(Count);
      EXPECT_TRUE(MemoLines(window).value(4).startsWith(progress))
          << MemoLines(window).join('|').toStdString();
      if (c.timeLeft) {
        // Ten lines in and ten to go: the time left is about the time taken so far, which grows
        // while the line stands.
        ASSERT_TRUE(WaitUntil([&] { return window->Dialogue().Known().elapsedSeconds >= 2; },
                              DialogueLimitMs));
        const QRegularExpression withTimeLeft(QRegularExpression::anchoredPattern(
            QString::fromUtf8(c.share) + QString::fromUtf8(" \u00b7 (\\d+):(\\d\\d) left")));
        const QRegularExpressionMatch match = withTimeLeft.match(bar->text());
        ASSERT_TRUE(match.hasMatch()) << bar->text().toStdString();
        const int left = match.captured(1).toInt() * 60 + match.captured(2).toInt();
        EXPECT_GE(left, window->Dialogue().Known().elapsedSeconds - 1) << bar->text().toStdString();
        EXPECT_LE(left, window->Dialogue().Known().elapsedSeconds + 2) << bar->text().toStdString();
      } else {
        EXPECT_EQ(bar->text(), c.share);
      }
      ExpectLaidOutAsDesigned(window);
      // The text counts what the fill shows (bar->value() lines taken), lies within the bar at
      // the window's size, and is one colour across the filled edge, a colour that reads on both
      // parts.
      EXPECT_TRUE(bar->text().startsWith(QString("%1 of %2 taken").arg(taken).arg(Count)));
      EXPECT_LT(bar->fontMetrics().horizontalAdvance(bar->text()), bar->width() - 8)
          << bar->text().toStdString();
      const QPalette palette = bar->palette();
      EXPECT_EQ(palette.color(QPalette::HighlightedText), palette.color(QPalette::Text));
      EXPECT_GE(ContrastRatio(palette.color(QPalette::Text), palette.color(QPalette::Highlight)),
                MinTextContrast);
      EXPECT_NE(palette.color(QPalette::Highlight), palette.color(QPalette::Base));
      if (c.end == End::CancelButton) {
        Child<QPushButton>(window, "ButtonCancel")->click();
      } else {
        window->close();
      }
      EXPECT_EQ(window->State(), State::Closed);
    }
    EXPECT_TRUE(bar->isHidden()) << "after the end";
    Boxes.OnShown = nullptr;
    found.meter->Stop();
  }
}

TEST_F(SearchTest, CancelButtonDuringDownloadEndsItOnce) {
  UseFiles({Lines(NumberedLines(5, "CANCEL"))});
  FoundMeter found = Find(1, {"--kind", "VDK3", "--no-reply-to", "5"});
  ASSERT_NE(found.window, nullptr);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitCommands(*found.meter, 5));
  Child<QPushButton>(found.window, "ButtonCancel")->click();
  EXPECT_EQ(found.window->State(), State::Closed);
  EXPECT_FALSE(found.window->isVisible());
  ASSERT_TRUE(WaitRecord(*found.meter, [](const MeterRecord& r) { return r.downloadsEnded > 0; }));
  EXPECT_FALSE(WaitCommands(*found.meter, 7, QuietMs));
  EXPECT_EQ(found.meter->Record().downloadsEnded, 1);
  EXPECT_EQ(found.meter->Record().commands.back(), PrfEnde);
  EXPECT_TRUE(Boxes.Shown().empty());
  EXPECT_TRUE(Main->PortDoneOn(1));
}

TEST_F(SearchTest, CloseBoxDuringDownloadEndsItOnceAndStopsEverything) {
  UseFiles({Lines(NumberedLines(5, "CLOSE"))});
  FoundMeter found = Find(1, {"--kind", "VDK3", "--no-reply-to", "5"});
  ASSERT_NE(found.window, nullptr);
  TSearchForMeterForm* window = found.window;
  Child<QPushButton>(window, "ButtonStart")->click();
  ASSERT_TRUE(WaitCommands(*found.meter, 5));
  ASSERT_TRUE(Child<platform::UiTimer>(window, "TimerDownloadTime")->Enabled());

  window->close();
  EXPECT_EQ(window->State(), State::Closed);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Child<TCommWin>(window, "CommWin"), nullptr);
  EXPECT_TRUE(Main->PortDoneOn(1));
  for (auto* timer : window->findChildren<platform::UiTimer*>()) {
    EXPECT_FALSE(timer->Enabled()) << timer->objectName().toStdString();
  }
  // The meter is told once that the download is abandoned; then a closed window does nothing
  // more: no clock ticks, no time-out box, nothing to the meter.
  const std::int32_t seconds = window->Dialogue().Known().elapsedSeconds;
  EXPECT_FALSE(
      WaitUntil([&] { return window->Dialogue().Known().elapsedSeconds != seconds; }, 1500));
  EXPECT_TRUE(Boxes.Shown().empty());
  ASSERT_EQ(found.meter->Record().commands.size(), 6u);
  EXPECT_EQ(found.meter->Record().commands.back(), PrfEnde);
  EXPECT_EQ(found.meter->Record().downloadsEnded, 1);
}

TEST_F(SearchTest, FileWithoutLinesClosesOnStartAndSendsNothing) {
  // Such a file is refused at start-up; should a window still get to "Start" for a model without
  // lines, it closes without sending anything.
  testing_support::WriteSealedFile(Data.Path(), "VDK3md.012", "");
  ASSERT_TRUE(LocateDataFiles());
  ASSERT_FALSE(LoadDataFiles());
  ASSERT_EQ(CommandCount(5), 0);
  FoundMeter found = Find(1, {"--kind", "VDK3"});
  ASSERT_NE(found.window, nullptr);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  EXPECT_EQ(found.window->State(), State::Closed);
  EXPECT_FALSE(found.window->isVisible());
  EXPECT_FALSE(Child<QPushButton>(found.window, "ButtonStart")->isEnabled());
  EXPECT_TRUE(Main->PortDoneOn(1));
  EXPECT_FALSE(WaitCommands(*found.meter, 4, QuietMs));
  EXPECT_TRUE(Boxes.Shown().empty());
}

TEST_F(SearchTest, MeterThatGoesAwayMidDownloadIsToldAtOnce) {
  UseFiles({Lines(NumberedLines(5, "UNPLUG"))});
  FoundMeter found = Find(1, {"--kind", "VDK3", "--exit-after", "5"});
  ASSERT_NE(found.window, nullptr);
  TSearchForMeterForm* window = found.window;
  QElapsedTimer clock;
  qint64 shownAt = -1;
  double cpuAtBox = 0;
  double cpuBeforeAnswer = 0;
  QTimer answer;
  answer.setSingleShot(true);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    cpuBeforeAnswer = CpuSeconds();
    Boxes.Answer(QMessageBox::Cancel);
  });
  Boxes.OnShown = [&](const ShownBox&) {
    shownAt = clock.elapsed();
    cpuAtBox = CpuSeconds();
    answer.start(1500);
  };
  clock.start();
  Child<QPushButton>(window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(window, State::Closed, 30000));

  ASSERT_EQ(Boxes.Shown().size(), 1u);
  ExpectGoneBox(Boxes.Shown()[0], 1, found.meter->DevicePath());
  // No reply can come from a device that has gone: the box does not wait out the 20 s guard.
  EXPECT_LT(shownAt, 5000);
  // Nor does the gone terminal keep a processor busy while the user decides.
  EXPECT_LT(cpuBeforeAnswer - cpuAtBox, 0.25 * 1.5);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Child<TCommWin>(window, "CommWin"), nullptr);
  EXPECT_TRUE(Main->PortDoneOn(1));
}

// The meter is reached through a link, as an adapter through its /dev/serial/by-id/ name; its
// terminal closes when the second line comes (a pulled cable) and the link goes with it. Retry
// while nothing is plugged in brings the box back; once a meter is on the link again, Retry opens
// it and the download carries on with the line that went unanswered.
TEST_F(SearchTest, PulledCableIsToldAtOnceAndRetryCarriesOnOnceItIsBack) {
  const std::vector<std::string> file = NumberedLines(4, "CABLE");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  testing_support::TempDir links;
  const std::string link = links / "COM1";
  FoundMeter found = Find(1, {"--kind", "VDK3", "--link", link, "--exit-after", "5"});
  ASSERT_NE(found.window, nullptr);
  QElapsedTimer clock;
  std::vector<qint64> shownAt;
  MeterProcess* second = nullptr;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text == Success) return;
    shownAt.push_back(clock.elapsed());
    if (shownAt.size() == 2) second = &Plug(1, {"--kind", "VDK3", "--link", link});
  };
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Ok);
  clock.start();
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, 30000));

  ASSERT_EQ(Boxes.Shown().size(), 3u);
  ExpectGoneBox(Boxes.Shown()[0], 1, link);
  ExpectGoneBox(Boxes.Shown()[1], 1, link);
  ExpectSuccessBox(Boxes.Shown()[2]);
  ASSERT_EQ(shownAt.size(), 2u);
  EXPECT_LT(shownAt[0], 5000);
  EXPECT_LT(shownAt[1] - shownAt[0], 3000) << "the device was still missing";
  EXPECT_EQ(found.meter->Record().commands, AfterIdentification({sent[0], sent[1]}));
  EXPECT_EQ(found.meter->Record().methodLines, std::vector<std::string>{sent[0]});
  ASSERT_NE(second, nullptr);
  // The meter plugged in is asked who it is before the line goes on.
  ASSERT_NO_FATAL_FAILURE(ExpectRestAfterReplug(*second, {sent[1], sent[2], sent[3]}));
  EXPECT_EQ(second->Record().downloadsEnded, 0);
}

// After a re-plug only the meter that opened the window gets the rest of its download: another
// meter on the cable is asked who it is and then told nothing, the box says so, and the download
// goes on once the right meter is back (here after a moment with nothing plugged in).
TEST_F(SearchTest, AnotherMeterAfterAReplugIsSentNoLine) {
  const std::vector<std::string> file = NumberedLines(4, "SWAP");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  testing_support::TempDir links;
  const std::string link = links / "COM1";
  FoundMeter found = Find(1, {"--kind", "VDK3", "--link", link, "--exit-after", "5"});
  ASSERT_NE(found.window, nullptr);
  MeterProcess* other = nullptr;
  MeterProcess* back = nullptr;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text == GoneBoxText(1, link) && other == nullptr) {
      other = &Plug(1, {"--kind", "VUXA50", "--link", link});
    } else if (box.text == OtherMeter) {
      other->Stop();
      back = &Plug(1, {"--kind", "VDK3", "--link", link});
    }
  };
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Ok);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, 30000));

  EXPECT_EQ(Texts(Boxes.Shown()),
            (std::vector<std::string>{GoneBoxText(1, link), OtherMeter, GoneBoxText(1, link),
                                      Success}));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Record().commands, AfterReplugCheck());
  EXPECT_TRUE(other->Record().methodLines.empty());
  EXPECT_EQ(other->Record().id, "VUXA50");
  ASSERT_NE(back, nullptr);
  ASSERT_NO_FATAL_FAILURE(ExpectRestAfterReplug(*back, {sent[1], sent[2], sent[3]}));
}

// Cancel in the box about the meter on the cable sends it nothing: it is not the meter whose
// download would be abandoned.
TEST_F(SearchTest, CancelWithAnotherMeterOnTheCableSendsItNothing) {
  UseFiles({Lines(NumberedLines(3, "SWAP"))});
  testing_support::TempDir links;
  const std::string link = links / "COM1";
  FoundMeter found = Find(1, {"--kind", "VDK3", "--link", link, "--exit-after", "5"});
  ASSERT_NE(found.window, nullptr);
  MeterProcess* other = nullptr;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text == GoneBoxText(1, link)) other = &Plug(1, {"--kind", "PH1", "--link", link});
  };
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Cancel);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, 30000));
  ASSERT_EQ(Boxes.Shown().size(), 2u);
  EXPECT_EQ(Boxes.Shown()[1].text, OtherMeter);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(WaitCommands(*other, 3, QuietMs));
  EXPECT_EQ(other->Record().commands, AfterReplugCheck());
  EXPECT_EQ(other->Record().downloadsEnded, 0);
  EXPECT_TRUE(Main->PortDoneOn(1));
}

// A meter that fell silent is pulled while its time-out box is open: Retry finds it gone and the
// next box says so; once it is back, Retry resends the line that went unanswered.
TEST_F(SearchTest, MeterPulledUnderTheTimeOutBoxIsToldGoneOnRetry) {
  Main->SetSearchTiming(ShortTiming());
  const std::vector<std::string> file = NumberedLines(4, "SILENT");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  testing_support::TempDir links;
  const std::string link = links / "COM1";
  // The second line is the fifth command.
  FoundMeter found = Find(1, {"--kind", "VDK3", "--link", link, "--no-reply-to", "5"});
  ASSERT_NE(found.window, nullptr);
  TSearchForMeterForm* window = found.window;
  bool goneBeforeRetry = false;
  MeterProcess* second = nullptr;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text == TimeoutText(file[1])) {
      found.meter->Stop();
      goneBeforeRetry = WaitUntil([&] { return Child<TCommWin>(window, "CommWin")->DeviceGone(); },
                                  DialogueLimitMs);
    } else if (box.text == GoneBoxText(1, link)) {
      second = &Plug(1, {"--kind", "VDK3", "--link", link});
    }
  };
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Ok);
  Child<QPushButton>(window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(window, State::Closed, 3 * DialogueLimitMs));

  EXPECT_TRUE(goneBeforeRetry);
  ASSERT_EQ(Boxes.Shown().size(), 3u);
  ExpectErrorBox(Boxes.Shown()[0], TimeoutText(file[1]));
  ExpectGoneBox(Boxes.Shown()[1], 1, link);
  ExpectSuccessBox(Boxes.Shown()[2]);
  ASSERT_NE(second, nullptr);
  // Asked who it is before it gets the rest.
  ASSERT_NO_FATAL_FAILURE(ExpectRestAfterReplug(*second, {sent[1], sent[2], sent[3]}));
}

// Cancel after the cable was pulled: with nothing on the link the abort goes nowhere and the
// window simply closes; a meter plugged back in before the answer still learns, once, that its
// download is abandoned.
// Cancel in the box of a pulled cable: whatever is plugged back in by then is asked who it is,
// and only the meter that was taking the data hears the abort; another or a silent one hears
// nothing more, and a device still missing is not even opened for it.
TEST_F(SearchTest, CancelAfterAPulledCableAbandonsTheDownloadOnlyForTheSameMeter) {
  UseFiles({Lines(NumberedLines(4, "GONE"))});
  struct Case {
    const char* label;
    std::vector<std::string> pluggedBack;  // empty: nothing
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"still missing", {}, {}},
      {"the same meter", {"--kind", "VDK3"}, AfterReplugCheck({PrfEnde})},
      {"another meter", {"--kind", "VDK11"}, AfterReplugCheck()},
      {"a silent meter", {"--kind", "VDK3", "--silent-from", "1"}, {"Hallo\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::TempDir links;
    const std::string link = links / "COM1";
    FoundMeter found = Find(1, {"--kind", "VDK3", "--link", link, "--exit-after", "5"});
    ASSERT_NE(found.window, nullptr);
    const std::size_t before = Boxes.Shown().size();
    MeterProcess* second = nullptr;
    Boxes.OnShown = [&](const ShownBox&) {
      if (c.pluggedBack.empty()) return;
      std::vector<std::string> options = c.pluggedBack;
      options.insert(options.end(), {"--link", link});
      second = &Plug(1, options);
    };
    Boxes.Answer(QMessageBox::Cancel);
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(found.window, State::Closed, 10000));
    ASSERT_EQ(Boxes.Shown().size(), before + 1) << "the check before the abort asks nobody";
    ExpectGoneBox(Boxes.Shown().back(), 1, link);
    EXPECT_EQ(found.meter->Record().downloadsEnded, 0);
    EXPECT_TRUE(Main->PortDoneOn(1));
    if (!c.pluggedBack.empty()) {
      ASSERT_NE(second, nullptr);
      EXPECT_FALSE(WaitCommands(*second, c.heard.size() + 1, QuietMs));
      EXPECT_EQ(second->Record().commands, c.heard);
      second->Stop();
    }
    Boxes.OnShown = nullptr;
  }
}

TEST_F(SearchTest, TwoMetersDownloadAtOnceWhileOneWaitsForTheUser) {
  const std::vector<std::string> first = NumberedLines(4, "FIRST");
  const std::vector<std::string> second = NumberedLines(40, "SECOND");
  UseFiles({Lines(first), "", "", Lines(second)});
  MeterProcess& meter1 = Plug(1, {"--kind", "VDK3", "--reject", "2:1"});
  MeterProcess& meter2 = Plug(2, {"--kind", "VUXA20"});
  const QPointer<TSearchForMeterForm> window1 = SearchFromMainWindow(1);
  ASSERT_TRUE(window1);
  QPointer<TSearchForMeterForm> window2;
  for (auto* w : Main->findChildren<TSearchForMeterForm*>()) {
    if (w->Dialogue().Known().port == 2 && w->State() != State::Closed) window2 = w;
  }
  ASSERT_TRUE(window2);
  // The boxes' owners are compared with the windows once these have gone.
  const QWidget* const address1 = window1;
  const QWidget* const address2 = window2;
  ASSERT_TRUE(WaitState(window1, State::Found));
  ASSERT_TRUE(WaitState(window2, State::Found));

  // The rejection box on COM1 stays open until COM2 has finished.
  bool secondDoneWhileFirstAsked = false;
  std::vector<const QWidget*> owners;
  Boxes.OnShown = [&](const ShownBox& box) {
    owners.push_back(box.owner.data());
    if (box.text == Success) Boxes.Answer(QMessageBox::Ok);
  };
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (window2 || !window1 || window1->State() != State::Downloading) return;
    if (Boxes.OpenBoxes() != 1 || Boxes.Shown().front().text != ErrorText(first[1])) return;
    secondDoneWhileFirstAsked = true;
    watch.stop();
    Boxes.Answer(QMessageBox::Retry);
  });
  watch.start();
  Child<QPushButton>(window1, "ButtonStart")->click();
  Child<QPushButton>(window2, "ButtonStart")->click();
  // Closed, each goes.
  ASSERT_TRUE(WaitUntil([&] { return window1.isNull() && window2.isNull(); }, 30000));

  EXPECT_TRUE(secondDoneWhileFirstAsked);
  EXPECT_EQ(Texts(Boxes.Shown()),
            (std::vector<std::string>{ErrorText(first[1]), Success, Success}));
  // Each box sits over the window whose meter it is about, not over the main window.
  EXPECT_EQ(owners, (std::vector<const QWidget*>{address1, address2, address1}));
  ASSERT_TRUE(
      WaitRecord(meter1, [&](const MeterRecord& r) { return r.methodLines == Sent(first); }));
  ASSERT_TRUE(
      WaitRecord(meter2, [&](const MeterRecord& r) { return r.methodLines == Sent(second); }));
  EXPECT_TRUE(Child<QPushButton>(Main, "ButtonSearchForDevice")->isEnabled());
}

TEST_F(SearchTest, LongAndPercentLinesAreQuotedSafelyInTheBox) {
  std::string longLine = "METH 2 ";
  while (longLine.size() < 150) longLine += "LONGTEXT ";
  const std::string percentLine = "SET %s %d %n 100% %%";
  const std::vector<std::string> file = {"METH 1", longLine, percentLine, "METH 4"};
  UseFiles({Lines(file)});
  FoundMeter found = Find(1, {"--kind", "VDK3", "--reject", "2:1", "--reject", "3:1"});
  ASSERT_NE(found.window, nullptr);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Ok);
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed));

  ASSERT_EQ(Boxes.Shown().size(), 3u);
  // 128 bytes: the prefix, the quote, as much of the line as fits, the mark and the closing quote.
  const std::string cut = "error downloading data: \"" + longLine.substr(0, 98) + "...\"";
  ExpectErrorBox(Boxes.Shown()[0], cut);
  ExpectErrorBox(Boxes.Shown()[1], ErrorText(percentLine));
  ExpectSuccessBox(Boxes.Shown()[2]);
  ASSERT_TRUE(
      WaitRecord(*found.meter, [&](const MeterRecord& r) { return r.methodLines == Sent(file); }));
}

// Behind "Show Details..." a refused or unanswered line's box says where the download stands:
// the port and its device, the line of which file and version, what went out and what came back
// (every byte as it came), or how long the meter was silent. The box keeps its text and its
// default button.
TEST_F(SearchTest, ARefusedOrUnansweredLineSaysWhereItIsBehindItsDetails) {
  const std::vector<std::string> file = {"METH 1", "METH\x01 2\t\"x\"", "METH 3"};
  UseFiles({Lines(file)});
  Main->SetSearchTiming(ShortTiming());
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string text;
    std::string lastLine;
  };
  const Case cases[] = {
      {"refused", {"--kind", "VDK3", "--reject", "2:1"}, ErrorText(file[1]),
       "reply: \"E12 syntax>\\r\\n\""},
      {"unanswered", {"--kind", "VDK3", "--no-reply-to", "5"}, TimeoutText(file[1]),
       "no reply: silent for 1500 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Boxes.Shown().size();
    FoundMeter found = Find(1, c.options);
    ASSERT_NE(found.window, nullptr);
    std::string device = "(not read)";
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Boxes.OnShown = [&](const ShownBox&) {
      device = Child<TCommWin>(found.window, "CommWin")->DeviceName();
      for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box && box->isVisible()) defaultButton = box->standardButton(box->defaultButton());
      }
      Boxes.Answer(QMessageBox::Cancel);
    };
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(found.window, State::Closed));
    Boxes.OnShown = nullptr;
    ASSERT_EQ(Boxes.Shown().size(), before + 1);
    const ShownBox& box = Boxes.Shown()[before];
    ExpectErrorBox(box, c.text);
    EXPECT_EQ(defaultButton, QMessageBox::Retry);
    EXPECT_EQ(box.details, "COM1: " + device + "\n" + "line 2 of 3 of " + DataFileOf(5)->Path +
                               ", version 12\n" + "sent: \"METH\\x01 2\\t\\\"x\\\"\\r\"\n" +
                               c.lastLine);
    found.meter->Stop();
  }
}

// While the refusal's box is open, a further reply comes in: it is not judged inside the box,
// which would move the download on behind the user's back, and since nothing asked for it, the
// replies are out of step: after Retry the download starts again from its first line.
TEST_F(SearchTest, ReplyArrivingWhileTheRejectionBoxIsOpenIsNotJudgedThereButPutsTheDownloadInDoubt) {
  const std::vector<std::string> file = NumberedLines(4, "DROP");
  UseFiles({Lines(file)});
  FoundMeter found = Find(1, {"--kind", "VDK3", "--reject", "2:1"});
  ASSERT_NE(found.window, nullptr);
  TSearchForMeterForm* window = found.window;

  bool replyArrived = false;
  std::int32_t lineAfterReply = -1;
  int boxesAfterReply = -1;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text != ErrorText(file[1])) {
      Boxes.Answer(box.text == Success ? QMessageBox::Ok : QMessageBox::Retry);
      return;
    }
    replyArrived = SendAndDeliverReply(window, "EXTRA\r", "0 OK>\r\n");
    lineAfterReply = window->Dialogue().Known().lineIndex;
    boxesAfterReply = Boxes.OpenBoxes();
    Boxes.Answer(QMessageBox::Retry);
  };
  Child<QPushButton>(window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(window, State::Closed));
  Boxes.OnShown = nullptr;

  EXPECT_TRUE(replyArrived);
  EXPECT_EQ(lineAfterReply, 1);
  EXPECT_EQ(boxesAfterReply, 1);
  ASSERT_EQ(Boxes.Shown().size(), 3u);
  EXPECT_EQ(Boxes.Shown()[0].text, ErrorText(file[1]));
  EXPECT_EQ(Boxes.Shown()[1].icon, QMessageBox::Critical);
  EXPECT_EQ(Boxes.Shown()[2].text, Success);
  const std::vector<std::string> sent = Sent(file);
  const std::vector<std::string> expected =
      AfterIdentification(Joined({sent[0], sent[1], "EXTRA\r", PrfEnde}, sent));
  ASSERT_TRUE(WaitCommands(*found.meter, expected.size()));
  EXPECT_EQ(found.meter->Record().commands, expected);
}

}  // namespace
}  // namespace dialogue_test
