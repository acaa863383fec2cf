#pragma once
// One serial port, opened exclusively, set to the meter's line and used from two threads at once.
//
// The channel's UI thread opens, configures, writes and closes; its receive thread waits and reads.
// Threads: Open, Configure, Write and Close in the owning (UI) thread; WaitForInput and ReadByte in
// the one receive thread, only between Open and Close; Wake from any thread while the port is open.
// The receive thread must have ended before Close is called.
//
// A port is left as it was found: the line settings it had when Open took it are put back by
// Close, also when the device has gone away meanwhile (then there is nothing left to put back,
// and Close still releases everything) and whatever ends the program through the normal close.
// While a port is open it holds the UUCP lock of its device (LCK..<name> in the lock folder, with
// this process's id), where the lock folder lets it write; Close removes it.
//
// The backend is chosen by the build (SerialPort<Backend>.cpp, or SerialPortPosix.cpp with the
// output queue of SerialQueue<Backend>.cpp); each keeps its state in its own Private, so this
// header has no member of any platform. Callers include only this header.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ports/PortResult.h"

namespace platform {

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();  // closes the port when it is still open
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device for reading and writing, for this program alone; success also when a port
  // is open already. Fails when the device is missing, not a serial line, not permitted, or held
  // by another program (Held, EBUSY): locked (flock or a UUCP lock file naming a live process),
  // made exclusive (which also holds back root), or open in another process as far as the system
  // shows it (every process to root, the user's own otherwise; the program that plays the far
  // end of a pseudo-terminal does not count).
  PortResult Open(const std::string& device);
  bool IsOpen() const;

  // Sets 4800 baud, 8 data bits, no parity, 1 stop bit, bytes passed unchanged both ways and reads
  // that return at once; no software flow control, and no carrier detect (a local line).
  // Hardware flow control and the modem lines stay as they were. LineNotSet when the line did
  // not take what the reads rely on; NotOpen without a port.
  PortResult Configure();

  // Writes all `length` bytes and returns once the system has taken them, within 10 ms per byte;
  // they leave the port in order behind everything written before. Not waiting for the line is
  // what lets four ports at 4800 baud share one thread. `written`: the bytes written, always set;
  // fewer when the limit ran out (Incomplete), 0 when none could be written. NotOpen without a
  // port, Gone when the device hung up or failed under the write. Nothing to write is success.
  PortResult Write(const void* data, std::int32_t length, std::int32_t& written);

  // Returns once everything written has left the port, or once what was still queued has been
  // given 10 ms per byte.
  void WaitUntilSent();
  // The bytes written that have not left the port yet; 0 where no line holds them (a
  // pseudo-terminal hands them over at once). Owning thread.
  std::int32_t QueuedOutput() const;

  // Closes the port once what was written has left it (WaitUntilSent), puts back the settings
  // found at Open, gives up the exclusivity it set and removes its lock file. NotOpen when none
  // was open; the system's error when its close failed (the port is closed all the same).
  PortResult Close();

  // Blocks until a byte can be read or Wake() has been called since the last wait ended; a wake
  // given before the wait began ends it at once. A wait that finds the device gone returns, so
  // that the caller can see Gone() before it waits again; once the device has gone away, waits
  // only for Wake(), so the caller sleeps until it is told to stop.
  void WaitForInput();

  // Reads one byte without waiting. False when none is there (or the device has gone away).
  bool ReadByte(unsigned char& byte);

  // The device has reported a hang-up or an I/O error since Open: no byte can come any more.
  // Receive thread only, like WaitForInput and ReadByte.
  bool Gone() const;

  // Ends a WaitForInput under way or the next one to start.
  void Wake();

  // The system's descriptor of the open port, -1 when none is open: for the prepared abort that
  // a signal handler writes (PreparedAborts.h), never for reading or closing it.
  int Descriptor() const;

 private:
  // A write of n bytes is given 10 ms per byte to be taken by the system, and what is still
  // queued when the port closes as long again to leave it.
  static constexpr std::chrono::milliseconds kWriteLimitPerByte{10};
  // One byte of 10 bits on the line at 4800 baud.
  static constexpr std::chrono::microseconds kByteTimeOnLine{2084};

  struct Private;  // the backend's own
  std::unique_ptr<Private> d_;
};

}  // namespace platform
