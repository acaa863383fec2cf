// Any byte stream from a serial line through the reply framing, checked against a plain model of
// the rule: a reply ends with '>' CR LF; the reply handed out is every byte since the last reset,
// whole up to 255 bytes, empty for a multiple of 256, else its last n mod 256 bytes.
//
// Input: the bytes as they arrive. A byte 0xFF followed by one more byte is also used, half of the
// time, as a reset of the reply in progress (what clearing the reply does between commands).

#include <cstdint>
#include <cstring>
#include <string>

#include "framing/ReplyFramer.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string ExpectedReply(const std::string& sinceReset) {
  const std::size_t n = sinceReset.size();
  if (n <= 255) return sinceReset;
  return sinceReset.substr(n - n % 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  serial::ReplyFramer framer;
  char receiveBuffer[serial::kReceiveBufferSize] = {};
  char reply[serial::kReplyBufferSize] = {};
  std::int32_t receivePos = 0;
  std::string sinceReset;
  int modelState = 0;

  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size && (data[i + 1] & 1)) {
      ++i;
      receivePos = 0;
      sinceReset.clear();
      continue;
    }
    const unsigned char byte = data[i];
    sinceReset += static_cast<char>(byte);
    modelState = byte == '>' ? 1 : (modelState == 1 && byte == '\r') ? 2
                                  : (modelState == 2 && byte == '\n') ? 3 : 0;

    const bool complete = framer.Take(byte, receiveBuffer, receivePos, reply);
    Check(receivePos >= 0 && receivePos < serial::kReceiveBufferSize);
    Check(complete == (modelState == 3));
    if (!complete) continue;

    Check(std::memchr(reply, '\0', sizeof reply) != nullptr);
    const std::string expected = ExpectedReply(sinceReset);
    // The reply is a text: it ends at its first NUL, as the handlers read it.
    const std::string expectedText = expected.substr(0, expected.find('\0'));
    Check(expectedText == reply);
    Check(receivePos == 0);
    sinceReset.clear();
    modelState = 0;
  }
  return 0;
}
