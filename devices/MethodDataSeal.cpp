/*
 * Computes the two check bytes that tie a method data file to its name, judges files against them
 * and appends them. CheckContent is the centre: CheckFile hands it what it read, SealFile asks it
 * whether a file needs sealing, and DescribeCheck turns its result into one line of text. Nothing
 * is kept between calls, and only SealFile writes.
 */
#include "devices/MethodDataSeal.h"

#include <cstdio>

#include "devices/Devices.h"
#include "system/FileServices.h"
#include "system/SystemError.h"

namespace seal {

namespace {

std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::array<char, 2> CheckBytes(const std::string& path, const std::string& content) {
  // Two zero bytes after the stream leave in the register the bytes that, in their place, leave 0.
  std::uint16_t reg = CheckRegister(path.c_str(), content.data(), content.size());
  reg = Crc16Update(reg, 0);
  reg = Crc16Update(reg, 0);
  // High byte first: a register of 0x1A2B gives 0x1A, then 0x2B. CheckContent joins them in the
  // same order.
  return {static_cast<char>(reg >> 8), static_cast<char>(reg & 0xFF)};
}

std::string Sealed(const std::string& path, const std::string& content) {
  std::array<char, 2> check = CheckBytes(path, content);
  return content + std::string(check.data(), check.size());
}

CheckResult CheckContent(const std::string& path, const std::string& bytes) {
  CheckResult result;
  result.lines = CountLinePairs(bytes.data(), bytes.size());
  result.version = VersionOfPath(path.c_str());

  // Asked before the length, so a stream that checks to 0 is never called too short.
  if (CheckRegister(path.c_str(), bytes.data(), bytes.size()) == 0) {
    result.state = LinesSendable(bytes.data(), bytes.size(), result.lines) ? CheckState::Valid
                                                                         : CheckState::Unsendable;
    return result;
  }
  if (bytes.size() < 2) {
    result.state = CheckState::TooShort;
    return result;
  }
  // At least two bytes are certain here, so the subtraction cannot wrap. Of 100 bytes, the first
  // 98 are content.
  std::size_t body = bytes.size() - 2;
  std::array<char, 2> expected = CheckBytes(path, bytes.substr(0, body));
  // Where char is signed, 0x9C would widen to a negative int and swamp the high byte in the OR;
  // through uint8_t, 0x1A and 0x9C give 0x1A9C.
  result.expected = static_cast<std::uint16_t>((static_cast<std::uint8_t>(expected[0]) << 8) |
                                               static_cast<std::uint8_t>(expected[1]));
  result.stored = static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[body]) << 8) |
                                             static_cast<std::uint8_t>(bytes[body + 1]));
  result.state = CheckState::CheckFailed;
  return result;
}

CheckResult CheckFile(const std::string& path) {
  std::string bytes;
  int error = 0;
  if (!platform::ReadWholeFile(path.c_str(), bytes, &error)) {
    CheckResult result;
    result.state = CheckState::Unreadable;
    // An error of 0 is passed on as it is: DescribeCheck words it as a file shorter than its
    // length.
    result.error = error;
    return result;
  }
  return CheckContent(path, bytes);
}

std::string DescribeCheck(const std::string& path, const CheckResult& result) {
  switch (result.state) {
    case CheckState::Valid:
      return "OK " + path + ": " + std::to_string(result.lines) + " lines, version " +
             std::to_string(result.version);
    case CheckState::Unreadable:
      return "FAIL " + path + ": cannot be read: " +
             (result.error ? platform::SystemErrorText(result.error)
                           : std::string("shorter than its length"));
    case CheckState::TooShort:
      return "FAIL " + path + ": too short to hold its two check bytes";
    case CheckState::CheckFailed:
      return "FAIL " + path + ": check bytes " + Hex16(result.stored) + ", expected " +
             Hex16(result.expected) + " (content changed, or renamed after sealing)";
    case CheckState::Unsendable:
      return "FAIL " + path + ": check bytes right, but " +
             (result.lines == 0 ? std::string("it holds no line ending in CR LF")
                                : std::string("a line holds a 0 byte")) +
             ", so it cannot be sent to a meter";
  }
  return "FAIL " + path;
}

SealResult SealFile(const std::string& path, bool force) {
  SealResult result;
  std::string content;
  if (!platform::ReadWholeFile(path.c_str(), content, &result.error)) {
    result.state = SealState::Unreadable;
    return result;
  }
  // A file whose check bytes are right is sealed already, whether or not its lines can be sent.
  const CheckState state = CheckContent(path, content).state;
  if (!force && (state == CheckState::Valid || state == CheckState::Unsendable)) {
    result.state = SealState::AlreadySealed;
    return result;
  }
  // Nothing in the file is removed: check bytes that no longer match stay as content before the
  // new pair. Forced on a file that passes, the register is already 0, so the pair added is 0, 0.
  std::array<char, 2> check = CheckBytes(path, content);
  if (!platform::AppendToFile(path.c_str(), check.data(), check.size(), &result.error)) {
    result.state = SealState::WriteFailed;
    return result;
  }
  result.state = SealState::Sealed;
  return result;
}

}  // namespace seal
