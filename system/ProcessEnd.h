#pragma once
// How the process meets its end, set up once at start-up (main thread, before any other thread
// exists, so that every thread inherits the dispositions):
// - SIGPIPE and SIGXFSZ are ignored: a reader of the trace that went away, or a trace beyond the
//   file size limit, fails that write (and the trace turns itself off) instead of ending the
//   program in the middle of a download;
// - the soft limit of open files is raised to the hard limit, so that four ports with their
//   receive threads and the toolkit's own descriptors fit also under a low `ulimit -n`;
// - a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS) first sends the prepared aborts
//   (PreparedAborts.h) to every port with an exchange under way and has `writeRecords` write the
//   download record of each download under way ("program crashed (signal 11) at line 7": the
//   program hands the record's prepared lines in here, so this layer knows nothing of the
//   record), then takes its course as it would have without the handler (a core dump where the
//   system makes one).
// The signals that end a program on request (SIGTERM, SIGQUIT, ...) are the application
// object's: they end it in order through its message loop.

namespace platform {

// Writes what a crash leaves of the downloads under way, given the words of the crash. Called
// from the crash handler: it must be async-signal-safe.
using CrashRecordWriter = int (*)(const char* words);

void SetUpProcessEnd(CrashRecordWriter writeRecords = nullptr);

}  // namespace platform
