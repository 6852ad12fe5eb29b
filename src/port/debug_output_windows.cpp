// SPDX-License-Identifier: MIT
#include <windows.h>

#include "port/debug_output.h"

namespace velkor {
namespace port {

void writeDebugLine(const std::string& line) { OutputDebugStringA(line.c_str()); }

}  // namespace port
}  // namespace velkor
