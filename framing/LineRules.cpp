/*
 * Pure arithmetic on the caller's times, so EndsAt must be asked again after new traffic.
 */
#include "framing/LineRules.h"

#include <algorithm>

namespace serial {

LineTime AnswerPossibleAt(LineTime sentAt, std::int32_t queued, std::int32_t written) {
  if (queued <= 0) return LineTime::min();
  // Older bytes may still be queued: 6 queued, 4 written gives 12.5 ms.
  return sentAt + CharacterTime * std::max(queued, written);
}

LineTime QuietLineWait::QuietAt(LineTime lastSentAt, LineTime lastByteAt) const {
  // Without fromNow the clock's epoch stands in, which later traffic outweighs.
  return std::max({lastSentAt, lastByteAt, fromNow ? since : LineTime{}}) + quiet;
}

LineTime QuietLineWait::EndsAt(LineTime lastSentAt, LineTime lastByteAt) const {
  return std::min(QuietAt(lastSentAt, lastByteAt), since + limit);
}

}  // namespace serial
