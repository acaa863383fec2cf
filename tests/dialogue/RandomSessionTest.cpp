// Whole sessions against a meter imitation whose faults, and the user's answers, are drawn from a
// seed: slow or split replies, a late reply (also one that comes under its time-out box), refused
// lines, refused IDs, an unanswered step of the meter-type stage, a pulled cable with another
// meter plugged in, and, where the serial backend models a line, an unasked prompt. Some sessions
// are ended from outside at a drawn moment (a line out, under a box, in the meter-type stage): by a
// signal whose default would end the process, sent to this process and taken through the
// application object's signal pipe to the main window's ending, or by the display going away (the
// toolkit's exit() while the loop runs, made in a forked copy of this process, whose exit hook
// sends the prepared aborts). Whatever is drawn, one invariant holds at the end of every session:
//   - "Data successfully downloaded" means the meter took every line of the file once, in order,
//     received no abort, and (for a model chosen by hand) holds the chosen model's ID;
//   - a download given up sends its abort at most once, as the last thing the meter hears;
//   - a user who answers every box with Retry ends with the success box;
//   - a session ended from outside shows no success box while a download or the meter-type stage
//     was under way, and its meter then heard the abort once, whole, as the last thing; ended
//     at any other moment, the meter hears nothing more.
//
// The program's own guards stay as they are but for a line's, shortened to SessionLineMs, so that
// a late answer under a line's time-out box can be drawn, and the quiet line before a resend. Environment:
//   QUENDRAL_RANDOM_SESSIONS=N  sessions in all (default 40), spread over the eight shards
//   QUENDRAL_RANDOM_BASE=B      the first seed (default a fixed one, so CI repeats its sessions)
//   QUENDRAL_RANDOM_SEED=S      replay the one session of seed S (in shard 0)
//   QUENDRAL_RANDOM_LONG=1      also draw unanswered method-data lines, for a longer run outside
//                               CI
// A failing session names its seed and what it drew.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/CommandLine.h"
#include "platform/Application.h"
#include "tests/dialogue/SearchFixture.h"
#include "tests/support/Controls.h"

namespace dialogue_test {
namespace {

platform::Application* App = nullptr;

using testing_support::ShownBox;

constexpr const char* Success = "Data successfully downloaded";
// The boxes of the meter-type stage, whose Cancel ends the exchange with "CLOC\r".
bool IsTypeStageBox(const std::string& text) {
  return text == "error writing photo meter type" ||
         text.rfind("Timeout writing photo meter type: ", 0) == 0 ||
         text.rfind("Photo meter type written, ", 0) == 0;
}
// The box of a meter that went away, in whatever step it went.
bool IsGoneBox(const std::string& text) {
  return text.rfind("The meter on COM", 0) == 0;
}
bool InTypeStage(TSearchForMeterForm::TState state) {
  using State = TSearchForMeterForm::TState;
  return state == State::WaitTypeHallo || state == State::WaitSetMaid ||
         state == State::WaitTypeCloc;
}
// Where a download or the meter-type stage is under way: what an ending of the program must
// abort.
// Until the line has fallen quiet after the last reply, the meter has not been told that it
// holds the file: the download is under way.
bool UnderWay(TSearchForMeterForm::TState state) {
  return state == TSearchForMeterForm::TState::Downloading ||
         state == TSearchForMeterForm::TState::WaitQuietEnd || InTypeStage(state);
}

// The signals whose default would end the process and that the program takes as a request to
// end; the real-time ones are known only at run time.
std::vector<int> EndingSignals() {
  return {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT,   SIGUSR1,      SIGUSR2,      SIGALRM,  SIGVTALRM,
          SIGPROF, SIGPOLL, SIGXCPU, SIGPWR,    SIGSTKFLT,    SIGRTMIN,     SIGRTMIN + 1,
          SIGRTMAX};
}
std::string SignalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX && signal != SIGRTMIN)
    return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  if (signal == SIGRTMIN) return "SIGRTMIN";
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal);
}

// How a session is ended from outside, and when.
enum class Ending { None, Signal, DisplayLost };
enum class Moment { LineOut, UnderBox, TypeStage };

constexpr const char* PrfEnde = "%!?PRF_ENDE\r";
constexpr int Shards = 8;
constexpr int DefaultSessions = 40;
constexpr std::uint32_t DefaultBase = 20261222;
// The longest session CI draws: a slow meter, refusals and the ID step's guard with its grace.
constexpr int SessionLimitMs = 90000;
constexpr int LongSessionLimitMs = 240000;

