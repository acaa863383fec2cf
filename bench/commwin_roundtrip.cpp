// Round-trip time of one command through the serial channel: Send, the meter's reply on the line,
// the receive thread's framing, the posted reply and its delivery in the event loop.
//
// The line is a pseudo-terminal without pacing, so the figures are the program's own cost, not
// the 4800 baud of a real line. Two meters answer in turn: a responder thread on the pty inside
// this program, and (when built along) the meter imitation process.
//
//   bench_commwin_roundtrip [rounds]     default 3000

#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ports/PortAccess.h"
#include "serial/CommWin.h"

#ifdef QUENDRAL_BENCH_WITH_METER
#include "tests/support/MeterProcess.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Answers every command (text up to CR) with "OK>" CR LF at once, until told to stop.
class Responder {
 public:
  bool Start() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return false;
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    path_ = name;
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~Responder() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (stop_ >= 0) close(stop_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  const std::string& Path() const { return path_; }

 private:
  void Run() {
    static const char kReply[] = "OK>\r\n";
    pollfd waits[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (poll(waits, 2, -1) < 0) continue;
      if (waits[1].revents != 0) return;
      char chunk[256];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      for (ssize_t i = 0; i < n; ++i) {
        if (chunk[i] != '\r') continue;
        [[maybe_unused]] ssize_t w = write(master_, kReply, sizeof kReply - 1);
      }
    }
  }

  int master_ = -1, slave_ = -1, stop_ = -1;
  std::string path_;
  std::thread thread_;
};

struct Figures {
  std::size_t rounds = 0;
  std::size_t lost = 0;
  double median = 0, p90 = 0, p99 = 0, worst = 0;  // microseconds
};

double Percentile(const std::vector<double>& sorted, double fraction) {
  const std::size_t index = std::min(
      sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())));
  return sorted[index];
}

// Runs `rounds` commands through a channel on port 1 (already mapped) and measures each one from
// before ClearReply to the start of its reply handler.
bool Measure(const char* command, int rounds, Figures& figures) {
  TCommWin channel(nullptr);
  if (!channel.OpenPort(1)) {
    std::fprintf(stderr, "port did not open: %s\n",
                 platform::PortResultText(channel.DeviceName(), channel.OpenResult()).c_str());
    return false;
  }
  channel.ConfigurePort();
  platform::OneShotEvent started;
  channel.StartReceiver(&started);
  if (!channel.ReceiverRunning() || !started.WaitFor(std::chrono::seconds(5))) return false;

  QEventLoop loop;
  QTimer guard;
  guard.setSingleShot(true);
  bool answered = false;
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  channel.SetOnReply([&loop, &answered](TCommWin*, const TReply&) {
    answered = true;
    loop.quit();
  });

  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(rounds));
  for (int round = 0; round < rounds; ++round) {
    answered = false;
    const auto begin = Clock::now();
    channel.ClearReply();
    channel.Send(command);
    guard.start(2000);
    loop.exec();
    guard.stop();
    const auto end = Clock::now();
    if (!answered) {
      ++figures.lost;
      continue;
    }
    times.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  channel.SetOnReply(nullptr);
  if (times.empty()) return false;
  std::sort(times.begin(), times.end());
  figures.rounds = times.size();
  figures.median = Percentile(times, 0.5);
  figures.p90 = Percentile(times, 0.9);
  figures.p99 = Percentile(times, 0.99);
  figures.worst = times.back();
  return true;
}

void Print(const char* meter, const Figures& f) {
  std::printf(
      "%-28s rounds %6zu  lost %3zu  median %8.1f us  p90 %8.1f us  p99 %8.1f us  max %9.1f us\n",
      meter, f.rounds, f.lost, f.median, f.p90, f.p99, f.worst);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
  int status = 0;

  Responder responder;
  Figures inProcess;
  if (responder.Start()) {
    setenv("QUENDRAL_COM1", responder.Path().c_str(), 1);
    if (Measure("Hallo\r", rounds, inProcess)) {
      Print("responder thread on pty", inProcess);
    } else {
      std::fprintf(stderr, "round trips with the responder thread failed\n");
      status = 1;
    }
  } else {
    std::fprintf(stderr, "no pseudo-terminal\n");
    status = 1;
  }

#ifdef QUENDRAL_BENCH_WITH_METER
  testing_support::MeterProcess meter({"--quiet"});
  Figures withMeter;
  if (meter.Start()) {
    meter.MapToPort(1);
    if (Measure("CLOC\r", rounds, withMeter)) {
      Print("meter imitation process", withMeter);
    } else {
      std::fprintf(stderr, "round trips with the meter imitation failed\n");
      status = 1;
    }
  } else {
    std::fprintf(stderr, "the meter imitation did not start\n");
  }
#endif
  return status;
}
