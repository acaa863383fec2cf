#pragma once
// The simulated world around the dialogue: one session, one thread, virtual time, every chance
// drawn from one seed. The real engine::Dialogue talks to a channel made of the real
// serial::ReplyHandOff (framing and hand-off), over a wire of 4800 baud character times or a
// pseudo-terminal without any, to the real meter logic of quendral-meter; a cable is pulled and
// plugged back (the same meter, another, none); a user answers boxes after a reaction time,
// presses Start, Cancel, the close box, chooses models; the program ends at a drawn moment. Each
// session draws its own mix of faults. An oracle checks, from what the meters took and what the
// user was shown, that the promise holds.
//
// The same world runs the terminal's `quendral download` (Driver::Terminal): the real
// terminal::Carrier on a simulated port and the virtual clock, its questions answered by the
// terminal's own rule (terminal::Answers) or a person at the terminal, its end from outside a
// signal; the oracle also checks the exit status the command gives.
//
// One thread per session; sessions share only the read-only method data files.

#include <array>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Dialogue.h"
#include "tools/quendral-meter/RecordFormat.h"

namespace sim {

// The signals a terminal session can be ended by: Ctrl-C, a stop asked for, the SSH session lost.
// Windows names no hang-up; its build gives it POSIX's number, so that both builds draw alike.
#ifdef SIGHUP
inline constexpr int HangUpSignal = SIGHUP;
#else
inline constexpr int HangUpSignal = 1;
#endif
inline constexpr int EndingSignals[] = {SIGINT, SIGTERM, HangUpSignal};

// The counts of (state, what was pending, event) seen.
struct Coverage {
  static constexpr std::size_t Size =
      engine::StateCount * engine::PendingCount * engine::EventCount;
  std::array<std::uint64_t, Size> sessions{};  // sessions that reached each triple
  static std::size_t Index(engine::State s, engine::Pending p, engine::Event::Kind e) {
    return (static_cast<std::size_t>(s) * engine::PendingCount + static_cast<std::size_t>(p)) *
               engine::EventCount +
           static_cast<std::size_t>(e);
  }
  void Add(const Coverage& other) {
    for (std::size_t i = 0; i < Size; ++i) sessions[i] += other.sessions[i];
  }
};

// Who carries the dialogue out: the search window (the engine fed by the window's rules of the
// channel, its user at the window), or the terminal's `quendral download` (the real terminal
// carrier on a simulated port and clock, answered as the terminal answers, ended by signals).
enum class Driver { Window, Terminal };

struct Outcome {
  std::uint64_t seed = 0;
  std::vector<std::string> violations;
  std::vector<std::string> trace;  // filled when asked for: every event and action
  Coverage reached;                // 1 for each triple this session reached
  bool success = false;
  std::int64_t virtualMs = 0;
  int exitStatus = -1;  // the terminal driver: the exit status the command gave
  std::vector<std::string> boxes;          // the text of every box the user was shown, in order
  quendral_meter::MeterRecordData meter;   // what the meter of the session took
};

// Runs the session of seed; with trace, records each event and action as it happens.
Outcome RunSession(std::uint64_t seed, bool trace, Driver driver = Driver::Window);

// A drawn session as a script that the real program can play too, in real time: the meter
// imitation on a pseudo-terminal with these options (quendral-meter's command line), the
// program's guards, the model chosen for a meter without one, and the user's answer to each box
// in turn. Only faults whose moments real time keeps apart by a wide margin (a tenth of a second
// and more) are drawn, so a simulated and a real session of one script must agree on every
// command the meter took and every box the user was shown.
enum class ScriptFault {
  Refusal,        // a middle line refused once or twice; Retry (now and then Cancel at the last)
  Silence,        // a command left unanswered: its time-out box, Retry, the resend
  LateAnswer,     // an answer inside its guard, or after it, within the quiet line after Retry
  UnaskedPrompt,  // a prompt after a line's answer, before the next line's
  PulledCable,    // the meter goes as a command reaches it; Retry with nothing there, Cancel
  ModelChoice,    // a generic meter given its model by hand, its meter-type stage refused once
};

struct Script {
  std::uint64_t seed = 0;
  ScriptFault fault = ScriptFault::Refusal;
  std::vector<std::string> meterOptions;  // --kind first
  engine::Timing timing;
  MeterKind choice = 0;                   // for a meter without a model; 0 for one with a model
  // To each box with more than an OK button, in order; once they run out, Cancel.
  std::vector<engine::Answer> answers;
  std::string device = "/dev/ttyS0";      // the path the port opens (boxes name it)
  std::string Description() const;
};

// Draws the script of seed with that fault, on the method data loaded now (the number of lines
// of each model places the faults).
Script DrawScript(std::uint64_t seed, ScriptFault fault);
// Runs the script in the simulated world; the oracle checks it as any drawn session.
Outcome RunScript(const Script& script, bool trace);

// Loads the method data files from folder (ending in '/'); false when they do not load.
bool LoadMethodData(const std::string& folder);

// Whether an event can ever come to the dialogue in that state with that pending, by the
// engine's own rules (the answer of an action comes only in its pending; nothing in Closed is
// judged).
bool Possible(engine::State state, engine::Pending pending, engine::Event::Kind event);
// The same for a driver: the terminal's session has no window (no close box, no Cancel button)
// and answers some questions in the turn they are asked.
bool Possible(engine::State state, engine::Pending pending, engine::Event::Kind event,
              Driver driver);

}  // namespace sim
