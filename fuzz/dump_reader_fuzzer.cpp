// SPDX-License-Identifier: MIT
// The dump reader (tools/velkor-dump) on any bytes: it must answer, never
// crash or read out of bounds, and its answer must hold together: a
// complete dump has its counts and no problem, any other has a problem. The
// three printers then run on what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "dump_print.h"
#include "dump_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dump_reader::Dump dump = dump_reader::readDump(data, size);
  const bool complete = dump.ending == dump_reader::Ending::kComplete;
  if (complete != dump.problem.empty()) std::abort();
  if (complete && (!dump.has_header || !dump.has_counts || dump.counts.frames != dump.frames.size()))
    std::abort();
  if (!dump.has_header && !dump.frames.empty()) std::abort();
  std::ostringstream out;
  std::vector<dump_reader::NamedDump> files{{"fuzz", std::move(dump)}};
  dump_reader::printText(out, files[0]);
  dump_reader::printJsonLines(out, files[0]);
  dump_reader::printChromeTrace(out, files);
  return 0;
}
