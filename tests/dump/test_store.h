// SPDX-License-Identifier: MIT
// A store for the dump tests, standing in for the library's own: it defines
// velkor::visitStoredFrames() over frames that the tests add. Adding takes a
// mutex; visiting reads only what was published before it, with no lock and
// no allocation, as the library's visit does.
#ifndef VELKOR_TESTS_DUMP_TEST_STORE_H_
#define VELKOR_TESTS_DUMP_TEST_STORE_H_

#include <cstdint>
#include <string>

namespace velkor_test {

// Adds a frame with the next sequence number, the monotonic time and the
// calling thread's id, as a producer's store would.
void testStoreAdd(const std::string& data);
// Adds a frame with the metadata given; `length` may exceed data's size
// (its bytes are then the data repeated), to give a frame longer than the
// format takes.
void testStoreAddWith(std::uint64_t sequence, std::uint64_t time_ns, std::uint64_t thread,
                      const std::string& data, std::uint32_t length);

struct TestStoreCounts {
  std::uint64_t dropped = 0;
  bool recording = true;
  bool overflowed = false;
  int policy = 0;
  std::uint64_t left_out = 0;
};
void testStoreSetCounts(const TestStoreCounts& counts);

// Frames in the store.
std::uint32_t testStoreSize();

}  // namespace velkor_test

#endif  // VELKOR_TESTS_DUMP_TEST_STORE_H_
