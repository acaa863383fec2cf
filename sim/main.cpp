// quendral-simulate: runs whole simulated sessions of the dialogue with a meter, each from its
// own seed, and prints sessions per second, the violations with their seeds, and the coverage of
// (state, pending, event). --seed S --replay prints one session's events and actions. --driver
// says who carries the dialogue out: the search window (the default), the terminal's `quendral
// download`, or both, each over the same seeds.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/Simulator.h"

#ifndef QUENDRAL_SIM_DATA
// Stands in when the build defines no folder of its own. A relative path, so it is looked up from
// the working directory; it ends in '/' because Parse adds a missing slash only to a folder given
// with --data.
#define QUENDRAL_SIM_DATA "data/"
#endif

namespace {

// Without arguments the program runs seeds 1 to 10000 with the window driver on one thread. Parse
// overwrites the fields in the order of the arguments, so a repeated option keeps its last value.
struct Options {
  std::uint64_t sessions = 10000;
  std::uint64_t seed = 1;
  unsigned jobs = 1;
  bool replay = false;
  bool coverage = true;
  std::uint64_t minReached = 0;  // fail when a possible pair was reached fewer times
  std::string data = QUENDRAL_SIM_DATA;
  // Run one after another in this order; each entry gets the same seeds, so the two drivers can be
  // compared seed by seed.
  std::vector<sim::Driver> drivers{sim::Driver::Window};
};

const char* NameOf(sim::Driver driver) {
  return driver == sim::Driver::Window ? "window" : "terminal";
}

void Usage() {
  std::fprintf(stderr,
               "usage: quendral-simulate [--sessions N] [--seed S] [--jobs J] [--replay]\n"
               "                         [--driver window|terminal|both] [--data FOLDER/]\n"
               "                         [--no-coverage] [--min-reached N]\n");
}

// Returns false for an unknown option, an unknown driver or an option whose value is missing; main
// then prints the usage. Options read before the bad one have already been written to o.
bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option as its number. It advances the loop's own i, captured by
    // reference, so that the value isn't then read as an option. With nothing left it returns
    // false and leaves out as it was.
    const auto value = [&](std::uint64_t& out) {
      if (i + 1 >= argc) return false;
      out = std::strtoull(argv[++i], nullptr, 10);
      return true;
    };
    std::uint64_t n = 0;
    if (a == "--sessions") {
      if (!value(o.sessions)) return false;
    } else if (a == "--seed") {
      if (!value(o.seed)) return false;
    } else if (a == "--jobs") {
      if (!value(n)) return false;
      // --jobs 0 becomes 1: RunMany starts exactly this many threads and does no session on its
      // own, so with none nothing would run.
      o.jobs = static_cast<unsigned>(n == 0 ? 1 : n);
    } else if (a == "--replay") {
      o.replay = true;
    } else if (a == "--no-coverage") {
      o.coverage = false;
    } else if (a == "--min-reached") {
      // When --driver or --data is the last argument, the i + 1 < argc in its condition fails and
      // it falls through to the final else, refused like an unknown option.
      if (!value(o.minReached)) return false;
    } else if (a == "--driver" && i + 1 < argc) {
      const std::string d = argv[++i];
      if (d == "window") {
        o.drivers = {sim::Driver::Window};
      } else if (d == "terminal") {
        o.drivers = {sim::Driver::Terminal};
      } else if (d == "both") {
        o.drivers = {sim::Driver::Window, sim::Driver::Terminal};
      } else {
        return false;
      }
    } else if (a == "--data" && i + 1 < argc) {
      o.data = argv[++i];
      // LoadMethodData wants a folder ending in '/': "data" becomes "data/", "data/" stays. An
      // empty folder is left empty, since a slash would turn it into the root.
      if (!o.data.empty() && o.data.back() != '/') o.data += '/';
    } else {
      return false;
    }
  }
  return true;
}

