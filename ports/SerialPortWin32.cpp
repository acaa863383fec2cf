// The serial port on Windows: a COM port's handle opened for this program alone, overlapped, so
// that the receive thread can wait for a byte and for a wake at once.
//
// Waiting is an overlapped read of one byte beside the wake event. The port's read time-outs
// (ReadIntervalTimeout and ReadTotalTimeoutMultiplier MAXDWORD, a constant of kReadWaitMs) end
// that read at its first byte, or empty once the constant has run out, when it is simply read
// again. What has come behind the first byte is then read as many bytes as the driver holds,
// which returns at once. A read that ends empty well before its time-out has found a line that
// gives nothing any more: three of them in a row count as a device gone, as the POSIX port counts
// empty wake-ups; so do the errors the system gives for a device that went away.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "ports/SerialPort.h"
#include "system/Deadline.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the read that waits for a byte runs before it ends empty and is started again.
constexpr DWORD kReadWaitMs = 60000;
// A read that ends empty this much before its time-out did not wait: the line has gone. After this
// many in a row the port is treated as gone; otherwise it would keep the receive thread busy.
constexpr auto kEarlyEmptyRead = std::chrono::milliseconds(kReadWaitMs / 2);
constexpr int kEmptyWakeupLimit = 3;

// What the system says when the device behind an open handle has gone away (a USB adapter
// pulled, its driver stopped) rather than the line being quiet.
bool MeansDeviceGone(DWORD error) {
  switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_ACCESS_DENIED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
      return true;
    default:
      return false;
  }
}

// An error of CreateFile as the nearest errno, so that the port's result and its words are the
// POSIX port's.
int ErrnoOfOpen(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:  // a COM port open in another program
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// An error of a call on an open port (the line's settings, a write) as the nearest errno.
int ErrnoOfCall(DWORD error) {
  switch (error) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// "COM7" and "COM12" as the device path CreateFile needs for every COM number; a path given
// whole ("\\.\COM7", "\\?\...") is taken as it is.
std::string DevicePath(const std::string& device) {
  if (device.rfind("\\\\", 0) == 0) return device;
  return "\\\\.\\" + device;
}

// 4800 baud, 8 data bits, no parity, 1 stop bit, every byte passed as it is, no flow control of
// any kind (the meter cable carries data and ground only), no stop of the line on an error.
void MakeMeterLine(DCB& line) {
  line.DCBlength = sizeof line;
  line.BaudRate = CBR_4800;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fDsrSensitivity = FALSE;
  line.fTXContinueOnXoff = TRUE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;
  line.fNull = FALSE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  line.fAbortOnError = FALSE;
}

bool IsMeterLine(const DCB& line) {
  return line.BaudRate == CBR_4800 && line.ByteSize == 8 && line.Parity == NOPARITY &&
         line.StopBits == ONESTOPBIT && !line.fOutxCtsFlow && !line.fOutxDsrFlow && !line.fOutX &&
         !line.fInX && line.fRtsControl != RTS_CONTROL_HANDSHAKE &&
         line.fDtrControl != DTR_CONTROL_HANDSHAKE;
}

}  // namespace

// The name of the mutex that marks a port as this program's: one per device, in the session's
// namespace. Windows refuses a second handle to a COM port by itself (share mode 0); the mutex
// also holds where a driver or an emulation lets a second open through.
std::string HolderName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('\\') + 1);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return "Local\\Quendral serial port " + name;
}

struct SerialPort::Private {
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE holder = nullptr;      // the mutex that marks the port as taken (HolderName)
  HANDLE wakeEvent = nullptr;   // auto-reset: a wake waits, set, until a wait takes it
  HANDLE firstEvent = nullptr;  // manual-reset, of the read that waits for a byte
  HANDLE readEvent = nullptr;   // manual-reset, of a read
  HANDLE writeEvent = nullptr;  // manual-reset, of the write under way
  // The line and its time-outs as found at Open, put back by Close.
  DCB found{};
  COMMTIMEOUTS foundTimeouts{};
  bool foundValid = false;
  // Receive thread only.
  OVERLAPPED firstByte{};  // the read that waits for a byte, into readAhead[0]
  bool firstPending = false;
  Clock::time_point firstStarted{};
  bool gone = false;
  int emptyWakeups = 0;
  unsigned char readAhead[256] = {};
  DWORD readAheadPos = 0;
  DWORD readAheadEnd = 0;

