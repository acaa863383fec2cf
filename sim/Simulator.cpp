#include "sim/Simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <queue>
#include <tuple>

#include "framing/ReplyHandOff.h"
#include "program/CommandLine.h"
#include "system/FileServices.h"
#include "system/Trace.h"
#include "terminal/Answers.h"
#include "terminal/Carrier.h"
#include "terminal/PortLink.h"
#include "texts/MeterCommands.h"
#include <cerrno>
#include <csignal>
#ifdef _WIN32
#include <winsock2.h>  // POLLIN, POLLHUP: the bits the carrier is woken with, as poll names them
#else
#include <poll.h>
#endif
#include "tools/quendral-meter/Meter.h"
#include "tools/quendral-meter/MeterOptions.h"
#include "tools/quendral-meter/ReplySchedule.h"

namespace sim {

bool Possible(engine::State state, engine::Pending pending, engine::Event::Kind event);

namespace {

using engine::Action;
using engine::Event;
using engine::Timing;
using Ns = std::int64_t;
constexpr Ns Us = 1000;
constexpr Ns Ms = 1000 * Us;
constexpr Ns Second = 1000 * Ms;
// One character of 10 bits at 4800 baud, as the channel and the meter count it.
constexpr Ns CharNs = 10'000'000'000LL / 4800;
// No session may take longer than this in virtual time: a user who takes minutes for each of a
// few dozen boxes is still well inside it.
constexpr Ns SessionBound = 6LL * 3600 * Second;
// The terminal's poll sees a hung-up link within this.
constexpr Ns HangUpSeenWithin = 5 * Ms;

// xoshiro256** seeded by splitmix64: small, fast, and the same on every machine.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& word : s_) {
      seed += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31);
    }
  }
  std::uint64_t Next() {
    const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  // lo..hi, both included.
  std::int64_t Int(std::int64_t lo, std::int64_t hi) {
    if (hi <= lo) return lo;
    return lo + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
  // A duration spread over orders of magnitude: 0 ms to about `maxMs`.
  Ns Reaction(Ns maxMs) {
    const int scale = static_cast<int>(Int(0, 5));
    static constexpr Ns Tops[] = {0, 10, 200, 1000, 10000, 120000};
    const Ns top = std::min(Tops[scale], maxMs);
    return Int(0, top) * Ms + Int(0, 999) * Us;
  }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

serial::ReplyHandOff::Time TimeAt(Ns t) {
  return serial::ReplyHandOff::Time(std::chrono::nanoseconds(t));
}

// What the user does, drawn per session.
enum class UserKind { AlwaysRetry, Mixed };

// The faults of one session (swarm testing: each one on or off, with its own parameters).
struct Plan {
  bool wire = false;
  bool openFails = false;  // the port does not open
  MeterKind kind = MeterVdk3;  // what the meter is
  std::string idText = "VDK3";
  quendral_meter::MeterSettings meter;
  quendral_meter::TimingSettings timing;
  // Unasked prompts: after the command with this number reaches the meter, at this offset.
  std::vector<std::pair<int, Ns>> prompts;
  // Whole unasked replies at drawn moments of the session.
  std::vector<std::pair<Ns, std::string>> unasked;
  // One unasked reply this long after the found window first waits for Start (-1: none).
  Ns unaskedInFoundAfter = -1;
  // The answer to these commands comes back echoed first: the command's bytes, then the reply.
  std::vector<int> echoes;
  // A refusal longer than the receive buffer, which ends in what reads as an acceptance.
  bool longRefusals = false;
  // These commands are answered late: past their step's guard (and grace) by lateByMs.
  std::vector<int> lateCommands;
  std::vector<int> lateByMs;
  // After this command, a flood of terminators for floodMs.
  int floodAfter = 0;
  Ns floodFor = 0;
  // The cable: pulled at pullAt (0: never), back after backAfter with 0 same, 1 another, 2 none.
  Ns pullAt = 0;
  Ns backAfter = 0;
  int backWith = 0;
  int pulls = 0;
  // How late the channel's posted reply reaches the dialogue.
  Ns postDelayMax = 0;
  UserKind user = UserKind::AlwaysRetry;
  int patience = 60;  // boxes answered before the user gives up
  Ns reactionMax = 0;
  // An ending from outside: 0 none, 1 Cancel, 2 the close box, 3 the program's end; at endAt,
  // or (targeted) a moment after the dialogue first stands in endState with endPending.
  int ending = 0;
  Ns endAt = 0;
  bool endTargeted = false;
  engine::State endState = engine::State::Downloading;
  engine::Pending endPending = engine::Pending::Reply;
  // The cable pulled a moment after the dialogue first stands in pullState (targeted).
  bool pullTargeted = false;
  bool pullOnlyUnderDoubt = false;  // aimed at the box of replies out of step alone
  engine::State pullState = engine::State::Downloading;
  engine::Pending pullPending = engine::Pending::Reply;
  // For a meter without a model: the model the user chooses (0: cancels the dialog once).
  MeterKind choice = MeterVdk3;
  bool cancelChoiceFirst = false;
  engine::Timing engineTiming;
  // A script's session: the user gives the script's answers, at once; the port is this device.
  bool scripted = false;
  std::vector<engine::Answer> answers;
  std::string device = "/dev/ttyS0";
};

std::string IdTextOf(MeterKind kind) {
  switch (kind) {
    case MeterVdk3:
      return "VDK3";
    case MeterVdk11:
      return "VDK11";
    case MeterVdkOmx:
      return "VDKOMX";
    case MeterVuxa20:
      return "VUXA20";
    case MeterVuxa50:
      return "VUXA50";
    case MeterVuxa300:
      return "VUXA300";
    case MeterPhotometerI:
      return "Photometer I";
    case MeterPhotometerII:
      return "Photometer II";
    case MeterPhotometerIII:
      return "Photometer III";
    default:
      return "XR-9";
  }
}

Plan Draw(Rng& rng, std::uint64_t seed) {
  Plan plan;
  // The worst moments are where the dialogue stands, not when: some endings and pulls aim at a
  // state and what it waits for.
  // Aims: the (state, pending) pairs the dialogue can stand in, every one alike.
  static const std::vector<std::pair<engine::State, engine::Pending>> Aims = [] {
    std::vector<std::pair<engine::State, engine::Pending>> aims;
    for (std::size_t st = 1; st < engine::StateCount - 1; ++st)
      for (std::size_t p = 0; p < engine::PendingCount; ++p) {
        const auto state = static_cast<engine::State>(st);
        const auto pending = static_cast<engine::Pending>(p);
        if (pending != engine::Pending::Reopen &&
            Possible(state, pending, engine::Event::Kind::ProgramEnd))
          aims.emplace_back(state, pending);
      }
    return aims;
  }();
  const auto someAim = [&] { return Aims[static_cast<std::size_t>(rng.Int(0, static_cast<std::int64_t>(Aims.size()) - 1))]; };
  plan.wire = rng.Chance(0.4);
  plan.openFails = rng.Chance(0.01);
  // Half the meters have no model of their own: the meter-type stage follows their download.
  plan.kind = static_cast<MeterKind>(rng.Chance(0.5) ? rng.Int(1, 4)
                                                     : rng.Int(FirstModelKind, LastModelKind));
  plan.idText = IdTextOf(plan.kind);
  plan.meter.idText = plan.idText;
  plan.meter.versionSuffix = rng.Chance(0.1) ? std::string(" V3.10\0x", 8) : " V3.10";
  if (rng.Chance(0.05)) plan.meter.longReply = static_cast<int>(rng.Int(250, 300));
  if (rng.Chance(0.5)) {
    // Short guards now and then: the same paths, other races.
    plan.engineTiming.LineMs = static_cast<int>(rng.Int(300, 20000));
    plan.engineTiming.TypeIdMs = static_cast<int>(rng.Int(300, 5000));
  }
  if (rng.Chance(0.3)) {
    // Guards of the meter-type stage shorter than the meter's answers: their graces run.
    plan.engineTiming.TypeStepMs = static_cast<int>(rng.Int(20, 1000));
    plan.engineTiming.TypeIdMs = static_cast<int>(rng.Int(20, 1000));
    plan.engineTiming.TypeGraceMs = static_cast<int>(rng.Int(20, 2000));
  }
  plan.timing.delayMs = static_cast<int>(rng.Chance(0.5) ? rng.Int(0, 5) : rng.Int(0, 400));
  plan.timing.split = rng.Chance(0.2);
  plan.timing.pace = plan.wire;
  // Within the one assumption: a meter's usual answer comes before the grace of the meter-type
  // stage runs out (split replies and paced bytes take their time too).
  const int typeGuard = std::min(plan.engineTiming.TypeStepMs, plan.engineTiming.TypeIdMs);
  const int answerMs = plan.timing.delayMs + 200;
  if (typeGuard + plan.engineTiming.TypeGraceMs < answerMs)
    plan.engineTiming.TypeGraceMs = answerMs - typeGuard;

  // The model the user will choose for a meter without one, drawn here so the faults can be
  // placed on the lines of its file.
  plan.choice = static_cast<MeterKind>(rng.Int(FirstModelKind, LastModelKind));
  const int lines = CommandCount(plan.kind >= FirstModelKind ? plan.kind : plan.choice);
  // Commands 1..3 are the identification; the download's lines follow.
  const int commands = 3 + lines + 4;
  const auto someCommand = [&] { return static_cast<int>(rng.Int(1, commands)); };
  const auto someLine = [&] { return static_cast<int>(rng.Int(4, 3 + lines)); };
  // A meter that leaves a reply out (silent, or its answer lost with a pulled cable) and also
  // sends one unasked gives, on a pseudo-terminal, exactly the replies of one that answered: no
  // count tells them apart (the prompt in place of its answer), so a plan has one kind of fault
  // or the other.
  const bool extras = rng.Chance(0.4);
  // The meter-type stage's three commands follow the lines (for a meter without a model).
  const auto someTypeCommand = [&] { return static_cast<int>(rng.Int(4 + lines, 6 + lines)); };
  if (!extras && rng.Chance(0.4)) {
    const int n = static_cast<int>(rng.Int(1, 3));
    for (int i = 0; i < n; ++i)
      plan.meter.noReplyTo.push_back(rng.Chance(0.3) ? someTypeCommand() : someLine());
  }
  if (!extras && rng.Chance(0.3)) {
    // Answers past the guard (a reply missing while it is awaited, so never with extra ones). The protocol's one assumption: a meter that misses its guard (and
    // grace) answers, if at all, within the quiet time after it ran out; later than that, on a
    // pseudo-terminal, its answer and the resend's are two replies to one command that no count
    // can place. The delay is set when the command arrives, from the guard of its step.
    const int n = static_cast<int>(rng.Int(1, 3));
    for (int i = 0; i < n; ++i) {
      plan.lateCommands.push_back(rng.Chance(0.3) ? someTypeCommand() : someLine());
      plan.lateByMs.push_back(static_cast<int>(rng.Int(1, plan.engineTiming.QuietLineMs - 200)));
    }
  }
  if (rng.Chance(0.3) && lines > 2) {
    // Never the first or the last line: their replies are not judged at all.
    const int n = static_cast<int>(rng.Int(1, 2));
    for (int i = 0; i < n; ++i)
      plan.meter.rejections.push_back(
          {static_cast<int>(rng.Int(2, lines - 1)), static_cast<int>(rng.Int(1, 2))});
  }
  plan.longRefusals = rng.Chance(0.1);
  if (rng.Chance(0.2)) plan.meter.invalidTimes = static_cast<int>(rng.Int(1, 2));
  if (rng.Chance(0.1)) plan.meter.invalidText = "E1 INVALID " + std::string(rng.Int(200, 260), '-') + "0 OK";
  if (extras && rng.Chance(0.5)) {
    const int n = static_cast<int>(rng.Int(1, 3));
    for (int i = 0; i < n; ++i) plan.prompts.push_back({someCommand(), rng.Int(0, 60) * Ms});
  }
  if (extras && rng.Chance(0.4)) {
    const int n = static_cast<int>(rng.Int(1, 3));
    for (int i = 0; i < n; ++i)
      plan.unasked.push_back({rng.Int(0, 30000) * Ms, rng.Chance(0.5) ? "0 READY>\r\n" : "E99 ?" "?>\r\n"});
  }
  // (An echo of each command ahead of its answer makes every answer read as a refusal: a
  // meter like that cannot be updated by this protocol at all, so none is drawn.)
  if (extras && rng.Chance(0.1)) {
    plan.floodAfter = someCommand();
    plan.floodFor = rng.Int(10, 3000) * Ms;
  }
  if (extras && rng.Chance(0.1)) {
    // Under the box of replies out of step nothing is owed: a pull there loses no answer.
    plan.pullAt = 1;
    plan.backAfter = rng.Reaction(120000);
    plan.backWith = 0;
    plan.pulls = 1;
    plan.pullTargeted = true;
    plan.pullState = rng.Chance(0.5) ? engine::State::WaitQuietEnd : engine::State::Downloading;
    plan.pullPending = engine::Pending::Box;
    plan.pullOnlyUnderDoubt = true;
  } else if (!extras && rng.Chance(0.4)) {
    plan.pullAt = rng.Int(1, 60000) * Ms;
    plan.backAfter = rng.Reaction(120000);
    plan.backWith = static_cast<int>(rng.Chance(0.7) ? 0 : rng.Int(1, 2));
    plan.pulls = static_cast<int>(rng.Int(1, 2));
    plan.pullTargeted = rng.Chance(0.6);
    std::tie(plan.pullState, plan.pullPending) = someAim();
  }
  plan.postDelayMax = rng.Chance(0.5) ? Ms : rng.Int(1, 400) * Ms;
  plan.user = rng.Chance(0.5) ? UserKind::AlwaysRetry : UserKind::Mixed;
  plan.patience = plan.user == UserKind::AlwaysRetry ? 60 : static_cast<int>(rng.Int(3, 40));
  plan.reactionMax = rng.Chance(0.3) ? 300000 : rng.Int(0, 3000);
  if (rng.Chance(0.45)) {
    plan.ending = static_cast<int>(rng.Int(1, 3));
    plan.endAt = rng.Int(0, 90000) * Ms;
    plan.endTargeted = rng.Chance(0.7);
    std::tie(plan.endState, plan.endPending) = someAim();
  }
  plan.cancelChoiceFirst = rng.Chance(0.2);

  // Some moments come only after a fault of their own: the window's buttons in the search after
  // a reply in Found, a grace or box of the meter-type stage after a late answer, the check of a
  // device opened again after a pull, the box of replies out of step after unasked prompts. An
  // ending or a pull aimed at one brings its fault along (one the meter could give anyway).
  using S = engine::State;
  using P = engine::Pending;
  static constexpr std::pair<S, P> AfterFaults[] = {
      {S::WaitTypeHallo, P::Grace}, {S::WaitTypeHallo, P::Box}, {S::WaitSetMaid, P::Grace},
      {S::WaitSetMaid, P::Box},     {S::WaitTypeCloc, P::Grace}, {S::WaitTypeCloc, P::Box},
      {S::WaitSameMeter, P::Reply}, {S::WaitSameMeter, P::Box},  {S::WaitQuietEnd, P::Box},
      {S::WaitTypeHallo, P::QuietLine}, {S::WaitSetMaid, P::QuietLine},
      {S::WaitTypeCloc, P::QuietLine}, {S::WaitSameMeter, P::QuietLine},
      {S::WaitQuietEnd, P::Box}};
  if (plan.ending != 0 && plan.endTargeted && rng.Chance(0.5))
    std::tie(plan.endState, plan.endPending) = AfterFaults[rng.Int(0, std::size(AfterFaults) - 1)];
  // A pull in the quiet wait ahead of the resend.
  if (!extras && plan.pullAt > 0 && plan.pullTargeted && rng.Chance(0.25)) {
    plan.pullState = S::WaitQuietEnd;
    plan.pullPending = P::QuietLine;
  }
  if (extras && rng.Chance(0.3)) {
    plan.unaskedInFoundAfter = rng.Int(0, 3000) * Ms;
    // In the quiet wait before the meter is identified again nothing is owed: a pull there
    // loses no answer.
    if (plan.pullAt == 0 && rng.Chance(0.3)) {
      plan.pullAt = 1;
      plan.backAfter = rng.Reaction(120000);
      plan.backWith = 0;
      plan.pulls = 1;
      plan.pullTargeted = true;
      plan.pullState = S::WaitHallo;
      plan.pullPending = P::QuietLine;
    }
    if (plan.ending != 0 && plan.endTargeted && rng.Chance(0.6)) {
      plan.endPending = rng.Chance(0.4) ? P::QuietLine : P::Reply;
      static constexpr S Search[] = {S::WaitHallo, S::WaitMaid, S::WaitCloc};
      plan.endState = plan.endPending == P::QuietLine ? S::WaitHallo : Search[rng.Int(0, 2)];
    }
  }
  const auto typeIndex = [](S state) {
    return state == S::WaitTypeHallo ? 0 : state == S::WaitSetMaid ? 1 : state == S::WaitTypeCloc ? 2 : -1;
  };
  const auto lateInTypeStage = [&](S state, P pending) {
    const int index = typeIndex(state);
    if (extras || index < 0 || plan.kind >= FirstModelKind ||
        (pending != P::Grace && pending != P::Box && pending != P::QuietLine))
      return;
    plan.lateCommands.push_back(4 + lines + index);
    plan.lateByMs.push_back(static_cast<int>(rng.Int(1, plan.engineTiming.QuietLineMs - 200)));
  };
  if (plan.ending != 0 && plan.endTargeted) {
    lateInTypeStage(plan.endState, plan.endPending);
    if (plan.endState == S::WaitSameMeter && !extras && plan.pullAt == 0) {
      plan.pullAt = 1;
      plan.backAfter = rng.Reaction(30000);
      plan.backWith = plan.endPending == P::Box && rng.Chance(0.5) ? 1 : 0;
      plan.pulls = 1;
      plan.pullTargeted = true;
      plan.pullState = S::Downloading;
      plan.pullPending = P::Reply;
    }
    if (plan.endState == S::WaitQuietEnd && plan.endPending == P::Box && extras &&
        plan.prompts.empty()) {
      for (int i = 0; i < 2; ++i) plan.prompts.push_back({someLine(), rng.Int(0, 60) * Ms});
    }
  }
  if (plan.pullAt > 0 && plan.pullTargeted) lateInTypeStage(plan.pullState, plan.pullPending);

  // Faults added to the draw later take their chances from a stream of their own, so that every
  // session that does not draw them stays as it was (the seeds named in the README and the tests
  // replay the same).
  Rng later(seed ^ 0x6A09E667F3BCC908ULL);
  if (extras && plan.prompts.empty() && plan.unasked.empty() && plan.floodAfter == 0 &&
      plan.unaskedInFoundAfter < 0 && later.Chance(0.5)) {
    // An answer past its guard with an unasked prompt right behind it: two replies where one was
    // owed, under the time-out box or in the quiet wait after its Retry. The only extra reply of
    // the session, so no answer is shifted before the late one comes: within the one assumption.
    const int command = later.Chance(0.3) ? static_cast<int>(later.Int(4 + lines, 6 + lines))
                                          : static_cast<int>(later.Int(4, 3 + lines));
    plan.lateCommands.push_back(command);
    plan.lateByMs.push_back(static_cast<int>(later.Int(1, plan.engineTiming.QuietLineMs - 200)));
    plan.meter.extraPrompts.push_back({command, static_cast<int>(later.Int(0, 60))});
  }
  return plan;
}

// The replay's line for an event handed to the dialogue standing in state/pending.
std::string EventLine(const Event& event, engine::State state, engine::Pending pending) {
  std::string line = std::string("event ") + engine::Dialogue::NameOf(event.kind) + " in " +
                     engine::Dialogue::NameOf(state) + "/" + engine::Dialogue::NameOf(pending);
  if (event.kind == Event::Kind::Reply)
    line += " \"" + platform::EscapeBytes(event.bytes) + "\"" + (event.early ? " (early)" : "");
  return line;
}

// The replay's line for an action carried out; empty for those it leaves out (the many of the
// progress and the record's).
std::string ActionLine(const Action& action) {
  using K = Action::Kind;
  if (action.kind == K::PrepareAbort || action.kind == K::LineOut ||
      action.kind == K::ShowProgress)
    return {};
  static constexpr const char* Names[] = {
      "ClearReply", "Send",        "Listen",       "ArmGuard",     "DisarmGuard",
      "AwaitQuietLine", "CancelQuietLine", "PrepareAbort", "StartButton", "ShowFound", "Ask",
      "ChooseModel", "RememberKind", "Reopen", "StopReceiver", "ProgressBegin",
      "LineOut", "ShowProgress", "AllTaken", "Clock", "MeterFound",
      "Trace", "DownloadEnded", "RecordOutOfStep", "End"};
  std::string line = std::string("  ") + Names[static_cast<int>(action.kind)];
  if (!action.bytes.empty()) line += " \"" + platform::EscapeBytes(action.bytes) + "\"";
  if (!action.text.empty()) line += " " + action.text;
  if (action.kind == K::ArmGuard) line += " " + std::to_string(action.ms) + " ms";
  if (action.kind == K::Listen) line += action.on ? " on" : " off";
  return line;
}

// What the terminal's command is given and what ends it, drawn per session of the terminal
// driver after the world's faults: a person at the terminal (who answers as the window's user
// does) or nobody (the answers of --retries), --model for a generic meter or none, and which
// signal the process's end from outside is.
struct TerminalPlan {
  bool asking = false;
  int retries = 0;
  MeterKind model = 0;
  int signal = SIGTERM;
  // How long after bytes come the session's poll has the carrier read them: what comes meanwhile
  // (more bytes, the hang-up) is read in the same pass.
  Ns pollLatencyMax = 0;
};

TerminalPlan DrawTerminal(Rng& rng, const Plan& plan) {
  TerminalPlan t;
  t.asking = rng.Chance(0.4);
  // Without a person a box or the model choice is answered in its turn: an ending or a pull
  // aimed at one needs the person who takes their time.
  const auto asked = [](engine::Pending pending) {
    return pending == engine::Pending::Box || pending == engine::Pending::ModelDialog;
  };
  if (((plan.ending != 0 && plan.endTargeted && asked(plan.endPending)) ||
       (plan.pullAt > 0 && plan.pullTargeted && asked(plan.pullPending)) ||
       // (an unasked reply while the model choice waits: the meter is identified again)
       (plan.unaskedInFoundAfter >= 0 && plan.kind < FirstModelKind)) &&
      rng.Chance(0.9))
    t.asking = true;
  static constexpr int Retries[] = {0, 1, 2, 3, 5, 60};
  t.retries = Retries[rng.Int(0, std::size(Retries) - 1)];
  // Mostly enough: a --retries that lets a user who always retries be told apart.
  if (rng.Chance(0.4)) t.retries = 60;
  t.model = rng.Chance(0.85) ? plan.choice : 0;
  t.signal = EndingSignals[rng.Int(0, std::size(EndingSignals) - 1)];
  t.pollLatencyMax = rng.Chance(0.5) ? 0 : rng.Int(1, 3000) * Us;
  return t;
}

// One meter that can be on the cable.
struct Device {
  std::unique_ptr<quendral_meter::Meter> meter;
  std::unique_ptr<quendral_meter::ReplySchedule> schedule;
  bool outScheduled = false;
  Ns outAt = 0;
  int commands = 0;
  // The method lines it had taken when each "%!?PRF_ENDE\r" came.
  std::size_t linesAtLastAbort = 0;
  int aborts = 0;
  bool flooding = false;
  Ns floodUntil = 0;
  bool linesSeen = false;  // a method line has come: a "Hallo\r" now begins the meter-type stage
};

class World final : public terminal::Host, public terminal::Watcher {
 public:
  World(std::uint64_t seed, bool trace, Driver driver)
      : rng_(seed),
        plan_(Draw(rng_, seed)),
        dialogue_(1, plan_.engineTiming),
        tracing_(trace),
        driver_(driver) {
    Populate(seed);
  }
  // A script's plan, as the real program plays it too: the window's driver.
  World(std::uint64_t seed, Plan plan, bool trace)
      : rng_(seed),
        plan_(std::move(plan)),
        dialogue_(1, plan_.engineTiming),
        tracing_(trace),
        driver_(Driver::Window) {
    Populate(seed);
  }

  Outcome Run();

 private:
  // The meter of the plan on the cable, and another one for when the cable is plugged back; the
  // terminal's own draws for its driver.
  void Populate(std::uint64_t seed) {
    outcome_.seed = seed;
    if (driver_ == Driver::Terminal) {
      term_ = DrawTerminal(rng_, plan_);
      answers_ = std::make_unique<terminal::Answers>(term_.retries, term_.model, term_.asking);
    }
    AddDevice(plan_.meter);
    // Another meter that identifies unlike this one and unlike the model chosen for it: two that
    // identify alike cannot be told apart.
    quendral_meter::MeterSettings other;
    MeterKind otherKind = MeterVdk11;
    while (otherKind == plan_.kind || otherKind == plan_.choice) ++otherKind;
    other.idText = IdTextOf(otherKind);
    AddDevice(other);
    plugged_ = 0;
  }
  // The terminal carrier's port: the simulated wire and cable (a pseudo-terminal's descriptor
  // that reads what the meter sent, hangs up when the cable goes, and opens again only with a
  // meter on it).
  class Link final : public terminal::PortLink {
   public:
    explicit Link(World& world) : world_(world) {}
    platform::PortResult Open(const std::string&) override {
      return world_.LinkOpen() ? platform::PortResult{} : platform::PortResult::FromError(world_.linkError_);
    }
    bool IsOpen() const override { return world_.linkOpen_; }
    // The system's words would look for the device's holders: the simulated world has none.
    std::string FailureText(const std::string&, const platform::PortResult& result) const override {
      return result.failure == platform::PortFailure::Held ? "busy (EBUSY)" : "not there (ENOENT)";
    }
    platform::PortResult Configure() override {
      return world_.linkOpen_ ? platform::PortResult{} : platform::PortResult::Of(platform::PortFailure::NotOpen);
    }
    platform::PortResult Write(const void* data, std::int32_t length, std::int32_t& written) override {
      written = world_.LinkWrite(std::string(static_cast<const char*>(data),
                                             static_cast<std::size_t>(length)));
      if (written == length) return {};
      return platform::PortResult::Of(world_.linkGone_ ? platform::PortFailure::Gone
                                                       : platform::PortFailure::Incomplete);
    }
    std::int32_t QueuedOutput() const override { return world_.LinkQueued(); }
    platform::PortResult Close() override {
      world_.LinkClose();
      return {};
    }
    bool ReadByte(unsigned char& byte) override { return world_.LinkRead(byte); }
    bool Gone() const override { return world_.linkGone_; }
    int Descriptor() const override { return -1; }
    // No end of the simulated program runs none of its code.
    void PrepareAbort(std::int32_t, const char*) override {}
    void WithdrawAbort(std::int32_t) override {}

   private:
    World& world_;
  };
  // The terminal carrier's clock: the virtual time.
  class Time final : public terminal::TimeSource {
   public:
    explicit Time(const World& world) : world_(world) {}
    terminal::Clock::time_point Now() const override {
      return terminal::Clock::time_point(
          std::chrono::duration_cast<terminal::Clock::duration>(std::chrono::nanoseconds(world_.now_)));
    }

   private:
    const World& world_;
  };

  // The dialogue as it stands, the window's or the terminal carrier's.
  const engine::Dialogue& Dlg() const { return carrier_ ? carrier_->Dialogue() : dialogue_; }

  using Item = std::tuple<Ns, std::uint64_t, std::function<void()>>;
  struct Later {
    bool operator()(const Item& a, const Item& b) const {
      return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) > std::get<0>(b)
                                              : std::get<1>(a) > std::get<1>(b);
    }
  };

  void At(Ns t, std::function<void()> what) {
    queue_.emplace(std::max(t, now_), seq_++, std::move(what));
  }
  void AddDevice(const quendral_meter::MeterSettings& settings) {
    Device device;
    device.meter = std::make_unique<quendral_meter::Meter>(settings);
    device.schedule = std::make_unique<quendral_meter::ReplySchedule>(plan_.timing);
    devices_.push_back(std::move(device));
  }
  void Note(const std::string& line) {
    if (!tracing_) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", static_cast<double>(now_) / Ms);
    outcome_.trace.push_back(stamp + line);
  }

  void Feed(Event event);
  void Answer(Event answer);
  void CarryOut(const Action& action);
  void ShownBox(const Action& ask);
  void Send(const std::string& bytes);
  void Transmit(const std::string& bytes);
  void MeterGets(int device, std::uint64_t epoch, const std::string& bytes);
  void MeterOut(int device);
  void ChannelGets(const std::string& bytes);
  void Deliver();
  void QuietCheck(std::uint64_t generation);
  void Pull();
  void PlugBack();
  void UserAnswersBox(std::uint64_t generation, bool success);
  void UserChooses(std::uint64_t generation);
  void UserStarts(std::uint64_t generation);
  void Check();
  void AimAtTargets();
  void EndFromOutside();
  void Tick(std::uint64_t generation);
  Ns Reaction() { return rng_.Reaction(plan_.reactionMax); }

  // The terminal driver: `quendral download -p /dev/ttyS0` on the carrier, its session's turns.
  void StartTerminal();
  void Turn();
  void CheckExitStatus();
  bool LinkOpen();
  std::int32_t LinkWrite(const std::string& bytes);
  std::int32_t LinkQueued() const;
  void LinkClose();
  bool LinkRead(unsigned char& byte);
  // terminal::Host
  void Ask(terminal::Carrier& carrier, const Action& ask) override;
  void ChooseModel(terminal::Carrier& carrier) override;
  void MeterFound(terminal::Carrier&) override {}
  void ShowFound(terminal::Carrier&, MeterKind) override { shownFound_ = true; }
  void Progress(terminal::Carrier&, const Action&) override {}
  void DownloadEnded(terminal::Carrier&, const Action&) override {}
  void Ended(terminal::Carrier& carrier, const std::string& outcome) override;
  // terminal::Watcher
  void Handing(const engine::Dialogue& dialogue, const Event& event) override;
  void CarryingOut(const Action& action) override;

  Rng rng_;
  Plan plan_;
  engine::Dialogue dialogue_;
  bool tracing_;
  Outcome outcome_;
  Ns now_ = 0;
  std::uint64_t seq_ = 0;
  std::priority_queue<Item, std::vector<Item>, Later> queue_;

  // The cable and what is on it.
  std::vector<Device> devices_;
  int plugged_ = -1;          // the device on the cable; -1: none
  std::uint64_t epoch_ = 0;   // counts the pulls: bytes on their way when it changes are lost
  int pullsLeft_ = 0;
  bool goneForGood_ = false;  // the meter went by itself: the cable is never plugged back

  // The channel.
  serial::ReplyHandOff handOff_;
  bool open_ = false;          // the port is open and its receiver runs
  bool goneSeen_ = false;      // the receiver saw the device go
  bool listening_ = false;
  Ns lastSentAt_ = 0;
  Ns outFree_ = 0;             // when the port's output queue is empty
  Ns lastArrival_ = 0;         // when the last bytes sent reach the meter
  Ns answerPossibleAt_ = 0;
  bool quiet_ = false;
  bool quietFromNow_ = false;
  Ns quietSince_ = 0;
  Ns quietFor_ = 0;
  Ns quietLimit_ = 0;
  std::uint64_t quietGeneration_ = 0;
  std::array<std::uint64_t, 4> guardGeneration_{};
  std::uint64_t clockGeneration_ = 0;
  std::uint64_t boxGeneration_ = 0;

  // What the user was shown and did.
  std::vector<std::string> boxes_;
  bool successShown_ = false;
  bool userGaveUp_ = false;  // pressed Cancel somewhere, closed, ended the program
  bool choseModel_ = false;
  MeterKind chosen_ = 0;
  int choicesCancelled_ = 0;
  int boxesAnswered_ = 0;
  std::size_t scriptAnswers_ = 0;  // a script's answers given so far
  std::vector<std::size_t> cuts_;
  bool unjudgedRefusal_ = false;
  bool shownFound_ = false;
  MeterKind startedKind_ = 0;
  bool startedManual_ = false;
  Ns lastPullAt_ = -1;
  Ns firstPullAt_ = -1;
  bool endAimed_ = false;
  bool unaskedInFoundSent_ = false;
  bool doubtBoxShown_ = false;  // the box open is that of replies out of step
  bool pullAimed_ = false;  // the original meter's lines taken at each pull
  bool closed_ = false;
  Ns closedAt_ = 0;

  // The terminal driver.
  const Driver driver_;
  TerminalPlan term_;
  std::unique_ptr<terminal::Answers> answers_;
  Link link_{*this};
  Time time_{*this};
  bool linkOpen_ = false;
  bool linkGone_ = false;   // the cable went while the link was open: it hangs up
  int linkError_ = 0;
  int linkOpens_ = 0;
  std::uint64_t linkEpoch_ = 0;  // counts the link's opens and closes
  std::string input_;            // what the meter sent that the carrier has not read
  bool readDue_ = false;
  std::uint64_t wakeGeneration_ = 0;
  Ns wakeAt_ = -1;            // when the session's next wake-up comes...
  bool wakePending_ = false;  // ...while it is still to come
  bool begun_ = false;         // the meter was identified and Start given
  bool questionOpen_ = false;  // a box or the model choice waits for its answer
  bool signalled_ = false;     // the process was ended by a signal
  bool awayAtEnd_ = false;     // the dialogue ended with its device away
  // Last, so that it goes first: a carrier that closes its port on the way uses the link's state.
  std::unique_ptr<terminal::Carrier> carrier_;
};

void World::Feed(Event event) {
  // The owner feeds a closed dialogue nothing: its channel has gone with it.
  if (closed_) return;
  event.nowMs = now_ / Ms;
  const engine::State state = Dlg().CurrentState();
  const engine::Pending pending = Dlg().CurrentPending();
  outcome_.reached.sessions[Coverage::Index(state, pending, event.kind)] = 1;
  if (tracing_) Note(EventLine(event, state, pending));
  const engine::Actions actions = dialogue_.Handle(event);
  for (const Action& action : actions) CarryOut(action);
  AimAtTargets();
}

void World::Answer(Event answer) {
  if (driver_ == Driver::Window) {
    Feed(std::move(answer));
    return;
  }
  // The session hands the answer over once the question is off the screen.
  questionOpen_ = false;
  answers_->Handed(answer);
  carrier_->Post(std::move(answer));
  carrier_->RunDue();
  Turn();
}

void World::AimAtTargets() {
  const engine::State state = Dlg().CurrentState();
  const engine::Pending pending = Dlg().CurrentPending();
  // (The terminal's session gives Start in the turn that found the meter: its Found waits only
  // under the model choice.)
  const engine::Pending waitsInFound =
      driver_ == Driver::Terminal ? engine::Pending::ModelDialog : engine::Pending::Nothing;
  if (plan_.unaskedInFoundAfter >= 0 && !unaskedInFoundSent_ && state == engine::State::Found &&
      pending == waitsInFound) {
    unaskedInFoundSent_ = true;
    At(now_ + plan_.unaskedInFoundAfter, [this] {
      if (plugged_ != 0) return;
      devices_[0].schedule->Add("0 READY>\r\n", TimeAt(now_), 0);
      MeterOut(0);
    });
  }
  // (An ending aimed at the search after Found waits for the window to be shown.)
  const bool searching = state == engine::State::WaitHallo || state == engine::State::WaitMaid ||
                         state == engine::State::WaitCloc;
  if (plan_.ending != 0 && plan_.endTargeted && !endAimed_ && state == plan_.endState &&
      pending == plan_.endPending && (plan_.ending == 3 || !searching || shownFound_)) {
    endAimed_ = true;
    At(now_ + rng_.Int(0, 20) * Ms + rng_.Int(0, 999) * Us, [this] { EndFromOutside(); });
  }
  if (plan_.pullAt > 0 && plan_.pullTargeted && !pullAimed_ && state == plan_.pullState &&
      pending == plan_.pullPending && (!plan_.pullOnlyUnderDoubt || doubtBoxShown_)) {
    pullAimed_ = true;
    pullsLeft_ = plan_.pulls;
    At(now_ + rng_.Int(0, 20) * Ms + rng_.Int(0, 999) * Us, [this] { Pull(); });
  }
}

void World::CarryOut(const Action& action) {
  using K = Action::Kind;
  if (tracing_)
    if (const std::string line = ActionLine(action); !line.empty()) Note(line);
  switch (action.kind) {
    case K::ClearReply:
      handOff_.Clear();
      return;
    case K::Send:
      Send(action.bytes);
      return;
    case K::Listen:
      listening_ = action.on;
      return;
    case K::ArmGuard: {
      const auto g = static_cast<std::size_t>(action.guard);
      const std::uint64_t generation = ++guardGeneration_[g];
      At(now_ + action.ms * Ms, [this, g, generation] {
        if (guardGeneration_[g] != generation) return;
        ++guardGeneration_[g];
        Event expired;
        expired.kind = Event::Kind::GuardExpired;
        Feed(expired);
      });
      return;
    }
    case K::DisarmGuard:
      ++guardGeneration_[static_cast<std::size_t>(action.guard)];
      return;
    case K::CancelQuietLine:
      quiet_ = false;
      ++quietGeneration_;
      return;
    case K::AwaitQuietLine: {
      quiet_ = true;
      quietFromNow_ = action.on;
      quietSince_ = now_;
      quietFor_ = action.ms * Ms;
      quietLimit_ = action.limit * Ms;
      const std::uint64_t generation = ++quietGeneration_;
      At(now_, [this, generation] { QuietCheck(generation); });
      return;
    }
    case K::Ask: {
      ShownBox(action);
      const bool success = action.buttons == engine::BoxButtons::Ok;
      const std::uint64_t generation = ++boxGeneration_;
      At(now_ + Reaction(), [this, generation, success] { UserAnswersBox(generation, success); });
      return;
    }
    case K::ChooseModel: {
      const std::uint64_t generation = ++boxGeneration_;
      At(now_ + Reaction(), [this, generation] { UserChooses(generation); });
      return;
    }
    case K::ShowFound: {
      shownFound_ = true;
      const std::uint64_t generation = ++boxGeneration_;
      At(now_ + Reaction(), [this, generation] { UserStarts(generation); });
      return;
    }
    case K::Reopen: {
      Event reopened;
      reopened.kind = Event::Kind::Reopened;
      reopened.ok = plugged_ >= 0;
      if (reopened.ok) {
        // A new receiver on the device as it is now; what came from the old one is gone.
        goneSeen_ = false;
        open_ = true;
        handOff_.Discard();
        handOff_.Restart();
        outFree_ = now_;
      }
      Feed(reopened);
      return;
    }
    case K::StopReceiver:
      open_ = false;
      return;
    case K::Clock: {
      const std::uint64_t generation = ++clockGeneration_;
      if (action.on) At(now_ + Second, [this, generation] { Tick(generation); });
      return;
    }
    case K::End:
      closed_ = true;
      closedAt_ = now_;
      open_ = false;
      for (auto& g : guardGeneration_) ++g;
      ++clockGeneration_;
      ++quietGeneration_;
      return;
    default:
      return;
  }
}

void World::ShownBox(const Action& ask) {
  boxes_.push_back(ask.text);
  doubtBoxShown_ = ask.text.find("sent more replies than it was sent lines") != std::string::npos;
  if (ask.buttons == engine::BoxButtons::Ok && ask.text == "Data successfully downloaded")
    successShown_ = true;
}

void World::Tick(std::uint64_t generation) {
  if (clockGeneration_ != generation) return;
  // The clock keeps its second whatever the dialogue does with the tick.
  At(now_ + Second, [this, generation] { Tick(generation); });
  Event ticked;
  ticked.kind = Event::Kind::ClockTick;
  Feed(ticked);
}

void World::Send(const std::string& bytes) {
  if (goneSeen_) {
    // Nothing can reach the meter; the sender hears so at once.
    At(now_ + rng_.Int(0, plan_.postDelayMax), [this] {
      if (!goneSeen_) return;
      Event gone;
      gone.kind = Event::Kind::DeviceGone;
      Feed(gone);
    });
    return;
  }
  Transmit(bytes);
}

void World::Transmit(const std::string& bytes) {
  lastSentAt_ = now_;
  // The bytes keep their order on the way, whatever the latency.
  Ns arrives = std::max(now_ + rng_.Int(0, 200) * Us, lastArrival_);
  answerPossibleAt_ = 0;
  if (plan_.wire) {
    const Ns start = std::max(now_, outFree_);
    outFree_ = start + static_cast<Ns>(bytes.size()) * CharNs;
    arrives = outFree_;
    answerPossibleAt_ = outFree_;
  }
  lastArrival_ = arrives;
  if (plugged_ < 0) return;
  const int device = plugged_;
  const std::uint64_t epoch = epoch_;
  At(arrives, [this, device, epoch, bytes] { MeterGets(device, epoch, bytes); });
}

void World::MeterGets(int index, std::uint64_t epoch, const std::string& bytes) {
  if (epoch != epoch_ || plugged_ != index) return;  // the cable was pulled on the way
  Device& device = devices_[static_cast<std::size_t>(index)];
  const auto start = TimeAt(now_);
  for (const quendral_meter::Response& response : device.meter->Receive(bytes)) {
    const int number = ++device.commands;
    if (response.unplug) {
      // The meter goes as this command reaches it, and nothing comes in its place.
      Note("world: the meter goes with \"" + platform::EscapeBytes(response.command) + "\"");
      goneForGood_ = true;
      Pull();
      return;
    }
    // The first and the last line take any reply by the file's rules: a meter that refuses one
    // of them is not told apart from one that took it.
    if (index == 0 && !response.reply.empty() && response.reply[0] == 'E') {
      const DataFile* file = DataFileOf(startedKind_ != 0 ? startedKind_ : plan_.kind);
      if (file && file->LineCount() > 0 &&
          (response.command == file->Line(0) ||
           response.command == file->Line(file->LineCount() - 1)))
        unjudgedRefusal_ = true;
    }
    if (response.command == CommandPrfEnde) {
      device.linesAtLastAbort = device.meter->Record().methodLines.size();
      ++device.aborts;
    }
    if (index == 0) {
      for (const auto& [command, offset] : plan_.prompts)
        if (command == number)
          device.schedule->Add(quendral_meter::ExtraPromptText, start,
                               static_cast<int>(offset / Ms));
      if (std::find(plan_.echoes.begin(), plan_.echoes.end(), number) != plan_.echoes.end())
        device.schedule->Add(response.command, start, 0);
      if (plan_.floodAfter == number) {
        device.flooding = true;
        device.floodUntil = now_ + plan_.floodFor;
      }
    }
    if (tracing_)
      Note("world: " + std::string(index == 0 ? "the meter" : "another meter") + " takes \"" +
           platform::EscapeBytes(response.command) + "\" (command " + std::to_string(number) +
           ")" + (response.reply.empty() ? ", silent" : "") +
           "");
    int delayMs = response.delayMs;
    std::string reply = response.reply;
    if (plan_.longRefusals && reply.rfind("E12", 0) == 0)
      reply = "E1 rejected " + std::string(244, '-') + "0 ok>\r\n";
    if (index == 0 && !response.reply.empty()) {
      const bool line = response.command != CommandHallo && response.command != CommandMaid &&
                        response.command != CommandCloc &&
                        response.command.rfind("%!?SET_MAID ", 0) != 0 &&
                        response.command.rfind("MAID ", 0) != 0;
      if (line) device.linesSeen = true;
      for (std::size_t i = 0; i < plan_.lateCommands.size(); ++i) {
        if (plan_.lateCommands[i] != number || !device.linesSeen) continue;
        const Timing& t = plan_.engineTiming;
        const bool id = response.command.rfind("%!?SET_MAID ", 0) == 0 ||
                        response.command.rfind("MAID ", 0) == 0;
        // (Commands are counted as they come: after a pull, the number may fall on a step of
        // the check of the meter plugged back, which has the identification's guard.)
        const bool recheck = Dlg().CurrentState() == engine::State::WaitSameMeter;
        const int guard = recheck ? t.SearchMs
                          : line  ? t.LineMs
                                  : (id ? t.TypeIdMs : t.TypeStepMs) + t.TypeGraceMs;
        delayMs = guard + plan_.lateByMs[i];
      }
    }
    const auto out = device.schedule->Add(reply, start, delayMs);
    // An unasked prompt the meter was told to send after this reply, once that is out.
    if (!response.extra.empty()) device.schedule->Add(response.extra, out, response.extraOffsetMs);
  }
  MeterOut(index);
}

void World::MeterOut(int index) {
  Device& device = devices_[static_cast<std::size_t>(index)];
  const auto now = TimeAt(now_);
  if (device.outScheduled && device.outAt <= now_) device.outScheduled = false;
  const std::string bytes = device.schedule->TakeDue(now);
  if (!bytes.empty() && plugged_ == index) ChannelGets(bytes);
  if (device.flooding && now_ < device.floodUntil && plugged_ == index) {
    ChannelGets(">\r\n");
    At(now_ + (plan_.wire ? 3 * CharNs : 5 * Ms), [this, index] { MeterOut(index); });
  }
  if (device.schedule->Empty() || device.outScheduled) return;
  const Ns due = device.schedule->NextDue().time_since_epoch().count();
  device.outScheduled = true;
  device.outAt = due;
  At(due, [this, index] { MeterOut(index); });
}

void World::ChannelGets(const std::string& bytes) {
  if (driver_ == Driver::Terminal) {
    // The bytes wait in the link until the session's poll sees them and the carrier reads.
    if (!linkOpen_ || linkGone_ || closed_) return;
    input_ += bytes;
    // A pull aimed at Found, where the session stands only within one turn: the cable goes as
    // the reply that finds the meter comes, so that one read pass brings both.
    if (plan_.pullAt > 0 && plan_.pullTargeted && !pullAimed_ &&
        plan_.pullState == engine::State::Found && plan_.pullPending == engine::Pending::Nothing &&
        Dlg().CurrentState() == engine::State::WaitCloc &&
        bytes.find('>') != std::string::npos) {
      pullAimed_ = true;
      pullsLeft_ = plan_.pulls;
      Pull();
    }
    if (readDue_) return;
    readDue_ = true;
    At(now_ + rng_.Int(0, term_.pollLatencyMax), [this] {
      readDue_ = false;
      if (closed_ || !linkOpen_ || input_.empty()) return;
      carrier_->Readable(static_cast<short>(POLLIN | (linkGone_ ? POLLHUP : 0)));
      Turn();
    });
    return;
  }
  if (!open_ || goneSeen_) return;
  for (const char c : bytes) {
    const serial::ReplyHandOff::Taken taken =
        handOff_.Take(static_cast<unsigned char>(c), TimeAt(now_));
    if (taken.post) At(now_ + rng_.Int(0, plan_.postDelayMax), [this] { Deliver(); });
  }
}

void World::Deliver() {
  const serial::ReplyHandOff::Delivery delivery = handOff_.Deliver();
  if (closed_ || !delivery.fresh) return;
  if (!listening_) return;
  Event reply;
  reply.kind = Event::Kind::Reply;
  // Begun while the command was still on its way: no answer to it (only a wire measures this).
  reply.behind = delivery.replaced;
  reply.cut = delivery.cut;
  reply.early = delivery.begunAt.time_since_epoch().count() < answerPossibleAt_;
  reply.bytes = handOff_.Head();
  Feed(reply);
}

void World::QuietCheck(std::uint64_t generation) {
  if (!quiet_ || generation != quietGeneration_) return;
  const Ns lastByte = handOff_.LastByteAt().time_since_epoch().count();
  const Ns quietAt =
      std::max({lastSentAt_, lastByte, quietFromNow_ ? quietSince_ : Ns{0}}) + quietFor_;
  const Ns limitAt = quietSince_ + quietLimit_;
  const Ns endAt = std::min(quietAt, limitAt);
  if (now_ < endAt) {
    At(std::max(endAt, now_ + Ms), [this, generation] { QuietCheck(generation); });
    return;
  }
  quiet_ = false;
  handOff_.Discard();
  Event quiet;
  quiet.kind = Event::Kind::QuietLine;
  Feed(quiet);
}

void World::Pull() {
  if (plugged_ < 0) return;
  Note("world: the cable is pulled");
  lastPullAt_ = now_;
  if (firstPullAt_ < 0) firstPullAt_ = now_;
  // A line the meter had when its cable went may go to it once more: nothing told whether it
  // arrived.
  if (plugged_ == 0) cuts_.push_back(devices_[0].meter->Record().methodLines.size());
  ++epoch_;
  plugged_ = -1;
  if (driver_ == Driver::Terminal) {
    // The link hangs up; the session's poll sees it at its next turn.
    if (linkOpen_ && !linkGone_) {
      linkGone_ = true;
      const std::uint64_t epoch = linkEpoch_;
      At(now_ + rng_.Int(0, HangUpSeenWithin), [this, epoch] {
        if (closed_ || epoch != linkEpoch_ || !linkOpen_) return;
        carrier_->Readable(POLLHUP);
        Turn();
      });
    }
  } else if (open_ && !goneSeen_) {
    goneSeen_ = true;
    At(now_ + rng_.Int(0, 5) * Ms + rng_.Int(0, plan_.postDelayMax), [this] {
      // A notice posted before a Reopen that succeeded tells of the old device.
      if (!goneSeen_) return;
      Event gone;
      gone.kind = Event::Kind::DeviceGone;
      Feed(gone);
    });
  }
  if (!goneForGood_) At(now_ + plan_.backAfter, [this] { PlugBack(); });
}

void World::PlugBack() {
  // The first time back with what the plan says; a second pull brings the meter itself back.
  const bool first = pullsLeft_ == plan_.pulls;
  plugged_ = !first || plan_.backWith == 0 ? 0 : plan_.backWith == 1 ? 1 : -1;
  Note(plugged_ == 0 ? "world: the cable is back with the same meter"
       : plugged_ == 1 ? "world: the cable is back with another meter"
                       : "world: the cable is back with nothing on it");
  if (--pullsLeft_ > 0) At(now_ + rng_.Int(1, 30000) * Ms, [this] { Pull(); });
}

void World::UserAnswersBox(std::uint64_t generation, bool success) {
  if (generation != boxGeneration_ || closed_) return;
  Event answered;
  answered.kind = Event::Kind::BoxAnswered;
  ++boxesAnswered_;
  if (success) {
    answered.answer = engine::Answer::Ok;
  } else if (plan_.scripted) {
    const std::size_t k = scriptAnswers_++;
    answered.answer = k < plan_.answers.size() ? plan_.answers[k] : engine::Answer::Cancel;
    if (answered.answer == engine::Answer::Cancel) userGaveUp_ = true;
  } else if (boxesAnswered_ <= plan_.patience &&
             (plan_.user == UserKind::AlwaysRetry || rng_.Chance(0.8))) {
    answered.answer = engine::Answer::Retry;
  } else {
    // Cancel, or the box's own close button, which counts as Cancel.
    answered.answer = engine::Answer::Cancel;
    userGaveUp_ = true;
  }
  Answer(answered);
}

void World::UserChooses(std::uint64_t generation) {
  if (generation != boxGeneration_ || closed_) return;
  Event chosen;
  chosen.kind = Event::Kind::ModelChosen;
  chosen.kind2 = MeterUnknown;
  if (!(plan_.cancelChoiceFirst && choicesCancelled_ == 0)) {
    chosen.kind2 = plan_.choice;
    choseModel_ = true;
    chosen_ = plan_.choice;
  } else {
    ++choicesCancelled_;
    // The terminal's choice left ends the download there.
    if (driver_ == Driver::Terminal) userGaveUp_ = true;
  }
  Answer(chosen);
}

void World::UserStarts(std::uint64_t generation) {
  if (generation != boxGeneration_ || closed_) return;
  // Start is disabled while the meter is identified again.
  if (Dlg().CurrentState() != engine::State::Found) return;
  // What the memo shows the user as the meter's model when Start is pressed (the identification,
  // a second one, or the model chosen by hand) is what the download is for.
  startedKind_ = Dlg().Known().kind;
  startedManual_ = Dlg().Known().manualChoice;
  Event start;
  start.kind = Event::Kind::Start;
  Feed(start);
}

void World::EndFromOutside() {
  if (closed_) return;
  if (driver_ == Driver::Terminal) {
    // Every end from outside is a signal to the process: what was asked is dropped, the dialogue
    // ends as the program's end ends it, and the process is gone.
    Note("world: signal " + std::to_string(term_.signal));
    userGaveUp_ = true;
    signalled_ = true;
    ++boxGeneration_;
    questionOpen_ = false;
    carrier_->EndForProgramEnd();
    carrier_->RunDue();
    if (!closed_) {
      closed_ = true;
      closedAt_ = now_;
    }
    return;
  }
  Event ending;
  // The Cancel button cannot be pressed under a box or the model dialog.
  const engine::Pending pending = Dlg().CurrentPending();
  if (plan_.ending == 1 &&
      (pending == engine::Pending::Box || pending == engine::Pending::ModelDialog))
    return;
  // The window is hidden until the meter has been identified (and shown while it is identified
  // again): before, only the program's end.
  const engine::State state = Dlg().CurrentState();
  if (plan_.ending != 3 && !shownFound_ && (state == engine::State::WaitHallo ||
                            state == engine::State::WaitMaid || state == engine::State::WaitCloc))
    return;
  ending.kind = plan_.ending == 1   ? Event::Kind::Cancel
                : plan_.ending == 2 ? Event::Kind::CloseBox
                                    : Event::Kind::ProgramEnd;
  userGaveUp_ = true;
  Feed(ending);
}

Outcome World::Run() {
  // The port opens; the meter's unasked replies, the cable and the ending wait for their times.
  open_ = true;
  for (const auto& [at, text] : plan_.unasked) {
    At(at, [this, text = text] {
      if (plugged_ != 0) return;
      devices_[0].schedule->Add(text, TimeAt(now_), 0);
      MeterOut(0);
    });
  }
  if (plan_.pullAt > 0 && !plan_.pullTargeted) {
    pullsLeft_ = plan_.pulls;
    At(plan_.pullAt, [this] { Pull(); });
  }
  if (plan_.ending != 0 && !plan_.endTargeted) At(plan_.endAt, [this] { EndFromOutside(); });
  if (driver_ == Driver::Terminal) {
    StartTerminal();
  } else {
    Event opened;
    opened.kind = plan_.openFails ? Event::Kind::OpenFailed : Event::Kind::Opened;
    opened.port = 1;
    opened.text = plan_.openFails ? plan_.device + ": busy (EBUSY)" : plan_.device;
    Feed(opened);
  }
  while (!queue_.empty()) {
    auto item = queue_.top();
    queue_.pop();
    now_ = std::get<0>(item);
    if (now_ > SessionBound) break;
    std::get<2>(item)();
    if (closed_ && now_ > closedAt_ + 60 * Second) break;
  }
  Check();
  if (driver_ == Driver::Terminal) CheckExitStatus();
  outcome_.virtualMs = now_ / Ms;
  outcome_.success = successShown_;
  outcome_.boxes = boxes_;
  outcome_.meter = devices_[0].meter->Record();
  return outcome_;
}

void World::Check() {
  std::vector<std::string>& v = outcome_.violations;
  if (tracing_) {
    for (std::size_t d = 0; d < devices_.size(); ++d)
      for (const std::string& command : devices_[d].meter->Record().commands)
        Note(std::string(d == 0 ? "meter heard " : "other meter heard ") + "\"" +
             platform::EscapeBytes(command) + "\"");
    for (const std::string& line : devices_[0].meter->Record().methodLines)
      Note("meter took \"" + platform::EscapeBytes(line) + "\"");
  }
  if (!closed_) {
    v.push_back(now_ > SessionBound ? "the session did not end within its bound"
                                    : "the session stands still: nothing can move it on (" +
                                          std::string(engine::Dialogue::NameOf(Dlg().CurrentState())) +
                                          "/" + engine::Dialogue::NameOf(Dlg().CurrentPending()) + ")");
    return;
  }
  const Device& meter = devices_[0];
  const quendral_meter::MeterRecordData& record = meter.meter->Record();
  const MeterKind kind = startedKind_ != 0 ? startedKind_ : choseModel_ ? chosen_ : plan_.kind;
  const DataFile* file = DataFileOf(kind);
  if (successShown_ && !unjudgedRefusal_) {
    std::vector<std::string> taken;
    for (std::size_t i = meter.linesAtLastAbort; i < record.methodLines.size(); ++i) {
      const bool again = i > meter.linesAtLastAbort &&
                         record.methodLines[i] == record.methodLines[i - 1] &&
                         std::find(cuts_.begin(), cuts_.end(), i) != cuts_.end();
      if (!again) taken.push_back(record.methodLines[i]);
    }
    std::vector<std::string> expected;
    for (int i = 0; file && i < file->LineCount(); ++i) expected.push_back(file->Line(i));
    if (taken != expected) {
      std::size_t same = 0;
      while (same < taken.size() && same < expected.size() && taken[same] == expected[same]) ++same;
      v.push_back("success shown, but the meter took " + std::to_string(taken.size()) + " lines of " +
                  std::to_string(expected.size()) + ", the same up to line " +
                  std::to_string(same + 1));
    }
    if (startedManual_ && record.id != MeterIdOf(kind))
      v.push_back("success shown, but the meter holds the ID \"" + record.id + "\"");
    if (!record.commands.empty() && record.commands.back() == CommandPrfEnde)
      v.push_back("success shown, but the meter's last command was the abort");
  }
  // The download began when the meter heard anything beyond the identification.
  bool began = false;
  for (const std::string& command : record.commands)
    if (command != CommandHallo && command != CommandMaid && command != CommandCloc) began = true;
  if (began && !successShown_) {
    const std::string& last = record.commands.empty() ? std::string() : record.commands.back();
    // The meter-type stage began: "Hallo\r" again after a method line.
    bool typeStage = false;
    bool lines = false;
    for (const std::string& command : record.commands) {
      if (command != CommandHallo && command != CommandMaid && command != CommandCloc) lines = true;
      if (lines && command == CommandHallo) typeStage = true;
    }
    const bool told = last == CommandPrfEnde || (typeStage && last == CommandCloc);
    // The session may say that it could not tell the meter (the device gone, another meter there,
    // the meter not yet shown to be the same); that is no broken promise.
    // A cable pulled after the abort went out, before it arrived, took it along: no fault of the
    // program's.
    const bool said = Dlg().Known().abortUntold || lastPullAt_ >= closedAt_ - Second;
    if (!told && !said) {
      v.push_back("an abandoned download ended without its abort as the meter's last command (last: \"" +
                  platform::EscapeBytes(last) + "\")");
    }
    if (told && last == CommandPrfEnde && record.commands.size() >= 2 &&
        record.commands[record.commands.size() - 2] == CommandPrfEnde)
      v.push_back("the abort went out twice");
    if (!record.transcript.empty() && !record.commands.empty() &&
        record.transcript.size() >= last.size() &&
        record.transcript.compare(record.transcript.size() - last.size(), last.size(), last) != 0)
      v.push_back("the meter heard part of a command after its last one");
  }
  for (const std::string& command : devices_[1].meter->Record().commands) {
    if (command != CommandHallo && command != CommandMaid) {
      v.push_back("another meter was sent \"" + platform::EscapeBytes(command) + "\"");
      break;
    }
  }
  // A user who answers every box with Retry, with a meter that can take the file.
  const bool canTake = file != nullptr && plan_.meter.silentFrom == 0 &&
                       (plan_.pullAt == 0 || plan_.backWith == 0 || plan_.pulls > 1) &&
                       plan_.ending == 0;
  // (An identification put out of step by an unasked reply ends the search unseen, also when
  // the meter is identified again before Start: the user searches again, another session.)
  // (Without a person at the terminal, the answers --retries gave: every one Retry.)
  const bool alwaysRetry = driver_ == Driver::Terminal && !term_.asking
                               ? true
                               : plan_.user == UserKind::AlwaysRetry;
  if (alwaysRetry && canTake && startedKind_ != 0 && !successShown_ && !userGaveUp_)
    v.push_back("a user who always pressed Retry did not get the success box");
}

void World::StartTerminal() {
  carrier_ = std::make_unique<terminal::Carrier>(1, *this, plan_.engineTiming, link_, time_,
                                                 terminal::Carrier::Record::Off);
  carrier_->Watch(this);
  platform::PortMapping mapping;
  mapping.port = 1;
  mapping.source = platform::PortMapping::Source::Variable;
  mapping.device = "/dev/ttyS0";
  carrier_->Start(mapping);
  Turn();
}

// What the session does after each thing the carrier did: Start once the meter is identified,
// what follows a model's choice, and the wait for the carrier's next deadline.
void World::Turn() {
  if (closed_) return;
  const auto start = [this](const Event& event) {
    if (event.kind == Event::Kind::Start) {
      // What the session was told of the meter when it said Start is what the download is for.
      startedKind_ = carrier_->Known().kind;
      startedManual_ = carrier_->Known().manualChoice;
    }
    carrier_->Post(event);
    carrier_->RunDue();
  };
  if (!begun_ && terminal::Identified(*carrier_) && !carrier_->Ended()) {
    begun_ = true;
    start(answers_->Begin());
  }
  if (begun_ && !closed_)
    if (const std::optional<Event> next =
            answers_->Next(carrier_->Dialogue().CurrentState(), carrier_->Dialogue().CurrentPending(),
                           carrier_->Known().kind, questionOpen_))
      start(*next);
  if (closed_) return;
  AimAtTargets();
  if (closed_) return;
  const auto next = carrier_->NextDeadline();
  if (!next) {
    // The wake-up on its way, if any, is called off: a later deadline at that very moment
    // needs one of its own.
    ++wakeGeneration_;
    wakePending_ = false;
    return;
  }
  const Ns at = std::max(
      now_, std::chrono::duration_cast<std::chrono::nanoseconds>(next->time_since_epoch()).count());
  if (wakeAt_ == at && wakePending_) return;  // that wake-up is on its way already
  const std::uint64_t generation = ++wakeGeneration_;
  wakeAt_ = at;
  wakePending_ = true;
  At(at, [this, generation] {
    if (generation != wakeGeneration_ || closed_) return;
    wakePending_ = false;
    carrier_->RunDue();
    Turn();
  });
}

bool World::LinkOpen() {
  ++linkOpens_;
  ++linkEpoch_;
  linkGone_ = false;
  input_.clear();
  if (linkOpens_ == 1 && plan_.openFails) {
    linkError_ = EBUSY;
    return false;
  }
  if (plugged_ < 0) {
    linkError_ = ENOENT;
    return false;
  }
  linkError_ = 0;
  linkOpen_ = true;
  // A new device: nothing of the old one's output queue.
  outFree_ = now_;
  return true;
}

std::int32_t World::LinkWrite(const std::string& bytes) {
  if (!linkOpen_ || linkGone_) return 0;
  Transmit(bytes);
  return static_cast<std::int32_t>(bytes.size());
}

std::int32_t World::LinkQueued() const {
  if (!plan_.wire || !linkOpen_ || outFree_ <= now_) return 0;
  return static_cast<std::int32_t>((outFree_ - now_ + CharNs - 1) / CharNs);
}

void World::LinkClose() {
  linkOpen_ = false;
  ++linkEpoch_;
  input_.clear();
}

bool World::LinkRead(unsigned char& byte) {
  if (!linkOpen_ || input_.empty()) return false;
  byte = static_cast<unsigned char>(input_.front());
  input_.erase(0, 1);
  return true;
}

void World::Ask(terminal::Carrier&, const Action& ask) {
  ShownBox(ask);
  const std::uint64_t generation = ++boxGeneration_;
  questionOpen_ = true;
  if (const std::optional<terminal::Given> given =
          answers_->Box(ask, carrier_->Dialogue().CurrentState(), carrier_->Known())) {
    if (given->answer.answer == engine::Answer::Cancel) userGaveUp_ = true;
    const Ns after = std::chrono::duration_cast<std::chrono::nanoseconds>(given->after).count();
    At(now_ + after, [this, generation, answer = given->answer] {
      if (generation != boxGeneration_ || closed_) return;
      Answer(answer);
    });
    return;
  }
  const bool success = ask.buttons == engine::BoxButtons::Ok;
  At(now_ + Reaction(), [this, generation, success] { UserAnswersBox(generation, success); });
}

void World::ChooseModel(terminal::Carrier&) {
  const std::uint64_t generation = ++boxGeneration_;
  questionOpen_ = true;
  if (const std::optional<terminal::Given> given = answers_->Model()) {
    if (given->answer.kind2 != MeterUnknown) {
      choseModel_ = true;
      chosen_ = given->answer.kind2;
    } else {
      userGaveUp_ = true;  // refused: no model named
    }
    At(now_, [this, generation, answer = given->answer] {
      if (generation != boxGeneration_ || closed_) return;
      Answer(answer);
    });
    return;
  }
  At(now_ + Reaction(), [this, generation] { UserChooses(generation); });
}

void World::Ended(terminal::Carrier&, const std::string&) {
  questionOpen_ = false;
  if (closed_) return;
  // The device is away at the end: the link hung up longer ago than the poll takes to see it,
  // or opening it again found nothing.
  awayAtEnd_ = (linkGone_ && now_ >= lastPullAt_ + HangUpSeenWithin) ||
               (linkOpens_ > 1 && !linkOpen_ && linkError_ != 0);
  closed_ = true;
  closedAt_ = now_;
}

void World::Handing(const engine::Dialogue& dialogue, const Event& event) {
  const engine::State state = dialogue.CurrentState();
  const engine::Pending pending = dialogue.CurrentPending();
  outcome_.reached.sessions[Coverage::Index(state, pending, event.kind)] = 1;
  if (tracing_) Note(EventLine(event, state, pending));
}

void World::CarryingOut(const Action& action) {
  if (tracing_)
    if (const std::string line = ActionLine(action); !line.empty()) Note(line);
}

// The terminal's own promise: the exit status the session gives says how it ended, judged from
// what the meter took and the person (or script) was shown, not from the carrier's bookkeeping.
void World::CheckExitStatus() {
  using namespace command_line::exit_status;
  const int status = signalled_ ? terminal::ExitStatusOf(nullptr, term_.signal, false)
                     : !begun_  ? terminal::ExitStatusOf(nullptr, 0, false)
                                : terminal::ExitStatusOf(carrier_.get(), 0, answers_->ModelRefused());
  outcome_.exitStatus = status;
  std::vector<std::string>& v = outcome_.violations;
  const auto wrong = [&](const std::string& why) {
    v.push_back("exit status " + std::to_string(status) + ", but " + why);
  };
  if (!closed_) return;  // the session did not end: said already
  if (signalled_) {
    if (status != ExitSignalBase + term_.signal) wrong("the process was ended by signal " + std::to_string(term_.signal));
    return;
  }
  // Found: the identification ended with a meter, and Start was given.
  if (!begun_ && status != ExitNoMeter) wrong("no meter was found");
  if (begun_ && status == ExitNoMeter) wrong("the meter was found");
  if ((status == ExitDone) != successShown_)
    wrong(successShown_ ? "the success box was shown" : "no success box was shown");
  const bool refusable = begun_ && !term_.asking && term_.model == 0 &&
                         !(startedKind_ >= FirstModelKind && startedKind_ <= LastModelKind);
  if ((status == ExitUsage) != (refusable && !successShown_))
    wrong(refusable ? "a generic meter was refused for want of --model"
                    : "no generic meter was refused");
  const bool pulled = firstPullAt_ >= 0 && firstPullAt_ <= closedAt_;
  if (status == ExitDeviceGone && !pulled) wrong("the cable was never pulled");
  if (begun_ && awayAtEnd_ && !successShown_ && !refusable && status != ExitDeviceGone)
    wrong("the session ended with the device away");
  if (status == ExitGivenUp && !userGaveUp_ && !pulled)
    wrong("nobody gave up and the cable stayed in");
}

}  // namespace

