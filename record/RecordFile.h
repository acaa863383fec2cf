#pragma once
// Where the download record is kept, and writing it: one append of a whole line under an
// exclusive flock, flushed to the disk (fdatasync) before the next record is taken, so that two
// programs writing one file never mix their lines and a crash or a power cut loses at most the
// record being written. The writer thread does the writing, so that neither the lock, nor the
// flush (which a network drive may make slow), ever holds up the UI thread.
//
// Threads: RecordWriter::Instance, Submit, Drain and SetFailureReport may be called from any
// thread; the writing runs on the writer's own thread, which the instance starts on the first
// Submit and joins, after writing what is queued, when the program ends. The failure report runs
// on the writer's thread. The other functions touch no shared state and may run on any thread
// (RecordTargetNow reads the environment: call it where setenv is not called at the same time,
// the UI thread).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "system/Thread.h"

namespace download_record {

// Where records go now: QUENDRAL_RECORD names the file; set but empty it turns the record off;
// unset, $XDG_STATE_HOME/quendral/downloads.tsv ($HOME/.local/state/ when XDG_STATE_HOME is
// unset or not an absolute path), whose folders are made (0700) when missing. A file made new is
// readable and writable by its owner only (0600). A file the variable names is made when missing,
// never its folder: a shared drive that is not mounted must fail, not become a local folder.
struct RecordTarget {
  bool on = false;
  std::string path;
  bool makeFolders = false;
};
RecordTarget RecordTargetNow();

// Appends line (one whole record with its "\n") to the target's file, with header first when
// the file is new or empty, then flushes it to the disk. A line that could not be written whole
// is taken back out, and a file left ending in a torn line by an earlier crash gets its line end
// first, so the file never holds a mixed line. False with the reason (path included) in error.
bool AppendRecordLine(const RecordTarget& target, const std::string& header,
                      const std::string& line, std::string& error);

// What AppendRecordLine writes, read under its lock: header and line in an empty file; after
// the file's last byte (lastByte, '\n' where it could not be read), a line end first when that
// ends a torn line, then line.
std::string BytesToAppend(std::int64_t fileSize, char lastByte, const std::string& header,
                          const std::string& line);

// Reads the whole record file. False with errno in *error (ENOENT for none yet).
bool ReadRecordFile(const std::string& path, std::string& content, int* error);

// The local time now as ISO 8601 with its offset: "2026-12-24T19:30:01+01:00".
std::string LocalTimeIso8601();
// The login this process runs as ("?" when it has no name), and the host's name.
std::string LoginName();
std::string HostName();

class RecordWriter {
 public:
  static RecordWriter& Instance();
  ~RecordWriter();  // writes what is queued, then stops its thread
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Makes a record's whole line; runs on the writer's thread, so that what may be slow to find
  // out (the login's name, which may come from a directory server) never holds up the caller.
  using LineMaker = std::function<std::string()>;
  // Queues one record and returns at once. Records are written in the order given.
  void Submit(const RecordTarget& target, std::string header, LineMaker line);
  // Runs task on the writer's thread, in turn with the records: for what may be slow to find
  // out and is wanted before a record is due (the login's name for a record prepared ahead).
  void Perform(std::function<void()> task);
  // Returns once every record submitted before the call has been written or has failed.
  void Drain();
  // Called with the words of the first failure of the run (path and reason), once per run; the
  // writer also says it on standard error. Runs on the writer's thread.
  void SetFailureReport(std::function<void(const std::string&)> report);
  // Whether a failure has been said in this run; with Forget, tests start afresh.
  bool FailureSaid() const;
  void ForgetFailureForTesting();

 private:
  RecordWriter() = default;
  struct Job {
    RecordTarget target;
    std::string header;
    LineMaker line;
    std::function<void()> task;  // set: a task, no record
  };
  // Queues job in turn with the others, starting the writer's thread when it has none yet.
  void Queue(Job job);
  void Run();
  // Takes the first job, writes it with the lock released, and counts it written; guard holds
  // lock_ on entry and again on return.
  void WriteFirstJob(std::unique_lock<std::mutex>& guard);
  void Write(const Job& job);

  // Guards everything below; the writer waits on wake_ for work, Drain on done_.
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job> jobs_;
  std::uint64_t submitted_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  bool failureSaid_ = false;
  std::function<void(const std::string&)> report_;
  platform::Thread thread_;  // last: joined before the members it uses go
};

}  // namespace download_record
