// Binding and releasing the proxy library, and their exported wrappers.
#include <Poco/Exception.h>

#include <memory>
#include <string>
#include <utility>

#include "port/debug_output.h"
#include "recorder/frame_recorder.h"

namespace velkor {

// Marks a load or unload as running on the thread that holds the lock. The
// loader holds a lock of its own, which is not recursive, across a library's
// load and unload code; a Velkor_Initialize or Velkor_UnInitialize from that
// code must not reach the loader again.
class FrameRecorder::LoaderBusy {
 public:
  explicit LoaderBusy(FrameRecorder& recorder) : recorder_(recorder) { recorder_.loaderBusy = true; }
  ~LoaderBusy() { recorder_.loaderBusy = false; }
  LoaderBusy(const LoaderBusy&) = delete;
  LoaderBusy& operator=(const LoaderBusy&) = delete;

 private:
  FrameRecorder& recorder_;
};

namespace {

// The address of `name` in `library`, or null when it does not export it.
// A missing name is not a failure, so nothing is thrown for it.
template <typename Function>
Function lookUp(Poco::SharedLibrary& library, const std::string& name) {
  if (!library.hasSymbol(name)) return nullptr;
  return reinterpret_cast<Function>(library.getSymbol(name));
}

}  // namespace

void FrameRecorder::resolveEntryPoints() {
  Poco::SharedLibrary& library = *proxyLibrary;
  proxyEntryPoints.enableStorage = lookUp<proxy::EnableStorageFn>(library, proxy::kEnableStorageName);
  proxyEntryPoints.getFrames = lookUp<proxy::GetFramesFn>(library, proxy::kGetFramesName);
  proxyEntryPoints.destroyFramesPtr =
      lookUp<proxy::DestroyFramesPtrFn>(library, proxy::kDestroyFramesPtrName);
  proxyEntryPoints.clearFrames = lookUp<proxy::ClearFramesFn>(library, proxy::kClearFramesName);
  proxyReady = proxyEntryPoints.complete();
}

std::string FrameRecorder::loadLibrary(const char* path) {
  LoaderBusy busy(*this);
  try {
    // An empty path would give the loader the host program itself.
    if (*path == '\0') throw Poco::LibraryLoadException("empty path");
    // Fails while a library is already held; that one stays, and its names
    // are looked up again by the caller.
    proxyLibrary->load(path);
    return std::string();
  } catch (const Poco::Exception& failure) {
    std::string text = failure.displayText();
    port::writeDebugLine("Ostrelo proxy loading failure: " + text + "\n");
    return text;
  }
}

std::string FrameRecorder::notReadyReason(const char* libraryPath, const std::string& loadFailure) const {
  if (shutDownDone) return "the library is shutting down";
  if (libraryPath == nullptr) return "no proxy is bound, and no library path was given";
  if (loaderBusy) return "called from a proxy's load or unload code, where no library is loaded";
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

void FrameRecorder::unloadLibrary(Poco::SharedLibrary& library) {
  LoaderBusy busy(*this);
  try {
    library.unload();
  } catch (const Poco::Exception& failure) {
    port::writeDebugLine("Ostrelo unloading failure: " + failure.displayText() + "\n");
  }
}

void FrameRecorder::unloadReleasedLibraries() noexcept {
  while (!releasedLibraries.empty() && !shutDownDone) {
    std::unique_ptr<Poco::SharedLibrary> library = std::move(releasedLibraries.back());
    releasedLibraries.pop_back();
    try {
      unloadLibrary(*library);
    } catch (...) {
      // Runs as an entry point returns, possibly while an exception unwinds:
      // a failure to report the failure is dropped.
    }
  }
}

bool FrameRecorder::initialize(bool forward, const char* libraryPath, std::string* reason) {
  Guard guard(lock);
  std::string loadFailure;
  if (!shutDownDone) {
    forwardToProxy = forward;
    if (!proxyReady && libraryPath != nullptr && !loaderBusy) {
      if (!proxyLibrary) proxyLibrary = std::make_unique<Poco::SharedLibrary>();
      loadFailure = loadLibrary(libraryPath);
      const bool wasLoaded = proxyLoaded;
      proxyLoaded = proxyLibrary->isLoaded();
      if (proxyLoaded && !wasLoaded) proxyPath = libraryPath;
      if (proxyLoaded) resolveEntryPoints();
    }
  }
  // From now on a read hands out the proxy's frames, not the ones waited for.
  if (forwarding()) waiters.releaseAll();
  if (!proxyReady && reason != nullptr) *reason = notReadyReason(libraryPath, loadFailure);
  return proxyReady;
}

void FrameRecorder::unInitialize() {
  Guard guard(lock);
  // A library whose entry points are incomplete stays loaded.
  if (!proxyReady || loaderBusy) return;
  if (proxyCallDepth > 0) {
    // Inside an entry point: released now, unloaded when the outermost
    // entry point returns (ProxyCall).
    releasedLibraries.push_back(std::move(proxyLibrary));
    proxyLoaded = false;
  }
  // What a client sees changes at once: no entry points, not ready. Cleared
  // before the unload, so the proxy's unload code finds the client
  // operations local.
  proxyEntryPoints = ProxyEntryPoints{};
  proxyReady = false;
  if (proxyLoaded) {
    unloadLibrary(*proxyLibrary);
    proxyLoaded = proxyLibrary->isLoaded();
  }
  if (proxyCallDepth == 0) unloadReleasedLibraries();
}

}  // namespace velkor

bool Velkor_Initialize(bool forward, const char* libraryPath) {
  return velkor::instance().initialize(forward, libraryPath);
}

void Velkor_UnInitialize() { velkor::instance().unInitialize(); }
