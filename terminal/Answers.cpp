/*
 * Decides a download's next event where no person does, and turns its end into an exit status.
 * Begin clears the per-download flags and gives the first Start; Next then works out from the
 * meter's kind and the last answer seen by Handed whether another Start or a Cancel follows. Model
 * only makes an answer, so Handed must be given it too, or Next would return Start where a refusal
 * calls for Cancel.
 */
#include "terminal/Answers.h"

#include "program/CommandLine.h"
#include "terminal/Carrier.h"

namespace terminal {

namespace {

bool IsModel(MeterKind kind) {
  return kind >= FirstModelKind && kind <= LastModelKind;
}

engine::Event Made(engine::Event::Kind kind) {
  engine::Event event;
  event.kind = kind;
  return event;
}

}  // namespace

Answers::Answers(int retries, MeterKind model, bool asking)
    : retries_(retries), model_(model), asking_(asking) {}

std::optional<Given> Answers::Box(const engine::Action& ask, engine::State state,
                                  const engine::Facts& facts) {
  Given given;
  given.answer = Made(engine::Event::Kind::BoxAnswered);
  if (ask.buttons != engine::BoxButtons::RetryCancel) {
    given.answer.answer = engine::Answer::Ok;
    return given;
  }
  if (asking_) return std::nullopt;
  // Only the latest place is remembered: a box at another state or line starts the count afresh,
  // and so does coming back to an earlier one.
  const std::pair<engine::State, std::int32_t> at{state, facts.lineIndex};
  if (at != givenFor_) {
    givenFor_ = at;
    given_ = 0;
  }
  // With retries_ at 2, boxes at one place get Retry, Retry, Cancel; given_ then stays at 2, so
  // later ones there get Cancel too.
  const bool retry = given_ < retries_;
  given.answer.answer = retry ? engine::Answer::Retry : engine::Answer::Cancel;
  if (retry) {
    ++given_;
    if (facts.deviceGone) given.after = std::chrono::seconds(1);
  }
  return given;
}

std::optional<Given> Answers::Model() {
  Given given;
  given.answer = Made(engine::Event::Kind::ModelChosen);
  given.answer.kind2 = MeterUnknown;
  if (model_ != 0) {
    given.answer.kind2 = model_;
    return given;
  }
  if (asking_) return std::nullopt;
  modelRefused_ = true;
  return given;
}

void Answers::Handed(const engine::Event& answer) {
  // Other events leave left_ alone, so a box answered in between does not undo a refusal.
  if (answer.kind == engine::Event::Kind::ModelChosen) left_ = !IsModel(answer.kind2);
}

engine::Event Answers::Begin() {
  modelRefused_ = false;
  decided_ = false;
  left_ = false;
  return Made(engine::Event::Kind::Start);
}

std::optional<engine::Event> Answers::Next(engine::State state, engine::Pending pending,
                                           MeterKind kind, bool asked) {
  // The kind is read on the first call after Begin alone, because a model chosen later would hide
  // that a choice was opened.
  if (!decided_) {
    // Start, just handled, opened the model choice for a generic meter; its dialogue stands in
    // Found again once a model has been chosen or none.
    decided_ = true;
    choosing_ = !IsModel(kind);
  }
  if (!choosing_ || asked || state != engine::State::Found || pending != engine::Pending::Nothing)
    return std::nullopt;
  const bool model = IsModel(kind);
  // A kind still generic with nothing refused keeps choosing_ set, so the next stop in Found is
  // handled again.
  if (model || left_) choosing_ = false;
  return Made(model || !left_ ? engine::Event::Kind::Start : engine::Event::Kind::Cancel);
}

bool Identified(const Carrier& carrier) {
  return carrier.Ended() || carrier.Dialogue().CurrentState() == engine::State::Found;
}

int ExitStatusOf(const Carrier* carrier, int signal, bool modelRefused) {
  using namespace command_line::exit_status;
  // A signal outranks even a finished download: 15 gives 143, with or without a carrier.
  if (signal != 0) return ExitSignalBase + signal;
  if (carrier == nullptr) return ExitNoMeter;
  if (carrier->Succeeded()) return ExitDone;
  if (modelRefused) return ExitUsage;
  if (carrier->DeviceGone() || carrier->Known().deviceGone) return ExitDeviceGone;
  return ExitGivenUp;
}

}  // namespace terminal
