#pragma once
// Two rules of the line that every carrier of the dialogue keeps alike, as plain C++ over the
// caller's times: when a reply to a command can begin at all, and when a wait for a quiet line
// ends. TCommWin keeps them on its UI thread; the terminal carrier in its poll loop.

#include <chrono>
#include <cstdint>

namespace serial {

using LineTime = std::chrono::steady_clock::time_point;

// One character (start bit, 8 data bits, stop bit) at 4800 baud.
constexpr std::chrono::nanoseconds CharacterTime{10'000'000'000 / 4800};

// The earliest a reply to a command of `written` bytes, sent at sentAt, can begin: where the
// port still holds `queued` bytes for a line, the meter has the command whole only once the last
// of them is through. A port that holds none (a pseudo-terminal) has no line: the earliest time
// there is, and the rule drops nothing.
LineTime AnswerPossibleAt(LineTime sentAt, std::int32_t queued, std::int32_t written);

// A wait for a quiet line, begun at `since`: it ends `quiet` after the line's last traffic (the
// meter's last byte, the last command, and with fromNow the wait's own beginning), and never
// later than `limit` after its beginning, so that a line that keeps chattering cannot hold it
// for ever.
struct QuietLineWait {
  LineTime since{};
  std::chrono::milliseconds quiet{1000};
  std::chrono::milliseconds limit{5000};
  bool fromNow = false;

  // When the line is quiet enough, by the traffic known now.
  LineTime QuietAt(LineTime lastSentAt, LineTime lastByteAt) const;
  // When the wait ends: QuietAt or the limit, whichever comes first.
  LineTime EndsAt(LineTime lastSentAt, LineTime lastByteAt) const;
};

}  // namespace serial
