// SPDX-License-Identifier: MIT
// Whether the process is exiting, as opposed to the library being unloaded.
// Set on Windows by DllMain (DLL_PROCESS_DETACH with a non-null reserved
// pointer), which runs before the C runtime destroys the library's statics;
// the other threads have been ended by then, perhaps while holding a lock.
// Never set elsewhere: there the other threads run on while a process exits.
#ifndef VELKOR_SRC_PORT_PROCESS_EXIT_H_
#define VELKOR_SRC_PORT_PROCESS_EXIT_H_

namespace velkor {
namespace port {

void noteProcessExit() noexcept;
bool processExiting() noexcept;

}  // namespace port
}  // namespace velkor

#endif  // VELKOR_SRC_PORT_PROCESS_EXIT_H_
