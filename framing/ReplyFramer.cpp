#include "framing/ReplyFramer.h"

#include <cstring>

namespace serial {

namespace {
constexpr unsigned char kGt = '>';
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
}  // namespace

FrameState NextFrameState(FrameState state, unsigned char byte) {
  if (byte == kGt) return FrameGt;
  if (byte == kCr && state == FrameGt) return FrameGtCr;
  if (byte == kLf && state == FrameGtCr) return FrameComplete;
  return FrameNone;
}

bool ReplyFramer::Take(unsigned char byte, char (&receiveBuffer)[kReceiveBufferSize],
                       std::int32_t& receivePos, char (&reply)[kReplyBufferSize]) {
  // A position outside the buffer can only come from a caller's fault; start over rather than
  // write outside it.
  if (receivePos < 0 || receivePos >= kReceiveBufferSize) receivePos = 0;
  receiveBuffer[receivePos] = static_cast<char>(byte);
  receivePos = (receivePos + 1) % kReceiveBufferSize;
  state_ = NextFrameState(state_, byte);
  if (state_ != FrameComplete) return false;

  std::memcpy(reply, receiveBuffer, static_cast<std::size_t>(receivePos));
  reply[receivePos] = '\0';
  receivePos = 0;
  state_ = FrameNone;
  return true;
}

}  // namespace serial
