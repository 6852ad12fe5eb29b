// SPDX-License-Identifier: MIT
// velkor_last_error(): the reason for each kind of C-face failure, kept per
// thread, and velkor_store()'s bounds. Each case runs in a process of its
// own, so every case starts with a fresh recorder and no proxy held.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/recording.h"
#include "support/test_proxies.h"
#include "velkor.h"

#ifdef VELKOR_TEST_FAILING_ALLOCATOR
#include "support/failing_allocator.h"
#endif

namespace {

using velkor_test::kIncompleteProxy;
using velkor_test::kTestProxy;

std::string lastError() { return velkor_last_error(); }

// A C call that cannot touch the proxy or the store and always succeeds.
bool succeedingCall() { return velkor_store(1, 1, "x", 1) == 0; }

std::string missingLibrary() { return std::string(kTestProxy) + ".missing"; }

const char* const kIncompleteLacks = " lacks _COM_Velkor_clearFrames";

struct ReasonCase {
  const char* name;
  // Makes one C call fail; true when its result reported the failure.
  bool (*fail)();
  std::string (*expected)();
};

// Binds the test proxy, whose `entryPoint` then throws `exception`.
template <typename Exception>
void bindThrowing(const char* entryPoint, Exception exception) {
  ASSERT_TRUE(velkor_initialize(true, kTestProxy));
  velkor_test::controlOf(kTestProxy).onCall = [entryPoint, exception](const char* called) {
    if (std::strcmp(called, entryPoint) == 0) throw exception;
  };
}

const ReasonCase kReasonCases[] = {
#ifdef VELKOR_TEST_FAILING_ALLOCATOR
    {"OutOfMemoryInARead",
     [] {
       velkor_enable_storage(true);
       velkor_test::storeText("frame");
       velkor_test::failing_allocator::failAt(1);
       VelkorFrames* frames = velkor_get_frames();
       const bool failed = velkor_test::failing_allocator::disarm();
       velkor_free_frames(frames);
       return failed && frames == nullptr;
     },
     [] { return std::string("out of memory"); }},
    {"OutOfMemoryInAStore",
     [] {
       velkor_enable_storage(true);
       const std::string frame(100, 'x');  // too long for the string's own buffer
       velkor_test::failing_allocator::failAt(1);
       const int result = velkor_store(3, 0, frame.data(), frame.size());
       return velkor_test::failing_allocator::disarm() && result == -1;
     },
     [] { return std::string("out of memory"); }},
#endif
    {"ProxyThrowsAStandardException",
     [] {
       bindThrowing("getFrames", std::runtime_error("proxy backend unreachable"));
       return velkor_take_frames(nullptr) == nullptr;
     },
     [] { return std::string("proxy backend unreachable"); }},
    {"ProxyThrowsSomethingElse",
     [] {
       bindThrowing("enableStorage", 42);
       return velkor_enable_storage(true) == -1;
     },
     [] { return std::string("unknown exception from the proxy"); }},
    {"MissingLibrary", [] { return !velkor_initialize(true, missingLibrary().c_str()); },
     [] { return velkor_test::loadFailureText(missingLibrary()); }},
    {"NoPathAndNoProxy", [] { return !velkor_initialize(true, nullptr); },
     [] { return std::string("no proxy is bound, and no library path was given"); }},
    {"MissingEntryPoints", [] { return !velkor_initialize(true, kIncompleteProxy); },
     [] { return kIncompleteProxy + std::string(kIncompleteLacks); }},
    {"IncompleteProxyStillHeld",
     [] {
       EXPECT_FALSE(velkor_initialize(true, kIncompleteProxy));
       return !velkor_initialize(true, kTestProxy);
     },
     [] {
       return "an incomplete proxy is still held: " + std::string(kIncompleteProxy) + kIncompleteLacks +
              "; it stays loaded for the life of the process";
     }},
    {"RecordTooLong",
     [] {
       static const std::vector<char> tooLong(70000, 'x');
       return velkor_store(3, 0, tooLong.data(), tooLong.size()) == -1;
     },
     [] { return std::string("record of 70000 bytes, longer than 32767"); }},
    {"NullDataWithALength", [] { return velkor_store(3, 0, nullptr, 5) == -1; },
     [] { return std::string("null data with a length of 5"); }},
};

class FailureReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(FailureReason, IsTheCallingThreadsUntilItsNextCall) {
  const ReasonCase& failure = GetParam();
  ASSERT_EQ(lastError(), "");
  ASSERT_TRUE(failure.fail()) << "the call did not report its failure";
  const std::string expected = failure.expected();
  const char* const reason = velkor_last_error();
  EXPECT_EQ(reason, expected);

