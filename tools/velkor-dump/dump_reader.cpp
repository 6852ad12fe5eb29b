// SPDX-License-Identifier: MIT
#include "dump_reader.h"

#include <cstring>

#include "dump/crc32.h"
#include "dump/dump_format.h"

namespace dump_reader {
namespace {

namespace fmt = velkor::dump_format;

std::string at(std::size_t offset) { return "at byte " + std::to_string(offset); }

// Ending and problem are set together, so a dump that stops early carries its reason. Nothing else
// is touched: frames already read stay in the dump, and the caller still has to return.
void fail(Dump& dump, Ending ending, std::string problem) {
  dump.ending = ending;
  dump.problem = std::move(problem);
}

// The header; false (with the problem set) when there is none to go on from.
bool readHeader(Dump& dump, const unsigned char* bytes, std::size_t size) {
  // Without this case an empty input would pass the comparison of zero bytes below and be reported
  // as cut inside the header.
  if (size == 0) {
    fail(dump, Ending::kCut, "cut: the file is empty");
    return false;
  }
  const std::size_t magic = sizeof fmt::kMagic;
  // Only the bytes present are compared, so a file holding just "VEL" passes here and is reported
  // as cut further down, while "VEX" is not a dump at all.
  if (std::memcmp(bytes, fmt::kMagic, size < magic ? size : magic) != 0) {
    fail(dump, Ending::kDamaged, "not a velkor dump: it does not start with \"VELKDUMP\"");
    return false;
  }
  // The version is judged before the header size and checksum, so a later version is reported as
  // such even if it changed either of them. It is also read from a cut header, as long as its four
  // bytes are there.
  if (size >= fmt::kVersionAt + 4) {
    const std::uint32_t version = fmt::getU32(bytes + fmt::kVersionAt);
    if (version > fmt::kVersion) {
      fail(dump, Ending::kDamaged,
           "version " + std::to_string(version) + " is later than this reader knows (" +
               std::to_string(fmt::kVersion) + "); a newer velkor-dump reads it");
      return false;
    }
    if (version == 0) {
      fail(dump, Ending::kDamaged, "damaged header: version 0");
      return false;
    }
  }
  if (size >= fmt::kHeaderSizeAt + 4 && fmt::getU32(bytes + fmt::kHeaderSizeAt) != fmt::kHeaderSize) {
    fail(dump, Ending::kDamaged,
         "damaged header: a header size of " + std::to_string(fmt::getU32(bytes + fmt::kHeaderSizeAt)) +
             " bytes, not " + std::to_string(fmt::kHeaderSize));
    return false;
  }
  if (size < fmt::kHeaderSize) {
    fail(dump, Ending::kCut,
         "cut inside the header, after " + std::to_string(size) + " of its " +
             std::to_string(fmt::kHeaderSize) + " bytes: no frames");
    return false;
  }
  // The checksum covers the header bytes in front of its own field. The fields are copied only
  // once it matches, so without has_header they keep their defaults.
  if (fmt::getU32(bytes + fmt::kHeaderChecksumAt) != fmt::crc32(bytes, fmt::kHeaderChecksumAt)) {
    fail(dump, Ending::kDamaged, "damaged header: its checksum does not match");
    return false;
  }
  DumpHeader& header = dump.header;
  header.version = fmt::getU32(bytes + fmt::kVersionAt);
  header.process = fmt::getU64(bytes + fmt::kProcessAt);
  header.monotonic_origin_ns = fmt::getU64(bytes + fmt::kMonotonicOriginAt);
  header.realtime_origin_ns = fmt::getU64(bytes + fmt::kRealtimeOriginAt);
  header.cause = fmt::getU32(bytes + fmt::kCauseAt);
  header.cause_code = fmt::getU32(bytes + fmt::kCauseCodeAt);
  dump.has_header = true;
  return true;
}

// Reads at fixed offsets with no bounds check: the caller must already have matched the length to
// kEndBodySize and verified the checksum.
void readCounts(Dump& dump, const unsigned char* body) {
  DumpCounts& counts = dump.counts;
  counts.frames = fmt::getU64(body + fmt::kEndFramesAt);
  counts.left_out = fmt::getU64(body + fmt::kEndLeftOutAt);
  counts.dropped = fmt::getU64(body + fmt::kEndDroppedAt);
  counts.stored = fmt::getU32(body + fmt::kEndStoredAt);
  counts.capacity = fmt::getU32(body + fmt::kEndCapacityAt);
  counts.policy = fmt::getU32(body + fmt::kEndPolicyAt);
  const std::uint32_t flags = fmt::getU32(body + fmt::kEndFlagsAt);
  counts.recording = (flags & fmt::kRecordingFlag) != 0;
  counts.overflowed = (flags & fmt::kOverflowedFlag) != 0;
  dump.has_counts = true;
}

}  // namespace

// Each pass checks one entry in full (head, kind, length, extent, checksum) before using its body,
// so a frame is stored whole or not at all. Every return before the closing entry is accepted goes
// through fail.
Dump readDump(const unsigned char* bytes, std::size_t size) {
  Dump dump;
  if (!readHeader(dump, bytes, size)) return dump;
  std::size_t offset = fmt::kHeaderSize;
  for (;;) {
    // Cannot wrap: readHeader guarantees size is at least kHeaderSize, and offset later advances
    // only by an entry that fits in left.
    const std::size_t left = size - offset;
    // Entries are numbered from 1, so after two frames the messages speak of entry 3.
    const std::string entry = "entry " + std::to_string(dump.frames.size() + 1) + " " + at(offset);
    // Ending exactly between two entries is still a cut, since only a closing entry completes a
    // dump.
    if (left == 0) {
      fail(dump, Ending::kCut,
           "cut after " + std::to_string(dump.frames.size()) +
               " frames: the file ends before its closing entry");
      return dump;
    }
    if (left < fmt::kEntryHeadSize) {
      fail(dump, Ending::kCut,
           "cut after " + std::to_string(dump.frames.size()) + " frames, inside " + entry);
      return dump;
    }
    const std::uint32_t kind = fmt::getU32(bytes + offset);
    const std::uint32_t length = fmt::getU32(bytes + offset + 4);
    if (kind == fmt::kFrameEntry) {
      // The first test keeps the unsigned subtraction from wrapping. Checking the length before
      // comparing it with the bytes left makes an impossible length count as damage rather than as
      // a cut.
      if (length < fmt::kFrameMetadataSize || length - fmt::kFrameMetadataSize > fmt::kMaxFrameLength) {
        fail(dump, Ending::kDamaged,
             "damaged " + entry + ": a frame entry of " + std::to_string(length) +
                 " bytes (a frame holds at most " + std::to_string(fmt::kMaxFrameLength) + ")");
        return dump;
      }
    } else if (kind == fmt::kEndEntry) {
      if (length != fmt::kEndBodySize) {
        fail(dump, Ending::kDamaged,
             "damaged " + entry + ": a closing entry of " + std::to_string(length) + " bytes, not " +
                 std::to_string(fmt::kEndBodySize));
        return dump;
      }
    } else {
      fail(dump, Ending::kDamaged, "damaged " + entry + ": unknown entry kind " + std::to_string(kind));
      return dump;
    }
    const std::size_t whole = fmt::kEntryHeadSize + length + fmt::kChecksumSize;
    if (left < whole) {
      fail(dump, Ending::kCut,
           "cut after " + std::to_string(dump.frames.size()) + " frames, inside " + entry);
      return dump;
    }
    const unsigned char* const start = bytes + offset;
    const unsigned char* const body = start + fmt::kEntryHeadSize;
    // The sum spans the entry's head as well as its body, so a changed kind or length is caught
    // too.
    if (fmt::getU32(body + length) != fmt::crc32(start, fmt::kEntryHeadSize + length)) {
      fail(dump, Ending::kDamaged, "damaged " + entry + ": its checksum does not match");
      return dump;
    }
    // Advanced before the closing entry is handled, so that offset then names the first byte after
    // it.
    offset += whole;
    if (kind == fmt::kEndEntry) {
      readCounts(dump, body);
      // On a mismatch both the frames and the counts stay in the dump, with has_counts set, for
      // the caller to show.
      if (dump.counts.frames != dump.frames.size()) {
        fail(dump, Ending::kDamaged,
             "damaged: the closing entry counts " + std::to_string(dump.counts.frames) +
                 " frames, the file holds " + std::to_string(dump.frames.size()));
        return dump;
      }
      if (offset != size) {
        fail(dump, Ending::kDamaged,
             "damaged: " + std::to_string(size - offset) + " bytes after the closing entry " + at(offset));
        return dump;
      }
      dump.ending = Ending::kComplete;
      return dump;
    }
    DumpFrame frame;
    frame.sequence = fmt::getU64(body);
    frame.time_ns = fmt::getU64(body + 8);
    frame.thread = fmt::getU64(body + 16);
    // The bytes are copied by length, so zero bytes survive and the dump does not depend on the
    // input buffer. A length equal to kFrameMetadataSize gives an empty frame.
    frame.data.assign(reinterpret_cast<const char*>(body + fmt::kFrameMetadataSize),
                      length - fmt::kFrameMetadataSize);
    dump.frames.push_back(std::move(frame));
  }
}

std::int64_t wallTimeNs(const DumpHeader& header, std::uint64_t time_ns) noexcept {
  // Unsigned arithmetic wraps where signed would overflow; the difference is
  // then taken as signed.
  const std::uint64_t since = time_ns - header.monotonic_origin_ns;
  // A frame older than the origin works too: with origins 1000 (monotonic) and 5000 (realtime),
  // time 900 makes since wrap to 2^64 - 100, and the sum wraps back to 4900.
  return static_cast<std::int64_t>(header.realtime_origin_ns + since);
}

}  // namespace dump_reader
