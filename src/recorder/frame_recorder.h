// FrameRecorder: the one process-wide record of the library's state.
#ifndef VELKOR_SRC_RECORDER_FRAME_RECORDER_H_
#define VELKOR_SRC_RECORDER_FRAME_RECORDER_H_

#include <Poco/Mutex.h>
#include <Poco/SharedLibrary.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "proxy/proxy_entry_points.h"
#include "velkor.h"

namespace velkor {

using Guard = Poco::ScopedLock<Poco::Mutex>;

// Every field is read and written only while `lock` is held. The member
// functions take the lock themselves (it is recursive), so each exported
// function is one call on instance().
//
// Fields are declared in this order on purpose: at unload the static
// recorder is destroyed in reverse, proxyLibrary first (the handle object
// only; it unloads nothing), then lock, then frames.
class FrameRecorder {
 public:
  static constexpr std::uint32_t kCapacity = 10000;

  FrameRecorder();
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  // Client operations (recorder/client_operations.cpp).
  void enableStorage(bool enable);
  void getFrames(FrameList& out);
  void clearFrames();

  // Intake (recorder/intake.cpp). The first is the short lock that store()
  // takes before copying anything: true when a frame offered now would be
  // kept. acceptFrame() copies the frame text and appends it after testing
  // again under the lock.
  bool admitsFrames();
  void acceptFrame(const char* data, std::size_t length);

  // Proxy binding (proxy/proxy_binding.cpp).
  bool initialize(bool forward, const char* libraryPath);
  void unInitialize();

 private:
  bool forwarding() const { return forwardToProxy && proxyReady; }
  bool refusesFrame();

  // Forwarding branches of the client operations (proxy/forwarding.cpp),
  // called under `lock` only when forwarding() holds.
  void forwardEnableStorage(bool enable);
  void forwardGetFrames();
  void forwardClearFrames();

  void resolveEntryPoints();

  bool storageEnabled = false;
  bool forwardToProxy = false;
  bool overflowed = false;
  bool proxyReady = false;
  const std::uint32_t capacity = kCapacity;
  FrameList frames;
  Poco::Mutex lock;
  Poco::SharedLibrary proxyLibrary;
  ProxyEntryPoints proxyEntryPoints;
};

// The recorder once it exists, else null; set by createRecorder().
extern std::atomic<FrameRecorder*> createdRecorder;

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