  // The calls that cannot fail leave it.
  VelkorStatus status;
  velkor_get_status(&status);
  velkor_free_frames(nullptr);
  EXPECT_STREQ(velkor_version(), VELKOR_VERSION_STRING);
  EXPECT_EQ(lastError(), expected);

  // Another thread has a reason of its own: none before its first call,
  // none after a call that succeeds, its own after a call that fails; and
  // this thread's text is still there, at the same address.
  std::string fresh, afterSuccess, afterFailure;
  std::thread([&] {
    fresh = lastError();
    EXPECT_TRUE(succeedingCall());
    afterSuccess = lastError();
    EXPECT_EQ(velkor_store(3, 0, nullptr, 1), -1);
    afterFailure = lastError();
  }).join();
  EXPECT_EQ(fresh, "");
  EXPECT_EQ(afterSuccess, "");
  EXPECT_EQ(afterFailure, "null data with a length of 1");
  EXPECT_EQ(velkor_last_error(), reason);
  EXPECT_EQ(reason, expected);

  // The next call that succeeds empties it.
  EXPECT_TRUE(succeedingCall());
  EXPECT_EQ(lastError(), "");
}

INSTANTIATE_TEST_SUITE_P(CFace, FailureReason, testing::ValuesIn(kReasonCases),
                         [](const testing::TestParamInfo<ReasonCase>& info) { return info.param.name; });

// A proxy entry point may make C calls of its own on the same thread: the
// outer call's outcome is what the reason tells once it returns.
TEST(FailureReason, IsThatOfTheOutermostCall) {
  ASSERT_TRUE(velkor_initialize(true, kTestProxy));
  TestProxyControl& proxy = velkor_test::controlOf(kTestProxy);
  proxy.onCall = [](const char* called) {
    if (std::strcmp(called, "getFrames") == 0) {
      EXPECT_EQ(velkor_store(3, 0, nullptr, 1), -1);
    }
  };
  VelkorFrames* frames = velkor_get_frames();
  EXPECT_NE(frames, nullptr);
  velkor_free_frames(frames);
  EXPECT_EQ(lastError(), "");

  proxy.onCall = [](const char* called) {
    if (std::strcmp(called, "getFrames") != 0) return;
    EXPECT_TRUE(succeedingCall());
    throw std::runtime_error("failed after a call that succeeded");
  };
  EXPECT_EQ(velkor_take_frames(nullptr), nullptr);
  EXPECT_EQ(lastError(), "failed after a call that succeeded");
  proxy.onCall = nullptr;
}

#if !defined(_WIN32)
// A C call whose proxy entry point unbinds the proxy and then throws unloads
// the proxy before it returns; the proxy's destructor makes a C call of its
// own then (a wait, which fails from unload code). The outer call's reason
// is the one left.
struct UnloadingFailure {
  const char* name;
  const char* entryPoint;
  bool (*fails)();
};

const UnloadingFailure kUnloadingFailures[] = {
    {"Clear", "clearFrames", [] { return velkor_clear_frames() == -1; }},
    {"Read", "getFrames", [] { return velkor_get_frames() == nullptr; }},
    {"Take", "getFrames", [] { return velkor_take_frames(nullptr) == nullptr; }},
};

class ReasonOfAnUnloadingCall : public testing::TestWithParam<UnloadingFailure> {};

TEST_P(ReasonOfAnUnloadingCall, IsNotReplacedByTheProxysUnloadCode) {
  const char* const proxyPath = VELKOR_TEST_PROXY_WAITS_AT_UNLOAD_PATH;
  ASSERT_TRUE(velkor_initialize(true, proxyPath));
  static std::string entryPoint;
  entryPoint = GetParam().entryPoint;
  velkor_test::controlOf(proxyPath).onCall = [](const char* called) {
    if (entryPoint != called) return;
    Velkor_UnInitialize();
    throw std::runtime_error("unbound, then failed");
  };
  EXPECT_TRUE(GetParam().fails());
  EXPECT_EQ(lastError(), "unbound, then failed");
  EXPECT_FALSE(velkor_test::isLoaded(proxyPath)) << "the call did not unload the proxy";
}

INSTANTIATE_TEST_SUITE_P(CFace, ReasonOfAnUnloadingCall, testing::ValuesIn(kUnloadingFailures),
                         [](const testing::TestParamInfo<UnloadingFailure>& info) {
                           return info.param.name;
                         });
#endif

TEST(FailureReason, LongTextIsCutWhereACharacterBegins) {
  // A path of two-byte characters, far longer than the reason's buffer.
  std::string path = std::string(kTestProxy) + ".";
  for (int i = 0; i < 700; ++i) path += "\xc3\xa9";  // U+00E9
  const std::string full = velkor_test::loadFailureText(path);
  ASSERT_GT(full.size(), 1100u);

  ASSERT_FALSE(velkor_initialize(true, path.c_str()));
  const std::string reason = lastError();
  ASSERT_LE(reason.size(), 1023u);
  ASSERT_GE(reason.size(), 1000u);
  ASSERT_EQ(reason.substr(reason.size() - 3), "...");
  const std::string kept = reason.substr(0, reason.size() - 3);
  EXPECT_EQ(full.compare(0, kept.size(), kept), 0) << "not the beginning of: " << full;
  EXPECT_NE(static_cast<unsigned char>(full[kept.size()]) & 0xC0u, 0x80u) << "cut inside a character";
}

// ---- velkor_store's bounds ---------------------------------------------------

struct StoreCase {
  const char* name;
  const char* data;  // null: null data; else the record is `length` bytes of this
  std::size_t length;
  int result;
  std::size_t storedLength;  // the frame stored; 0 with result -1: nothing stored
};

const std::vector<char> kBytes(70000, 'b');

const StoreCase kStoreCases[] = {
    {"LongestRecordKeptWhole", kBytes.data(), 32767, 0, 32767},
    {"OneByteLongerRefused", kBytes.data(), 32768, -1, 0},
    {"LengthThatWouldWrapRefused", kBytes.data(), 70000, -1, 0},
    {"LargestLengthRefused", kBytes.data(), SIZE_MAX, -1, 0},
    {"NullDataWithALengthRefused", nullptr, 1, -1, 0},
    {"NullDataWithoutALengthIsAnEmptyFrame", nullptr, 0, 0, 0},
};

class VelkorStore : public testing::TestWithParam<StoreCase> {};

TEST_P(VelkorStore, KeepsWhatStoreKeepsAndRefusesWhatItCannotTake) {
  const StoreCase& record = GetParam();
  ASSERT_EQ(velkor_enable_storage(true), 0);
  EXPECT_EQ(velkor_store(3, 0, record.data, record.length), record.result);
  EXPECT_EQ(lastError().empty(), record.result == 0) << lastError();
  if (record.result == 0) {
    EXPECT_EQ(velkor_test::currentFrames(), FrameList{std::string(record.storedLength, 'b')});
  } else {
    EXPECT_TRUE(velkor_test::currentFrames().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(CFace, VelkorStore, testing::ValuesIn(kStoreCases),
                         [](const testing::TestParamInfo<StoreCase>& info) { return info.param.name; });

TEST(VelkorStore, EveryRecordHandedToTheIntakeSucceeds) {
  // Not a frame, recording off, a full store: nothing kept, and no failure.
  const std::string text = "a|b|payload";
  const auto offer = [&text](std::int32_t kind, std::int32_t code) {
    return velkor_store(kind, code, text.data(), text.size());
  };
  EXPECT_EQ(offer(3, 0), 0);
  EXPECT_EQ(offer(1, 1), 0);
  ASSERT_EQ(velkor_enable_storage(true), 0);
  EXPECT_EQ(offer(1, 1), 0);
  EXPECT_EQ(offer(0, 100), 0);
  EXPECT_EQ(velkor_test::currentFrames(), FrameList{"payload"});
  velkor_test::storeNumbered(velkor_test::kCapacity - 1);
  EXPECT_EQ(offer(3, 0), 0);  // marks the store overflowed
  EXPECT_EQ(offer(3, 0), 0);
  VelkorStatus status;
  velkor_get_status(&status);
  EXPECT_EQ(status.stored, velkor_test::kCapacity);
  EXPECT_EQ(status.dropped, 2u);
  EXPECT_EQ(lastError(), "");
}

}  // namespace
