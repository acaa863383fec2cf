/*
 * Turns the program's arguments into one Parsed value and builds the texts that its informing
 * options show; the functions return text and print nothing themselves. ParseCommandLine sorts
 * each argument into an operand, a toolkit argument, a port option or a request, and the first
 * error ends it with a Refused result that carries the line to show. Devices named for ports are
 * merely collected in the result. They reach the mapping that ListPorts describes through
 * platform::SetPortOptions, which has to be called before it. HistoryText and ListPorts look at
 * the system when called, the parsing does not.
 */
#include "program/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/Devices.h"
#include "packaging/Version.h"
#include "ports/PortAccess.h"
#include "record/DownloadRecord.h"
#include "record/RecordFile.h"
#include "system/SystemError.h"
#include "system/Trace.h"

namespace command_line {

namespace {

// The toolkit's own options that a desktop or a user may give any Qt program; the first ones
// take the next argument as their value.
struct ToolkitOption {
  const char* name;
  // When true, the next argument belongs to the option and is passed on unread, even if it begins
  // with '-'.
  bool takesValue;
};
// Names are compared whole, so "-style fusion" has to come as two arguments; "-style=fusion"
// matches no entry here.
constexpr ToolkitOption ToolkitOptions[] = {
    {"-platform", true},  {"-platformpluginpath", true}, {"-platformtheme", true},
    {"-plugin", true},    {"-qwindowgeometry", true},    {"-qwindowicon", true},
    {"-qwindowtitle", true}, {"-display", true},         {"-style", true},
    {"-stylesheet", true},   {"-session", true},         {"-reverse", false},
    {"-widgetcount", false},
};

// The result points into the constant table, so it stays valid; null lets the parser go on to its
// own options.
const ToolkitOption* FindToolkitOption(const std::string& argument) {
  for (const ToolkitOption& option : ToolkitOptions) {
    if (argument == option.name) return &option;
  }
  return nullptr;
}

bool IsCount(const std::string& text) {
  // The empty text needs its own test because all_of is true for it. Nine digits at most
  // (999999999) fit an unsigned long of 32 bits, so the std::stoul calls that follow cannot throw.
  // Signs and spaces, which stoul would accept, are refused here; zero passes and is left to the
  // caller.
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Starts from a fresh Parsed, so ports and operands gathered before the error are dropped. A
// caller must look at the request before it uses anything else.
Parsed Refuse(const std::string& line) {
  Parsed parsed;
  parsed.request = Request::Refused;
  parsed.refusal = line;
  return parsed;
}

Request RequestOf(const std::string& argument) {
  if (argument == "-h" || argument == "--help") return Request::Help;
  if (argument == "-V" || argument == "--version") return Request::Version;
  if (argument == "--list-ports") return Request::ListPorts;
  if (argument == "--history") return Request::History;
  // Window doubles as "not a request": the parser then goes on to its remaining checks instead of
  // taking the argument.
  return Request::Window;
}

// Meant for the two requests that exclude each other; anything but ListPorts comes out as
// "--history".
const char* OptionName(Request request) {
  return request == Request::ListPorts ? "--list-ports" : "--history";
}

// The value of --port or -p: "COMn=DEVICE", or "DEVICE" for COM1. The port's index (0 for COM1)
// and the device, or a refusal.
bool PortValue(const std::string& option, const std::string& value, std::size_t& index,
               std::string& device, std::string& refusal) {
  // The escaped form is for messages; the device handed back keeps the bytes as they were given.
  const std::string shown = option + " " + platform::EscapeBytes(value);
  // The default for a value without a COM prefix, with --port as well as -p: "/dev/ttyS0" gives
  // index 0 and the whole value as the device.
  std::string port = "COM1";
  device = value;
#ifdef _WIN32
  // Windows names the devices COMn too: -p COM7 is COM1's device COM7.
  const bool deviceAlone = option == "-p" && value.find('=') == std::string::npos;
#else
  // A device has to begin with '/' here, so a value that begins with COM can only be meant as a
  // port name.
  const bool deviceAlone = false;
#endif
  if (!deviceAlone && value.rfind("COM", 0) == 0) {
    // The first '=' splits the value, so a path may contain more of them: "COM2=/dev/a=b" gives
    // COM2 and "/dev/a=b".
    const std::size_t equals = value.find('=');
    if (equals == std::string::npos) {
      refusal = shown + ": give the device too, e.g. COM1=/dev/ttyUSB0";
      return false;
    }
    port = value.substr(0, equals);
    device = value.substr(equals + 1);
  }
  // The length is tested first, which makes port[3] valid to read; "COM", "COM5" and "COM12" all
  // end here. The range also keeps the index inside the four entries of PortOptions.
  if (port.size() != 4 || port[3] < '1' || port[3] > '4') {
    refusal = shown + ": the ports are COM1 to COM4";
    return false;
  }
#ifdef _WIN32
  if (device.empty() || (device.rfind("COM", 0) != 0 && device.rfind("\\\\", 0) != 0)) {
    refusal = shown + ": the device is a COM port, e.g. COM7";
    return false;
  }
#else
  // "COM2=" is refused too, unlike a variable that is set but empty. This keeps an empty entry in
  // PortOptions free to mean "not named".
  if (device.empty() || device[0] != '/') {
    refusal = shown + ": the device is a path, e.g. /dev/ttyUSB0";
    return false;
  }
#endif
  // '1' to '4' become 0 to 3.
  index = static_cast<std::size_t>(port[3] - '1');
  return true;
}

}  // namespace

// "--port=" with nothing after it counts as well, so that TakePortOption can refuse it with a
// fitting message.
bool IsPortOption(const std::string& argument) {
  return argument == "-p" || argument == "--port" || argument.rfind("--port=", 0) == 0;
}

// Expects argv[i] to satisfy IsPortOption. When the value is an argument of its own, i moves on to
// it, so the caller's loop steps past both. On false, ports is unchanged and refusal holds the
// reason, but i may have moved already.
bool TakePortOption(int argc, const char* const* argv, int& i, platform::PortOptions& ports,
                    std::string& refusal) {
  std::string argument = argv[i];
  std::string value;
  if (argument.rfind("--port=", 0) == 0) {
    // Seven is the length of "--port="; setting the argument to "--port" gives both spellings the
    // same messages.
    value = argument.substr(7);
    argument = "--port";
  } else if (i + 1 < argc && argv[i + 1] != nullptr) {
    // The next argument is taken whatever it looks like: "-p -h" is refused as a wrong device and
    // does not ask for help.
    value = argv[++i];
  } else {
    refusal = argument + " needs a value: " +
              (argument == "-p" ? "DEVICE" : "COMn=DEVICE, e.g. COM1=/dev/ttyUSB0");
    return false;
  }
  std::size_t index = 0;
  std::string device;
  if (!PortValue(argument, value, index, device, refusal)) return false;
  // Naming a port again is refused even with the same device, so the order of options never
  // decides which one counts.
  if (!ports[index].empty()) {
    refusal = "COM" + std::to_string(index + 1) + " is named twice (" +
              platform::EscapeBytes(ports[index]) + " and " + platform::EscapeBytes(device) + ")";
    return false;
  }
  // Two ports cannot share one device. The names are compared as text; links are not resolved
  // here.
  for (std::size_t other = 0; other < ports.size(); ++other) {
    if (ports[other] != device) continue;
    refusal = "COM" + std::to_string(other + 1) + " and COM" + std::to_string(index + 1) +
              " both name " + platform::EscapeBytes(device);
    return false;
  }
  ports[index] = device;
  return true;
}

Parsed ParseCommandLine(int argc, const char* const* argv) {
  Parsed parsed;
  bool optionsEnded = false;
  // Help and version answer whatever else is asked; the other two requests exclude each other.
  Request informing = Request::Window;  // the first of -h and -V
  Request asked = Request::Window;      // --list-ports or --history
  bool portNamed = false;
  // Gives null both at argc and at a null entry, so callers need a single test for "nothing
  // follows".
  const auto valueOf = [argc, argv](int i) -> const char* {
    return i + 1 < argc ? argv[i + 1] : nullptr;
  };
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    std::string argument = argv[i];
    // A lone "-" and an empty argument are operands, as is anything after the first "--",
    // including a second "--".
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      parsed.operands.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (const ToolkitOption* option = FindToolkitOption(argument)) {
      parsed.toolkitArguments.push_back(argument);
      if (!option->takesValue) continue;
      if (valueOf(i) == nullptr) return Refuse("option " + argument + " needs a value");
      // Consumed without being looked at: "-qwindowtitle --help" sets a title and does not ask for
      // help.
      parsed.toolkitArguments.emplace_back(argv[++i]);
    } else if (IsPortOption(argument)) {
      std::string refusal;
      if (!TakePortOption(argc, argv, i, parsed.ports, refusal)) return Refuse(refusal);
      portNamed = true;
    } else if (const Request request = RequestOf(argument); request != Request::Window) {
      if (request == Request::Help || request == Request::Version) {
        // The first one wins, so "-V -h" asks for the version. Parsing goes on afterwards, which
        // means a wrong option later in the line is still refused.
        if (informing == Request::Window) informing = request;
        continue;
      }
      // Giving the same request twice is accepted; only the pair of different ones is refused.
      if (asked != Request::Window && asked != request) {
        return Refuse(std::string(OptionName(asked)) + " and " + OptionName(request) +
                      " cannot go together");
      }
      asked = request;
      // With nothing after --history, historyLast keeps the default it has in Parsed.
      if (request != Request::History || valueOf(i) == nullptr) continue;
      // The next argument is the number of records unless it is another option; a negative
      // number is a wrong number, not an option.
      const std::string next = valueOf(i);
      // "-5" is caught here so that it gets the message about the number, not the one about an
      // unknown option.
      const bool negative = next.size() > 1 && next[0] == '-' && next[1] >= '0' && next[1] <= '9';
      if (next == "--all") {
        // Zero stands for every record, which is why a typed 0 is refused below.
        parsed.historyLast = 0;
        ++i;
      } else if (next[0] != '-' || negative) {
        // An empty argument gets here too, since next[0] is then the null character, and IsCount
        // refuses it. A folder straight after --history is likewise refused as a wrong number.
        if (!IsCount(next) || std::stoul(next) == 0) {
          return Refuse("--history needs a number of records above 0 (or --all), not \"" +
                        platform::EscapeBytes(next) + "\"");
        }
        parsed.historyLast = std::stoul(next);
        ++i;
      }
    } else if (argument == "--all") {
      // Reached when --all does not directly follow --history, as in "--history 5 --all".
      return Refuse("--all goes with --history");
    } else {
      return Refuse("unknown option " + platform::EscapeBytes(argument));
    }
  }
  // Decided after the loop, so -p may stand before or after --history. With -h or -V present, that
  // pair is not refused.
  if (informing != Request::Window) {
    parsed.request = informing;
  } else if (asked == Request::History && portNamed) {
    return Refuse("--port and -p do not go with --history");
  } else {
    parsed.request = asked;
  }
  return parsed;
}

// Also a part of UsageText, which adds one more newline to get the empty line before the exit
// status table.
std::string TerminalUsageText() {
  return "The same job from a terminal, without a display:\n"
         "  quendral download [--port COMn=DEVICE | -p DEVICE] [--model NAME] [--retries N]\n"
         "                    [--all] [--json] [FOLDER/]\n"
         "      finds the meter (on the port given, else on COM1 to COM4), identifies it,\n"
         "      downloads its model's method data file and, for a generic meter, writes the\n"
         "      ID of the model --model names (VDK3, VDK11, VDKOMX, VUXA20, VUXA50, VUXA300;\n"
         "      on a terminal the six are offered as a numbered choice without it). Several\n"
         "      meters found: the first; --all: each in turn. A box of the window is a line;\n"
         "      on a terminal Retry/Cancel is asked ([R]etry / [C]ancel), otherwise --retries\n"
         "      N answers Retry up to N times per line, then Cancel (default 0). Ctrl-C,\n"
         "      SIGTERM and SIGHUP end it as the window's Cancel does.\n"
         "  quendral identify [--port COMn=DEVICE | -p DEVICE] [--json]\n"
         "      only asks who is there: port, device, reply and model.\n"
         "  -p, --port COMn=DEVICE\n"
         "                      as for the window; the ports named are the ones searched\n"
         "  --json              one JSON object per event, one line each, and a summary per\n"
         "                      meter (port, device, reply, model, file, version, check\n"
         "                      bytes, lines, seconds, result, ID)\n";
}

std::string UsageText() {
  // Beginning with a std::string lets the literals and texts that follow be joined with +.
  return std::string(
             "Usage: quendral [FOLDER/ | FILE]\n"
             "       quendral [-p DEVICE] [--port COMn=DEVICE]... [--list-ports | FOLDER/ | FILE]\n"
             "       quendral -h | -V | --list-ports | --history [N | --all]\n"
             "       quendral download [OPTIONS] [FOLDER/] | quendral identify [OPTIONS]\n"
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
         "passed over. A port named by --port or by its variable is that device, even a\n"
         "console.\n"
         "\n"
         "Download record: every download that began adds one line, however it ended, to\n"
         "$XDG_STATE_HOME/quendral/downloads.tsv (~/.local/state/quendral/downloads.tsv when\n"
         "XDG_STATE_HOME is not set), tab-separated, readable by its owner only: the time, user\n"
         "and host, port, device and adapter serial number, the meter's identification reply,\n"
         "the model and whether it was chosen by hand, the file with its version and check\n"
         "bytes, the lines taken, the time taken, the result, the meter ID written and the\n"
         "program's version as -V says it.\n"
         "\n"
         "Options:\n"
         "  -p, --port COMn=DEVICE\n"
         "                      COMn (COM1 to COM4) is DEVICE, e.g. --port COM2=/dev/ttyUSB0\n"
         "                      or a /dev/serial/by-id/... link, in place of QUENDRAL_COMn;\n"
         "                      -p DEVICE names COM1; may be given for each port\n"
         "  --list-ports        what COM1 to COM4 stand for: device, by-id name, USB vendor and\n"
         "                      product ID, maker, model and serial number of the adapter;\n"
         "                      whether each is present, a terminal, free and allowed to this\n"
         "                      user; and the ports passed over (a console, a login, another\n"
         "                      program's); exit status 1 when no port is usable\n"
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
         "\n" +
         TerminalUsageText() + "\n" + ExitStatusText();
}

const char* ExitStatusText() {
  // A string literal, so the caller has nothing to free.
  return "Exit status, one table for the window and the terminal commands:\n"
         "  0      the window closed, also after an error it showed or a signal that ends a\n"
         "         program on request; download: the meter took it all and holds the ID;\n"
         "         identify: a meter answered\n"
         "  1      --history cannot read the record, or --list-ports finds no usable port;\n"
         "         download: the meter refused a line or stayed silent and the download was\n"
         "         given up (its abort sent)\n"
         "  2      an unknown option, a wrong value or options that do not go together;\n"
         "         download: a generic meter without --model where nobody can be asked\n"
         "  3      nothing to talk to: no display to show the window on (no DISPLAY or\n"
         "         WAYLAND_DISPLAY, or it cannot be reached); download, identify: no meter found\n"
         "  4      the other end went away: the display while the window ran; download: the\n"
         "         meter's device (a pulled cable), and it did not come back\n"
         "  5      what the start needs is missing: too few files may be open (ulimit -n);\n"
         "         download: the method data is missing or damaged\n"
         "  128+N  download, identify: ended by signal N (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) as\n"
         "         Cancel ends it: the abort went to the meter, the record was written\n";
}

// ulimit -n limits all open files, not just the free ones, so the advice names twice
// DescriptorsNeeded to leave room for those already open. The line has no newline at its end,
// unlike VersionText.
std::string TooFewDescriptorsLine(int free) {
  return "quendral: too few files may be open (" + std::to_string(free) + " free, " +
         std::to_string(DescriptorsNeeded) + " needed): raise the limit of open files (ulimit -n " +
         std::to_string(2 * DescriptorsNeeded) + ") and start again";
}

// Sets text in each case; false means that it holds an error message instead of a table. A record
// that is switched off counts as success.
bool HistoryText(std::size_t last, std::string& text) {
  const download_record::RecordTarget target = download_record::RecordTargetNow();
  if (!target.on) {
    text = "The download record is off (QUENDRAL_RECORD is set but empty).\n";
    return true;
  }
  std::string content;
  int error = 0;
  // A missing file is no error: the code runs on, so that an empty table can be answered with "No
  // download recorded yet".
  if (!download_record::ReadRecordFile(target.path, content, &error) && error != ENOENT) {
    text = "quendral: cannot read the download record " + target.path + ": " +
           platform::SystemErrorText(error) + "\n";
    return false;
  }
  text = download_record::HistoryTable(content, last);
  if (text.empty()) text = "No download recorded yet in " + target.path + ".\n";
  return true;
}

namespace {

// "Quendral 1.06 (25. 02. 2000), package 1.06-1 of 2026-12-24"
std::string ProgramAndVersion() {
  return quendral_version::VersionLine("Quendral");
}

}  // namespace

std::string VersionText() {
  return ProgramAndVersion() + "\n";
}

std::string StartLine(int argc, const char* const* argv) {
  std::string line = ProgramAndVersion() + " started with ";
  // Covers an argc of 0 as well, where not even a program name is given.
  if (argc <= 1) line += "no arguments";
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    // Each argument gets its own quotes, so spaces inside one stay visible: arguments "-p"
    // "/dev/ttyS0".
    line += std::string(i == 1 ? "arguments \"" : " \"") + platform::EscapeBytes(argv[i]) + "\"";
  }
  return line + ", " + platform::ProcessIdentityText();
}

// One enumeration feeds both the mapping and the list, so the two agree even if an adapter is
// plugged in meanwhile.
PortList ListPorts() {
  const std::vector<platform::FoundSerialPort> found = platform::SerialPortsNow();
  return ListPorts(platform::MapSerialPorts(found), found);
}

PortList ListPorts(const platform::SerialPortMap& map,
                   const std::vector<platform::FoundSerialPort>& found) {
  PortList list;
  std::string& text = list.text;
  // Compared by device node, because a found port's by-id link may be empty. A port that an option
  // or variable names counts as taken too, provided it was found on the system.
  const auto takenByAPort = [&map](const platform::FoundSerialPort& port) {
    return std::any_of(map.begin(), map.end(), [&port](const auto& mapping) {
      return mapping.known && mapping.found.device == port.device;
    });
  };
  for (const platform::PortMapping& mapping : map) {
    const std::string com = "COM" + std::to_string(mapping.port);
    text += com + ": " + platform::DescribePortMapping(mapping) + "\n";
    // Without a device there is nothing to check, and the port cannot make the list usable.
    if (mapping.device.empty()) continue;
    // A device named on purpose is used even where discovery would pass it over.
    if (mapping.known && !mapping.found.passedOver.empty()) {
      text += "      warning: " + mapping.found.passedOver + "; used because " +
              (mapping.fromOption ? "--port " + com : "QUENDRAL_" + com) + " names it\n";
    }
    std::string check;
    // The check's text is shown whether it succeeds or fails; one success is enough for anyUsable.
    if (platform::CheckPort(mapping.device, check)) list.anyUsable = true;
    text += "      " + check + "\n";
  }
  // The ports passed over get lines of their own; a port that a COM port took is listed there
  // alone.
  for (const platform::FoundSerialPort& port : found) {
    if (port.passedOver.empty() || takenByAPort(port)) continue;
    text += "passed over: " + platform::DescribeFoundPort(port) + ": " + port.passedOver + "\n";
  }
  // What remains was neither taken nor passed over: with five usable ports found and none named,
  // COM1 to COM4 take four and the fifth is listed here.
  for (const platform::FoundSerialPort& port : found) {
    if (takenByAPort(port) || !port.passedOver.empty()) continue;
    text += "not used: " + platform::DescribeFoundPort(port) + "\n";
  }
  // Speaks of the ports found; a device named by an option or variable may still be listed above
  // it.
  if (found.empty()) text += "No serial port found on this system.\n";
  return list;
}

}  // namespace command_line
