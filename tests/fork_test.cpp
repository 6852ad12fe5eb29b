// SPDX-License-Identifier: MIT
// fork() while producers store flat out: the child's store holds whole
// frames only, its client calls wait for no thread of the parent, and it
// records on its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/recording.h"
#include "velkor.h"

namespace {

// In the child: everything it takes is a whole frame of some producer, in
// that producer's order and in sequence order; then it stores and takes one
// of its own. The exit code says which check failed.
int checkInChild() {
  alarm(20);  // a call that waited for a missing thread would hang
  std::vector<int> last(8, -1);
  std::uint64_t lastSequence = 0;
  bool first = true;
  for (int take = 0; take < 2; ++take) {
    VelkorRecords* records = velkor_take_records(nullptr);
    if (records == nullptr) return 2;
    for (std::size_t i = 0; i < records->count; ++i) {
      const std::string text(records->records[i].data, records->records[i].length);
      const auto colon = text.find(':');
      if (colon == std::string::npos) return 3;
      const auto producer = static_cast<std::size_t>(std::stoi(text.substr(0, colon)));
      const int index = std::stoi(text.substr(colon + 1));
      if (producer >= last.size() || index <= last[producer]) return 4;
      last[producer] = index;
      if (!first && records->records[i].sequence <= lastSequence) return 5;
      first = false;
      lastSequence = records->records[i].sequence;
    }
    velkor_free_records(records);
  }
  velkor_test::storeText("0:1000000");
  VelkorRecords* own = velkor_take_records(nullptr);
  const bool mine =
      own != nullptr && own->count == 1 && own->records[0].thread == static_cast<std::uint64_t>(getpid());
  velkor_free_records(own);
  return mine ? 0 : 6;
}

TEST(Fork, WhileProducersStore) {
  velkor_enable_storage(true);
  std::atomic<bool> stop{false};
  std::atomic<int> storing{0};
  std::vector<std::thread> producers;
  producers.reserve(8);
  for (int p = 0; p < 8; ++p) {
    producers.emplace_back([p, &stop, &storing] {
      // The record is built without allocating: a child made while another
      // thread is inside the allocator may find its lock held there (glibc's
      // malloc takes care of that across fork(), ASan's allocator does not).
      char record[64];
      for (int i = 0; !stop.load(); ++i) {
        const int length = std::snprintf(record, sizeof record, "P|S|%d:%d", p, i);
        store(3, 0, record, static_cast<int16_t>(length));
        if (i == 0) storing.fetch_add(1);
      }
    });
  }
  // The first fork comes once every producer stores: a thread that is still
  // starting may be inside the sanitizer runtime's allocator (ASan frees a
  // block there as it sets a new thread up), whose locks a child inherits
  // held.
  while (storing.load() < 8) std::this_thread::yield();
  for (int round = 0; round < 30; ++round) {
    if (round % 3 == 0) velkor_free_records(velkor_take_records(nullptr));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(checkInChild());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
  }
  stop.store(true);
  for (std::thread& producer : producers) producer.join();
}

}  // namespace
