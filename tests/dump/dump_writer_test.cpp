// SPDX-License-Identifier: MIT
// velkor_dump() on the library's store: what it writes reads back whole,
// with each frame's sequence, time and thread and the store's counts; a
// file cut at any byte reads as a prefix; a failing write returns -1 with
// its errno, and a full descriptor does not make it wait; dumps made while
// producers store flat out, from a signal handler in the middle of a store
// and while a client takes, read back whole and in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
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
#include "velkor.h"
#include "velkor_dump.h"

namespace {

using dump_reader::Ending;
using velkor_test::dumpBytes;
using velkor_test::readBytes;

std::uint64_t clockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000U + static_cast<std::uint64_t>(now.tv_nsec);
}

// How far the store's times may lie from the clock: it converts its ticks
// along a line through clock readings, which is off by what reading the
// clocks together took (a millisecond and more under ThreadSanitizer on a
// busy machine).
constexpr std::uint64_t kClockSlackNs = 100000000;

std::uint64_t threadId() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

void storeText(const std::string& text) {
  store(VELKOR_FRAME_KIND, 0, text.data(), static_cast<std::int16_t>(text.size()));
}

// Frames around the writer's buffer of 4096 bytes and the format's limit,
// none with a '|' (so each is stored whole).
std::vector<std::string> variedTexts() {
  std::vector<std::string> texts;
  for (const std::size_t size : {0, 1, 17, 4000, 4058, 4059, 4096, 5000, 32767}) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      text[i] = static_cast<char>((i * 31 + size) & 0xFF);
      if (text[i] == '|') text[i] = '!';
    }
    texts.push_back(text);
  }
  return texts;
}

std::string readAll(FILE* file) {
  std::string bytes;
  std::rewind(file);
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  return bytes;
}

TEST(Dump, ReadsBackEveryFrameWithItsMetadataAndTheStoresCounts) {
  const std::vector<std::string> texts = variedTexts();
  Velkor_enableStorage(true);
  const std::uint64_t storedFrom = clockNs(CLOCK_MONOTONIC);
  for (const std::string& text : texts) storeText(text);
  const std::uint64_t storedUntil = clockNs(CLOCK_MONOTONIC);
  const std::uint64_t wallBefore = clockNs(CLOCK_REALTIME);
  int written = 0;
  const std::string bytes = dumpBytes(written);
  const std::uint64_t monotonicAfter = clockNs(CLOCK_MONOTONIC);
  const std::uint64_t wallAfter = clockNs(CLOCK_REALTIME);

  EXPECT_EQ(written, static_cast<int>(texts.size()));
  const dump_reader::Dump dump = readBytes(bytes);
  ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
  ASSERT_EQ(dump.frames.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const dump_reader::DumpFrame& frame = dump.frames[i];
    EXPECT_EQ(frame.data, texts[i]) << "frame " << i;
    EXPECT_EQ(frame.sequence, dump.frames[0].sequence + i) << "frame " << i;
    EXPECT_EQ(frame.thread, threadId()) << "frame " << i;
    // The store converts its clock's ticks to nanoseconds along a line
    // through clock readings: close to the clock, not to the nanosecond.
    EXPECT_GE(frame.time_ns + kClockSlackNs, storedFrom) << "frame " << i;
    if (i > 0) {
      EXPECT_GE(frame.time_ns, dump.frames[i - 1].time_ns) << "frame " << i;
    }
    EXPECT_LE(frame.time_ns, storedUntil + kClockSlackNs) << "frame " << i;
  }
  EXPECT_EQ(dump.header.version, 1U);
  EXPECT_EQ(dump.header.process, static_cast<std::uint64_t>(getpid()));
  EXPECT_EQ(dump.header.cause, 0U);
  EXPECT_GE(dump.header.monotonic_origin_ns, storedUntil);
  EXPECT_LE(dump.header.monotonic_origin_ns, monotonicAfter);
  EXPECT_GE(dump.header.realtime_origin_ns, wallBefore);
  EXPECT_LE(dump.header.realtime_origin_ns, wallAfter);
  ASSERT_TRUE(dump.has_counts);
  VelkorStatus status{};
  velkor_get_status(&status);
  EXPECT_EQ(dump.counts.frames, texts.size());
  EXPECT_EQ(dump.counts.stored, status.stored);
  EXPECT_EQ(dump.counts.left_out, 0U);
  EXPECT_EQ(dump.counts.capacity, status.capacity);
  EXPECT_EQ(dump.counts.dropped, 0U);
  EXPECT_FALSE(dump.counts.overflowed);
  EXPECT_TRUE(dump.counts.recording);
  EXPECT_EQ(dump.counts.policy, static_cast<std::uint32_t>(VELKOR_KEEP_FIRST));
  FrameList kept;
  Velkor_getFrames(kept);
  EXPECT_EQ(kept, texts) << "a dump removes nothing";
}

