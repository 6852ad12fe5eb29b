// SPDX-License-Identifier: MIT
// The operations of the API fuzzer, what the fuzz proxies are told to do,
// and how both are decoded from an input.
//
// An input is a sequence of operations. Each starts with one byte, whose
// value modulo kOpCount picks the operation; the bytes after it are its
// arguments (a missing byte reads as 0):
//   store        header byte as in store_fuzzer.cpp (kind, code, length,
//                where the bytes come from), then length and bytes
//   fill         byte n: short frames until the store holds 10000 - n % 4
//                (the count is taken from the store before the first)
//   enable, c-enable              byte: bit 0 the switch
//   get, c-get, take, clear, c-clear, uninitialize, c-uninitialize: none
//   c-take       byte: bit 0 passes a null drop-count pointer
//   status, c-status              byte: bit 0 passes a null pointer (c-status)
//   initialize, c-initialize      byte: bit 0 forwarding, bits 1-7 the path
//                (modulo 6: null, empty, proxy A, proxy B, the incomplete
//                proxy, a missing file)
//   set-list     byte: the proxy (modulo 3), byte: bits 0-2 the number of
//                entries, bit 3 a null list, bit 4 a count of its own (next
//                byte, signed, -2..entries+2); then each entry: byte bit 0 a
//                null entry, bits 1-7 its length, then its bytes (cut at a
//                NUL byte, as a C string is)
//   plan         byte: the proxy (modulo 3), byte: bits 0-1 the entry point,
//                bit 2 throw, bits 3-4 the number of callback operations
//                (none below kMaxPlanDepth plans deep), bit 5 a plan for
//                the load code (bit 0 clear) or the unload code (bit 0 set)
//                instead, which never throws; then the callback operations
//   c-store      the header byte of store, with bit 7 a long length (then
//                one byte: modulo 3, 32767, 32768 or 70000; else the length
//                is unsigned), then its bytes as for store, padded with '.'
//                to the length when the input runs out (a null pointer:
//                none, whatever the length)
//   wait         byte: bits 0-1 pick the minimum (0; bits 2-7; 9997 + bits
//                2-7 modulo 7; bits 2-3 pick 10001, 65536, 2^31 - 1 or
//                2^32 - 1), always with a timeout of 0
//   held-get     none: a get; when it throws, another thread (one that
//                lives as long as the process) calls Velkor_UnInitialize
//                while this one is still in its handler
//   c-take-records  byte: bit 0 passes a null drop-count pointer
//   set-retention   byte: bits 0-2 the capacity (0, 1, 2, 7, 10000,
//                1048576, 1048577, 3), bit 3 keep latest, bit 4 a policy
//                that does not exist (5)
// A plan is used once, by the next call of that entry point in that proxy
// (or the next time its library is mapped or unmapped): the entry point
// runs the callback operations, then throws or does its work.
#ifndef VELKOR_FUZZ_API_OPS_H_
#define VELKOR_FUZZ_API_OPS_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "input_reader.h"

namespace api_fuzz {

enum class OpCode : std::uint8_t {
  kStore,
  kFill,
  kEnable,
  kCEnable,
  kGet,
  kCGet,
  kTake,
  kCTake,
  kClear,
  kCClear,
  kStatus,
  kCStatus,
  kInitialize,
  kCInitialize,
  kUninitialize,
  kCUninitialize,
  kSetList,
  kPlan,
  kCStore,
  kWait,
  kHeldGet,
  kCTakeRecords,
  kSetRetention,
  kCount
};
constexpr unsigned kOpCount = static_cast<unsigned>(OpCode::kCount);

enum class PathKind : std::uint8_t { kNull, kEmpty, kProxyA, kProxyB, kIncomplete, kMissing };
constexpr unsigned kPathKinds = 6;

// The fuzz proxies: two complete ones and one without clearFrames.
enum ProxyId { kProxyA = 0, kProxyB = 1, kProxyIncomplete = 2, kProxies = 3 };

enum EntryPoint {
  kEnableEntry = 0,
  kGetFramesEntry = 1,
  kDestroyEntry = 2,
  kClearEntry = 3,
  kEntryPoints = 4
};
// A plan may also be for a proxy's load code (its static constructor, run
// when the loader maps it) or its unload code (its static destructor).
enum LibraryCode {
  kLoadCode = kEntryPoints,
  kUnloadCode = kEntryPoints + 1,
  kPlanTargets = kEntryPoints + 2
};

constexpr unsigned kMaxPlanDepth = 3;

// What a proxy's getFrames hands out.
struct ListSpec {
  struct Entry {
    bool isNull = false;
    std::string text;  // holds no NUL byte
  };
  bool nullList = false;
  std::vector<Entry> entries;
  bool ownCount = false;
  std::int32_t count = 0;  // reported when ownCount

  std::int32_t reportedCount() const { return ownCount ? count : static_cast<std::int32_t>(entries.size()); }
  // The array always has room for the reported count.
  std::size_t slots() const {
    const std::int32_t reported = reportedCount();
    return reported > static_cast<std::int32_t>(entries.size()) ? static_cast<std::size_t>(reported)
                                                                : entries.size();
  }
};

struct Op;

struct Plan {
  bool throwIt = false;
  std::vector<Op> callback;
};

struct Op {
  OpCode code = OpCode::kStatus;
  // store
  std::int32_t kind = 0;
  std::int32_t recordCode = 0;
  std::int16_t length = 0;
  bool nullData = false;
  std::string bytes;
  // c-store: the length passed (bytes holds that many, unless nullData)
  std::size_t dataLength = 0;
  // wait
  std::uint32_t minimum = 0;
  // set-retention
  std::uint32_t capacity = 0;
  int policy = 0;
  // fill: how far below the limit it stops
  int fillMargin = 0;
  // enable, initialize: the switch; c-take, c-status: a null pointer
  bool flag = false;
  PathKind path = PathKind::kNull;
  // set-list, plan
  int proxy = kProxyA;
  int entryPoint = kEnableEntry;
  ListSpec list;
  Plan plan;
};

// What the proxies have been told: their lists and their unused plans.
struct ProxyBehaviour {
  ListSpec list;
  std::deque<Plan> plans[kPlanTargets];
};
struct World {
  ProxyBehaviour proxies[kProxies];

  // The plan for the next call of `entryPoint` in `proxy`, removed; an empty
  // plan when there is none.
  Plan nextPlan(int proxy, int entryPoint) {
    std::deque<Plan>& plans = proxies[proxy].plans[entryPoint];
    if (plans.empty()) return Plan{};
    Plan plan = std::move(plans.front());
    plans.pop_front();
    return plan;
  }
  void apply(const Op& op) {
    if (op.code == OpCode::kSetList) proxies[op.proxy].list = op.list;
    if (op.code == OpCode::kPlan) proxies[op.proxy].plans[op.entryPoint].push_back(op.plan);
  }
};

using velkor_fuzz::InputReader;

Op decodeOp(InputReader& input, unsigned planDepth);

// How many frames a fill stores into a store that holds `stored`.
inline std::size_t fillCount(std::uint64_t stored, int margin) {
  const std::uint64_t target = 10000 - static_cast<std::uint64_t>(margin);
  return stored < target ? static_cast<std::size_t>(target - stored) : 0;
}

// Whether the operation, or a callback in it, names the incomplete proxy's
// path.
bool namesIncompleteProxy(const Op& op);

const char* opName(OpCode code);

}  // namespace api_fuzz

#endif  // VELKOR_FUZZ_API_OPS_H_
