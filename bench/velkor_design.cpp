// SPDX-License-Identifier: MIT
#include "velkor_design.h"

#include "velkor.h"

namespace velkor_bench {
namespace {

// store() through velkor_store(), the checked store of the C face.
void checkedStore(std::int32_t kind, std::int32_t code, const char* data, std::int16_t length) {
  velkor_store(kind, code, data, static_cast<std::size_t>(length));
}

}  // namespace

const Design& velkorDesign() {
  static const Design design{
      "velkor", ::store, Velkor_enableStorage, Velkor_getFrames, Velkor_clearFrames, Velkor_takeFrames, true};
  return design;
}

// The threaded cases and the set-up store through the wrapper; the
// single-threaded store cases call velkor_store() itself.
const Design& velkorCheckedStoreDesign() {
  static const Design design{
      "velkor_store",    checkedStore, Velkor_enableStorage, Velkor_getFrames, Velkor_clearFrames,
      Velkor_takeFrames, true,         velkor_store};
  return design;
}

}  // namespace velkor_bench
