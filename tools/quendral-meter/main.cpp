// quendral-meter: a photometer on a pseudo-terminal, for the tests and the demo.
//
// One thread: a single wait loop (ppoll) over the terminal's master side and a self-pipe that the
// stop signals write to. It reads the program's bytes, hands them to the Meter as the line would
// bring them (at once, or one per character time with --pace-input), rewrites the record before
// any reply goes out (so a test that has the reply also finds the command in the record), and
// writes the reply bytes when the ReplySchedule says they are due. The timing file's lines are
// appended when the next command comes, before its reply, so that writing them never falls
// into the time the program takes to answer a reply.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "packaging/Version.h"
#include "system/SystemError.h"
#include "system/Trace.h"
#include "tools/quendral-meter/ExchangeTiming.h"
#include "tools/quendral-meter/Meter.h"
#include "tools/quendral-meter/MeterOptions.h"
#include "tools/quendral-meter/PseudoTerminal.h"
#include "tools/quendral-meter/RecordFormat.h"
#include "tools/quendral-meter/ReplySchedule.h"

namespace quendral_meter {

namespace {

// Written by the signal handler, read by the wait loop.
int stopSignalWriteFd = -1;

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing else can be done in a handler.
  [[maybe_unused]] const ssize_t written = ::write(stopSignalWriteFd, &byte, 1);
  errno = saved;
}

// SIGTERM, SIGINT and SIGHUP end the run through the wait loop, so the link and the terminal are
// released by their owners.
class StopSignals {
 public:
  bool Install() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read_.Reset(fds[0]);
    write_.Reset(fds[1]);
    stopSignalWriteFd = write_.Get();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
      if (::sigaction(signal, &action, nullptr) != 0) return false;
    // A reader of standard output that went away must not end the meter.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }
  int ReadFd() const { return read_.Get(); }

 private:
  FileDescriptor read_;
  FileDescriptor write_;
};

class ExchangeLog {
 public:
  ExchangeLog(bool quiet, std::string where) : quiet_(quiet), where_(std::move(where)) {}

  void Exchange(const Response& response) const {
    if (quiet_) return;
    std::string text = "<- \"" + platform::EscapeBytes(response.command) + "\"  ";
    if (response.unplug)
      text += "(unplugged)";
    else if (response.reply.empty())
      text += "(no reply)";
    else
      text += "-> \"" + platform::EscapeBytes(response.reply) + "\"";
    Note(text);
  }
  void Note(const std::string& text) const {
    if (!quiet_) Error(text);
  }
  void Error(const std::string& text) const {
    std::fprintf(stderr, "quendral-meter %s: %s\n", where_.c_str(), text.c_str());
  }

 private:
  bool quiet_;
  std::string where_;
};

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;  // a stop signal; the loop sees it afterwards
    if (written < 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// A whole new file renamed over the old one: a reader sees the old record or the new, never a
// half-written one. False with errno set.
bool WriteRecordFile(const std::string& path, const RecordText& text) {
  const std::string temporary = path + ".new";
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.Valid()) return false;
  for (const std::string_view piece : text.Pieces())
    if (!WriteAll(file.Get(), piece)) return false;
  file.Reset();
  return ::rename(temporary.c_str(), path.c_str()) == 0;
}

class MeterLoop {
 public:
  MeterLoop(const MeterOptions& options, PseudoTerminal& terminal, int stopFd,
            const ExchangeLog& log)
      : options_(options),
        terminal_(terminal),
        stopFd_(stopFd),
        log_(log),
        meter_(options.meter),
        heard_(TimingSettings{0, false, options.input.pace}),
        schedule_(options.timing) {}

