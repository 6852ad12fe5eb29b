// SPDX-License-Identifier: MIT
// velkor_dump(): what it writes reads back whole, with the frames' metadata
// and the store's counts; a file cut at any byte reads as a prefix; a
// failing write returns -1 with its errno, and a full descriptor does not
// make it wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "dump_files.h"
#include "test_store.h"
#include "velkor_dump.h"

namespace {

using dump_reader::Ending;
using velkor_test::dumpBytes;
using velkor_test::readBytes;

struct ExpectedFrame {
  std::uint64_t sequence;
  std::uint64_t time_ns;
  std::uint64_t thread;
  std::string data;
};

std::uint64_t clockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000U + static_cast<std::uint64_t>(now.tv_nsec);
}

// Frames around the writer's buffer of 4096 bytes and the format's limits.
std::vector<ExpectedFrame> variedFrames() {
  std::vector<ExpectedFrame> frames;
  const std::size_t sizes[] = {0, 1, 17, 4000, 4058, 4059, 4096, 5000, 32767};
  std::uint64_t sequence = 7;
  for (const std::size_t size : sizes) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + size) & 0xFF);
    frames.push_back({sequence, 1000000000ULL * sequence + 5, 4000 + sequence % 3, data});
    sequence += 2;  // drops in between leave gaps in the sequence
  }
  return frames;
}

void addAll(const std::vector<ExpectedFrame>& frames) {
  for (const ExpectedFrame& frame : frames)
    velkor_test::testStoreAddWith(frame.sequence, frame.time_ns, frame.thread, frame.data,
                                  static_cast<std::uint32_t>(frame.data.size()));
}

void expectFrames(const dump_reader::Dump& dump, const std::vector<ExpectedFrame>& expected,
                  std::size_t count) {
  ASSERT_EQ(dump.frames.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(dump.frames[i].sequence, expected[i].sequence) << "frame " << i;
    EXPECT_EQ(dump.frames[i].time_ns, expected[i].time_ns) << "frame " << i;
    EXPECT_EQ(dump.frames[i].thread, expected[i].thread) << "frame " << i;
    EXPECT_EQ(dump.frames[i].data, expected[i].data) << "frame " << i;
  }
}

TEST(Dump, ReadsBackEveryFrameWithItsMetadataAndTheStoresCounts) {
  const std::vector<ExpectedFrame> expected = variedFrames();
  addAll(expected);
  velkor_test::testStoreSetCounts({/*dropped=*/12, /*recording=*/false, /*overflowed=*/true, /*policy=*/1,
                                   /*left_out=*/2});
  const std::uint64_t wallBefore = clockNs(CLOCK_REALTIME);
  const std::uint64_t monotonicBefore = clockNs(CLOCK_MONOTONIC);
  int written = 0;
  const std::string bytes = dumpBytes(written);
  const std::uint64_t monotonicAfter = clockNs(CLOCK_MONOTONIC);
  const std::uint64_t wallAfter = clockNs(CLOCK_REALTIME);

  EXPECT_EQ(written, static_cast<int>(expected.size()));
  const dump_reader::Dump dump = readBytes(bytes);
  ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
  expectFrames(dump, expected, expected.size());
  EXPECT_EQ(dump.header.version, 1U);
  EXPECT_EQ(dump.header.process, static_cast<std::uint64_t>(getpid()));
  EXPECT_EQ(dump.header.cause, 0U);
  EXPECT_GE(dump.header.monotonic_origin_ns, monotonicBefore);
  EXPECT_LE(dump.header.monotonic_origin_ns, monotonicAfter);
  EXPECT_GE(dump.header.realtime_origin_ns, wallBefore);
  EXPECT_LE(dump.header.realtime_origin_ns, wallAfter);
  ASSERT_TRUE(dump.has_counts);
  EXPECT_EQ(dump.counts.frames, expected.size());
  EXPECT_EQ(dump.counts.stored, expected.size() + 2);
  EXPECT_EQ(dump.counts.left_out, 2U);
  EXPECT_EQ(dump.counts.capacity, 10000U);
  EXPECT_EQ(dump.counts.dropped, 12U);
  EXPECT_TRUE(dump.counts.overflowed);
  EXPECT_FALSE(dump.counts.recording);
  EXPECT_EQ(dump.counts.policy, 1U);
}

TEST(Dump, OfAnEmptyStoreHoldsTheHeaderAndTheCounts) {
  int written = -1;
  const dump_reader::Dump dump = readBytes(dumpBytes(written));
  EXPECT_EQ(written, 0);
  ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
  EXPECT_TRUE(dump.frames.empty());
  EXPECT_EQ(dump.counts.stored, 0U);
  EXPECT_TRUE(dump.counts.recording);
  EXPECT_EQ(dump.counts.policy, 0U);
}

