// SPDX-License-Identifier: MIT
// Proxies that call back into velkor where real proxies do: from inside an
// entry point (unbinding, or rebinding to another proxy), and from their own
// load and unload code. Each case runs under a watchdog: a hang ends the
// process with a message instead of waiting for ctest's timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/recording.h"
#include "support/test_proxies.h"
#include "velkor.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using velkor_test::controlOf;
using velkor_test::isLoaded;
using velkor_test::kTestProxy;
using Entry = TestProxyControl::Entry;

const char* const kSecondProxy = VELKOR_TEST_PROXY_SECOND_PATH;

// Runs `call` on another thread and ends the process if it has not returned
// within the limit: a thread blocked for ever can be neither joined nor left.
template <typename Call>
auto withWatchdog(const char* what, Call call) -> decltype(call()) {
  auto task = std::make_shared<std::packaged_task<decltype(call())()>>(call);
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return: hang\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return result.get();
}

VelkorStatus status() {
  VelkorStatus now{};
  velkor_get_status(&now);
  return now;
}

// ---- Callbacks from inside an entry point ---------------------------------

enum class Operation { kGetFrames, kTakeFrames, kEnable, kClear };

struct Callback {
  const char* name;
  const char* entryPoint;  // where the proxy calls back
  Operation operation;     // the client call that reaches it
  bool rebind;             // after unbinding, bind the second proxy
};

class EntryPointCallback : public testing::TestWithParam<Callback> {};

FrameList run(Operation operation) {
  FrameList frames;
  switch (operation) {
    case Operation::kGetFrames:
      Velkor_getFrames(frames);
      break;
    case Operation::kTakeFrames:
      Velkor_takeFrames(frames);
      break;
    case Operation::kEnable:
      Velkor_enableStorage(true);
      break;
    case Operation::kClear:
      Velkor_clearFrames();
      break;
  }
  return frames;
}

