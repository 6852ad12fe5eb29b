// Reading and emptying the store under one hold of the lock, and the
// exported Velkor_takeFrames().
#include "recorder/client_call.h"
#include "recorder/frame_recorder.h"

namespace velkor {

std::uint64_t FrameRecorder::takeFrames(FrameList& taken, FrameVisitor visit, void* context) {
  std::uint64_t dropped = 0;
  clientCall([&] {
    // Each forwarded call tests forwarding() again: an entry point may have
    // unbound the proxy.
    if (forwarding()) forwardGetFrames();
    if (forwarding()) forwardClearFrames();
    // Everything that can fail comes before the store is emptied. The
    // visitor sees the frames after the forwarded clear, which may have
    // recorded some: it hands out what the swap below would.
    if (visit != nullptr) visit(frames, context);
    if (shutDownDone) return;
    frames.swap(taken);
    dropped = markEmptied();
  });
  return dropped;
}

}  // namespace velkor

std::uint64_t Velkor_takeFrames(FrameList& frames) {
  // The store's next vector is allocated before the lock is taken; a
  // failure here changes nothing.
  FrameList taken;
  taken.reserve(velkor::FrameRecorder::kCapacity);
  const std::uint64_t dropped = velkor::instance().takeFrames(taken, nullptr, nullptr);
  // The caller's earlier content leaves with `taken`, outside the lock.
  frames.swap(taken);
  return dropped;
}
