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

}  // namespace platform
