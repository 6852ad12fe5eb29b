// SPDX-License-Identifier: MIT
// A C++ host: a producer stores a record, a client takes the frames.
#include <cstdio>
#include <string>

#include "velkor.h"

int main() {
  Velkor_enableStorage(true);  // recording starts off
  const std::string record = "SRC|TYPE|hello from C++";
  store(VELKOR_FRAME_KIND, 0, record.data(), static_cast<int16_t>(record.size()));  // a frame

  FrameList frames;                                         // std::vector<std::string>
  const std::uint64_t dropped = Velkor_takeFrames(frames);  // read and empty the store at once
  for (const std::string& frame : frames) std::printf("%s\n", frame.c_str());  // hello from C++
  std::printf("%zu frame(s), %llu dropped\n", frames.size(), static_cast<unsigned long long>(dropped));
  return frames.size() == 1 ? 0 : 1;
}
