// SPDX-License-Identifier: MIT
// The client operations on local recording, and the 10000-frame limit.
#include <gtest/gtest.h>

#include <string>

#include "support/recording.h"
#include "velkor.h"

namespace {

using velkor_test::currentFrames;
using velkor_test::kCapacity;
using velkor_test::storeNumbered;
using velkor_test::storeText;

TEST(GetFrames, FreshRecorderEmptiesThePrefilledList) {
  // Filled beforehand because an empty list could not show that the call clears it when there is
  // nothing to return.
  FrameList frames{"left", "over"};
  Velkor_getFrames(frames);
  EXPECT_TRUE(frames.empty());
}

TEST(GetFrames, ReplacesTheListAndKeepsTheStoredFrames) {
  Velkor_enableStorage(true);
  storeText("one");
  storeText("two");
  // Three stale entries against two stored frames: overwriting only the leading slots would leave
  // "stale 3" behind.
  FrameList frames{"stale 1", "stale 2", "stale 3"};
  Velkor_getFrames(frames);
  EXPECT_EQ(frames, (FrameList{"one", "two"}));

  storeText("three");
  // The list still holds two frames here; appending to it would give five entries, not three.
  Velkor_getFrames(frames);
  EXPECT_EQ(frames, (FrameList{"one", "two", "three"}));
}

TEST(EnableStorage, SwitchingOffKeepsStoredFrames) {
  Velkor_enableStorage(true);
  storeText("kept");
  Velkor_enableStorage(false);
  storeText("dropped");
  // This needs an empty store at the start. The tests do not clean up after themselves (the one
  // above leaves three frames), so each counts on a fresh recorder.
  EXPECT_EQ(currentFrames(), FrameList{"kept"});
  Velkor_enableStorage(true);
  storeText("again");
  EXPECT_EQ(currentFrames(), (FrameList{"kept", "again"}));
}

TEST(ClearFrames, EmptiesTheStoreAndLeavesTheSwitchAsItWas) {
  Velkor_enableStorage(true);
  storeText("one");
  Velkor_clearFrames();
  EXPECT_TRUE(currentFrames().empty());
  storeText("still recording");
  EXPECT_EQ(currentFrames(), FrameList{"still recording"});

  Velkor_enableStorage(false);
  // Clearing while recording is off must not switch it on, the reverse of the case above.
  Velkor_clearFrames();
  storeText("still off");
  EXPECT_TRUE(currentFrames().empty());
}

TEST(Capacity, KeepsTheFirst10000FramesAndDropsTheRest) {
  Velkor_enableStorage(true);
  storeNumbered(kCapacity);
  FrameList frames = currentFrames();
  ASSERT_EQ(frames.size(), kCapacity);
  EXPECT_EQ(frames.front(), "frame 0");
  EXPECT_EQ(frames.back(), "frame 9999");

  // Five more frames offered to a full store. If they pushed out older ones, the size would still
  // be 10000 but the last frame would change.
  storeNumbered(5, kCapacity);
  frames = currentFrames();
  ASSERT_EQ(frames.size(), kCapacity);
  EXPECT_EQ(frames.back(), "frame 9999");
}

TEST(Capacity, ClearLetsRecordingGoOnAtOnce) {
  Velkor_enableStorage(true);
  storeNumbered(kCapacity + 1);  // the last one marks the store overflowed
  Velkor_clearFrames();
  storeText("after clear");
  // Clearing has to lift the overflow mark as well as remove the frames, or this frame would be
  // refused.
  EXPECT_EQ(currentFrames(), FrameList{"after clear"});
}

TEST(Capacity, FrameOfferedWhileOffDoesNotFillPastTheLimit) {
  Velkor_enableStorage(true);
  // 9999 frames leave one free slot. The frame offered while off must not use it, the next one
  // fills it, and "dropped" finds the store full.
  storeNumbered(kCapacity - 1);
  Velkor_enableStorage(false);
  storeText("ignored while off");
  Velkor_enableStorage(true);
  storeText("the last that fits");
  storeText("dropped");
  const FrameList frames = currentFrames();
  ASSERT_EQ(frames.size(), kCapacity);
  EXPECT_EQ(frames.back(), "the last that fits");
}

TEST(NoProxy, ForwardingSwitchChangesNothing) {
  EXPECT_FALSE(Velkor_Initialize(true, nullptr));
  Velkor_enableStorage(true);
  storeText("local");
  EXPECT_EQ(currentFrames(), FrameList{"local"});
  Velkor_clearFrames();
  EXPECT_TRUE(currentFrames().empty());
  Velkor_UnInitialize();  // not bound: nothing changes
  storeText("still local");
  EXPECT_EQ(currentFrames(), FrameList{"still local"});
}

}  // namespace
