#pragma once
// What the program says about itself on the command line. Plain C++; any thread.
//
// The program takes one optional argument, the method data files' folder (its directory part),
// and options that ask for information instead of the window: -h/--help, -V/--version,
// --list-ports, --history [N | --all]. These work without a display and print to standard
// output. --port COMn=DEVICE (-p DEVICE for COM1) names a port's device for the window and for
// --list-ports, in place of QUENDRAL_COMn. Any other argument that begins with '-' is refused
// (exit status 2), as are wrong values and options that do not go together, except the
// toolkit's own options (-platform NAME, -display NAME, ...), which go to the toolkit; a folder
// whose name begins with '-' is given after "--" or as ./-name.

#include <cstddef>
#include <string>
#include <vector>

#include "ports/SerialPorts.h"

namespace command_line {

// The main window's version label, a fixed text of the window; the program's version and its date
// are the same in packaging/Version.h, which VersionText gives with the package's version and
// date beside them.
constexpr const char* VersionLabel = "Version 1.06 (25. 02. 2000)";

enum class Request { Window, Help, Version, ListPorts, History, Refused };

// What a command line asks for.
struct Parsed {
  Request request = Request::Window;
  std::size_t historyLast = 20;               // records --history prints; 0 for --all
  std::vector<std::string> operands;          // the arguments left for the data file search
  std::vector<std::string> toolkitArguments;  // the toolkit's own options with their values
  platform::PortOptions ports;                // the devices --port and -p name, COM1 first
  std::string refusal;                        // for Refused: one line saying what is wrong
};

// The program's exit statuses: one table for the window and the terminal's commands (`quendral
// download`, `quendral identify`), each code one kind of end in both; ExitStatusText says it.
namespace exit_status {
constexpr int ExitDone = 0;        // the window closed; download: the meter took it all
constexpr int ExitGivenUp = 1;     // --history cannot read; download: refused or silent, given up
constexpr int ExitUsage = 2;       // the command line is refused; a generic meter without --model
constexpr int ExitNoDisplay = 3;   // nothing to talk to: no display for the window...
constexpr int ExitNoMeter = 3;     // ...no meter found on the ports searched
constexpr int ExitDisplayLost = 4;  // the other end went away: the display while the window ran
                                    // (what was under way with a meter abandoned first)...
constexpr int ExitDeviceGone = 4;   // ...the meter's device, which did not come back
// What the start needs is missing: the process may open too few files for the window system's
// connection, the method data and four ports (`ulimit -n`; said before the toolkit starts)...
constexpr int ExitTooFewFiles = 5;
constexpr int ExitMethodData = 5;    // ...the method data of a download is missing or damaged
constexpr int ExitSignalBase = 128;  // + N: a terminal command ended by signal N, or a crash
}  // namespace exit_status
using namespace exit_status;
// The descriptors the program needs free at its start: the toolkit's own (the display
// connection, its event loop's wake-ups, the icon theme's cache: about ten), four open ports
// with a wake-up each, the trace, the record and what a search opens for a moment (lock files,
// /proc), with room to spare.
constexpr int DescriptorsNeeded = 32;
// "quendral: too few files may be open (7 free, 32 needed): raise the limit (ulimit -n 64)".
std::string TooFewDescriptorsLine(int free);

// --port COMn=DEVICE, --port=COMn=DEVICE or -p DEVICE (COM1), as the window and the terminal's
// commands take them: whether argument is one, and the one at argv[i] taken into ports, i then
// at its value. False, with one line saying why, for a wrong value, a port named twice or two
// ports naming one device.
bool IsPortOption(const std::string& argument);
bool TakePortOption(int argc, const char* const* argv, int& i, platform::PortOptions& ports,
                    std::string& refusal);

// Reads the arguments after argv[0]. -h and -V answer whatever else is given (the first of them
// counts); --list-ports and --history do not go together, nor --port with --history; operands
// given with a request are not used.
Parsed ParseCommandLine(int argc, const char* const* argv);

// The terminal commands' part of the usage text.
std::string TerminalUsageText();

std::string UsageText();
// The exit status table, as --help, `quendral download --help` and the manual page show it.
const char* ExitStatusText();
// What `--history` prints: the table of the last `last` records (all for 0), or a line saying
// that there is none yet or that the record is off. False when the file cannot be read; the text
// then says why, for standard error.
bool HistoryText(std::size_t last, std::string& text);
// "Quendral 1.06 (25. 02. 2000), package 1.06-1 of 2026-12-24": the program's version and date,
// as the window's label has them, and the package's version and date.
std::string VersionText();

// The trace's first line of a run: the version, the arguments as given, the user and groups.
std::string StartLine(int argc, const char* const* argv);

// What COM1..COM4 stand for, one line per port ("COM1: /dev/ttyS0 (built-in serial port)") with
// a line below it that says whether the device can serve (PortCheckText), then the ports found
// that were passed over and why, then those that no COM port takes. A device named on purpose that
// discovery would pass over is listed as its port's, with a warning line, and not as passed over.
// `anyUsable`: at least one COM port's device can serve (--list-ports' exit status). The first
// form looks at the system now; the second checks each COM port's device now.
struct PortList {
  std::string text;
  bool anyUsable = false;
};
PortList ListPorts();
PortList ListPorts(const platform::SerialPortMap& map,
                   const std::vector<platform::FoundSerialPort>& found);

}  // namespace command_line
