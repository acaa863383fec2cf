#include "tools/quendral-meter/Meter.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace quendral_meter {

namespace {

constexpr std::string_view SetMaidPrefix = "%!?SET_MAID ";
constexpr std::string_view MaidPrefix = "MAID ";

std::string Terminated(std::string text) {
  text += ReplyTerminator;
  return text;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// The ID in "%!?SET_MAID <id>\r" or "MAID <id>\r"; false for any other command.
bool IdOfIdCommand(const std::string& command, std::string& id) {
  for (const std::string_view prefix : {SetMaidPrefix, MaidPrefix}) {
    if (StartsWith(command, prefix)) {
      id = command.substr(prefix.size(), command.size() - prefix.size() - 1);
      return true;
    }
  }
  return false;
}

}  // namespace

Meter::Meter(MeterSettings settings)
    : settings_(std::move(settings)), refusalsLeft_(settings_.invalidTimes) {
  record_.id = settings_.idText;
  for (const Rejection& rejection : settings_.rejections)
    rejectionsLeft_.push_back(rejection.times);
}

std::vector<Response> Meter::Receive(std::string_view bytes) {
  std::vector<Response> responses;
  for (const char byte : bytes) {
    if (unplugged_) break;
    record_.transcript += byte;
    // The program's commands carry no LF; one straight after a CR is a line end of a terminal
    // program typing at the meter, not part of the next command.
    if (byte == '\n' && pending_.empty()) continue;
    pending_ += byte;
    if (byte != '\r') continue;
    std::string command;
    command.swap(pending_);
    responses.push_back(Answer(command));
  }
  return responses;
}

Response Meter::Answer(const std::string& command) {
  Response response;
  response.command = command;
  record_.commands.push_back(command);
  const int number = static_cast<int>(record_.commands.size());
  if (settings_.exitAfter == number) {
    unplugged_ = true;
    response.unplug = true;
    return response;
  }
  if (command == "%!?PRF_ENDE\r") {
    ++record_.downloadsEnded;
    record_.linesBeforeLastEnd = record_.methodLines.size();
    return response;
  }
  if (!AnswersCommand(number)) return response;
  for (const LateReply& late : settings_.lateReplies)
    if (late.command == number) response.delayMs = late.delayMs;

  std::string id;
  if (command == "Hallo\r") {
    response.reply = Terminated("Hallo");
  } else if (command == "CLOC\r") {
    response.reply = Terminated("CLOC OK");
  } else if (command == "MAID\r") {
    response.reply = IdentityReply();
  } else if (IdOfIdCommand(command, id)) {
    response.reply = IdCommandReply(id);
  } else {
    response.reply = MethodLineReply(command);
  }
  for (const ExtraPrompt& prompt : settings_.extraPrompts) {
    if (prompt.command != number) continue;
    response.extra = ExtraPromptText;
    response.extraOffsetMs = prompt.offsetMs;
  }
  return response;
}

bool Meter::AnswersCommand(int number) const {
  if (settings_.silentFrom > 0 && number >= settings_.silentFrom) return false;
  const std::vector<int>& muted = settings_.noReplyTo;
  return std::find(muted.begin(), muted.end(), number) == muted.end();
}

std::string Meter::IdentityReply() const {
  std::string text = record_.id + settings_.versionSuffix;
  const auto wanted = static_cast<std::size_t>(settings_.longReply);
  if (text.size() < wanted) text.append(wanted - text.size(), '.');
  return Terminated(std::move(text));
}

std::string Meter::IdCommandReply(const std::string& id) {
  if (refusalsLeft_ > 0) {
    --refusalsLeft_;
    return Terminated(settings_.invalidText);
  }
  record_.id = id;
  return Terminated("OK");
}

std::string Meter::MethodLineReply(const std::string& line) {
  // A refusal is tied to the position the line would take in the download under way (one
  // abandoned by "%!?PRF_ENDE\r" is over), so a resent line meets it again until its refusals
  // are used up.
  const int position =
      static_cast<int>(record_.methodLines.size() - record_.linesBeforeLastEnd) + 1;
  for (std::size_t i = 0; i < settings_.rejections.size(); ++i) {
    if (settings_.rejections[i].line == position && rejectionsLeft_[i] > 0) {
      --rejectionsLeft_[i];
      return Terminated(settings_.rejectText);
    }
  }
  record_.methodLines.push_back(line);
  return Terminated("0 OK");
}

}  // namespace quendral_meter