  PortResult Fail(int errorNumber) {
    Release();
    return PortResult::FromError(errorNumber);
  }
  void Release();
  // Takes what the driver holds into the read-ahead without waiting; false when it held nothing.
  bool ReadAhead();
  // The bytes in the driver's input queue.
  DWORD InputQueued();
  // Starts the read that waits for a byte; false when it could not start (then `gone` may say why).
  bool StartFirstByte();
  // The read that waits for a byte has ended (ok, with `got` bytes) or failed with `error`.
  void FirstByteEnded(bool ok, DWORD got, DWORD error);
  // Withdraws the read under way and waits until the system has let go of it.
  void CancelFirstByte();
};

void SerialPort::Private::Release() {
  for (HANDLE* event : {&wakeEvent, &firstEvent, &readEvent, &writeEvent, &holder}) {
    if (*event) ::CloseHandle(*event);
    *event = nullptr;
  }
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

bool SerialPort::Private::ReadAhead() {
  readAheadPos = readAheadEnd = 0;
  // Only what the driver holds is asked for: a read of more may wait for the rest (Wine's does,
  // whatever the time-outs say).
  const DWORD queued = InputQueued();
  if (queued == 0) return false;
  OVERLAPPED read{};
  read.hEvent = readEvent;
  ::ResetEvent(readEvent);
  DWORD got = 0;
  const DWORD wanted = std::min<DWORD>(queued, sizeof readAhead);
  if (!::ReadFile(handle, readAhead, wanted, &got, &read)) {
    DWORD error = ::GetLastError();
    // With the time-outs set, a read that is pending ends at once with what was there.
    if (error != ERROR_IO_PENDING || !::GetOverlappedResult(handle, &read, &got, TRUE)) {
      error = ::GetLastError();
      if (MeansDeviceGone(error)) gone = true;
      return false;
    }
  }
  readAheadEnd = got;
  return got > 0;
}

DWORD SerialPort::Private::InputQueued() {
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(handle, &errors, &status)) {
    if (MeansDeviceGone(::GetLastError())) gone = true;
    return 0;
  }
  return status.cbInQue;
}

bool SerialPort::Private::StartFirstByte() {
  firstByte = OVERLAPPED{};
  firstByte.hEvent = firstEvent;
  ::ResetEvent(firstEvent);
  firstStarted = Clock::now();
  readAheadPos = readAheadEnd = 0;
  DWORD got = 0;
  if (::ReadFile(handle, readAhead, 1, &got, &firstByte)) {
    FirstByteEnded(true, got, 0);
    return false;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_IO_PENDING) {
    FirstByteEnded(false, 0, error);
    return false;
  }
  firstPending = true;
  return true;
}

void SerialPort::Private::FirstByteEnded(bool ok, DWORD got, DWORD error) {
  firstPending = false;
  if (!ok) {
    // An error that does not say the device went away counts as a wake-up that gave nothing.
    if (MeansDeviceGone(error) || ++emptyWakeups >= kEmptyWakeupLimit) gone = true;
    return;
  }
  if (got > 0) {
    readAheadPos = 0;
    readAheadEnd = got;
    emptyWakeups = 0;
    return;
  }
  // Empty: its time-out ran out (the line is quiet), or the line ended it at once.
  if (Clock::now() - firstStarted >= kEarlyEmptyRead) {
    emptyWakeups = 0;
  } else if (++emptyWakeups >= kEmptyWakeupLimit) {
    gone = true;
  }
}

void SerialPort::Private::CancelFirstByte() {
  if (!firstPending) return;
  ::CancelIoEx(handle, &firstByte);
  DWORD ignored = 0;
  ::GetOverlappedResult(handle, &firstByte, &ignored, TRUE);
  firstPending = false;
}

SerialPort::SerialPort() : d_(std::make_unique<Private>()) {}

SerialPort::~SerialPort() {
  Close();
}

