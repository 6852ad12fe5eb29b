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
  const Intake next = !storageEnabled ? Intake::kDrop : overflowed ? Intake::kDropFull : Intake::kConsider;
  intakeState.store(next, std::memory_order_release);
  // The shutdown sets the flag, then the state, without the lock: whichever
  // store came last, a shut-down recorder ends up dropping.
  if (shutDownDone.load()) intakeState.store(Intake::kDrop, std::memory_order_release);
}

std::uint64_t FrameRecorder::markEmptied() noexcept {
  overflowed = false;
  updateIntake();
  const std::uint64_t total = drops.total();
  const std::uint64_t dropped = total - dropBase;
  dropBase = total;
  return dropped;
}

// Under `lock`: whether a frame offered now is dropped. The first frame
// offered to a full store marks it overflowed; from then on every frame is
// dropped until the store is emptied. Frames dropped for lack of room are
// counted.
bool FrameRecorder::refusesFrame() {
  if (!storageEnabled) return true;
  if (!overflowed && frames.size() < capacity) return false;
  if (!overflowed) {
    overflowed = true;
    updateIntake();
  }
  drops.add();
  return true;
}

void FrameRecorder::appendFrame(FrameCopy& frame) {
  const std::string_view text = frame.text();
  if (frame.copied()) {
    frames.push_back(std::move(frame.copy()));
    spares.discardTooSmall(text.size(), frame.copy());
  } else if (text.size() <= SpareBuffers::inlineRoom() || !spares.appendInto(frames, text)) {
    // Held inline, or the spare buffer went to another frame since the copy
    // was skipped: then this allocation is made under the lock.
    frames.emplace_back(text);
  }
  storedBytes += text.size();
}

void FrameRecorder::takeIn(FrameCopy& frame) {
  if (refusesFrame()) return;
  appendFrame(frame);
  waiters.frameStored(frames.size());
}

// Without contention a store takes the lock once, takes its frame in, and
// finds no frame waiting: one load of a line that stays in its cache. When
// the lock is held, see acceptContended() (recorder/combining_intake.cpp).
void FrameRecorder::acceptFrame(std::string_view text) {
  FrameCopy frame(text, spares.nextRoom());
  if (VELKOR_LIKELY(!slots.held() && lock.tryLock())) {
    const StoreHold hold(*this);
    takeIn(frame);
    if (VELKOR_UNLIKELY(slots.waiting())) takeInWaitingFrames();
    return;
  }
  acceptContended(frame);
}

namespace {

// The longest record: the largest int16_t length.
constexpr std::size_t kLongestRecord = 32767;

bool badInput(const char* data, int16_t length) { return length < 0 || (data == nullptr && length != 0); }

// A frame offered to an overflowed store while recording is on: counted,
// without a lock. Bad input is not counted. Returns 0 (velkor_store()'s
// result).
VELKOR_NOINLINE int dropFrame(const char* data, int16_t length) {
  if (!badInput(data, length)) FrameRecorder::countDrop();
  return 0;
}

// A frame that may be kept: the locked tests decide. Out of line, so that
// store() itself saves no registers for the paths that end at once. The
// split reads only the producer's bytes, before the lock. Returns 0; a
// failure throws.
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
// atomic load decides before anything else: while frames are being dropped
// anyway (recording off, or the store overflowed) no lock is taken, and
// producers share nothing that any of them writes except the spread-out drop
// counter. The flag is written under the lock with release ordering by every
// change of the switch or the overflow mark, so a producer told of a
// switch-on through any synchronisation sees it. When it says a frame may be
// kept, one hold of the lock tests the switch, the mark and the room, and
// appends. Bad input is dropped without a read in every case.
//
// `take` is takeFrame() or takeFrameReporting(); the result is 0 but for a
// failure that takeFrameReporting() reports.
template <int (*take)(const char*, int16_t)>
inline int offer(int32_t kind, int32_t code, const char* data, int16_t length) {
  using Intake = FrameRecorder::Intake;
  if (VELKOR_UNLIKELY(kind != 3 && code != 100)) return 0;
  const Intake intake = FrameRecorder::intake();
  if (VELKOR_LIKELY(intake == Intake::kDrop)) return 0;
  if (intake == Intake::kDropFull) return dropFrame(data, length);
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