TEST(Dump, CountsAFrameLongerThanTheFormatTakesAsLeftOut) {
  velkor_test::testStoreAddWith(1, 10, 1, "a", 1);
  velkor_test::testStoreAddWith(2, 20, 1, "b", 40000);
  velkor_test::testStoreAddWith(3, 30, 1, "c", 1);
  int written = 0;
  const dump_reader::Dump dump = readBytes(dumpBytes(written));
  EXPECT_EQ(written, 2);
  ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
  ASSERT_EQ(dump.frames.size(), 2U);
  EXPECT_EQ(dump.frames[1].sequence, 3U);
  EXPECT_EQ(dump.counts.left_out, 1U);
}

TEST(Dump, CutAtEveryByteReadsAsAPrefixOfItsFrames) {
  const std::vector<ExpectedFrame> all = variedFrames();
  const std::vector<ExpectedFrame> expected(all.begin(), all.begin() + 5);  // the small ones
  addAll(expected);
  int written = 0;
  const std::string bytes = dumpBytes(written);
  // Where each frame's entry ends: a prefix that reaches it holds the frame.
  std::vector<std::size_t> ends;
  std::size_t end = 64;
  for (const ExpectedFrame& frame : expected) {
    end += 8 + 24 + frame.data.size() + 4;
    ends.push_back(end);
  }
  ASSERT_EQ(bytes.size(), end + 8 + 40 + 4);
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const dump_reader::Dump dump = readBytes(bytes, size);
    ASSERT_EQ(dump.ending, Ending::kCut) << "cut at " << size << ": " << dump.problem;
    ASSERT_NE(dump.problem.find("cut"), std::string::npos) << dump.problem;
    EXPECT_FALSE(dump.has_counts);
    std::size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= size) ++whole;
    expectFrames(dump, expected, whole);
    if (::testing::Test::HasFailure()) FAIL() << "cut at " << size;
  }
  EXPECT_EQ(readBytes(bytes).ending, Ending::kComplete);
}

TEST(Dump, AFailedWriteReturnsMinusOneWithItsErrno) {
  velkor_test::testStoreAdd("frame");
  errno = 0;
  EXPECT_EQ(velkor_dump(-1), -1);
  EXPECT_EQ(errno, EBADF);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  signal(SIGPIPE, SIG_IGN);
  errno = 0;
  EXPECT_EQ(velkor_dump(ends[1]), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
}

// A pipe that nobody reads fills up; a non-blocking one then fails the
// write at once with EAGAIN, and what got in reads as a cut dump.
TEST(Dump, ANonBlockingDescriptorThatIsFullFailsInsteadOfWaiting) {
  const std::string frame(8000, 'f');
  for (int i = 0; i < 40; ++i) velkor_test::testStoreAdd(frame);  // 320 kB, more than a pipe holds
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  errno = 0;
  EXPECT_EQ(velkor_dump(ends[1]), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(ends[1]);
  std::string bytes;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  const dump_reader::Dump dump = readBytes(bytes);
  EXPECT_EQ(dump.ending, Ending::kCut) << dump.problem;
  EXPECT_LT(dump.frames.size(), 40U);
  for (const dump_reader::DumpFrame& read : dump.frames) EXPECT_EQ(read.data, frame);
}

// A dump made by a signal handler on a producer's thread, in the middle of
// its stores, while the other producers go on: each reads back whole, with
// every producer's frames in the order it stored them.
std::atomic<int> handlerFd{-1};
std::atomic<int> handlerResult{0};
std::atomic<bool> handlerDone{false};

void dumpFromHandler(int) {
  handlerResult.store(velkor_dump(handlerFd.load()));
  handlerDone.store(true);
}

TEST(Dump, FromASignalHandlerWhileProducersStoreReadsBackWhole) {
  constexpr int kProducers = 4;
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  producers.reserve(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, &stop] {
      for (int i = 0; !stop.load() && i < 4000; ++i)
        velkor_test::testStoreAdd("p" + std::to_string(p) + "-" + std::to_string(i));
      while (!stop.load()) std::this_thread::yield();  // alive for the signals still to come
    });
  }
  struct sigaction action {};
  action.sa_handler = dumpFromHandler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  for (int round = 0; round < 50; ++round) {
    FILE* const file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    handlerFd.store(fileno(file));
    handlerDone.store(false);
    ASSERT_EQ(pthread_kill(producers[static_cast<std::size_t>(round % kProducers)].native_handle(), SIGUSR1),
              0);
    while (!handlerDone.load()) std::this_thread::yield();
    std::string bytes;
    std::rewind(file);
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
    const dump_reader::Dump dump = readBytes(bytes);
    ASSERT_EQ(dump.ending, Ending::kComplete) << "round " << round << ": " << dump.problem;
    ASSERT_EQ(static_cast<std::size_t>(handlerResult.load()), dump.frames.size());
    std::vector<int> next(kProducers, 0);
    std::uint64_t sequence = 0;
    for (const dump_reader::DumpFrame& frame : dump.frames) {
      const int producer = frame.data[1] - '0';
      ASSERT_EQ(frame.data, "p" + std::to_string(producer) + "-" + std::to_string(next[producer]++));
      ASSERT_GT(frame.sequence, sequence);
      sequence = frame.sequence;
    }
  }
  stop.store(true);
  for (std::thread& producer : producers) producer.join();
}

}  // namespace