bool Possible(engine::State state, engine::Pending pending, engine::Event::Kind event) {
  using E = engine::Event::Kind;
  using P = engine::Pending;
  using S = engine::State;
  // Which pendings each state has: a step's reply (and a grace in the meter-type stage), its box,
  // the quiet line before a resend, the device opened again.
  const bool identifying = state == S::WaitHallo || state == S::WaitMaid || state == S::WaitCloc;
  const bool typeStage =
      state == S::WaitTypeHallo || state == S::WaitSetMaid || state == S::WaitTypeCloc;
  const bool stepping = state == S::Downloading || typeStage || state == S::WaitSameMeter;
  bool combination = false;
  switch (pending) {
    case P::Nothing:
      combination = state == S::Starting || state == S::Found;
      break;
    case P::Reply:
      combination = identifying || stepping;
      break;
    case P::Grace:
      combination = typeStage;
      break;
    case P::Box:
      combination = stepping || state == S::WaitQuietEnd || state == S::Done;
      // Under the box of replies out of step (the only one of WaitQuietEnd) nobody listens.
      if (state == S::WaitQuietEnd && event == E::Reply) return false;
      break;
    case P::ModelDialog:
      combination = state == S::Found;
      break;
    case P::Reopen:
      combination = stepping || state == S::WaitQuietEnd;
      break;
    case P::QuietLine:
      // WaitHallo: the quiet line before the meter is identified again (a reply in Found).
      combination = stepping || state == S::WaitQuietEnd || state == S::WaitHallo;
      break;
  }
  if (!combination) return false;
  // A modal box or dialog leaves no button of the window to press.
  const bool modal = pending == P::Box || pending == P::ModelDialog;
  // The download clock runs from the first line to the last.
  const bool clock = state == S::Downloading || state == S::WaitSameMeter;
  switch (event) {
    case E::Opened:
    case E::OpenFailed:
      return state == S::Starting;
    case E::Reply:
      // Nothing listens under the success box, nor after a step of the check of a device opened
      // again has ended; in Found a reply makes the meter be identified again.
      if (state == S::Found && (pending == P::Nothing || pending == P::ModelDialog)) return true;
      // (In the quiet wait before the meter is identified again nobody listens.)
      return pending != P::Nothing && pending != P::ModelDialog && pending != P::Reopen &&
             state != S::Done &&
             (pending == P::Reply || pending == P::Grace ||
              (!identifying && state != S::WaitSameMeter));
    case E::GuardExpired:
      return pending == P::Reply || pending == P::Grace;
    case E::QuietLine:
      return pending == P::QuietLine;
    case E::DeviceGone:
      return state != S::Starting && pending != P::Reopen;
    case E::Reopened:
      return pending == P::Reopen;
    case E::BoxAnswered:
      return pending == P::Box;
    case E::ModelChosen:
      return pending == P::ModelDialog;
    case E::Start:
      return state == S::Found && pending == P::Nothing;
    case E::Cancel:
    case E::CloseBox:
      // The window is hidden until the meter is identified (shown while it is identified again).
      return state != S::Starting && pending != P::Reopen &&
             (event == E::CloseBox || !modal);
    case E::ProgramEnd:
      return state != S::Starting && pending != P::Reopen;
    case E::ClockTick:
      return clock && pending != P::Reopen;
    case E::EndAsked:
      return false;  // only the owner's own tests end a window so
    case E::Count:
      return false;
  }
  return false;
}

