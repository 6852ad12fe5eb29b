// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "debug_output_capture.h"

namespace velkor_test {

// Captures standard error through GoogleTest; finish() clears active_ first, so the destructor's
// later call does not end the capture twice.
DebugOutputCapture::DebugOutputCapture() { testing::internal::CaptureStderr(); }

DebugOutputCapture::~DebugOutputCapture() { finish(); }

std::string DebugOutputCapture::finish() {
  if (!active_) return {};
  active_ = false;
  return testing::internal::GetCapturedStderr();
}

}  // namespace velkor_test
