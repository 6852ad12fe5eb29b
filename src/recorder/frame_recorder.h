// SPDX-License-Identifier: MIT
// FrameRecorder: the one process-wide record of the library's state.
#ifndef VELKOR_SRC_RECORDER_FRAME_RECORDER_H_
#define VELKOR_SRC_RECORDER_FRAME_RECORDER_H_

#include <Poco/Mutex.h>
#include <Poco/SharedLibrary.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proxy/proxy_entry_points.h"
#include "proxy/thread_presence.h"
#include "recorder/frame_waiters.h"
#include "recorder/spare_buffers.h"
#include "recorder/take_lists.h"
#include "recorder/ticket_intake.h"
#include "velkor.h"

namespace velkor {

using Guard = Poco::ScopedLock<Poco::Mutex>;

// Every field is read and written only while `lock` is held, except
// `intakeState`, which store() reads without it (static: one load, before it
// touches the recorder at all), and the ticket intake, where producers leave
// their frames without any lock (recorder/ticket_intake.h). Each client
// operation that is not made from inside proxy code first closes the
// positions taken so far and collects their frames into `frames` (settle());
// frames stored after that instant come after the operation. The
// member functions take the lock themselves (it is recursive), so each
// exported function is one call on instance(). Binding and unloading a proxy
// also take `bindingLock`, before `lock` (see proxy/proxy_binding.cpp).
//
// The recorder is never destroyed as an object: when the library is unloaded
// (or the process exits) shutDown() leaves it refusing everything, with its
// lock still valid for calls that come later, and releases what it holds
// unless another thread keeps one of its locks (a thread stuck inside a
// proxy entry point as the process exits).
class FrameRecorder {
 public:
  static constexpr std::uint32_t kCapacity = 10000;
  // How long the shutdown waits for each of the two locks, at most.
  static constexpr long kShutdownWaitMs = 100;
  static constexpr std::uint32_t kLargestCapacity = 1048576;

  // What store() does with a frame before it takes a position.
  enum class Intake : std::uint8_t {
    kConsider,  // recording on: the position decides
    kDrop,      // recording off (or the recorder shut down): dropped, not counted
  };

  // Sees, under the lock, the frames that a read hands out; may throw, and
  // then the read fails with nothing changed.
  using FrameVisitor = void (*)(const FrameList& frames, void* context);
  // Told, under the lock, how many frames a take will hand over and how
  // many bytes they hold; may throw, and then the take fails with nothing
  // emptied. Told again after a forwarded clear, whose entry point may have
  // stored frames.
  using TakeSizer = void (*)(std::size_t frames, std::size_t bytes, void* context);

  FrameRecorder();
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  // Client operations (recorder/client_operations.cpp).
  void enableStorage(bool enable);
  void getFrames(FrameList& out);
  void visitFrames(FrameVisitor visit, void* context);
  void clearFrames();
  void getStatus(VelkorStatus& status);
  // The retention that the next emptying of the store puts in force, or
  // this call when the store is empty (recorder/retention.cpp). Returns
  // false with `reason` set for a capacity or policy out of range; throws
  // std::bad_alloc.
  bool setRetention(std::uint32_t newCapacity, int newPolicy, const char** reason);
  void getRetention(std::uint32_t& capacityInForce, int& policyInForce);
  // Under the lock: a change set for the next emptying is given up.
  void dropPendingRetention() noexcept;
  // Wakes the clients in waitFrames(), to look at the store again; takes no
  // recorder lock.
  void wakeWaiters() noexcept { waiters.wakeAll(); }

  // Reads and empties the store under one hold of the lock
  // (recorder/take_frames.cpp): `lists.handed` leaves holding the frames,
  // the buffers of `lists.returned` worth keeping become spare buffers, and
  // the store goes on in a vector with its capacity reserved. `size` (may be
  // null) is told the frames' count and bytes before anything is emptied.
  // Returns the drop count since the store was last emptied. If anything
  // throws, `lists.returned` and the store are as they were.
  std::uint64_t takeFrames(TakeLists& lists, TakeSizer size, void* context);
  // Keeps the buffers of `buffers` worth keeping as spare buffers, as far as
  // there is room, without allocating (recorder/take_frames.cpp).
  void keepSpareBuffers(FrameList& buffers);
  // Read without the lock: the count and bytes of the frames that the last
  // take with a sizer handed out, for sizing the next one's block before
  // the lock is taken. A hint, which may be stale.
  std::size_t framesLastSized() const noexcept { return lastSizedFrames.load(std::memory_order_relaxed); }
  std::size_t bytesLastSized() const noexcept { return lastSizedBytes.load(std::memory_order_relaxed); }

