// bench_job: the program's whole job through its real windows (offscreen), against meter
// imitations on pseudo-terminals, with every COM port mapped to a meter or to nothing. Prints:
//
//   1. per-line turnaround of method data downloads on unpaced terminals, one download alone and
//      four at once: the time from the meter's writing the last byte of a reply to its receiving
//      the first byte of the next line, taken by the meters themselves (--timing), and lines per
//      second; against the floor, the same exchange run by a bare poll/read/write loop
//      (bench_floor_loop) with a meter of the same options, the same loop split over two
//      threads as the program's channel is (--hand-off), four bare loops at once, and the ratios;
//   2. a download of the largest sample file with the line paced at 4800 baud both ways, against
//      the time its bytes need on the wire, and four such downloads at once against one;
//   3. a search of four silent ports, from the click on "Search meter" to "No meter found";
//   4. the wake-ups of the receive threads while four found meters wait with nothing arriving;
//   5. the end of a download with the download record on and off, in turn: from the meter's
//      writing the last reply to the success box, and what appending and flushing one record
//      costs the writer thread on the disk used.
//
//   bench_job [--lines N] [--rounds N] [--searches N] [--idle-seconds S] [--record-rounds N]
//             [--only-record]
//
// --lines: lines of the generated method data file of figure 1 (default 2000); --rounds: how
// often figure 1 takes the floor and one download in turn, so that the ratio of each round is
// taken under the same load of the machine (default 3); --searches: how
// often figure 3 is taken (default 3); --idle-seconds: the span of figure 4 (default 3);
// --record-rounds: downloads of figure 5 with the record on, and as many off (default 10);
// --only-record: figure 5 alone. Figures 1 to 4 run with the record off.
//
// All in the UI thread of this process; the meters run as processes of their own. The waits run
// the event loop without sleeping, so no reply waits for the bench.

#include <pthread.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/job/BoxPresser.h"
#include "bench/job/ThreadCounters.h"
#include "dialogue/SearchForMeter.h"
#include "main/main.h"
#include "record/RecordFile.h"
#include "tests/support/Controls.h"
#include "tests/support/MeterProcess.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"
#include "tools/quendral-meter/TimingFormat.h"

#ifndef QUENDRAL_SAMPLE_DATA_DIR
#define QUENDRAL_SAMPLE_DATA_DIR ""
#endif
#ifndef QUENDRAL_FLOOR_LOOP_PATH
#define QUENDRAL_FLOOR_LOOP_PATH ""
#endif

extern char** environ;

namespace bench {
namespace {

using quendral_meter::TimingEntry;
using testing_support::MeterProcess;
using State = TSearchForMeterForm::TState;

constexpr const char* SuccessText = "Data successfully downloaded";
constexpr const char* NoMeterText = "No meter found";
// The commands of the identification before the first method-data line: Hallo, MAID, CLOC.
constexpr std::size_t IdentificationCommands = 3;
// One character of 10 bits at 4800 baud.
constexpr double CharacterSeconds = 10.0 / 4800.0;
constexpr int FoundLimitMs = 15000;
constexpr int DownloadLimitMs = 600000;

struct Options {
  int lines = 2000;
  int rounds = 3;
  int searches = 3;
  int idleSeconds = 3;
  int recordRounds = 10;
  bool onlyRecord = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--only-record") {
      options.onlyRecord = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const int value = std::atoi(argv[++i]);
    if (value < 1) return false;
    if (option == "--lines") {
      options.lines = value;
    } else if (option == "--rounds") {
      options.rounds = value;
    } else if (option == "--searches") {
      options.searches = value;
    } else if (option == "--idle-seconds") {
      options.idleSeconds = value;
    } else if (option == "--record-rounds") {
      options.recordRounds = value;
    } else {
      return false;
    }
  }
  return true;
}

double Microseconds(std::int64_t ns) {
  return static_cast<double>(ns) / 1000.0;
}

double Seconds(Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

std::int64_t Nanoseconds(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Nearest rank: the smallest sample that at least `fraction` of all samples do not exceed.
double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * samples.size()));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// Runs the event loop until done() holds (checked every pollMs and whenever a box appears) or
// timeoutMs have passed. True when done() held.
bool RunUntil(BoxPresser& boxes, const std::function<bool()>& done, int timeoutMs,
              int pollMs = 20) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  boxes.OnShown = [&](const SeenBox&) {
    // The box runs its own loop; the check comes back once it has been pressed.
    QTimer::singleShot(0, &loop, [&] {
      if (done()) loop.quit();
    });
  };
  poll.start(pollMs);
  limit.start(timeoutMs);
  loop.exec();
  boxes.OnShown = nullptr;
  return done();
}

