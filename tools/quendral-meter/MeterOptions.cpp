/*
 * Turns the argument list into a MeterOptions and supplies the help text. ParseMeterOptions hands
 * each option to ParseOne, which draws the value, if the option has one, from the same
 * ArgumentReader, so the next option is read from behind it. Values are checked on the way in, and
 * the first bad one puts its reason in the error string and ends the parse, with the options
 * before it already stored. Given again, a plain option overwrites its earlier value, while the
 * repeatable ones add to their lists.
 */
#include "tools/quendral-meter/MeterOptions.h"

#include <strings.h>

#include <charconv>
#include <cstddef>

namespace quendral_meter {

namespace {

// One row per model: the name and the optional short alias are what --kind accepts, and idText is
// what the meter then reports and starts with as its ID.
struct KindName {
  const char* name;
  const char* alias;  // nullptr: none
  const char* idText;
};

// The identities a meter of each model reports; the generic meters name their family only.
constexpr KindName KindNames[] = {
    {"VDK3", nullptr, "VDK3"},
    {"VDK11", nullptr, "VDK11"},
    {"VDKOMX", nullptr, "VDKOMX"},
    {"VUXA20", nullptr, "VUXA20"},
    {"VUXA50", nullptr, "VUXA50"},
    {"VUXA300", nullptr, "VUXA300"},
    {"Photometer I", "PH1", "Photometer I"},
    {"Photometer II", "PH2", "Photometer II"},
    {"Photometer III", "PH3", "Photometer III"},
};

// Case is ignored, so "vdk3" and "ph1" both match. The result points at a string literal and needs
// no freeing; nullptr means that no row matched.
const char* IdTextOfKind(const std::string& name) {
  for (const KindName& kind : KindNames) {
    if (strcasecmp(name.c_str(), kind.name) == 0) return kind.idText;
    // The null test has to come first, since strcasecmp must not be given a null pointer.
    if (kind.alias && strcasecmp(name.c_str(), kind.alias) == 0) return kind.idText;
  }
  return nullptr;
}

// The whole text must be one decimal number: "12x" stops before the end, and an empty text or one
// too big for an int gives an error status. A number below the minimum is refused only after it
// has been stored, so value means nothing when the result is false.
bool ParseNumber(const std::string& text, int minimum, int& value) {
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, value);
  return status == std::errc() && stop == end && !text.empty() && value >= minimum;
}

// "A:B" with A at least 1 and B at least bMinimum.
bool ParsePair(const std::string& text, int bMinimum, int& a, int& b) {
  // Splits at the first colon. "3:2" gives 3 and 2; "3:2:1" leaves "2:1" for the second number,
  // which is refused at its colon, and "3:" is refused for its empty second half.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  return ParseNumber(text.substr(0, colon), 1, a) &&
         ParseNumber(text.substr(colon + 1), bMinimum, b);
}

// "\xNN" stands for the byte NN (hexadecimal, so "\x00" for NUL) and "\\" for a backslash;
// false for any other backslash.
bool UnescapeBytes(const std::string& text, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
      continue;
    }
    int value = 0;
    // An escape takes four characters, so the last digit at i + 3 must exist. The length test
    // stands first and keeps a backslash at the very end from reading past the text.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
    const char* first = text.data() + i + 2;
    const auto [stop, status] = std::from_chars(first, first + 2, value, 16);
    // Both digits must be used up: "\x4g" stops after the 4 and is refused.
    if (status != std::errc() || stop != first + 2) return false;
    bytes += static_cast<char>(value);
    // Three here and one from the loop step pass the whole escape: "\x41B" adds the byte 0x41 and
    // goes on at the B.
    i += 3;
  }
  return true;
}

// Walks the argument list; each option takes its value from the next argument.
class ArgumentReader {
 public:
  // Keeps references to both arguments, so the list and the error string must outlive the reader.
  ArgumentReader(const std::vector<std::string>& arguments, std::string& error)
      : arguments_(arguments), error_(error) {}

  bool Done() const { return next_ >= arguments_.size(); }
  // There is no bounds check here; callers must have seen Done() return false.
  const std::string& Take() { return arguments_[next_++]; }

  // The next argument is taken as it stands, even if it looks like an option: "--id-text --quiet"
  // makes "--quiet" the ID text.
  bool TakeValue(const std::string& option, std::string& value) {
    if (Done()) return Fail(option + " needs a value");
    value = Take();
    return true;
  }

  bool TakeNumber(const std::string& option, int minimum, int& value) {
    std::string text;
    if (!TakeValue(option, text)) return false;
    if (!ParseNumber(text, minimum, value))
      return Fail(option + " needs a whole number of at least " + std::to_string(minimum) +
                  ", not \"" + text + "\"");
    return true;
  }

  // The result is false every time, so that a caller can set the reason and give up in one return
  // statement.
  bool Fail(const std::string& reason) {
    error_ = reason;
    return false;
  }

