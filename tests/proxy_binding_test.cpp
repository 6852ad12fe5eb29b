// SPDX-License-Identifier: MIT
// Binding and releasing a proxy: Velkor_Initialize, Velkor_UnInitialize and
// the loading-failure line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/debug_output_capture.h"
#include "support/recording.h"
#include "support/test_proxies.h"
#include "velkor.h"

namespace {

using velkor_test::controlOf;
using velkor_test::currentFrames;
using velkor_test::DebugOutputCapture;
using velkor_test::isLoaded;
using velkor_test::kIncompleteProxy;
using velkor_test::kTestProxy;
using velkor_test::storeText;

const std::string kLoadingFailure = "Ostrelo proxy loading failure: ";

// Stores one frame and checks that it is read back locally.
void expectLocalRecording() {
  // The store must be empty on entry, since the read below expects exactly one frame. With a proxy
  // bound, this passes only while calls are not forwarded to it. It leaves recording on and the
  // store empty.
  Velkor_enableStorage(true);
  storeText("local");
  EXPECT_EQ(currentFrames(), FrameList{"local"});
  Velkor_clearFrames();
  EXPECT_TRUE(currentFrames().empty());
}

TEST(Initialize, NullPathOnFreshRecorderLoadsNothing) {
  DebugOutputCapture capture;
  EXPECT_FALSE(Velkor_Initialize(true, nullptr));
  EXPECT_EQ(capture.finish(), "");
  EXPECT_FALSE(isLoaded(kTestProxy));
  expectLocalRecording();
}

TEST(Initialize, EmptyPathIsAFailedLoadNotTheHostProgram) {
  DebugOutputCapture capture;
  EXPECT_FALSE(Velkor_Initialize(true, ""));
  EXPECT_EQ(capture.finish(), kLoadingFailure + "Cannot load library: empty path\n");
  VelkorStatus status{};
  velkor_get_status(&status);
  EXPECT_FALSE(status.proxy_loaded) << "nothing is held";
  // A real path still binds.
  DebugOutputCapture second;
  EXPECT_TRUE(Velkor_Initialize(true, kTestProxy));
  EXPECT_EQ(second.finish(), "");
}

std::string notALibrary() {
  std::string path = testing::TempDir() + "velkor_not_a_library.txt";
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // before anyone tries to load it.
  std::ofstream(path) << "this is text, not a shared library\n";
  return path;
}

struct UnloadablePath {
  const char* name;
  // A function rather than a string, so that the path is worked out, and the file written, when
  // the test runs and not when the suite is set up.
  std::string (*path)();
};

class InitializeFailure : public testing::TestWithParam<UnloadablePath> {};

TEST_P(InitializeFailure, WritesOneLoadingFailureLineAndStaysLocal) {
  const std::string path = GetParam().path();
  // Worked out before the capture starts, so that only the output of Velkor_Initialize is
  // compared.
  const std::string expected = kLoadingFailure + velkor_test::loadFailureText(path) + "\n";
  DebugOutputCapture capture;
  const bool ready = Velkor_Initialize(true, path.c_str());
  EXPECT_EQ(capture.finish(), expected);
  EXPECT_FALSE(ready);
  expectLocalRecording();
}

// The last argument names each case after its `name` field, as in
// Paths/InitializeFailure.WritesOneLoadingFailureLineAndStaysLocal/Missing.
INSTANTIATE_TEST_SUITE_P(
    Paths, InitializeFailure,
    testing::Values(UnloadablePath{"Missing", [] { return testing::TempDir() + "velkor_no_such_proxy.so"; }},
                    UnloadablePath{"NotALibrary", notALibrary}),
    [](const testing::TestParamInfo<UnloadablePath>& info) { return std::string(info.param.name); });

TEST(Initialize, IncompleteProxyIsHeldButNeverUsed) {
  {
    DebugOutputCapture capture;
    EXPECT_FALSE(Velkor_Initialize(true, kIncompleteProxy));
    EXPECT_EQ(capture.finish(), "") << "a missing entry point is not a failure";
  }
  // The control block is a global of the proxy library, so this reference holds only while that
  // library stays loaded, as it does to the end of this test.
  TestProxyControl& proxy = controlOf(kIncompleteProxy);
  expectLocalRecording();
  EXPECT_EQ(proxy.enableCalls, 0);
  EXPECT_EQ(proxy.getFramesCalls, 0);

  // A second path: the held library blocks the load, and its names are
  // looked up again, still incomplete.
  {
    DebugOutputCapture capture;
    EXPECT_FALSE(Velkor_Initialize(true, kIncompleteProxy));
    EXPECT_EQ(capture.finish(), kLoadingFailure + "Library already loaded: " + kIncompleteProxy + "\n");
  }
  EXPECT_FALSE(Velkor_Initialize(true, nullptr));

  // Not ready, so UnInitialize leaves it loaded.
  Velkor_UnInitialize();
  // The library is still held when the test ends, and a held library blocks the next load, so a
  // test that binds kTestProxy cannot follow in the same process.
  EXPECT_TRUE(isLoaded(kIncompleteProxy));
  EXPECT_EQ(proxy.getFramesCalls, 0);
}

TEST(Initialize, ForwardingOffThenOnWithoutLoadingAgain) {
  EXPECT_TRUE(Velkor_Initialize(false, kTestProxy));
  TestProxyControl& proxy = controlOf(kTestProxy);
  // An entry that differs from "local", so that a forwarded read would show up in
  // expectLocalRecording.
  proxy.entries = {{"from proxy"}};
  expectLocalRecording();
  // The counts only go up from 0, so a sum of 0 means that none of the three was called.
  EXPECT_EQ(proxy.enableCalls + proxy.getFramesCalls + proxy.clearCalls, 0);

  DebugOutputCapture capture;
  // With a proxy already held, a null path changes only the forwarding switch; the result is true
  // because that proxy is ready.
  EXPECT_TRUE(Velkor_Initialize(true, nullptr));
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(currentFrames(), FrameList{"from proxy"});
  EXPECT_EQ(proxy.getFramesCalls, 1);
}

TEST(Initialize, BoundProxyIsNeverLoadedAgain) {
  ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
  DebugOutputCapture capture;
  // The result tells whether a proxy is ready, not whether this path was loaded: it is true here
  // although kIncompleteProxy is left alone.
  EXPECT_TRUE(Velkor_Initialize(true, kIncompleteProxy));
  EXPECT_TRUE(Velkor_Initialize(true, kTestProxy));
  EXPECT_EQ(capture.finish(), "");
  EXPECT_FALSE(isLoaded(kIncompleteProxy));
}

TEST(UnInitialize, UnloadsTheProxyAndReturnsToLocalRecording) {
  ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
  controlOf(kTestProxy).entries = {{"p1"}, {"p2"}};
  Velkor_enableStorage(true);
  EXPECT_EQ(currentFrames(), (FrameList{"p1", "p2"}));

  DebugOutputCapture capture;
  Velkor_UnInitialize();
  EXPECT_EQ(capture.finish(), "");
  EXPECT_FALSE(isLoaded(kTestProxy));

  // The proxy's strings stay in the store, followed by local frames.
  storeText("local");
  // Recording was switched on while the proxy was bound, and "local" is stored without switching
  // it on again, so the switch must reach the local recorder too.
  EXPECT_EQ(currentFrames(), (FrameList{"p1", "p2", "local"}));

  // Unbound again: a new binding loads the proxy afresh.
  EXPECT_TRUE(Velkor_Initialize(true, kTestProxy));
  // The control block is fetched anew because unloading ended the earlier one. The read above had
  // raised its count to at least 1, so 0 shows a fresh copy of the library.
  EXPECT_EQ(controlOf(kTestProxy).getFramesCalls, 0);
}

}  // namespace
