// SPDX-License-Identifier: MIT
// The spare buffers: the buffers of frames that leave the store (cleared,
// or handed back in a take's list) are reused for the next frames, within
// their bounds. Seen through the program's replaced operator new
// (support/failing_allocator), which libvelkor's allocations bind to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/failing_allocator.h"
#include "support/recording.h"
#include "velkor.h"

namespace {

namespace allocator = velkor_test::failing_allocator;
using velkor_test::kCapacity;
using velkor_test::storeText;

// How frames leave the store, so that their buffers become spare buffers:
// a clear, or a take whose list comes back to the next take.
struct Leaving {
  const char* name;
  void (*leave)(FrameList& list);
};

void byClear(FrameList&) { Velkor_clearFrames(); }
void byTakeTwice(FrameList& list) {
  Velkor_takeFrames(list);
  Velkor_takeFrames(list);  // hands the frames of the first back
}

const auto kLeavings = testing::Values(Leaving{"Clear", byClear}, Leaving{"TakeTwice", byTakeTwice});
std::string leavingName(const testing::TestParamInfo<Leaving>& info) { return info.param.name; }

// Stores `count` frames of `text`; returns the allocations it made.
std::size_t allocationsToStore(const std::string& text, std::size_t count) {
  allocator::startCounting();
  for (std::size_t i = 0; i < count; ++i) storeText(text);
  return allocator::stopCounting();
}

class SpareBuffers : public testing::TestWithParam<Leaving> {
 protected:
  void SetUp() override { Velkor_enableStorage(true); }
};

// A shorter frame in a longer buffer comes back with exactly its own bytes,
// through both faces; and it was stored without an allocation.
TEST_P(SpareBuffers, ShorterFrameInALongerBufferHasExactlyItsBytes) {
  const std::string longer(200, 'L');
  const std::string shorter("short\0frame, NUL inside", 23);
  FrameList list;
  storeText(longer);
  GetParam().leave(list);
  EXPECT_EQ(allocationsToStore(shorter, 1), 0u) << "the spare buffer was not reused";

  VelkorFrames* copy = velkor_get_frames();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->count, 1u);
  EXPECT_EQ(std::string(copy->frames[0].data, copy->frames[0].length), shorter);
  EXPECT_EQ(copy->frames[0].data[shorter.size()], '\0');
  velkor_free_frames(copy);
  Velkor_takeFrames(list);
  EXPECT_EQ(list, FrameList{shorter});
}

// Steady state: frames stored again after their predecessors left cost no
// allocation, while there are buffers of their size.
TEST_P(SpareBuffers, PollingInSteadyStateAllocatesNothingPerFrame) {
  const std::string frame(64, 'f');
  FrameList list;
  EXPECT_EQ(allocationsToStore(frame, 1000), 1000u) << "a fresh frame allocates its buffer";
  for (int cycle = 0; cycle < 3; ++cycle) {
    GetParam().leave(list);
    EXPECT_EQ(allocationsToStore(frame, 1000), 0u) << "cycle " << cycle;
  }
}

// Buffers larger than the limit are freed as they leave, not kept: the
// frames after them allocate again.
TEST_P(SpareBuffers, LargeBuffersAreFreedNotKept) {
  const std::string large(300, 'W');
  FrameList list;
  allocationsToStore(large, 100);
  allocator::startCounting();
  GetParam().leave(list);
  allocator::stopCounting();
  EXPECT_GE(allocator::countedReleases(), 100u) << "the large buffers were not freed";
  EXPECT_EQ(allocationsToStore(large, 100), 100u) << "a large buffer was kept";
}

INSTANTIATE_TEST_SUITE_P(Leavings, SpareBuffers, kLeavings, leavingName);

// No more buffers are kept than the store holds: once the spare buffers
// hold a full store's worth, the buffers handed back by a take are freed.
TEST(SpareBufferBound, AtMostOneBufferPerFrameOfTheStore) {
  Velkor_enableStorage(true);
  const std::string frame(64, 'f');
  FrameList first;
  FrameList second;
  allocationsToStore(frame, kCapacity);
  Velkor_takeFrames(first);
  allocationsToStore(frame, kCapacity);
  Velkor_takeFrames(second);
  Velkor_takeFrames(first);  // first's buffers: a full store's worth kept
  allocator::startCounting();
  Velkor_takeFrames(second);  // second's buffers: no room left
  allocator::stopCounting();
  EXPECT_GE(allocator::countedReleases(), kCapacity);
  EXPECT_EQ(allocationsToStore(frame, kCapacity), 0u) << "the kept buffers serve a full store";
}

}  // namespace