// Whether the serial backend models a line with a wire, so that a reply begun before its command
// could have reached the meter can be told (see LineTest.cpp).
#if QUENDRAL_LINE_MODELLED
constexpr bool LineModelled = true;
#else
constexpr bool LineModelled = false;
#endif

// How a meter on a modelled line takes and sends its bytes.
const std::vector<std::string> Paced =
    LineModelled ? std::vector<std::string>{"--pace", "--pace-input"} : std::vector<std::string>{};

// The guard of a method-data line in these sessions: short enough that a reply later than it can
// be drawn; every other guard is the product's.
constexpr int SessionLineMs = 4000;
// The quiet line before a resend and before success: the product's, for a late answer drawn
// after a quick Retry comes within it.
constexpr int SessionQuietLineMs = 1000;
// The box that says the replies were out of step (its port is the session's, COM1).
constexpr const char* OutOfStepStart = "The meter on COM1 sent more replies than it was sent lines";

const char* const ModelKinds[] = {"VDK3", "VDK11", "VDKOMX", "VUXA20", "VUXA50", "VUXA300"};
const char* const GenericKinds[] = {"PH1", "PH2", "PH3"};

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

// What one seed draws: the meter, its faults, the file, and the user's answers.
class Session {
 public:
  Session(std::uint32_t seed, bool longFaults) : seed_(seed), faults_(seed), answers_(~seed) {
    generic_ = Draw(2) == 0;
    model_ = static_cast<int>(Draw(6));  // index of the model whose file is sent
    kind_ = generic_ ? GenericKinds[Draw(3)] : ModelKinds[model_];
    const int lines = 1 + static_cast<int>(Draw(6));
    file_ = NumberedLines(lines, "S" + std::to_string(seed));
    DrawTiming(lines);
    DrawRefusals(lines);
    if (generic_) DrawTypeStage();
    if (longFaults && lateRepliesUnderBoxes_ == 0 && Draw(3) == 0) DrawUnansweredLine(lines);
    if (delay_ > 0) Add({"--delay", std::to_string(delay_)});
    if (lateRepliesUnderBoxes_ == 0 && !unanswered_ && Draw(5) == 0) DrawReplug(lines);
    // Where the line is modelled, every meter takes and sends its bytes at 4800 baud, as one on
    // a wire must. Some meters send one unasked prompt after a line's answer; not one that also
    // leaves a command unanswered, for one reply too many and one too few leave the count of
    // replies as it should be, and no reply says which command it answers.
    if (LineModelled) Add(Paced);
    if (!unanswered_ && Draw(3) == 0) DrawPrompt(lines);
    if (!Replug()) DrawEnding(lines);
  }

  Ending EndingDrawn() const { return ending_; }
  Moment EndingMoment() const { return moment_; }
  int EndingSignal() const { return signal_; }
  // With LineOut: the ending comes once the meter has received this many commands.
  std::size_t EndingAfterCommands() const { return static_cast<std::size_t>(endAt_); }
  // With UnderBox: the ending comes under this box of the session (1: the first).
  int EndingUnderBox() const { return endAt_; }

  // The cable is pulled as a line goes out; the user plugs in another meter, then, told that it is
  // another, the right one again (a meter of the same kind, without faults).
  bool Replug() const { return replugAt_ > 0; }
  const char* OtherKind() const {
    return std::string(kind_) == "VUXA300" ? "VDK3" : "VUXA300";
  }

  std::uint32_t Seed() const { return seed_; }
  bool Generic() const { return generic_; }
  const char* Kind() const { return kind_; }  // what the meter plays
  int Radio() const { return model_ + 1; }
  MeterKind Model() const { return static_cast<MeterKind>(FirstModelKind + model_); }
  const std::vector<std::string>& File() const { return file_; }
  const std::vector<std::string>& Options() const { return options_; }
  // True for Retry; drawn afresh for each box the session shows.
  bool NextAnswerIsRetry() { return answers_() % 10 < 7; }
  // How long the user takes to press Retry in the first time-out box, behind which a late answer
  // is drawn to come soon after the press; -1: no such box.
  int QuickRetryMs() const { return quickRetryMs_; }
  // How many time-out boxes, the first ones, the user reads until a late reply has come in
  // behind them.
  int LateRepliesUnderBoxes() const { return lateRepliesUnderBoxes_; }

