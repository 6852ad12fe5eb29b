// SPDX-License-Identifier: MIT
// Binding and releasing the proxy library, and their exported wrappers.
//
// The loader rule. velkor never calls the loader (Poco::SharedLibrary's load,
// unload, isLoaded, hasSymbol, getSymbol) while it holds the recorder's lock,
// and never calls it again from code that the loader is running on the same
// thread. The loader holds locks of its own (POCO's, which is not recursive,
// and the system's) while it runs a library's static constructors and
// destructors, and such code may record a frame or call a Velkor_ function:
// a thread that held the recorder's lock while it waited for the loader
// would take the two in the opposite order, and hang the host.
//
// So binding and unloading serialise among themselves on `bindingLock`,
// taken before the recorder's lock; the loader runs under `bindingLock`
// alone, and the recorder's lock is held only to read and to publish the
// binding state (entry points, ready flag, loaded flag). While no proxy is
// ready, only a binder touches the handle it loads into, so publishing what
// it found needs no more than that.
//
// An unbind calls no loader either: under the recorder's lock it clears the
// binding and moves the library to `releasedLibraries`, the one record of
// libraries waiting to be unloaded (the status counts them as loaded). The
// client call that released one unloads it under `bindingLock` once it has
// released the recorder's lock, before it returns (clientCall). A call made
// inside a proxy entry point, or inside load or unload code, leaves that to
// the call around it (the thread's marks, proxy/call_out.h). A library from
// which an exception reached a thread stays until that thread ends a client
// call normally outside any handler (exceptionHolders): the exception's
// type, what() and destructor are the proxy's code.
//
// A bind that finds `bindingLock` taken waits for it, holding no lock of
// velkor's, for at most kBindingWait: its holder may be inside the loader,
// waiting for the loader's lock, which the waiting thread may hold (a
// library's static constructor that binds while another thread loads).
// After that it gives up as a failed load does, with the loading-failure
// line. An unload that finds it taken never waits: it is left to its
// holder, which looks for libraries to unload every time it lets go. The
// shutdown only tries it.
//
// A bind asked for from inside a proxy entry point (a rebind from a
// callback) first lets go of the recorder's lock, which the client's call
// holds, and takes it again once the bind is over, so that no thread waits
// for that lock while this one waits for `bindingLock` or the loader. The
// library whose entry point is running is safe meanwhile: it can only have
// been unbound by this thread, inside the entry point, and its unload stays
// claimed by this thread's call.
#include <Poco/Exception.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "port/diagnostic_lines.h"
#include "port/forced_unwind.h"
#include "proxy/call_out.h"
#include "recorder/client_call.h"
#include "recorder/frame_recorder.h"

