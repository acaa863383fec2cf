#include "tools/quendral-meter/ReplySchedule.h"

#include <algorithm>

namespace quendral_meter {

Clock::time_point ReplySchedule::Add(std::string_view reply, Clock::time_point now, int delayMs) {
  if (reply.empty()) return std::max(now, lineFree_);
  const int delay = delayMs >= 0 ? delayMs : timing_.delayMs;
  const Clock::time_point start = std::max(now + std::chrono::milliseconds(delay), lineFree_);
  if (!timing_.split || reply.size() < 2) {
    lineFree_ = Place(reply, start);
    return lineFree_;
  }
  // The cut falls inside the terminator, so the reader has seen '>' but not the line end when
  // the pause begins: the hardest place for a reader to keep its framing.
  const std::size_t cut = reply.size() - 2;
  const Clock::time_point firstOut = Place(reply.substr(0, cut), start);
  lineFree_ = Place(reply.substr(cut), firstOut + SplitPause);
  return lineFree_;
}

Clock::time_point ReplySchedule::Place(std::string_view bytes, Clock::time_point start) {
  if (!timing_.pace) {
    bursts_.push_back({start, std::string(bytes)});
    return start;
  }
  // A byte is on the other side once all of its ten bits are, one character time after it began.
  Clock::time_point due = start;
  for (const char byte : bytes) {
    due += std::chrono::duration_cast<Clock::duration>(CharacterTime);
    bursts_.push_back({due, std::string(1, byte)});
  }
  return due;
}

std::string ReplySchedule::TakeDue(Clock::time_point now) {
  std::string bytes;
  while (!bursts_.empty() && bursts_.front().due <= now) {
    bytes += bursts_.front().bytes;
    bursts_.pop_front();
  }
  return bytes;
}

}  // namespace quendral_meter
