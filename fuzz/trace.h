// SPDX-License-Identifier: MIT
// What the API fuzzer compares: a trace of lines, one for every operation's
// result and one for every proxy entry point entered, written the same way
// by the library's side and by the model.
#ifndef VELKOR_FUZZ_TRACE_H_
#define VELKOR_FUZZ_TRACE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace api_fuzz {

using Trace = std::vector<std::string>;

// A status snapshot, in the fields of VelkorStatus.
struct StatusFigures {
  std::uint64_t stored = 0;
  std::uint64_t capacity = 0;
  std::uint64_t dropped = 0;
  bool recording = false;
  bool overflowed = false;
  bool forwarding = false;
  bool proxyLoaded = false;
  bool proxyReady = false;
};

inline std::string describe(const StatusFigures& status) {
  char text[160];
  std::snprintf(text, sizeof text, "stored %llu/%llu dropped %llu rec %d ovf %d fwd %d loaded %d ready %d",
                static_cast<unsigned long long>(status.stored),
                static_cast<unsigned long long>(status.capacity),
                static_cast<unsigned long long>(status.dropped), status.recording, status.overflowed,
                status.forwarding, status.proxyLoaded, status.proxyReady);
  return text;
}

// Every frame whole (bytes other than printable ASCII as \xNN), so that two
// descriptions are equal exactly when the lists are.
inline std::string describe(const std::vector<std::string>& frames) {
  std::string text = std::to_string(frames.size()) + " frames";
  for (const std::string& frame : frames) {
    text += " [";
    for (const char byte : frame) {
      const auto value = static_cast<unsigned char>(byte);
      if (value >= 0x20 && value < 0x7f && value != '\\' && value != ']') {
        text += byte;
      } else {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", value);
        text += escaped;
      }
    }
    text += "]";
  }
  return text;
}

}  // namespace api_fuzz

#endif  // VELKOR_FUZZ_TRACE_H_
