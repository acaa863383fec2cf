#pragma once
// What stands behind "Show Details..." in a box that asks about a refused or unanswered command:
// the port and its device, the method data line (its number, the file and its version) or the
// command, and the meter's reply as it came or how long the meter stayed silent.
//
// Plain C++, any thread: the facts come in as values.

#include <cstdint>
#include <string>

struct TStepFacts {
  std::int32_t port = 0;
  std::string device;           // what the port opened, e.g. "/dev/ttyUSB0"
  std::string command;          // the command as it went out, with its CR
  std::int32_t lineNumber = 0;  // a method data line, counted from 1; 0 for any other command
  std::int32_t lineCount = 0;   // lines in the file
  std::string file;             // the method data file's path
  std::int32_t version = 0;     // its data version
  bool refused = false;         // the meter replied, and the reply was refused
  std::string reply;            // that reply, every byte as it came
  int silentMs = 0;             // otherwise: how long the meter stayed silent
};

// One fact a line, e.g.
//   COM1: /dev/ttyUSB0
//   line 5 of 120 of /usr/share/quendral/VDK3md.012, version 12
//   sent: "M,12,3\r"
//   reply: "E1 rejected>\r\n"          or          no reply: silent for 20 s
// Bytes of the command and the reply are escaped: a byte that is not printable as \xNN, CR as \r,
// LF as \n, a backslash and a quote with a backslash before them.
std::string StepDetails(const TStepFacts& facts);