bool Possible(engine::State state, engine::Pending pending, engine::Event::Kind event,
              Driver driver) {
  if (!Possible(state, pending, event)) return false;
  if (driver == Driver::Window) return true;
  using E = engine::Event::Kind;
  using P = engine::Pending;
  using S = engine::State;
  // No window: no close box, and Cancel only where the session gives it, in Found once a model
  // choice was refused or left.
  if (event == E::CloseBox) return false;
  if (event == E::Cancel) return state == S::Found && pending == P::Nothing;
  if (state == S::Found && pending == P::Nothing) {
    // The session says Start in the turn that found the meter (or chose its model); before, only
    // what that turn's read pass brought along: a second reply, the device's hang-up. (A signal
    // is read before the ports, so it comes before the meter is found or after Start.)
    return event == E::Start || event == E::Cancel || event == E::Reply ||
           event == E::DeviceGone;
  }
  // The success box is answered OK in the turn it is asked: nothing comes under it.
  if (state == S::Done) return event == E::BoxAnswered;
  return true;
}

bool LoadMethodData(const std::string& folder) {
  const char* argv[] = {"quendral-simulate", folder.c_str()};
  platform::SetCommandLine(2, argv);
  return LocateDataFiles() && LoadDataFiles();
}

Outcome RunSession(std::uint64_t seed, bool trace, Driver driver) {
  World world(seed, trace, driver);
  return world.Run();
}