PortResult SerialPort::Open(const std::string& device) {
  Private& d = *d_;
  if (d.handle != INVALID_HANDLE_VALUE) return {};
  // Share mode 0: no other program, and no second handle of this one, has the port meanwhile.
  const std::string path = DevicePath(device);
  d.holder = ::CreateMutexA(nullptr, FALSE, HolderName(path).c_str());
  if (!d.holder || ::GetLastError() == ERROR_ALREADY_EXISTS) return d.Fail(EBUSY);
  d.handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
  if (d.handle == INVALID_HANDLE_VALUE) return d.Fail(ErrnoOfOpen(::GetLastError()));
  d.found.DCBlength = sizeof d.found;
  int failure = 0;
  if (!::GetCommState(d.handle, &d.found) || !::GetCommTimeouts(d.handle, &d.foundTimeouts)) {
    failure = ENOTTY;  // not a serial line
  } else {
    d.wakeEvent = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    d.firstEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    d.readEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    d.writeEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!d.wakeEvent || !d.firstEvent || !d.readEvent || !d.writeEvent) failure = ENOMEM;
  }
  if (failure != 0) return d.Fail(failure);
  d.foundValid = true;
  d.firstPending = false;
  d.readAheadPos = d.readAheadEnd = 0;
  d.gone = false;
  d.emptyWakeups = 0;
  return {};
}

int SerialPort::Descriptor() const {
  // A HANDLE is no descriptor; the prepared abort goes its own way on Windows.
  return -1;
}

bool SerialPort::IsOpen() const {
  return d_->handle != INVALID_HANDLE_VALUE;
}

PortResult SerialPort::Configure() {
  const HANDLE handle = d_->handle;
  if (handle == INVALID_HANDLE_VALUE) return PortResult::Of(PortFailure::NotOpen);
  const auto refused = [] {
    return PortResult::Of(PortFailure::LineNotSet, ErrnoOfCall(::GetLastError()));
  };
  DCB line{};
  line.DCBlength = sizeof line;
  if (!::GetCommState(handle, &line)) return refused();
  MakeMeterLine(line);
  if (!::SetCommState(handle, &line)) return refused();
  // A read returns with what is there, or waits for the first byte up to kReadWaitMs. Writes
  // are bounded by Write itself.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!::SetCommTimeouts(handle, &timeouts)) return refused();
  // A driver may take what it can of a DCB: read back what the line relies on.
  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (!::GetCommState(handle, &applied)) return refused();
  return IsMeterLine(applied) ? PortResult{} : PortResult::Of(PortFailure::LineNotSet);
}

PortResult SerialPort::Write(const void* data, std::int32_t length, std::int32_t& written) {
  Private& d = *d_;
  written = 0;
  if (d.handle == INVALID_HANDLE_VALUE) return PortResult::Of(PortFailure::NotOpen);
  if (data == nullptr || length <= 0) return {};
  // A device that went away refuses a write as it refuses a read; told as the POSIX port tells
  // a tty whose far end is gone.
  const auto failed = [](DWORD error) {
    return MeansDeviceGone(error) ? PortResult::Of(PortFailure::Gone, EIO)
                                  : PortResult::Of(PortFailure::System, ErrnoOfCall(error));
  };
  const auto deadline = Clock::now() + kWriteLimitPerByte * length;
  OVERLAPPED write{};
  write.hEvent = d.writeEvent;
  ::ResetEvent(d.writeEvent);
  DWORD taken = 0;
  if (::WriteFile(d.handle, data, static_cast<DWORD>(length), &taken, &write)) {
    written = static_cast<std::int32_t>(taken);
    return written == length ? PortResult{} : PortResult::Of(PortFailure::Incomplete);
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_IO_PENDING) return failed(error);
  const DWORD limit = static_cast<DWORD>(std::max(0, platform::MillisecondsUntil(deadline)));
  bool cancelled = false;
  if (::WaitForSingleObject(d.writeEvent, limit) != WAIT_OBJECT_0) {
    // The limit ran out (a line held): what was taken so far counts, the rest is withdrawn.
    ::CancelIoEx(d.handle, &write);
    cancelled = true;
  }
  if (!::GetOverlappedResult(d.handle, &write, &taken, TRUE)) {
    const DWORD ended = ::GetLastError();
    // A cancelled write still reports the bytes it had taken.
    written = static_cast<std::int32_t>(write.InternalHigh);
    if (ended == ERROR_OPERATION_ABORTED && cancelled) return PortResult::Of(PortFailure::Incomplete);
    return failed(ended);
  }
  written = static_cast<std::int32_t>(taken);
  return written == length ? PortResult{} : PortResult::Of(PortFailure::Incomplete);
}