// Runs the one session of options.seed with its trace on; the number of sessions, the jobs and the
// coverage options play no part. Returns 1 if the session broke a rule of the oracle, else 0, the
// same meaning as in RunMany.
int Replay(const Options& options, sim::Driver driver) {
  const auto begun = std::chrono::steady_clock::now();
  const sim::Outcome outcome = sim::RunSession(options.seed, true, driver);
  for (const std::string& line : outcome.trace) std::printf("%s\n", line.c_str());
  // Taken after the trace is printed, so the figure includes the time of the output as well as
  // that of the session.
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
  std::string status;
  if (driver == sim::Driver::Terminal) status = ", exit status " + std::to_string(outcome.exitStatus);
  std::printf("%s session %llu: %s%s, %lld ms of virtual time, replayed in %.1f ms\n",
              NameOf(driver), static_cast<unsigned long long>(options.seed),
              outcome.success ? "success" : "no success", status.c_str(),
              static_cast<long long>(outcome.virtualMs), ms);
  for (const std::string& violation : outcome.violations)
    std::printf("VIOLATION seed %llu: %s\n", static_cast<unsigned long long>(options.seed),
                violation.c_str());
  return outcome.violations.empty() ? 0 : 1;
}

// Runs the sessions of one driver and prints its figures and coverage: 0, 1 for violations, 3
// for a coverage short of the minimum.
int RunMany(const Options& options, sim::Driver driver) {
  // The next session to hand out, shared by the threads. fetch_add gives each index to one thread
  // only, so no seed is run twice, and a thread that draws a long session doesn't hold up the
  // others.
  std::atomic<std::uint64_t> next{0};
  std::mutex lock;
  sim::Coverage coverage;
  std::vector<std::pair<std::uint64_t, std::string>> violations;
  std::uint64_t successes = 0;
  const auto begun = std::chrono::steady_clock::now();
  const auto work = [&] {
    // Each thread gathers its results in locals and takes the lock once, after its last session,
    // so the threads don't wait for each other between sessions.
    sim::Coverage mine;
    std::uint64_t won = 0;
    std::vector<std::pair<std::uint64_t, std::string>> found;
    for (;;) {
      const std::uint64_t i = next.fetch_add(1);
      if (i >= options.sessions) break;
      // With --seed 100 --sessions 3 the indexes 0, 1, 2 give seeds 100, 101, 102; a thread that
      // draws 3 or more stops. The seeds run depend neither on the number of jobs nor on which
      // thread takes them.
      const std::uint64_t seed = options.seed + i;
      const sim::Outcome outcome = sim::RunSession(seed, false, driver);
      // A session's counts are 1 for each triple it reached, so the sum counts sessions, not
      // events.
      mine.Add(outcome.reached);
      if (outcome.success) ++won;
      for (const std::string& v : outcome.violations) found.emplace_back(seed, v);
    }
    std::lock_guard<std::mutex> guard(lock);
    coverage.Add(mine);
    successes += won;
    violations.insert(violations.end(), found.begin(), found.end());
  };
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < options.jobs; ++j) threads.emplace_back(work);
  // work holds references to this function's locals; every thread must be joined before the totals
  // are read without the lock and before the function returns.
  for (std::thread& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

  // The threads add their findings in whatever order they finish. Sorting by seed, then text,
  // makes the list the same from run to run.
  std::sort(violations.begin(), violations.end());
  std::printf("%s: %llu sessions (seeds %llu..%llu) in %.1f s: %.0f sessions/s, %llu with success\n",
              NameOf(driver), static_cast<unsigned long long>(options.sessions),
              static_cast<unsigned long long>(options.seed),
              static_cast<unsigned long long>(options.seed + options.sessions - 1), seconds,
              static_cast<double>(options.sessions) / seconds,
              static_cast<unsigned long long>(successes));
  std::size_t shown = 0;
  for (const auto& [seed, text] : violations) {
    // Prints at most 50 violations; the total below still counts them all.
    if (++shown > 50) break;
    std::printf("VIOLATION seed %llu: %s\n", static_cast<unsigned long long>(seed), text.c_str());
  }
  std::printf("%zu violations\n", violations.size());

  bool coverageShort = false;
  // --no-coverage skips the minimum too: coverageShort then stays false whatever --min-reached
  // says.
  if (options.coverage) {
    using engine::Dialogue;
    std::printf("\ncoverage: sessions that reached each (state, pending, event)\n");
    std::string impossible;
    std::size_t unreached = 0;
    std::size_t below = 0;  // possible triples reached fewer than --min-reached times
    for (std::size_t s = 0; s < engine::StateCount; ++s)
      for (std::size_t p = 0; p < engine::PendingCount; ++p)
        for (std::size_t e = 0; e < engine::EventCount; ++e) {
          const auto state = static_cast<engine::State>(s);
          const auto pending = static_cast<engine::Pending>(p);
          const auto event = static_cast<engine::Event::Kind>(e);
          const std::uint64_t n = coverage.sessions[sim::Coverage::Index(state, pending, event)];
          // Which triples can occur depends on the driver. An impossible one is left out of both
          // counts and is printed only if a session reached it after all.
          if (!sim::Possible(state, pending, event, driver)) {
            if (n > 0)
              std::printf("  %-14s %-12s %-12s %10llu  REACHED THOUGH IMPOSSIBLE\n",
                          Dialogue::NameOf(state), Dialogue::NameOf(pending),
                          Dialogue::NameOf(event), static_cast<unsigned long long>(n));
            continue;
          }
          if (n == 0) ++unreached;
          // With the default minimum of 0 this is never true. With --min-reached 5, a triple
          // reached 0 times counts as unreached and as below, one reached 3 times only as below,
          // one reached 5 times as neither.
          const bool rare = n < options.minReached;
          if (rare) ++below;
          std::printf("  %-14s %-12s %-12s %10llu%s\n", Dialogue::NameOf(state),
                      Dialogue::NameOf(pending), Dialogue::NameOf(event),
                      static_cast<unsigned long long>(n),
                      n == 0 ? "  not reached" : rare ? "  BELOW THE MINIMUM" : "");
        }
    // The explanations here and below are fixed text, not derived from sim::Possible; a change to
    // its rules has to be carried over by hand.
    if (driver == sim::Driver::Terminal)
      std::printf(
          "impossible for the terminal besides (not listed): the close box and Cancel (the\n"
          "session gives Cancel only in Found, after a model choice refused or left); in Found\n"
          "before Start, anything but what the read pass that found the meter brought (a reply,\n"
          "the hang-up); anything under the success box, which is answered in its turn.\n");
    std::printf(
        "impossible (not listed): Closed takes nothing; Starting only the port's opening;\n"
        "the identification only its reply, guard, a gone device and the program's end (the\n"
        "window is hidden); an answer (BoxAnswered, ModelChosen, Reopened, QuietLine) outside\n"
        "its pending; Reopen is answered at once, so nothing comes meanwhile; no reply reaches\n"
        "Found or the success box (nobody listens) and no guard runs outside a reply; Cancel\n"
        "cannot be pressed under a modal box; the clock ticks only while lines go out;\n"
        "EndAsked comes only from the owner's own tests.\n");
    std::printf("%zu possible triples not reached\n", unreached);
    if (options.minReached > 0) {
      std::printf("%zu possible triples reached fewer than %llu times\n", below,
                  static_cast<unsigned long long>(options.minReached));
      coverageShort = below > 0;
    }
  }
  if (!violations.empty()) return 1;
  return coverageShort ? 3 : 0;
}

}  // namespace

// Exit status: 0 when all went well, 1 for violations, 2 for bad arguments or data that doesn't
// load, 3 for coverage short of the minimum.
int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    Usage();
    return 2;
  }
  // Has to come before any session: they all read this data, and RunMany's threads share it
  // without a lock.
  if (!sim::LoadMethodData(options.data)) {
    std::fprintf(stderr, "quendral-simulate: the method data files in %s do not load\n",
                 options.data.c_str());
    return 2;
  }
  int status = 0;
  for (std::size_t d = 0; d < options.drivers.size(); ++d) {
    if (d > 0) std::printf("\n");
    const int one = options.replay ? Replay(options, options.drivers[d])
                                   : RunMany(options, options.drivers[d]);
    // Violations before a short coverage.
    if (one == 1 || status == 0) status = one;
  }
  return status;
}
