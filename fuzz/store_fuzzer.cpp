// SPDX-License-Identifier: MIT
// libFuzzer target for the intake: feeds store() with records decoded from
// the input and checks every stored frame against intake_model.h.
//
// The input is a sequence of records. Each starts with a header byte:
//   bits 0-1  kind: 0 -> 3, 1 -> next byte (signed), 2/3 -> next 4 bytes
//   bits 2-3  code: 0 -> 100, 1 -> next byte (signed), 2/3 -> next 4 bytes
//   bit  4    length: 0 -> next byte (0..255), 1 -> next 2 bytes (signed)
//   bits 5-6  bytes: 0 -> taken from the input (a positive length is cut to
//             what is left), 1 -> a pattern (next byte: its size - 1, then the
//             pattern) repeated to the length, 2 -> a null pointer,
//             3 -> no record: switch recording, on when bit 7 is set
//   bit  7    (records only) compare the library with the model afterwards
// Multi-byte numbers are little-endian. Every record's bytes live in a heap
// block of exactly its length, so a read past them is caught by ASan.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input_reader.h"
#include "intake_model.h"
#include "velkor.h"

namespace {

using velkor_fuzz::InputReader;

std::int32_t decodeNumber(InputReader& input, unsigned selector, std::int32_t fixed) {
  switch (selector) {
    case 0:
      return fixed;
    case 1:
      return static_cast<std::int8_t>(input.byte());
    default:
      return static_cast<std::int32_t>(input.littleEndian(4));
  }
}

// The record's bytes, or none; `bytes` is what the library is allowed to read.
struct Record {
  std::int32_t kind = 0;
  std::int32_t code = 0;
  std::int16_t length = 0;
  bool nullData = false;
  std::string bytes;
};

Record decodeRecord(std::uint8_t header, InputReader& input) {
  Record record;
  record.kind = decodeNumber(input, header & 3u, 3);
  record.code = decodeNumber(input, (header >> 2) & 3u, 100);
  record.length = (header & 0x10u) != 0 ? static_cast<std::int16_t>(input.littleEndian(2))
                                        : static_cast<std::int16_t>(input.byte());
  const unsigned source = (header >> 5) & 3u;
  if (source == 2) {
    record.nullData = true;
    return record;
  }
  if (record.length < 0) return record;
  const auto wanted = static_cast<std::size_t>(record.length);
  if (source == 0) {
    record.bytes = input.take(wanted);
    record.length = static_cast<std::int16_t>(record.bytes.size());
  } else {
    const std::string pattern = input.take(static_cast<std::size_t>(input.byte() % 32) + 1);
    record.bytes.resize(wanted, '\0');
    for (std::size_t i = 0; !pattern.empty() && i < wanted; ++i)
      record.bytes[i] = pattern[i % pattern.size()];
  }
  return record;
}

[[noreturn]] void fail(const char* what, const FrameList& actual, const FrameList& expected) {
  std::fprintf(stderr, "store_fuzzer: %s: library holds %zu frames, model %zu\n", what, actual.size(),
               expected.size());
  for (std::size_t i = 0; i < actual.size() || i < expected.size(); ++i) {
    const bool same = i < actual.size() && i < expected.size() && actual[i] == expected[i];
    if (same) continue;
    std::fprintf(stderr, "  first difference at %zu: library %zu bytes, model %zu bytes\n", i,
                 i < actual.size() ? actual[i].size() : 0, i < expected.size() ? expected[i].size() : 0);
    break;
  }
  std::abort();
}

void compare(const FrameList& expected) {
  FrameList actual{"left over from an earlier read"};
  Velkor_getFrames(actual);
  if (actual != expected) fail("stored frames differ", actual, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh, empty store with recording on for every input. Inputs of the
  // usual sizes are far too short to fill it; the limit is modelled anyway.
  Velkor_clearFrames();
  Velkor_enableStorage(true);
  bool recording = true;
  bool overflowed = false;
  FrameList expected;

  InputReader input(data, size);
  while (!input.empty()) {
    const std::uint8_t header = input.byte();
    if (((header >> 5) & 3u) == 3) {
      recording = (header & 0x80u) != 0;
      Velkor_enableStorage(recording);
      continue;
    }
    const Record record = decodeRecord(header, input);
    // Exactly the bytes the library may read, in a block of their own.
    std::unique_ptr<char[]> block(new char[record.bytes.size()]);
    if (!record.bytes.empty()) std::memcpy(block.get(), record.bytes.data(), record.bytes.size());
    const char* bytes = record.nullData ? nullptr : block.get();

    store(record.kind, record.code, bytes, record.length);

    if (recording && intake_model::isFrame(record.kind, record.code) &&
        intake_model::isReadable(bytes, record.length)) {
      if (overflowed || expected.size() >= intake_model::kCapacity) {
        overflowed = true;
      } else {
        expected.push_back(intake_model::storedText(record.bytes));
      }
    }
    if ((header & 0x80u) != 0) compare(expected);
  }
  compare(expected);
  return 0;
}
