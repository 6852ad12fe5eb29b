// SPDX-License-Identifier: MIT
// velkor_dump(): a dump to a file descriptor.
#include "dump/dump_format.h"
#include "dump/dump_output.h"
#include "velkor_dump.h"

extern "C" int velkor_dump(int fd) {
  return velkor::writeDumpTo(velkor::FdTarget{fd, nullptr},
                             velkor::DumpCause{velkor::dump_format::kCauseCall, 0});
}
