// SPDX-License-Identifier: MIT
// The C face: the client operations with C linkage, for C and for foreign
// function interfaces. No exception leaves these functions except a
// thread's cancellation: a failure becomes -1, null or false, after the
// library's lock has been released, and leaves its reason for
// velkor_last_error(). A call that succeeds empties the reason as it
// returns, so that a failed call made from a proxy entry point inside it
// does not outlast it.
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "c_api/failure_reason.h"
#include "c_api/frame_block.h"
#include "port/forced_unwind.h"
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

struct RecordsDeleter {
  void operator()(VelkorRecords* block) const noexcept { velkor::freeRecords(block); }
};

// The block of a take, allocated under the lock for the frames it will
// hold and filled after the lock is released: frames or records.
template <typename Entries, typename Deleter, Entries* (*allocate)(std::size_t, std::size_t)>
struct TakeBlockOf {
  std::unique_ptr<Entries, Deleter> block;
  std::size_t frames = 0;
  std::size_t bytes = 0;

  // The take's sizer: allocates the block, or a larger one when a forwarded
  // clear's entry point has stored frames since.
  static void allocateFor(std::size_t frames, std::size_t bytes, void* context) {
    TakeBlockOf& take = *static_cast<TakeBlockOf*>(context);
    if (take.block && frames <= take.frames && bytes <= take.bytes) return;
    take.block.reset(allocate(frames, bytes));
    take.frames = frames;
    take.bytes = bytes;
  }
};
using TakeBlock = TakeBlockOf<VelkorFrames, BlockDeleter, &velkor::allocateFrames>;
using TakeRecordsBlock = TakeBlockOf<VelkorRecords, RecordsDeleter, &velkor::allocateRecords>;

// Frames (and 64 bytes for each) that a take's block has room for beyond
// twice the last take's.
constexpr std::size_t kBlockSlack = 64;

// A take of either kind: the block is allocated before the lock, with room
// for twice what the last take handed out, so that a client polling at a
// steady rate makes no allocation under the lock; the sizer makes a larger
// one there only when the frames have outgrown it. If that much cannot be
// had, the sizer tries for what is needed. The frames have left the store
// when it returns: their bytes are copied without the lock, and their
// buffers go back to it for the next frames.
template <typename Take, typename Fill>
auto takeInto(uint64_t* dropped, velkor::TakeLists& lists, Fill fill) {
  Take take;
  velkor::FrameRecorder& recorder = velkor::instance();
  try {
    Take::allocateFor(2 * recorder.framesLastSized() + kBlockSlack,
                      2 * recorder.bytesLastSized() + kBlockSlack * 64, &take);
  } catch (const std::bad_alloc&) {
    take = Take{};
  }
  const std::uint64_t count = recorder.takeFrames(lists, &Take::allocateFor, &take);
  fill(take.block.get());
  recorder.keepSpareBuffers(lists.handed);
  if (dropped != nullptr) *dropped = count;
  clearReason();
  return take.block.release();
}

// The reason for a wait that ended without its minimum (velkor.h lists them).
const char* waitEndText(velkor::WaitOutcome outcome) noexcept {
  switch (outcome) {
    case velkor::WaitOutcome::kSwitchedOff:
      return "recording switched off";
    case velkor::WaitOutcome::kForwarding:
      return "forwarding to a proxy";
    case velkor::WaitOutcome::kShutDown:
      return "the library has shut down";
    case velkor::WaitOutcome::kInProxyCode:
      return "called from proxy code";
    case velkor::WaitOutcome::kReached:
    case velkor::WaitOutcome::kTimedOut:
      break;
  }
  return "timed out";
}

// Once a C call's handler is over, and with it the exception (which may be
// a proxy's, its destructor the proxy's code): what the call would have done
// on a normal way out, unloading a library that it unbound. A failure here
// has no one to go to, but a thread's cancellation goes on.
VELKOR_CATCHES_FORCED_UNWIND void finishAfterHandledFailure() {
  velkor::FrameRecorder* const recorder = velkor::createdRecorder.load(std::memory_order_acquire);
  if (recorder == nullptr) return;
  try {
    recorder->finishAfterHandledFailure();
  } catch (const velkor::port::ForcedUnwind&) {
    throw;
  } catch (...) {
    // Left to a later call.
  }
}

