// SPDX-License-Identifier: MIT
// The platform's debug output, for the library's diagnostic lines.
#ifndef VELKOR_SRC_PORT_DEBUG_OUTPUT_H_
#define VELKOR_SRC_PORT_DEBUG_OUTPUT_H_

#include <string>

namespace velkor {
namespace port {

// Writes one whole line (ending in "\n") to the debug output:
// OutputDebugStringA on Windows, standard error elsewhere, in one piece so
// that lines from several threads never interleave.
void writeDebugLine(const std::string& line);

}  // namespace port
}  // namespace velkor

#endif  // VELKOR_SRC_PORT_DEBUG_OUTPUT_H_
