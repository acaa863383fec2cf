#include "serial/CommWin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framing/LineRules.h"
#include "platform/UiTimer.h"
#include "ports/PortResult.h"
#include "system/Deadline.h"
#include "system/PreparedAborts.h"
#include "system/Trace.h"

namespace {
// How the receive threads show up in the system's thread lists.
constexpr const char* kReceiveThreadName = "CommWin receive";
}  // namespace

TCommWin::TCommWin(QObject* owner) : platform::MessageWindow(owner, "CommWin") {
  QuietLineTimer =
      new platform::UiTimer(this, "QuietLineTimer", static_cast<int>(QuietLine.count()));
  connect(QuietLineTimer, &QTimer::timeout, this, &TCommWin::QuietLineTimerTimer);
}

TCommWin::~TCommWin() {
  // The thread reads the port and the buffers: it ends first, then the port closes, and the lock
  // and the window (with any reply still queued for it) go after that.
  if (ReceiveThread.Running()) StopReceiver();
  if (PortHandle.IsOpen()) ClosePort();
}

platform::PortResult TCommWin::OpenPort(std::int32_t port) {
  if (PortHandle.IsOpen()) return {};
  mapping_ = platform::SerialPortMappingOf(port);
  deviceName_ = mapping_.device;
  openResult_ = deviceName_.empty() ? platform::PortResult::FromError(ENODEV)
                                    : PortHandle.Open(deviceName_);
  OpenedPort = openResult_ ? port : 0;
  if (openResult_) LastSentAt = Clock::now();
  if (platform::TraceEnabled()) TraceOpen(port);
  return openResult_;
}

std::int32_t TCommWin::PortNumber() const {
  return OpenedPort;
}

platform::PortResult TCommWin::ConfigurePort() {
  return PortHandle.Configure();
}

platform::PortResult TCommWin::Send(const char* text, std::int32_t length,
                                    std::int32_t* written) {
  std::int32_t taken = 0;
  if (written != nullptr) *written = 0;
  if (text == nullptr) return {};
  if (length == -1) length = static_cast<std::int32_t>(std::strlen(text));
  if (GoneSeen) {
    // Nothing can reach the meter; the sender hears so at once instead of after its guard.
    const platform::PortResult gone = platform::PortResult::Of(platform::PortFailure::Gone);
    if (platform::TraceEnabled()) {
      platform::Trace(OpenedPort,
                      "not sent \"" +
                          platform::EscapeBytes(text, static_cast<std::size_t>(length)) +
                          "\": " + platform::PortResultText(deviceName_, gone));
    }
    platform::MessageWindow::Post(this, WM_COMM_GONE, OpenedPort, OpenedPort);
    return gone;
  }
  if (!PortHandle.IsOpen()) return platform::PortResult::Of(platform::PortFailure::NotOpen);
  const platform::PortResult result = PortHandle.Write(text, length, taken);
  if (written != nullptr) *written = taken;
  LastSentAt = Clock::now();
  // Where the port holds the bytes for a line, the meter has the whole command only once the
  // last of them is through; the port's queue tells whether there is a line at all.
  AnswerPossibleAt = serial::AnswerPossibleAt(LastSentAt, PortHandle.QueuedOutput(), taken);
  if (platform::TraceEnabled()) TraceSend(text, length, taken);
  return result;
}

platform::PortResult TCommWin::ClosePort() {
  // The receive thread waits and reads on the port: it must be gone before the descriptor is,
  // which may be reused for anything the moment it is closed.
  if (ReceiveThread.Running()) StopReceiver();
  // Before the descriptor closes: it may be reused for anything at once.
  platform::WithdrawAbort(OpenedPort);
  return PortHandle.Close();
}

platform::PortResult TCommWin::StartReceiver(platform::OneShotEvent* startedEvent) {
  // One thread per channel; without a port it would have nothing to wait on and nothing to wake it.
  if (ReceiveThread.Running()) return {};
  if (!PortHandle.IsOpen()) return platform::PortResult::Of(platform::PortFailure::NotOpen);
  StopRequested = false;
  StartedEvent = startedEvent;
  if (ReceiveThread.Start([this] { ReceiveLoop(this); }, kReceiveThreadName)) return {};
  const platform::PortResult failed =
      platform::PortResult::Of(platform::PortFailure::System, ReceiveThread.Error());
  if (platform::TraceEnabled())
    platform::Trace(OpenedPort, "receive thread not started: " +
                                    platform::PortResultText(deviceName_, failed));
  return failed;
}

