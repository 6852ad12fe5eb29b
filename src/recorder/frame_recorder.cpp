// SPDX-License-Identifier: MIT
#include "recorder/frame_recorder.h"

#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "port/forced_unwind.h"
#include "port/process_exit.h"

namespace velkor {

namespace {

// A producer whose frame reaches a waiter's minimum wakes the waiters.
void wakeRecorderWaiters() {
  FrameRecorder* const recorder = createdRecorder.load(std::memory_order_acquire);
  if (recorder != nullptr) recorder->wakeWaiters();
}

}  // namespace

FrameRecorder::FrameRecorder() {
  // Room for the whole store, so that collecting a frame allocates nothing.
  frames.reserve(capacity);
  meta.reserve(capacity);
  frame_clock::chooseTicks();
  lastCollected = frame_clock::anchorNow();
  tickets.create(capacity, policy);
  TicketIntake::setWaker(&wakeRecorderWaiters);
}

void FrameRecorder::shutDown() {
  // Refusing comes first and takes no lock: from here on store() drops
  // every record, and every call finds the recorder shut down as it takes
  // the lock.
  shutDownDone.store(true);
  intakeState.store(Intake::kDrop, std::memory_order_release);
  // Waits a little only: as the process exits, another thread may hold
  // either lock for good (inside a proxy entry point that does not return,
  // or in a call that such a thread holds up), where a store or a client
  // call holds it for microseconds. Then the state stays as it is, valid for
  // the threads still running, and nothing is freed or released.
  // `bindingLock` first: a bind or unload on another thread finishes with
  // the handle it uses before the handle objects go.
  if (!bindingLock.tryLock(kShutdownWaitMs)) return;
  const std::unique_lock<Poco::Mutex> binding(bindingLock, std::adopt_lock);
  if (!lock.tryLock(kShutdownWaitMs)) return;
  const std::unique_lock<Poco::Mutex> guard(lock, std::adopt_lock);
  refuseEverything();
  // The positions close with recording off: a producer that comes later
  // finds it so in the control word and looks at no slab.
  const TicketIntake::Closed closed = tickets.close(false, false, nullptr);
  TicketIntake::waitForWriters(closed);
  dropPendingRetention();
  {
    const VisitBlock block(*this);
    tickets.release();
  }
  proxyLoaded = false;
  waiters.releaseAll(WaitOutcome::kShutDown);
  {
    const VisitBlock block(*this);
    FrameList().swap(frames);
    std::vector<FrameMeta>().swap(meta);
  }
  spares.release();
  storedBytes = 0;
  storedBytesKnown = true;
  // Handle objects only: destroying one unloads nothing.
  std::vector<std::unique_ptr<Poco::SharedLibrary>>().swap(releasedLibraries);
  std::vector<LibraryKeeper>().swap(exceptionHolders);
  std::vector<LibraryKeeper>().swap(unloadClaims);
  proxyLibrary.reset();
  std::string().swap(proxyPath);
}

void FrameRecorder::shutDownAtProcessExit() noexcept { refuseEverything(); }

void FrameRecorder::refuseEverything() noexcept {
  shutDownDone.store(true);
  storageEnabled = false;
  forwardToProxy = false;
  proxyReady = false;
  proxyEntryPoints = ProxyEntryPoints{};
  updateIntake();
}

std::atomic<FrameRecorder*> createdRecorder{nullptr};

// Constant-initialised: store() may read them before any recorder exists,
// and after it has been shut down.
alignas(64) std::atomic<FrameRecorder::Intake> FrameRecorder::intakeState{FrameRecorder::Intake::kDrop};

namespace {

// The recorder lives in static storage of its own, which a new load of the
// library gets afresh and which is never given back while the library is
// mapped: a call that comes after the library's statics are destroyed (a
// producer still storing while the process exits, a host's static
// destructor) finds a valid lock and a recorder that refuses everything,
// instead of a destroyed mutex.
//
// The storage fills whole cache lines: the recorder's flags, the store's
// pointers and the lock word, which every stored frame writes, share a line
// with nothing that producers only read (createdRecorder, the intake flag).
struct alignas(64) RecorderStorage {
  unsigned char bytes[sizeof(FrameRecorder)];
};
static_assert(alignof(RecorderStorage) >= alignof(FrameRecorder), "storage too loosely aligned");
RecorderStorage recorderStorage;

// Builds the recorder in that storage; at unload (or exit) it shuts it down
// rather than destroying it.
class RecorderLifetime {
 public:
  RecorderLifetime() : recorder_(*new (recorderStorage.bytes) FrameRecorder) { registerForkHandlers(); }
  VELKOR_CATCHES_FORCED_UNWIND ~RecorderLifetime() noexcept(false) {
    if (port::processExiting()) {
      recorder_.shutDownAtProcessExit();
      return;
    }
    try {
      recorder_.shutDown();
    } catch (const port::ForcedUnwind&) {
      throw;  // a thread's cancellation goes on
    } catch (...) {
      // Only taking a lock can fail; there is no one left to tell.
    }
  }
  RecorderLifetime(const RecorderLifetime&) = delete;
  RecorderLifetime& operator=(const RecorderLifetime&) = delete;

  FrameRecorder& recorder() { return recorder_; }

 private:
  FrameRecorder& recorder_;
};

}  // namespace

// A function-local static in a non-inline function: created on first use,
// exactly once even when threads race (a throwing constructor leaves it
// uncreated, and the next call tries again), shut down when the library is
// unloaded. Keeping it out of inline code keeps it a local symbol, so
// nothing pins the library in memory after dlclose.
FrameRecorder& createRecorder() {
  static RecorderLifetime lifetime;
  createdRecorder.store(&lifetime.recorder(), std::memory_order_release);
  return lifetime.recorder();
}

}  // namespace velkor
