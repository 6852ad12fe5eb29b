// SPDX-License-Identifier: MIT
// A proxy library for the tests, controlled through test_proxy_control().
// Built twice: complete, and without _COM_Velkor_clearFrames
// (TEST_PROXY_WITHOUT_CLEAR) to stand for an incomplete proxy.
#include <cstring>
#include <stdexcept>

#include "test_proxy_control.h"
#include "velkor_proxy.h"

namespace {

TestProxyControl control;
char** lastList = nullptr;

// The proxy's own exception type: its vtable, what() and destructor live in
// this library.
class ProxyFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ProxyFailure(const ProxyFailure&) = default;
  ProxyFailure& operator=(const ProxyFailure&) = default;
  ~ProxyFailure() override;
  const char* what() const noexcept override {
    if (control.onWhat) control.onWhat();
    return std::runtime_error::what();
  }
};

ProxyFailure::~ProxyFailure() = default;

void notify(const char* entryPoint) {
  if (control.onCall) control.onCall(entryPoint);
}

char* copyOf(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

VELKOR_PROXY_EXPORT TestProxyControl* test_proxy_control() { return &control; }

VELKOR_PROXY_EXPORT void _COM_Velkor_enableStorage(bool enable) {
  notify("enableStorage");
  ++control.enableCalls;
  control.lastEnable = enable;
}

VELKOR_PROXY_EXPORT void _COM_Velkor_getFrames(char*** list, int32_t* count) {
  notify("getFrames");
  ++control.getFramesCalls;
  if (control.throwFromGetFrames) throw ProxyFailure("proxy getFrames failed");
  *count = control.overrideCount ? control.reportedCount : static_cast<int32_t>(control.entries.size());
  if (control.returnNullList) {
    *list = nullptr;
    return;
  }
  char** array = new char*[control.entries.size() + 1]();
  for (std::size_t i = 0; i < control.entries.size(); ++i) {
    if (!control.entries[i].isNull) array[i] = copyOf(control.entries[i].text);
  }
  lastList = array;
  ++control.liveLists;
  *list = array;
}

VELKOR_PROXY_EXPORT void _COM_Velkor_DestroyFramesPtr(char*** list, int32_t count) {
  notify("DestroyFramesPtr");
  ++control.destroyCalls;
  control.lastDestroyCount = count;
  control.destroyGotOwnList = list != nullptr && *list == lastList;
  if (list == nullptr || *list == nullptr) return;
  // The array always holds entries.size() slots, whatever count was reported.
  char** array = *list;
  for (std::size_t i = 0; i < control.entries.size(); ++i) delete[] array[i];
  delete[] array;
  *list = nullptr;
  --control.liveLists;
}

#ifndef TEST_PROXY_WITHOUT_CLEAR
VELKOR_PROXY_EXPORT void _COM_Velkor_clearFrames() {
  notify("clearFrames");
  ++control.clearCalls;
}
#endif
