// SPDX-License-Identifier: MIT
// Captures what the library writes to its debug output while in scope:
// standard error on POSIX systems (at the file-descriptor level, so a raw
// write() is seen); on Windows, the strings that this process hands to
// OutputDebugStringA (the capture acts as the debug monitor).
#ifndef VELKOR_TESTS_SUPPORT_DEBUG_OUTPUT_CAPTURE_H_
#define VELKOR_TESTS_SUPPORT_DEBUG_OUTPUT_CAPTURE_H_

#include <string>

namespace velkor_test {

class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  // Ends the capture and returns everything written since it began.
  std::string finish();

 private:
  bool active_ = true;
};

}  // namespace velkor_test

#endif  // VELKOR_TESTS_SUPPORT_DEBUG_OUTPUT_CAPTURE_H_
