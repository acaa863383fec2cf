#pragma once
// Turning an errno value into text, in one place.
//
// Callers capture errno at the failure point (before any other call can change it) and keep the
// number; the text is made only when someone wants to read it. Any thread may call these.

#include <string>

namespace platform {

// The system's own text for an errno value, e.g. "Permission denied (EACCES)".
std::string SystemErrorText(int errorNumber);

// The errno value's name alone, e.g. "EACCES"; "errno 4000" for a value the system has no name for.
std::string ErrorName(int errorNumber);

}  // namespace platform