namespace velkor {

// What a load found, gathered outside the recorder's lock and published
// under it.
struct FrameRecorder::LoadOutcome {
  std::string failure;  // the loader's failure text, empty when it loaded
  bool loaded = false;  // the handle holds a library now
  ProxyEntryPoints entryPoints;
  std::string path;
};

namespace {

using LoaderCall = CallOutMark;
constexpr CallOutMark::Place kInLoader = CallOutMark::Place::kLoader;

// How long a bind waits for another thread's bind or unload to end.
constexpr long kBindingWaitMs = 2000;

constexpr const char* kBindingBusy =
    "another thread has been loading or unloading a proxy library for 2 s; not waiting longer, as it may "
    "be waiting for this thread (a library's load code that binds while another thread loads)";

// The address of `name` in `library`, or null when it does not export it.
// A missing name is not a failure, so nothing is thrown for it.
template <typename Function>
Function lookUp(Poco::SharedLibrary& library, const std::string& name) {
  if (!library.hasSymbol(name)) return nullptr;
  return reinterpret_cast<Function>(library.getSymbol(name));
}

ProxyEntryPoints resolveEntryPoints(Poco::SharedLibrary& library) {
  ProxyEntryPoints found;
  found.enableStorage = lookUp<proxy::EnableStorageFn>(library, proxy::kEnableStorageName);
  found.getFrames = lookUp<proxy::GetFramesFn>(library, proxy::kGetFramesName);
  found.destroyFramesPtr = lookUp<proxy::DestroyFramesPtrFn>(library, proxy::kDestroyFramesPtrName);
  found.clearFrames = lookUp<proxy::ClearFramesFn>(library, proxy::kClearFramesName);
  return found;
}

// Returns the loader's failure text, empty when the load succeeded.
std::string loadLibrary(Poco::SharedLibrary& library, const char* path) {
  try {
    // An empty path would give the loader the host program itself.
    if (*path == '\0') throw Poco::LibraryLoadException("empty path");
    // Local symbols: one proxy's names never bind another's, and nothing
    // keeps an unbound proxy mapped. Fails while a library is already held;
    // that one stays, and its names are looked up again.
    library.load(path, Poco::SharedLibrary::SHLIB_LOCAL);
    return std::string();
  } catch (const Poco::Exception& failure) {
    std::string text = failure.displayText();
    port::writeDiagnosticLine("Ostrelo proxy loading failure: " + text + "\n");
    return text;
  }
}

void unloadLibrary(Poco::SharedLibrary& library) {
  try {
    library.unload();
  } catch (const Poco::Exception& failure) {
    port::writeDiagnosticLine("Ostrelo unloading failure: " + failure.displayText() + "\n");
  }
}

}  // namespace

std::string FrameRecorder::notReadyReason(const char* libraryPath, const std::string& loadFailure) const {
  if (shutDownDone) return "the library is shutting down";
  if (libraryPath == nullptr) return "no proxy is bound, and no library path was given";
  if (insideLoadOrUnloadCode())
    return "called from a library's load or unload code, where no library is loaded";
  if (!proxyLoaded) return loadFailure;
  const std::string missing = proxyEntryPoints.missingNames();
  if (!loadFailure.empty()) {
    // The library held since an earlier call is incomplete, and the loader
    // holds one library at a time.
    return "an incomplete proxy is still held: " + proxyPath + " lacks " + missing +
           "; it stays loaded for the life of the process";
  }
  return proxyPath + " lacks " + missing;
}

// Under `lock`.
bool FrameRecorder::readyOrReason(const char* libraryPath, const std::string& loadFailure,
                                  std::string* reason) const {
  if (!proxyReady && reason != nullptr) *reason = notReadyReason(libraryPath, loadFailure);
  return proxyReady;
}

// Under `lock`; changes nothing that can fail.
void FrameRecorder::publish(LoadOutcome& outcome) {
  const bool wasLoaded = proxyLoaded;
  proxyLoaded = outcome.loaded;
  if (proxyLoaded && !wasLoaded) proxyPath.swap(outcome.path);
  proxyEntryPoints = outcome.entryPoints;
  proxyReady = proxyEntryPoints.complete();
  releaseWaitersIfForwarding();
}

// Under `bindingLock`.
bool FrameRecorder::bind(const char* libraryPath, std::string* reason) {
  Poco::SharedLibrary* library = nullptr;
  {
    Guard guard(lock);
    // Another binder may have come first.
    if (!loadWanted(libraryPath)) return readyOrReason(libraryPath, std::string(), reason);
    if (!proxyLibrary) proxyLibrary = std::make_unique<Poco::SharedLibrary>();
    library = proxyLibrary.get();
  }
  LoadOutcome outcome;
  outcome.path = libraryPath;
  {
    LoaderCall call(kInLoader);
    outcome.failure = loadLibrary(*library, libraryPath);
    outcome.loaded = library->isLoaded();
    if (outcome.loaded) outcome.entryPoints = resolveEntryPoints(*library);
  }
  Guard guard(lock);
  publish(outcome);
  return readyOrReason(libraryPath, outcome.failure, reason);
}

// Binds under `bindingLock`, once another thread's bind or unload is over;
// gives up after kBindingWaitMs (see the top). Holds no lock of velkor's.
bool FrameRecorder::bindWhenFree(const char* libraryPath, std::string* reason) {
  if (!bindingLock.tryLock(kBindingWaitMs)) return gaveUpWaiting(reason);
  const std::unique_lock<Poco::Mutex> binding(bindingLock, std::adopt_lock);
  return bind(libraryPath, reason);
}

// A bind that waited too long: the ready flag, when another thread has
// bound a proxy meanwhile; else false, as for a failed load, with the
// loading-failure line (written as load code is: a diagnostic handler that
// binds from there loads nothing).
bool FrameRecorder::gaveUpWaiting(std::string* reason) {
  {
    Guard guard(lock);
    if (proxyReady) return true;
  }
  const std::string failure = Poco::LibraryLoadException(kBindingBusy).displayText();
  {
    LoaderCall call(kInLoader);
    port::writeDiagnosticLine("Ostrelo proxy loading failure: " + failure + "\n");
  }
  if (reason != nullptr) *reason = failure;
  return false;
}

// A bind from inside a proxy entry point, where the client's call holds
// `lock` once: it is let go for the bind and taken again after it, on every
// way out, since the entry point goes on under it as it began.
bool FrameRecorder::rebindFromCallback(const char* libraryPath, std::string* reason) {
  lock.unlock();
  bool ready = false;
  try {
    ready = bindWhenFree(libraryPath, reason);
  } catch (...) {
    lock.lock();
    throw;
  }
  lock.lock();
  return ready;
}

// Under `lock`: whether initialize() is to load. Load and unload code
// never reaches the loader again.
bool FrameRecorder::loadWanted(const char* libraryPath) const {
  return !shutDownDone && !proxyReady && libraryPath != nullptr && !insideLoadOrUnloadCode();
}

bool FrameRecorder::initialize(bool forward, const char* libraryPath, std::string* reason) {
  bool loading = false;
  bool ready = false;
  {
    Guard guard(lock);
    if (!shutDownDone) {
      forwardToProxy = forward;
      releaseWaitersIfForwarding();
    }
    loading = loadWanted(libraryPath);
    if (!loading) ready = readyOrReason(libraryPath, std::string(), reason);
    forgetOwnExceptionsIfDone();
  }
  if (loading && insideProxyCode()) {
    ready = rebindFromCallback(libraryPath, reason);
  } else if (loading) {
    ready = bindWhenFree(libraryPath, reason);
  }
  // Releases nothing itself: only what earlier calls left.
  unloadReleasedLibraries();
  return ready;
}

// Under `lock`. The room in both lists is made first: if that fails (for
// memory), nothing has changed. The releasing thread claims the unload, so
// that no other thread's call takes it over (and with it `bindingLock`,
// which a bind would then find taken) before this call has tried.
void FrameRecorder::releaseBoundLibrary() {
  releasedLibraries.reserve(releasedLibraries.size() + 1);
  unloadClaims.reserve(unloadClaims.size() + 1);
  unloadClaims.push_back(LibraryKeeper{std::this_thread::get_id(), proxyLibrary.get(), nullptr});
  releasedLibraries.push_back(std::move(proxyLibrary));
  // What a client sees changes at once: no entry points, not ready; the
  // proxy's unload code finds the client operations local.
  proxyEntryPoints = ProxyEntryPoints{};
  proxyReady = false;
  proxyLoaded = false;
}

void FrameRecorder::unInitialize() {
  // Load and unload code never reaches the loader again: nothing happens.
  if (insideLoadOrUnloadCode()) return;
  clientCall([this] {
    // A library whose entry points are incomplete stays loaded; after the
    // shutdown, nothing changes.
    if (proxyReady && !shutDownDone) releaseBoundLibrary();
  });
}

void FrameRecorder::unloadReleasedLibraries() {
  // Left to the call around this one.
  if (insideProxyCode() || insideLoadOrUnloadCode()) return;
  for (;;) {
    {
      Guard guard(lock);
      const bool unloadable = !shutDownDone && !holdersLost &&
                              std::any_of(releasedLibraries.begin(), releasedLibraries.end(),
                                          [this](const std::unique_ptr<Poco::SharedLibrary>& released) {
                                            return mayUnload(released.get());
                                          });
      if (!unloadable) {
        dropOwnUnloadClaims();
        return;
      }
    }
    if (!bindingLock.tryLock()) {
      // Its holder unloads them once it lets go. What this thread claimed
      // is let go first, and then tried once more: the holder may have
      // looked before.
      Guard guard(lock);
      if (!dropOwnUnloadClaims()) return;
      continue;
    }
    {
      const std::unique_lock<Poco::Mutex> binding(bindingLock, std::adopt_lock);
      try {
        unloadUnheldLibraries();
      } catch (...) {
        // A cancellation: what is left is no longer this thread's.
        Guard guard(lock);
        dropOwnUnloadClaims();
        throw;
      }
    }
    // A library released meanwhile by a thread that found `bindingLock`
    // taken is this thread's to unload: look again.
  }
}

VELKOR_CATCHES_FORCED_UNWIND void FrameRecorder::unloadUnheldLibraries() {
  for (;;) {
    Poco::SharedLibrary* library = nullptr;
    {
      Guard guard(lock);
      if (shutDownDone || holdersLost) return;
      for (auto released = releasedLibraries.rbegin(); released != releasedLibraries.rend(); ++released) {
        if (mayUnload(released->get())) {
          library = released->get();
          break;
        }
      }
      // It stays in the list, and counts as loaded, until it is gone.
      if (library == nullptr) return;
    }
    bool stillLoaded = false;
    try {
      LoaderCall call(kInLoader);
      unloadLibrary(*library);
      stillLoaded = library->isLoaded();
    } catch (const port::ForcedUnwind&) {
      throw;
    } catch (...) {
      // A failure to report the failure is dropped: the library is unbound.
    }
    Guard guard(lock);
    for (auto released = releasedLibraries.begin(); released != releasedLibraries.end(); ++released) {
      if (released->get() != library) continue;
      // A library that would not go is held as an incomplete one is: for
      // the life of the process, or until the handle is free again.
      if (stillLoaded && !proxyLoaded) {
        proxyLibrary.swap(*released);
        proxyLoaded = true;
      }
      releasedLibraries.erase(released);
      break;
    }
  }
}

// Under `lock`, from the catch of a forwarding branch.
void FrameRecorder::noteExceptionFromProxy(const Poco::SharedLibrary* library) noexcept {
  const std::thread::id self = std::this_thread::get_id();
  // Threads that ended holding one keep nothing any more.
  exceptionHolders.erase(
      std::remove_if(exceptionHolders.begin(), exceptionHolders.end(),
                     [](const LibraryKeeper& holder) { return hasEnded(holder.presence); }),
      exceptionHolders.end());
  const bool noted = std::any_of(
      exceptionHolders.begin(), exceptionHolders.end(),
      [&](const LibraryKeeper& holder) { return holder.thread == self && holder.library == library; });
  if (noted) return;
  try {
    exceptionHolders.push_back(LibraryKeeper{self, library, currentThreadPresence()});
  } catch (...) {
    holdersLost = true;
  }
}

bool FrameRecorder::mayUnload(const Poco::SharedLibrary* library) const noexcept {
  if (heldByAnException(library)) return false;
  const std::thread::id self = std::this_thread::get_id();
  return std::none_of(unloadClaims.begin(), unloadClaims.end(), [library, self](const LibraryKeeper& claim) {
    return claim.library == library && claim.thread != self;
  });
}

bool FrameRecorder::dropOwnKeepers(std::vector<LibraryKeeper>& keepers) noexcept {
  const std::thread::id self = std::this_thread::get_id();
  const auto kept = std::remove_if(keepers.begin(), keepers.end(),
                                   [self](const LibraryKeeper& keeper) { return keeper.thread == self; });
  const bool dropped = kept != keepers.end();
  keepers.erase(kept, keepers.end());
  return dropped;
}

bool FrameRecorder::dropOwnUnloadClaims() noexcept {
  if (unloadClaims.empty() || insideProxyCode() || insideLoadOrUnloadCode()) return false;
  return dropOwnKeepers(unloadClaims);
}

bool FrameRecorder::heldByAnException(const Poco::SharedLibrary* library) const noexcept {
  return std::any_of(exceptionHolders.begin(), exceptionHolders.end(),
                     [library](const LibraryKeeper& holder) {
                       return holder.library == library && !hasEnded(holder.presence);
                     });
}

void FrameRecorder::forgetOtherThreadsAfterFork() noexcept {
  const std::thread::id self = std::this_thread::get_id();
  const auto other = [self](const LibraryKeeper& keeper) { return keeper.thread != self; };
  exceptionHolders.erase(std::remove_if(exceptionHolders.begin(), exceptionHolders.end(), other),
                         exceptionHolders.end());
  unloadClaims.erase(std::remove_if(unloadClaims.begin(), unloadClaims.end(), other), unloadClaims.end());
}

void FrameRecorder::forgetOwnExceptionsIfDone() noexcept {
  if (exceptionHolders.empty()) return;
  // An exception on its way, or being handled, may be one of them.
  if (std::uncaught_exceptions() > 0 || std::current_exception() != nullptr) return;
  dropOwnKeepers(exceptionHolders);
}

void FrameRecorder::finishAfterHandledFailure() {
  bool unload = false;
  {
    Guard guard(lock);
    forgetOwnExceptionsIfDone();
    unload = unloadPending();
  }
  if (unload) unloadReleasedLibraries();
}

}  // namespace velkor

bool Velkor_Initialize(bool forward, const char* libraryPath) {
  return velkor::instance().initialize(forward, libraryPath);
}

void Velkor_UnInitialize() { velkor::instance().unInitialize(); }
