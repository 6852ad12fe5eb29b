// The intake entry point store() and the recorder's side of it.
#include <string>
#include <string_view>
#include <utility>

#include "recorder/frame_recorder.h"
#include "recorder/split_fields.h"

namespace velkor {

// Under `lock`: whether a frame offered now is dropped. The first frame
// offered to a full store marks it overflowed; from then on every frame is
// dropped until clearFrames().
bool FrameRecorder::refusesFrame() {
  if (!storageEnabled || overflowed) return true;
  if (frames.size() >= capacity) {
    overflowed = true;
    return true;
  }
  return false;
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
}

namespace {

#if defined(_MSC_VER)
#define VELKOR_NOINLINE __declspec(noinline)
#else
#define VELKOR_NOINLINE __attribute__((noinline))
#endif

// Everything store() does with a frame. Out of line, so that a record that
// is not a frame costs store() its two comparisons and a return, with no
// registers saved.
VELKOR_NOINLINE void takeFrame(const char* data, int16_t length) {
  if (length < 0 || (data == nullptr && length != 0)) return;
  FrameRecorder& recorder = instance();
  if (!recorder.admitsFrames()) return;
  recorder.acceptFrame(data, static_cast<std::size_t>(length));
}

}  // namespace
}  // namespace velkor

extern "C" void store(int32_t kind, int32_t code, const char* data, int16_t length) {
  if (kind != 3 && code != 100) return;
  velkor::takeFrame(data, length);
}