  // Intake (recorder/intake.cpp). intake() is the lock-free first test of
  // store(). acceptFrame() hands the frame text to the ticket intake; from
  // inside proxy code, whose thread holds the lock, it stores it at once
  // (storeInProxyCode). Either way it returns once the frame is in or
  // dropped.
  static Intake intake() noexcept { return intakeState.load(std::memory_order_acquire); }
  void acceptFrame(std::string_view text) {
    if (insideProxyCode()) {
      storeInProxyCode(text);
    } else {
      tickets.store(text);
    }
  }

  // For visits (recorder/store_snapshot.cpp), without the lock.
  TicketIntake& intakeForVisits() noexcept { return tickets; }
  const FrameList& framesForVisits() const noexcept { return frames; }
  const std::vector<FrameMeta>& metaForVisits() const noexcept { return meta; }
  struct VisitCounts {
    std::atomic<std::uint32_t> capacity{kCapacity};
    std::atomic<int> policy{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> recording{false};
    std::atomic<bool> overflowed{false};
    std::atomic<std::uint64_t> settled{0};
  };
  const VisitCounts& countsForVisits() const noexcept { return visitCounts; }

  // fork() (recorder/fork_handlers.cpp): the parent's handlers hold the
  // lock across it; the child's releases it and drops the frames that
  // threads missing there were writing.
  void beforeFork();
  void afterForkInParent();
  void afterForkInChild();

  // A wait that follows one that timed out on the same thread (`follows`),
  // with the releases counted when that one ended; waitFrames() sets
  // `releasesSeen` to the count as it returns.
  struct WaitSequel {
    bool follows = false;
    std::uint64_t releasesSeen = 0;
  };
  // Waits, without holding the lock, until the store holds `minimum` frames
  // or is overflowed (kReached), until `timeoutMs` has passed (kTimedOut),
  // or until the wait is ended (the cause); a wait that follows a timed-out
  // one is ended at once by a release that came in between
  // (recorder/wait_frames.cpp).
  WaitOutcome waitFrames(std::uint32_t minimum, std::uint32_t timeoutMs, WaitSequel& sequel);

  // Proxy binding (proxy/proxy_binding.cpp). When initialize() returns
  // false and `reason` is not null, *reason says why no proxy is ready: the
  // loader's failure text, the entry points the library lacks, that an
  // incomplete proxy is still held, that the library is shutting down, or
  // that the call came from a library's load or unload code.
  bool initialize(bool forward, const char* libraryPath, std::string* reason = nullptr);
  void unInitialize();

  // Whether the calling thread is inside a proxy entry point that velkor
  // called (it then holds `lock`), or inside a library's load or unload code
  // that velkor's binding or unloading runs. Either may be asked at any
  // time, without the lock (proxy/call_out.cpp).
  static bool insideProxyCode() noexcept;
  static bool insideLoadOrUnloadCode() noexcept;

  // Makes every later call a no-op, without any lock; when it gets both
  // locks within kShutdownWaitMs each, also releases the waiters, the frames
  // and the proxy handle objects (no proxy call, no unload)
  // (recorder/frame_recorder.cpp).
  void shutDown();
  // The same at process exit on Windows, where the other threads have been
  // ended, perhaps while holding a lock: takes no lock and frees nothing.
  void shutDownAtProcessExit() noexcept;

  // After a C-face call handled an exception itself, once the handler is
  // over: what a call that ends normally does on its way out (forgets the
  // thread's proxy exceptions, when it handles no other, and unloads what
  // can go) (proxy/proxy_binding.cpp).
  void finishAfterHandledFailure();

 private:
  struct LoadOutcome;

