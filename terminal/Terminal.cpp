/*
 * Carries out the terminal commands from the command line to the exit status. Run parses the
 * arguments, checks the data files when a download is asked for and hands over to a Session, which
 * starts one Carrier per searched port and turns them all in Loop until each port is identified or
 * has ended. The meters found are then downloaded one after another through the same Loop.
 * Carriers call back through the Host methods, which print, note results or leave a question in
 * question_; Loop later obtains the answer and Answer posts it to the carrier. A signal caught in
 * Loop sets endingSignal_, which callers check after it returns.
 */
#include "terminal/Terminal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/Devices.h"
#include "engine/PortSearch.h"
#include "ports/SerialPorts.h"
#include "program/CommandLine.h"
#include "program/StartupReport.h"
#include "record/RecordFile.h"
#include "system/FileServices.h"
#include "system/Trace.h"
#include "terminal/Answers.h"
#include "terminal/Carrier.h"
#include "terminal/Json.h"
#include "terminal/Options.h"
#include "terminal/TerminalWait.h"

namespace terminal {

namespace {

using engine::Action;
using engine::Event;
using namespace command_line::exit_status;

// ---- Words --------------------------------------------------------------------------------------

bool IsModel(MeterKind kind) {
  // Needs the model kinds to be contiguous, as the menu in ChooseModel does; a generic or unknown
  // kind lies outside the range.
  return kind >= FirstModelKind && kind <= LastModelKind;
}

std::string NameOf(MeterKind kind) {
  char name[MeterNameSize];
  return MeterNameOf(kind, name);
}

// "1:05" for 65 seconds.
std::string Clocked(int seconds) {
  // Minutes are not carried into hours: 3725 seconds gives "62:05".
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// What a box's answer is called.
const char* AnswerName(engine::Answer answer) {
  switch (answer) {
    case engine::Answer::Ok:
      return "ok";
    case engine::Answer::Retry:
      return "retry";
    case engine::Answer::Cancel:
      return "cancel";
  }
  // Only a value outside the enumerators gets here; it reads as a cancel.
  return "cancel";
}

// ---- The session --------------------------------------------------------------------------------

class Session : public Host {
 public:
  // The options are held by reference and must outlive the session. asking_ is declared before
  // answers_, so it is already set when it is passed on here.
  explicit Session(const Options& options)
      : options_(options),
        // JSON lines are for a lab's system, which answers nothing: no prompt goes between them.
        asking_(InputIsTerminal() && OutputIsTerminal() && !options.json),
        redraw_(OutputIsTerminal() && !options.json),
        answers_(options.retries, options.model, asking_) {}

  int Run();

  // Host
  void Ask(Carrier& carrier, const Action& ask) override;
  void ChooseModel(Carrier& carrier) override;
  void MeterFound(Carrier& carrier) override;
  void ShowFound(Carrier& carrier, MeterKind kind) override;
  void Progress(Carrier& carrier, const Action& action) override;
  void DownloadEnded(Carrier& carrier, const Action& action) override;
  void Ended(Carrier& carrier, const std::string& outcome) override;

 private:
  // What waits for the person at the terminal, or for the answer given in their place.
  struct Question {
    // Not owned. Ended drops the question of a carrier that ends, so the pointer is not followed
    // after that.
    Carrier* carrier = nullptr;
    bool model = false;          // the model choice; else a box
    bool retryCancel = false;    // the box has Retry and Cancel
    std::optional<Event> given;  // the answer given in a person's place, due at `at`
    // Left at the clock's epoch when the answer has no delay, which makes it due at once.
    Clock::time_point at{};
  };

  // Runs every carrier until done() holds or a signal ends the program (0), or until the wait
  // itself fails (-1). done is evaluated before each wait and may post events, as the one in
  // Download does.
  int Loop(const std::function<bool()>& done);
  void Identify();
  int Download(Carrier& carrier);
  void Answer(Event answer);
  void ReadAnswer();
  void Prompt();
  void EndAll();

  // Output: a line for the person (stdout), an event for a lab's system (--json), an error.
  void Line(const std::string& text);
  void Emit(const JsonObject& object);
  void EndProgressLine();
  void DrawProgress(Carrier& carrier, std::int32_t index, std::int32_t count);
  JsonObject Of(const char* event, const Carrier& carrier) const;
  void Summary(const Carrier& carrier, int status);

  const Options& options_;
  const bool asking_;  // a person at a terminal answers the boxes
  const bool redraw_;  // the progress is one line that redraws
  SessionWait wait_;
  // Set once, by the first signal Loop sees; 0 until then.
  int endingSignal_ = 0;
  // Held by pointer so that a carrier's address stays the same while the vector grows: question_
  // and the list of found meters keep raw pointers to them.
  std::vector<std::unique_ptr<Carrier>> carriers_;
  engine::PortSearch search_;
  Answers answers_;  // what is decided where no person decides
  std::optional<Question> question_;
  // Typed bytes that do not yet make a whole line, kept from one ReadAnswer to the next.
  std::string input_;
  bool progressShown_ = false;  // the progress line is on the screen, not yet ended
  Clock::time_point progressDrawnAt_{};
  // Seconds from the last ShowProgress. Lines drawn for LineOut take their time from here.
  std::int32_t elapsed_ = 0;
  std::string result_;  // the download's end, as the record says it
  double seconds_ = 0;
};

// Line and Emit are each silent in the other's mode, so callers call both without testing for
// JSON. The progress line is ended first, or the text would land behind it.
void Session::Line(const std::string& text) {
  if (options_.json) return;
  EndProgressLine();
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Session::Emit(const JsonObject& object) {
  if (!options_.json) return;
  std::fputs((object.Done() + "\n").c_str(), stdout);
  // Flushed line by line, because output to a pipe is otherwise held back until the buffer fills.
  std::fflush(stdout);
}

// The newline leaves the last state of the progress on the screen. The flag makes a second call
// print nothing, so any output path may call this first.
void Session::EndProgressLine() {
  if (!progressShown_) return;
  progressShown_ = false;
  std::fputs("\n", stdout);
}

JsonObject Session::Of(const char* event, const Carrier& carrier) const {
  JsonObject object;
  object.Text("event", event).Number("port", carrier.Port());
  return object;
}

void Session::DrawProgress(Carrier& carrier, std::int32_t index, std::int32_t count) {
  // The window's bar: the share taken, the lines, the time, and from line 5 on the time left.
  const int share = count > 0 ? static_cast<int>(100LL * index / count) : 0;
  std::string text = "COM" + std::to_string(carrier.Port()) + ": " + std::to_string(share) + "%, " +
                     std::to_string(index) + " of " + std::to_string(count) + " lines, " +
                     Clocked(elapsed_);
  if (index >= 5 && index < count) {
    // Assumes the remaining lines go at the pace so far: 50 of 200 lines in 30 seconds leaves 30 *
    // 150 / 50 = 90, shown as "1:30 left". The product is taken in 64 bits, and index is at least
    // 5 here, so there is no division by zero.
    const int left = static_cast<int>(static_cast<long long>(elapsed_) * (count - index) / index);
    text += ", " + Clocked(left) + " left";
  }
  if (redraw_) {
    // The carriage return goes back to the start of the line and the escape sequence clears what a
    // longer earlier text left to the right.
    std::fputs(("\r" + text + "\x1b[K").c_str(), stdout);
    progressShown_ = true;
  } else {
    std::fputs((text + "\n").c_str(), stdout);
  }
  std::fflush(stdout);
  // Read by Progress to hold back redraws that come too soon after this one.
  progressDrawnAt_ = Clock::now();
}

// Turns the dialogue's progress actions into output. Each action is emitted as a JSON event; the
// text form depends on redraw_: one line rewritten in place on a terminal, separate lines when
// stdout goes elsewhere.
void Session::Progress(Carrier& carrier, const Action& action) {
  using K = Action::Kind;
  const engine::Facts& facts = carrier.Known();
  const std::int32_t count = CommandCount(facts.kind);
  switch (action.kind) {
    case K::ProgressBegin:
      elapsed_ = 0;
      Line(NameOf(action.kind2) + " found at COM " + std::to_string(carrier.Port()));
      Emit(Of("download", carrier).Text("model", NameOf(action.kind2)).Number("lines", count));
      return;
    case K::LineOut:
      // The index counts from 0 and the reported line from 1. The drawing below passes the bare
      // index, so the line being sent is not yet counted in the share.
      Emit(Of("line", carrier).Number("line", action.index + 1).Number("lines", action.count));
      if (options_.json) return;
      // Lines outpace reading: a redrawn line catches up ten times a second.
      if (redraw_ && Clock::now() - progressDrawnAt_ < std::chrono::milliseconds(100)) return;
      DrawProgress(carrier, action.index, action.count);
      return;
    case K::ShowProgress:
      elapsed_ = action.seconds;
      Emit(Of("progress", carrier)
               .Number("taken", action.index)
               .Number("lines", action.count)
               .Number("seconds", action.seconds));
      // Without redrawing nothing is printed here, since LineOut already writes a line of its own
      // each time.
      if (redraw_) DrawProgress(carrier, action.index, action.count);
      return;
    case K::AllTaken:
      Emit(Of("all taken", carrier).Number("lines", count));
      // Drawn without the 100 ms limit, so the last state shown is 100% even if the final lines
      // were skipped.
      if (!options_.json) DrawProgress(carrier, count, count);
      EndProgressLine();
      return;
    default:
      return;
  }
}

// Shows the box and only records the question; the carrier gets its answer later, when Loop calls
// Answer. An answer given in the person's place waits in the question until it is due, and only a
// question without one prompts.
void Session::Ask(Carrier& carrier, const Action& ask) {
  const bool retryCancel = ask.buttons == engine::BoxButtons::RetryCancel;
  Line(ask.text);
  Emit(Of("box", carrier)
           .Text("text", ask.text)
           .Text("caption", ask.caption)
           .Text("buttons", retryCancel ? "retry cancel" : "ok"));
  Question question;
  question.carrier = &carrier;
  question.retryCancel = retryCancel;
  if (const std::optional<Given> given =
          answers_.Box(ask, carrier.Dialogue().CurrentState(), carrier.Known())) {
    question.given = given->answer;
    // Without a delay `at` stays at the epoch: the next wait then has a deadline in the past,
    // returns at once, and the same pass of Loop hands the answer over.
    if (given->after.count() > 0) question.at = Clock::now() + given->after;
  }
  question_ = question;
  if (!question_->given) Prompt();
}

// Works as Ask does, for the model choice. A refused choice prints its reason here, but its answer
// still goes through question_, so the dialogue hears of it the same way as of a typed one.
void Session::ChooseModel(Carrier& carrier) {
  Question question;
  question.carrier = &carrier;
  question.model = true;
  const std::optional<Given> given = answers_.Model();
  if (given) question.given = given->answer;
  if (given && answers_.ModelRefused()) {
    const std::string line = "COM" + std::to_string(carrier.Port()) + ": " +
                             NameOf(carrier.Known().kind) +
                             " is a generic meter: give its model with --model NAME (VDK3, "
                             "VDK11, VDKOMX, VUXA20, VUXA50 or VUXA300)";
    if (!options_.json) {
      EndProgressLine();
      std::fprintf(stderr, "quendral: %s\n", line.c_str());
    }
    Emit(Of("refused", carrier).Text("why", line));
  } else if (!given) {
    Line("Select meter:");
    // The number shown is the distance from the first model kind plus 1; ReadAnswer reverses this,
    // so the order of the menu must stay that of the kinds.
    for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind)
      Line("  " + std::to_string(kind - FirstModelKind + 1) + "  " + MeterIdOf(kind) + " (" +
           NameOf(kind) + ")");
  }
  question_ = question;
  if (!question_->given) Prompt();
}

void Session::Prompt() {
  EndProgressLine();
  // What was typed before the question was asked answers nothing.
  input_.clear();
  // input_ holds only what was already read; this drops what the terminal still holds. ReadAnswer
  // prompts again after a line it does not understand, so further lines typed along with it are
  // dropped too.
  wait_.DropTypedAhead();
  std::fputs(question_->model ? "Model [1-6, C to cancel]: " : "[R]etry / [C]ancel: ", stdout);
  std::fflush(stdout);
}

// Hands the answer to the carrier that asked. The parameter is a copy on purpose: Loop passes the
// answer stored inside question_, which the reset below destroys.
void Session::Answer(Event answer) {
  // Taken before the reset, which would leave nothing to read it from. Resetting before Post means
  // a question raised from then on is not wiped.
  Carrier* carrier = question_->carrier;
  question_.reset();
  answers_.Handed(answer);
  if (answer.kind == Event::Kind::BoxAnswered && answer.answer != engine::Answer::Ok)
    Emit(Of("answer", *carrier).Text("answer", AnswerName(answer.answer)));
  if (answer.kind == Event::Kind::ModelChosen && IsModel(answer.kind2))
    Emit(Of("model chosen", *carrier).Text("model", NameOf(answer.kind2)));
  carrier->Post(std::move(answer));
}

// Reads what was typed and answers once a whole line is there. The answer starts out as a cancel
// and is changed only by a valid choice, so "c" and the end of the input need no case of their
// own.
void Session::ReadAnswer() {
  char buffer[256];
  const long got = wait_.ReadInput(buffer, sizeof buffer);
  // Nothing to read after all: the question stays open and Loop waits again.
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  Event answer;
  if (question_->model) {
    answer.kind = Event::Kind::ModelChosen;
    answer.kind2 = MeterUnknown;
  } else {
    answer.kind = Event::Kind::BoxAnswered;
    answer.answer = engine::Answer::Cancel;
  }
  if (got <= 0) {
    // The end of the input: nobody will answer, which is Cancel.
    Answer(answer);
    return;
  }
  input_.append(buffer, static_cast<std::size_t>(got));
  const std::size_t end = input_.find('\n');
  // A line may come in pieces; the part so far stays in input_ until its newline arrives.
  if (end == std::string::npos) return;
  std::string line = input_.substr(0, end);
  input_.erase(0, end + 1);
  // For a line of blanks the search finds nothing and the erase empties the line. first is then
  // '\0', which matches no choice, and the prompt comes again.
  line.erase(0, line.find_first_not_of(" \t"));
  const char first = line.empty() ? '\0' : static_cast<char>(std::tolower(line[0]));
  if (question_->model) {
    // The digit must stand alone: "3" gives the first model kind plus 2, while "12" is asked
    // again. For the letters only the first one counts, so "retry" works like "r".
    if (first >= '1' && first <= '6' && line.size() == 1) {
      answer.kind2 = static_cast<MeterKind>(FirstModelKind + (first - '1'));
    } else if (first != 'c') {
      Prompt();
      return;
    }
  } else if (first == 'r') {
    answer.answer = engine::Answer::Retry;
  } else if (first != 'c') {
    Prompt();
    return;
  }
  Answer(answer);
}

// One pass works out the earliest deadline, waits, then serves the signal, the typed answer, the
// ports, the answer given for a person and the carriers' due work, in that order. The signal comes
// first because it ends everything else.
int Session::Loop(const std::function<bool()>& done) {
  while (!done()) {
    const bool reading = question_ && !question_->given;
    std::optional<Clock::time_point> next;
    // A prepared answer takes part in the wait as a deadline. If a carrier's is earlier, the wait
    // ends for that one and the answer is looked at again in the next pass.
    if (question_ && question_->given) next = question_->at;
    std::vector<Carrier*> waiting;
    for (const auto& carrier : carriers_) {
      if (carrier->Ended()) continue;
      waiting.push_back(carrier.get());
      const auto due = carrier->NextDeadline();
      if (due && (!next || *due < *next)) next = due;
    }
    const Woken woken = wait_.Until(waiting, reading, next);
    if (woken.failed) return -1;
    if (woken.signal != 0 && endingSignal_ == 0) {
      endingSignal_ = woken.signal;
      if (platform::TraceEnabled())
        platform::Trace(0, EndingSignalName(woken.signal) + ": the program ends");
      EndProgressLine();
      Emit(JsonObject().Text("event", "signal").Number("signal", woken.signal));
      // Dropped first, so no prepared or typed answer can reach a dialogue that is being ended.
      question_.reset();
      // Every carrier is told of the end before any of them runs, so no port waits for another's
      // closing work to learn of it.
      for (const auto& carrier : carriers_) carrier->EndForProgramEnd();
      for (const auto& carrier : carriers_) carrier->RunDue();
      return 0;
    }
    if (reading && woken.input && question_) ReadAnswer();
    for (const auto& [carrier, revents] : woken.ports) carrier->Readable(revents);
    // Tested afresh, because the steps above may have answered the question or ended the carrier
    // that asked it.
    if (question_ && question_->given && question_->at <= Clock::now()) Answer(*question_->given);
    for (const auto& carrier : carriers_) carrier->RunDue();
  }
  return 0;
}

void Session::MeterFound(Carrier& carrier) {
  search_.MeterFound(carrier.Port());
}

void Session::ShowFound(Carrier& carrier, MeterKind) {
  // The identification is over on this port; Run decides what Start does there.
  (void)carrier;
}

// Keeps the result and the time for Summary, which is written only after Loop has returned.
void Session::DownloadEnded(Carrier& carrier, const Action& action) {
  EndProgressLine();
  result_ = action.text;
  seconds_ = action.elapsed;
  Emit(Of("download ended", carrier)
           .Text("result", action.text)
           .Number("taken", action.index)
           .Number("lines", action.count)
           .Real("seconds", action.elapsed));
}

void Session::Ended(Carrier& carrier, const std::string& outcome) {
  // Only this carrier's own question goes; one asked by another port stays open.
  if (question_ && question_->carrier == &carrier) question_.reset();
  search_.PortDone(carrier.Port(), outcome, endingSignal_ != 0);
}

void Session::Summary(const Carrier& carrier, int status) {
  const engine::Facts& facts = carrier.Known();
  const bool model = IsModel(facts.kind);
  // The meter ID is reported only for a download that succeeded on a known model; otherwise it is
  // null in JSON and absent from the text.
  const std::string id = carrier.Succeeded() && model ? MeterIdOf(facts.kind) : "";
  // An empty result_ means that no DownloadEnded came, for instance because the model choice was
  // refused before any line went out.
  const std::string result = carrier.Succeeded() ? "done"
                             : result_.empty()   ? "not downloaded"
                                                 : result_;
  if (options_.json) {
    JsonObject summary;
    summary.Text("event", "summary")
        .Number("port", carrier.Port())
        .Text("device", carrier.Mapping().device)
        .Text("reply", facts.identification)
        .Text("model", NameOf(facts.kind))
        .Flag("chosen", facts.manualChoice);
    if (model) {
      summary.Text("file", download_record::DownloadRecording::FileNameOf(facts.kind))
          .Number("version", DataVersion(facts.kind))
          .Text("check", download_record::DownloadRecording::CheckBytesOf(facts.kind));
    } else {
      // Written as nulls, so a summary has the same keys for a generic meter as for a model.
      summary.Null("file").Null("version").Null("check");
    }
    summary.Number("taken", facts.lineIndex)
        .Number("lines", CommandCount(facts.kind))
        .Real("seconds", seconds_)
        .Text("result", result);
    if (id.empty()) {
      summary.Null("id");
    } else {
      summary.Text("id", id);
    }
    summary.Number("status", status);
    Emit(summary);
    return;
  }
  std::string line = "COM" + std::to_string(carrier.Port()) + " " + carrier.Mapping().device +
                     ": " + NameOf(facts.kind);
  if (model)
    line += ", " + download_record::DownloadRecording::FileNameOf(facts.kind) + " (version " +
            std::to_string(DataVersion(facts.kind)) + ", check bytes " +
            download_record::DownloadRecording::CheckBytesOf(facts.kind) + "), " +
            std::to_string(facts.lineIndex) + " of " + std::to_string(CommandCount(facts.kind)) +
            " lines in " + Seconds(seconds_) + " s";
  line += ": " + result + (id.empty() ? "" : ", meter ID " + id);
  Line(line);
}

// Cancels the dialogues still open. RunDue is called here directly because Loop is no longer
// running to do it.
void Session::EndAll() {
  for (const auto& carrier : carriers_) {
    if (carrier->Ended()) continue;
    Event cancel;
    cancel.kind = Event::Kind::Cancel;
    carrier->Post(cancel);
    carrier->RunDue();
  }
}

int Session::Download(Carrier& carrier) {
  // Cleared for each meter, or with several meters the result of the one before could appear in
  // this one's summary.
  result_.clear();
  carrier.Post(answers_.Begin());
  carrier.RunDue();
  seconds_ = 0;
  // Start again once a model has been chosen for a generic meter ("Start" in place of "Select
  // meter"); a choice refused or left ends the dialogue there.
  Loop([&] {
    // This test also drives the dialogue: each pass asks answers_ for the next event and posts it.
    // It is told whether a question is open, since that one is answered through Loop.
    if (carrier.Ended() || endingSignal_ != 0) return true;
    if (const std::optional<Event> next =
            answers_.Next(carrier.Dialogue().CurrentState(), carrier.Dialogue().CurrentPending(),
                          carrier.Known().kind, question_.has_value()))
      carrier.Post(*next);
    return false;
  });
  const int status = ExitStatusOf(&carrier, endingSignal_, answers_.ModelRefused());
  Summary(carrier, status);
  return status;
}

int Session::Run() {
  // The ports named are the ones searched, each the device named; without any, all four.
  platform::SetPortOptions(options_.ports);
  std::vector<int> ports;
  // Port n has entry n - 1 of the options, and an empty entry means it was not named.
  for (int port = 1; port <= engine::PortSearch::Ports; ++port)
    if (!options_.ports[static_cast<std::size_t>(port - 1)].empty()) ports.push_back(port);
  // Noted before the default list is filled in, after which the two cases look alike.
  const bool given = !ports.empty();
  if (!given) ports = {1, 2, 3, 4};
  search_.Begin();
  // The ports left out are closed off at once, so the search has an outcome for each: with only
  // port 2 named, 1, 3 and 4 read "not searched".
  for (int port = 1; port <= engine::PortSearch::Ports; ++port)
    if (std::find(ports.begin(), ports.end(), port) == ports.end())
      search_.PortDone(port, "not searched", false);
  {
    // One look at the system for the ports of this search, as the window's search takes it.
    // Where the command line names the device of every port searched, no found port is shared
    // out to them, and how the others are used (consoles, logins, other programs: a walk
    // through every process) need not be looked at; what the system knows of each device (a USB
    // adapter's serial number for the record) is still found.
    const platform::SerialPortMap map =
        !given ? platform::MapSerialPorts()
               : platform::MapSerialPorts(platform::OrderSerialPorts(platform::FindSerialPorts()));
    // All carriers are started before Loop first runs, which is what lets the identifications
    // overlap.
    for (const int port : ports) {
      carriers_.push_back(std::make_unique<Carrier>(port, *this));
      carriers_.back()->Start(map[static_cast<std::size_t>(port - 1)]);
    }
  }
  // The identification on every port at once, as the windows do it.
  Loop([&] {
    return endingSignal_ != 0 || std::all_of(carriers_.begin(), carriers_.end(),
                                             [&](const auto& c) { return Identified(*c); });
  });
  // The dialogues were already ended inside Loop, so only the exit status is left to give.
  if (endingSignal_ != 0) return ExitStatusOf(nullptr, endingSignal_, false);
  std::vector<Carrier*> found;
  // A carrier still open once identification is over has a meter; one that found none has ended
  // and left its outcome in search_.
  for (const auto& carrier : carriers_)
    if (!carrier->Ended()) found.push_back(carrier.get());
  for (Carrier* carrier : found) {
    const engine::Facts& facts = carrier->Known();
    Line("COM" + std::to_string(carrier->Port()) + " " + carrier->Mapping().device + " \"" +
         platform::EscapeBytes(facts.identification) + "\" " + NameOf(facts.kind));
    Emit(Of("found", *carrier)
             .Text("device", carrier->Mapping().device)
             .Text("reply", facts.identification)
             .Text("model", NameOf(facts.kind))
             .Flag("generic", !IsModel(facts.kind)));
  }
  if (found.empty()) {
    Line("No meter found");
    for (int port : ports) Line("COM" + std::to_string(port) + " " + search_.Outcome(port));
    JsonObject none;
    none.Text("event", "no meter found").Text("details", search_.Details());
    Emit(none);
    return ExitStatusOf(nullptr, 0, false);
  }
  if (options_.command == Command::Identify) {
    // Identification leaves the dialogues open, ready for a download; they are cancelled here as
    // none follows.
    EndAll();
    return ExitDone;
  }
  int status = ExitDone;
  for (Carrier* carrier : found) {
    // Without the option for all meters only the first found is loaded, which is the one on the
    // lowest port, as ports are listed in rising order.
    if (!options_.all && carrier != found.front()) break;
    const int one = Download(*carrier);
    // The first status other than done is kept: for done, failed, done the failed one is returned,
    // though the third meter is still loaded.
    if (status == ExitDone) status = one;
    if (endingSignal_ != 0) return ExitStatusOf(nullptr, endingSignal_, false);
  }
  EndAll();
  return status;
}

}  // namespace

// Help and refused arguments return before a Session exists, so the ending signals are not taken
// over and no port is opened for them.
int Run(int argc, const char* const* argv) {
  const Options options = ParseTerminalCommand(argc, argv);
  if (options.command == Command::Help) {
    std::fputs((command_line::TerminalUsageText() + "\n" + command_line::ExitStatusText()).c_str(),
               stdout);
    return ExitDone;
  }
  if (!options.refusal.empty()) {
    std::fprintf(stderr, "quendral: %s\n%s", options.refusal.c_str(),
                 command_line::TerminalUsageText().c_str());
    return ExitUsage;
  }
  // The data file search takes the folder argument alone, as the window's does.
  std::vector<const char*> operands{argv[0]};
  // These pointers borrow the strings inside options, which lives until this function returns.
  for (const std::string& operand : options.operands) operands.push_back(operand.c_str());
  platform::SetCommandLine(static_cast<int>(operands.size()), operands.data());
  int status = ExitDone;
  {
    // The block ends the session, and its carriers with it, before the record writer is drained
    // below.
    Session session(options);
    if (platform::TraceEnabled()) platform::Trace(0, command_line::StartLine(argc, argv));
    // The same check as the window's at its start: every model's file located, then loaded.
    // Who is there can be asked without them.
    const bool download = options.command == Command::Download;
    const bool located = !download || LocateDataFiles();
    // Loading is tried only when every file was located. For identify both flags are true without
    // looking, so it goes on even where the data files are absent.
    const bool loaded = located && (!download || LoadDataFiles());
    if (download) startup_report::TraceDataFiles(!located ? 1 : !loaded ? 2 : 0);
    if (!loaded) {
      std::string text = located ? "Data file corrupt\n" : "Data file not found\n";
      for (const std::string& line : startup_report::FailureLines()) text += line + "\n";
      std::fputs(text.c_str(), stderr);
      if (options.json)
        std::fputs((JsonObject()
                        .Text("event", "method data")
                        .Text("result", located ? "Data file corrupt" : "Data file not found")
                        .Done() +
                    "\n")
                       .c_str(),
                   stdout);
      return ExitMethodData;
    }
    status = session.Run();
  }
  // The records of the downloads just ended are on the disk before the program goes.
  download_record::RecordWriter::Instance().Drain();
  // Flushed after the drain, so trace lines written while it ran are included.
  platform::FlushTrace();
  std::fflush(stdout);
  return status;
}

}  // namespace terminal