 private:
  const std::vector<std::string>& arguments_;
  std::string& error_;
  std::size_t next_ = 0;
};

// Handles one option together with its value; false means that the reader has set the reason.
bool ParseOne(const std::string& option, ArgumentReader& reader, MeterOptions& options) {
  MeterSettings& meter = options.meter;
  TimingSettings& timing = options.timing;
  std::string text;
  if (option == "--help" || option == "-h") {
    // Only a flag is set and parsing goes on, so a bad option further along still fails the whole
    // command line.
    options.help = true;
    return true;
  }
  if (option == "--version" || option == "-V") {
    options.version = true;
    return true;
  }
  if (option == "--kind") {
    if (!reader.TakeValue(option, text)) return false;
    const char* idText = IdTextOfKind(text);
    if (!idText) return reader.Fail("unknown meter kind \"" + text + "\" (see --help)");
    meter.idText = idText;
    // An earlier --id-text may have emptied the suffix, so the default is put back. Of --kind and
    // --id-text the later one decides: "--id-text X --kind PH1" reports "Photometer I V3.10".
    meter.versionSuffix = MeterSettings{}.versionSuffix;
    return true;
  }
  if (option == "--id-text") {
    if (!reader.TakeValue(option, meter.idText)) return false;
    // Without this the meter would add the version to the text, and the answer would no longer be
    // exactly what was asked for.
    meter.versionSuffix.clear();
    return true;
  }
  // The minimum is 1 because 0 in this field means never; --flood-after and --exit-after follow
  // the same rule.
  if (option == "--silent-from") return reader.TakeNumber(option, 1, meter.silentFrom);
  if (option == "--no-reply-to") {
    int command = 0;
    if (!reader.TakeNumber(option, 1, command)) return false;
    meter.noReplyTo.push_back(command);
    return true;
  }
  if (option == "--extra-prompt") {
    ExtraPrompt prompt;
    if (!reader.TakeValue(option, text)) return false;
    // Without a colon the offset keeps its default: "4" means 10 ms after the reply to command 4,
    // and "4:0" means no gap at all.
    const bool parsed = text.find(':') == std::string::npos
                            ? ParseNumber(text, 1, prompt.command)
                            : ParsePair(text, 0, prompt.command, prompt.offsetMs);
    if (!parsed)
      return reader.Fail("--extra-prompt needs N or N:MS, N at least 1 and MS at least 0, not \"" +
                         text + "\"");
    meter.extraPrompts.push_back(prompt);
    return true;
  }
  if (option == "--reject") {
    Rejection rejection;
    if (!reader.TakeValue(option, text)) return false;
    if (!ParsePair(text, 1, rejection.line, rejection.times))
      return reader.Fail("--reject needs LINE:TIMES, both at least 1, not \"" + text + "\"");
    // "3:2" refuses the third line twice and takes it when it is sent a third time. Two entries
    // for one line add up, as the meter uses up the first and then the second.
    meter.rejections.push_back(rejection);
    return true;
  }
  if (option == "--late") {
    LateReply late;
    if (!reader.TakeValue(option, text)) return false;
    if (!ParsePair(text, 0, late.command, late.delayMs))
      return reader.Fail("--late needs N:MS, N at least 1 and MS at least 0, not \"" + text + "\"");
    // If a command is named twice, both entries are kept and the meter goes by the later one. A
    // delay of 0 is a real value here, as the meter marks the usual delay with -1.
    meter.lateReplies.push_back(late);
    return true;
  }
  if (option == "--invalid") return reader.TakeNumber(option, 0, meter.invalidTimes);
  if (option == "--reject-text") {
    if (!reader.TakeValue(option, text)) return false;
    // The target is cleared first, so the given text replaces the default rather than adding to
    // it. An empty text is accepted, and the refusal is then just the reply terminator.
    if (!UnescapeBytes(text, meter.rejectText))
      return reader.Fail("--reject-text takes \\xNN and \\\\ only, not \"" + text + "\"");
    return true;
  }
  if (option == "--invalid-text") {
    std::string text;
    if (!reader.TakeValue(option, text)) return false;
    if (!UnescapeBytes(text, meter.invalidText))
      return reader.Fail("--invalid-text takes \\xNN and \\\\ only, not \"" + text + "\"");
    return true;
  }
  if (option == "--flood-after") return reader.TakeNumber(option, 1, options.floodAfter);
  // This is a minimum length and cuts nothing off. "VDK3 V3.10" has 10 bytes, so 16 adds six dots,
  // and the terminator's three bytes come on top.
  if (option == "--long-reply") return reader.TakeNumber(option, 0, meter.longReply);
  // The meter checks this before anything else about a command, so it wins over a refusal, a late
  // reply or silence set for the same one.
  if (option == "--exit-after") return reader.TakeNumber(option, 1, meter.exitAfter);
  if (option == "--delay") return reader.TakeNumber(option, 0, timing.delayMs);
  if (option == "--split") {
    timing.split = true;
    return true;
  }
  if (option == "--pace") {
    timing.pace = true;
    return true;
  }
  if (option == "--pace-input") {
    options.input.pace = true;
    return true;
  }
  // Paths are stored unopened and unchecked, so a bad one does not fail the parse.
  if (option == "--timing") return reader.TakeValue(option, options.timingPath);
  if (option == "--link") return reader.TakeValue(option, options.linkPath);
  if (option == "--record") return reader.TakeValue(option, options.recordPath);
  if (option == "--quiet") {
    options.quiet = true;
    return true;
  }
  // A stray word ends up here too, such as the "yes" in "--quiet yes", since flags take no value.
  return reader.Fail("unknown option \"" + option + "\" (see --help)");
}

}  // namespace

