/*
 * Matches commands with replies by running byte totals alone: Arrived notes where each read ended,
 * Answered queues the exchange with the end of its reply, and Written stamps the exchanges whose
 * end the output total has just reached. Each exchange must be queued by Answered before Written
 * counts its bytes. TakeFinished then drains the queue from the front.
 */
#include "tools/quendral-meter/ExchangeTiming.h"

namespace quendral_meter {

std::int64_t MonotonicNanoseconds(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

void ExchangeTiming::Arrived(std::size_t count, Clock::time_point at) {
  if (count == 0) return;
  arrived_ += count;
  arrivals_.push_back({arrived_, at});
}

// With reads ending at 4 and 10, byte 4 drops the first read and gets the second one's time. The
// newest read is kept, as a later command may have begun in it.
Clock::time_point ExchangeTiming::ArrivalOf(std::size_t byte) {
  // Commands are answered in the order their bytes came, so older reads are of no more use.
  while (arrivals_.size() > 1 && arrivals_.front().end <= byte) arrivals_.pop_front();
  return arrivals_.empty() ? Clock::time_point{} : arrivals_.front().at;
}

void ExchangeTiming::Answered(std::size_t firstByte, const std::string& command,
                              std::size_t replyBytes) {
  Exchange exchange;
  exchange.entry.number = ++answered_;
  exchange.entry.firstByteNs = MonotonicNanoseconds(ArrivalOf(firstByte));
  exchange.entry.commandBytes = command.size();
  exchange.entry.replyBytes = replyBytes;
  exchange.entry.command = command;
  scheduled_ += replyBytes;
  exchange.replyEnd = scheduled_;
  exchanges_.push_back(std::move(exchange));
}

void ExchangeTiming::Written(std::size_t count, Clock::time_point at) {
  const std::size_t before = written_;
  written_ += count;
  for (Exchange& exchange : exchanges_) {
    const TimingEntry& entry = exchange.entry;
    // Silent exchanges have no end to stamp, and those at or below the old total have theirs
    // already.
    if (entry.replyBytes == 0 || exchange.replyEnd <= before) continue;
    if (exchange.replyEnd > written_) break;
    exchange.entry.replyEndNs = MonotonicNanoseconds(at);
  }
}

std::string ExchangeTiming::TakeFinished(bool everything) {
  std::string lines;
  while (!exchanges_.empty()) {
    const Exchange& exchange = exchanges_.front();
    // A silent exchange is over at once, but still waits behind an earlier unfinished one, which
    // keeps the lines in command order.
    const bool over = exchange.entry.replyBytes == 0 || exchange.replyEnd <= written_;
    if (!over && !everything) break;
    lines += FormatTimingEntry(exchange.entry);
    exchanges_.pop_front();
  }
  return lines;
}

}  // namespace quendral_meter
