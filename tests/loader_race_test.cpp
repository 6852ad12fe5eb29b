// SPDX-License-Identifier: MIT
// Another thread's loader against velkor's binding: a host loads a plugin
// whose load and unload code record frames and call velkor, while another
// thread binds and unbinds a proxy (plugin/loader_race_host.cpp). The loader
// holds its locks while it runs the plugin's code, so a bind that called the
// loader while holding velkor's lock would hang the host. Run as a child
// process under a time limit.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/test_proxies.h"

namespace {

TEST(LoaderRace, PluginLoadCodeCallingVelkorWhileAnotherThreadBindsDoesNotHang) {
  const velkor_test::ChildHandle child = velkor_test::startChild(
      VELKOR_LOADER_RACE_HOST_PATH, {VELKOR_TEST_PLUGIN_PATH, velkor_test::kTestProxy});
  const velkor_test::ChildOutcome outcome = velkor_test::waitForChild(child, 40);
  EXPECT_TRUE(outcome.ok()) << outcome.describe();
}

// A plugin's static constructor binds while the main thread binds: the
// main thread's load waits for the loader's lock that the constructor holds
// (plugin/binding_race_host.cpp), so the constructor must not wait for it.
TEST(LoaderRace, PluginConstructorBindingWhileAnotherThreadBindsDoesNotHang) {
  const velkor_test::ChildHandle child =
      velkor_test::startChild(VELKOR_BINDING_RACE_HOST_PATH,
                              {"bind", VELKOR_TEST_PLUGIN_BINDS_AT_LOAD_PATH, velkor_test::kTestProxy});
  const velkor_test::ChildOutcome outcome = velkor_test::waitForChild(child, 20);
  EXPECT_TRUE(outcome.ok()) << outcome.describe();
}

// A plugin's static constructor unbinds while the main thread unloads a
// proxy that an earlier call kept for its exception: that unload waits for
// the loader's lock that the constructor holds, so the constructor must not
// wait for it, and the main thread unloads both.
TEST(LoaderRace, PluginConstructorUnbindingWhileAnotherThreadUnloadsDoesNotHang) {
  const velkor_test::ChildHandle child = velkor_test::startChild(
      VELKOR_BINDING_RACE_HOST_PATH, {"unbind", VELKOR_TEST_PLUGIN_BINDS_AT_LOAD_PATH,
                                      velkor_test::kTestProxy, VELKOR_TEST_PROXY_SECOND_PATH});
  const velkor_test::ChildOutcome outcome = velkor_test::waitForChild(child, 20);
  EXPECT_TRUE(outcome.ok()) << outcome.describe();
}

}  // namespace
