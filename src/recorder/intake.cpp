// SPDX-License-Identifier: MIT
// The intake entry points store() and velkor_store(), and the recorder's
// side of them.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "c_api/failure_reason.h"
#include "recorder/frame_recorder.h"
#include "recorder/split_fields.h"

#if defined(_MSC_VER)
#define VELKOR_NOINLINE __declspec(noinline)
#define VELKOR_LIKELY(condition) (condition)
#define VELKOR_UNLIKELY(condition) (condition)
#else
#define VELKOR_NOINLINE __attribute__((noinline))
// Lays the path that ends at once out straight, with no taken branch.
#define VELKOR_LIKELY(condition) __builtin_expect(!!(condition), 1)
#define VELKOR_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#endif

namespace velkor {

void FrameRecorder::updateIntake() noexcept {
  intakeState.store(storageEnabled ? Intake::kConsider : Intake::kDrop, std::memory_order_release);
  // The shutdown sets the flag, then the state, without the lock: whichever
  // store came last, a shut-down recorder ends up dropping.
  if (shutDownDone.load()) intakeState.store(Intake::kDrop, std::memory_order_release);
}

std::uint64_t FrameRecorder::markEmptied() noexcept {
  overflowed = false;
  const std::uint64_t dropped = dropTotal - dropBase;
  dropBase = dropTotal;
  publishVisitCounts();
  return dropped;
}

namespace {

// The longest record: the largest int16_t length.
constexpr std::size_t kLongestRecord = 32767;

bool badInput(const char* data, int16_t length) { return length < 0 || (data == nullptr && length != 0); }

// A frame that may be kept: its position decides. Out of line, so that
// store() itself saves no registers for the paths that end at once. Returns
// 0; a failure throws.
VELKOR_NOINLINE int takeFrame(const char* data, int16_t length) {
  if (badInput(data, length)) return 0;
  instance().acceptFrame(frameText(std::string_view(data, static_cast<std::size_t>(length))));
  return 0;
}

// takeFrame() for velkor_store(): 0, or -1 with the reason for a failure.
VELKOR_NOINLINE int takeFrameReporting(const char* data, int16_t length) {
  try {
    return takeFrame(data, length);
  } catch (...) {
    c_face::noteFailure();
    return -1;
  }
}

// velkor_store()'s refusal of input that store() cannot take.
VELKOR_NOINLINE int refuseRecord(const char* data, std::size_t length) {
  char text[80];
  const auto bytes = static_cast<unsigned long long>(length);
  if (data == nullptr && length != 0) {
    std::snprintf(text, sizeof text, "null data with a length of %llu", bytes);
  } else {
    std::snprintf(text, sizeof text, "record of %llu bytes, longer than %d", bytes, int{kLongestRecord});
  }
  c_face::setReason(text);
  return -1;
}

// A record that is not a frame costs two comparisons. For a frame, one
// atomic load decides before anything else: while recording is off nothing
// is written. The flag is written under the lock with release ordering by
// every switch, so a producer told of a switch-on through any
// synchronisation sees it. When it says a frame may be kept, the frame takes
// a position in the ticket intake, whose control word decides exactly (a
// position taken after a switch-off is no frame). Bad input is dropped
// without a read in every case.
//
// `take` is takeFrame() or takeFrameReporting(); the result is 0 but for a
// failure that takeFrameReporting() reports.
template <int (*take)(const char*, int16_t)>
inline int offer(int32_t kind, int32_t code, const char* data, int16_t length) {
  using Intake = FrameRecorder::Intake;
  if (VELKOR_UNLIKELY(kind != 3 && code != 100)) return 0;
  if (VELKOR_LIKELY(FrameRecorder::intake() == Intake::kDrop)) return 0;
  return take(data, length);
}

}  // namespace
}  // namespace velkor

extern "C" void store(int32_t kind, int32_t code, const char* data, int16_t length) {
  velkor::offer<velkor::takeFrame>(kind, code, data, length);
}

// store() behind a check of the bounds that its int16_t length hides. The
// thread's reason is emptied first, with one store to it (no proxy code
// runs inside, which could leave a reason of its own), and set again by a
// failure.
extern "C" int velkor_store(int32_t kind, int32_t code, const char* data, size_t length) {
  if (VELKOR_UNLIKELY(length > velkor::kLongestRecord || (data == nullptr && length != 0))) {
    return velkor::refuseRecord(data, length);
  }
  velkor::c_face::clearReason();
  return velkor::offer<velkor::takeFrameReporting>(kind, code, data, static_cast<int16_t>(length));
}
