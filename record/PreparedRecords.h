#pragma once
// The download record's line of each download under way, prepared per port so that it is still
// written when the program ends in a way that runs none of its own code: a crash, or the window
// system ending the process from under the message loop. Written then as the record writer
// writes one (RecordFile.h): appended under the file's lock, the header first into a file made
// new, after a line end when the file ends in a torn line, flushed to the disk; its "how it
// ended" words are the ending's ("program crashed (signal 11) at line 7", "display lost at
// line 7", "done; meter ID not written (display lost)").
//
// Threads: Prepare, the notes and Withdraw in the UI thread (the download's window), SetWho in
// any thread (the record writer's, which looks the login up); WritePreparedRecords from
// anywhere, a signal handler included: it reads atomics and fixed buffers and calls only
// async-signal-safe functions (open, fstat, flock, pread, write, fdatasync, close, mkdir,
// clock_gettime, nanosleep). Each prepared line is written at most once.

#include <cstddef>
#include <string>

namespace download_record {

constexpr int PreparedRecordPorts = 4;

// What a download's line holds that the download does not change: the record's file, the
// header line for a file made new, and the fields from the port to the check bytes, escaped and
// joined by tabs as the record's line has them.
struct PreparedRecord {
  std::string path;
  bool makeFolders = false;  // the folders of path are made (0700) when missing
  std::string header;        // with its "\n"
  std::string fields;        // "COM1\t/dev/ttyUSB0\t...\t1A2B"
  int linesInFile = 0;
  std::string meterId;  // the ID a manual choice writes, for "meter ID written"
  std::string trailer;  // the fields after the meter ID, each after its tab ("\tQuendral 1.06 ...")
};

// The download on port 1..4 has begun: from now on the end of the program writes its line
// (no line taken yet, the seconds counted from now). False, and nothing prepared, when a part
// does not fit the fixed buffers.
bool PrepareRecord(int port, const PreparedRecord& record);
// lines of the file taken so far.
void NoteRecordLines(int port, int lines);
// Every line taken after `seconds`: the meter-type stage follows; the line then says whether
// the meter ID was written.
void NoteRecordLinesEnded(int port, double seconds);
void NoteRecordIdWritten(int port, bool written);
// The record goes the ordinary way now (or not at all).
void WithdrawRecord(int port);
bool RecordPrepared(int port);

// The login and host fields, escaped and joined by a tab ("alice\tbench2"); "?\t?" until set.
void SetRecordWho(const std::string& userAndHost);

// Appends every prepared line with `words` as how it ended, and withdraws it. Returns how many
// were written whole.
int WritePreparedRecords(const char* words);

}  // namespace download_record
