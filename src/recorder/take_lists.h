// SPDX-License-Identifier: MIT
// The vectors of one take, made ready before the recorder's lock is taken.
#ifndef VELKOR_SRC_RECORDER_TAKE_LISTS_H_
#define VELKOR_SRC_RECORDER_TAKE_LISTS_H_

#include <cstddef>
#include <vector>

#include "recorder/ticket_intake.h"
#include "velkor.h"

namespace velkor {

struct TakeLists {
  // Nothing handed back: the store's next vector is reserved at once.
  // Throws std::bad_alloc.
  TakeLists();
  // Takes over the content of `list`, which the caller hands back, and
  // reserves the store's next vector unless `list`'s can serve: it must have
  // the room, and keep no buffer once those worth keeping are moved out.
  // Throws std::bad_alloc, and then `list` is as it was.
  explicit TakeLists(FrameList& list);

  // Puts back what the constructor took over (after a failed take).
  void giveBack(FrameList& list) noexcept { list.swap(returned); }

  // Leaves holding the frames taken; `taken` is set once the store has been
  // emptied into it (what follows, the unloading, may still throw: a
  // thread's cancellation).
  FrameList handed;
  bool taken = false;
  // What the caller hands back. Its buffers worth keeping become spare
  // buffers (all of them at once when allWorthKeeping), and its vector
  // becomes the store's next one when nothing else is left in it.
  FrameList returned;
  std::size_t worthKeeping = 0;
  bool allWorthKeeping = false;
  bool holdsLargeBuffers = false;
  // The store's next vector, reserved when `returned` cannot serve.
  FrameList reserve;
  // When not null, receives what each handed frame carries besides its text.
  std::vector<FrameMeta>* handedMeta = nullptr;
};

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_TAKE_LISTS_H_
