#include "framing/ReplyHandOff.h"

namespace serial {

ReplyHandOff::Taken ReplyHandOff::Take(unsigned char byte, Time at) {
  Taken taken;
  lastByteAt_ = at;
  ++bytesReceived_;
  const std::int32_t before = receivePos_;
  if (lengthInProgress_ == 0) begunAt_ = at;
  if (headInProgress_.size() < kHeadSize) headInProgress_ += static_cast<char>(byte);
  ++lengthInProgress_;
  // Behind a reply not yet taken, a reply is framed only to be dropped.
  const bool behind = fresh_;
  taken.complete = framer_.Take(byte, receive_, receivePos_, behind ? dropped_ : reply_);
  if (!taken.complete) return taken;
  if (behind) {
    ++dropped_count_;
  } else {
    framedBegunAt_ = begunAt_;
    framedCut_ = cut_;
    replyLength_ = (before + 1) % kReceiveBufferSize;
    head_.swap(headInProgress_);
    length_ = lengthInProgress_;
    fresh_ = true;
    taken.post = !posted_;
    posted_ = true;
  }
  headInProgress_.clear();
  lengthInProgress_ = 0;
  cut_ = false;
  return taken;
}

void ReplyHandOff::Forget() {
  receivePos_ = 0;
  reply_[0] = '\0';
  replyLength_ = 0;
  head_.clear();
  length_ = 0;
  headInProgress_.clear();
  lengthInProgress_ = 0;
  fresh_ = false;
}

void ReplyHandOff::Clear() {
  // Bytes of a reply under way: whatever completes it next began before this clear. A reply
  // framed and not yet handed over came behind the one last taken.
  if (lengthInProgress_ > 0) cut_ = true;
  if (fresh_) ++cleared_count_;
  Forget();
}

void ReplyHandOff::Discard() {
  Forget();
  cut_ = false;
  cleared_count_ = 0;
  // A '>' of the abandoned reply must not let the next reply's first CR LF end it.
  framer_ = ReplyFramer();
}

void ReplyHandOff::Restart() {
  receivePos_ = 0;
  headInProgress_.clear();
  lengthInProgress_ = 0;
  cut_ = false;
  framer_ = ReplyFramer();
}

ReplyHandOff::Delivery ReplyHandOff::Deliver() {
  Delivery delivery;
  posted_ = false;
  delivery.begunAt = framedBegunAt_;
  delivery.fresh = fresh_;
  delivery.cut = framedCut_;
  fresh_ = false;
  // The replies dropped so far are counted with the next reply handed over.
  if (delivery.fresh) {
    delivery.replaced = dropped_count_ + cleared_count_;
    dropped_count_ = 0;
    cleared_count_ = 0;
  }
  return delivery;
}

}  // namespace serial
