/*
 * Turns the words after the program's name into an Options value. IsTerminalCommand checks the
 * first word, and ParseTerminalCommand walks the rest once from left to right. The first word it
 * can't accept ends the walk: Refuse returns what was read so far with the reason in refusal, so a
 * caller has to look there before using the other fields.
 */
#include "terminal/Options.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "main/CommandLine.h"

namespace terminal {

namespace {

std::string Folded(const std::string& text) {
  std::string folded;
  for (const char c : text) {
    if (c == ' ') continue;
    // The cast to unsigned char is needed, as toupper is undefined for negative values other than
    // EOF.
    folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return folded;
}

Options Refuse(Options options, const std::string& why) {
  options.refusal = why;
  return options;
}

// At most six digits, so the later stoi can't overflow: 999999 is the largest count, and -1 fails
// on its sign.
bool IsCount(const std::string& text) {
  return !text.empty() && text.size() <= 6 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsTerminalCommand(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return false;
  return std::strcmp(argv[1], "download") == 0 || std::strcmp(argv[1], "identify") == 0;
}

MeterKind ModelNamed(const std::string& name) {
  // "vuxa 50" becomes VUXA50 and so matches the meter ID; a name of spaces alone folds to nothing
  // and gives 0.
  const std::string wanted = Folded(name);
  if (wanted.empty()) return 0;
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind) {
    char display[MeterNameSize];
    if (wanted == Folded(MeterIdOf(kind)) || wanted == Folded(MeterNameOf(kind, display)))
      return kind;
  }
  return 0;
}

Options ParseTerminalCommand(int argc, const char* const* argv) {
  Options options;
  if (!IsTerminalCommand(argc, argv)) return Refuse(options, "no command given");
  const bool download = std::strcmp(argv[1], "download") == 0;
  options.command = download ? Command::Download : Command::Identify;
  const std::string command = argv[1];
  bool optionsEnded = false;
  for (int i = 2; i < argc && argv[i] != nullptr; ++i) {
    const std::string argument = argv[i];
    // A single - is taken as a folder, and so is any word after --.
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    // Takes the next word whatever it looks like and moves i past it, so in --model --json the
    // name is --json, which is then refused as no model's name.
    const auto value = [&](std::string& into) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) return false;
      into = argv[++i];
      return true;
    };
    if (!isOption) {
      if (!download) return Refuse(options, "identify takes no folder");
      if (!options.operands.empty()) return Refuse(options, "only one folder may be given");
      options.operands.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      // Help ends the walk at once; later words are not looked at, even wrong ones.
      options.command = Command::Help;
      return options;
    } else if (command_line::IsPortOption(argument)) {
      std::string refusal;
      if (!command_line::TakePortOption(argc, argv, i, options.ports, refusal))
        return Refuse(options, refusal);
    } else if (argument == "--json") {
      options.json = true;
    } else if (download && argument == "--model") {
      std::string name;
      if (!value(name)) return Refuse(options, "--model needs a model's name");
      options.model = ModelNamed(name);
      if (options.model == 0)
        return Refuse(options, "no model is named \"" + name +
                                   "\": VDK3, VDK11, VDKOMX, VUXA20, VUXA50 or VUXA300");
    } else if (download && argument == "--retries") {
      std::string count;
      if (!value(count) || !IsCount(count))
        return Refuse(options, "--retries needs a number of 0 or more");
      options.retries = std::stoi(count);
    } else if (download && argument == "--all") {
      options.all = true;
    } else {
      return Refuse(options, "unknown option " + argument + " for " + command);
    }
  }
  return options;
}

}  // namespace terminal
