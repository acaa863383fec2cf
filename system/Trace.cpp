#include "system/Trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "system/FileServices.h"
#include "system/SystemError.h"

namespace platform {

namespace {

// What the queue may hold while its writer is held up: far more than a download writes between
// two turns of a writer that keeps up, and little enough that a stopped reader costs no memory
// to speak of.
constexpr std::size_t QueueLineLimit = 4096;
constexpr std::size_t QueueByteLimit = 1 << 20;
// How long the end of the program waits for a writer held up by its reader.
constexpr std::chrono::milliseconds EndWaitLimit{1000};

std::string Timestamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  const std::time_t seconds = now.tv_sec;  // a long of its own where time_t is wider
  localtime_r(&seconds, &local);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03ld",
                static_cast<long>(now.tv_usec / 1000));
  return text;
}

// Shared by the writer's callers and its thread, which keeps it alive for as long as it runs,
// also past the end of the program's static objects when its reader never lets it finish.
struct LineQueue {
  ~LineQueue() {
    if (ownsFd && fd >= 0) ::close(fd);
  }
  std::mutex lock;
  std::condition_variable wake;     // for the thread: lines to write, or stop
  std::condition_variable written;  // for Flush and the end: lines written
  std::deque<std::string> lines;
  std::size_t bytes = 0;
  std::uint64_t dropped = 0;  // since the thread last took the queue
  std::uint64_t queued = 0;   // lines taken into the queue so far
  std::uint64_t done = 0;     // of them, written or thrown away
  bool stop = false;
  bool finished = false;
  bool failed = false;
  int fd = -1;
  bool ownsFd = false;
  const char* droppedText = " lines dropped";  // after the count, in the line telling it
  // Called once, in the writer thread, when a write failed; nothing is written after it.
  std::function<void(int error)> onFailure;
};

void WriterLoop(const std::shared_ptr<LineQueue>& queue) {
  std::unique_lock<std::mutex> hold(queue->lock);
  for (;;) {
    queue->wake.wait(hold, [&] { return queue->stop || !queue->lines.empty() || queue->dropped; });
    if (queue->lines.empty() && queue->dropped == 0) break;  // stopped, and all written
    std::deque<std::string> batch;
    batch.swap(queue->lines);
    queue->bytes = 0;
    const std::uint64_t dropped = queue->dropped;
    queue->dropped = 0;
    hold.unlock();
    std::string out;
    for (const std::string& line : batch) out += line;
    if (dropped > 0)
      out += Timestamp() + " - " + std::to_string(dropped) + queue->droppedText + "\n";
    int error = 0;
    const bool ok = WriteAll(queue->fd, out.data(), out.size(), &error);
    hold.lock();
    queue->done += batch.size();
    if (!ok) {
      // Nothing more can be written there: what is queued goes, and so does what comes.
      queue->failed = true;
      queue->done += queue->lines.size();
      queue->lines.clear();
      queue->bytes = 0;
      queue->written.notify_all();
      hold.unlock();
      if (queue->onFailure) queue->onFailure(error);
      hold.lock();
      break;
    }
    queue->written.notify_all();
  }
  queue->finished = true;
  queue->written.notify_all();
}

// Lines for one descriptor, written by a thread of the writer's own.
class LineWriter {
 public:
  LineWriter(int fd, bool ownsFd, const char* droppedText, std::function<void(int error)> onFailure)
      : queue_(std::make_shared<LineQueue>()) {
    queue_->fd = fd;
    queue_->ownsFd = ownsFd;
    queue_->droppedText = droppedText;
    queue_->onFailure = std::move(onFailure);
    try {
      thread_ = std::thread([queue = queue_] { WriterLoop(queue); });
    } catch (const std::system_error&) {
      queue_->failed = true;
    }
  }

  ~LineWriter() {
    if (!thread_.joinable()) return;
    bool finished;
    {
      std::unique_lock<std::mutex> hold(queue_->lock);
      queue_->stop = true;
      queue_->wake.notify_one();
      finished = queue_->written.wait_for(hold, EndWaitLimit, [&] { return queue_->finished; });
    }
    // A thread stuck in a write that its reader never takes cannot be joined; it holds the
    // queue itself and goes with the process.
    if (finished) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  bool Working() const { return thread_.joinable(); }

  void Put(std::string line) {
    std::lock_guard<std::mutex> hold(queue_->lock);
    if (queue_->failed) return;
    if (queue_->lines.size() >= QueueLineLimit || queue_->bytes + line.size() > QueueByteLimit) {
      ++queue_->dropped;
      return;
    }
    queue_->bytes += line.size();
    queue_->lines.push_back(std::move(line));
    ++queue_->queued;
    queue_->wake.notify_one();
  }

  bool Flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(queue_->lock);
    const std::uint64_t upTo = queue_->queued;
    return queue_->written.wait_for(
        hold, limit, [&] { return queue_->done >= upTo || queue_->finished || queue_->failed; });
  }

 private:
  std::shared_ptr<LineQueue> queue_;
  std::thread thread_;
};

std::atomic<bool> Enabled{false};
std::atomic<bool> TraceOnStandardError{false};

bool TraceAskedOnStandardError() {
  const char* target = std::getenv("QUENDRAL_TRACE");
  return target != nullptr && std::strcmp(target, "-") == 0;
}

LineWriter& StandardError() {
  // Mostly lines of the trace, when the trace goes there. A standard error that fails (its
  // reader gone) takes the trace along then.
  static LineWriter writer(STDERR_FILENO, false,
                           TraceAskedOnStandardError() ? " trace lines dropped" : " lines dropped",
                           [](int) {
                             if (TraceOnStandardError) Enabled = false;
                           });
  return writer;
}

