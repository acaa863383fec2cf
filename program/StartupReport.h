#pragma once
// What the main window says after a failed start-up check, beyond its one result line: what is
// wrong with each model's file, the folder looked in, and where method data files may go.
// Plain C++; the user-interface thread (it reads the data folders as they are now).

#include <cstdint>
#include <string>
#include <vector>

#include "devices/Devices.h"

namespace startup_report {

// One model's fault as a memo line ("Varidon K3: no file VDK3md.*"); empty for a sound file.
std::string FaultLine(MeterKind kind, const DataFileDiagnosis& diagnosis);

// What stands in the way of looking in the argument's folder: "/srv/methods/ does not exist." or
// "/srv/VDK3md.012/ is not a folder."; empty when it is a folder (or cannot be told).
std::string FolderProblem(const std::string& folder);

// The lines that follow "Data file not found" or "Data file corrupt": a line per model whose file
// is not sound, an empty line, the folder looked in (with what FolderProblem says of the
// argument's), and the folders files may go into.
std::vector<std::string> FailureLines();

// The trace of the start-up check with its result `code` (0 sound, 1 a file not found, 2 a file
// corrupt): each folder of the search order passed over and why, the folder taken, what each
// model has there, and where files go when one is missing. Nothing when the trace is off.
void TraceDataFiles(std::uint8_t code);

}  // namespace startup_report