  // False with errno set when the timing file was asked for and cannot be opened.
  bool OpenTimingFile() {
    if (options_.timingPath.empty()) return true;
    timingFile_.Reset(
        ::open(options_.timingPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    return timingFile_.Valid();
  }

  // With everything set, also the commands whose replies have not gone out.
  void SaveTiming(bool everything = false) {
    if (!timingFile_.Valid()) return;
    const std::string lines = timing_.TakeFinished(everything);
    if (lines.empty() || WriteAll(timingFile_.Get(), lines)) return;
    const int error = errno;
    log_.Error("cannot write the timing file " + options_.timingPath + ": " +
               platform::SystemErrorText(error));
  }

  void SaveRecord() {
    if (options_.recordPath.empty()) return;
    recordText_.Update(meter_.Record());
    if (WriteRecordFile(options_.recordPath, recordText_)) return;
    const int error = errno;
    log_.Error("cannot write the record " + options_.recordPath + ": " +
               platform::SystemErrorText(error));
  }

  // Until a stop signal or the meter is unplugged.
  void Run() {
    while (!meter_.Unplugged()) {
      TakeHeardBytes();
      if (meter_.Unplugged()) break;
      WriteDueBytes();
      if (!Wait()) break;
    }
  }

 private:
  // What is left unread this long after the last byte went out has no reader: the program has
  // closed the port. Far above the time a receive thread takes to read what has arrived.
  static constexpr std::chrono::milliseconds UnreadLimit{250};
  // After a hang-up of the master side, how long to look away from it before trying again.
  static constexpr std::chrono::milliseconds HangUpPause{50};
  // Terminators put on the line at a time while flooding.
  static constexpr int FloodChunk = 512;

  void WriteDueBytes() {
    const Clock::time_point now = Clock::now();
    unwritten_ += schedule_.TakeDue(now);
    if (flooding_ && unwritten_.empty() && schedule_.Empty()) {
      for (int i = 0; i < FloodChunk; ++i) unwritten_ += ReplyTerminator;
    }
    while (!unwritten_.empty()) {
      // The time a reply went out is taken before the write: the program may read the bytes and
      // look at its own clock before this process runs again, and a time taken after the write
      // could then lie after the program already had the reply.
      const Clock::time_point writing = Clock::now();
      const ssize_t written = ::write(terminal_.Master(), unwritten_.data(), unwritten_.size());
      if (written < 0 && errno == EINTR) continue;  // the self-pipe tells the loop about it
      if (written < 0) {
        // EAGAIN: the terminal's queue is full; wait for room. Anything else (EIO while no
        // one holds the slave side) is retried the same way once the line is back.
        break;
      }
      unwritten_.erase(0, static_cast<std::size_t>(written));
      timing_.Written(static_cast<std::size_t>(written), writing);
      unreadCheck_ = now + UnreadLimit;
    }
  }

  // False when a stop signal came.
  bool Wait() {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {terminal_.Master(), POLLIN, 0}};
    if (!unwritten_.empty() || flooding_) fds[1].events |= POLLOUT;
    const Clock::time_point now = Clock::now();
    const bool watchMaster = now >= hangUpUntil_;
    std::optional<Clock::time_point> wakeAt;
    auto wakeNoLaterThan = [&wakeAt](Clock::time_point at) {
      wakeAt = wakeAt ? std::min(*wakeAt, at) : at;
    };
    if (!schedule_.Empty()) wakeNoLaterThan(schedule_.NextDue());
    if (!heard_.Empty()) wakeNoLaterThan(heard_.NextDue());
    if (unreadCheck_) wakeNoLaterThan(*unreadCheck_);
    if (!watchMaster) wakeNoLaterThan(hangUpUntil_);

    timespec timeout{};
    if (wakeAt) {
      const auto left = std::max(Clock::duration::zero(), *wakeAt - now);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      timeout.tv_sec = static_cast<time_t>(seconds.count());
      timeout.tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
    }
    const int ready = ::ppoll(fds, watchMaster ? 2 : 1, wakeAt ? &timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) return true;  // the signal's byte is in the pipe for the next round
      const int error = errno;
      log_.Error("ppoll: " + platform::SystemErrorText(error));
      return false;
    }
    if (fds[0].revents & POLLIN) return false;
    if (watchMaster && (fds[1].revents & POLLIN)) {
      ReadCommands();
    } else if (watchMaster && (fds[1].revents & (POLLHUP | POLLERR))) {
      // Only while no one holds the slave side, which our own descriptor prevents; looking
      // away for a moment keeps a hang-up that persists from turning into a busy loop.
      hangUpUntil_ = Clock::now() + HangUpPause;
    }
    DropUnreadReplies();
    return true;
  }

