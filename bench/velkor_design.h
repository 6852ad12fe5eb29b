// SPDX-License-Identifier: MIT
// The library under test, seen through its exported functions.
#ifndef VELKOR_BENCH_VELKOR_DESIGN_H_
#define VELKOR_BENCH_VELKOR_DESIGN_H_

#include "designs/design.h"

namespace velkor_bench {

const Design& velkorDesign();
// The same library, storing through velkor_store() instead of store().
const Design& velkorCheckedStoreDesign();
// The same library keeping the latest frames (VELKOR_KEEP_LATEST).
const Design& velkorKeepLatestDesign();

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_VELKOR_DESIGN_H_
