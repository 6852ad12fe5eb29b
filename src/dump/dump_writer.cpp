// SPDX-License-Identifier: MIT
#include "dump/dump_writer.h"

#include <cstring>

#include "dump/crc32.h"
#include "dump/dump_format.h"
#include "recorder/store_snapshot.h"
#include "velkor.h"

namespace velkor {
namespace {

namespace fmt = dump_format;

// Bytes gathered on the stack and handed to the sink in large writes. A
// frame too big for what is left goes out in pieces, its bytes straight from
// the store.
class DumpBuffer {
 public:
  // The buffer is written before it is read; clearing it would only cost time.
  // cppcheck-suppress uninitMemberVar
  explicit DumpBuffer(DumpSink sink) noexcept : sink_(sink) {}

  bool append(const unsigned char* bytes, std::size_t size) noexcept {
    if (size == 0) return true;  // `bytes` may then be null
    if (size > sizeof buffer_ - used_) {
      if (!flush()) return false;
      if (size >= sizeof buffer_) return sink_.write(sink_.target, bytes, size);
    }
    std::memcpy(buffer_ + used_, bytes, size);
    used_ += size;
    return true;
  }

  bool flush() noexcept {
    if (used_ == 0) return true;
    const std::size_t size = used_;
    used_ = 0;
    return sink_.write(sink_.target, buffer_, size);
  }

 private:
  DumpSink sink_;
  std::size_t used_ = 0;
  unsigned char buffer_[4096];
};

struct Visit {
  DumpBuffer* out;
  int written = 0;
  std::uint64_t skipped = 0;  // frames too long for the format, counted as left out
  bool failed = false;
};

// Writes one entry: its kind and length, the body in pieces, the checksum.
bool writeEntry(DumpBuffer& out, std::uint32_t kind, const unsigned char* head, std::size_t headSize,
                const unsigned char* tail, std::size_t tailSize) noexcept {
  unsigned char prefix[fmt::kEntryHeadSize];
  fmt::putU32(prefix, kind);
  fmt::putU32(prefix + 4, static_cast<std::uint32_t>(headSize + tailSize));
  fmt::Crc32 crc;
  crc.update(prefix, sizeof prefix);
  crc.update(head, headSize);
  crc.update(tail, tailSize);
  unsigned char checksum[fmt::kChecksumSize];
  fmt::putU32(checksum, crc.value());
  return out.append(prefix, sizeof prefix) && out.append(head, headSize) && out.append(tail, tailSize) &&
         out.append(checksum, sizeof checksum);
}

bool writeFrame(const SnapshotFrame& frame, void* context) {
  Visit& visit = *static_cast<Visit*>(context);
  if (frame.length > fmt::kMaxFrameLength) {
    ++visit.skipped;
    return true;
  }
  unsigned char metadata[fmt::kFrameMetadataSize];
  fmt::putU64(metadata, frame.sequence);
  fmt::putU64(metadata + 8, frame.time_ns);
  fmt::putU64(metadata + 16, frame.thread);
  if (!writeEntry(*visit.out, fmt::kFrameEntry, metadata, sizeof metadata,
                  reinterpret_cast<const unsigned char*>(frame.data), frame.length)) {
    visit.failed = true;
    return false;
  }
  ++visit.written;
  return true;
}

bool writeHeader(DumpBuffer& out, DumpCause cause) noexcept {
  const DumpOrigin origin = readDumpOrigin();
  unsigned char header[fmt::kHeaderSize] = {};
  std::memcpy(header + fmt::kMagicAt, fmt::kMagic, sizeof fmt::kMagic);
  fmt::putU32(header + fmt::kVersionAt, fmt::kVersion);
  fmt::putU32(header + fmt::kHeaderSizeAt, static_cast<std::uint32_t>(fmt::kHeaderSize));
  fmt::putU64(header + fmt::kProcessAt, origin.process);
  fmt::putU64(header + fmt::kMonotonicOriginAt, origin.monotonic_ns);
  fmt::putU64(header + fmt::kRealtimeOriginAt, origin.realtime_ns);
  fmt::putU32(header + fmt::kCauseAt, cause.cause);
  fmt::putU32(header + fmt::kCauseCodeAt, cause.code);
  fmt::putU32(header + fmt::kHeaderChecksumAt, fmt::crc32(header, fmt::kHeaderChecksumAt));
  return out.append(header, sizeof header);
}

bool writeEnd(DumpBuffer& out, const SnapshotCounts& counts, const Visit& visit) noexcept {
  unsigned char body[fmt::kEndBodySize] = {};
  fmt::putU64(body + fmt::kEndFramesAt, static_cast<std::uint64_t>(visit.written));
  fmt::putU64(body + fmt::kEndLeftOutAt, counts.left_out + visit.skipped);
  fmt::putU64(body + fmt::kEndDroppedAt, counts.dropped);
  fmt::putU32(body + fmt::kEndStoredAt, counts.stored);
  fmt::putU32(body + fmt::kEndCapacityAt, counts.capacity);
  fmt::putU32(body + fmt::kEndPolicyAt,
              counts.policy == VELKOR_KEEP_LATEST ? fmt::kKeepLatest : fmt::kKeepFirst);
  fmt::putU32(body + fmt::kEndFlagsAt, (counts.recording ? fmt::kRecordingFlag : 0U) |
                                           (counts.overflowed ? fmt::kOverflowedFlag : 0U));
  return writeEntry(out, fmt::kEndEntry, body, sizeof body, nullptr, 0) && out.flush();
}

}  // namespace

int writeDump(DumpSink sink, DumpCause cause) noexcept {
  DumpBuffer out(sink);
  if (!writeHeader(out, cause)) return -1;
  Visit visit{&out};
  const SnapshotCounts counts = visitStoredFrames(writeFrame, &visit);
  if (visit.failed || !writeEnd(out, counts, visit)) return -1;
  return visit.written;
}

}  // namespace velkor
