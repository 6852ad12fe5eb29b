// SPDX-License-Identifier: MIT
// The reader of velkor-dump on what the writer wrote and on every kind of
// bad input: each gets a clear message, and the frames before the problem.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dump/crc32.h"
#include "dump/dump_format.h"
#include "dump_files.h"
#include "dump_print.h"
#include "velkor.h"

namespace {

using dump_reader::Ending;
using velkor_test::readBytes;

namespace fmt = velkor::dump_format;

// A dump of three frames from the writer, and where its entries start.
std::string threeFrames() {
  // Nothing here clears the store first, and the tests expect exactly three frames, so it must be
  // empty when this is called.
  Velkor_enableStorage(true);
  for (const std::string text : {"one", "two", "three"})
    store(VELKOR_FRAME_KIND, 0, text.data(), static_cast<std::int16_t>(text.size()));
  int written = 0;
  return velkor_test::dumpBytes(written);
}
// The entries follow the 64-byte header directly.
constexpr std::size_t kFirstEntry = 64;
// A frame entry is 8 bytes of kind and length, 24 of metadata, the data and a 4-byte checksum.
// With "one" as data that takes 39 bytes, so the second entry starts at 64 + 39 = 103, the byte
// the expected messages name.
constexpr std::size_t kSecondEntry = kFirstEntry + 8 + 24 + 3 + 4;

// Rewrites the checksum of the entry at `at`, so that only the change made
// to it is seen.
void resealEntry(std::string& bytes, std::size_t at) {
  // The checksum covers the entry's first 8 bytes and its payload, and sits right behind them. For
  // "two" the length is 24 + 3 = 27, so 35 bytes are summed and the result goes to byte 103 + 35 =
  // 138. The length field must still be intact, since it decides where the checksum is written.
  auto* const start = reinterpret_cast<unsigned char*>(bytes.data()) + at;
  const std::uint32_t length = fmt::getU32(start + 4);
  fmt::putU32(start + 8 + length, fmt::crc32(start, 8 + length));
}

// The bytes with the one at `at` set to `value`, or flipped by it.
std::string setByte(const std::string& bytes, std::size_t at, unsigned value) {
  // An offset past the end leaves the copy unchanged, while flipByte() throws there through at().
  std::string changed = bytes;
  if (at < changed.size()) changed[at] = static_cast<char>(value);
  return changed;
}
std::string flipByte(const std::string& bytes, std::size_t at, unsigned mask) {
  // A nonzero mask within the low eight bits is sure to change the byte, whatever it held, which a
  // fixed value is not.
  return setByte(bytes, at, static_cast<unsigned char>(bytes.at(at)) ^ mask);
}

TEST(DumpReader, GivesEveryKindOfBadInputAClearMessage) {
  const std::string whole = threeFrames();
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;
    Ending ending;
    std::size_t frames;
    const char* problem;
  };
  // Changes that are not resealed also pin the order of the reader's checks: the later version and
  // the impossible length must be reported before the checksum they break. That length is 27 with
  // its third byte set to 1, so 27 + 65536 = 65563.
  const std::vector<Case> cases = {
      {"empty", [](const std::string&) { return std::string(); }, Ending::kCut, 0, "cut: the file is empty"},
      {"wrong magic", [](const std::string& b) { return setByte(b, 0, 'X'); }, Ending::kDamaged, 0,
       "not a velkor dump"},
      {"garbage",
       [](const std::string&) {
         return std::string("PK\x03\x04 not a dump at all, much longer than a header");
       },
       Ending::kDamaged, 0, "not a velkor dump"},
      {"later version", [](const std::string& b) { return setByte(b, fmt::kVersionAt, 2); }, Ending::kDamaged,
       0, "version 2 is later than this reader knows (1)"},
      {"header checksum", [](const std::string& b) { return flipByte(b, fmt::kProcessAt, 1); },
       Ending::kDamaged, 0, "damaged header: its checksum does not match"},
      {"frame checksum", [](const std::string& b) { return flipByte(b, kSecondEntry + 8 + 24, 0x20); },
       Ending::kDamaged, 1, "damaged entry 2 at byte 103: its checksum does not match"},
      {"unknown kind",
       [](const std::string& b) {
         // Without the new checksum the reader would report a mismatch, as in the case before, and
         // not the kind.
         std::string changed = setByte(b, kSecondEntry, 9);
         resealEntry(changed, kSecondEntry);
         return changed;
       },
       Ending::kDamaged, 1, "damaged entry 2 at byte 103: unknown entry kind 9"},
      {"impossible length",
       [](const std::string& b) { return setByte(b, kSecondEntry + 6, 1); },  // 65536 more bytes
       Ending::kDamaged, 1, "damaged entry 2 at byte 103: a frame entry of 65563 bytes"},
      {"trailing bytes", [](const std::string& b) { return b + "xyz"; }, Ending::kDamaged, 3,
       "damaged: 3 bytes after the closing entry"},
      {"count mismatch",
       [](const std::string& b) {
         // The closing entry takes 8 + 40 + 4 = 52 bytes, and its payload begins with the frame
         // count, whose low byte goes from 3 to 4 here.
         const std::size_t end = b.size() - 52;
         std::string changed = setByte(b, end + 8, 4);
         resealEntry(changed, end);
         return changed;
       },
       Ending::kDamaged, 3, "damaged: the closing entry counts 4 frames, the file holds 3"},
      {"cut in a frame", [](const std::string& b) { return b.substr(0, kSecondEntry + 10); }, Ending::kCut, 1,
       "cut after 1 frames, inside entry 2 at byte 103"},
  };
  for (const Case& c : cases) {
    const dump_reader::Dump dump = readBytes(c.change(whole));
    EXPECT_EQ(dump.ending, c.ending) << c.name;
    EXPECT_EQ(dump.frames.size(), c.frames) << c.name;
    // Searching back from position 0 can match only at the start, so the expected text may leave
    // out how the message goes on.
    EXPECT_EQ(dump.problem.rfind(c.problem, 0), 0U) << c.name << ": " << dump.problem;
  }
}

