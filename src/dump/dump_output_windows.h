// SPDX-License-Identifier: MIT
// Writing a dump to a Windows HANDLE, with WriteFile alone.
#ifndef VELKOR_SRC_DUMP_DUMP_OUTPUT_WINDOWS_H_
#define VELKOR_SRC_DUMP_DUMP_OUTPUT_WINDOWS_H_

#include <cstddef>

#include "dump/dump_writer.h"

namespace velkor {

// Writes all `size` bytes, or returns false with GetLastError() kept.
bool writeAllToHandle(void* handle, const unsigned char* bytes, std::size_t size) noexcept;

// writeDump() into the handle.
int writeDumpToHandle(void* handle, DumpCause cause) noexcept;

}  // namespace velkor

#endif  // VELKOR_SRC_DUMP_DUMP_OUTPUT_WINDOWS_H_
