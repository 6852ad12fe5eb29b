// SPDX-License-Identifier: MIT
// The C-callable controls of the test proxy, built on test_proxy_control().
#include "test_proxy_c_controls.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "test_proxy_control.h"

namespace {

TestProxyControl& control() { return *test_proxy_control(); }

}  // namespace

void test_proxy_reset() {
  TestProxyControl& proxy = control();
  // The fresh block also clears onCall and onWhat and sets every count to 0. Call it with no list
  // outstanding: DestroyFramesPtr frees as many strings as `entries` holds at that moment, and
  // would take liveLists from 0 to -1.
  proxy = TestProxyControl{};
}

void test_proxy_add_entry(const char* text) {
  TestProxyControl::Entry entry;
  if (text == nullptr) {
    entry.isNull = true;
  } else {
    entry.text = text;
  }
  control().entries.push_back(entry);
}

void test_proxy_throw_from(const char* entry_point) {
  if (entry_point == nullptr || *entry_point == '\0') {
    // There is one onCall slot, so this also removes a hook that a test set directly.
    control().onCall = nullptr;
    return;
  }
  const std::string name = entry_point;
  // The hook keeps its own copy of the name. It runs before the entry point raises its counter, so
  // a call that throws here is not counted.
  control().onCall = [name](const char* called) {
    if (name == called) throw std::runtime_error("test proxy: " + name + " failed");
  };
}

int32_t test_proxy_count(const char* name) {
  const TestProxyControl& proxy = control();
  struct Counter {
    const char* name;
    int value;
  };
  const Counter counters[] = {{"enableStorage", proxy.enableCalls},
                              {"getFrames", proxy.getFramesCalls},
                              {"DestroyFramesPtr", proxy.destroyCalls},
                              {"clearFrames", proxy.clearCalls},
                              {"liveLists", proxy.liveLists}};
  for (const Counter& counter : counters) {
    if (name != nullptr && std::strcmp(name, counter.name) == 0) return counter.value;
  }
  return -1;
}