TEST(DumpReader, PrintsTheHeaderThenOneLinePerFrame) {
  const dump_reader::NamedDump file{"three.vdump", readBytes(threeFrames())};
  std::ostringstream text;
  dump_reader::printText(text, file);
  const std::string out = text.str();
  // The process id differs from run to run, so the text around it is looked for in pieces.
  EXPECT_NE(out.find("velkor dump three.vdump\n  version 1, process "), std::string::npos) << out;
  EXPECT_NE(out.find(", written by velkor_dump()\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find("  status: 3 stored, capacity 10000, 0 dropped, not overflowed, recording on, keep-first\n"
               "  frames: 3 written, 0 left out\n"),
      std::string::npos)
      << out;
  // Sequence, time and thread are not known beforehand, so the expected line is built from the
  // parsed frame. The text shows wall time, which needs the header's clock origins.
  const dump_reader::DumpHeader& header = file.dump.header;
  const dump_reader::DumpFrame& second = file.dump.frames.at(1);
  EXPECT_NE(out.find("#" + std::to_string(second.sequence) + " " +
                     dump_reader::formatWallTime(dump_reader::wallTimeNs(header, second.time_ns)) +
                     " thread " + std::to_string(second.thread) + " \"two\"\n"),
            std::string::npos)
      << out;

  std::ostringstream json;
  dump_reader::printJsonLines(json, file);
  // A match at 0 also shows that the header is the first line.
  EXPECT_EQ(json.str().rfind(
                "{\"type\":\"header\",\"file\":\"three.vdump\",\"ending\":\"complete\",\"problem\":null,", 0),
            0U)
      << json.str();
  const dump_reader::DumpFrame& third = file.dump.frames.at(2);
  // Unlike the text, JSON carries the frame's time as stored, without converting it to wall time.
  EXPECT_NE(json.str().find("{\"type\":\"frame\",\"sequence\":" + std::to_string(third.sequence) +
                            ",\"time_ns\":" + std::to_string(third.time_ns) + ","),
            std::string::npos)
      << json.str();
}

TEST(DumpReader, EscapesBytesForTextAndJson) {
  // The length is given because the bytes hold a NUL, at which the string would otherwise end
  // after nine bytes.
  const std::string bytes("a\\\"\n\t\r\x01\x7f\xff\0z", 11);
  EXPECT_EQ(dump_reader::escapeBytes(bytes), "a\\\\\\\"\\n\\t\\r\\x01\\x7F\\xFF\\x00z");
  EXPECT_EQ(dump_reader::jsonString(bytes), "\"a\\\\\\\"\\n\\t\\r\\u0001\\u007F\\u00FF\\u0000z\"");
}

TEST(DumpReader, FormatsWallTimesInUtc) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  // A time before 1970 must round down to the second: -1 is second -1 plus 999999999 ns, not
  // second 0 less one. The two leap days cover a year divisible by 400 and an ordinary leap year,
  // and the 5 ns shows that the fraction is padded to nine digits.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000000000Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {951782400000000000, "2000-02-29T00:00:00.000000000Z"},
      {1709164800000000005, "2024-02-29T00:00:00.000000005Z"},
      {1798873110123456789, "2027-01-02T06:58:30.123456789Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump_reader::formatWallTime(c.ns), c.text) << c.ns;
}

}  // namespace
