#pragma once
// What a crash of the Win32 program still writes: the download record's line of each download
// under way (record/PreparedRecords.h), its words naming the exception, as a crash on a signal
// writes them on Linux. The lines are prepared by the search windows as their downloads go on.

#include <windows.h>

namespace win32 {

// Makes WriteCrashRecords the filter of every exception that nothing handles. Once, at the start.
void SetUpCrashRecords();

// The filter: appends the prepared lines ("program crashed (exception 0xC0000005) at line 7")
// on the crashed thread, then leaves the exception to the system (its report, the process's end).
LONG WINAPI WriteCrashRecords(EXCEPTION_POINTERS* crash);

}  // namespace win32
