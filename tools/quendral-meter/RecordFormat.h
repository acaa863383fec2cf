#pragma once
// The record file of the meter imitation: what the meter has received, for a test to read.
//
// The imitation rewrites the file after every command it receives (a whole new file renamed over
// the old one, so a reader never sees half of it); tests/support/MeterProcess reads it. Both sides
// include this header, so the format lives in one place. Plain functions, any thread.
//
// The file is text, one field per line, "<key> <value>" with the value escaped:
//
//   quendral-meter-record 1
//   id VDK3
//   downloads-ended 0
//   lines-before-last-end 0    method-data lines taken before the last "%!?PRF_ENDE\r"
//   command Hallo\r            one per command, in the order received
//   method 0 1 2\r             one per method-data line taken, in order
//   transcript Hallo\rMAID\r   every byte received, as one value
//
// Escapes: "\\" for a backslash, "\r" and "\n" for CR and LF, "\xhh" (two hex digits) for every
// other byte below 0x20 or from 0x7F on; every other byte stands for itself, spaces included, so
// a value is everything after the first space of its line.

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quendral_meter {

struct MeterRecordData {
  std::vector<std::string> commands;
  std::vector<std::string> methodLines;
  std::string id;
  int downloadsEnded = 0;
  std::size_t linesBeforeLastEnd = 0;
  std::string transcript;
};

inline constexpr std::string_view RecordHeader = "quendral-meter-record 1";

inline std::string EscapeRecordValue(std::string_view bytes) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() + 8);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte == '\n') {
      text += "\\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      text += "\\x";
      text += Hex[byte >> 4];
      text += Hex[byte & 0x0F];
    } else {
      text += c;
    }
  }
  return text;
}

namespace record_detail {

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace record_detail

// False for a malformed escape; bytes decoded up to there are in `bytes`.
inline bool UnescapeRecordValue(std::string_view text, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\':
        bytes += '\\';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        const int high = record_detail::HexValue(text[i + 1]);
        const int low = record_detail::HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

inline std::string FormatRecord(const MeterRecordData& record) {
  std::string text(RecordHeader);
  text += '\n';
  text += "id " + EscapeRecordValue(record.id) + '\n';
  text += "downloads-ended " + std::to_string(record.downloadsEnded) + '\n';
  text += "lines-before-last-end " + std::to_string(record.linesBeforeLastEnd) + '\n';
  for (const std::string& command : record.commands)
    text += "command " + EscapeRecordValue(command) + '\n';
  for (const std::string& line : record.methodLines)
    text += "method " + EscapeRecordValue(line) + '\n';
  text += "transcript " + EscapeRecordValue(record.transcript) + '\n';
  return text;
}

// The text of FormatRecord kept up to date piece by piece: the meter rewrites its record after
// every command, and escaping a long download's record anew each time would cost more than the
// exchange itself. The record may only grow between updates (commands, method lines and
// transcript appended; the ID and the count of ended downloads changed at will), as the meter's
// does; a record that has shrunk is taken afresh.
class RecordText {
 public:
  void Update(const MeterRecordData& record) {
    if (record.commands.size() < commands_ || record.methodLines.size() < methods_ ||
        record.transcript.size() < transcriptBytes_)
      *this = RecordText{};
    head_ = std::string(RecordHeader) + '\n';
    head_ += "id " + EscapeRecordValue(record.id) + '\n';
    head_ += "downloads-ended " + std::to_string(record.downloadsEnded) + '\n';
    head_ += "lines-before-last-end " + std::to_string(record.linesBeforeLastEnd) + '\n';
    for (; commands_ < record.commands.size(); ++commands_)
      commandLines_ += "command " + EscapeRecordValue(record.commands[commands_]) + '\n';
    for (; methods_ < record.methodLines.size(); ++methods_)
      methodLines_ += "method " + EscapeRecordValue(record.methodLines[methods_]) + '\n';
    transcript_ += EscapeRecordValue(std::string_view(record.transcript).substr(transcriptBytes_));
    transcriptBytes_ = record.transcript.size();
  }

  // In order; joined, they are FormatRecord of the record last given to Update.
  std::vector<std::string_view> Pieces() const {
    return {head_, commandLines_, methodLines_, "transcript ", transcript_, "\n"};
  }

 private:
  std::string head_;
  std::string commandLines_;
  std::string methodLines_;
  std::string transcript_;  // escaped, without its key and line end
  std::size_t commands_ = 0;
  std::size_t methods_ = 0;
  std::size_t transcriptBytes_ = 0;
};

// False when the text is not a record (no header line, a malformed line); `record` then holds
// what was read before the fault.
inline bool ParseRecord(std::string_view text, MeterRecordData& record) {
  record = MeterRecordData{};
  const std::size_t headerEnd = text.find('\n');
  if (headerEnd == std::string_view::npos || text.substr(0, headerEnd) != RecordHeader)
    return false;
  std::size_t start = headerEnd + 1;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return false;  // a record always ends with a whole line
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, space);
    std::string value;
    if (!UnescapeRecordValue(line.substr(space + 1), value)) return false;
    if (key == "id") {
      record.id = value;
    } else if (key == "downloads-ended") {
      record.downloadsEnded = std::atoi(value.c_str());
    } else if (key == "lines-before-last-end") {
      record.linesBeforeLastEnd = std::strtoul(value.c_str(), nullptr, 10);
    } else if (key == "command") {
      record.commands.push_back(value);
    } else if (key == "method") {
      record.methodLines.push_back(value);
    } else if (key == "transcript") {
      record.transcript = value;
    }
  }
  return true;
}

}  // namespace quendral_meter
