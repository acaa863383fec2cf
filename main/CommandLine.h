#pragma once
// What the program says about itself on the command line. Plain C++; any thread.
//
// The program takes one optional argument, the method data files' folder (its directory part).
// Only "--help", "--version" or "--list-ports" alone is read as a request for information; every
// other command line keeps its meaning for the data file search.

#include <string>
#include <vector>

#include "platform/SerialPorts.h"

namespace command_line {

// The version as the main window shows it.
constexpr const char* VersionLabel = "Version 1.06 (25. 02. 2000)";

enum class Information { None, Help, Version, ListPorts };

// The exit status when there is no display to show the window on.
constexpr int ExitNoDisplay = 3;
// The exit status when the display went away while the program ran (the window system's
// connection broke); what was under way with a meter has been abandoned first.
constexpr int ExitDisplayLost = 4;

Information InformationAsked(int argc, const char* const* argv);

std::string UsageText();
std::string VersionText();

// The trace's first line of a run: the version, the arguments as given, the user and groups.
std::string StartLine(int argc, const char* const* argv);

// What COM1..COM4 stand for, one line per port ("COM1: /dev/ttyS0 (built-in serial port)"), then
// the ports found that no COM port takes. The first form looks at the system now.
std::string PortListText();
std::string PortListText(const platform::SerialPortMap& map,
                         const std::vector<platform::FoundSerialPort>& found);

}  // namespace command_line