bool TCommWin::ReceiverRunning() const {
  return ReceiveThread.Running();
}

bool TCommWin::StartListening() {
  // The thread holds the event only until it has signalled, or until it is stopped below, so a
  // local event outlives every use of it.
  platform::OneShotEvent started;
  StartReceiver(&started);
  if (ReceiveThread.Running() && started.WaitFor(ReceiverStartLimit)) return true;
  if (ReceiveThread.Running()) StopReceiver();
  return false;
}

void TCommWin::StopReceiver() {
  StopRequested = true;
  // The wake is remembered by the port, so it ends the thread's wait even when the thread has
  // not begun it yet.
  PortHandle.Wake();
  ReceiveThread.Join();
}

void TCommWin::ClearReply() {
  std::lock_guard<std::mutex> lock(ReplyLock);
  HandOff.Clear();
}

std::uint64_t TCommWin::DiscardInput() {
  std::lock_guard<std::mutex> lock(ReplyLock);
  HandOff.Discard();
  return HandOff.BytesReceived();
}

void TCommWin::ArrivalRecord(Clock::time_point& lastByteAt, std::uint64_t& bytesReceived) {
  std::lock_guard<std::mutex> lock(ReplyLock);
  lastByteAt = HandOff.LastByteAt();
  bytesReceived = HandOff.BytesReceived();
}

void TCommWin::AfterQuietLine(std::function<void()> then, std::chrono::milliseconds quiet,
                              std::chrono::milliseconds limit) {
  QuietLineThen = std::move(then);
  QuietSince = Clock::now();
  fellQuiet_ = true;
  QuietFor = quiet;
  QuietLimit = limit;
  Clock::time_point lastByteAt;
  ArrivalRecord(lastByteAt, BytesAtQuietStart);
  // The timer's first expiry finds out how much longer the line must stay quiet; a line quiet for
  // long enough already is not held at all.
  QuietLineTimer->SetEnabled(false);
  QuietLineTimer->SetInterval(0);
  QuietLineTimer->SetEnabled(true);
}

bool TCommWin::AwaitingQuietLine() const {
  return static_cast<bool>(QuietLineThen);
}

void TCommWin::StopQuietLine() {
  QuietLineTimer->SetEnabled(false);
  QuietLineThen = nullptr;
}

void TCommWin::QuietLineTimerTimer() {
  QuietLineTimer->SetEnabled(false);
  if (!QuietLineThen) return;
  Clock::time_point lastByteAt;
  std::uint64_t received = 0;
  ArrivalRecord(lastByteAt, received);
  // The wait ends a quiet period after the line's last traffic, the last byte from the meter or
  // the last command to it, and after the wait began (an answer on its way may be about to
  // come, however long the line was silent before), and never later than its limit: a line that
  // keeps chattering must not hold the resend for ever.
  const serial::QuietLineWait wait{QuietSince, QuietFor, QuietLimit, true};
  const Clock::time_point quietAt = wait.QuietAt(LastSentAt, lastByteAt);
  const Clock::time_point endAt = wait.EndsAt(LastSentAt, lastByteAt);
  if (Clock::now() < endAt) {
    // At least 1 ms, so that the timer fires after `endAt` even when that is now.
    QuietLineTimer->SetInterval(std::max(platform::MillisecondsUntil(endAt), 1));
    QuietLineTimer->SetEnabled(true);
    return;
  }
  received = DiscardInput();
  fellQuiet_ = Clock::now() >= quietAt;
  if (platform::TraceEnabled()) {
    const std::uint64_t meanwhile = received - BytesAtQuietStart;
    platform::Trace(OpenedPort,
                    std::string(fellQuiet_ ? "line quiet" : "line never fell quiet") +
                        ": " + std::to_string(meanwhile) +
                        " bytes received while waiting thrown away");
  }
  // `then` may close the window that owns this channel: call a copy, touch nothing afterwards.
  const std::function<void()> then = std::move(QuietLineThen);
  QuietLineThen = nullptr;
  then();
}

