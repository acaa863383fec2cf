// The download record's writer thread: the same on every system; where and how a record is
// appended is the system's own (RecordFile.cpp, RecordFileWin32.cpp).
#include "record/RecordFile.h"
#include "system/Trace.h"

namespace download_record {

namespace {

// The writer asks the name service for the login's name, which may load modules that talk to a
// directory server: a stack of the size a program's main thread would give them.
constexpr std::size_t WriterStack = 1024 * 1024;

}  // namespace

std::string BytesToAppend(std::int64_t fileSize, char lastByte, const std::string& header,
                          const std::string& line) {
  if (fileSize == 0) return header + line;
  return (lastByte == '\n' ? std::string() : std::string("\n")) + line;
}

RecordWriter& RecordWriter::Instance() {
  // Standard error's writer is made first, so that it outlives this one, which says there that a
  // record could not be written, also while it writes out its queue at the program's end.
  static_cast<void>(platform::TraceEnabled());
  static RecordWriter writer;
  return writer;
}

RecordWriter::~RecordWriter() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.Join();
}

void RecordWriter::Submit(const RecordTarget& target, std::string header, LineMaker line) {
  Queue(Job{target, std::move(header), std::move(line), {}});
}

void RecordWriter::Perform(std::function<void()> task) {
  Queue(Job{RecordTarget{}, std::string(), LineMaker(), std::move(task)});
}

void RecordWriter::Queue(Job job) {
  std::unique_lock<std::mutex> guard(lock_);
  jobs_.push_back(std::move(job));
  ++submitted_;
  if (thread_.Running() || thread_.Start([this] { Run(); }, "quendral-record", WriterStack)) {
    guard.unlock();
    // Notified while not holding the lock: the writer can take the job at once.
    wake_.notify_one();
    return;
  }
  // Without a thread of its own the record is still kept: written here, at once.
  WriteFirstJob(guard);
}

void RecordWriter::Drain() {
  std::unique_lock<std::mutex> guard(lock_);
  const std::uint64_t target = submitted_;
  done_.wait(guard, [this, target] { return written_ >= target; });
}

void RecordWriter::SetFailureReport(std::function<void(const std::string&)> report) {
  std::lock_guard<std::mutex> guard(lock_);
  report_ = std::move(report);
}

bool RecordWriter::FailureSaid() const {
  std::lock_guard<std::mutex> guard(lock_);
  return failureSaid_;
}

void RecordWriter::ForgetFailureForTesting() {
  std::lock_guard<std::mutex> guard(lock_);
  failureSaid_ = false;
}

void RecordWriter::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to write
    WriteFirstJob(guard);
  }
}

void RecordWriter::WriteFirstJob(std::unique_lock<std::mutex>& guard) {
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  guard.unlock();
  if (job.task) {
    job.task();
  } else {
    Write(job);
  }
  guard.lock();
  ++written_;
  done_.notify_all();
}

void RecordWriter::Write(const Job& job) {
  std::string error;
  if (AppendRecordLine(job.target, job.header, job.line(), error)) return;
  std::function<void(const std::string&)> report;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (failureSaid_) return;
    failureSaid_ = true;
    report = report_;
  }
  // Through standard error's writer: a whole line, and a standard error nobody reads does not
  // hold up this thread (nor the program's end, which waits for it).
  platform::WriteStandardError("quendral: " + error);
  if (report) report(error);
}

}  // namespace download_record
