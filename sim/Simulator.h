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
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Dialogue.h"

namespace sim {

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
};

// Runs the session of seed; with trace, records each event and action as it happens.
Outcome RunSession(std::uint64_t seed, bool trace, Driver driver = Driver::Window);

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