namespace {

const char* const ModelNames[] = {"VDK3", "VDK11", "VDKOMX", "VUXA20", "VUXA50", "VUXA300"};
const char* const GenericNames[] = {"PH1", "PH2", "PH3"};

// The plan of a script's session: its meter as quendral-meter's options make it, on a
// pseudo-terminal, its guards, its user; no fault of the world's own.
bool PlanOf(const Script& script, Plan& plan, std::string& error) {
  quendral_meter::MeterOptions options;
  if (!quendral_meter::ParseMeterOptions(script.meterOptions, options, error)) return false;
  plan.scripted = true;
  plan.meter = options.meter;
  plan.timing = options.timing;
  plan.timing.pace = false;
  plan.idText = options.meter.idText;
  plan.kind = MeterUnknown;
  for (MeterKind kind = MeterUnknown; kind <= LastModelKind; ++kind)
    if (IdTextOf(kind) == plan.idText) plan.kind = kind;
  plan.choice = script.choice != 0 ? script.choice : MeterVdk3;
  plan.engineTiming = script.timing;
  plan.answers = script.answers;
  plan.device = script.device;
  plan.user = UserKind::AlwaysRetry;
  plan.reactionMax = 1;
  plan.postDelayMax = Ms;
  return true;
}

}  // namespace