TEST_P(EntryPointCallback, TheCallCompletesAndTheUnbindTakesEffect) {
  const Callback& callback = GetParam();
  ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
  TestProxyControl& first = controlOf(kTestProxy);
  first.entries = {{"p1"}, {"p2"}};
  // What the first proxy saw, kept here: the proxy is unloaded by the end.
  auto calls = std::make_shared<std::vector<std::string>>();
  bool reboundReady = false;
  auto fired = std::make_shared<bool>(false);
  first.onCall = [&callback, calls, fired, &reboundReady](const char* entryPoint) {
    calls->push_back(entryPoint);
    if (*fired || calls->back() != callback.entryPoint) return;
    *fired = true;
    Velkor_UnInitialize();
    if (callback.rebind) reboundReady = Velkor_Initialize(true, kSecondProxy);
  };

  const FrameList frames = withWatchdog(callback.name, [&callback] { return run(callback.operation); });

  // The client's call returned after the first proxy was unloaded.
  EXPECT_FALSE(isLoaded(kTestProxy)) << "the unbound proxy is still loaded";
  const bool reads =
      callback.operation == Operation::kGetFrames || callback.operation == Operation::kTakeFrames;
  if (reads) {
    EXPECT_EQ(frames, (FrameList{"p1", "p2"}));
    // The list went back to the proxy that handed it out.
    ASSERT_GE(calls->size(), 2u);
    EXPECT_EQ((*calls)[0], "getFrames");
    EXPECT_EQ((*calls)[1], "DestroyFramesPtr");
  }
  EXPECT_EQ(reboundReady, callback.rebind);
  EXPECT_EQ(status().proxy_ready, callback.rebind);
  EXPECT_EQ(isLoaded(kSecondProxy), callback.rebind);
  if (callback.rebind) {
    // From now on the second proxy answers.
    controlOf(kSecondProxy).entries = {{"second"}};
    EXPECT_EQ(velkor_test::currentFrames(), FrameList{"second"});
  } else {
    // The client operations are local again.
    Velkor_enableStorage(true);
    velkor_test::storeText("local");
    FrameList local = velkor_test::currentFrames();
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(local.back(), "local");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, EntryPointCallback,
    testing::Values(Callback{"UnbindInsideGetFrames", "getFrames", Operation::kGetFrames, false},
                    Callback{"UnbindInsideDestroyFramesPtr", "DestroyFramesPtr", Operation::kGetFrames,
                             false},
                    Callback{"UnbindInsideTakeFrames", "getFrames", Operation::kTakeFrames, false},
                    Callback{"UnbindInsideEnable", "enableStorage", Operation::kEnable, false},
                    Callback{"UnbindInsideClear", "clearFrames", Operation::kClear, false},
                    Callback{"RebindInsideGetFrames", "getFrames", Operation::kGetFrames, true}),
    [](const testing::TestParamInfo<Callback>& info) { return std::string(info.param.name); });

// A proxy that unbinds and then throws its own exception type: the library
// stays loaded while the exception travels to the client and while the
// client handles it, whatever another thread calls meanwhile (its what()
// and destructor are the proxy's code), and goes with the throwing thread's
// next client call that ends normally outside a handler. The C face handles
// the exception itself, so the library goes before that call returns.
enum class Face { kCpp, kC };

class ProxyExceptionOutlivesTheUnbind : public testing::TestWithParam<Face> {};

TEST_P(ProxyExceptionOutlivesTheUnbind, NoOtherThreadUnloadsItWhileItIsHandled) {
  const Face face = GetParam();
  ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
  TestProxyControl& proxy = controlOf(kTestProxy);
  proxy.throwFromGetFrames = true;
  proxy.onCall = [](const char* entryPoint) {
    if (std::string(entryPoint) == "getFrames") Velkor_UnInitialize();
  };
  // Another thread's client call, made while this one is in its handler
  // (for the C face: inside the proxy's what(), which the C face calls).
  bool loadedAfterTheOtherCall = false;
  const auto otherThreadCalls = [&loadedAfterTheOtherCall] {
    std::thread([] { Velkor_clearFrames(); }).join();
    loadedAfterTheOtherCall = isLoaded(kTestProxy);
  };
  bool goneWhenTheCallReturned = false;
  withWatchdog("the failing read", [&] {
    if (face == Face::kC) {
      proxy.onWhat = otherThreadCalls;
      EXPECT_EQ(velkor_get_frames(), nullptr);
      EXPECT_STREQ(velkor_last_error(), "proxy getFrames failed");
      goneWhenTheCallReturned = !isLoaded(kTestProxy);
      return;
    }
    try {
      FrameList frames;
      Velkor_getFrames(frames);
      ADD_FAILURE() << "the proxy's exception did not arrive";
    } catch (const std::runtime_error& failure) {
      otherThreadCalls();
      EXPECT_TRUE(status().proxy_loaded) << "mapped, so the status says it is held";
      EXPECT_STREQ(failure.what(), "proxy getFrames failed");
    }
    EXPECT_TRUE(isLoaded(kTestProxy)) << "unloaded once the handler was over, by no call";
    Velkor_clearFrames();  // ends normally, outside any handler
    goneWhenTheCallReturned = !isLoaded(kTestProxy);
  });
  EXPECT_TRUE(loadedAfterTheOtherCall) << "another thread's call unloaded it under the handler";
  EXPECT_TRUE(goneWhenTheCallReturned) << "still loaded after the throwing thread's next call";
  EXPECT_FALSE(status().proxy_loaded);
}

INSTANTIATE_TEST_SUITE_P(Faces, ProxyExceptionOutlivesTheUnbind, testing::Values(Face::kCpp, Face::kC),
                         [](const testing::TestParamInfo<Face>& info) {
                           return std::string(info.param == Face::kCpp ? "Cpp" : "C");
                         });

// A thread that got the proxy's exception and ended without another call
// keeps the library no longer: the next call that ends normally, on any
// thread, unloads it. Round after round, so that the record of such threads
// does not only grow.
TEST(ProxyExceptionHolders, AThreadThatEndedWithoutAnotherCallKeepsNothing) {
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
    TestProxyControl& proxy = controlOf(kTestProxy);
    proxy.throwFromGetFrames = true;
    proxy.onCall = [](const char* entryPoint) {
      if (std::string(entryPoint) == "getFrames") Velkor_UnInitialize();
    };
    std::thread([] {
      try {
        FrameList frames;
        Velkor_getFrames(frames);
      } catch (const std::runtime_error&) {
        // Handled; the thread ends without calling again.
      }
    }).join();
    ASSERT_TRUE(isLoaded(kTestProxy)) << "unloaded by no call";
    // On this thread: a new thread may get the ended one's id. A thread's
    // end runs its thread-local destructors, which clear its flag, as the
    // system lets it go; under 64-bit Wine join() may return before that,
    // so the next call after the end is waited for, not assumed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Velkor_clearFrames();
    while (isLoaded(kTestProxy) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      Velkor_clearFrames();
    }
    ASSERT_FALSE(isLoaded(kTestProxy)) << "round " << round << ": kept for a thread that has ended";
    ASSERT_FALSE(status().proxy_loaded);
  }
}

