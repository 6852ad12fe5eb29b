// SPDX-License-Identifier: MIT
// Binds made at once on several threads, and a bind racing an unbind: a
// bind that finds another thread binding or unloading waits for it, then
// binds, and returns the ready flag. Half the threads use the C face, so
// that a false comes with its reason.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/test_proxies.h"
#include "velkor.h"

namespace {

using velkor_test::isLoaded;
using velkor_test::kTestProxy;

VelkorStatus status() {
  VelkorStatus now{};
  velkor_get_status(&now);
  return now;
}

// Lets `count` threads go at once: each calls arrive(), and returns when
// the last has arrived.
class StartGate {
 public:
  explicit StartGate(int count) : waiting_(count) {}
  void arrive() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

struct BindOutcome {
  bool ready = false;
  std::string reason;  // the C face's, when it returned false
};

BindOutcome bindOn(int thread) {
  BindOutcome outcome;
  if (thread % 2 == 0) {
    outcome.ready = Velkor_Initialize(true, kTestProxy);
  } else {
    outcome.ready = velkor_initialize(true, kTestProxy);
    if (!outcome.ready) outcome.reason = velkor_last_error();
  }
  return outcome;
}

constexpr int kRounds = 40;

class ConcurrentBinds : public testing::TestWithParam<int> {};

TEST_P(ConcurrentBinds, EveryThreadBindingTheSameProxyGetsTrue) {
  const int threads = GetParam();
  for (int round = 0; round < kRounds; ++round) {
    StartGate gate(threads);
    std::vector<BindOutcome> outcomes(static_cast<std::size_t>(threads));
    std::vector<std::thread> binders;
    binders.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      binders.emplace_back([&gate, &outcomes, i] {
        gate.arrive();
        outcomes[static_cast<std::size_t>(i)] = bindOn(i);
      });
    }
    for (std::thread& binder : binders) binder.join();
    for (int i = 0; i < threads; ++i) {
      const BindOutcome& outcome = outcomes[static_cast<std::size_t>(i)];
      EXPECT_TRUE(outcome.ready) << "round " << round << ", thread " << i << ": " << outcome.reason;
    }
    ASSERT_TRUE(status().proxy_ready);
    Velkor_UnInitialize();
    ASSERT_FALSE(isLoaded(kTestProxy)) << "each round loads the proxy afresh";
    if (testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ConcurrentBinds, testing::Values(2, 8),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Threads";
                         });

// The unbind unloads the proxy while the bind runs, or comes after it: the
// bind waits for the unload and binds afresh, or finds the proxy bound.
TEST(ConcurrentBinds, ABindRacingAnUnbindGetsTrue) {
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
    StartGate gate(2);
    BindOutcome outcome;
    std::thread unbinder([&gate] {
      gate.arrive();
      Velkor_UnInitialize();
    });
    std::thread binder([&gate, &outcome, round] {
      gate.arrive();
      outcome = bindOn(round);
    });
    unbinder.join();
    binder.join();
    EXPECT_TRUE(outcome.ready) << "round " << round << ": " << outcome.reason;
    // Whichever came last decided it, and the library is held exactly when
    // a proxy is bound.
    EXPECT_EQ(isLoaded(kTestProxy), status().proxy_ready) << "round " << round;
    Velkor_UnInitialize();
    ASSERT_FALSE(isLoaded(kTestProxy));
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