void TCommWin::GetReply(char* buffer) {
  std::lock_guard<std::mutex> lock(ReplyLock);
  const char* framed = HandOff.Reply();
  const std::size_t length = strnlen(framed, serial::kReplyBufferSize - 1);
  std::memcpy(buffer, framed, length);
  buffer[length] = '\0';
}

std::string TCommWin::ReplyBytes() {
  std::lock_guard<std::mutex> lock(ReplyLock);
  return HandOff.ReplyBytes();
}

bool TCommWin::DeliveryOnItsWay() {
  std::lock_guard<std::mutex> lock(ReplyLock);
  return HandOff.DeliveryPosted();
}

std::uint64_t TCommWin::BytesReceived() {
  std::lock_guard<std::mutex> lock(ReplyLock);
  return HandOff.BytesReceived();
}

void TCommWin::PrepareAbort(const char* command) {
  abortCommand_ = command;
  RegisterAbort();
}

void TCommWin::RegisterAbort() {
  if (abortCommand_ != nullptr && PortHandle.IsOpen()) {
    platform::PrepareAbort(OpenedPort, PortHandle.Descriptor(), abortCommand_);
  } else {
    platform::WithdrawAbort(OpenedPort);
  }
}

bool TCommWin::DeviceGone() const {
  return GoneSeen;
}

bool TCommWin::Reopen() {
  ClosePort();
  openResult_ = PortHandle.Open(deviceName_);
  if (!openResult_) {
    if (platform::TraceEnabled()) {
      platform::Trace(OpenedPort, deviceName_ + " not opened again: " +
                                      platform::PortResultText(deviceName_, openResult_));
    }
    return false;
  }
  LastSentAt = Clock::now();
  PortHandle.Configure();
  // Whatever is plugged in now has yet to show that it is the meter the abort was for.
  abortCommand_ = nullptr;
  RegisterAbort();
  // Nothing of the old device may be taken for a reply from the new one.
  DiscardInput();
  GoneSeen = false;
  if (!StartListening()) {
    ClosePort();
    GoneSeen = true;
    if (platform::TraceEnabled())
      platform::Trace(OpenedPort,
                      deviceName_ + " opened again, but its receive thread did not start");
    return false;
  }
  if (platform::TraceEnabled()) platform::Trace(OpenedPort, deviceName_ + " opened again");
  return true;
}

const platform::PortResult& TCommWin::OpenResult() const {
  return openResult_;
}

const std::string& TCommWin::DeviceName() const {
  return deviceName_;
}

const platform::PortMapping& TCommWin::Mapping() const {
  return mapping_;
}

void TCommWin::Dispatch(const platform::Message& message) {
  if (message.Msg == WM_COMM_REPLY) {
    DeliverReply();
    return;
  }
  if (message.Msg == WM_COMM_GONE) {
    DeliverGone();
    return;
  }
  platform::MessageWindow::Dispatch(message);
}

void TCommWin::DeliverReply() {
  serial::ReplyHandOff::Delivery delivery;
  TReply reply;
  {
    std::lock_guard<std::mutex> lock(ReplyLock);
    delivery = HandOff.Deliver();
    if (delivery.fresh) {
      reply.bytes = HandOff.Head();
      reply.length = static_cast<std::size_t>(HandOff.Length());
      reply.begunBeforeClear = delivery.cut;
    }
  }
  const bool fresh = delivery.fresh;
  const std::uint64_t replaced = delivery.replaced;
  if (replaced > 0 && platform::TraceEnabled()) {
    replacedTrace_.Trace(OpenedPort, std::to_string(replaced) +
                                         " replies came behind the one taken before them: "
                                         "dropped");
  }
  if (!fresh) {
    // Framed before the latest ClearReply: the answer to an exchange the dialogue has left.
    if (platform::TraceEnabled())
      staleTrace_.Trace(OpenedPort, "a reply framed before the last clear: dropped");
    return;
  }
  // Begun while the command was still on its way: no answer to it. What that means is the
  // handler's to say.
  reply.early = delivery.begunAt < AnswerPossibleAt;
  reply.behind = replaced;
  if (platform::TraceEnabled()) TraceReply(reply);
  if (!OnReply) return;
  // The handler may destroy this channel, OnReply with it: call a copy, and touch nothing of the
  // channel after it returns.
  const ReplyHandler handler = OnReply;
  handler(this, reply);
}