#if !defined(_WIN32)
// In a child made by fork() only the forking thread exists: a library kept
// for the exception of another thread of the parent, which is still
// running there, goes with the child's next call.
TEST(ProxyExceptionHolders, AForkedChildKeepsNothingForTheParentsOtherThreads) {
  ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
  TestProxyControl& proxy = controlOf(kTestProxy);
  proxy.throwFromGetFrames = true;
  proxy.onCall = [](const char* entryPoint) {
    if (std::string(entryPoint) == "getFrames") Velkor_UnInitialize();
  };
  std::promise<void> caught;
  std::promise<void> finish;
  std::thread holder([&caught, &finish] {
    try {
      FrameList frames;
      Velkor_getFrames(frames);
    } catch (const std::runtime_error&) {
      caught.set_value();
      finish.get_future().wait();  // still handling it as the parent forks
    }
  });
  caught.get_future().wait();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    Velkor_clearFrames();
    _exit(isLoaded(kTestProxy) ? 1 : 0);
  }
  int childStatus = 0;
  ASSERT_EQ(waitpid(child, &childStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0)
      << "the child kept the library for a thread that is not there (status " << childStatus << ")";
  EXPECT_TRUE(isLoaded(kTestProxy)) << "the parent's thread still handles the exception";
  finish.set_value();
  holder.join();
  Velkor_clearFrames();
  EXPECT_FALSE(isLoaded(kTestProxy));
}
#endif

// ---- When an unbound library goes: the smaller cases ----------------------

// Each case binds the test proxy with forwarding on, runs its scenario, and
// says whether the proxy should still be loaded as the scenario ends.
struct UnloadCase {
  const char* name;
  bool (*scenario)(TestProxyControl& proxy);  // false: the scenario failed
  bool loadedAtTheEnd;
};

// A take whose getFrames unbinds finishes with the proxy it began with: the
// clear that goes with the read still reaches it.
bool takeWhoseGetFramesUnbinds(TestProxyControl& proxy) {
  proxy.entries = {{"p1"}};
  static int clears = 0;  // the proxy's own count goes with it
  proxy.onCall = [](const char* entryPoint) {
    if (std::string(entryPoint) == "getFrames") Velkor_UnInitialize();
    if (std::string(entryPoint) == "clearFrames") ++clears;
  };
  FrameList frames;
  Velkor_takeFrames(frames);
  EXPECT_EQ(frames, FrameList{"p1"});
  return clears == 1;
}

// velkor_clear_frames() whose clearFrames unbinds, then throws: -1 with the
// reason, and the library gone before it returns, as after a normal end.
bool cClearWhoseEntryPointUnbindsThenThrows(TestProxyControl& proxy) {
  proxy.onCall = [](const char* entryPoint) {
    if (std::string(entryPoint) != "clearFrames") return;
    Velkor_UnInitialize();
    throw std::runtime_error("clear failed");
  };
  const int result = velkor_clear_frames();
  EXPECT_STREQ(velkor_last_error(), "clear failed");
  return result == -1;
}

// An unbind made inside the handler of an exception that is not the proxy's
// unloads it at once.
bool unbindInsideAnotherHandler(TestProxyControl&) {
  try {
    throw std::logic_error("the client's own");
  } catch (const std::logic_error&) {
    Velkor_UnInitialize();
    return !isLoaded(kTestProxy);
  }
}

// Inside the handler of the proxy's own exception it stays until this
// thread's next call that ends outside the handler.
bool unbindInsideTheProxysHandler(TestProxyControl& proxy) {
  proxy.throwFromGetFrames = true;
  try {
    FrameList frames;
    Velkor_getFrames(frames);
  } catch (const std::runtime_error&) {
    Velkor_UnInitialize();
    return isLoaded(kTestProxy) && status().proxy_loaded;
  }
  return false;
}

bool unbindInsideTheProxysHandlerThenACall(TestProxyControl& proxy) {
  const bool keptInTheHandler = unbindInsideTheProxysHandler(proxy);
  velkor_test::currentFrames();
  return keptInTheHandler;
}

class UnloadCases : public testing::TestWithParam<UnloadCase> {};