// Runs one C call's `operation`, which returns the call's result and sets
// the thread's reason (empty when it succeeds). An exception gives `failed`,
// with the exception's reason, once the handler is over: the unload that
// may follow runs the proxy's unload code, whose own C calls leave the
// reason of this one as it was.
template <typename Result, typename Operation>
Result reporting(Result failed, Operation operation) {
  try {
    return operation();
  } catch (...) {
    noteFailure();
  }
  const velkor::c_face::SavedReason own;
  finishAfterHandledFailure();
  own.restore();
  return failed;
}

template <typename Operation>
int statusOf(Operation operation) {
  return reporting(-1, [&operation] {
    operation();
    clearReason();
    return 0;
  });
}

}  // namespace

extern "C" {

int velkor_enable_storage(bool enable) {
  return statusOf([enable] { velkor::instance().enableStorage(enable); });
}

VelkorFrames* velkor_get_frames(void) {
  return reporting<VelkorFrames*>(nullptr, [] {
    Block block;
    velkor::instance().visitFrames(&packInto, &block);
    clearReason();
    return block.release();
  });
}

VelkorFrames* velkor_take_frames(uint64_t* dropped) {
  return reporting<VelkorFrames*>(nullptr, [dropped] {
    velkor::TakeLists lists;
    return takeInto<TakeBlock>(dropped, lists,
                               [&lists](VelkorFrames* block) { velkor::fillFrames(block, lists.handed); });
  });
}

VelkorRecords* velkor_take_records(uint64_t* dropped) {
  return reporting<VelkorRecords*>(nullptr, [dropped] {
    velkor::TakeLists lists;
    std::vector<velkor::FrameMeta> meta;
    meta.reserve(2 * velkor::instance().framesLastSized() + kBlockSlack);
    lists.handedMeta = &meta;
    return takeInto<TakeRecordsBlock>(dropped, lists, [&lists, &meta](VelkorRecords* block) {
      velkor::fillRecords(block, lists.handed, meta);
    });
  });
}

void velkor_free_frames(VelkorFrames* frames) { velkor::freeFrames(frames); }

void velkor_free_records(VelkorRecords* records) { velkor::freeRecords(records); }

int velkor_set_retention(uint32_t capacity, int policy) {
  return reporting(-1, [capacity, policy] {
    const char* refusal = nullptr;
    if (!velkor::instance().setRetention(capacity, policy, &refusal)) {
      velkor::c_face::setReason(refusal);
      return -1;
    }
    clearReason();
    return 0;
  });
}

VELKOR_CATCHES_FORCED_UNWIND void velkor_get_retention(uint32_t* capacity, int* policy) {
  std::uint32_t inForce = velkor::FrameRecorder::kCapacity;
  int policyInForce = VELKOR_KEEP_FIRST;
  try {
    velkor::instance().getRetention(inForce, policyInForce);
  } catch (const velkor::port::ForcedUnwind&) {
    throw;  // a thread's cancellation goes on
  } catch (...) {
    // Only creating the recorder can fail: the defaults are in force then.
  }
  if (capacity != nullptr) *capacity = inForce;
  if (policy != nullptr) *policy = policyInForce;
}

int velkor_clear_frames(void) {
  return statusOf([] { velkor::instance().clearFrames(); });
}

bool velkor_initialize(bool forward, const char* library_path) {
  return reporting(false, [forward, library_path] {
    std::string reason;
    const bool ready = velkor::instance().initialize(forward, library_path, &reason);
    if (ready) {
      clearReason();
    } else {
      velkor::c_face::setReason(reason);
    }
    return ready;
  });
}

void velkor_uninitialize(void) {
  // On a failure the binding is as the failure left it; only the reason tells.
  statusOf([] { velkor::instance().unInitialize(); });
}

bool velkor_wait_frames(uint32_t minimum, uint32_t timeout_ms) {
  try {
    velkor::FrameRecorder::WaitSequel sequel;
    sequel.follows = velkor::c_face::lastCallTimedOutWaiting(sequel.releasesSeen);
    const velkor::WaitOutcome outcome = velkor::instance().waitFrames(minimum, timeout_ms, sequel);
    if (outcome == velkor::WaitOutcome::kReached) {
      clearReason();
      return true;
    }
    if (outcome == velkor::WaitOutcome::kTimedOut) {
      velkor::c_face::noteWaitTimedOut(sequel.releasesSeen);
    } else {
      velkor::c_face::setReason(waitEndText(outcome));
    }
    return false;
  } catch (...) {
    // Creating the recorder or a waiter failed; a cancellation of the
    // waiting thread is rethrown.
    noteFailure();
    return false;
  }
}

const char* velkor_version(void) { return VELKOR_VERSION_STRING; }

const char* velkor_last_error(void) { return velkor::c_face::reason(); }

}  // extern "C"