  std::string Description() const {
    std::ostringstream text;
    text << "seed " << seed_ << " (replay with QUENDRAL_RANDOM_SEED=" << seed_
         << "): " << file_.size() << " lines of model " << ModelKinds[model_] << " to a " << kind_
         << (generic_ ? " chosen by hand" : "") << ", meter";
    for (const std::string& option : options_) text << ' ' << option;
    if (ending_ != Ending::None) {
      text << "; ended by " << (ending_ == Ending::Signal ? SignalName(signal_) : "the display lost");
      if (moment_ == Moment::LineOut) text << " once command " << endAt_ << " is out";
      if (moment_ == Moment::UnderBox) text << " under box " << endAt_;
      if (moment_ == Moment::TypeStage) text << " in the meter-type stage";
    }
    return text.str();
  }

 private:
  std::uint32_t Draw(std::uint32_t n) { return faults_() % n; }

  // Commands are counted over the whole run: three for the identification, then every line sent,
  // a refused line once more for each Retry (the user who reaches a later step answered Retry).
  int LineCommand(int line) const {
    int command = 3;
    for (int i = 1; i < line; ++i) command += 1 + refusals_[static_cast<std::size_t>(i)];
    return command + 1;
  }
  int DownloadCommands() const { return LineCommand(static_cast<int>(file_.size()) + 1) - 4; }

  void DrawTiming(int lines) {
    static const int Delays[] = {0, 0, 0, 30, 150, 400};
    delay_ = Delays[Draw(6)];
    // Slower than the meter-type stage's 1000 ms guards, but sure; kept to short files.
    if (lines <= 3 && Draw(8) == 0) delay_ = 1300;
    if (Draw(5) == 0) Add({"--split"});
  }

  // Only the middle lines: the replies to the first and the last line are taken whatever they say.
  void DrawRefusals(int lines) {
    refusals_.assign(static_cast<std::size_t>(lines) + 1, 0);
    for (int line = 2; line < lines; ++line) {
      if (Draw(3) != 0) continue;
      const int times = 1 + static_cast<int>(Draw(2));
      refusals_[static_cast<std::size_t>(line)] = times;
      Add({"--reject", std::to_string(line) + ":" + std::to_string(times)});
    }
    // One line's reply late: well inside its guard, or after it, while its time-out box is open
    // (the user's Retry then takes it for the line's answer).
    switch (Draw(6)) {
      case 0:
      case 1: {
        const int line = 1 + static_cast<int>(Draw(static_cast<std::uint32_t>(lines)));
        Add({"--late",
             std::to_string(LineCommand(line)) + ":" + std::to_string(1000 + Draw(2000))});
        break;
      }
      case 2: {
        const int line = 1 + static_cast<int>(Draw(static_cast<std::uint32_t>(lines)));
        Add({"--late", std::to_string(LineCommand(line)) + ":" +
                           std::to_string(SessionLineMs + 300 + Draw(700))});
        ++lateRepliesUnderBoxes_;
        break;
      }
      case 3: {
        // After its guard, and after a quick Retry: 0.1 to 0.9 s after the press.
        const int line = 1 + static_cast<int>(Draw(static_cast<std::uint32_t>(lines)));
        quickRetryMs_ = static_cast<int>(Draw(701));
        Add({"--late", std::to_string(LineCommand(line)) + ":" +
                           std::to_string(SessionLineMs + quickRetryMs_ + 100 + Draw(800))});
        break;
      }
      default:
        break;
    }
  }

  // A refused ID is what shows in the meter's record when a reply is taken for a later command's:
  // the refusal passes for the reply to "CLOC\r" and the meter keeps its old ID.
  void DrawTypeStage() {
    const int invalid = Draw(3) == 0 ? 0 : 1 + static_cast<int>(Draw(2));
    if (invalid > 0) Add({"--invalid", std::to_string(invalid)});
    const int hallo = 4 + DownloadCommands();
    const int closing = hallo + 2 + invalid;
    const int steps[] = {hallo, hallo + 1, closing};
    switch (Draw(4)) {
      case 0: {  // a slow stretch: every reply of the stage late, but inside its guard and grace
        const std::string late = std::to_string(1200 + Draw(1500));
        for (int command = hallo; command <= closing; ++command)
          Add({"--late", std::to_string(command) + ":" + late});
        break;
      }
      case 1:  // the greeting's reply later than the grace, arriving while its box is open
        Add({"--late", std::to_string(hallo) + ":3300"});
        delay_ = std::max(delay_, 700);  // and the resend's own reply some time after it
        ++lateRepliesUnderBoxes_;
        break;
      case 2:  // never answered
        Add({"--no-reply-to", std::to_string(steps[Draw(3)])});
        unanswered_ = true;
        break;
      default:
        break;
    }
  }