  // Under `lock`: keeps visits (recorder/store_snapshot.cpp) off `frames`
  // and the slots being collected while they change; waits for a visit in
  // progress on another thread to finish. Nests.
  class VisitBlock {
   public:
    explicit VisitBlock(FrameRecorder& recorder) noexcept;
    ~VisitBlock();
    VisitBlock(const VisitBlock&) = delete;
    VisitBlock& operator=(const VisitBlock&) = delete;

   private:
    FrameRecorder& recorder_;
  };

  // The part of both shutdowns that makes every later call a no-op: no frame
  // is kept, no proxy called.
  void refuseEverything() noexcept;

  // A client call made from inside a proxy entry point acts locally: it never
  // calls the proxy again.
  bool forwarding() const { return forwardToProxy && proxyReady && !insideProxyCode() && !shutDownDone; }
  // The thread runs proxy code (an entry point, or load or unload code):
  // waiting there would wait on itself.
  static bool inProxyCode() noexcept { return insideProxyCode() || insideLoadOrUnloadCode(); }
  // Under `lock`, after the forwarding switch or the ready flag changed: with
  // forwarding effective a read hands out the proxy's frames, not the ones
  // waited for (proxy/proxy_binding.cpp).
  void releaseWaitersIfForwarding() noexcept {
    if (forwardToProxy && proxyReady) waiters.releaseAll(WaitOutcome::kForwarding);
  }
  // Runs `operation` under `lock`; once the lock is released, and when
  // `operation` returned normally, unloads what can go (recorder/client_call.h).
  template <typename Operation>
  void clientCall(Operation&& operation);
  // Under `lock`, at the start of a client operation not made from proxy
  // code: the operation's instant. Closes the positions taken so far, waits
  // for their producers still writing and collects their frames
  // (recorder/collect_frames.cpp). `emptying` for a take or a clear: the
  // retention set for the next emptying comes into force. Clients waiting
  // look at the store again, unless `wake` is false (a waiter's own look).
  void settle(bool emptying, bool wake = true) noexcept;
  void collect(const TicketIntake::Closed& closed) noexcept;
  void collectFirst(const TicketIntake::Closed& closed) noexcept;
  void collectLatest(const TicketIntake::Closed& closed) noexcept;
  // Appends a collected slot's frame (its slot gets a spare buffer); false
  // when the store's room could not grow (it always has room for
  // `capacity` frames but after a take whose vectors were short).
  bool appendCollected(IntakeSlot& slot, std::uint64_t sequence) noexcept;
  // Frames counted as dropped: the overflow mark is set.
  void countDrops(std::uint64_t dropped) noexcept;
  // Keep latest: makes room for `incoming` frames by pushing out the oldest.
  void pushOutOldest(std::size_t incoming) noexcept;
  // Keeps the buffers of `buffers` worth keeping, within the bound, and
  // hands them to the open slab's pool.
  void keepSpareBuffersIn(FrameList& buffers, bool allWorthKeeping, std::size_t worthKeeping) noexcept;
  // The open slab's first sequence number, for visits.
  void publishSequenceBase() noexcept;
  // A store made inside a proxy entry point, whose thread holds `lock`:
  // into `frames` at once, so that the entry point's own calls see it.
  void storeInProxyCode(std::string_view text);
  // Whether a wait is over: the store holds `target` frames, or keeps no
  // more until it is emptied.
  bool waitReached(std::size_t target) const noexcept;
  // A keep-first store that overflowed takes no frame until it is emptied:
  // every waiter's wait is over.
  bool overflowedForGood() const noexcept { return overflowed && policy == Retention::kKeepFirst; }
  // Under the lock, after frames came into the store.
  void decideReachedWaiters() noexcept;
  void publishVisitCounts() noexcept;
  // The bytes of the stored frames, counted again after a forwarded read
  // has refilled the store.
  std::size_t bytesStored();
  // Empties the store after its frames have left it (a clear); their
  // buffers worth keeping become spare buffers.
  void emptyStore() noexcept;
  // Publishes what store() may skip the lock for; called under `lock` by
  // every change of storageEnabled or overflowed.
  void updateIntake() noexcept;
  // Frames dropped since the store was last emptied.
  std::uint64_t dropCount() const noexcept { return dropTotal - dropBase; }
  // After the store was emptied (a clear or a take): clears the overflow mark
  // and starts the drop count again; returns the count it ends.
  std::uint64_t markEmptied() noexcept;

