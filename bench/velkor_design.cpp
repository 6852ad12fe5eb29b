// SPDX-License-Identifier: MIT
#include "velkor_design.h"

#include "velkor.h"

namespace velkor_bench {
namespace {

// Each velkor design switches recording with its own policy: the store
// takes it at once when empty, else at the next emptying.
void enableKeepingFirst(bool enable) {
  velkor_set_retention(VELKOR_DEFAULT_CAPACITY, VELKOR_KEEP_FIRST);
  Velkor_enableStorage(enable);
}
void enableKeepingLatest(bool enable) {
  velkor_set_retention(VELKOR_DEFAULT_CAPACITY, VELKOR_KEEP_LATEST);
  Velkor_enableStorage(enable);
}

// store() through velkor_store(), the checked store of the C face.
void checkedStore(std::int32_t kind, std::int32_t code, const char* data, std::int16_t length) {
  velkor_store(kind, code, data, static_cast<std::size_t>(length));
}

}  // namespace

const Design& velkorDesign() {
  static const Design design{
      "velkor", ::store, enableKeepingFirst, Velkor_getFrames, Velkor_clearFrames, Velkor_takeFrames, true};
  return design;
}

const Design& velkorKeepLatestDesign() {
  static const Design design{
      "velkor_latest",   ::store, enableKeepingLatest, Velkor_getFrames, Velkor_clearFrames,
      Velkor_takeFrames, true};
  return design;
}

// The threaded cases and the set-up store through the wrapper; the
// single-threaded store cases call velkor_store() itself.
const Design& velkorCheckedStoreDesign() {
  static const Design design{
      "velkor_store",    checkedStore, enableKeepingFirst, Velkor_getFrames, Velkor_clearFrames,
      Velkor_takeFrames, true,         velkor_store};
  return design;
}

}  // namespace velkor_bench
