// SPDX-License-Identifier: MIT
// A dump while a producer is stalled in the middle of its store (the
// store's test hook; this program builds the library's sources with it):
// velkor_dump() returns without waiting for that producer, leaves its frame
// out and says so, and holds the frames stored around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dump_files.h"
#include "recorder/store_hooks.h"
#include "velkor.h"
#include "velkor_dump.h"

namespace {

void storeText(const std::string& text) {
  store(VELKOR_FRAME_KIND, 0, text.data(), static_cast<std::int16_t>(text.size()));
}

std::atomic<bool> stalled{false};
std::atomic<bool> released{false};
void stallOnStall(const char* data, unsigned long length) {
  if (std::string(data, length) != "stall") return;
  stalled.store(true);
  while (!released.load()) std::this_thread::yield();
}

std::vector<std::string> texts(const dump_reader::Dump& dump) {
  std::vector<std::string> out(dump.frames.size());
  std::transform(dump.frames.begin(), dump.frames.end(), out.begin(),
                 [](const dump_reader::DumpFrame& frame) { return frame.data; });
  return out;
}

TEST(DumpStall, LeavesOutTheFrameOfAStalledProducerAndDoesNotWaitForIt) {
  Velkor_enableStorage(true);
  storeText("before-1");
  storeText("before-2");
  velkor::hooks::midStore = &stallOnStall;
  std::thread producer([] { storeText("stall"); });
  while (!stalled.load()) std::this_thread::yield();
  storeText("after-1");  // another producer goes past the stalled one

  int written = 0;
  const dump_reader::Dump dump = velkor_test::readBytes(velkor_test::dumpBytes(written));  // must not wait
  ASSERT_EQ(dump.ending, dump_reader::Ending::kComplete) << dump.problem;
  EXPECT_EQ(written, 3);
  EXPECT_EQ(texts(dump), (std::vector<std::string>{"before-1", "before-2", "after-1"}));
  EXPECT_EQ(dump.counts.left_out, 1U);
  EXPECT_EQ(dump.counts.stored, 4U);
  EXPECT_EQ(dump.frames[2].sequence, dump.frames[1].sequence + 2) << "the stalled frame's number is between";

  released.store(true);
  producer.join();
  velkor::hooks::midStore = nullptr;
  const dump_reader::Dump after = velkor_test::readBytes(velkor_test::dumpBytes(written));
  ASSERT_EQ(after.ending, dump_reader::Ending::kComplete) << after.problem;
  EXPECT_EQ(texts(after), (std::vector<std::string>{"before-1", "before-2", "stall", "after-1"}));
  EXPECT_EQ(after.counts.left_out, 0U);
}

}  // namespace
