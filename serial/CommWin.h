#pragma once
// TCommWin: one serial channel to one meter, with its own receive thread.
//
// The channel opens one port, sets the meter's line, writes commands and frames the meter's
// replies in a receive thread, which posts WM_COMM_REPLY to this (never shown) message window for
// every complete reply; the UI thread then calls the one pending handler (SetOnReply).
//
// Threads: every public member, the handlers included, is for the UI thread only, which also
// constructs and destroys the channel. The receive thread runs ReceiveLoop alone; it shares the reply state
// (serial::ReplyHandOff: the receive buffer, the framing, the reply's delivery state and the
// arrival record) with the UI thread under ReplyLock, reads StopRequested, and talks to the UI
// thread only by posting, never waiting for it. The reply handler may destroy the channel.
//
// Replies at any rate: at most one WM_COMM_REPLY per channel is on its way at a time, and it
// delivers the first reply framed since the last delivery (or ClearReply): the first complete reply
// after a command is its answer, and one that comes behind it before it was taken must not take
// its place (a refusal followed by a prompt would read as the prompt). The replies behind it are
// dropped and counted in the trace, so a meter that floods its line costs one queued message, not
// one per reply, and the UI thread takes its other events in between. Each reply is handed over
// as a value (TReply), so nothing framed later changes the reply a handler judges; a reply
// longer than the receive buffer is handed over by its head. Late replies: a reply framed before
// the latest ClearReply is dropped on delivery, never handed to OnReply: it belongs to an
// exchange that the dialogue has left. A reply that began before the last command could have
// reached the meter is handed over marked early: on a line, a command of n bytes needs n
// character times, longer while the port still holds earlier bytes, before the meter has it
// whole, and what began before that answers something else (an unasked prompt, a late answer).
// A pseudo-terminal has no line: there the rule measures nothing and marks nothing. Before a
// resend, AfterQuietLine waits on the UI thread's timer, never blocking it: the UI thread goes
// on with its events (and the receive thread with its bytes) until the line has been quiet long
// enough, then throws away what came and runs the resend.
//
// A device that goes away (a pulled cable) is told at once: the receive thread sets DeviceGone()
// and posts WM_COMM_GONE once, which calls OnDeviceGone; every Send while the device is gone
// writes nothing and posts the notice again, so the step that sent learns of it right after it
// has armed its guard. Reopen opens the same device name again with a new receive thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "framing/LineRules.h"
#include "framing/ReplyFramer.h"
#include "framing/ReplyHandOff.h"
#include "platform/MessageWindow.h"
#include "ports/SerialPort.h"
#include "ports/SerialPorts.h"
#include "system/OneShotEvent.h"
#include "system/Thread.h"
#include "system/Trace.h"

namespace platform {
class UiTimer;
}

// wParam and lParam: the port. The reply is the channel's first complete one since the last
// delivery.
constexpr int WM_COMM_REPLY = 0x8190;
// The port's device has gone away (hang-up, I/O error): no reply can come any more. Both
// parameters: the port.
constexpr int WM_COMM_GONE = 0x8191;

class TCommWin;

// One reply as its handler is given it: a value of its own, which no later reply can change.
struct TReply {
  // The reply's bytes, NUL bytes and the terminator included; of a reply longer than the receive
  // buffer only its head, the bytes that came first (the wrapped tail in the channel's buffer
  // says nothing of how the reply began).
  std::string bytes;
  std::size_t length = 0;  // how many bytes the reply had in all
  // It began before the last command could have reached the meter (only on a line with a wire):
  // it answers something else.
  bool early = false;
  // How many replies came behind the one before it and were dropped: framed behind a reply not
  // yet taken, or framed before the ClearReply of the command it would have answered. More
  // replies than commands, either way. (A reply thrown away by a quiet-line wait or a Reopen is
  // not counted.)
  std::uint64_t behind = 0;
  // Some of its bytes came before the last ClearReply, that is before the command it would
  // answer was sent (they were forgotten, and the rest completed a reply): it answers something
  // else.
  bool begunBeforeClear = false;
  // It came out of turn, in any of these ways.
  bool OutOfTurn() const { return early || behind > 0 || begunBeforeClear; }
  bool Whole() const { return bytes.size() == length; }
  // Up to the first NUL, as a text.
  const char* Text() const { return bytes.c_str(); }
};

using ReplyHandler = std::function<void(TCommWin*, const TReply&)>;  // empty = no handler
using GoneHandler = std::function<void(TCommWin*)>;                  // empty = no handler