// Runs the event loop for a fixed span, for the idle figure.
void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

std::vector<TimingEntry> ReadTiming(const std::string& path) {
  std::vector<TimingEntry> entries;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    TimingEntry entry;
    if (quendral_meter::ParseTimingEntry(line, entry)) entries.push_back(entry);
  }
  return entries;
}

// A method data file of `lines` lines shaped like the samples: a header, groups of a method, its
// calculation and its blank, and the closing line.
std::string GeneratedMethodData(int lines) {
  std::string content = "%!?PRF_BEGIN\r\n";
  for (int i = 1; i + 1 < lines; ++i) {
    char line[64];
    const int method = 100 + (i - 1) / 3;
    switch ((i - 1) % 3) {
      case 0:
        std::snprintf(line, sizeof line, "METH %d Test %d 0-%d mg/l %dnm\r\n", method, method,
                      10 + i % 90, 400 + i % 300);
        break;
      case 1:
        std::snprintf(line, sizeof line, "CALC %d %d.%03d 0.%04d\r\n", method, 1 + i % 3, i % 1000,
                      (i * 37) % 10000);
        break;
      default:
        std::snprintf(line, sizeof line, "BLNK %d %s\r\n", method, i % 2 ? "ZERO" : "REAGENT");
        break;
    }
    content += line;
  }
  if (lines > 1) content += "%!?PRF_STORE\r\n";
  return content;
}

// One run of the program's main window with meters on some ports and nothing on the others.
class Session {
 public:
  Session(BoxPresser& boxes, const std::filesystem::path& dataDir) : boxes_(boxes) {
    testing_support::UseDataDirectory(dataDir);
  }
  ~Session() {
    // The windows go before the meters, as at program end, so no channel outlives its terminal.
    form_.reset();
    meters_.clear();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // arguments[p-1] are the options of the meter on port p; empty: the port opens nothing.
  bool PlaceMeters(const std::vector<std::vector<std::string>>& arguments) {
    std::map<int, std::vector<std::string>> placed;
    for (int port = 1; port <= 4; ++port)
      if (!arguments[port - 1].empty()) placed[port] = arguments[port - 1];
    const int failed = testing_support::PlaceMeters(placed, meters_);
    if (failed != 0) std::fprintf(stderr, "the meter for COM%d did not start\n", failed);
    return failed == 0;
  }

  bool OpenMainWindow() {
    form_ = std::make_unique<TMainForm>();
    form_->show();
    if (!QTest::qWaitForWindowExposed(form_.get()) ||
        !Child<QPushButton>(form_, "ButtonSearchForDevice")->isEnabled()) {
      std::fprintf(stderr, "the main window did not come up ready to search\n");
      return false;
    }
    return true;
  }

  void ClickSearch() {
    QTest::mouseClick(Child<QPushButton>(form_, "ButtonSearchForDevice"), Qt::LeftButton);
  }

  bool SearchOver() const {
    return Child<QPushButton>(form_, "ButtonSearchForDevice")->isEnabled() &&
           Child<QPushButton>(form_, "ButtonCancel")->isEnabled();
  }

  // The windows of the current search that show a found meter, COM1 first.
  std::vector<TSearchForMeterForm*> FoundWindows() const {
    std::map<int, TSearchForMeterForm*> latest;
    for (TSearchForMeterForm* window :
         form_->findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly))
      latest[window->Dialogue().Known().port] = window;
    std::vector<TSearchForMeterForm*> found;
    for (const auto& [port, window] : latest)
      if (window->isVisible() && window->State() == State::Found) found.push_back(window);
    return found;
  }

  bool WaitFound(std::size_t count) {
    const bool found = RunUntil(
        boxes_, [this, count] { return FoundWindows().size() == count; }, FoundLimitMs);
    if (!found) std::fprintf(stderr, "not all %zu meters were found\n", count);
    return found;
  }

  MeterProcess* Meter(int port) const { return meters_.at(port).get(); }

  // Stops the meters, so that their timing files are complete.
  void StopMeters() {
    for (const auto& [port, meter] : meters_) meter->Stop();
  }

 private:
  BoxPresser& boxes_;
  testing_support::PlacedMeters meters_;
  std::unique_ptr<TMainForm> form_;
};

// What the meter of one download saw of it.
struct DownloadFigures {
  std::vector<double> turnaroundUs;  // reply's last byte out to the next line's first byte in
  std::vector<double> meterUs;       // a line's first byte in to its reply's last byte out
  std::int64_t firstNs = 0;          // first line's first byte
  std::int64_t lastNs = 0;           // last line's reply out
  std::size_t lines = 0;
  std::size_t bytesIn = 0;   // method-data lines, as the meter received them
  std::size_t bytesOut = 0;  // the replies to them
  std::size_t transcriptBytes = 0;
  std::size_t timedBytesIn = 0;  // every command in the timing file, for the cross-check
  bool complete = false;
};