  // Forwarding branches of the client operations (proxy/forwarding.cpp),
  // called under `lock` only when forwarding() holds.
  void forwardEnableStorage(bool enable);
  void forwardGetFrames();
  void forwardClearFrames();
  // The clear of a take, to the proxy that the take began with.
  void forwardClearFrames(const ProxyEntryPoints& entryPoints, const Poco::SharedLibrary* library);
  // Calls an entry point of `library` under the proxy-code mark; notes an
  // exception that leaves it for the calling thread.
  template <typename EntryPoint, typename... Arguments>
  void callProxy(const Poco::SharedLibrary* library, EntryPoint entryPoint, Arguments... arguments);

  // Binding, releasing and unloading (proxy/proxy_binding.cpp).
  bool loadWanted(const char* libraryPath) const;
  bool bind(const char* libraryPath, std::string* reason);
  bool bindWhenFree(const char* libraryPath, std::string* reason);
  bool gaveUpWaiting(std::string* reason);
  bool rebindFromCallback(const char* libraryPath, std::string* reason);
  void publish(LoadOutcome& outcome);
  bool readyOrReason(const char* libraryPath, const std::string& loadFailure, std::string* reason) const;
  void releaseBoundLibrary();
  // Unloads the released libraries that no thread's exception holds, unless
  // another thread holds `bindingLock`: that one unloads them once it lets
  // go of it, as every holder does on its way out. Never waits for it: it
  // may be inside the loader, waiting for this thread.
  void unloadReleasedLibraries();
  // Under `lock` and `bindingLock`: unloads them, one at a time.
  void unloadUnheldLibraries();
  // Under `lock`, the proxy exceptions that threads may still be handling
  // (proxy/forwarding.cpp, proxy/proxy_binding.cpp).
  void noteExceptionFromProxy(const Poco::SharedLibrary* library) noexcept;
  bool heldByAnException(const Poco::SharedLibrary* library) const noexcept;
  // Neither held by an exception nor claimed by another thread's call.
  bool mayUnload(const Poco::SharedLibrary* library) const noexcept;
  // Under `lock`, once the thread's outermost client call has tried the
  // unload, or has thrown: its claims on the unloads of what it released
  // go. Whether there were any.
  bool dropOwnUnloadClaims() noexcept;
  // Under `lock`, in a child made by fork(), where only the calling thread
  // exists: the other threads' exceptions and unload claims keep nothing.
  void forgetOtherThreadsAfterFork() noexcept;
  // Once the calling thread handles no exception: its own are over.
  void forgetOwnExceptionsIfDone() noexcept;
  // Under `lock`, after a client call: whether there is anything to unload.
  bool unloadPending() const noexcept { return !releasedLibraries.empty(); }
  // Why initialize() leaves no proxy ready, given the loader's failure text
  // for this call (empty when the load succeeded or was not tried).
  std::string notReadyReason(const char* libraryPath, const std::string& loadFailure) const;

  // What store() does with a frame before any lock; written under `lock`.
  // Recording starts off. It starts a cache line away from the recorder's
  // fields, which every stored frame writes: producers mostly only read it.
  alignas(64) static std::atomic<Intake> intakeState;

