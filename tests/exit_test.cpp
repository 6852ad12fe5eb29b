// SPDX-License-Identifier: MIT
// Hosts that call velkor while the process exits (exit_host/exit_host.cpp),
// each run many times as child processes: none may crash, abort, hang or
// trip a sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/test_proxies.h"

namespace {

struct ExitHost {
  const char* name;
  const char* mode;
};

class ExitHosts : public testing::TestWithParam<ExitHost> {};

TEST_P(ExitHosts, EveryRunEndsNormally) {
  const int parallel = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  const std::vector<velkor_test::ChildOutcome> outcomes =
      velkor_test::runMany(VELKOR_EXIT_HOST_PATH, {GetParam().mode}, VELKOR_EXIT_HOST_RUNS, parallel);
  int failures = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].ok()) continue;
    if (++failures <= 5) ADD_FAILURE() << "run " << i << ": " << outcomes[i].describe();
  }
  EXPECT_EQ(failures, 0) << "of " << outcomes.size() << " runs";
  EXPECT_EQ(outcomes.size(), static_cast<std::size_t>(VELKOR_EXIT_HOST_RUNS));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ExitHosts,
                         testing::Values(
#if !defined(_WIN32)
                             // On Windows the other threads are gone before a DLL's statics are.
                             ExitHost{"ProducersStoringWhileMainReturns", "producers"},
#endif
                             ExitHost{"StaticDestructorCallsAfterShutdown", "late-calls"}),
                         [](const testing::TestParamInfo<ExitHost>& info) {
                           return std::string(info.param.name);
                         });

// A thread sits for good inside a proxy entry point, holding velkor's lock,
// and holds up a bind, a wait, a store and a take, while main returns. On
// Linux the other threads run on while the process exits, and the library's
// shutdown must not wait for them; on Windows the process ends them first,
// perhaps while one holds the lock, and the shutdown takes no lock then.
// Each run must end, and normally, within the time limit.
TEST(ExitHosts, ExitWhileAnotherThreadSitsInAProxyEntryPointEndsNormally) {
  for (int run = 0; run < 3; ++run) {
    const velkor_test::ChildHandle child = velkor_test::startChild(
        VELKOR_EXIT_HOST_PATH, {"lock-held", velkor_test::kTestProxy, VELKOR_TEST_PROXY_SECOND_PATH});
    const velkor_test::ChildOutcome outcome = velkor_test::waitForChild(child, 20);
    EXPECT_TRUE(outcome.ok()) << "run " << run << ": " << outcome.describe();
  }
}

}  // namespace
