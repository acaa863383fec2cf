// The simulator: a session replays exactly from its seed, and a batch of drawn sessions keeps the
// promise, for the window and for the terminal's `quendral download`. (The long runs are the
// sim_sessions and sim_terminal_sessions tests, which run quendral-simulate itself.)

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "devices/Devices.h"

#include "sim/Simulator.h"

#ifndef QUENDRAL_SIM_BATCH
#define QUENDRAL_SIM_BATCH 5000
#endif

#ifndef QUENDRAL_SIM_DATA
#define QUENDRAL_SIM_DATA "data/"
#endif

namespace {

class Simulator : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(sim::LoadMethodData(QUENDRAL_SIM_DATA)); }
};

TEST_F(Simulator, ASessionReplaysExactlyFromItsSeed) {
  for (const std::uint64_t seed : {1u, 77u, 4242u}) {
    const sim::Outcome first = sim::RunSession(seed, true);
    const sim::Outcome again = sim::RunSession(seed, true);
    ASSERT_FALSE(first.trace.empty());
    EXPECT_EQ(first.trace, again.trace) << "seed " << seed;
    EXPECT_EQ(first.virtualMs, again.virtualMs);
  }
}

TEST_F(Simulator, DrawnSessionsKeepThePromise) {
  int successes = 0;
  constexpr int Batch = QUENDRAL_SIM_BATCH;
  for (std::uint64_t seed = 1; seed <= Batch; ++seed) {
    const sim::Outcome outcome = sim::RunSession(seed, false);
    for (const std::string& violation : outcome.violations)
      ADD_FAILURE() << "seed " << seed << ": " << violation;
    successes += outcome.success ? 1 : 0;
  }
  // Faults are drawn, not forced: most sessions still end well, many do not.
  EXPECT_GT(successes, Batch / 2);
  EXPECT_LT(successes, Batch * 49 / 50);
}

// Every (state, pending, event) a batch of the driver's sessions reached is one that can happen
// with that driver.
void ExpectOnlyPossiblePairsReached(sim::Driver driver) {
  sim::Coverage reached;
  for (std::uint64_t seed = 1; seed <= QUENDRAL_SIM_BATCH; ++seed)
    reached.Add(sim::RunSession(seed, false, driver).reached);
  for (std::size_t s = 0; s < engine::StateCount; ++s)
    for (std::size_t p = 0; p < engine::PendingCount; ++p)
      for (std::size_t e = 0; e < engine::EventCount; ++e) {
        const auto state = static_cast<engine::State>(s);
        const auto pending = static_cast<engine::Pending>(p);
        const auto event = static_cast<engine::Event::Kind>(e);
        if (reached.sessions[sim::Coverage::Index(state, pending, event)] == 0) continue;
        EXPECT_TRUE(sim::Possible(state, pending, event, driver))
            << engine::Dialogue::NameOf(state) << " / " << engine::Dialogue::NameOf(pending)
            << " / " << engine::Dialogue::NameOf(event);
      }
}

TEST_F(Simulator, EveryPairReachedIsOneThatCanHappen) {
  ExpectOnlyPossiblePairsReached(sim::Driver::Window);
}

TEST_F(Simulator, ATerminalSessionReplaysExactlyFromItsSeed) {
  for (const std::uint64_t seed : {1u, 905u, 10617u}) {
    const sim::Outcome first = sim::RunSession(seed, true, sim::Driver::Terminal);
    const sim::Outcome again = sim::RunSession(seed, true, sim::Driver::Terminal);
    ASSERT_FALSE(first.trace.empty());
    EXPECT_EQ(first.trace, again.trace) << "seed " << seed;
    EXPECT_EQ(first.exitStatus, again.exitStatus);
    EXPECT_EQ(first.virtualMs, again.virtualMs);
  }
}

TEST_F(Simulator, DrawnTerminalSessionsKeepThePromiseAndEndInEveryWayTheCommandCanEnd) {
  // The exit status of each ending the drawn world can bring about; the oracle judges each one
  // against what the meter took, so each must come up for its check to mean anything.
  std::map<int, int> statuses;
  int successes = 0;
  constexpr int Batch = QUENDRAL_SIM_BATCH;
  for (std::uint64_t seed = 1; seed <= Batch; ++seed) {
    const sim::Outcome outcome = sim::RunSession(seed, false, sim::Driver::Terminal);
    for (const std::string& violation : outcome.violations)
      ADD_FAILURE() << "seed " << seed << ": " << violation;
    ++statuses[outcome.exitStatus];
    EXPECT_EQ(outcome.exitStatus == 0, outcome.success) << "seed " << seed;
    successes += outcome.success ? 1 : 0;
  }
  EXPECT_GT(successes, Batch / 2);
  EXPECT_LT(successes, Batch * 49 / 50);
  for (const int status : {0, 1, 2, 3, 4, 128 + sim::HangUpSignal, 128 + SIGINT, 128 + SIGTERM})
    EXPECT_GT(statuses[status], 0) << "no session ended with exit status " << status;
  for (const auto& [status, sessions] : statuses)
    EXPECT_TRUE(status <= 4 || status == 128 + sim::HangUpSignal || status == 128 + SIGINT ||
                status == 128 + SIGTERM)
        << sessions << " sessions ended with exit status " << status;
}

