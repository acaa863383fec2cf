/*
 * Runs one port's dialogue with a meter as a loop of events and actions. Port bytes, a lost device
 * and expired deadlines become events; Feed hands each to the dialogue and carries out the
 * returned actions before it takes another. An event that turns up during this waits in posted_,
 * which RunDue and ReadPass empty. Start comes first; after it the owner waits on Descriptor until
 * NextDeadline and calls Readable or RunDue. The End action clears the deadlines, closes the port
 * and tells the host.
 */
#include "terminal/Carrier.h"

#ifdef _WIN32
#include <winsock2.h>  // POLLIN, POLLHUP: the bits the carrier is woken with, as poll names them
#else
#include <poll.h>
#endif

#include "ports/PortAccess.h"
#include "ports/PortResult.h"

namespace terminal {

namespace {

using engine::Action;
using engine::Event;

constexpr std::chrono::milliseconds DownloadTick{1000};
// A port that keeps reporting input and then gives none is taken for gone after this many polls
// in a row, as the channel's receiver takes it.
constexpr int EmptyWakeupLimit = 3;

std::int64_t MsOf(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

Event Made(Event::Kind kind) {
  Event event;
  event.kind = kind;
  return event;
}

// Indexes guardAt_, which has four slots; a Guard value of 4 or more would fall outside it.
std::size_t GuardIndex(engine::Guard guard) {
  return static_cast<std::size_t>(guard);
}

}  // namespace

Carrier::Carrier(std::int32_t port, Host& host, const engine::Timing& timing, PortLink& link,
                 const TimeSource& time, Record record)
    : port_(port), host_(host), dialogue_(port, timing), serial_(link), time_(time) {
  if (record == Record::Written) recording_.emplace();
}

Carrier::~Carrier() {
  ClosePort();
}

// The event starts as OpenFailed and turns into Opened only once the device is open, so both early
// exits give the dialogue a failure with its text.
void Carrier::Start(const platform::PortMapping& mapping) {
  mapping_ = mapping;
  Event opened = Made(Event::Kind::OpenFailed);
  opened.port = port_;
  if (mapping_.device.empty()) {
    if (platform::TraceEnabled()) TraceOpen();
    opened.text = platform::DescribePortMapping(mapping_);
    Feed(opened);
    return;
  }
  openResult_ = serial_.Open(mapping_.device);
  if (platform::TraceEnabled()) TraceOpen();
  if (!openResult_) {
    opened.text = serial_.FailureText(mapping_.device, openResult_);
    Feed(opened);
    return;
  }
  serial_.Configure();
  lastSentAt_ = time_.Now();
  handOff_.Restart();
  opened.kind = Event::Kind::Opened;
  opened.text = mapping_.device;
  Feed(opened);
}

// Only queues, so a host may call it from inside a callback; NextDeadline returns the present time
// while anything waits here, which brings the owner to RunDue.
void Carrier::Post(Event event) {
  posted_.push_back(std::move(event));
}

void Carrier::EndForProgramEnd() {
  if (Ended()) return;
  // Noted before the feed, because an End action coming out of it calls Closing at once.
  if (recording_) {
    recording_->NoteClosedFromOutside();
    recording_->NoteProgramEnding();
  }
  Feed(Made(Event::Kind::ProgramEnd));
}

// Never enters the dialogue twice: a call made while feeding_ is set only queues its event. nowMs
// is stamped when the event is handled, so one posted at 5000 ms and fed at 5020 carries 5020.
void Carrier::Feed(Event event) {
  if (feeding_) {
    // An answer that comes while actions are carried out waits for them.
    posted_.push_back(std::move(event));
    return;
  }
  feeding_ = true;
  event.nowMs = MsOf(time_.Now());
  if (watcher_ != nullptr) watcher_->Handing(dialogue_, event);
  Carry(dialogue_.Handle(event));
  feeding_ = false;
}

void Carrier::Carry(const engine::Actions& actions) {
  for (const Action& action : actions) CarryOut(action);
}

void Carrier::CarryOut(const Action& action) {
  using K = Action::Kind;
  const Clock::time_point now = time_.Now();
  if (watcher_ != nullptr) watcher_->CarryingOut(action);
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
    case K::ArmGuard:
      // Arming a guard again replaces its old deadline: 1500 ms armed at 10.0 s and again at 10.4
      // s expires once, at 11.9 s.
      guardAt_[GuardIndex(action.guard)] = now + std::chrono::milliseconds(action.ms);
      return;
    case K::DisarmGuard:
      guardAt_[GuardIndex(action.guard)].reset();
      return;
    case K::AwaitQuietLine:
      quiet_ = serial::QuietLineWait{now, std::chrono::milliseconds(action.ms),
                                     std::chrono::milliseconds(action.limit), action.on};
      bytesAtQuietStart_ = handOff_.BytesReceived();
      return;
    case K::CancelQuietLine:
      quiet_.reset();
      return;
    case K::PrepareAbort:
      // What a crash sends, when none of this code runs any more...
      abortCommand_ = action.abort;
      // Reopen uses the bare pointer abortCommand_ again, so its text must outlive this action;
      // null withdraws the abort.
      RegisterAbort();
      // ...and records; the dialogue names it on every change of state.
      if (recording_) recording_->Follow(RecordFacts());
      return;
    case K::StartButton:
    case K::RememberKind:
    case K::StopReceiver:
      return;
    case K::ShowFound:
      host_.ShowFound(*this, action.kind2);
      return;
    case K::Ask:
      // The success box is the engine's Done state: the meter took it all.
      if (dialogue_.CurrentState() == engine::State::Done) succeeded_ = true;
      host_.Ask(*this, action);
      return;
    case K::ChooseModel:
      host_.ChooseModel(*this);
      return;
    case K::Reopen:
      Reopen();
      return;
    case K::ProgressBegin:
    case K::LineOut:
    case K::ShowProgress:
    case K::AllTaken:
      host_.Progress(*this, action);
      return;
    case K::Clock:
      if (action.on) {
        tickAt_ = now + DownloadTick;
      } else {
        tickAt_.reset();
      }
      return;
    case K::MeterFound:
      host_.MeterFound(*this);
      return;
    case K::Trace:
      if (platform::TraceEnabled()) platform::Trace(port_, action.text);
      return;
    case K::DownloadEnded: {
      if (recording_) recording_->LinesEnded(RecordFacts(), action.text, action.elapsed);
      if (platform::TraceEnabled())
        platform::Trace(port_, download_record::DownloadRecording::EndTraceText(Known().kind, action.index,
                                                               action.count, action.elapsed,
                                                               action.text));
      host_.DownloadEnded(*this, action);
      return;
    }
    case K::RecordOutOfStep:
      if (recording_) recording_->RepliesOutOfStep(action.text);
      return;
    case K::End: {
      for (auto& guard : guardAt_) guard.reset();
      tickAt_.reset();
      quiet_.reset();
      // The record gets its closing facts before the port closes, and the host hears last, when
      // the port is already closed.
      if (recording_) recording_->Closing(RecordFacts());
      ClosePort();
      std::string outcome = action.text;
      // A text "no answer" on device ttyS0 becomes "ttyS0: no answer", followed by what
      // DescribePassedOver adds; an empty text stays empty.
      if (!outcome.empty() && !mapping_.device.empty()) outcome = mapping_.device + ": " + outcome;
      if (!outcome.empty()) outcome += platform::DescribePassedOver(mapping_);
      host_.Ended(*this, outcome);
      return;
    }
    case K::Count:
      return;
  }
}

void Carrier::Send(const std::string& bytes) {
  const auto length = static_cast<std::int32_t>(bytes.size());
  if (goneSeen_) {
    // Nothing can reach the meter; the dialogue hears so at once instead of after its guard.
    if (platform::TraceEnabled())
      platform::Trace(port_, "not sent \"" + platform::EscapeBytes(bytes) + "\": " +
                                 platform::PortResultText(
                                     mapping_.device,
                                     platform::PortResult::Of(platform::PortFailure::Gone)));
    Post(Made(Event::Kind::DeviceGone));
    return;
  }
  if (!serial_.IsOpen()) return;
  std::int32_t written = 0;
  serial_.Write(bytes.data(), length, written);
  lastSentAt_ = time_.Now();
  answerPossibleAt_ = serial::AnswerPossibleAt(lastSentAt_, serial_.QueuedOutput(), written);
  if (!platform::TraceEnabled()) return;
  std::string event = "sent \"" + platform::EscapeBytes(bytes) + "\"";
  if (written != length)
    event +=
        " (only " + std::to_string(written) + " of " + std::to_string(length) + " bytes went out)";
  platform::Trace(port_, event);
}

// Runs as an action, so the result is posted and reaches the dialogue after the actions that
// follow. On failure the port stays closed and goneSeen_ keeps its value; on success the hand-off,
// the gone mark and the empty-poll count start afresh.
void Carrier::Reopen() {
  ClosePort();
  Event reopened = Made(Event::Kind::Reopened);
  openResult_ = serial_.Open(mapping_.device);
  reopened.ok = openResult_.Ok();
  if (!reopened.ok) {
    if (platform::TraceEnabled())
      platform::Trace(port_, mapping_.device + " not opened again: " +
                                 serial_.FailureText(mapping_.device, openResult_));
    Post(reopened);
    return;
  }
  serial_.Configure();
  lastSentAt_ = time_.Now();
  // ClosePort withdrew the abort, and the newly opened device has its own descriptor, so the abort
  // has to be registered again.
  RegisterAbort();
  // Nothing of the old device may be taken for a reply from the new one.
  handOff_.Discard();
  handOff_.Restart();
  goneSeen_ = false;
  emptyWakeups_ = 0;
  if (platform::TraceEnabled()) platform::Trace(port_, mapping_.device + " opened again");
  Post(reopened);
}

void Carrier::ClosePort() {
  // Withdrawn before the close: the system may give a closed descriptor's number to another file,
  // and the abort would then go there.
  serial_.WithdrawAbort(port_);
  if (serial_.IsOpen()) serial_.Close();
}

void Carrier::RegisterAbort() {
  if (abortCommand_ != nullptr && serial_.IsOpen()) {
    serial_.PrepareAbort(port_, abortCommand_);
  } else {
    serial_.WithdrawAbort(port_);
  }
}

// Gives -1 for a lost device as well, since poll would return at once for a hung-up descriptor
// again and again.
int Carrier::Descriptor() const {
  if (!serial_.IsOpen() || goneSeen_ || Ended()) return -1;
  return serial_.Descriptor();
}

void Carrier::Readable(short revents) {
  if (!serial_.IsOpen() || goneSeen_ || Ended()) return;
  const std::uint64_t before = handOff_.BytesReceived();
  // Reading comes before the hang-up test, so bytes that arrived before the device went can still
  // reach the dialogue.
  ReadPass();
  if (Ended() || goneSeen_) return;
  const bool readNothing = handOff_.BytesReceived() == before;
  // Three polls in a row with POLLIN and no byte count 1, 2, 3 and the device is taken for gone; a
  // byte read, or a poll without POLLIN, sets the count back to 0.
  emptyWakeups_ = readNothing && (revents & POLLIN) != 0 ? emptyWakeups_ + 1 : 0;
  if (serial_.Gone() || (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ||
      emptyWakeups_ >= EmptyWakeupLimit)
    GoneNow();
}

void Carrier::ReadPass() {
  unsigned char byte;
  // Tested again for each byte, because an event fed in the body can end the dialogue or close the
  // port.
  while (!Ended() && !goneSeen_ && serial_.IsOpen() && serial_.ReadByte(byte)) {
    const serial::ReplyHandOff::Taken taken = handOff_.Take(byte, time_.Now());
    // One delivery on its way at a time; here it is carried out at once, between two bytes.
    if (taken.post) Deliver();
    // Queued answers go in before the next byte, so that byte is judged by the state they lead to.
    while (!posted_.empty() && !Ended()) {
      Event event = std::move(posted_.front());
      posted_.pop_front();
      Feed(std::move(event));
    }
  }
}

// A delivery is fed only when it is fresh and listening_ is set. An early reply is fed all the
// same, with its flag set.
void Carrier::Deliver() {
  const serial::ReplyHandOff::Delivery delivery = handOff_.Deliver();
  if (delivery.replaced > 0 && platform::TraceEnabled())
    replacedTrace_.Trace(port_, std::to_string(delivery.replaced) +
                                    " replies came before the one before them was taken: "
                                    "only the first is taken");
  if (!delivery.fresh) {
    if (platform::TraceEnabled())
      staleTrace_.Trace(port_, "a reply framed before the last clear: dropped");
    return;
  }
  Event reply = Made(Event::Kind::Reply);
  reply.bytes = handOff_.Head();
  reply.behind = delivery.replaced;
  reply.cut = delivery.cut;
  // Begun while the command was still on its way: no answer to it (a line with a wire only).
  reply.early = delivery.begunAt < answerPossibleAt_;
  if (platform::TraceEnabled()) {
    TraceReply(reply.bytes, handOff_.Length());
    if (reply.early)
      staleTrace_.Trace(port_, "a reply begun before the command could reach the meter: dropped");
  }
  // Where no reply is awaited it has no step to answer, as the window's channel drops it.
  if (!listening_) return;
  Feed(reply);
}

void Carrier::GoneNow() {
  // Set before the feed, so a Send among the resulting actions posts DeviceGone instead of
  // writing.
  goneSeen_ = true;
  if (platform::TraceEnabled())
    platform::Trace(port_, mapping_.device + " has gone away: no reply can come");
  Feed(Made(Event::Kind::DeviceGone));
}

// The earliest deadline wins: with a guard due in 1500 ms and a tick in 1000 ms it is the tick.
// Empty when nothing is set, so only the descriptor can wake the owner.
std::optional<Clock::time_point> Carrier::NextDeadline() const {
  if (!posted_.empty()) return time_.Now();
  if (Ended()) return std::nullopt;
  std::optional<Clock::time_point> next;
  const auto consider = [&next](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  for (const auto& guard : guardAt_)
    if (guard) consider(*guard);
  if (tickAt_) consider(*tickAt_);
  if (quiet_) consider(quiet_->EndsAt(lastSentAt_, handOff_.LastByteAt()));
  return next;
}

void Carrier::RunDue() {
  while (!posted_.empty()) {
    Event event = std::move(posted_.front());
    posted_.pop_front();
    Feed(std::move(event));
  }
  if (Ended()) return;
  const Clock::time_point now = time_.Now();
  for (auto& guard : guardAt_) {
    if (!guard || *guard > now) continue;
    // Cleared before the feed, because the resulting actions may arm the same guard again and a
    // later reset would undo that.
    guard.reset();
    Feed(Made(Event::Kind::GuardExpired));
    if (Ended()) return;
  }
  // The next tick is set from the due time, not from now: due at 1000 ms and run at 1030, it comes
  // at 2000, so lateness doesn't add up. It is moved before the feed, whose actions may switch the
  // clock off.
  if (tickAt_ && *tickAt_ <= now) {
    *tickAt_ += DownloadTick;
    Feed(Made(Event::Kind::ClockTick));
    if (Ended()) return;
  }
  if (quiet_ && quiet_->EndsAt(lastSentAt_, handOff_.LastByteAt()) <= now) {
    const bool quiet = now >= quiet_->QuietAt(lastSentAt_, handOff_.LastByteAt());
    // Taken down before the feed, so that a wait begun by the QuietLine event's actions is kept.
    quiet_.reset();
    // Whatever came meanwhile is thrown away before the resend.
    handOff_.Discard();
    if (platform::TraceEnabled())
      platform::Trace(port_, std::string(quiet ? "line quiet" : "line never fell quiet") + ": " +
                                 std::to_string(handOff_.BytesReceived() - bytesAtQuietStart_) +
                                 " bytes received while waiting thrown away");
    Feed(Made(Event::Kind::QuietLine));
  }
}

// The mapping field points into this carrier, so the facts must not outlive it.
download_record::RecordFacts Carrier::RecordFacts() const {
  download_record::RecordFacts facts;
  facts.dialogue = dialogue_.Download();
  facts.mapping = &mapping_;
  facts.deviceGone = goneSeen_;
  return facts;
}

void Carrier::TraceOpen() {
  const std::string mapping = platform::DescribePortMapping(mapping_);
  const std::string passedOver = platform::DescribePassedOver(mapping_);
  if (mapping_.device.empty()) {
    platform::Trace(port_, "has " + mapping + passedOver);
    return;
  }
  std::string event = "is " + mapping;
  if (serial_.IsOpen()) {
    event += ": opened";
  } else {
    event += ": not opened: " + serial_.FailureText(mapping_.device, openResult_);
  }
  platform::Trace(port_, event + passedOver);
}

void Carrier::TraceReply(const std::string& head, std::uint64_t length) {
  std::string event = "received \"" + platform::EscapeBytes(head) + "\"";
  if (length > head.size())
    event +=
        " (the first " + std::to_string(head.size()) + " of " + std::to_string(length) + " bytes)";
  if (listening_) {
    platform::Trace(port_, event);
  } else {
    unawaitedTrace_.Trace(port_, event + " (no reply awaited: ignored)");
  }
}

}  // namespace terminal
