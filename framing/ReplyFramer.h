#pragma once
// Framing of meter replies: a reply ends with the three bytes '>' CR LF in a row.
//
// Plain C++ with no platform part, so the rule can be exercised byte by byte on its own. The framer
// holds only the terminator progress (FrameState); the receive buffer, its position and the reply
// buffer belong to the caller, who guards them with one lock around each Take.
// Threads: one framer is used by one thread (the channel's receive thread).

#include <cstdint>

namespace serial {

constexpr int kReceiveBufferSize = 256;
constexpr int kReplyBufferSize = 256;

// How much of the terminator the latest bytes form.
enum FrameState : std::uint8_t {
  FrameNone = 0,      // the latest byte is no part of a terminator in progress
  FrameGt = 1,        // the latest byte is '>'
  FrameGtCr = 2,      // the latest two bytes are '>' CR
  FrameComplete = 3,  // '>' CR LF: the reply is complete
};

// The state after `byte` has been received in state `state`. A '>' always starts the terminator
// afresh; any other byte between its three breaks it.
FrameState NextFrameState(FrameState state, unsigned char byte);

class ReplyFramer {
 public:
  // Stores byte at receivePos, advancing it with the wrap of the receive buffer: after index 255
  // the next byte goes to index 0 again. When the byte completes a reply, copies the bytes from
  // index 0 up to receivePos into reply, NUL-terminated, sets receivePos to 0 and returns true.
  // A reply of n bytes therefore arrives whole when n <= 255, as the empty text when n is a
  // multiple of 256, and as its last n mod 256 bytes otherwise.
  bool Take(unsigned char byte, char (&receiveBuffer)[kReceiveBufferSize], std::int32_t& receivePos,
            char (&reply)[kReplyBufferSize]);

  FrameState State() const { return state_; }

 private:
  FrameState state_ = FrameNone;
};

}  // namespace serial