  void ReadCommands() {
    char buffer[512];
    for (;;) {
      const ssize_t got = ::read(terminal_.Master(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;  // EAGAIN: all read; EIO: no opener, seen as a hang-up next round
      const Clock::time_point now = Clock::now();
      const auto count = static_cast<std::size_t>(got);
      timing_.Arrived(count, now);
      heard_.Add(std::string_view(buffer, count), now);
    }
  }

  // The bytes the line has brought by now go to the meter one at a time, so that the first byte
  // of each command is known for its timing.
  void TakeHeardBytes() {
    if (heard_.Empty()) return;
    const std::string bytes = heard_.TakeDue(Clock::now());
    std::vector<Response> responses;
    std::vector<std::size_t> firstBytes;
    for (const char byte : bytes) {
      if (meter_.Unplugged()) break;
      if (!meter_.CommandInProgress()) commandStart_ = taken_;
      ++taken_;
      for (Response& response : meter_.Receive(std::string_view(&byte, 1))) {
        responses.push_back(std::move(response));
        firstBytes.push_back(commandStart_);
      }
    }
    Handle(responses, firstBytes);
  }

  void Handle(const std::vector<Response>& responses, const std::vector<std::size_t>& firstBytes) {
    if (responses.empty()) return;
    SaveTiming();
    SaveRecord();
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < responses.size(); ++i) {
      const Response& response = responses[i];
      log_.Exchange(response);
      timing_.Answered(firstBytes[i], response.command, response.reply.size());
      const Clock::time_point replyOut = schedule_.Add(response.reply, now, response.delayMs);
      if (!response.extra.empty()) schedule_.Add(response.extra, replyOut, response.extraOffsetMs);
    }
    const auto commands = static_cast<int>(meter_.Record().commands.size());
    if (options_.floodAfter > 0 && commands >= options_.floodAfter) flooding_ = true;
  }

  // Also while writes are blocked: a queue that nobody empties is full because nobody reads, and
  // dropping it is what lets the next opener's replies through.
  void DropUnreadReplies() {
    if (!unreadCheck_ || Clock::now() < *unreadCheck_) return;
    unreadCheck_.reset();
    if (const int dropped = terminal_.DropUnreadOutput())
      log_.Note("dropped " + std::to_string(dropped) + " unread bytes: the port is not open");
  }

  const MeterOptions& options_;
  PseudoTerminal& terminal_;
  int stopFd_;
  const ExchangeLog& log_;
  Meter meter_;
  ReplySchedule heard_;  // the program's bytes on their way to the meter
  ReplySchedule schedule_;
  RecordText recordText_;
  ExchangeTiming timing_;
  FileDescriptor timingFile_;
  std::size_t taken_ = 0;         // bytes handed to the meter so far
  std::size_t commandStart_ = 0;  // which of them began the command in progress
  std::string unwritten_;         // due, but the terminal had no room yet
  std::optional<Clock::time_point> unreadCheck_;
  Clock::time_point hangUpUntil_{};
  bool flooding_ = false;
};

std::vector<std::string> ArgumentsOf(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

int Run(int argc, char** argv) {
  MeterOptions options;
  std::string error;
  if (!ParseMeterOptions(ArgumentsOf(argc, argv), options, error)) {
    std::fprintf(stderr, "quendral-meter: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(MeterUsageText("quendral-meter").c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", quendral_version::VersionLine("quendral-meter").c_str());
    return 0;
  }
  StopSignals signals;
  if (!signals.Install()) {
    const int failure = errno;
    std::fprintf(stderr, "quendral-meter: cannot set up the stop signals: %s\n",
                 platform::SystemErrorText(failure).c_str());
    return 1;
  }
  PseudoTerminal terminal;
  if (!terminal.Open()) {
    std::fprintf(stderr, "quendral-meter: cannot make a pseudo-terminal (%s): %s\n",
                 terminal.FailedStep(), platform::SystemErrorText(terminal.Error()).c_str());
    return 1;
  }
  const ExchangeLog log(options.quiet, terminal.SlavePath());
  TerminalLink link;
  if (!options.linkPath.empty() && !link.Make(options.linkPath, terminal.SlavePath())) {
    log.Error("cannot make the link " + options.linkPath + ": " +
              platform::SystemErrorText(link.Error()));
    return 1;
  }
  MeterLoop loop(options, terminal, signals.ReadFd(), log);
  if (!loop.OpenTimingFile()) {
    const int failure = errno;
    log.Error("cannot open the timing file " + options.timingPath + ": " +
              platform::SystemErrorText(failure));
    return 1;
  }
  loop.SaveRecord();
  std::printf("%s\n", terminal.SlavePath().c_str());
  std::fflush(stdout);
  loop.Run();
  loop.SaveRecord();
  loop.SaveTiming(true);
  return 0;
}

}  // namespace

}  // namespace quendral_meter

int main(int argc, char** argv) {
  return quendral_meter::Run(argc, argv);
}
