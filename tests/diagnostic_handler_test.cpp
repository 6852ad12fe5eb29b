// SPDX-License-Identifier: MIT
// velkor_set_diagnostic_handler: the lines go to the handler, whole and on
// the thread that caused them, instead of the debug output; a null handler
// restores the debug output; a handler may be swapped from another thread
// while binds fail, and is never called once the swap has returned; what a
// handler may call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/debug_output_capture.h"
#include "support/recording.h"
#include "support/test_proxies.h"
#include "velkor.h"

namespace {

using velkor_test::DebugOutputCapture;
using velkor_test::kIncompleteProxy;
using velkor_test::kTestProxy;

const std::string kLoadingFailure = "Ostrelo proxy loading failure: ";

std::string missingProxy() { return testing::TempDir() + "velkor_no_such_proxy.so"; }

// What a handler saw: each line with the thread it came on.
struct Received {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::thread::id> threads;
};

void collect(const char* line, void* context) {
  auto& received = *static_cast<Received*>(context);
  const std::lock_guard<std::mutex> guard(received.mutex);
  received.lines.emplace_back(line);
  received.threads.push_back(std::this_thread::get_id());
}

TEST(DiagnosticHandler, GetsBothFormsOfTheLoadingLineInsteadOfTheDebugOutput) {
  Received received;
  velkor_set_diagnostic_handler(&collect, &received);
  const std::string missing = missingProxy();
  DebugOutputCapture capture;
  EXPECT_FALSE(Velkor_Initialize(true, missing.c_str()));
  EXPECT_FALSE(Velkor_Initialize(true, kIncompleteProxy));  // held, incomplete: no line
  EXPECT_FALSE(Velkor_Initialize(true, kIncompleteProxy));  // the loader holds one library
  EXPECT_EQ(capture.finish(), "") << "nothing on the debug output while a handler is set";
  const std::vector<std::string> expected{
      kLoadingFailure + velkor_test::loadFailureText(missing) + "\n",
      kLoadingFailure + "Library already loaded: " + kIncompleteProxy + "\n"};
  EXPECT_EQ(received.lines, expected);
  EXPECT_EQ(received.threads, std::vector<std::thread::id>(2, std::this_thread::get_id()));
}

TEST(DiagnosticHandler, NullHandlerRestoresTheDebugOutput) {
  Received received;
  velkor_set_diagnostic_handler(&collect, &received);
  velkor_set_diagnostic_handler(nullptr, &received);
  const std::string missing = missingProxy();
  DebugOutputCapture capture;
  EXPECT_FALSE(Velkor_Initialize(true, missing.c_str()));
  EXPECT_EQ(capture.finish(), kLoadingFailure + velkor_test::loadFailureText(missing) + "\n");
  EXPECT_TRUE(received.lines.empty());
}

// One registration of the swapping thread: its handler must not be called
// once the swap away from it has returned.
struct Registration {
  std::atomic<bool> retired{false};
  std::atomic<int> lines{0};
  std::atomic<int> afterRetirement{0};
  std::atomic<int> wrongText{0};
};

std::string expectedSwapLine;  // written before the threads start

void countLine(const char* line, void* context) {
  auto& registration = *static_cast<Registration*>(context);
  if (registration.retired.load()) ++registration.afterRetirement;
  if (line != expectedSwapLine) ++registration.wrongText;
  ++registration.lines;
}

TEST(DiagnosticHandler, SwappedFromAnotherThreadWhileBindsFail) {
  const std::string missing = missingProxy();
  expectedSwapLine = kLoadingFailure + velkor_test::loadFailureText(missing) + "\n";
  constexpr int kBinds = 2000;
  constexpr int kMostSwaps = 100000;
  std::vector<Registration> registrations(kMostSwaps);
  std::atomic<bool> bindsDone{false};
  DebugOutputCapture capture;
  std::thread binder([&missing, &bindsDone] {
    for (int i = 0; i < kBinds; ++i) EXPECT_FALSE(Velkor_Initialize(true, missing.c_str()));
    bindsDone = true;
  });
  std::thread swapper([&registrations, &bindsDone] {
    for (int i = 0; i < kMostSwaps && !bindsDone; ++i) {
      velkor_set_diagnostic_handler(&countLine, &registrations[i]);
      std::this_thread::yield();
      // Every third registration ends with the debug output in place.
      if (i % 3 == 2) velkor_set_diagnostic_handler(nullptr, nullptr);
      if (i > 0) registrations[i - 1].retired = true;
      if (i % 3 == 2) registrations[i].retired = true;
      std::this_thread::yield();
    }
  });
  binder.join();
  swapper.join();
  velkor_set_diagnostic_handler(nullptr, nullptr);
  const std::string debugOutput = capture.finish();

  int delivered = 0;
  for (const Registration& registration : registrations) {
    delivered += registration.lines;
    EXPECT_EQ(registration.afterRetirement, 0) << "a handler was called after it was replaced";
    EXPECT_EQ(registration.wrongText, 0);
  }
  // Every line went to exactly one place, whole.
  int written = 0;
  for (std::size_t at = debugOutput.find(expectedSwapLine); at != std::string::npos;
       at = debugOutput.find(expectedSwapLine, at + expectedSwapLine.size())) {
    ++written;
  }
  EXPECT_EQ(debugOutput.size(), written * expectedSwapLine.size()) << debugOutput;
  EXPECT_EQ(delivered + written, kBinds);
  std::printf("%d lines to handlers, %d to the debug output\n", delivered, written);
}

// A handler that calls the library: the client operations work, binding
// and unbinding do nothing, a wait returns at once.
struct Inside {
  bool initializeResult = true;
  VelkorStatus statusBefore{};
  VelkorStatus statusAfter{};
  bool waited = true;
  FrameList frames;
  int lines = 0;
};

void callBack(const char*, void* context) {
  auto& inside = *static_cast<Inside*>(context);
  ++inside.lines;
  velkor_get_status(&inside.statusBefore);
  velkor_store(3, 0, "in|the|handler", 14);
  inside.initializeResult = Velkor_Initialize(true, kTestProxy);
  Velkor_UnInitialize();
  inside.waited = velkor_wait_frames(100, 60000);
  velkor_get_status(&inside.statusAfter);
  Velkor_getFrames(inside.frames);
  // Replacing the handler from inside it returns at once.
  velkor_set_diagnostic_handler(&callBack, context);
}

TEST(DiagnosticHandler, MayCallTheLibraryButNotBind) {
  Inside inside;
  velkor_set_diagnostic_handler(&callBack, &inside);
  Velkor_enableStorage(true);
  const std::string missing = missingProxy();
  EXPECT_FALSE(Velkor_Initialize(false, missing.c_str()));
  ASSERT_EQ(inside.lines, 1);
  EXPECT_FALSE(inside.initializeResult);
  EXPECT_FALSE(inside.statusAfter.proxy_loaded) << "a bind from inside the handler loads nothing";
  EXPECT_TRUE(inside.statusAfter.forwarding) << "it only sets the forwarding switch";
  EXPECT_FALSE(inside.waited);
  EXPECT_EQ(inside.frames, FrameList{"handler"});
  EXPECT_EQ(velkor_test::currentFrames(), FrameList{"handler"});
  // The handler set from inside itself is still the one in place.
  EXPECT_FALSE(Velkor_Initialize(false, missing.c_str()));
  EXPECT_EQ(inside.lines, 2);
}

void throwing(const char*, void* context) {
  ++*static_cast<int*>(context);
  throw std::runtime_error("from the handler");
}

TEST(DiagnosticHandler, AnExceptionFromTheHandlerIsDropped) {
  int calls = 0;
  velkor_set_diagnostic_handler(&throwing, &calls);
  const std::string missing = missingProxy();
  EXPECT_FALSE(Velkor_Initialize(true, missing.c_str()));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(velkor_initialize(true, missing.c_str()));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(std::string(velkor_last_error()), velkor_test::loadFailureText(missing));
}

}  // namespace
