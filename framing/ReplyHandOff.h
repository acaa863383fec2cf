#pragma once
// The channel's reply state and its hand-off rule, as plain C++: the receive buffer and its
// framing (ReplyFramer, with the wrap of the receive buffer), the last complete reply, and which
// replies are handed over. TCommWin holds one under its ReplyLock and calls it from both of its
// threads; the simulator holds one in virtual time. Times are the caller's: Take is told when
// each byte came.
//
// The rule: at most one delivery is on its way at a time (Take says when to post one), and it
// hands over the first reply framed since the last delivery or Clear; replies framed behind it
// before it is delivered are dropped and counted (the first complete reply after a command is its
// answer: a refusal must not be replaced by a prompt behind it). A reply framed before the latest
// Clear is stale when its delivery comes. The reply handed over is a value: its head, the first
// bytes that came (at most kHeadSize), and its whole length, so that a reply longer than
// the receive buffer is judged by how it began, never by a wrapped tail.
//
// Threads: none of its own; the owner serialises every call (TCommWin: under ReplyLock).

#include <chrono>
#include <cstdint>
#include <string>

#include "framing/ReplyFramer.h"

namespace serial {

class ReplyHandOff {
 public:
  using Time = std::chrono::steady_clock::time_point;

  struct Taken {
    bool complete = false;  // the byte completed a reply
    bool post = false;      // ...and a delivery must be posted for it now
  };
  // The longest head of a reply that is handed over.
  static constexpr std::size_t kHeadSize = kReplyBufferSize - 1;

  // One byte that arrived at `at`.
  Taken Take(unsigned char byte, Time at);

  // Forgets the reply in progress and the last complete one; the terminator progress is kept.
  // A reply framed before and not yet delivered is stale when its delivery comes, and counted
  // with the next reply handed over.
  void Clear();
  // Clear, and the terminator progress forgotten too: nothing received so far frames anything,
  // and the replies a Clear forgot are counted no more.
  void Discard();
  // A new receiver begins: the receive position, the reply in progress and the terminator
  // progress start over.
  void Restart();

  struct Delivery {
    bool fresh = false;  // a reply framed since the last Clear: hand it over
    // Of a fresh one: the replies dropped since the last reply handed over, framed behind an
    // undelivered one or framed and then forgotten by a Clear.
    std::uint64_t replaced = 0;
    Time begunAt{};              // when its first byte came
    // It was on its way when Clear came, and only its end was framed: a reply to no command of
    // the caller's.
    bool cut = false;
  };
  // The posted delivery has come.
  Delivery Deliver();

  // The last complete reply as the receive buffer framed it (wrapped, NUL-terminated), with
  // every byte of that, NUL bytes included.
  const char* Reply() const { return reply_; }
  std::string ReplyBytes() const { return std::string(reply_, static_cast<std::size_t>(replyLength_)); }
  // A delivery has been posted for the last complete reply and not yet taken by Deliver.
  bool DeliveryPosted() const { return posted_; }
  // The first bytes of the last complete reply (at most kHeadSize), and its whole length.
  const std::string& Head() const { return head_; }
  std::uint64_t Length() const { return length_; }

  Time LastByteAt() const { return lastByteAt_; }
  std::uint64_t BytesReceived() const { return bytesReceived_; }

 private:
  void Forget();

  char receive_[kReceiveBufferSize] = {};
  std::int32_t receivePos_ = 0;
  char reply_[kReplyBufferSize] = {};
  std::int32_t replyLength_ = 0;
  char dropped_[kReplyBufferSize] = {};
  ReplyFramer framer_;
  // The reply in progress: its head and length, and when it began.
  std::string headInProgress_;
  std::uint64_t lengthInProgress_ = 0;
  Time begunAt_{};
  // The last complete reply's.
  std::string head_;
  std::uint64_t length_ = 0;
  Time framedBegunAt_{};
  bool cut_ = false;         // a reply was in progress at a Clear since it began
  bool framedCut_ = false;   // the last complete reply is the end of such a one
  bool posted_ = false;
  bool fresh_ = false;
  std::uint64_t dropped_count_ = 0;  // framed behind an undelivered reply
  std::uint64_t cleared_count_ = 0;  // framed, then forgotten by a Clear before delivery
  Time lastByteAt_{};
  std::uint64_t bytesReceived_ = 0;
};

}  // namespace serial
