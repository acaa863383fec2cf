#pragma once
// One serial channel of a Win32 search window: the port (platform::SerialPort), its receive
// thread and the reply hand-off (serial::ReplyHandOff) that both threads share under ReplyLock.
//
// Threads: every public member is for the UI thread, which constructs and destroys the channel.
// The receive thread runs ReceiveLoop alone: it waits on the port, frames each byte under
// ReplyLock, and posts WM_COMM_REPLY (at most one on its way: the hand-off says when) and, once,
// WM_COMM_DEVICE_GONE to the search window; it never waits for the UI thread, so StopReceiver may
// run inside a delivery. A post carries the receiver's generation: one left from a receiver that
// a Reopen replaced, or from a channel that has gone, is dropped by the window.
//
// The line rules are framing/LineRules': a reply begun before the command could reach the meter
// is marked early; a quiet-line wait runs on the window's QuietLineTimer and ends a quiet period
// after the line's last traffic (or at its limit), throwing away what came meanwhile.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "ports/SerialPort.h"
#include "ports/SerialPorts.h"
#include "framing/LineRules.h"
#include "framing/ReplyHandOff.h"

namespace win32 {

// A reply as the dialogue is given it: a value of its own.
struct TReply {
  std::string bytes;          // its head, NUL bytes and terminator included
  std::uint64_t behind = 0;   // replies dropped behind the one before it
  bool early = false;         // begun before its command could reach the meter
  bool cut = false;           // begun before the last ClearReply
};

class TCommWin {
 public:
  using Clock = std::chrono::steady_clock;

  // window: where the receive thread posts; quietTimer: that window's timer for the quiet line.
  TCommWin(HWND window, UINT_PTR quietTimer);
  ~TCommWin();  // StopReceiver, then ClosePort
  TCommWin(const TCommWin&) = delete;
  TCommWin& operator=(const TCommWin&) = delete;

  // Opens the device that COM<port> stands for (platform::SerialPortMappingOf: the port the system
  // gives that name, or what QUENDRAL_COM<port> or --port names) unless a port is open already.
  // PortNumber() tells whether it opened; OpenResult() keeps what the last open came to.
  platform::PortResult OpenPort(int port);
  int PortNumber() const { return openedPort_; }
  const platform::PortResult& OpenResult() const { return openResult_; }
  const std::string& DeviceName() const { return mapping_.device; }  // empty: the port has none
  const platform::PortMapping& Mapping() const { return mapping_; }
  platform::PortResult ConfigurePort();

  // Starts the receive thread and waits until it listens, ReceiverStartLimit at most. True when
  // it runs and listens.
  bool StartListening();
  void StopReceiver();
  void ClearReply();
  // Writes the bytes; to a gone device nothing (Gone), and the gone notice is posted again.
  platform::PortResult Send(const std::string& bytes);

  // On WM_COMM_REPLY of this receiver's generation: true with the reply to hand over; false when
  // the post is stale (framed before the latest ClearReply).
  bool TakeReply(WPARAM generation, TReply& reply);
  bool Current(WPARAM generation) const { return generation == generation_; }

  bool DeviceGone() const { return gone_; }
  // Closes the gone device, opens the same name again, configures it and starts a new receiver.
  bool Reopen();

  // The quiet-line wait: QuietLineDue, on each expiry of the quiet timer, says whether it has
  // ended (then everything received meanwhile has been thrown away).
  void AwaitQuietLine(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  void StopQuietLine();
  bool QuietLineDue();

  static constexpr std::chrono::milliseconds ReceiverStartLimit{2000};

 private:
  static void ReceiveLoop(TCommWin* channel, HANDLE started);
  void ReadPass();
  void Post(UINT message);
  void ClosePort();

  HWND window_;
  UINT_PTR quietTimer_;
  int openedPort_ = 0;
  platform::PortResult openResult_;
  platform::PortMapping mapping_;
  platform::SerialPort port_;
  std::thread receiveThread_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> gone_{false};
  std::atomic<WPARAM> generation_{0};
  serial::ReplyHandOff handOff_;  // under ReplyLock
  std::mutex ReplyLock;
  Clock::time_point lastSentAt_{};
  Clock::time_point answerPossibleAt_ = Clock::time_point::min();
  bool quietWaiting_ = false;
  serial::QuietLineWait quiet_;
};

}  // namespace win32
