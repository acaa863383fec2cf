#pragma once
// The protocol trace: one line per event, for finding out why a meter is not found or a download
// stops. Off unless the environment variable QUENDRAL_TRACE names a file (appended to) or is "-"
// (standard error); without it nothing is written anywhere.
//
// Threads: Trace, TraceEnabled and FlushTrace from any thread (the program traces from its UI
// thread only). A line is stamped and put into a bounded queue at once; one writer thread of the
// trace's own writes it out, so a slow or stopped reader of the trace (a terminal held by Ctrl-S,
// a pipe nobody reads) holds up that thread alone, never the caller. When the queue is full,
// lines are dropped and counted, and the count is written ("N trace lines dropped") once there is
// room again. A write that fails (a closed pipe, a full disk, a file beyond the size limit) turns
// the trace off for the rest of the run; when the trace went to a file, standard error says so
// once. The trace on standard error shares its writer with WriteStandardError.
//
// Every event is written on one line of printable text: line breaks, other control characters
// and bytes that are not UTF-8 are escaped (as EscapeBytes does), so that a folder or device name
// can never forge a line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

bool TraceEnabled();

// Writes "<local time with ms> COM<port> <event>"; port 0 writes "-" for the port.
void Trace(int port, const std::string& event);

// Waits until every line traced before the call has been written (or dropped), `limit` at most.
// True when it has. For the end of the program and for readers of the trace file (tests).
bool FlushTrace(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// The trace for events of one kind that can come at any rate, such as the replies of a meter
// that floods its line: at most linesPerSecond of them are traced in any second, the rest are
// counted, and the next one traced says how many were left out before it. One owner thread.
class TraceRate {
 public:
  explicit TraceRate(int linesPerSecond = 20) : limit_(linesPerSecond) {}
  void Trace(int port, const std::string& event);

 private:
  int limit_;
  std::chrono::steady_clock::time_point windowStart_{};
  int inWindow_ = 0;
  std::uint64_t leftOut_ = 0;
};

// A line (without its line break) for standard error, such as a message of the toolkit: written
// the way the trace is, by a thread of its own behind a bounded queue, so that a standard error
// nobody reads never holds up the caller. Any thread.
void WriteStandardError(const std::string& line);
bool FlushStandardError(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

// Bytes as a reader wants to see them: printable ASCII as is, "\r", "\n", "\t", "\\", "\""
// escaped, everything else as \xNN.
std::string EscapeBytes(const char* data, std::size_t length);
std::string EscapeBytes(const std::string& bytes);

// Text from outside (paths, names, messages) as one line: valid UTF-8 and printable ASCII as
// they are, CR, LF and tab as "\r", "\n", "\t", every other control character and every byte
// that is not part of a valid UTF-8 sequence as \xNN. Backslashes stay as they are.
std::string EscapeLine(const std::string& text);

}  // namespace platform
