#pragma once
// When the bytes of the meter's replies go out: after the reply delay, in two bursts for a split
// reply, one byte per character time when paced. Replies never overlap: each starts once the one
// before it is out. A paced byte goes out when a 4800 baud line would have brought all of it, so
// n bytes take n character times, as a wire-time bound counts them. The same schedule, paced and
// without delay, brings the program's bytes to the meter with --pace-input. One thread only.

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "tools/quendral-meter/MeterOptions.h"

namespace quendral_meter {

using Clock = std::chrono::steady_clock;

// One character of 10 bits (start, 8 data, stop) at 4800 baud.
constexpr std::chrono::nanoseconds CharacterTime{10'000'000'000 / 4800};
// Between the two bursts of a split reply: long enough that the reader sees two reads.
constexpr std::chrono::milliseconds SplitPause{50};

class ReplySchedule {
 public:
  explicit ReplySchedule(TimingSettings timing) : timing_(timing) {}

  // delayMs below 0: the delay of the timing settings. Returns when the reply's last byte is out.
  Clock::time_point Add(std::string_view reply, Clock::time_point now, int delayMs = -1);

  bool Empty() const { return bursts_.empty(); }
  // When the next bytes are due; only when not Empty().
  Clock::time_point NextDue() const { return bursts_.front().due; }
  // The bytes whose time has come, in order, taken out of the schedule.
  std::string TakeDue(Clock::time_point now);

 private:
  struct Burst {
    Clock::time_point due;
    std::string bytes;
  };
  Clock::time_point Place(std::string_view bytes, Clock::time_point start);

  TimingSettings timing_;
  std::deque<Burst> bursts_;
  Clock::time_point lineFree_{};  // when everything scheduled so far is out
};

}  // namespace quendral_meter
