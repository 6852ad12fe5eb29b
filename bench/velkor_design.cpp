#include "velkor_design.h"

#include "velkor.h"

namespace velkor_bench {

const Design& velkorDesign() {
  static const Design design{
      "velkor", ::store, Velkor_enableStorage, Velkor_getFrames, Velkor_clearFrames, Velkor_takeFrames, true};
  return design;
}

}  // namespace velkor_bench
