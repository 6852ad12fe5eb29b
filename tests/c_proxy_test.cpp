// SPDX-License-Identifier: MIT
// The sample proxy written in C (examples/c/sample_proxy.c), bound and
// forwarded to like any proxy.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/recording.h"
#include "support/test_proxies.h"
#include "velkor.h"

namespace {

using velkor_test::currentFrames;

const char* const kCSampleProxy = VELKOR_C_SAMPLE_PROXY_PATH;

TEST(CProxy, BindsAndTheClientOperationsGoThroughIt) {
  ASSERT_TRUE(Velkor_Initialize(true, kCSampleProxy));
  using Push = void (*)(const char*);
  const auto push =
      reinterpret_cast<Push>(velkor_test::symbolInLoadedLibrary(kCSampleProxy, "sample_proxy_push"));
  ASSERT_NE(push, nullptr);

  push("before recording");  // the proxy's recording is off too
  Velkor_enableStorage(true);
  velkor_test::storeText("local, replaced by a forwarded read");
  push("one");
  push("two");
  EXPECT_EQ(currentFrames(), (FrameList{"one", "two"}));

  // The C take hands out the proxy's frames, then clears here and there.
  std::uint64_t dropped = 1;
  VelkorFrames* frames = velkor_take_frames(&dropped);
  ASSERT_NE(frames, nullptr) << velkor_last_error();
  ASSERT_EQ(frames->count, 2u);
  EXPECT_EQ(std::string(frames->frames[0].data, frames->frames[0].length), "one");
  EXPECT_EQ(std::string(frames->frames[1].data, frames->frames[1].length), "two");
  EXPECT_EQ(dropped, 0u);
  velkor_free_frames(frames);
  EXPECT_TRUE(currentFrames().empty());

  // Its own bound: the oldest frames go first.
  for (int i = 0; i < 1005; ++i) push(("frame " + std::to_string(i)).c_str());
  const FrameList bounded = currentFrames();
  ASSERT_EQ(bounded.size(), 1000u);
  EXPECT_EQ(bounded.front(), "frame 5");
  EXPECT_EQ(bounded.back(), "frame 1004");

  Velkor_enableStorage(false);
  EXPECT_EQ(velkor_clear_frames(), 0);
  push("after recording");
  EXPECT_TRUE(currentFrames().empty());

  Velkor_UnInitialize();
  EXPECT_FALSE(velkor_test::isLoaded(kCSampleProxy)) << "the unbound proxy stayed loaded";
}

}  // namespace
