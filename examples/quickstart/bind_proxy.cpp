// SPDX-License-Identifier: MIT
// A host that binds the proxy at argv[1] and reads the frames it forwards.
#include <cstdio>

#include "velkor.h"

int main(int argc, char** argv) {
  if (argc != 2 || !velkor_initialize(true, argv[1])) {  // forwarding on, and the proxy bound
    std::fprintf(stderr, "no proxy bound: %s\n", argc == 2 ? velkor_last_error() : "usage: bind_proxy PROXY");
    return 1;
  }
  Velkor_enableStorage(true);  // also calls the proxy's enableStorage
  FrameList frames;
  Velkor_getFrames(frames);  // the proxy's frames
  for (const std::string& frame : frames) std::printf("%s\n", frame.c_str());
  Velkor_UnInitialize();  // unloads the proxy; the client operations are local again
  return frames.size() == 2 ? 0 : 1;
}