DownloadFigures FiguresOf(const std::vector<TimingEntry>& entries, std::size_t lines,
                          std::size_t transcriptBytes) {
  DownloadFigures figures;
  figures.transcriptBytes = transcriptBytes;
  for (const TimingEntry& entry : entries) figures.timedBytesIn += entry.commandBytes;
  if (entries.size() < IdentificationCommands + lines) return figures;
  const std::size_t first = IdentificationCommands;
  for (std::size_t i = first; i < first + lines; ++i) {
    const TimingEntry& entry = entries[i];
    if (entry.replyEndNs < 0) return figures;
    figures.bytesIn += entry.commandBytes;
    figures.bytesOut += entry.replyBytes;
    figures.meterUs.push_back(Microseconds(entry.replyEndNs - entry.firstByteNs));
    if (i > first)
      figures.turnaroundUs.push_back(Microseconds(entry.firstByteNs - entries[i - 1].replyEndNs));
  }
  figures.firstNs = entries[first].firstByteNs;
  figures.lastNs = entries[first + lines - 1].replyEndNs;
  figures.lines = lines;
  figures.complete = true;
  return figures;
}

struct DownloadRun {
  std::vector<DownloadFigures> downloads;
  Clock::time_point clicked;  // before the first Start was pressed
  Clock::time_point lastBox;  // the last success box
  // Processor time of the UI thread and of all receive threads, from the first Start to the end.
  long long uiCpuNs = 0;
  long long receiveCpuNs = 0;
  bool ok = false;
};

constexpr const char* ReceiveThreadName = "CommWin receive";

// The processor time the threads took between the two samples: the UI thread's and the receive
// threads' (those alive in both).
void AddCpuTime(const std::vector<ThreadCounters>& before, const std::vector<ThreadCounters>& after,
                DownloadRun& run) {
  for (const ThreadCounters& now : after) {
    const ThreadCounters* old = FindThread(before, now.tid);
    if (old == nullptr) continue;
    if (now.tid == ::getpid()) run.uiCpuNs += now.cpuNs - old->cpuNs;
    if (now.name == ReceiveThreadName) run.receiveCpuNs += now.cpuNs - old->cpuNs;
  }
}

// The options of every meter of a download figure: the model whose file is sent, its timing file.
std::vector<std::string> DownloadMeterOptions(const std::string& timingPath,
                                              const std::vector<std::string>& pacing) {
  std::vector<std::string> options = {"--kind", "VUXA300", "--quiet", "--timing", timingPath};
  options.insert(options.end(), pacing.begin(), pacing.end());
  return options;
}

// Finds `count` meters of the model VUXA300 on COM1.. and presses Start in every window at once;
// done when every download has shown its success box and the search is over.
DownloadRun RunDownloads(BoxPresser& boxes, const std::filesystem::path& dataDir, int count,
                         std::size_t lines, const std::vector<std::string>& pacing) {
  DownloadRun run;
  testing_support::TempDir folder;
  std::vector<std::vector<std::string>> arguments(4);
  std::vector<std::string> timingPaths;
  for (int port = 1; port <= count; ++port) {
    timingPaths.push_back(folder / ("timing-COM" + std::to_string(port)));
    arguments[port - 1] = DownloadMeterOptions(timingPaths.back(), pacing);
  }
  Session session(boxes, dataDir);
  if (!session.PlaceMeters(arguments) || !session.OpenMainWindow()) return run;
  session.ClickSearch();
  if (!session.WaitFound(static_cast<std::size_t>(count))) return run;

  const int successesBefore = boxes.Count(SuccessText);
  const std::size_t boxesBefore = boxes.Seen().size();
  const std::vector<ThreadCounters> threadsBefore = ReadThreadCounters();
  run.clicked = Clock::now();
  for (TSearchForMeterForm* window : session.FoundWindows())
    QTest::mouseClick(Child<QPushButton>(window, "ButtonStart"), Qt::LeftButton);
  // A receive thread ends with its window, just after the window's success box: each box brings
  // the check at once, while the box is open, so the threads are read before they go.
  std::map<pid_t, ThreadCounters> lastSeen;
  int sampledAt = 0;
  const bool done = RunUntil(
      boxes,
      [&] {
        const int successes = boxes.Count(SuccessText) - successesBefore;
        if (successes > sampledAt) {
          sampledAt = successes;
          for (const ThreadCounters& thread : ReadThreadCounters()) lastSeen[thread.tid] = thread;
        }
        return successes == count && session.SearchOver();
      },
      DownloadLimitMs, 100);
  std::vector<ThreadCounters> threadsAfter;
  for (const auto& [tid, thread] : lastSeen) threadsAfter.push_back(thread);
  AddCpuTime(threadsBefore, threadsAfter, run);
  for (std::size_t i = boxesBefore; i < boxes.Seen().size(); ++i) {
    const SeenBox& box = boxes.Seen()[i];
    if (box.text == SuccessText) {
      run.lastBox = std::max(run.lastBox, box.shown);
    } else {
      std::fprintf(stderr, "unexpected box: \"%s\"\n", box.text.c_str());
    }
  }
  if (!done) {
    std::fprintf(stderr, "the downloads did not all end with \"%s\"\n", SuccessText);
    return run;
  }
  std::vector<std::size_t> transcripts;
  for (int port = 1; port <= count; ++port)
    transcripts.push_back(session.Meter(port)->Record().transcript.size());
  session.StopMeters();
  run.ok = true;
  for (int port = 1; port <= count; ++port) {
    run.downloads.push_back(
        FiguresOf(ReadTiming(timingPaths[port - 1]), lines, transcripts[port - 1]));
    if (!run.downloads.back().complete) {
      std::fprintf(stderr, "the timing of COM%d is incomplete\n", port);
      run.ok = false;
    }
  }
  return run;
}