// The counts of a full store under each policy, as velkor_get_status gives them.
TEST(Dump, HoldsTheCountsOfAFullStoreUnderEitherPolicy) {
  for (const int policy : {VELKOR_KEEP_FIRST, VELKOR_KEEP_LATEST}) {
    ASSERT_EQ(velkor_clear_frames(), 0);
    ASSERT_EQ(velkor_set_retention(3, policy), 0) << velkor_last_error();
    Velkor_enableStorage(true);
    for (const char* text : {"a", "b", "c", "d", "e"}) storeText(text);
    Velkor_enableStorage(false);
    int written = 0;
    const dump_reader::Dump dump = readBytes(dumpBytes(written));
    ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
    VelkorStatus status{};
    velkor_get_status(&status);
    const std::vector<std::string> expected = policy == VELKOR_KEEP_FIRST
                                                  ? std::vector<std::string>{"a", "b", "c"}
                                                  : std::vector<std::string>{"c", "d", "e"};
    ASSERT_EQ(dump.frames.size(), expected.size()) << "policy " << policy;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(dump.frames[i].data, expected[i]);
    EXPECT_EQ(dump.frames[2].sequence, dump.frames[0].sequence + 2);
    EXPECT_EQ(dump.counts.capacity, 3U);
    EXPECT_EQ(dump.counts.stored, status.stored);
    EXPECT_EQ(dump.counts.dropped, status.dropped);
    EXPECT_EQ(dump.counts.dropped, 2U);
    EXPECT_EQ(dump.counts.overflowed, status.overflowed);
    EXPECT_FALSE(dump.counts.recording);
    EXPECT_EQ(dump.counts.policy, static_cast<std::uint32_t>(policy));
  }
}

TEST(Dump, BeforeTheStoreExistsHoldsNoFramesAndTheDefaults) {
  int written = -1;
  const dump_reader::Dump dump = readBytes(dumpBytes(written));
  EXPECT_EQ(written, 0);
  ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
  EXPECT_TRUE(dump.frames.empty());
  EXPECT_EQ(dump.counts.stored, 0U);
  EXPECT_EQ(dump.counts.capacity, 10000U);
  EXPECT_EQ(dump.counts.policy, static_cast<std::uint32_t>(VELKOR_KEEP_FIRST));
}

TEST(Dump, CutAtEveryByteReadsAsAPrefixOfItsFrames) {
  const std::vector<std::string> all = variedTexts();
  const std::vector<std::string> texts(all.begin(), all.begin() + 5);  // the small ones
  Velkor_enableStorage(true);
  for (const std::string& text : texts) storeText(text);
  int written = 0;
  const std::string bytes = dumpBytes(written);
  // Where each frame's entry ends: a prefix that reaches it holds the frame.
  std::vector<std::size_t> ends;
  std::size_t end = 64;
  for (const std::string& text : texts) {
    end += 8 + 24 + text.size() + 4;
    ends.push_back(end);
  }
  ASSERT_EQ(bytes.size(), end + 8 + 40 + 4);
  const dump_reader::Dump whole = readBytes(bytes);
  ASSERT_EQ(whole.ending, Ending::kComplete) << whole.problem;
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const dump_reader::Dump dump = readBytes(bytes, size);
    ASSERT_EQ(dump.ending, Ending::kCut) << "cut at " << size << ": " << dump.problem;
    ASSERT_NE(dump.problem.find("cut"), std::string::npos) << dump.problem;
    ASSERT_FALSE(dump.has_counts);
    std::size_t count = 0;
    while (count < ends.size() && ends[count] <= size) ++count;
    ASSERT_EQ(dump.frames.size(), count) << "cut at " << size;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(dump.frames[i].data, whole.frames[i].data) << "cut at " << size;
      ASSERT_EQ(dump.frames[i].sequence, whole.frames[i].sequence) << "cut at " << size;
      ASSERT_EQ(dump.frames[i].time_ns, whole.frames[i].time_ns) << "cut at " << size;
      ASSERT_EQ(dump.frames[i].thread, whole.frames[i].thread) << "cut at " << size;
    }
  }
}

