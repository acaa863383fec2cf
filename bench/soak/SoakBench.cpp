// bench_soak: a day of searches in a few minutes. One meter imitation on COM1 (the other ports
// name nothing); each search is clicked in the real main window (offscreen), waits until the
// meter is shown and closes its window with Cancel, as a lab searching for one meter after
// another would. Prints the resident memory, the top-level windows and the search windows alive,
// at the start, after the first 20 searches (once the toolkit and the allocator have settled)
// and at the end, the most search windows left between two searches (a closed window is
// destroyed once the loop runs, so none should be), and the time of a search over the first and
// the last 20, so that growth shows at a glance.
//
//   bench_soak [--searches N]      (default 300)
//
// All in the UI thread; the meter runs as a process of its own. The waits run the event loop
// without sleeping, so no reply waits for the bench.

#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dialogue/SearchForMeter.h"
#include "main/main.h"
#include "tests/support/Controls.h"
#include "tests/support/MeterProcess.h"
#include "tests/support/MethodFiles.h"

#ifndef QUENDRAL_SAMPLE_DATA_DIR
#define QUENDRAL_SAMPLE_DATA_DIR ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SearchLimitMs = 10000;
// Searches averaged for the time of a search at the start and at the end.
constexpr int Window = 20;

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

struct Sample {
  long rssKb = 0;
  int topLevel = 0;
  int searchWindows = 0;
};

// The search windows alive once the loop has run the deletions of those that have closed.
int SearchWindowsLeft(const TMainForm& form) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return static_cast<int>(
      form.findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly).size());
}

Sample Take(const TMainForm& form) {
  Sample sample;
  sample.searchWindows = SearchWindowsLeft(form);
  sample.rssKb = ResidentKilobytes();
  sample.topLevel = static_cast<int>(QApplication::topLevelWidgets().size());
  return sample;
}

TSearchForMeterForm* FoundOnCom1(const TMainForm& form) {
  for (TSearchForMeterForm* window :
       form.findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly)) {
    if (window->Dialogue().Known().port == 1 &&
        window->State() == TSearchForMeterForm::TState::Found)
      return window;
  }
  return nullptr;
}

// One search: click, the meter shown, Cancel. The milliseconds from click to shown; -1 on failure.
double OneSearch(TMainForm& form) {
  const Clock::time_point clicked = Clock::now();
  QTest::mouseClick(Child<QPushButton>(&form, "ButtonSearchForDevice"), Qt::LeftButton);
  TSearchForMeterForm* found = nullptr;
  if (!QTest::qWaitFor([&] { return (found = FoundOnCom1(form)) != nullptr; }, SearchLimitMs)) {
    return -1;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  QTest::mouseClick(Child<QPushButton>(found, "ButtonCancel"), Qt::LeftButton);
  if (!Child<QPushButton>(&form, "ButtonSearchForDevice")->isEnabled()) return -1;
  return ms;
}

double Mean(const std::vector<double>& values, std::size_t from, std::size_t count) {
  double sum = 0;
  for (std::size_t i = from; i < from + count; ++i) sum += values[i];
  return sum / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int searches = 300;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--searches") == 0 && i + 1 < argc) {
      searches = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--searches N]\n", argv[0]);
      return 2;
    }
  }
  if (searches < 2 * Window) searches = 2 * Window;
  QApplication application(argc, argv);

  testing_support::MeterProcess meter({"--kind", "VDK3", "--quiet"});
  if (!meter.Start()) {
    std::fprintf(stderr, "the meter imitation did not start\n");
    return 1;
  }
  meter.MapToPort(1);
  for (int port = 2; port <= 4; ++port) testing_support::MapPortToNothing(port);
  testing_support::UseDataDirectory(QUENDRAL_SAMPLE_DATA_DIR);

  bool ok = true;
  {
    TMainForm form;
    form.show();
    if (!Child<QPushButton>(&form, "ButtonSearchForDevice")->isEnabled()) {
      std::fprintf(stderr, "the method data in %s did not load\n", QUENDRAL_SAMPLE_DATA_DIR);
      return 1;
    }
    std::printf("Soak: %d searches, one Varidon K3 on COM1, COM2..COM4 naming nothing\n", searches);
    const Sample start = Take(form);
    Sample warm;  // after the first searches: what the toolkit and the allocator settle to
    std::vector<double> times;
    int mostLeft = 0;  // search windows alive between two searches, at most
    for (int search = 1; search <= searches; ++search) {
      if (search == Window + 1) warm = Take(form);
      const double ms = OneSearch(form);
      if (ms < 0) {
        std::fprintf(stderr, "search %d did not find the meter or did not end\n", search);
        ok = false;
        break;
      }
      times.push_back(ms);
      mostLeft = std::max(mostLeft, SearchWindowsLeft(form));
    }
    const Sample end = Take(form);
    std::printf("                         start  after %3d      end\n", Window);
    std::printf("  resident memory     %6ld kB  %6ld kB %6ld kB\n", start.rssKb, warm.rssKb,
                end.rssKb);
    std::printf("  top-level windows   %9d  %9d %8d\n", start.topLevel, warm.topLevel,
                end.topLevel);
    std::printf("  search windows      %9d  %9d %8d\n", start.searchWindows, warm.searchWindows,
                end.searchWindows);
    std::printf("  search windows left between two searches, at most: %d\n", mostLeft);
    if (ok) {
      std::printf("  search, click to meter shown: first %d %.1f ms, last %d %.1f ms\n", Window,
                  Mean(times, 0, Window), Window, Mean(times, times.size() - Window, Window));
    }
  }
  meter.Stop();
  return ok ? 0 : 1;
}
