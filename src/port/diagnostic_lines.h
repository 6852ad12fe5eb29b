// SPDX-License-Identifier: MIT
// Where the library's diagnostic lines go: to the handler that the host set
// with velkor_set_diagnostic_handler(), or else to the platform's debug
// output (port/debug_output.h).
#ifndef VELKOR_SRC_PORT_DIAGNOSTIC_LINES_H_
#define VELKOR_SRC_PORT_DIAGNOSTIC_LINES_H_

#include <string>

namespace velkor {
namespace port {

// Hands one whole line (ending in "\n") to the handler, on the calling
// thread, or writes it to the debug output when none is set. An exception
// from the handler is dropped; a thread's cancellation passes.
void writeDiagnosticLine(const std::string& line);

}  // namespace port
}  // namespace velkor

#endif  // VELKOR_SRC_PORT_DIAGNOSTIC_LINES_H_
