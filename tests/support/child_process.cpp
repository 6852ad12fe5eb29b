// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <algorithm>
#include <iterator>

namespace velkor_test {

// Starts up to `parallel` children, then waits for each in start order before the next batch
// begins, which keeps the outcomes in that order. With 10 runs and 4 at once, the batches are 4, 4
// and 2.
std::vector<ChildOutcome> runMany(const std::string& program, const std::vector<std::string>& arguments,
                                  int runs, int parallel) {
  std::vector<ChildOutcome> outcomes;
  for (int first = 0; first < runs; first += parallel) {
    std::vector<ChildHandle> batch;
    for (int i = first; i < runs && i < first + parallel; ++i)
      batch.push_back(startChild(program, arguments));
    std::transform(batch.begin(), batch.end(), std::back_inserter(outcomes),
                   [](ChildHandle child) { return waitForChild(child); });
  }
  return outcomes;
}

}  // namespace velkor_test