bool ParseMeterOptions(const std::vector<std::string>& arguments, MeterOptions& options,
                       std::string& error) {
  // Starts from the defaults, so that nothing from an earlier parse, above all its lists, carries
  // over.
  options = MeterOptions{};
  ArgumentReader reader(arguments, error);
  while (!reader.Done()) {
    const std::string option = reader.Take();
    if (!ParseOne(option, reader, options)) return false;
  }
  return true;
}

// The defaults quoted in this text, such as "E12 syntax", "ERR INVALID", " V3.10" and the 10 ms,
// are typed in by hand. A change to them in MeterSettings or ExtraPrompt has to be repeated here.
// programName must not be null.
std::string MeterUsageText(const char* programName) {
  std::string text = "Usage: ";
  text += programName;
  text +=
      " [options]\n"
      "Plays a photometer on a new pseudo-terminal and prints the terminal's path as the first\n"
      "line on standard output. Commands end with CR; every reply ends with '>' CR LF.\n"
      "Commands are counted from 1 over the whole run; method-data lines from 1 as they are "
      "taken.\n\n"
      "  --kind KIND          meter to play: VDK3 (default), VDK11, VDKOMX, VUXA20, VUXA50,\n"
      "                       VUXA300, \"Photometer I\"|PH1, \"Photometer II\"|PH2,\n"
      "                       \"Photometer III\"|PH3; MAID is answered with it and \" V3.10\"\n"
      "  --id-text TEXT       answer MAID with exactly TEXT (an unknown device)\n"
      "  --silent-from N      no reply from the N-th command on\n"
      "  --no-reply-to N      no reply to the N-th command (may be repeated)\n"
      "  --reject K:TIMES     refuse the K-th method-data line TIMES times, then take it\n"
      "                       (may be repeated)\n"
      "  --reject-text TEXT   the text a refused line is answered with (default \"E12 syntax\");\n"
      "                       \\xNN is the byte NN, \\\\ a backslash\n"
      "  --invalid TIMES      refuse the first TIMES meter-ID commands\n"
      "  --invalid-text TEXT  the refusal's text (default \"ERR INVALID\"); \\xNN is the byte NN\n"
      "                       (\\x00 a NUL), \\\\ a backslash\n"
      "  --delay MS           wait MS milliseconds before each reply\n"
      "  --late N:MS          reply to the N-th command MS milliseconds after it instead\n"
      "                       (may be repeated); later replies wait until it is out\n"
      "  --extra-prompt N[:MS]  after the reply to the N-th command, send one more, unasked:\n"
      "                       \"0 READY\", MS (default 10) milliseconds after that reply is\n"
      "                       out; the next reply waits behind it (may be repeated)\n"
      "  --split              send each reply in two bursts, CR LF 50 ms after the rest\n"
      "  --pace               send at the speed of 4800 baud (about 2.08 ms per byte)\n"
      "  --pace-input         take the program's bytes at the speed of 4800 baud too\n"
      "  --long-reply N       pad the reply to MAID with '.' to N bytes before '>' CR LF\n"
      "  --exit-after N       exit, closing the terminal, when the N-th command arrives,\n"
      "                       without answering it (a meter unplugged)\n"
      "  --flood-after N      once the N-th command is answered, send \">\\r\\n\" without end,\n"
      "                       as fast as the line takes it (other replies still go out)\n"
      "  --link PATH          make a symbolic link PATH to the terminal; removed at exit\n"
      "  --record FILE        keep FILE up to date with what was received\n"
      "  --timing FILE        append to FILE, for each command, the CLOCK_MONOTONIC times\n"
      "                       (ns) of its first byte received and its reply's last byte\n"
      "                       written; each line is there once the next command has come\n"
      "                       or the meter has stopped\n"
      "  --quiet              no log of the exchange on standard error\n"
      "  -h, --help           this text\n"
      "  -V, --version        the version\n";
  return text;
}

}  // namespace quendral_meter
