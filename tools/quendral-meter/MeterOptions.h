#pragma once
// The command line of the meter imitation: which meter it plays, which faults it shows on
// request, how its replies are timed, and where it leaves its terminal link and its record.
// Plain data and one parser; any thread.

#include <string>
#include <vector>

namespace quendral_meter {

// The K-th method-data line the meter takes (1-based) is refused `times` times before it is taken.
struct Rejection {
  int line = 0;
  int times = 0;
};

// The reply to the N-th command (1-based) goes out `delayMs` after the command instead of after
// the usual delay: a meter that answers, but late.
struct LateReply {
  int command = 0;
  int delayMs = 0;
};

// One unasked prompt, `offsetMs` after the reply to the N-th command (1-based) is out.
struct ExtraPrompt {
  int command = 0;
  int offsetMs = 10;
};

// How the meter answers; what the Meter class needs.
struct MeterSettings {
  std::string idText = "VDK3";           // what it reports to "MAID\r" first, and its meter ID
  std::string versionSuffix = " V3.10";  // follows the ID in the reply to "MAID\r"
  int silentFrom = 0;                    // no reply from this command on (1-based); 0: never
  std::vector<int> noReplyTo;            // no reply to these commands (1-based)
  std::vector<Rejection> rejections;
  std::string rejectText = "E12 syntax";  // what a refused method-data line is answered with
  int invalidTimes = 0;  // refuse this many meter-ID commands, then accept
  std::string invalidText = "ERR INVALID";
  int longReply = 0;  // pad the reply to "MAID\r" to this many bytes
  int exitAfter = 0;  // unplugged when this command arrives (1-based); 0: never
  std::vector<LateReply> lateReplies;
  std::vector<ExtraPrompt> extraPrompts;  // unasked prompts after the replies to these commands
};

// How the reply bytes go out on the line; what the reply schedule needs.
struct TimingSettings {
  int delayMs = 0;     // before the first byte of each reply
  bool split = false;  // each reply in two bursts with a pause between
  bool pace = false;   // one byte per character time at 4800 baud, 8N1
};

// How fast the meter takes the program's bytes off the line. The pseudo-terminal hands a whole
// write over at once; a real 4800 baud line brings one byte per character time.
struct InputSettings {
  bool pace = false;
};

struct MeterOptions {
  MeterSettings meter;
  TimingSettings timing;
  InputSettings input;
  std::string linkPath;    // a symbolic link to the terminal, made at start, removed at exit
  std::string recordPath;  // where the record is written; empty: no record
  std::string timingPath;  // where each command's timing is appended; empty: nowhere
  bool quiet = false;      // no log of the exchange on standard error
  int floodAfter = 0;      // once this command is answered, ">\r\n" without end; 0: never
  bool help = false;
  bool version = false;
};

// Reads the arguments after the program name. False with a one-line reason in `error` when an
// option is unknown, lacks its value or has a value out of range.
bool ParseMeterOptions(const std::vector<std::string>& arguments, MeterOptions& options,
                       std::string& error);

// One line per option, for --help.
std::string MeterUsageText(const char* programName);

}  // namespace quendral_meter