// The file QUENDRAL_TRACE names, opened for appending: a regular file (made when missing), a
// FIFO that a reader has open (a trace viewer), or a character device (/dev/null, a terminal).
// Nothing here waits: a FIFO nobody reads is refused at once instead of holding up the start
// (ENXIO), a device is opened without waiting for its carrier. Writes to a FIFO or a device stay
// non-blocking, so that a full pipe makes the writer thread wait in poll (WriteAll), where its
// end can leave it behind, never in a write. -1 with the reason in words when it is not taken.
#ifdef _WIN32
// The Windows runtime has no close-on-exec, controlling terminal or non-blocking open (it has
// neither FIFOs nor terminals to wait for), and would write "\r\n" for every "\n" unless the
// file is opened as bytes.
constexpr int TraceOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_BINARY | O_NOINHERIT;
#else
constexpr int TraceOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#endif

int OpenTraceTarget(const char* target, std::string& refusal) {
  int fd;
  do {
    fd = ::open(target, TraceOpenFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    refusal = error == ENXIO && ::stat(target, &info) == 0 && S_ISFIFO(info.st_mode)
                  ? "a FIFO that nobody reads (ENXIO)"
                  : SystemErrorText(error);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    refusal = SystemErrorText(errno);
    ::close(fd);
    return -1;
  }
  if (S_ISREG(info.st_mode)) {
    // A file takes what it is given at once; a write that waits is a plain write there.
#ifndef _WIN32
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
  } else if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) {
    refusal = "neither a file, a FIFO nor a device";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opened on first use and kept for the run.
class TraceSink {
 public:
  static TraceSink& Instance() {
    static TraceSink sink;
    return sink;
  }

  LineWriter* Writer() { return file_ ? file_.get() : &StandardError(); }

 private:
  TraceSink() {
    // Made first, so that it goes last: the trace's own failure is told there.
    LineWriter& standardError = StandardError();
    const char* target = std::getenv("QUENDRAL_TRACE");
    if (!target || !*target) return;
    if (TraceAskedOnStandardError()) {
      TraceOnStandardError = true;
      Enabled = standardError.Working();
      return;
    }
    std::string refusal;
    const int fd = OpenTraceTarget(target, refusal);
    if (fd < 0) {
      standardError.Put(std::string("quendral: cannot write the trace to ") + target + ": " +
                        refusal + "; the program runs without a trace\n");
      return;
    }
    const std::string path = target;
    file_ = std::make_unique<LineWriter>(fd, true, " trace lines dropped", [path](int error) {
      Enabled = false;
      StandardError().Put("quendral: the trace to " + path + " stopped: " + SystemErrorText(error) +
                          "; nothing more is traced\n");
    });
    Enabled = file_->Working();
  }

  std::unique_ptr<LineWriter> file_;
};

void AppendEscaped(std::string& text, unsigned char byte) {
  switch (byte) {
    case '\r':
      text += "\\r";
      return;
    case '\n':
      text += "\\n";
      return;
    case '\t':
      text += "\\t";
      return;
    default: {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    }
  }
}

// The length of the valid UTF-8 sequence of two or more bytes at text[i], 0 when there is none
// (a stray continuation byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF) or
// it encodes a C1 control character.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  std::size_t length;
  std::uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at(i + k) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool c1 = code >= 0x80 && code <= 0x9F;
  if (overlong || surrogate || code > 0x10FFFF || c1) return 0;
  return length;
}

}  // namespace

bool TraceEnabled() {
  TraceSink::Instance();
  return Enabled;
}

void Trace(int port, const std::string& event) {
  if (!TraceEnabled()) return;
  const std::string where = port > 0 ? "COM" + std::to_string(port) : std::string("-");
  TraceSink::Instance().Writer()->Put(Timestamp() + " " + where + " " + EscapeLine(event) + "\n");
}

bool FlushTrace(std::chrono::milliseconds limit) {
  if (!TraceEnabled()) return true;
  return TraceSink::Instance().Writer()->Flush(limit);
}

void WriteStandardError(const std::string& line) {
  // The trace's sink first, so that the writer of standard error outlives it.
  TraceSink::Instance();
  StandardError().Put(line + "\n");
}

bool FlushStandardError(std::chrono::milliseconds limit) {
  TraceSink::Instance();
  return StandardError().Flush(limit);
}

void TraceRate::Trace(int port, const std::string& event) {
  const auto now = std::chrono::steady_clock::now();
  if (now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= limit_) {
    ++leftOut_;
    return;
  }
  ++inWindow_;
  if (leftOut_ == 0) {
    platform::Trace(port, event);
    return;
  }
  platform::Trace(
      port, event + " (" + std::to_string(leftOut_) + " more like it before this one not traced)");
  leftOut_ = 0;
}

std::string EscapeBytes(const char* data, std::size_t length) {
  std::string text;
  text.reserve(length + 8);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(data[i]);
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte == '"') {
      text += "\\\"";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      AppendEscaped(text, byte);
    }
  }
  return text;
}

std::string EscapeBytes(const std::string& bytes) {
  return EscapeBytes(bytes.data(), bytes.size());
}

std::string EscapeLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      line += static_cast<char>(byte);
      ++i;
      continue;
    }
    const std::size_t sequence = byte >= 0x80 ? Utf8SequenceAt(text, i) : 0;
    if (sequence > 0) {
      line.append(text, i, sequence);
      i += sequence;
      continue;
    }
    AppendEscaped(line, byte);
    ++i;
  }
  return line;
}

}  // namespace platform