  // The worst moment for a prompt after a line's answer: once the next line has reached the
  // meter and before the meter answers it (on a modelled line the line takes a character time
  // for each of its bytes to get there; a meter without a delay of its own answers at once, and
  // the prompt then lands behind its answer).
  void DrawPrompt(int lines) {
    const int line = 1 + static_cast<int>(Draw(static_cast<std::uint32_t>(lines)));
    const std::size_t next = static_cast<std::size_t>(std::min(line, lines - 1));
    const int reachMs = LineModelled ? static_cast<int>((file_[next].size() + 1) * 2083 / 1000) + 2
                                     : 1;
    Add({"--extra-prompt",
         std::to_string(LineCommand(line)) + ":" + std::to_string(reachMs + delay_ / 2)});
  }

  void DrawUnansweredLine(int lines) {
    const int line = 1 + static_cast<int>(Draw(static_cast<std::uint32_t>(lines)));
    Add({"--no-reply-to", std::to_string(LineCommand(line))});
    unanswered_ = true;
  }

  // A quarter of the sessions end from outside, most by a signal; the moment is drawn among a
  // line on its way, a box the session shows and, for a model chosen by hand, the meter-type
  // stage. A session that ends on its own before the moment is ended from outside then.
  void DrawEnding(int lines) {
    if (Draw(4) != 0) return;
    ending_ = Draw(4) == 0 ? Ending::DisplayLost : Ending::Signal;
    const std::vector<int> choices = EndingSignals();
    signal_ = choices[Draw(static_cast<std::uint32_t>(choices.size()))];
    const std::uint32_t moments = generic_ ? 3 : 2;
    moment_ = static_cast<Moment>(Draw(moments));
    if (moment_ == Moment::LineOut)
      endAt_ = LineCommand(1 + static_cast<int>(Draw(static_cast<std::uint32_t>(lines))));
    if (moment_ == Moment::UnderBox) endAt_ = 1 + static_cast<int>(Draw(2));
  }

  void DrawReplug(int lines) {
    const int line = 1 + static_cast<int>(Draw(static_cast<std::uint32_t>(lines)));
    replugAt_ = LineCommand(line);
    Add({"--exit-after", std::to_string(replugAt_)});
  }

  void Add(std::initializer_list<std::string> words) {
    options_.insert(options_.end(), words.begin(), words.end());
  }
  void Add(const std::vector<std::string>& words) {
    options_.insert(options_.end(), words.begin(), words.end());
  }

  std::uint32_t seed_;
  std::mt19937 faults_;
  std::mt19937 answers_;
  bool generic_ = false;
  int model_ = 0;
  const char* kind_ = nullptr;
  int delay_ = 0;  // before every reply
  int lateRepliesUnderBoxes_ = 0;
  int quickRetryMs_ = -1;
  bool unanswered_ = false;  // a command of the meter's is drawn to go unanswered
  int replugAt_ = 0;  // the command as which the cable is pulled; 0: never
  Ending ending_ = Ending::None;
  Moment moment_ = Moment::LineOut;
  int signal_ = 0;
  int endAt_ = 0;
  std::vector<std::string> file_;
  std::vector<int> refusals_;  // by line number, 1-based
  std::vector<std::string> options_;
};

class RandomSessions : public SearchTest, public testing::WithParamInterface<int> {
 protected:
  class SessionUser;
  void Run(Session& session, int limitMs);
  // A session ended from outside: runs inside the application object's loop, as the program
  // does, and checks what the meter heard.
  void RunEndedFromOutside(Session& session, const FoundMeter& found, const std::string& idBefore,
                           int limitMs);
  // The same invariant over the three meters of a re-plug: the lines taken by the first and the
  // one plugged back make up the file, the other meter took none, and at most one abort went out.
  static void ExpectReplugInvariant(const Session& session, bool success, int restarts,
                                    const MeterProcess& first, const MeterProcess& other,
                                    const MeterProcess* back);
  // What a session leaves in its meter when no download was under way at its end: a success took
  // every line once and the right ID; a Cancel in the meter-type stage ended with "CLOC\r" and no
  // abort, any other Cancel with the one abort.
  static void ExpectLeftInMeter(const Session& session, const MeterRecord& record, bool success,
                                const SessionUser& user, const std::string& idBefore);
};