// The same exchange as a download, run by `count` bare loops at once, each against a meter of the
// same options: identification, then every line of `linesPath` (the method data without its check
// bytes). `handOff`: the loop with each reply read in one thread and answered from another.
DownloadRun RunFloors(const std::string& linesPath, std::size_t lines, bool handOff, int count) {
  DownloadRun run;
  testing_support::TempDir folder;
  std::vector<std::string> timingPaths;
  std::vector<std::unique_ptr<MeterProcess>> meters;
  for (int i = 0; i < count; ++i) {
    std::string name = "timing-floor-";
    name += std::to_string(i);
    timingPaths.push_back(folder / name);
    meters.push_back(std::make_unique<MeterProcess>(DownloadMeterOptions(timingPaths.back(), {})));
    if (!meters.back()->Start()) {
      std::fprintf(stderr, "the meter for the floor did not start\n");
      return run;
    }
  }
  const std::string program = QUENDRAL_FLOOR_LOOP_PATH;
  static char handOffOption[] = "--hand-off";
  std::vector<pid_t> loops;
  bool ran = true;
  for (const auto& meter : meters) {
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    if (handOff) argv.push_back(handOffOption);
    argv.push_back(const_cast<char*>(meter->DevicePath().c_str()));
    argv.push_back(const_cast<char*>(linesPath.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      ran = false;
      break;
    }
    loops.push_back(pid);
  }
  // Every loop started is waited for, also when a later one could not start.
  for (const pid_t pid : loops) {
    int status = -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ran = false;
  }
  if (!ran) {
    std::fprintf(stderr, "the floor loop %s did not run the exchange to its end\n",
                 program.c_str());
    return run;
  }
  run.ok = true;
  for (std::size_t i = 0; i < meters.size(); ++i) {
    const std::size_t transcript = meters[i]->Record().transcript.size();
    meters[i]->Stop();
    run.downloads.push_back(FiguresOf(ReadTiming(timingPaths[i]), lines, transcript));
    if (!run.downloads.back().complete) {
      std::fprintf(stderr, "the timing of the floor is incomplete\n");
      run.ok = false;
    }
  }
  return run;
}

// Every stamp of the meters lies between the bench's own click and its last box: one clock.
bool ClockAgrees(const DownloadRun& run) {
  for (const DownloadFigures& download : run.downloads)
    if (download.firstNs < Nanoseconds(run.clicked) || download.lastNs > Nanoseconds(run.lastBox))
      return false;
  return true;
}

void PrintTurnaround(const char* label, const DownloadRun& run, bool withCpu = true) {
  std::vector<double> turnaround, meter;
  std::int64_t first = run.downloads.front().firstNs, last = run.downloads.front().lastNs;
  std::size_t lines = 0;
  double slowest = 1e300;
  for (const DownloadFigures& download : run.downloads) {
    turnaround.insert(turnaround.end(), download.turnaroundUs.begin(), download.turnaroundUs.end());
    meter.insert(meter.end(), download.meterUs.begin(), download.meterUs.end());
    first = std::min(first, download.firstNs);
    last = std::max(last, download.lastNs);
    lines += download.lines;
    slowest = std::min(slowest, static_cast<double>(download.lines) /
                                    (1e-9 * (download.lastNs - download.firstNs)));
  }
  const double together = static_cast<double>(lines) / (1e-9 * static_cast<double>(last - first));
  const double perLine = 1e-3 / static_cast<double>(lines);
  std::printf("  %-16s %8zu %8.0f %8.0f %8.1f %8.1f %8.1f %8.1f %8.1f", label, turnaround.size(),
              together, slowest, Percentile(turnaround, 0.5), Percentile(turnaround, 0.99),
              *std::max_element(turnaround.begin(), turnaround.end()), Percentile(meter, 0.5),
              Percentile(meter, 0.99));
  if (withCpu) {
    std::printf(" %8.1f %8.1f\n", static_cast<double>(run.uiCpuNs) * perLine,
                static_cast<double>(run.receiveCpuNs) * perLine);
  } else {
    std::printf(" %8s %8s\n", "-", "-");
  }
}

// The turnarounds of all downloads of a run together.
std::vector<double> Turnarounds(const DownloadRun& run) {
  std::vector<double> all;
  for (const DownloadFigures& download : run.downloads)
    all.insert(all.end(), download.turnaroundUs.begin(), download.turnaroundUs.end());
  return all;
}

double Median(std::vector<double> values) {
  return Percentile(std::move(values), 0.5);
}

// The program against the floor round by round, and four downloads against one, from this run.
// One line of ratios: `percentile` of each round's turnarounds of `ones` over those of `bases`.
void PrintRoundRatios(const char* label, const std::vector<DownloadRun>& ones,
                      const std::vector<DownloadRun>& bases, double percentile) {
  std::vector<double> ratios;
  for (std::size_t round = 0; round < bases.size(); ++round)
    ratios.push_back(Percentile(Turnarounds(ones[round]), percentile) /
                     Percentile(Turnarounds(bases[round]), percentile));
  std::printf("  %s, turn p%.0f by round:", label, percentile * 100);
  for (const double ratio : ratios) std::printf(" %.2fx", ratio);
  std::printf("  median %.2fx\n", Median(ratios));
}

// Each download's p50 in `four` against the median p50 of `ones`: one line.
void PrintFourAgainstOne(const char* label, const std::vector<DownloadRun>& ones,
                         const DownloadRun& four) {
  std::vector<double> oneP50;
  for (const DownloadRun& one : ones) oneP50.push_back(Percentile(Turnarounds(one), 0.5));
  const double alone = Median(oneP50);
  std::printf("  %s (median p50 %.1f us), each one's turn p50:", label, alone);
  double worst = 0;
  for (const DownloadFigures& download : four.downloads) {
    const double ratio = Percentile(download.turnaroundUs, 0.5) / alone;
    worst = std::max(worst, ratio);
    std::printf(" %.2fx", ratio);
  }
  std::printf("  (worst %.2fx)\n", worst);
}

void PrintRatios(const std::vector<DownloadRun>& floors, const std::vector<DownloadRun>& handOffs,
                 const std::vector<DownloadRun>& ones, const DownloadRun& four,
                 const DownloadRun& fourFloors) {
  std::printf("\n");
  PrintRoundRatios("one download / floor       ", ones, floors, 0.5);
  PrintRoundRatios("one download / floor       ", ones, floors, 0.99);
  // The share of one wake of a second thread, which reading in one thread and answering in
  // another costs whatever the program does; and what the program adds on top of that.
  PrintRoundRatios("C, 2 threads / floor       ", handOffs, floors, 0.5);
  PrintRoundRatios("C, 2 threads / floor       ", handOffs, floors, 0.99);
  PrintRoundRatios("one download / C, 2 threads", ones, handOffs, 0.5);
  PrintRoundRatios("one download / C, 2 threads", ones, handOffs, 0.99);
  if (four.ok) PrintFourAgainstOne("four downloads at once / one download", ones, four);
  if (fourFloors.ok) PrintFourAgainstOne("four floors at once / one floor      ", floors, fourFloors);
}

bool FigureTurnaround(BoxPresser& boxes, const Options& options) {
  testing_support::TempDir dataDir;
  const auto lines = static_cast<std::size_t>(options.lines);
  std::vector<std::string> contents(6);
  contents[5] = GeneratedMethodData(options.lines);  // VUXA300MD, the model of kind 10
  testing_support::WriteSixSealedFiles(dataDir.Path(), "003", contents);

  std::printf(
      "\n1. Per-line turnaround of a download, unpaced pseudo-terminals\n"
      "   method data: generated VUXA300MD.003 of %zu lines (%zu bytes with CR LF), %zu "
      "turnarounds per download\n"
      "   turn     = the meter wrote a reply's last byte -> it read the next line's first byte "
      "(the program's share)\n"
      "   meter    = the meter read a line's first byte -> it wrote its reply's last byte (the "
      "imitation's share)\n"
      "   lines/s  = all lines / (first line's first byte .. last reply out); slowest: the "
      "slowest download alone\n"
      "   UI cpu, recv cpu = processor time of the UI thread, of all receive threads, per line, "
      "from Start to the last box\n\n",
      lines, contents[5].size(), lines - 1);
  std::printf("  %-16s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "samples", "lines/s",
              "lines/s", "turn", "turn", "turn", "meter", "meter", "UI cpu", "recv cpu");
  std::printf("  %-16s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "", "all", "slowest",
              "p50 us", "p99 us", "max us", "p50 us", "p99 us", "us/line", "us/line");
  // The floor's lines are the file's content, as the program sends them, without check bytes.
  const std::string linesPath = dataDir / "floor-lines";
  std::ofstream(linesPath, std::ios::binary) << contents[5];
  std::vector<DownloadRun> floors, handOffs, ones;
  bool ok = true;
  for (int round = 1; round <= options.rounds; ++round) {
    DownloadRun floor = RunFloors(linesPath, lines, false, 1);
    DownloadRun handOff = RunFloors(linesPath, lines, true, 1);
    DownloadRun one = RunDownloads(boxes, dataDir.Path(), 1, lines, {});
    if (!floor.ok || !handOff.ok || !one.ok) {
      ok = false;
      continue;
    }
    std::string suffix;
    if (options.rounds > 1) suffix = ' ' + std::to_string(round);
    PrintTurnaround(("floor (C loop)" + suffix).c_str(), floor, false);
    PrintTurnaround(("C, 2 threads" + suffix).c_str(), handOff, false);
    PrintTurnaround(("one download" + suffix).c_str(), one);
    if (!ClockAgrees(one))
      std::printf("  (the meters' stamps fall outside the bench's own span)\n");
    floors.push_back(std::move(floor));
    handOffs.push_back(std::move(handOff));
    ones.push_back(std::move(one));
  }
  const DownloadRun four = RunDownloads(boxes, dataDir.Path(), 4, lines, {});
  if (four.ok) {
    PrintTurnaround("four at once", four);
    if (!ClockAgrees(four))
      std::printf("  (the meters' stamps fall outside the bench's own span)\n");
  }
  // Four meters and four bare loops at once: what running four costs the machine itself, with
  // no program of ours in the way.
  const DownloadRun fourFloors = RunFloors(linesPath, lines, false, 4);
  if (fourFloors.ok) PrintTurnaround("floor, 4 at once", fourFloors, false);
  if (!floors.empty()) PrintRatios(floors, handOffs, ones, four, fourFloors);
  return ok && four.ok;
}

bool FigurePaced(BoxPresser& boxes) {
  const std::filesystem::path sampleDir = QUENDRAL_SAMPLE_DATA_DIR;
  const std::size_t lines = 120;
  std::printf(
      "\n2. Download of the sample VUXA300MD.003 (%zu lines), meter paced at 4800 baud both ways "
      "(--pace --pace-input)\n\n",
      lines);
  const DownloadRun run = RunDownloads(boxes, sampleDir, 1, lines, {"--pace", "--pace-input"});
  if (!run.ok) return false;
  const DownloadFigures& d = run.downloads.front();
  const std::size_t bytes = d.bytesIn + d.bytesOut;
  const double bound = static_cast<double>(bytes) * CharacterSeconds;
  const double elapsed = Seconds(run.lastBox - run.clicked);
  const double atMeter = 1e-9 * static_cast<double>(d.lastNs - d.firstNs);
  std::printf("  bytes to the meter (method lines)        %8zu\n", d.bytesIn);
  std::printf("  bytes from the meter (their replies)     %8zu\n", d.bytesOut);
  std::printf("  transcript of the meter, all commands    %8zu  (timing file: %zu)\n",
              d.transcriptBytes, d.timedBytesIn);
  std::printf("  wire-time lower bound (bytes x 10 / 4800) %9.3f s\n", bound);
  std::printf("  elapsed, click on Start -> success box   %9.3f s   ratio %.4f\n", elapsed,
              elapsed / bound);
  std::printf("  elapsed at the meter, first byte -> last %9.3f s   ratio %.4f\n", atMeter,
              atMeter / bound);
  std::printf("  turnaround p50 / p99                     %9.1f / %.1f us\n",
              Percentile(d.turnaroundUs, 0.5), Percentile(d.turnaroundUs, 0.99));

  // Four paced downloads share the UI thread: each should take as long as one alone.
  const DownloadRun four = RunDownloads(boxes, sampleDir, 4, lines, {"--pace", "--pace-input"});
  if (!four.ok) return false;
  std::printf("  four at once, each at the meter, first byte -> last:");
  double slowest = 0;
  for (const DownloadFigures& download : four.downloads) {
    const double span = 1e-9 * static_cast<double>(download.lastNs - download.firstNs);
    slowest = std::max(slowest, span);
    std::printf(" %.3f", span);
  }
  std::printf(" s\n  the slowest of the four / one alone        %9.4f\n", slowest / atMeter);
  return true;
}

bool FigureSilentSearch(BoxPresser& boxes, const Options& options) {
  const std::vector<std::string> silent = {"--kind", "VDK3", "--silent-from", "1", "--quiet"};
  Session session(boxes, QUENDRAL_SAMPLE_DATA_DIR);
  if (!session.PlaceMeters({silent, silent, silent, silent}) || !session.OpenMainWindow())
    return false;
  std::printf(
      "\n3. Search with four silent meters (--silent-from 1) on COM1..COM4: click -> \"%s\" "
      "shown\n\n",
      NoMeterText);
  std::vector<double> spans;
  for (int search = 1; search <= options.searches; ++search) {
    const int before = boxes.Count(NoMeterText);
    const std::size_t seenBefore = boxes.Seen().size();
    const Clock::time_point clicked = Clock::now();
    session.ClickSearch();
    const Clock::time_point clickReturned = Clock::now();
    if (!RunUntil(
            boxes, [&] { return boxes.Count(NoMeterText) > before && session.SearchOver(); },
            FoundLimitMs)) {
      std::fprintf(stderr, "search %d did not end with \"%s\"\n", search, NoMeterText);
      return false;
    }
    const Clock::time_point shown = boxes.Seen()[seenBefore].shown;
    spans.push_back(1e3 * Seconds(shown - clicked));
    std::printf("  search %d: %8.1f ms   (the click itself took %.1f ms)\n", search, spans.back(),
                1e3 * Seconds(clickReturned - clicked));
  }
  std::printf("  median    %8.1f ms   (the search time-out is 2000 ms)\n", Percentile(spans, 0.5));
  return true;
}

bool FigureIdle(BoxPresser& boxes, const Options& options) {
  const std::vector<std::string> meter = {"--kind", "VDK3", "--quiet"};
  Session session(boxes, QUENDRAL_SAMPLE_DATA_DIR);
  if (!session.PlaceMeters({meter, meter, meter, meter}) || !session.OpenMainWindow()) return false;
  session.ClickSearch();
  if (!session.WaitFound(4)) return false;
  // Let the last deliveries and repaints settle before counting.
  RunFor(300);
  const pid_t uiThread = ::getpid();
  const std::vector<ThreadCounters> before = ReadThreadCounters();
  const Clock::time_point start = Clock::now();
  RunFor(options.idleSeconds * 1000);
  const std::vector<ThreadCounters> after = ReadThreadCounters();
  const double span = Seconds(Clock::now() - start);

  std::printf(
      "\n4. Idle: four meters found and shown (state Found, nothing sent), %.2f s, context "
      "switches "
      "per thread\n\n",
      span);
  std::printf("  %-8s %-16s %10s %12s %10s\n", "tid", "thread", "voluntary", "nonvoluntary",
              "per second");
  for (const ThreadCounters& now : after) {
    const auto old = std::find_if(before.begin(), before.end(),
                                  [&now](const ThreadCounters& t) { return t.tid == now.tid; });
    if (old == before.end()) continue;
    const long voluntary = now.voluntary - old->voluntary;
    const long nonvoluntary = now.nonvoluntary - old->nonvoluntary;
    std::printf("  %-8d %-16s %10ld %12ld %10.2f%s\n", static_cast<int>(now.tid), now.name.c_str(),
                voluntary, nonvoluntary, static_cast<double>(voluntary + nonvoluntary) / span,
                now.tid == uiThread ? "   (UI thread, not counted)" : "");
  }
  for (TSearchForMeterForm* window : session.FoundWindows())
    QTest::mouseClick(Child<QPushButton>(window, "ButtonCancel"), Qt::LeftButton);
  return true;
}

// A folder for the record file on a disk (not the memory that TMPDIR may point at), so that its
// flush is a real one.
std::string DiskFolder() {
  for (const char* base : {"/var/tmp", "."}) {
    std::string pattern = std::string(base) + "/quendral-bench-record-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  return {};
}

bool FigureRecord(BoxPresser& boxes, const Options& options) {
  constexpr int Lines = 200;
  testing_support::TempDir dataDir;
  std::vector<std::string> contents(6);
  contents[5] = GeneratedMethodData(Lines);
  testing_support::WriteSixSealedFiles(dataDir.Path(), "003", contents);
  const std::string folder = DiskFolder();
  const std::string recordPath = folder + "/downloads.tsv";
  std::printf(
      "\n5. The end of a download (generated VUXA300MD.003, %d lines, unpaced) with the download "
      "record on and off, in turn\n"
      "   end = the meter wrote the last reply's last byte -> the success box was shown\n"
      "   record file: %s\n\n",
      Lines, recordPath.c_str());
  std::vector<double> endUs[2];  // [0] off, [1] on
  bool ok = !folder.empty();
  for (int round = 0; ok && round < options.recordRounds * 2; ++round) {
    const bool on = round % 2 == 1;
    ::setenv("QUENDRAL_RECORD", on ? recordPath.c_str() : "", 1);
    const DownloadRun run = RunDownloads(boxes, dataDir.Path(), 1, Lines, {});
    if (!run.ok || run.downloads.empty()) {
      ok = false;
      break;
    }
    endUs[on].push_back(Microseconds(Nanoseconds(run.lastBox) - run.downloads[0].lastNs));
  }
  ::setenv("QUENDRAL_RECORD", "", 1);
  download_record::RecordWriter::Instance().Drain();
  if (ok) {
    std::printf("  %-12s %8s %10s %10s %10s\n", "record", "samples", "end p50 us", "end max us",
                "end min us");
    for (const bool on : {false, true}) {
      const std::vector<double>& samples = endUs[on];
      std::printf("  %-12s %8zu %10.0f %10.0f %10.0f\n", on ? "on" : "off", samples.size(),
                  Percentile(samples, 0.5), *std::max_element(samples.begin(), samples.end()),
                  *std::min_element(samples.begin(), samples.end()));
    }
    // What the writer thread spends on one record: lock, append and flush, on the same disk.
    std::vector<double> appendUs;
    const download_record::RecordTarget target{true, recordPath, false};
    const std::string line = std::string(300, 'x') + "\n";
    for (int i = 0; i < 50; ++i) {
      const Clock::time_point start = Clock::now();
      std::string error;
      if (!download_record::AppendRecordLine(target, "h\n", line, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        ok = false;
        break;
      }
      appendUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (ok) {
      std::printf("  one record appended and flushed by the writer thread (50 times): p50 %.0f us, "
                  "max %.0f us\n",
                  Percentile(appendUs, 0.5), *std::max_element(appendUs.begin(), appendUs.end()));
    }
  }
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  return ok;
}

// The meters rewrite their records after every command; on a disk that would be the slowest part
// of every exchange. Memory-backed files keep the figures the program's, unless TMPDIR says where.
void KeepTemporaryFilesInMemory() {
  if (!qEnvironmentVariableIsEmpty("TMPDIR")) return;
  if (::access("/dev/shm", W_OK | X_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
}

void PrintSetting(int argc, char** argv) {
  std::string command;
  for (int i = 0; i < argc; ++i) command += std::string(i ? " " : "") + argv[i];
  utsname system{};
  ::uname(&system);
  std::printf("bench_job: %s\n", command.c_str());
  std::printf("system: %s %s, %ld processors online, QT_QPA_PLATFORM=%s, TMPDIR=%s\n",
              system.sysname, system.release, ::sysconf(_SC_NPROCESSORS_ONLN),
              std::getenv("QT_QPA_PLATFORM"), std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "");
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  // Windows never need a display here.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  bench::Options options;
  if (!bench::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--lines N] [--rounds N] [--searches N] [--idle-seconds S] "
                 "[--record-rounds N] [--only-record]\n",
                 argv[0]);
    return 2;
  }
  bench::KeepTemporaryFilesInMemory();
  QApplication application(argc, argv);
  bench::PrintSetting(argc, argv);
  bench::BoxPresser boxes;
  // No figure but the record's own writes a download record; none goes where a lab's is kept.
  ::setenv("QUENDRAL_RECORD", "", 1);
  if (options.onlyRecord) return bench::FigureRecord(boxes, options) ? 0 : 1;
  bool ok = bench::FigureTurnaround(boxes, options);
  ok = bench::FigurePaced(boxes) && ok;
  ok = bench::FigureSilentSearch(boxes, options) && ok;
  ok = bench::FigureIdle(boxes, options) && ok;
  ok = bench::FigureRecord(boxes, options) && ok;
  return ok ? 0 : 1;
}
