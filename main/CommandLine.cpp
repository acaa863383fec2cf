/*
 * Turns the program's arguments into one Parsed value and builds the texts that answer the
 * information options. Parsing goes left to right and acts on nothing: it files each argument as
 * an operand, a toolkit argument or a request, or stops at the first one it must refuse. The text
 * functions return strings and print nothing, so the caller picks the stream and the exit status.
 * The record file and the serial ports are looked at afresh on each call.
 */
#include "main/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/Devices.h"
#include "main/DownloadRecord.h"
#include "packaging/Version.h"
#include "platform/PortAccess.h"
#include "platform/RecordFile.h"
#include "platform/SystemError.h"
#include "platform/Trace.h"

namespace command_line {

namespace {

// The toolkit's own options that a desktop or a user may give any Qt program; the first ones
// take the next argument as their value.
struct ToolkitOption {
  // Compared as a whole, leading dash included, so "-platform=xcb" does not match "-platform".
  const char* name;
  bool takesValue;
};
constexpr ToolkitOption ToolkitOptions[] = {
    {"-platform", true},  {"-platformpluginpath", true}, {"-platformtheme", true},
    {"-plugin", true},    {"-qwindowgeometry", true},    {"-qwindowicon", true},
    {"-qwindowtitle", true}, {"-display", true},         {"-style", true},
    {"-stylesheet", true},   {"-session", true},         {"-reverse", false},
    {"-widgetcount", false},
};

const ToolkitOption* FindToolkitOption(const std::string& argument) {
  for (const ToolkitOption& option : ToolkitOptions) {
    if (argument == option.name) return &option;
  }
  return nullptr;
}

// At most nine digits keep the value at 999999999 or below, which fits an unsigned long, so
// std::stoul in ParseCommandLine cannot throw. A sign, a space or an empty text is no count.
bool IsCount(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Starts from a fresh Parsed, so operands and requests gathered before the fault are dropped.
Parsed Refuse(const std::string& line) {
  Parsed parsed;
  parsed.request = Request::Refused;
  parsed.refusal = line;
  return parsed;
}

// Window doubles as "not a request": no option asks for it, and ParseCommandLine then tries its
// later branches.
Request RequestOf(const std::string& argument) {
  if (argument == "-h" || argument == "--help") return Request::Help;
  if (argument == "-V" || argument == "--version") return Request::Version;
  if (argument == "--list-ports") return Request::ListPorts;
  if (argument == "--history") return Request::History;
  return Request::Window;
}

}  // namespace

// A refusal wins even over an earlier request: "--help --bogus" is refused, since the walk goes on
// after a request is noted.
Parsed ParseCommandLine(int argc, const char* const* argv) {
  Parsed parsed;
  bool optionsEnded = false;
  bool requested = false;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string argument = argv[i];
    // A lone "-" and an empty argument are operands. After "--" everything is one, so "-- -h"
    // passes -h on as an operand.
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      parsed.operands.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (const ToolkitOption* option = FindToolkitOption(argument)) {
      parsed.toolkitArguments.push_back(argument);
      if (!option->takesValue) continue;
      // The value is taken unseen, so "-style --help" hands --help to the toolkit and asks for no
      // help. Without this check an option at the end would build a std::string from the null that
      // ends argv.
      if (i + 1 >= argc || argv[i + 1] == nullptr) return Refuse("option " + argument + " needs a value");
      parsed.toolkitArguments.emplace_back(argv[++i]);
    } else if (const Request request = RequestOf(argument); request != Request::Window) {
      // The first request counts: "--version --help" gives Version. A later --history still reads
      // its number below, which keeps that number out of the operands.
      if (!requested) parsed.request = request;
      requested = true;
      if (request != Request::History || i + 1 >= argc || argv[i + 1] == nullptr) continue;
      // Only "--all" or a count belongs to --history. Anything else gets its own turn in the loop:
      // in "--history data/" the folder becomes an operand, and "--history -5" is refused as an
      // unknown option.
      const std::string next = argv[i + 1];
      if (next == "--all") {
        parsed.historyLast = 0;
        ++i;
      } else if (IsCount(next)) {
        // 0 is what historyLast holds for --all, so a typed 0 is refused rather than taken as
        // every record.
        if (std::stoul(next) == 0) return Refuse("--history needs a number of records above 0");
        parsed.historyLast = std::stoul(next);
        ++i;
      }
    } else if (argument == "--all") {
      // Reached when --all does not directly follow --history, so "--history 5 --all" ends here
      // too.
      return Refuse("--all goes with --history");
    } else {
      return Refuse("unknown option " + argument);
    }
  }
  return parsed;
}

// The figures are written out by hand: the default of 20 repeats historyLast in Parsed and the
// exit statuses repeat the header's constants, so a change there has to be made here as well.
std::string UsageText() {
  return std::string(
             "Usage: quendral [FOLDER/ | FILE]\n"
             "       quendral -h | -V | --list-ports | --history [N | --all]\n"
             "Finds a photometer on the serial ports COM1 to COM4 and updates its method data.\n"
             "\n"
             "The method data files (one per model, e.g. VDK3md.012) are taken from the folder of\n"
             "the one argument: FOLDER/ itself, or the folder that holds FILE (a folder named\n"
             "without a closing '/' counts as a file in its parent). A folder whose name begins\n"
             "with '-' is given as ./-name or after --.\n") +
         DataFolderOrderText +
         "\n"
         "Ports: COM1 to COM4 are the first four serial ports found: USB adapters in the order\n"
         "of their names under /dev/serial/by-id/, then the built-in ports that have a UART.\n"
         "A system console, a port a login runs on and one that another program holds are\n"
         "passed over.\n"
         "\n"
         "Download record: every download that began adds one line, however it ended, to\n"
         "$XDG_STATE_HOME/quendral/downloads.tsv (~/.local/state/quendral/downloads.tsv when\n"
         "XDG_STATE_HOME is not set), tab-separated, readable by its owner only: the time, user\n"
         "and host, port, device and adapter serial number, the meter's identification reply,\n"
         "the model and whether it was chosen by hand, the file with its version and check\n"
         "bytes, the lines taken, the time taken, the result and the meter ID written.\n"
         "\n"
         "Options:\n"
         "  --list-ports        what COM1 to COM4 stand for: device, by-id name, USB vendor and\n"
         "                      product ID, maker, model and serial number of the adapter;\n"
         "                      whether each is present, a terminal, free and allowed to this\n"
         "                      user; and the ports passed over (a console, a login, another\n"
         "                      program's)\n"
         "  --history [N]       the last N records of the download record (default 20) as a\n"
         "                      table, newest last; --history --all: every record\n"
         "  -h, --help          this text\n"
         "  -V, --version       the program's version\n"
         "  --                  what follows is the folder argument, even if it begins with '-'\n"
         "The options print to standard output and need no display.\n"
         "\n"
         "Environment:\n"
         "  QUENDRAL_COM1 .. QUENDRAL_COM4  the device of that port, e.g. /dev/ttyUSB0 or a\n"
         "                                  /dev/serial/by-id/... link; the ports without one\n"
         "                                  take the serial ports found that no variable\n"
         "                                  names; set but empty: the port has no device\n"
         "  QUENDRAL_TRACE                  write a protocol trace to this file, or \"-\" for\n"
         "                                  standard error\n"
         "  QUENDRAL_RECORD                 the download record's file in place of the one\n"
         "                                  above; set but empty: no record is kept\n"
         "\n"
         "Exit status: 0, also after an error shown in a window; 1 when --history cannot read\n"
         "the record; 2 for an unknown option; 3 when there is no display to show the window on\n"
         "(no DISPLAY or WAYLAND_DISPLAY, or it cannot be reached); 4 when the display went\n"
         "away while it ran; 5 when too few files may be open (ulimit -n).\n";
}

std::string TooFewDescriptorsLine(int free) {
  // The advice is twice the need, 64 for 32, because descriptors already open count against the
  // limit too: a limit of 32 would not leave 32 free.
  return "quendral: too few files may be open (" + std::to_string(free) + " free, " +
         std::to_string(DescriptorsNeeded) + " needed): raise the limit of open files (ulimit -n " +
         std::to_string(2 * DescriptorsNeeded) + ") and start again";
}

bool HistoryText(std::size_t last, std::string& text) {
  const platform::RecordTarget target = platform::RecordTargetNow();
  if (!target.on) {
    text = "The download record is off (QUENDRAL_RECORD is set but empty).\n";
    return true;
  }
  std::string content;
  int error = 0;
  // A file that does not exist yet (ENOENT) is no failure and still ends in true. For other errors
  // text holds the message in place of the table, so the caller must look at the result before
  // choosing where to print.
  if (!platform::ReadRecordFile(target.path, content, &error) && error != ENOENT) {
    text = "quendral: cannot read the download record " + target.path + ": " +
           platform::SystemErrorText(error) + "\n";
    return false;
  }
  text = download_record::HistoryTable(content, last);
  if (text.empty()) text = "No download recorded yet in " + target.path + ".\n";
  return true;
}

namespace {

// "Quendral 1.06 (2026-12-24)"
std::string ProgramAndVersion() {
  return std::string("Quendral ") + quendral_version::Version + " (" +
         quendral_version::ReleaseDate + ")";
}

}  // namespace

std::string VersionText() {
  return ProgramAndVersion() + "\n";
}

// For "quendral data/ -h" the middle part reads: arguments "data/" "-h". The quotes make an empty
// argument, or one with spaces, visible as one.
std::string StartLine(int argc, const char* const* argv) {
  std::string line = ProgramAndVersion() + " started with ";
  if (argc <= 1) line += "no arguments";
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    line += std::string(i == 1 ? "arguments \"" : " \"") + platform::EscapeBytes(argv[i]) + "\"";
  }
  return line + ", " + platform::ProcessIdentityText();
}

