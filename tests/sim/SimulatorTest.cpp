// The simulator: a session replays exactly from its seed, and a batch of drawn sessions keeps the
// promise. (The long run is the sim_sessions test, which runs quendral-simulate itself.)

#include <gtest/gtest.h>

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

TEST_F(Simulator, EveryPairReachedIsOneThatCanHappen) {
  sim::Coverage reached;
  for (std::uint64_t seed = 1; seed <= QUENDRAL_SIM_BATCH; ++seed)
    reached.Add(sim::RunSession(seed, false).reached);
  for (std::size_t s = 0; s < engine::StateCount; ++s)
    for (std::size_t p = 0; p < engine::PendingCount; ++p)
      for (std::size_t e = 0; e < engine::EventCount; ++e) {
        const auto state = static_cast<engine::State>(s);
        const auto pending = static_cast<engine::Pending>(p);
        const auto event = static_cast<engine::Event::Kind>(e);
        if (reached.sessions[sim::Coverage::Index(state, pending, event)] == 0) continue;
        EXPECT_TRUE(sim::Possible(state, pending, event))
            << engine::Dialogue::NameOf(state) << " / " << engine::Dialogue::NameOf(pending)
            << " / " << engine::Dialogue::NameOf(event);
      }
}

}  // namespace
