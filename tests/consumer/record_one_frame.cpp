// SPDX-License-Identifier: MIT
// A client of the installed library: records one frame and reads it back.
// Exits 0 only when the frame comes back as it was stored.
#include <velkor.h>
#include <velkor_proxy.h>  // installed too; must compile on its own

#include <cstdio>
#include <string>

// Every POCO header pulls in Poco/Foundation.h, which defines this guard:
// the public headers must not expose the library's private dependency.
#if defined(Foundation_Foundation_INCLUDED)
#error "velkor's public headers include POCO"
#endif

int main() {
  const std::string text = "consumer|check|frame from an installed velkor";
  const std::string expected = "frame from an installed velkor";

  Velkor_enableStorage(true);
  store(3, 0, text.data(), static_cast<int16_t>(text.size()));

  FrameList frames;
  Velkor_getFrames(frames);
  if (frames.size() != 1 || frames[0] != expected) {
    std::fprintf(stderr, "expected one frame \"%s\", got %zu frame(s)%s%s\n", expected.c_str(), frames.size(),
                 frames.empty() ? "" : ", the first: ", frames.empty() ? "" : frames[0].c_str());
    return 1;
  }
  std::printf("recorded and read back: %s\n", frames[0].c_str());
  return 0;
}