Script DrawScript(std::uint64_t seed, ScriptFault fault) {
  Rng rng(seed);
  Script script;
  script.seed = seed;
  script.fault = fault;
  using engine::Answer;
  // Guards of a second and more and a quiet line of half a second: every drawn moment below
  // stands at least a tenth of a second from each of them.
  script.timing = {.SearchMs = 1500, .LineMs = 1500, .TypeStepMs = 800, .TypeIdMs = 1000,
                   .TypeGraceMs = 700, .QuietLineMs = 500, .QuietLineLimitMs = 2500};
  const engine::Timing& t = script.timing;
  const bool generic = fault == ScriptFault::ModelChoice || rng.Chance(0.3);
  const auto model = static_cast<MeterKind>(rng.Int(FirstModelKind, LastModelKind));
  script.meterOptions = {"--kind", generic ? GenericNames[rng.Int(0, 2)]
                                           : ModelNames[model - FirstModelKind]};
  if (generic) script.choice = model;
  const int lines = CommandCount(model);
  const auto add = [&](const std::string& option, const std::string& value) {
    script.meterOptions.push_back(option);
    script.meterOptions.push_back(value);
  };
  // Commands 1..3 identify the meter; line k of the file is command 3 + k, the meter-type
  // stage's three follow the last line.
  const auto someLine = [&] { return static_cast<int>(rng.Int(1, lines)); };
  const auto retries = [&](int n) { script.answers.assign(static_cast<std::size_t>(n), Answer::Retry); };
  bool timed = false;  // the fault's moment is measured against the meter's own delay
  switch (fault) {
    case ScriptFault::Refusal: {
      const int times = static_cast<int>(rng.Int(1, 2));
      add("--reject", std::to_string(rng.Int(2, std::max(2, lines - 1))) + ":" + std::to_string(times));
      retries(times);
      if (rng.Chance(0.3)) script.answers.back() = Answer::Cancel;
      break;
    }
    case ScriptFault::Silence: {
      const int command =
          generic && rng.Chance(0.4) ? 3 + lines + static_cast<int>(rng.Int(1, 3)) : 3 + someLine();
      add("--no-reply-to", std::to_string(command));
      retries(1);
      if (rng.Chance(0.2)) script.answers.back() = Answer::Cancel;
      break;
    }
    case ScriptFault::LateAnswer: {
      // Inside the guard; or after it, within the quiet line from the Retry pressed at once.
      const bool underBox = rng.Chance(0.6);
      const int ms = underBox ? t.LineMs + static_cast<int>(rng.Int(200, t.QuietLineMs - 200))
                              : static_cast<int>(rng.Int(300, t.LineMs - 400));
      add("--late", std::to_string(3 + someLine()) + ":" + std::to_string(ms));
      retries(1);
      timed = true;
      break;
    }
    case ScriptFault::UnaskedPrompt: {
      // Each answer 200 ms after its command; the prompt halfway between an answer and the next.
      add("--delay", "200");
      add("--extra-prompt", std::to_string(3 + someLine()) + ":100");
      retries(static_cast<int>(rng.Int(1, 2)));
      timed = true;
      break;
    }
    case ScriptFault::PulledCable: {
      const int command =
          generic && rng.Chance(0.3) ? 3 + lines + static_cast<int>(rng.Int(1, 3)) : 3 + someLine();
      add("--exit-after", std::to_string(command));
      script.answers = rng.Chance(0.5) ? std::vector<Answer>{Answer::Retry, Answer::Cancel}
                                       : std::vector<Answer>{Answer::Cancel};
      break;
    }
    case ScriptFault::ModelChoice: {
      const int times = static_cast<int>(rng.Int(1, 2));
      add("--invalid", std::to_string(times));
      retries(times);
      break;
    }
  }
  if (!timed) {
    if (rng.Chance(0.5)) add("--delay", std::to_string(rng.Int(1, 30)));
    if (rng.Chance(0.3)) script.meterOptions.push_back("--split");
  }
  return script;
}

std::string Script::Description() const {
  static const char* const Faults[] = {"a refusal",      "a silence",     "a late answer",
                                       "an unasked prompt", "a pulled cable", "a model chosen"};
  std::string text = "script " + std::to_string(seed) + " (" + Faults[static_cast<int>(fault)] +
                     "): quendral-meter";
  for (const std::string& option : meterOptions) text += " " + option;
  if (choice != 0) text += "; model " + IdTextOf(choice) + " chosen";
  text += "; answers";
  for (const engine::Answer answer : answers)
    text += answer == engine::Answer::Retry ? " Retry" : answer == engine::Answer::Cancel ? " Cancel" : " OK";
  return text + ", then Cancel";
}

Outcome RunScript(const Script& script, bool trace) {
  Plan plan;
  std::string error;
  if (!PlanOf(script, plan, error)) {
    Outcome outcome;
    outcome.seed = script.seed;
    outcome.violations.push_back("the script's meter options do not parse: " + error);
    return outcome;
  }
  World world(script.seed, std::move(plan), trace);
  return world.Run();
}

}  // namespace sim