TEST(Dump, AFailedWriteReturnsMinusOneWithItsErrno) {
  Velkor_enableStorage(true);
  storeText("frame");
  errno = 0;
  EXPECT_EQ(velkor_dump(-1), -1);
  EXPECT_EQ(errno, EBADF);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  ASSERT_NE(signal(SIGPIPE, SIG_IGN), SIG_ERR);
  errno = 0;
  EXPECT_EQ(velkor_dump(ends[1]), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
}

// A pipe that nobody reads fills up; a non-blocking one then fails the
// write at once with EAGAIN, and what got in reads as a cut dump.
TEST(Dump, ANonBlockingDescriptorThatIsFullFailsInsteadOfWaiting) {
  Velkor_enableStorage(true);
  const std::string frame(8000, 'f');
  for (int i = 0; i < 40; ++i) storeText(frame);  // 320 kB, more than a pipe holds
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

// Checks a dump made while producers store "p<k>-<i>": whole, each
// producer's frames in its own order with one thread id, the sequence
// rising, and its counts adding up.
void expectOrderedDump(const std::string& bytes, int producers, int written) {
  const dump_reader::Dump dump = readBytes(bytes);
  ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
  ASSERT_EQ(static_cast<std::size_t>(written), dump.frames.size());
  EXPECT_EQ(dump.counts.stored, dump.counts.frames + dump.counts.left_out);
  std::vector<int> next(static_cast<std::size_t>(producers), -1);
  std::vector<std::uint64_t> threads(static_cast<std::size_t>(producers), 0);
  for (std::size_t i = 0; i < dump.frames.size(); ++i) {
    const dump_reader::DumpFrame& frame = dump.frames[i];
    if (i > 0) {
      ASSERT_GT(frame.sequence, dump.frames[i - 1].sequence);
    }
    const std::size_t dash = frame.data.find('-');
    ASSERT_NE(dash, std::string::npos) << frame.data;
    const auto producer = static_cast<std::size_t>(std::stoi(frame.data.substr(1, dash - 1)));
    const int index = std::stoi(frame.data.substr(dash + 1));
    ASSERT_LT(producer, next.size());
    ASSERT_GT(index, next[producer]) << frame.data;  // a take may have taken the ones between
    next[producer] = index;
    if (threads[producer] == 0) threads[producer] = frame.thread;
    ASSERT_EQ(frame.thread, threads[producer]) << frame.data;
  }
}

std::vector<std::thread> startProducers(int count, std::atomic<bool>& stop) {
  std::vector<std::thread> producers;
  producers.reserve(static_cast<std::size_t>(count));
  for (int p = 0; p < count; ++p) {
    producers.emplace_back([p, &stop] {
      const std::string prefix = "p" + std::to_string(p) + "-";
      for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) storeText(prefix + std::to_string(i));
    });
  }
  return producers;
}

// Eight producers storing flat out and a client taking: each dump made
// meanwhile reads back whole and in order.
TEST(Dump, WhileEightProducersStoreAndAClientTakesReadsBackWhole) {
  Velkor_enableStorage(true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers = startProducers(8, stop);
  std::thread client([&stop] {
    FrameList frames;
    while (!stop.load()) Velkor_takeFrames(frames);
  });
  for (int round = 0; round < 100; ++round) {
    int written = 0;
    const std::string bytes = dumpBytes(written);
    expectOrderedDump(bytes, 8, written);
    if (HasFatalFailure()) break;
  }
  stop.store(true);
  client.join();
  for (std::thread& producer : producers) producer.join();
}

// A dump made by a signal handler on a producer's thread, in the middle of
// its stores, while the other producers go on.
std::atomic<int> handlerFd{-1};
std::atomic<int> handlerResult{0};
std::atomic<bool> handlerDone{false};

void dumpFromHandler(int) {
  handlerResult.store(velkor_dump(handlerFd.load()));
  handlerDone.store(true);
}

TEST(Dump, FromASignalHandlerWhileProducersStoreReadsBackWhole) {
  constexpr int kProducers = 4;
  Velkor_enableStorage(true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers = startProducers(kProducers, stop);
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
    const std::string bytes = readAll(file);
    std::fclose(file);
    expectOrderedDump(bytes, kProducers, handlerResult.load());
    if (HasFatalFailure()) break;
    if (round % 10 == 9) {
      ASSERT_EQ(velkor_clear_frames(), 0);  // room for more frames
    }
  }
  stop.store(true);
  for (std::thread& producer : producers) producer.join();
}

}  // namespace