  bool storageEnabled = false;
  bool forwardToProxy = false;
  bool overflowed = false;
  bool proxyReady = false;
  // The capacity and policy in force, and those set for the next emptying
  // (with their slabs, made when they were set).
  std::uint32_t capacity = kCapacity;
  Retention policy = Retention::kKeepFirst;
  bool retentionPending = false;
  std::uint32_t pendingCapacity = kCapacity;
  Retention pendingPolicy = Retention::kKeepFirst;
  // Owned by the ticket intake (acquireSlab, keepSlab).
  Slab* pendingSlabs[2] = {};
  FrameList frames;
  // What each frame of `frames` carries besides its text (zeros for a
  // proxy's strings).
  std::vector<FrameMeta> meta;
  // The next frame's sequence number.
  std::uint64_t nextSequence = 0;
  // Clients in waitFrames().
  FrameWaiters waiters;
  Poco::Mutex lock;
  // The buffers of frames that have left the store, for the slots.
  SpareBuffers spares{kCapacity};
  // Where producers leave their frames.
  TicketIntake tickets;
  // VisitBlock's nesting.
  int visitBlocks = 0;
  // The clock at the end of the last collection, and the anchors that
  // convert the ticks of the frames being collected (settle()).
  frame_clock::Anchor lastCollected;
  frame_clock::Anchor anchors[4];
  int anchorCount = 0;
  VisitCounts visitCounts;
  // The bytes held by `frames`, while storedBytesKnown; a forwarded read
  // fills the store behind the recorder's back and clears it.
  std::size_t storedBytes = 0;
  bool storedBytesKnown = true;
  // Written by a take with a sizer, once per take.
  std::atomic<std::size_t> lastSizedFrames{0};
  std::atomic<std::size_t> lastSizedBytes{0};
  // Serialises binding and unloading, which call the loader; taken before
  // `lock`, never while holding it. A bind waits for it for at most 2 s (its
  // holder may be waiting for the loader, which the waiting thread may
  // hold); an unload and the shutdown only try it.
  Poco::Mutex bindingLock;
  // Null until the first load; a handle object that unloads nothing when
  // destroyed.
  std::unique_ptr<Poco::SharedLibrary> proxyLibrary;
  ProxyEntryPoints proxyEntryPoints;

  // proxyLibrary holds a loaded library (kept here so that reading it takes
  // no lock of the loader's), and the path it was loaded from.
  bool proxyLoaded = false;
  std::string proxyPath;
  // Set by shutDown(): the recorder refuses everything from then on. Set
  // without the lock (the shutdown never waits for it), read under it.
  std::atomic<bool> shutDownDone{false};
  // Libraries unbound and not yet unloaded: the one deferred-unload state.
  // Each stays mapped (and counts as loaded in the status) until a client
  // call that ended normally unloads it, outside `lock`.
  std::vector<std::unique_ptr<Poco::SharedLibrary>> releasedLibraries;
  // A released library and a thread that keeps it loaded; for an exception
  // holder, also whether that thread still runs.
  struct LibraryKeeper {
    std::thread::id thread;
    const Poco::SharedLibrary* library;
    ThreadPresence presence;
  };
  // Removes the calling thread's entries from `keepers`; whether it had any.
  static bool dropOwnKeepers(std::vector<LibraryKeeper>& keepers) noexcept;
  // An exception thrown by an entry point of `library` reached `thread`,
  // which may still run the proxy's code for it (its what(), its destructor,
  // its type's match in a handler): the library is not unloaded until that
  // thread's next client call that ends normally outside any handler, or
  // until the thread has ended. The entries of ended threads are dropped as
  // the next one is added, so the record holds at most one entry for each
  // running thread and library, and one more.
  std::vector<LibraryKeeper> exceptionHolders;
  // Set when a holder could not be recorded (memory): from then on no
  // released library is unloaded.
  bool holdersLost = false;
  // A library that `thread` released in a client call still in progress:
  // that call unloads it as it returns, and no other thread's call does
  // meanwhile.
  std::vector<LibraryKeeper> unloadClaims;

  // Frames dropped for lack of room: the total since the library was loaded,
  // and its value when the store was last emptied.
  std::uint64_t dropTotal = 0;
  std::uint64_t dropBase = 0;
};

// The recorder once it exists, else null; set by createRecorder().
extern std::atomic<FrameRecorder*> createdRecorder;

// Registers the fork() handlers, once, as the recorder is created
// (recorder/fork_handlers.cpp). A library unloaded from the process takes
// its handlers with it.
void registerForkHandlers() noexcept;

// Creates the recorder (thread-safe, exactly once; a creation that throws
// leaves it uncreated) and returns it.
FrameRecorder& createRecorder();

// The recorder, created on the first call; a creation that throws is
// retried by the next call. Takes no lock. Inline, so that every call after
// the first costs one load, with no call and no guard-variable test.
inline FrameRecorder& instance() {
  FrameRecorder* recorder = createdRecorder.load(std::memory_order_acquire);
  return recorder != nullptr ? *recorder : createRecorder();
}

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_FRAME_RECORDER_H_
