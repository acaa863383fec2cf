#include "win32/CommChannel.h"

#include <algorithm>
#include <cerrno>

#include "win32/Controls.h"

namespace win32 {

TCommWin::TCommWin(HWND window, UINT_PTR quietTimer) : window_(window), quietTimer_(quietTimer) {}

TCommWin::~TCommWin() {
  StopQuietLine();
  ClosePort();
}

platform::PortResult TCommWin::OpenPort(int port) {
  if (port_.IsOpen()) return {};
  mapping_ = platform::SerialPortMappingOf(port);
  openResult_ = mapping_.device.empty() ? platform::PortResult::FromError(ENODEV)
                                        : port_.Open(mapping_.device);
  openedPort_ = openResult_ ? port : 0;
  if (openResult_) lastSentAt_ = Clock::now();
  return openResult_;
}

platform::PortResult TCommWin::ConfigurePort() {
  return port_.Configure();
}

bool TCommWin::StartListening() {
  if (receiveThread_.joinable() || !port_.IsOpen()) return false;
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (started == nullptr) return false;
  stopRequested_ = false;
  ++generation_;
  receiveThread_ = std::thread(&TCommWin::ReceiveLoop, this, started);
  const DWORD limit = static_cast<DWORD>(ReceiverStartLimit.count());
  const bool listens = WaitForSingleObject(started, limit) == WAIT_OBJECT_0;
  // The thread signals before its first wait and touches the event no more after that; one that
  // has not signalled by now is stopped before the event goes.
  if (!listens) StopReceiver();
  CloseHandle(started);
  return listens;
}

void TCommWin::StopReceiver() {
  if (!receiveThread_.joinable()) return;
  stopRequested_ = true;
  // The port remembers a wake given before the thread begins to wait.
  port_.Wake();
  receiveThread_.join();
}

void TCommWin::ClosePort() {
  StopReceiver();
  if (port_.IsOpen()) port_.Close();
}

void TCommWin::ClearReply() {
  std::lock_guard<std::mutex> lock(ReplyLock);
  handOff_.Clear();
}

platform::PortResult TCommWin::Send(const std::string& bytes) {
  if (gone_) {
    // Nothing reaches the meter; the step that sent hears so at once, not after its guard.
    Post(WM_COMM_DEVICE_GONE);
    return platform::PortResult::Of(platform::PortFailure::Gone);
  }
  if (!port_.IsOpen()) return platform::PortResult::Of(platform::PortFailure::NotOpen);
  std::int32_t written = 0;
  const platform::PortResult result =
      port_.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()), written);
  lastSentAt_ = Clock::now();
  answerPossibleAt_ = serial::AnswerPossibleAt(lastSentAt_, port_.QueuedOutput(), written);
  return result;
}

bool TCommWin::TakeReply(WPARAM generation, TReply& reply) {
  if (!Current(generation)) return false;
  serial::ReplyHandOff::Delivery delivery;
  {
    std::lock_guard<std::mutex> lock(ReplyLock);
    delivery = handOff_.Deliver();
    if (delivery.fresh) reply.bytes = handOff_.Head();
  }
  if (!delivery.fresh) return false;
  reply.behind = delivery.replaced;
  reply.cut = delivery.cut;
  reply.early = delivery.begunAt < answerPossibleAt_;
  return true;
}

bool TCommWin::Reopen() {
  ClosePort();
  openResult_ = port_.Open(mapping_.device);
  if (!openResult_) return false;
  lastSentAt_ = Clock::now();
  port_.Configure();
  {
    // Nothing of the old device may be taken for a reply from the new one.
    std::lock_guard<std::mutex> lock(ReplyLock);
    handOff_.Discard();
  }
  gone_ = false;
  if (StartListening()) return true;
  ClosePort();
  gone_ = true;
  return false;
}

void TCommWin::AwaitQuietLine(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  quiet_ = serial::QuietLineWait{Clock::now(), quiet, limit, true};
  quietWaiting_ = true;
  // The first expiry finds out how much longer the line must stay quiet.
  SetTimer(window_, quietTimer_, USER_TIMER_MINIMUM, nullptr);
}

void TCommWin::StopQuietLine() {
  if (quietWaiting_) KillTimer(window_, quietTimer_);
  quietWaiting_ = false;
}

bool TCommWin::QuietLineDue() {
  KillTimer(window_, quietTimer_);
  if (!quietWaiting_) return false;
  Clock::time_point lastByteAt;
  {
    std::lock_guard<std::mutex> lock(ReplyLock);
    lastByteAt = handOff_.LastByteAt();
  }
  const Clock::time_point endAt = quiet_.EndsAt(lastSentAt_, lastByteAt);
  const Clock::time_point now = Clock::now();
  if (now < endAt) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(endAt - now).count();
    SetTimer(window_, quietTimer_, static_cast<UINT>(std::max<long long>(left, 1)), nullptr);
    return false;
  }
  quietWaiting_ = false;
  std::lock_guard<std::mutex> lock(ReplyLock);
  handOff_.Discard();
  return true;
}

void TCommWin::Post(UINT message) {
  PostMessageA(window_, message, generation_, static_cast<LPARAM>(openedPort_));
}

void TCommWin::ReceiveLoop(TCommWin* channel, HANDLE started) {
  bool goneTold = false;
  {
    std::lock_guard<std::mutex> lock(channel->ReplyLock);
    channel->handOff_.Restart();
  }
  while (!channel->stopRequested_) {
    // Bytes that arrive between the signal and the wait stay queued in the port.
    if (started != nullptr) {
      SetEvent(started);
      started = nullptr;
    }
    channel->port_.WaitForInput();
    channel->ReadPass();
    if (!goneTold && channel->port_.Gone()) {
      // Once: from now on the thread sleeps until it is stopped.
      goneTold = true;
      channel->gone_ = true;
      channel->Post(WM_COMM_DEVICE_GONE);
    }
  }
}

void TCommWin::ReadPass() {
  unsigned char byte;
  while (port_.ReadByte(byte)) {
    serial::ReplyHandOff::Taken taken;
    {
      std::lock_guard<std::mutex> lock(ReplyLock);
      taken = handOff_.Take(byte, Clock::now());
    }
    if (taken.complete) {
      if (taken.post) Post(WM_COMM_REPLY);
      // Bytes behind the terminator wait in the port and begin the next reply.
      return;
    }
  }
}

}  // namespace win32