// The method-data lines a meter took since it was last told to abandon a download: a download
// whose replies were out of step is ended so, and sent again whole.
std::vector<std::string> LinesSinceLastEnd(const MeterRecord& record) {
  const auto from = std::min(record.linesBeforeLastEnd, record.methodLines.size());
  return std::vector<std::string>(record.methodLines.begin() + static_cast<long>(from),
                                  record.methodLines.end());
}

// The texts of a session's boxes in one line, for a failure's trace.
std::string BoxLine(const std::vector<std::string>& texts) {
  std::ostringstream line;
  for (const std::string& text : texts) line << "[" << text << "] ";
  return line.str();
}

// The user of a session in the boxes it shows: Ok to the success box; under a time-out box that
// a late reply is drawn for, first waits until the window has that reply; then Retry or Cancel
// as the session draws them.
class RandomSessions::SessionUser {
 public:
  SessionUser(Session& session, testing_support::BoxWatcher& boxes)
      : session_(session), boxes_(boxes), lateRepliesAwaited_(session.LateRepliesUnderBoxes()) {}

  // Answers the success box, or waits for a late reply the box is drawn to receive. True when
  // the box has been answered.
  bool Reads(const ShownBox& box, TSearchForMeterForm* window) {
    if (box.text == Success) {
      boxes_.Answer(QMessageBox::Ok);
      return true;
    }
    if (lateRepliesAwaited_ > 0 && box.text.rfind("Timeout", 0) == 0) {
      --lateRepliesAwaited_;
      EXPECT_TRUE(WaitForLateReply(window)) << "no late reply under the box";
    }
    return false;
  }

  // Retry or Cancel, as drawn; in the box that a late answer is drawn behind, after the drawn
  // moment.
  void Answer(const ShownBox& box, const TSearchForMeterForm* window) {
    const bool retry = session_.NextAnswerIsRetry();
    const bool outOfStep = box.text.rfind(OutOfStepStart, 0) == 0;
    if (outOfStep) ++outOfStepBoxes_;
    if (!retry) {
      cancelled_ = true;
      cancelledOutOfStep_ = outOfStep;
      cancelledInTypeStage_ =
          !outOfStep &&
          (IsTypeStageBox(box.text) || (IsGoneBox(box.text) && InTypeStage(window->State())));
    }
    const QMessageBox::StandardButton button = retry ? QMessageBox::Retry : QMessageBox::Cancel;
    if (!quickRetryTaken_ && session_.QuickRetryMs() >= 0 && box.text.rfind("Timeout", 0) == 0) {
      quickRetryTaken_ = true;
      QTimer::singleShot(session_.QuickRetryMs(), [this, button] { boxes_.Answer(button); });
      return;
    }
    boxes_.Answer(button);
  }

  bool Cancelled() const { return cancelled_; }
  bool CancelledInTypeStage() const { return cancelledInTypeStage_; }
  bool CancelledOutOfStep() const { return cancelledOutOfStep_; }
  // Each box that says the replies were out of step sends the abort, whatever the answer.
  int OutOfStepBoxes() const { return outOfStepBoxes_; }

 private:
  Session& session_;
  testing_support::BoxWatcher& boxes_;
  int lateRepliesAwaited_;
  bool cancelled_ = false;
  bool cancelledInTypeStage_ = false;
  bool cancelledOutOfStep_ = false;
  bool quickRetryTaken_ = false;
  int outOfStepBoxes_ = 0;
};

void RandomSessions::ExpectReplugInvariant(const Session& session, bool success, int restarts,
                                           const MeterProcess& first, const MeterProcess& other,
                                           const MeterProcess* back) {
  if (back != nullptr) WaitCommands(*back, back->Record().commands.size() + 1, QuietMs);
  const MeterRecord a = first.Record();
  const MeterRecord b = other.Record();
  const MeterRecord c = back != nullptr ? back->Record() : MeterRecord{};
  EXPECT_TRUE(b.methodLines.empty()) << "another meter took a line";
  EXPECT_EQ(b.id, session.OtherKind()) << "another meter took the ID";
  // What the download that ended it all sent: from the last abort on, over both meters.
  std::vector<std::string> lines = c.downloadsEnded > 0 ? LinesSinceLastEnd(c) : LinesSinceLastEnd(a);
  if (c.downloadsEnded == 0) lines.insert(lines.end(), c.methodLines.begin(), c.methodLines.end());
  const int aborts = a.downloadsEnded + b.downloadsEnded + c.downloadsEnded;
  EXPECT_LE(aborts, 1 + restarts) << "the abort went out more than once";
  if (!success) return;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(lines, Sent(session.File())) << "not every line once, in order";
  EXPECT_EQ(aborts, restarts);
  if (session.Generic()) {
    EXPECT_EQ(c.id, std::string(MeterIdOf(session.Model())));
  }
}

