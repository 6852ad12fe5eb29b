// Binding and releasing the proxy library, and their exported wrappers.
#include <Poco/Exception.h>

#include <string>

#include "port/debug_output.h"
#include "recorder/frame_recorder.h"

namespace velkor {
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
  proxyEntryPoints.enableStorage = lookUp<proxy::EnableStorageFn>(proxyLibrary, proxy::kEnableStorageName);
  proxyEntryPoints.getFrames = lookUp<proxy::GetFramesFn>(proxyLibrary, proxy::kGetFramesName);
  proxyEntryPoints.destroyFramesPtr =
      lookUp<proxy::DestroyFramesPtrFn>(proxyLibrary, proxy::kDestroyFramesPtrName);
  proxyEntryPoints.clearFrames = lookUp<proxy::ClearFramesFn>(proxyLibrary, proxy::kClearFramesName);
  proxyReady = proxyEntryPoints.complete();
}

bool FrameRecorder::initialize(bool forward, const char* libraryPath) {
  Guard guard(lock);
  forwardToProxy = forward;
  if (proxyReady || libraryPath == nullptr) return proxyReady;
  try {
    // Fails while a library is already held; that one stays, and its names
    // are looked up again below.
    proxyLibrary.load(libraryPath);
  } catch (const Poco::Exception& failure) {
    port::writeDebugLine("Ostrelo proxy loading failure: " + failure.displayText() + "\n");
  }
  if (proxyLibrary.isLoaded()) resolveEntryPoints();
  return proxyReady;
}

void FrameRecorder::unInitialize() {
  Guard guard(lock);
  // A library whose entry points are incomplete stays loaded.
  if (!proxyReady) return;
  try {
    proxyLibrary.unload();
  } catch (const Poco::Exception& failure) {
    port::writeDebugLine("Ostrelo unloading failure: " + failure.displayText() + "\n");
  }
  proxyEntryPoints = ProxyEntryPoints{};
  proxyReady = false;
}

}  // namespace velkor

bool Velkor_Initialize(bool forward, const char* libraryPath) {
  return velkor::instance().initialize(forward, libraryPath);
}

void Velkor_UnInitialize() { velkor::instance().unInitialize(); }