class TCommWin : public platform::MessageWindow {
 public:
  explicit TCommWin(QObject* owner);  // objectName "CommWin"
  ~TCommWin() override;               // StopReceiver, ClosePort, then the rest
  TCommWin(const TCommWin&) = delete;
  TCommWin& operator=(const TCommWin&) = delete;

  // Opens port 1..4 unless a port is open already (then nothing changes, whatever port is asked).
  // Success when a port is open after the call; PortNumber() tells which, OpenResult() why not.
  platform::PortResult OpenPort(std::int32_t port);
  std::int32_t PortNumber() const;
  // Sets the meter's line (4800 8N1, raw, reads that return at once).
  platform::PortResult ConfigurePort();
  // Writes length bytes (-1: up to the NUL) and returns once the port has taken them, without
  // waiting for the line: a slow line holds only its own window's dialogue, whose next command
  // waits for the reply anyway. `written` (if given): the bytes written. NotOpen when no port is
  // open; Gone, with nothing written and the gone notice posted again, when its device has gone
  // away.
  platform::PortResult Send(const char* text, std::int32_t length = -1,
                            std::int32_t* written = nullptr);
  // NotOpen when no port was open. A receiver still running is stopped first; the bytes sent
  // leave the port before it closes, so the last command before the channel goes (the end of a
  // download) reaches the meter whole.
  platform::PortResult ClosePort();

  // Starts the receive thread, which signals startedEvent (if any) once it listens; success also
  // when it runs already. NotOpen without a port, the system's error when no thread could be
  // created: then ReceiverRunning() is false and startedEvent is never signalled, so the caller
  // must not wait for it.
  platform::PortResult StartReceiver(platform::OneShotEvent* startedEvent);
  bool ReceiverRunning() const;
  // StartReceiver, then waits until the thread listens, ReceiverStartLimit at most: a thread that
  // has not signalled by then is taken as one that never will, and is stopped again. True when
  // the receiver runs and listens.
  bool StartListening();
  // Asks the receive thread to end and returns once it has; at once when none runs.
  void StopReceiver();
  // Forgets the reply in progress and the last complete one; the terminator progress is kept.
  // A reply framed before this call and not yet delivered is dropped when its message comes.
  void ClearReply();
  // Copies the last complete reply as the receive buffer framed it, NUL-terminated, into buffer
  // (room for 256 bytes); a NUL byte in the reply ends the copy there. For looking at the
  // framing: a handler judges the reply it is given.
  void GetReply(char* buffer);
  // The last complete reply as framed, with every byte it had, NUL bytes included.
  std::string ReplyBytes();
  // A reply framed whose delivery to the window is still on its way (posted, not yet taken).
  bool DeliveryOnItsWay();
  // The bytes the receive thread has taken from the line since the port was opened.
  std::uint64_t BytesReceived();
  // The longest head of a reply that a handler is given.
  static constexpr std::size_t ReplyHeadSize = serial::ReplyHandOff::kHeadSize;

  // What ending the program sends to the meter on this port while it runs no code of its own
  // (a crash, the display lost): `command`, or nothing when null. Withdrawn when the port closes
  // and by a Reopen: the meter on a device opened again is not known to be the one it was for.
  void PrepareAbort(const char* command);

  // For a resend after the meter failed to answer in time, and before anything is trusted: an
  // answer may still be on the way. Runs `then` once the line has been quiet for `quiet` counted
  // from this call and from the line's last traffic, whichever is later: no byte has arrived,
  // and nothing has been sent, for that long; or once `limit` has passed since this call on a
  // line that never falls quiet (FellQuiet() then tells so). Just before, everything received
  // meanwhile is thrown away (reply in progress, last reply, the terminator progress, and the
  // messages of replies framed meanwhile). `then` runs from the channel's own timer in the UI
  // thread; it is dropped with the channel, by StopQuietLine, and replaced by a later call.
  // OnReply is left as it is: a reply that completes meanwhile is delivered to it.
  static constexpr std::chrono::milliseconds QuietLine{1000};
  static constexpr std::chrono::milliseconds QuietLineLimit{5000};
  void AfterQuietLine(std::function<void()> then, std::chrono::milliseconds quiet = QuietLine,
                      std::chrono::milliseconds limit = QuietLineLimit);
  bool AwaitingQuietLine() const;
  // The wait is given up: `then` will not run, and nothing received is thrown away.
  void StopQuietLine();
  // The last quiet-line wait ended on a quiet line, not at its limit.
  bool FellQuiet() const { return fellQuiet_; }