void RandomSessions::ExpectLeftInMeter(const Session& session, const MeterRecord& record,
                                       bool success, const SessionUser& user,
                                       const std::string& idBefore) {
  const int restarts = user.OutOfStepBoxes();
  if (success) {
    EXPECT_FALSE(user.Cancelled());
    EXPECT_EQ(LinesSinceLastEnd(record), Sent(session.File())) << "not every line once, in order";
    EXPECT_EQ(record.downloadsEnded, restarts);
    EXPECT_EQ(record.id, session.Generic() ? std::string(MeterIdOf(session.Model())) : idBefore);
    return;
  }
  if (!user.Cancelled()) return;
  ASSERT_FALSE(record.commands.empty());
  if (user.CancelledInTypeStage()) {
    EXPECT_EQ(record.downloadsEnded, restarts);
    EXPECT_EQ(record.commands.back(), "CLOC\r");
  } else {
    // The box of replies out of step sent its own abort.
    EXPECT_EQ(record.downloadsEnded, restarts + (user.CancelledOutOfStep() ? 0 : 1))
        << "a download given up without its abort, or with more than one";
    EXPECT_EQ(record.commands.back(), PrfEnde);
  }
}

void RandomSessions::Run(Session& session, int limitMs) {
  SCOPED_TRACE(session.Description());
  std::fprintf(stderr, "session %s\n", session.Description().c_str());
  std::vector<std::string> contents(6);
  contents[static_cast<std::size_t>(session.Radio() - 1)] = Lines(session.File());
  UseFiles(contents);

  TSearchTiming timing = Main->Timing();
  timing.LineMs = SessionLineMs;
  timing.QuietLineMs = SessionQuietLineMs;
  Main->SetSearchTiming(timing);
  std::vector<std::string> options = {"--kind", session.Kind()};
  options.insert(options.end(), session.Options().begin(), session.Options().end());
  testing_support::TempDir links;
  const std::string link = links / "COM1";
  if (session.Replug()) options.insert(options.end(), {"--link", link});
  MeterProcess* other = nullptr;  // plugged in after the pull
  MeterProcess* back = nullptr;   // the right meter again
  FoundMeter found = Find(1, options, session.Generic() ? session.Radio() : 0);
  ASSERT_NE(found.window, nullptr);
  const std::string idBefore = found.meter->Record().id;
  if (session.EndingDrawn() != Ending::None) {
    RunEndedFromOutside(session, found, idBefore, limitMs);
    return;
  }

  const std::size_t before = Boxes.Shown().size();
  SessionUser user(session, Boxes);
  Boxes.OnShown = [&](const ShownBox& box) {
    if (user.Reads(box, found.window)) return;
    if (session.Replug() && other == nullptr &&
        (box.text.rfind("Timeout", 0) == 0 || IsGoneBox(box.text))) {
      other = &Plug(1, Joined({"--kind", session.OtherKind(), "--link", link}, Paced));
    } else if (other != nullptr && back == nullptr && box.text.rfind("Another meter", 0) == 0) {
      other->Stop();
      back = &Plug(1, Joined({"--kind", session.Kind(), "--link", link}, Paced));
    }
    user.Answer(box, found.window);
  };
  Child<QPushButton>(found.window, "ButtonStart")->click();
  const bool closed = WaitState(found.window, State::Closed, limitMs);
  Boxes.OnShown = nullptr;
  ASSERT_TRUE(closed) << "the session did not end";

  const std::vector<std::string> texts = Texts(Boxes.Shown(), before);
  SCOPED_TRACE("boxes: " + BoxLine(texts));
  const long successes = std::count(texts.begin(), texts.end(), std::string(Success));
  EXPECT_LE(successes, 1);
  if (successes > 0) {
    EXPECT_EQ(texts.back(), Success) << "a box after the success box";
  }

  // Let anything the window still sent reach the record.
  WaitCommands(*found.meter, found.meter->Record().commands.size() + 1, QuietMs);
  if (other != nullptr) {
    ExpectReplugInvariant(session, successes > 0, user.OutOfStepBoxes(), *found.meter, *other,
                          back);
    return;
  }
  const MeterRecord record = found.meter->Record();
  if (successes == 0) {
    EXPECT_TRUE(user.Cancelled()) << "every box was answered with Retry, yet no success";
    EXPECT_LE(record.downloadsEnded, 1 + user.OutOfStepBoxes())
        << "the abort went out more than once";
  }
  ExpectLeftInMeter(session, record, successes > 0, user, idBefore);
  found.meter->Stop();
}

