#pragma once
// The terminal's commands: `quendral download` and `quendral identify`, the whole job of a
// search window without a display. Plain C++; the main thread, before anything else runs.
//
//   quendral download [--port COMn=DEVICE | -p DEVICE] [--model NAME] [--retries N] [--all]
//                     [--json] [FOLDER/]
//   quendral identify [--port COMn=DEVICE | -p DEVICE] [--json]
//
// --port COMn=DEVICE (-p DEVICE for COM1) names a port's device as it does for the window, and
// the ports named are the ones searched; without any, COM1 to COM4 are searched as the window
// searches them.

#include <string>
#include <vector>

#include "devices/Devices.h"
#include "ports/SerialPorts.h"

namespace terminal {

enum class Command { None, Download, Identify, Help };

struct Options {
  Command command = Command::None;
  // The devices --port and -p name, COM1 first; empty where none is named.
  platform::PortOptions ports{};
  MeterKind model = 0;                // --model: the model of a generic meter; 0 when not given
  int retries = 0;                    // --retries: Retry answers per line when nobody can be asked
  bool all = false;                   // --all: every meter found, one after the other
  bool json = false;                  // --json: one JSON object per event and a summary
  std::vector<std::string> operands;  // the data folder argument
  std::string refusal;                // why the command line is refused; empty when it is not
};

// Whether argv[1] names one of the terminal's commands.
bool IsTerminalCommand(int argc, const char* const* argv);

// Reads `quendral <command> ...`; argv[1] is the command.
Options ParseTerminalCommand(int argc, const char* const* argv);

// The model a name stands for, letter case and spaces aside: its meter ID ("VUXA50") or its
// display name ("VUXA 50", "Varidon K3"); 0 for none.
MeterKind ModelNamed(const std::string& name);

}  // namespace terminal