void TCommWin::DeliverGone() {
  if (platform::TraceEnabled())
    platform::Trace(OpenedPort, deviceName_ + " has gone away: no reply can come");
  if (!OnDeviceGone) return;
  // As with a reply: the handler may destroy this channel.
  const GoneHandler handler = OnDeviceGone;
  handler(this);
}

int TCommWin::ReceiveLoop(TCommWin* channel) {
  bool goneTold = false;
  {
    std::lock_guard<std::mutex> lock(channel->ReplyLock);
    channel->HandOff.Restart();
  }
  while (!channel->StopRequested) {
    // Bytes that arrive between the signal and the wait stay queued in the port, so nothing that
    // comes after the signal is missed.
    if (channel->StartedEvent != nullptr) {
      channel->StartedEvent->Signal();
      channel->StartedEvent = nullptr;
    }
    channel->PortHandle.WaitForInput();
    channel->ReadPass();
    if (!goneTold && channel->PortHandle.Gone()) {
      // Once: from now on the thread sleeps until it is stopped, and the UI thread knows why
      // no reply comes.
      goneTold = true;
      channel->GoneSeen = true;
      platform::MessageWindow::Post(channel, WM_COMM_GONE, channel->OpenedPort,
                                    channel->OpenedPort);
    }
  }
  return 0;
}

void TCommWin::ReadPass() {
  unsigned char byte;
  while (PortHandle.ReadByte(byte)) {
    serial::ReplyHandOff::Taken taken;
    {
      std::lock_guard<std::mutex> lock(ReplyLock);
      taken = HandOff.Take(byte, Clock::now());
    }
    if (taken.complete) {
      // One message on its way is enough: it delivers the first reply framed since the last.
      if (taken.post) platform::MessageWindow::Post(this, WM_COMM_REPLY, OpenedPort, OpenedPort);
      // Bytes behind the terminator wait in the port for the next pass and begin the next reply.
      return;
    }
  }
}

void TCommWin::TraceOpen(std::int32_t port) const {
  // The device with its links resolved and where it came from, as --list-ports shows it, and the
  // ports found that were passed over on the way to it.
  const std::string mapping = platform::DescribePortMapping(mapping_);
  const std::string passedOver = platform::DescribePassedOver(mapping_);
  if (deviceName_.empty()) {
    platform::Trace(port, "has " + mapping + passedOver);
    return;
  }
  std::string event = "is " + mapping;
  if (PortHandle.IsOpen()) {
    event += ": opened";
  } else {
    event += ": not opened: " + platform::PortResultText(deviceName_, openResult_);
  }
  platform::Trace(port, event + passedOver);
}

void TCommWin::TraceSend(const char* text, std::int32_t length, std::int32_t written) const {
  std::string event =
      "sent \"" + platform::EscapeBytes(text, static_cast<std::size_t>(length)) + "\"";
  if (written != length) {
    event +=
        " (only " + std::to_string(written) + " of " + std::to_string(length) + " bytes went out)";
  }
  platform::Trace(OpenedPort, event);
}

void TCommWin::TraceReply(const TReply& reply) {
  std::string event = "received \"" + platform::EscapeBytes(reply.bytes) + "\"";
  if (!reply.Whole())
    event += " (the first " + std::to_string(reply.bytes.size()) + " of " +
             std::to_string(reply.length) + " bytes)";
  if (reply.early) event += " (begun before the command could reach the meter)";
  if (reply.begunBeforeClear) event += " (begun before the command was sent)";
  if (OnReply) {
    platform::Trace(OpenedPort, event);
  } else {
    unawaitedTrace_.Trace(OpenedPort, event + " (no reply awaited: ignored)");
  }
}