// Waits without running the loop, so that the window the copy of this process left behind sends
// nothing meanwhile.
bool WaitRecordStill(const MeterProcess& meter, const std::function<bool(const MeterRecord&)>& ok,
                     int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (ok(meter.Record())) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The commands the meter has once the bytes already on their way have reached it and been
// recorded: its transcript has stayed unchanged for QuietMs (within DialogueLimitMs in all).
// Waits without running the loop, so the program sends nothing meanwhile; on a loaded machine
// the meter may take a while to record the last command the window wrote before the ending.
std::size_t SettledCommands(const MeterProcess& meter) {
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + std::chrono::milliseconds(DialogueLimitMs);
  MeterRecord record = meter.Record();
  auto stillSince = Clock::now();
  while (Clock::now() - stillSince < std::chrono::milliseconds(QuietMs) && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MeterRecord now = meter.Record();
    if (now.transcript != record.transcript) {
      record = std::move(now);
      stillSince = Clock::now();
    }
  }
  return record.commands.size();
}

// The display goes away: a copy of this process, made inside the loop, ends by exit() as the
// toolkit ends the program when its display connection broke. Returns the copy's exit status
// (-1 when it did not end within limitMs; it is killed then).
int LoseDisplayInCopy(int limitMs) {
  // What waits in this process's output buffers is written once, not again by the copy's exit.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) std::exit(1);
  if (child < 0) return -1;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    ::poll(&ended, 1, limitMs);
    ::close(pidfd);
  }
  int status = 0;
  if (::waitpid(child, &status, WNOHANG) == child) return status;
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

void RandomSessions::RunEndedFromOutside(Session& session, const FoundMeter& found,
                                         const std::string& idBefore, int limitMs) {
  const QPointer<TSearchForMeterForm> window = found.window;
  MeterProcess& meter = *found.meter;
  const bool displayLost = session.EndingDrawn() == Ending::DisplayLost;
  const std::size_t before = Boxes.Shown().size();
  bool delivered = false;
  SessionUser user(session, Boxes);
  int boxes = 0;
  // What the window was doing when the ending came (for a signal: when the program's ending
  // began), and what the meter had received by then.
  std::optional<State> stateAtEnd;
  std::size_t commandsAtEnd = 0;
  int copyStatus = 0;
  auto note = [&] {
    stateAtEnd = window ? window->State() : State::Closed;
    commandsAtEnd = SettledCommands(meter);
  };
  auto end = [&] {
    if (delivered) return;
    delivered = true;
    if (!displayLost) {
      ::kill(::getpid(), session.EndingSignal());
      return;
    }
    note();
    copyStatus = LoseDisplayInCopy(DialogueLimitMs);
    // The copy stood for the program; this one now goes quietly, its meter gone with it, once
    // the meter has taken what the copy sent (or shown for a while that nothing came).
    const bool underWay = UnderWay(*stateAtEnd);
    WaitRecordStill(
        meter,
        [&](const MeterRecord& r) {
          return underWay ? r.downloadsEnded > user.OutOfStepBoxes()
                          : r.commands.size() > commandsAtEnd;
        },
        underWay ? DialogueLimitMs : QuietMs);
    meter.Stop();
    Main->EndProgram();
  };
  auto reached = [&] {
    if (!window || window->State() == State::Closed) return true;
    switch (session.EndingMoment()) {
      case Moment::LineOut:
        return meter.Record().commands.size() >= session.EndingAfterCommands();
      case Moment::TypeStage:
        return InTypeStage(window->State());
      case Moment::UnderBox:
        return false;
    }
    return false;
  };

  Boxes.OnShown = [&](const ShownBox& box) {
    if (user.Reads(box, window)) return;
    // Under the drawn box the user is away: the ending comes while it is open.
    if (!delivered && session.EndingMoment() == Moment::UnderBox &&
        ++boxes == session.EndingUnderBox()) {
      end();
      return;
    }
    if (delivered) return;  // the ending is on its way
    user.Answer(box, window);
  };
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!delivered && reached()) end();
  });
  bool timedOut = false;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [&] {
    timedOut = true;
    Main->EndProgram();
  });
  QTimer::singleShot(0, window, [&] {
    Child<QPushButton>(window, "ButtonStart")->click();
    watch.start();
  });
  limit.start(limitMs);
  App->Run(Main.get(), [&] {
    note();
    Main->EndProgram();
  });
  watch.stop();
  limit.stop();
  Boxes.OnShown = nullptr;
  ASSERT_FALSE(timedOut) << "the session did not end";
  ASSERT_TRUE(delivered);
  ASSERT_TRUE(stateAtEnd.has_value()) << "the signal did not run the program's ending";

  const std::vector<std::string> texts = Texts(Boxes.Shown(), before);
  SCOPED_TRACE("boxes: " + BoxLine(texts) + "; ended in state " +
               std::to_string(static_cast<int>(*stateAtEnd)));
  if (displayLost) {
    ASSERT_TRUE(WIFEXITED(copyStatus)) << "the copy did not end by its exit, status " << copyStatus;
    EXPECT_EQ(WEXITSTATUS(copyStatus), command_line::ExitDisplayLost);
  } else {
    WaitCommands(meter, meter.Record().commands.size() + 1, QuietMs);
  }
  const long successes = std::count(texts.begin(), texts.end(), std::string(Success));
  EXPECT_LE(successes, 1);
  const MeterRecord record = meter.Record();
  const int restarts = user.OutOfStepBoxes();
  EXPECT_LE(record.downloadsEnded, 1 + restarts) << "the abort went out more than once";
  if (UnderWay(*stateAtEnd)) {
    EXPECT_EQ(successes, 0) << "a success box for a download ended from outside";
    EXPECT_EQ(record.downloadsEnded, 1 + restarts)
        << "a download ended from outside without its abort";
    ASSERT_FALSE(record.commands.empty());
    EXPECT_EQ(record.commands.back(), PrfEnde);
    ASSERT_GE(record.transcript.size(), std::string(PrfEnde).size());
    EXPECT_EQ(record.transcript.substr(record.transcript.size() - std::string(PrfEnde).size()),
              PrfEnde)
        << "the abort did not go out whole";
    return;
  }
  EXPECT_EQ(record.commands.size(), commandsAtEnd) << "the meter heard more after the end";
  ExpectLeftInMeter(session, record, successes > 0, user, idBefore);
}

