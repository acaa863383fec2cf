#pragma once
// The timing of each exchange, for the timing file (TimingFormat.h): which byte off the terminal
// began each command, and which write took the last byte of its reply. The wait loop reports the
// bytes as they arrive and as they go out; replies go out in the order of their commands, one
// after the other, so counting bytes both ways is enough to match them. One thread only.

#include <cstddef>
#include <deque>
#include <string>

#include "tools/quendral-meter/ReplySchedule.h"
#include "tools/quendral-meter/TimingFormat.h"

namespace quendral_meter {

class ExchangeTiming {
 public:
  // `count` bytes were read off the terminal at `at`.
  void Arrived(std::size_t count, Clock::time_point at);
  // A command has been answered (replyBytes 0: not at all). Its first byte was byte number
  // firstByte (from 0) of all that arrived; its reply is scheduled behind every earlier one.
  void Answered(std::size_t firstByte, const std::string& command, std::size_t replyBytes);
  // `count` reply bytes were written at `at`.
  void Written(std::size_t count, Clock::time_point at);
  // The lines of the exchanges that are over, oldest first, taken out. With everything set, the
  // rest too, as exchanges whose reply never went out.
  std::string TakeFinished(bool everything = false);

 private:
  struct Arrival {
    std::size_t end;  // one past the last byte of the read
    Clock::time_point at;
  };
  struct Exchange {
    TimingEntry entry;
    std::size_t replyEnd;  // one past the reply's last byte among all reply bytes
  };
  Clock::time_point ArrivalOf(std::size_t byte);

  std::deque<Arrival> arrivals_;
  std::size_t arrived_ = 0;
  std::deque<Exchange> exchanges_;
  int answered_ = 0;
  std::size_t scheduled_ = 0;  // reply bytes scheduled so far
  std::size_t written_ = 0;    // reply bytes written so far
};

// A time of the loop's clock as the timing file gives it.
std::int64_t MonotonicNanoseconds(Clock::time_point at);

}  // namespace quendral_meter
