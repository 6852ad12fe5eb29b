// SPDX-License-Identifier: MIT
// The diagnostic handler and the delivery of each line to it.
//
// The handler and its context are read together under `mutex` and called
// outside it, so a handler may call the library (and set another handler)
// without waiting on itself. A setter waits until no line is being handed
// to a handler on another thread, so that once it returns the old handler
// is never called again and its context may go; called from inside a
// handler it cannot wait for itself, and returns at once. Lines are rare
// (a failed load or unload), so the wait polls.
#include "port/diagnostic_lines.h"

#include <mutex>
#include <thread>

#include "port/debug_output.h"
#include "port/forced_unwind.h"
#include "velkor.h"

namespace velkor {
namespace port {
namespace {

using Handler = void (*)(const char* line, void* context);

// Plain data with a constant initializer: usable at any time, also while
// the process exits (std::mutex has a trivial destructor with glibc and
// MinGW's winpthreads).
struct DiagnosticSink {
  std::mutex mutex;
  Handler handler = nullptr;
  void* context = nullptr;
  unsigned delivering = 0;  // lines being handed to a handler now
};
DiagnosticSink sink;

thread_local bool insideHandler = false;

// Marks one delivery for its whole length, also when the handler's thread
// is cancelled inside it.
class Delivery {
 public:
  Delivery() noexcept { insideHandler = true; }
  ~Delivery() {
    insideHandler = false;
    const std::lock_guard<std::mutex> guard(sink.mutex);
    --sink.delivering;
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
};

}  // namespace

VELKOR_CATCHES_FORCED_UNWIND void writeDiagnosticLine(const std::string& line) {
  Handler handler = nullptr;
  void* context = nullptr;
  {
    const std::lock_guard<std::mutex> guard(sink.mutex);
    handler = sink.handler;
    context = sink.context;
    if (handler != nullptr) ++sink.delivering;
  }
  if (handler == nullptr) {
    writeDebugLine(line);
    return;
  }
  const Delivery delivery;
  try {
    handler(line.c_str(), context);
  } catch (const ForcedUnwind&) {
    throw;
  } catch (...) {
    // A handler that throws loses its line; the library's call goes on.
  }
}

}  // namespace port
}  // namespace velkor

extern "C" void velkor_set_diagnostic_handler(void (*handler)(const char* line, void* context),
                                              void* context) {
  using velkor::port::sink;
  {
    const std::lock_guard<std::mutex> guard(sink.mutex);
    sink.handler = handler;
    sink.context = handler != nullptr ? context : nullptr;
  }
  if (velkor::port::insideHandler) return;
  for (;;) {
    {
      const std::lock_guard<std::mutex> guard(sink.mutex);
      if (sink.delivering == 0) return;
    }
    std::this_thread::yield();
  }
}
