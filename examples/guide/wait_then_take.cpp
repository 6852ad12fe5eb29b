// SPDX-License-Identifier: MIT
// A client that waits for a batch instead of polling: velkor_wait_frames()
// returns once 256 frames are stored (or after 100 ms), then
// Velkor_takeFrames() takes them, loses none and reports what was dropped.
#include <cstdio>
#include <string>
#include <thread>

#include "velkor.h"

int main() {
  Velkor_enableStorage(true);
  std::thread producer([] {
    for (int i = 0; i < 5000; ++i) {
      const std::string record = "SRC|TYPE|frame " + std::to_string(i);
      store(VELKOR_FRAME_KIND, 0, record.data(), static_cast<int16_t>(record.size()));
    }
  });
  FrameList frames;  // taking into the same list reuses its buffers
  std::size_t taken = 0;
  std::uint64_t dropped = 0;
  while (taken + dropped < 5000) {
    velkor_wait_frames(256, 100);  // a batch, or what came within 100 ms
    dropped += Velkor_takeFrames(frames);
    taken += frames.size();
  }
  producer.join();
  VelkorStatus status;
  velkor_get_status(&status);  // one consistent snapshot
  std::printf("taken %zu, dropped %llu, still stored %u of %u\n", taken,
              static_cast<unsigned long long>(dropped), status.stored, status.capacity);
  return taken + dropped == 5000 && status.stored == 0 ? 0 : 1;
}
