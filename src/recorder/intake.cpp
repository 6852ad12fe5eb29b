// The intake entry point store() and the recorder's side of it.
#include <string>
#include <string_view>
#include <utility>

#include "recorder/frame_recorder.h"
#include "recorder/split_fields.h"

namespace velkor {

void FrameRecorder::updateIntake() noexcept {
  const Intake next = !storageEnabled ? Intake::kDrop : overflowed ? Intake::kDropFull : Intake::kConsider;
  intakeState.store(next, std::memory_order_release);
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

bool FrameRecorder::admitsFrames() {
  Guard guard(lock);
  return !refusesFrame();
}

void FrameRecorder::acceptFrame(const char* data, std::size_t length) {
  // The copy is made outside the lock, which keeps producers from
  // serialising on the allocation; the tests are made again under the lock,
  // so a switch-off or a clear since admitsFrames() still decides.
  std::string text(frameText(std::string_view(data, length)));
  Guard guard(lock);
  if (refusesFrame()) return;
  frames.push_back(std::move(text));
  waiters.frameStored(frames.size());
}

namespace {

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

bool badInput(const char* data, int16_t length) { return length < 0 || (data == nullptr && length != 0); }

// A frame offered to an overflowed store while recording is on: counted,
// without a lock. Bad input is not counted.
VELKOR_NOINLINE void dropFrame(const char* data, int16_t length) {
  if (!badInput(data, length)) FrameRecorder::countDrop();
}

// A frame that may be kept: the locked tests decide. Out of line, so that
// store() itself saves no registers for the paths that end at once.
VELKOR_NOINLINE void takeFrame(const char* data, int16_t length) {
  if (badInput(data, length)) return;
  FrameRecorder& recorder = instance();
  if (!recorder.admitsFrames()) return;
  recorder.acceptFrame(data, static_cast<std::size_t>(length));
}

}  // namespace
}  // namespace velkor

// A record that is not a frame costs two comparisons. For a frame, one
// atomic load decides before anything else: while frames are being dropped
// anyway (recording off, or the store overflowed) no lock is taken, and
// producers share nothing that any of them writes except the spread-out drop
// counter. The flag is written under the lock with release ordering by every
// change of the switch or the overflow mark, so a producer told of a
// switch-on through any synchronisation sees it. When it says a frame may be
// kept, the locked tests decide as before. Bad input is dropped without a
// read in every case.
extern "C" void store(int32_t kind, int32_t code, const char* data, int16_t length) {
  using Intake = velkor::FrameRecorder::Intake;
  if (VELKOR_UNLIKELY(kind != 3 && code != 100)) return;
  const Intake intake = velkor::FrameRecorder::intake();
  if (VELKOR_LIKELY(intake == Intake::kDrop)) return;
  if (intake == Intake::kDropFull) {
    velkor::dropFrame(data, length);
  } else {
    velkor::takeFrame(data, length);
  }
}