// One look at the system serves both parameters, so the mapping and the list cannot disagree about
// a port plugged in between.
std::string PortListText() {
  const std::vector<platform::FoundSerialPort> found = platform::SerialPortsNow();
  return PortListText(platform::MapSerialPorts(found), found);
}

// Works in three passes: the COM ports of the map, the found ports passed over, then those left.
// The third skips whatever has a passedOver reason, so no found port is listed by both of the last
// two.
std::string PortListText(const platform::SerialPortMap& map,
                         const std::vector<platform::FoundSerialPort>& found) {
  std::string text;
  for (const platform::PortMapping& mapping : map) {
    // The ports passed over get lines of their own below.
    text += "COM" + std::to_string(mapping.port) + ": " + platform::DescribePortMapping(mapping) +
            "\n";
    if (!mapping.device.empty()) text += "      " + platform::PortCheckText(mapping.device) + "\n";
  }
  for (const platform::FoundSerialPort& port : found) {
    if (port.passedOver.empty()) continue;
    text += "passed over: " + platform::DescribeFoundPort(port) + ": " + port.passedOver + "\n";
  }
  for (const platform::FoundSerialPort& port : found) {
    const bool taken = std::any_of(map.begin(), map.end(), [&port](const auto& mapping) {
      return mapping.known && mapping.found.device == port.device;
    });
    if (taken || !port.passedOver.empty()) continue;
    text += "not used: " + platform::DescribeFoundPort(port) + "\n";
  }
  // Added after the COM lines, not in their place: a COM port may have its device from a
  // QUENDRAL_COMn variable though none was found.
  if (found.empty()) text += "No serial port found on this system.\n";
  return text;
}

}  // namespace command_line
