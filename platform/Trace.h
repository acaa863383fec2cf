#pragma once
// The protocol trace: one line per event, for finding out why a meter is not found or a download
// stops. Off unless the environment variable QUENDRAL_TRACE names a file (appended to) or is "-"
// (standard error); without it nothing is written anywhere.
//
// UI thread only: the receive threads never trace, so lines never interleave and no lock is needed.

#include <cstddef>
#include <string>

namespace platform {

bool TraceEnabled();

// Writes "<local time with ms> COM<port> <event>"; port 0 writes "-" for the port.
void Trace(int port, const std::string& event);

// Bytes as a reader wants to see them: printable ASCII as is, "\r", "\n", "\t", "\\", "\""
// escaped, everything else as \xNN.
std::string EscapeBytes(const char* data, std::size_t length);
std::string EscapeBytes(const std::string& bytes);

// Why a serial device did not open, in words a user can act on: the system's text, and for
// permission denied the device's group and that joining it takes a new login, for a busy device that
// another program holds it, for a missing one that no adapter is connected.
std::string PortOpenFailureText(const std::string& device, int errorNumber);

}  // namespace platform
