// SPDX-License-Identifier: MIT
// Decoding the API fuzzer's operations (the format is in api_ops.h).
#include "api_ops.h"

#include <algorithm>

namespace api_fuzz {
namespace {

std::int32_t decodeNumber(InputReader& input, unsigned selector, std::int32_t fixed) {
  switch (selector) {
    case 0:
      return fixed;
    case 1:
      return static_cast<std::int8_t>(input.byte());
    case 2:
      return static_cast<std::int32_t>(input.littleEndian(4));
    default:
      return 0;
  }
}

// The header byte of store and c-store, as in store_fuzzer.cpp: bits 0-1
// kind, 2-3 code, 4 a two-byte length, 5-6 the bytes (from the input, a
// repeated pattern, a null pointer, or fields "x|y|<input>"). Decodes the
// kind and the code, sets nullData, and returns the header.
std::uint8_t decodeStoreHeader(InputReader& input, Op& op) {
  const std::uint8_t header = input.byte();
  op.kind = decodeNumber(input, header & 3u, 3);
  op.recordCode = decodeNumber(input, (header >> 2) & 3u, 100);
  op.nullData = ((header >> 5) & 3u) == 2;
  return header;
}

// Up to `wanted` bytes from the header's source (not the null pointer);
// fewer when the input runs out.
std::string decodeBytes(InputReader& input, std::uint8_t header, std::size_t wanted) {
  const unsigned source = (header >> 5) & 3u;
  if (source == 0 || source == 3) {
    std::string bytes = (source == 3 ? "x|y|" : "") + input.take(wanted);
    if (bytes.size() > wanted) bytes.resize(wanted);
    return bytes;
  }
  const std::string pattern = input.take(static_cast<std::size_t>(input.byte() % 16) + 1);
  std::string bytes(wanted, '\0');
  for (std::size_t i = 0; !pattern.empty() && i < wanted; ++i) bytes[i] = pattern[i % pattern.size()];
  return bytes;
}

void decodeStore(InputReader& input, Op& op) {
  const std::uint8_t header = decodeStoreHeader(input, op);
  op.length = (header & 0x10u) != 0 ? static_cast<std::int16_t>(input.littleEndian(2))
                                    : static_cast<std::int16_t>(input.byte());
  if (op.nullData || op.length < 0) return;
  op.bytes = decodeBytes(input, header, static_cast<std::size_t>(op.length));
  op.length = static_cast<std::int16_t>(op.bytes.size());
}

// The store header with bit 7 for a length past the int16_t range; the
// bytes always fill the length, padded with '.' when the input runs out.
void decodeCStore(InputReader& input, Op& op) {
  static const std::size_t kLongLengths[] = {32767, 32768, 70000};
  const std::uint8_t header = decodeStoreHeader(input, op);
  if ((header & 0x80u) != 0) {
    op.dataLength = kLongLengths[input.byte() % 3];
  } else {
    op.dataLength = (header & 0x10u) != 0 ? input.littleEndian(2) : input.byte();
  }
  if (op.nullData) return;
  op.bytes = decodeBytes(input, header, op.dataLength);
  op.bytes.resize(op.dataLength, '.');
}

// Bits 0-1: 0, a small number (bits 2-7), around the capacity (9997 +
// bits 2-7 modulo 7), or above it (bits 2-3 pick one).
std::uint32_t decodeMinimum(std::uint8_t selector) {
  static const std::uint32_t kAbove[] = {10001, 65536, 0x7fffffffu, 0xffffffffu};
  const unsigned rest = selector >> 2;
  switch (selector & 3u) {
    case 0:
      return 0;
    case 1:
      return rest;
    case 2:
      return 9997 + rest % 7;
    default:
      return kAbove[rest & 3u];
  }
}

void decodeList(InputReader& input, ListSpec& list) {
  const std::uint8_t shape = input.byte();
  const unsigned entries = shape & 7u;
  list.nullList = (shape & 8u) != 0;
  list.ownCount = (shape & 16u) != 0;
  if (list.ownCount) {
    const int span = static_cast<int>(entries) + 5;
    list.count = static_cast<std::int32_t>(input.byte() % span) - 2;
  }
  for (unsigned i = 0; i < entries; ++i) {
    const std::uint8_t head = input.byte();
    ListSpec::Entry entry;
    entry.isNull = (head & 1u) != 0;
    const std::string bytes = input.take(head >> 1);
    entry.text = bytes.substr(0, bytes.find('\0'));
    list.entries.push_back(entry);
  }
}

}  // namespace

Op decodeOp(InputReader& input, unsigned planDepth) {
  Op op;
  op.code = static_cast<OpCode>(input.byte() % kOpCount);
  switch (op.code) {
    case OpCode::kStore:
      decodeStore(input, op);
      break;
    case OpCode::kCStore:
      decodeCStore(input, op);
      break;
    case OpCode::kWait:
      op.minimum = decodeMinimum(input.byte());
      break;
    case OpCode::kFill:
      op.fillMargin = input.byte() % 4;
      break;
    case OpCode::kSetRetention: {
      // 0 and 1048577 are refused; each setting's slabs are made once and
      // taken up again when it is chosen again.
      static constexpr std::uint32_t kCapacities[8] = {0, 1, 2, 7, 10000, 1048576, 1048577, 3};
      const std::uint8_t argument = input.byte();
      op.capacity = kCapacities[argument & 7u];
      op.policy = (argument & 16u) != 0 ? 5 : (argument & 8u) != 0 ? 1 : 0;
      break;
    }
    case OpCode::kEnable:
    case OpCode::kCEnable:
    case OpCode::kCTake:
    case OpCode::kCTakeRecords:
    case OpCode::kCStatus:
      op.flag = (input.byte() & 1u) != 0;
      break;
    case OpCode::kInitialize:
    case OpCode::kCInitialize: {
      const std::uint8_t argument = input.byte();
      op.flag = (argument & 1u) != 0;
      op.path = static_cast<PathKind>((argument >> 1) % kPathKinds);
      break;
    }
    case OpCode::kSetList:
      op.proxy = input.byte() % kProxies;
      decodeList(input, op.list);
      break;
    case OpCode::kPlan: {
      op.proxy = input.byte() % kProxies;
      const std::uint8_t shape = input.byte();
      op.entryPoint = static_cast<int>(shape & 3u);
      op.plan.throwIt = (shape & 4u) != 0;
      if ((shape & 32u) != 0) {
        op.entryPoint = (shape & 1u) != 0 ? kUnloadCode : kLoadCode;
        op.plan.throwIt = false;
      }
      const unsigned callbacks = planDepth < kMaxPlanDepth ? (shape >> 3) & 3u : 0;
      for (unsigned i = 0; i < callbacks && !input.empty(); ++i) {
        op.plan.callback.push_back(decodeOp(input, planDepth + 1));
      }
      break;
    }
    default:
      break;
  }
  return op;
}

bool namesIncompleteProxy(const Op& op) {
  if ((op.code == OpCode::kInitialize || op.code == OpCode::kCInitialize) &&
      op.path == PathKind::kIncomplete) {
    return true;
  }
  return std::any_of(op.plan.callback.begin(), op.plan.callback.end(), namesIncompleteProxy);
}

const char* opName(OpCode code) {
  static const char* const names[kOpCount] = {
      "store",      "fill",         "enable",       "c-enable",       "get",          "c-get",
      "take",       "c-take",       "clear",        "c-clear",        "status",       "c-status",
      "initialize", "c-initialize", "uninitialize", "c-uninitialize", "set-list",     "plan",
      "c-store",    "wait",         "held-get",     "c-take-records", "set-retention"};
  const auto index = static_cast<unsigned>(code);
  return index < kOpCount ? names[index] : "?";
}

}  // namespace api_fuzz
