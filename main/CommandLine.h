#pragma once
// What the program says about itself on the command line. Plain C++; any thread.
//
// The program takes one optional argument, the method data files' folder (its directory part).
// Only "--help" or "--version" alone is read as a request for information; every other
// command line keeps its meaning for the data file search.

#include <string>

namespace command_line {

// The version as the main window shows it.
constexpr const char* VersionLabel = "Version 1.06 (25. 02. 2000)";

enum class Information { None, Help, Version };

Information InformationAsked(int argc, const char* const* argv);

std::string UsageText();
std::string VersionText();

}  // namespace command_line
