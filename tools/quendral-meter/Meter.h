#pragma once
// The photometer itself, without a line: it takes the bytes that arrive, cuts them into commands
// at each CR, decides each reply (with the faults it was asked to show) and keeps the record of
// what it received. The terminal, the timing of the reply bytes and the record file are the
// caller's.
//
// One thread only (the imitation's wait loop, or a test).
//
// A command the meter does not answer (--silent-from, --no-reply-to) is not acted on: no line is
// taken, no ID stored. "%!?PRF_ENDE\r" is the exception: the program never waits for an answer to
// it, so it is counted whenever it arrives, and it gets no reply either, so that no stray reply is
// left on a port the program is closing.

#include <string>
#include <string_view>
#include <vector>

#include "tools/quendral-meter/MeterOptions.h"
#include "tools/quendral-meter/RecordFormat.h"

namespace quendral_meter {

constexpr std::string_view ReplyTerminator = ">\r\n";

// What the meter does about one command.
struct Response {
  std::string command;  // as received, with its CR
  std::string reply;    // ends with the terminator; empty when the meter stays silent
  bool unplug = false;  // the meter goes away now, answering nothing more
  int delayMs = -1;     // before the reply goes out; -1: the usual delay
  std::string extra;    // an unasked prompt that follows the reply, extraOffsetMs after it is out
  int extraOffsetMs = 0;
};

constexpr std::string_view ExtraPromptText = "0 READY>\r\n";

class Meter {
 public:
  explicit Meter(MeterSettings settings);

  // Bytes as they come off the line, in any pieces. Returns one response per command they
  // complete, in order. Once a response says unplug, later bytes are ignored.
  std::vector<Response> Receive(std::string_view bytes);

  const MeterRecordData& Record() const { return record_; }
  bool Unplugged() const { return unplugged_; }
  // Some bytes of a command have come and its CR has not.
  bool CommandInProgress() const { return !pending_.empty(); }

 private:
  Response Answer(const std::string& command);
  bool AnswersCommand(int number) const;
  std::string IdentityReply() const;
  std::string IdCommandReply(const std::string& id);
  std::string MethodLineReply(const std::string& line);

  MeterSettings settings_;
  MeterRecordData record_;
  std::string pending_;  // bytes of the command not yet closed by CR
  int refusalsLeft_;
  std::vector<int> rejectionsLeft_;  // parallel to settings_.rejections
  bool unplugged_ = false;
};

}  // namespace quendral_meter