std::int32_t SerialPort::QueuedOutput() const {
  const HANDLE handle = d_->handle;
  if (handle == INVALID_HANDLE_VALUE) return 0;
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(handle, &errors, &status)) return 0;
  return static_cast<std::int32_t>(status.cbOutQue);
}

void SerialPort::WaitUntilSent() {
  if (d_->handle == INVALID_HANDLE_VALUE) return;
  // FlushFileBuffers would wait without limit (a line held by flow control never drains), so
  // watch the queue, giving what is still in it 10 ms per byte.
  std::int32_t queued = QueuedOutput();
  if (queued <= 0) return;
  const auto deadline = Clock::now() + kWriteLimitPerByte * queued;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, kByteTimeOnLine * queued));
    queued = QueuedOutput();
    if (queued <= 0) return;
  }
}

PortResult SerialPort::Close() {
  Private& d = *d_;
  if (d.handle == INVALID_HANDLE_VALUE) return PortResult::Of(PortFailure::NotOpen);
  WaitUntilSent();
  // The receive thread has ended; a read it left under way is withdrawn and waited for, so that
  // the system writes nothing into this port's state once it is closed.
  d.CancelFirstByte();
  // The line as it was found; a device gone away takes nothing any more, and nothing is to be
  // done about that.
  if (d.foundValid) {
    ::SetCommState(d.handle, &d.found);
    ::SetCommTimeouts(d.handle, &d.foundTimeouts);
  }
  d.foundValid = false;
  const PortResult closed = ::CloseHandle(d.handle) != 0
                                ? PortResult{}
                                : PortResult::Of(PortFailure::System, ErrnoOfCall(::GetLastError()));
  d.handle = INVALID_HANDLE_VALUE;
  d.Release();
  return closed;
}

void SerialPort::WaitForInput() {
  Private& d = *d_;
  if (d.handle == INVALID_HANDLE_VALUE) return;
  // Bytes read ahead and not yet taken can be read at once, as if still queued in the driver.
  if (d.readAheadPos != d.readAheadEnd && !d.gone) return;
  if (d.gone) {
    // Nothing can come any more: only a wake ends the wait.
    ::WaitForSingleObject(d.wakeEvent, INFINITE);
    return;
  }
  // What has come already is taken without a wait (only while no read is under way: a read
  // started beside it could take its bytes first).
  if (!d.firstPending && d.ReadAhead()) return;
  if (!d.firstPending && !d.StartFirstByte()) return;  // ended at once: back to the caller
  const HANDLE events[2] = {d.wakeEvent, d.firstEvent};
  const DWORD woken = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (woken != WAIT_OBJECT_0 + 1) return;  // Wake: back to the caller, the read goes on
  DWORD got = 0;
  const bool ok = ::GetOverlappedResult(d.handle, &d.firstByte, &got, FALSE) != 0;
  d.FirstByteEnded(ok, got, ok ? 0 : ::GetLastError());
}

bool SerialPort::ReadByte(unsigned char& byte) {
  Private& d = *d_;
  if (d.handle == INVALID_HANDLE_VALUE || d.gone) return false;
  // A reply comes in a burst: the first byte and then what the driver holds are taken, and the
  // bytes are handed out from here one per call, those behind a terminator left for the next pass.
  if (d.readAheadPos == d.readAheadEnd) {
    if (d.firstPending) {
      // The read that waits may have ended since the last wait.
      DWORD got = 0;
      if (!::GetOverlappedResult(d.handle, &d.firstByte, &got, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return false;
        d.FirstByteEnded(false, 0, error);
        return false;
      }
      d.FirstByteEnded(true, got, 0);
      if (d.readAheadPos == d.readAheadEnd) return false;
    } else if (!d.ReadAhead()) {
      return false;
    }
  }
  byte = d.readAhead[d.readAheadPos++];
  return true;
}

bool SerialPort::Gone() const {
  return d_->gone;
}

void SerialPort::Wake() {
  if (d_->wakeEvent) ::SetEvent(d_->wakeEvent);
}

}  // namespace platform
