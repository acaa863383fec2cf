/*
 * Builds the text that details one step, from the port and the optional file position down to the
 * command sent and its outcome: the refused reply, or else how long the meter was silent.
 */
#include "texts/StepDetails.h"

#include "system/Trace.h"

namespace {

// "20 s" for whole seconds, "2500 ms" otherwise, as the search's outcomes say it.
std::string Duration(int ms) {
  // 20000 gives "20 s", and 0 gives "0 s".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string Quoted(const std::string& bytes) {
  return "\"" + platform::EscapeBytes(bytes) + "\"";
}

}  // namespace

std::string StepDetails(const TStepFacts& facts) {
  std::string text = "COM" + std::to_string(facts.port) + ": " + facts.device + "\n";
  // A lineNumber of zero or less leaves the file's line out.
  if (facts.lineNumber > 0) {
    text += "line " + std::to_string(facts.lineNumber) + " of " + std::to_string(facts.lineCount) +
            " of " + facts.file + ", version " + std::to_string(facts.version) + "\n";
  }
  text += "sent: " + Quoted(facts.command) + "\n";
  if (facts.refused) return text + "reply: " + Quoted(facts.reply);
  return text + "no reply: silent for " + Duration(facts.silentMs);
}