// Sessions of long runs from other seeds that once broke the promise, each kept here with what
// it found.
TEST_F(Simulator, SessionsThatOnceBrokeThePromiseKeepIt) {
  struct Case {
    std::uint64_t seed;
    sim::Driver driver;
    const char* found;
  };
  const Case cases[] = {
      {78045486, sim::Driver::Window,
       "an unasked prompt taken for a line's answer, that line's long refusal late under the next "
       "line's time-out box and the next line's answer behind it: success with a line missing"},
      {272300043, sim::Driver::Terminal,
       "the quiet line after the box of replies out of step ending at the very moment of a "
       "wake-up called off under the box: the session stood still"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    const sim::Outcome outcome = sim::RunSession(c.seed, false, c.driver);
    EXPECT_EQ(outcome.violations, std::vector<std::string>{}) << "seed " << c.seed;
    EXPECT_TRUE(outcome.success) << "a user who answers Retry gets the file in after all";
  }
}

TEST_F(Simulator, EveryPairATerminalSessionReachesIsOneThatCanHappenThere) {
  ExpectOnlyPossiblePairsReached(sim::Driver::Terminal);
}

bool Begins(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }
bool AllRetry(const sim::Script& script) {
  return std::all_of(script.answers.begin(), script.answers.end(),
                     [](engine::Answer a) { return a == engine::Answer::Retry; });
}

// The scripts that the real program plays too: each shows the user its fault, the promise holds,
// and a user who answers Retry throughout gets the file into the meter once, in order.
TEST_F(Simulator, ScriptsShowTheirFaultAndKeepThePromise) {
  using sim::ScriptFault;
  struct Case {
    ScriptFault fault;
    std::vector<std::string> firstBox;  // how the first box may begin; empty: none need come
  };
  const Case cases[] = {
      {ScriptFault::Refusal, {"error downloading data: "}},
      {ScriptFault::Silence, {"Timeout ", "Photo meter type written, timeout closing: "}},
      {ScriptFault::LateAnswer, {}},
      {ScriptFault::UnaskedPrompt, {"The meter on COM1 sent more replies than it was sent lines"}},
      {ScriptFault::PulledCable, {"The meter on COM1 is no longer connected (/dev/ttyS0 went away)"}},
      {ScriptFault::ModelChoice, {"error writing photo meter type"}},
  };
  for (const Case& c : cases) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      const sim::Script script = sim::DrawScript(seed, c.fault);
      SCOPED_TRACE(script.Description());
      const sim::Outcome outcome = sim::RunScript(script, false);
      for (const std::string& violation : outcome.violations) ADD_FAILURE() << violation;
      if (!c.firstBox.empty()) {
        ASSERT_FALSE(outcome.boxes.empty());
        EXPECT_TRUE(std::any_of(c.firstBox.begin(), c.firstBox.end(),
                                [&](const std::string& start) { return Begins(outcome.boxes.front(), start); }))
            << outcome.boxes.front();
      }
      if (c.fault == ScriptFault::PulledCable) {
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.boxes.size(), script.answers.size());
        // The meter heard nothing after the command it went with.
        const auto exit = std::find(script.meterOptions.begin(), script.meterOptions.end(), "--exit-after");
        ASSERT_NE(exit, script.meterOptions.end());
        EXPECT_EQ(outcome.meter.commands.size(), std::stoul(*std::next(exit)));
        continue;
      }
      EXPECT_EQ(outcome.success, AllRetry(script));
      if (!outcome.success) continue;
      EXPECT_EQ(outcome.boxes.back(), "Data successfully downloaded");
      // The late answer is taken as its line's: no line goes out twice.
      if (c.fault == ScriptFault::LateAnswer) {
        std::vector<std::string> lines = outcome.meter.methodLines;
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());
      }
      if (c.fault == ScriptFault::UnaskedPrompt) {
        EXPECT_GE(outcome.meter.downloadsEnded, 1);
      }
      if (script.choice != 0) {
        EXPECT_EQ(outcome.meter.id, std::string(MeterIdOf(script.choice)));
      }
    }
  }
}

}  // namespace
