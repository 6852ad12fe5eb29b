// SPDX-License-Identifier: MIT
// The version a program is built against and the one that runs agree.
#include <gtest/gtest.h>

#include <string>

#include "velkor.h"

TEST(Version, MacrosAndTheBuiltLibraryAgree) {
  const std::string dotted = std::to_string(VELKOR_VERSION_MAJOR) + "." +
                             std::to_string(VELKOR_VERSION_MINOR) + "." +
                             std::to_string(VELKOR_VERSION_PATCH);
  EXPECT_EQ(VELKOR_VERSION, VELKOR_VERSION_MAJOR * 10000 + VELKOR_VERSION_MINOR * 100 + VELKOR_VERSION_PATCH);
  EXPECT_EQ(std::string(VELKOR_VERSION_STRING), dotted);
  EXPECT_EQ(std::string(velkor_version()), dotted);
}
