#pragma once
// The timing file of the meter imitation (--timing FILE): when each command came off the line and
// when the meter's reply to it had gone out, for benchmarks that measure the program's side of
// every exchange from the meter's end.
//
// The imitation appends one line per command, in the order received:
//
//   <number> <first byte> <last reply byte> <command bytes> <reply bytes> <command>
//
// number counts commands from 1 over the whole run; the two times are CLOCK_MONOTONIC in
// nanoseconds (std::chrono::steady_clock is that clock on Linux), which every process on the
// machine shares: the first when the command's first byte was read off the terminal, the second
// when the write that took the reply's last byte returned, or "-" when no reply went out (a
// silent meter, "%!?PRF_ENDE\r", an unplug, a stop before the reply was out). The command comes
// last, escaped as in the record file (RecordFormat.h), its CR included.
//
// Plain functions, any thread.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/quendral-meter/RecordFormat.h"

namespace quendral_meter {

struct TimingEntry {
  int number = 0;
  std::int64_t firstByteNs = 0;
  std::int64_t replyEndNs = -1;  // -1: no reply went out
  std::size_t commandBytes = 0;
  std::size_t replyBytes = 0;
  std::string command;
};

// One line, with its LF.
inline std::string FormatTimingEntry(const TimingEntry& entry) {
  std::string line = std::to_string(entry.number) + ' ' + std::to_string(entry.firstByteNs) + ' ';
  line += entry.replyEndNs < 0 ? std::string("-") : std::to_string(entry.replyEndNs);
  line += ' ' + std::to_string(entry.commandBytes) + ' ' + std::to_string(entry.replyBytes) + ' ';
  line += EscapeRecordValue(entry.command);
  line += '\n';
  return line;
}

namespace timing_detail {

// Takes the next space-separated field off the front of text.
inline bool TakeField(std::string_view& text, std::string_view& field) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return false;
  field = text.substr(0, space);
  text.remove_prefix(space + 1);
  return !field.empty();
}

template <typename Number>
bool ToNumber(std::string_view field, Number& value) {
  const char* end = field.data() + field.size();
  const auto [stop, status] = std::from_chars(field.data(), end, value);
  return status == std::errc() && stop == end;
}

}  // namespace timing_detail

// One line without its LF. False when it is not a timing line.
inline bool ParseTimingEntry(std::string_view line, TimingEntry& entry) {
  using timing_detail::TakeField;
  using timing_detail::ToNumber;
  entry = TimingEntry{};
  std::string_view number, first, last, commandBytes, replyBytes;
  if (!TakeField(line, number) || !TakeField(line, first) || !TakeField(line, last) ||
      !TakeField(line, commandBytes) || !TakeField(line, replyBytes))
    return false;
  if (!ToNumber(number, entry.number) || !ToNumber(first, entry.firstByteNs)) return false;
  if (last != "-" && !ToNumber(last, entry.replyEndNs)) return false;
  if (!ToNumber(commandBytes, entry.commandBytes) || !ToNumber(replyBytes, entry.replyBytes))
    return false;
  return UnescapeRecordValue(line, entry.command);
}

}  // namespace quendral_meter