TEST_P(RandomSessions, SuccessMeansEveryLineOnceAndTheChosenIdAndAnAbortGoesOutAtMostOnce) {
  const bool longFaults = EnvNumber("QUENDRAL_RANDOM_LONG", 0) != 0;
  const int limitMs = longFaults ? LongSessionLimitMs : SessionLimitMs;
  if (const char* replay = std::getenv("QUENDRAL_RANDOM_SEED"); replay && *replay) {
    if (GetParam() != 0) GTEST_SKIP() << "the replayed session runs in shard 0";
    Session session(static_cast<std::uint32_t>(std::strtoul(replay, nullptr, 10)), longFaults);
    Run(session, limitMs);
    return;
  }
  const int sessions = EnvNumber("QUENDRAL_RANDOM_SESSIONS", DefaultSessions);
  const auto base = static_cast<std::uint32_t>(EnvNumber("QUENDRAL_RANDOM_BASE", DefaultBase));
  for (int i = GetParam(); i < sessions; i += Shards) {
    Session session(base + static_cast<std::uint32_t>(i), longFaults);
    Run(session, limitMs);
    if (HasFatalFailure()) return;
    // A session ended from outside ended the main window with it.
    if (session.EndingDrawn() != Ending::None) {
      Main = std::make_unique<TMainForm>();
      ASSERT_EQ(Main->CheckDataFiles(), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shard, RandomSessions, testing::Range(0, Shards));

}  // namespace
}  // namespace dialogue_test

// The program's own application object in place of the support main's QApplication, so that the
// signals reach the program's signal pipe.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  platform::Application application(argc, argv);
  platform::Application::SetDisplayLostExitCode(command_line::ExitDisplayLost);
  dialogue_test::App = &application;
  return RUN_ALL_TESTS();
}