TEST_P(UnloadCases, TheLibraryGoesWhenNothingCanRunItsCode) {
  const UnloadCase& unloadCase = GetParam();
  ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
  TestProxyControl& proxy = controlOf(kTestProxy);
  EXPECT_TRUE(withWatchdog(unloadCase.name, [&] { return unloadCase.scenario(proxy); }));
  EXPECT_FALSE(status().proxy_ready);
  EXPECT_EQ(isLoaded(kTestProxy), unloadCase.loadedAtTheEnd);
  EXPECT_EQ(status().proxy_loaded, unloadCase.loadedAtTheEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Smaller, UnloadCases,
    testing::Values(
        UnloadCase{"TakeWhoseGetFramesUnbinds", takeWhoseGetFramesUnbinds, false},
        UnloadCase{"CClearWhoseEntryPointUnbindsThenThrows", cClearWhoseEntryPointUnbindsThenThrows, false},
        UnloadCase{"UnbindInsideAnotherHandler", unbindInsideAnotherHandler, false},
        // The watchdog's thread ended without another call.
        UnloadCase{"UnbindInsideTheProxysHandler", unbindInsideTheProxysHandler, true},
        UnloadCase{"UnbindInsideTheProxysHandlerThenACall", unbindInsideTheProxysHandlerThenACall, false}),
    [](const testing::TestParamInfo<UnloadCase>& info) { return std::string(info.param.name); });

// ---- Callbacks from a proxy's load and unload code (not on Windows) --------

#if !defined(_WIN32)
using ResultAtLoadFn = int (*)();

TEST(LoadCallback, InitializeFromTheProxyConstructorReturnsAtOnce) {
  const char* const proxy = VELKOR_TEST_PROXY_BINDS_AT_LOAD_PATH;
  const bool ready = withWatchdog("Velkor_Initialize", [proxy] { return Velkor_Initialize(true, proxy); });
  EXPECT_TRUE(ready);
  auto resultAtLoad = reinterpret_cast<ResultAtLoadFn>(
      velkor_test::symbolInLoadedLibrary(proxy, "test_proxy_result_at_load"));
  ASSERT_NE(resultAtLoad, nullptr);
  // The constructor's call saw the ready flag as it stood: not yet ready.
  EXPECT_EQ(resultAtLoad(), 0);
  // It set the forwarding switch (to false), and loaded nothing else.
  EXPECT_FALSE(status().forwarding);
  EXPECT_FALSE(isLoaded(kTestProxy));
  EXPECT_TRUE(status().proxy_ready);
}

TEST(LoadCallback, UnInitializeFromTheProxyDestructorReturnsAtOnce) {
  const char* const proxy = VELKOR_TEST_PROXY_UNBINDS_AT_UNLOAD_PATH;
  ASSERT_TRUE(Velkor_Initialize(true, proxy));
  withWatchdog("Velkor_UnInitialize", [] {
    Velkor_UnInitialize();
    return 0;
  });
  EXPECT_FALSE(isLoaded(proxy));
  EXPECT_FALSE(status().proxy_ready);
  EXPECT_FALSE(status().proxy_loaded);
  // The binding works as before.
  EXPECT_TRUE(Velkor_Initialize(true, kTestProxy));
}

// Two libraries released by one callback (a chain of three proxies), where
// the unload code of the second calls velkor, which forwards to the third:
// that call must not start unloading the other released library while the
// loader is still unloading this one.
TEST(LoadCallback, UnloadCodeCallingInWhileAnotherReleasedLibraryWaits) {
  const char* const clearsAtUnload = VELKOR_TEST_PROXY_CLEARS_AT_UNLOAD_PATH;
  ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
  controlOf(kTestProxy).onCall = [clearsAtUnload](const char* entryPoint) {
    if (std::string(entryPoint) != "getFrames") return;
    Velkor_UnInitialize();
    Velkor_Initialize(true, clearsAtUnload);
    Velkor_UnInitialize();
    Velkor_Initialize(true, kSecondProxy);
  };
  withWatchdog("Velkor_getFrames", [] { return velkor_test::currentFrames(); });
  EXPECT_FALSE(isLoaded(kTestProxy));
  EXPECT_FALSE(isLoaded(clearsAtUnload));
  ASSERT_TRUE(status().proxy_ready);
  // The unload code's clear reached the proxy bound by then.
  EXPECT_EQ(controlOf(kSecondProxy).clearCalls, 1);
}

// Proxies are loaded with local symbols: two builds of one C proxy define
// the same global, and the second, bound from the first one's callback,
// hands out its own. The first is gone afterwards, nothing pins it.
TEST(EntryPointCallback, RebindToAProxyWithTheSameGlobalNamesUsesItsOwn) {
  const char* const first = VELKOR_IDENTITY_PROXY_FIRST_PATH;
  const char* const second = VELKOR_IDENTITY_PROXY_SECOND_PATH;
  ASSERT_TRUE(Velkor_Initialize(true, first));
  using RebindFn = void (*)(const char*);
  auto rebind = reinterpret_cast<RebindFn>(
      velkor_test::symbolInLoadedLibrary(first, "identity_proxy_rebind_from_get_frames"));
  ASSERT_NE(rebind, nullptr);
  rebind(second);
  EXPECT_EQ(withWatchdog("Velkor_getFrames", [] { return velkor_test::currentFrames(); }),
            FrameList{"first"});
  EXPECT_TRUE(status().proxy_ready);
  EXPECT_FALSE(isLoaded(first)) << "the first proxy is still mapped";
  EXPECT_EQ(velkor_test::currentFrames(), FrameList{"second"});
}
#endif

}  // namespace
