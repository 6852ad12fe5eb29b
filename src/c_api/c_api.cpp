// The C face: the client operations with C linkage, for C and for foreign
// function interfaces. No exception leaves these functions except a
// thread's cancellation: a failure becomes -1, null or false, after the
// library's lock has been released, and leaves its reason for
// velkor_last_error(). A call that succeeds empties the reason as it
// returns, so that a failed call made from a proxy entry point inside it
// does not outlast it.
#include <memory>
#include <string>

#include "c_api/failure_reason.h"
#include "c_api/frame_block.h"
#include "recorder/frame_recorder.h"
#include "velkor.h"

namespace {

using velkor::c_face::clearReason;
using velkor::c_face::noteFailure;

struct BlockDeleter {
  void operator()(VelkorFrames* block) const noexcept { velkor::freeFrames(block); }
};
using Block = std::unique_ptr<VelkorFrames, BlockDeleter>;

// The frame visitor that packs what a read hands out, under the lock.
void packInto(const FrameList& frames, void* context) {
  static_cast<Block*>(context)->reset(velkor::packFrames(frames));
}

template <typename Operation>
int statusOf(Operation operation) {
  try {
    operation();
    clearReason();
    return 0;
  } catch (...) {
    noteFailure();
    return -1;
  }
}

}  // namespace

extern "C" {

int velkor_enable_storage(bool enable) {
  return statusOf([enable] { velkor::instance().enableStorage(enable); });
}

VelkorFrames* velkor_get_frames(void) {
  try {
    Block block;
    velkor::instance().visitFrames(&packInto, &block);
    clearReason();
    return block.release();
  } catch (...) {
    noteFailure();
    return nullptr;
  }
}

VelkorFrames* velkor_take_frames(uint64_t* dropped) {
  try {
    FrameList taken;
    taken.reserve(velkor::FrameRecorder::kCapacity);
    Block block;
    const std::uint64_t count = velkor::instance().takeFrames(taken, &packInto, &block);
    if (dropped != nullptr) *dropped = count;
    clearReason();
    return block.release();
  } catch (...) {
    noteFailure();
    return nullptr;
  }
}

void velkor_free_frames(VelkorFrames* frames) { velkor::freeFrames(frames); }

int velkor_clear_frames(void) {
  return statusOf([] { velkor::instance().clearFrames(); });
}

bool velkor_initialize(bool forward, const char* library_path) {
  try {
    std::string reason;
    const bool ready = velkor::instance().initialize(forward, library_path, &reason);
    if (ready) {
      clearReason();
    } else {
      velkor::c_face::setReason(reason);
    }
    return ready;
  } catch (...) {
    noteFailure();
    return false;
  }
}

void velkor_uninitialize(void) {
  try {
    velkor::instance().unInitialize();
    clearReason();
  } catch (...) {
    // The binding is as the failure left it; only the reason tells.
    noteFailure();
  }
}

const char* velkor_version(void) { return VELKOR_VERSION_STRING; }

const char* velkor_last_error(void) { return velkor::c_face::reason(); }

}  // extern "C"
