#pragma once
// One port's dialogue carried out from a terminal: the engine (engine::Dialogue) decides
// everything; the carrier turns what its poll loop sees (bytes from the port, the port hung up)
// and its own deadlines (the guards, the quiet line, the download clock) into the engine's
// events, and carries out the engine's actions against the port (platform::SerialPort), the
// channel's framing and hand-off (serial::ReplyHandOff), the line's rules (serial/LineRules.h),
// the download record and the trace. What a person is asked and shown goes to its Host.
//
// No thread of its own, no Qt: the owner's one thread runs the poll loop (terminal/Terminal.cpp)
// and calls every member. An action answered by an event (Reopen) is answered from inside it,
// as the window does; the rest (the host's answers, a gone notice after a Send) come back
// through Post and are fed once the current event's actions are all carried out.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "engine/Dialogue.h"
#include "ports/SerialPort.h"
#include "ports/SerialPorts.h"
#include "record/DownloadRecording.h"
#include "serial/LineRules.h"
#include "serial/ReplyHandOff.h"
#include "system/Trace.h"

namespace terminal {

using Clock = std::chrono::steady_clock;

class Carrier;

// What the person at the terminal (or the script behind it) is shown and asked.
class Host {
 public:
  virtual ~Host() = default;
  // A box: answered later by carrier.Post(BoxAnswered).
  virtual void Ask(Carrier& carrier, const engine::Action& ask) = 0;
  // The model dialog: answered later by carrier.Post(ModelChosen).
  virtual void ChooseModel(Carrier& carrier) = 0;
  // The meter has been identified (MeterFound), or shown with what Start does (ShowFound).
  virtual void MeterFound(Carrier& carrier) = 0;
  virtual void ShowFound(Carrier& carrier, MeterKind kind) = 0;
  // ProgressBegin, LineOut, ShowProgress, AllTaken.
  virtual void Progress(Carrier& carrier, const engine::Action& action) = 0;
  // A download's lines have ended (its DownloadEnded action).
  virtual void DownloadEnded(Carrier& carrier, const engine::Action& action) = 0;
  // The dialogue has ended; outcome: what ended the search, for a port that found no meter.
  virtual void Ended(Carrier& carrier, const std::string& outcome) = 0;
};

class Carrier {
 public:
  Carrier(std::int32_t port, Host& host, const engine::Timing& timing = engine::Timing());
  ~Carrier();  // the port closes (what was sent leaves it first)
  Carrier(const Carrier&) = delete;
  Carrier& operator=(const Carrier&) = delete;

  // Opens the port's device as mapping names it and greets the meter (the Opened event), or
  // ends at once (OpenFailed).
  void Start(const platform::PortMapping& mapping);

  // An event for the engine, fed once the actions under way are carried out.
  void Post(engine::Event event);

  // The poll loop's part: the descriptor to wait on (-1: none, e.g. once the device has gone);
  // what poll said of it; the next deadline; and the deadlines due now run.
  int Descriptor() const;
  void Readable(short revents);
  std::optional<Clock::time_point> NextDeadline() const;
  void RunDue();

  std::int32_t Port() const { return port_; }
  const engine::Dialogue& Dialogue() const { return dialogue_; }
  const engine::Facts& Known() const { return dialogue_.Known(); }
  const platform::PortMapping& Mapping() const { return mapping_; }
  bool Ended() const { return dialogue_.CurrentState() == engine::State::Closed; }
  // The success box came: the meter took every line (and holds the chosen ID).
  bool Succeeded() const { return succeeded_; }
  // The device went away and no Reopen has brought it back.
  bool DeviceGone() const { return goneSeen_; }
  // The program is ending from outside (a termination signal): the record says so.
  void EndForProgramEnd();

 private:
  void Feed(engine::Event event);
  void Carry(const engine::Actions& actions);
  void CarryOut(const engine::Action& action);
  void Send(const std::string& bytes);
  void Reopen();
  void ClosePort();
  void RegisterAbort();
  void ReadPass();
  void Deliver();
  void GoneNow();
  download_record::RecordFacts RecordFacts() const;
  void TraceOpen();
  void TraceReply(const std::string& head, std::uint64_t length);

  const std::int32_t port_;
  Host& host_;
  engine::Dialogue dialogue_;
  platform::PortMapping mapping_;
  platform::SerialPort serial_;
  platform::PortResult openResult_;  // what the last Open came to, for the trace
  serial::ReplyHandOff handOff_;
  download_record::DownloadRecording recording_;
  std::deque<engine::Event> posted_;
  bool feeding_ = false;
  bool succeeded_ = false;
  bool goneSeen_ = false;
  bool listening_ = false;
  int emptyWakeups_ = 0;
  const char* abortCommand_ = nullptr;
  Clock::time_point lastSentAt_{};
  Clock::time_point answerPossibleAt_ = Clock::time_point::min();
  // The deadlines: one per guard (by engine::Guard), the download clock's next second, the
  // quiet-line wait.
  std::optional<Clock::time_point> guardAt_[4];
  std::optional<Clock::time_point> tickAt_;
  std::optional<serial::QuietLineWait> quiet_;
  std::uint64_t bytesAtQuietStart_ = 0;
  platform::TraceRate unawaitedTrace_;
  platform::TraceRate staleTrace_;
  platform::TraceRate replacedTrace_;
};

}  // namespace terminal