  // One character (start bit, 8 data bits, stop bit) at 4800 baud.
  static constexpr std::chrono::nanoseconds CharacterTime = serial::CharacterTime;

  // The receive thread saw the device go away, and no Reopen has succeeded since.
  bool DeviceGone() const;
  // After the device went away: stops the receiver, closes the port, opens the device that
  // OpenPort opened (the same name: a /dev/serial/by-id/ link or the variable's path survives
  // re-plugging) with the same line settings, and starts a new receiver, waiting for it to
  // listen (StartListening). What came from the old device is thrown away. True when
  // the channel listens again; false leaves it without a port, DeviceGone() still set and
  // OpenResult() saying why when the open failed. Blocks only for the open and the receiver's
  // start.
  bool Reopen();
  static constexpr std::chrono::milliseconds ReceiverStartLimit{2000};

  // What the last OpenPort (or Reopen) came to: success when it opened; NotPresent (ENODEV) when
  // the port has no device.
  const platform::PortResult& OpenResult() const;
  const std::string& DeviceName() const;  // the device OpenPort tried, e.g. "/dev/ttyS0"; empty
                                          // when the port has no device (ENODEV)
  const platform::PortMapping& Mapping() const;  // what the port stood for at OpenPort

  // The one handler each reply delivered is handed to (empty: none; a reply then is dropped),
  // and the one each gone notice calls (empty: the notice is only traced). Either may destroy
  // the channel.
  void SetOnReply(ReplyHandler handler) { OnReply = std::move(handler); }
  const ReplyHandler& OnReplyHandler() const { return OnReply; }
  void SetOnDeviceGone(GoneHandler handler) { OnDeviceGone = std::move(handler); }

 protected:
  void Dispatch(const platform::Message& message) override;

 private:
  using Clock = std::chrono::steady_clock;

  void DeliverReply();
  // Hands the prepared abort to the registry for the descriptor open now, or withdraws it.
  void RegisterAbort();
  void DeliverGone();
  static int ReceiveLoop(TCommWin* channel);
  void QuietLineTimerTimer();
  // ClearReply, and the terminator progress forgotten too. Returns BytesReceived.
  std::uint64_t DiscardInput();
  // When the last byte arrived, and the bytes received so far, taken together under the lock.
  void ArrivalRecord(Clock::time_point& lastByteAt, std::uint64_t& bytesReceived);
  // The protocol trace (off unless asked for); UI thread only, like every caller.
  void TraceOpen(std::int32_t port) const;
  void TraceSend(const char* text, std::int32_t length, std::int32_t written) const;
  void TraceReply(const TReply& reply);
  void ReadPass();

  std::int32_t OpenedPort = 0;
  platform::SerialPort PortHandle;
  std::atomic<bool> StopRequested{false};
  // Set by the receive thread when its device goes away; cleared by a Reopen that succeeds, which
  // runs while no receive thread does.
  std::atomic<bool> GoneSeen{false};
  platform::Thread ReceiveThread;
  // The receive buffer, its framing, the last complete reply, the arrival record and which reply
  // is handed over: shared by both threads under ReplyLock.
  serial::ReplyHandOff HandOff;
  std::mutex ReplyLock;
  platform::OneShotEvent* StartedEvent = nullptr;

  ReplyHandler OnReply;      // SetOnReply
  GoneHandler OnDeviceGone;  // SetOnDeviceGone
  platform::PortResult openResult_;
  std::string deviceName_;
  platform::PortMapping mapping_;
  // The quiet-line wait (UI thread only): what runs after it, when it began, how long it waits,
  // and the bytes received by then; and when the line last carried a command (or was opened).
  platform::UiTimer* QuietLineTimer;
  std::function<void()> QuietLineThen;
  Clock::time_point QuietSince{};
  std::chrono::milliseconds QuietFor = QuietLine;
  std::chrono::milliseconds QuietLimit = QuietLineLimit;
  std::uint64_t BytesAtQuietStart = 0;
  bool fellQuiet_ = true;
  Clock::time_point LastSentAt{};
  const char* abortCommand_ = nullptr;
  // The trace of what a meter can send at any rate, one kind each.
  platform::TraceRate unawaitedTrace_;
  platform::TraceRate staleTrace_;
  platform::TraceRate replacedTrace_;
  // The earliest a reply to the last command can begin (UI thread only).
  Clock::time_point AnswerPossibleAt = Clock::time_point::min();
};
