#pragma once
// What `quendral download` decides where no person decides: the answer to a box nobody is asked
// (--retries N: Retry up to N times for the line or step, then Cancel), the model of a generic
// meter (--model NAME; without it, and nobody to ask, the meter is refused), what the dialogue is
// told once its meter has been identified (Start; for a generic meter Start again once a model
// has been chosen, Cancel when none was), and the exit status a download ends with.
//
// Plain C++ without I/O or time of its own: the terminal's session (terminal/Terminal.cpp) keeps
// these rules, and the simulator's sessions of the terminal (sim/) keep the very same.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "devices/Devices.h"
#include "engine/Dialogue.h"

namespace terminal {

class Carrier;

// An answer given in a person's place: the event, and how long after the question it is given.
struct Given {
  engine::Event answer;
  std::chrono::milliseconds after{0};
};

class Answers {
 public:
  // retries: Retry answers per line (or step) when nobody is asked; model: --model's, 0 for none;
  // asking: a person at a terminal answers the Retry/Cancel boxes and chooses the model.
  Answers(int retries, MeterKind model, bool asking);

  // The answer to a box just asked by a dialogue standing in state with facts: OK at once to a
  // box with OK alone; without a person, Retry up to `retries` times for the line (or step) the
  // dialogue stands in, then Cancel, and a device that went away is given a second to come back
  // before each Retry. None: the person is asked.
  std::optional<Given> Box(const engine::Action& ask, engine::State state,
                           const engine::Facts& facts);
  // The model for a generic meter: --model's; without it and without a person, none (the meter is
  // refused: ModelRefused). None: the person is asked.
  std::optional<Given> Model();
  // A generic meter was refused for want of --model in this download.
  bool ModelRefused() const { return modelRefused_; }
  // An answer is handed to the dialogue, given here or by the person.
  void Handed(const engine::Event& answer);

  // The first event of a download on a carrier whose meter has been identified: Start.
  engine::Event Begin();
  // What follows, asked after each turn of the download: for a generic meter, once its dialogue
  // stands in Found again with nothing open and no question waiting (asked false), Start when a
  // model has been chosen, Cancel when the choice was refused or left; and Start again when a
  // model was chosen but the meter, identified again meanwhile, is generic still (the choice is
  // asked once more, as the window's Start asks it). None otherwise.
  std::optional<engine::Event> Next(engine::State state, engine::Pending pending, MeterKind kind,
                                    bool asked);

 private:
  const int retries_;
  const MeterKind model_;
  const bool asking_;
  // Retry answers given in a person's place, for the line (or step) they were given on.
  int given_ = 0;
  std::pair<engine::State, std::int32_t> givenFor_{engine::State::Closed, -1};
  bool modelRefused_ = false;
  bool decided_ = true;    // whether Start opened the model choice is known
  bool choosing_ = false;  // Start opened the model choice: Start again (or Cancel) follows
  bool left_ = false;      // the model choice was answered with none
};

// Whether the meter on carrier has been identified (or the port has ended): the search is done.
bool Identified(const Carrier& carrier);

// The exit status (program/CommandLine.h) of a download on carrier, once its dialogue has ended or
// the program ends: 128 + signal after a terminating signal (0: none); 0 the meter took every line
// (and holds the chosen ID); 2 a generic meter refused for want of --model; 4 the device went away
// and did not come back; else 1, the download given up. A null carrier: no meter was found (3).
int ExitStatusOf(const Carrier* carrier, int signal, bool modelRefused);

}  // namespace terminal
