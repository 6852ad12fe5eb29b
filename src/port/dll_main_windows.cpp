// SPDX-License-Identifier: MIT
// Load and unload notifications. The recorder is created by the first call
// that needs it; at process exit (a detach with a non-null reserved pointer,
// not a FreeLibrary) the shutdown is told that the other threads are gone.
// The C runtime's DLL start-up calls this DllMain (C linkage, so not its own
// default) and only after it destroys the library's statics.
#include <windows.h>

#include "port/process_exit.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) velkor::port::noteProcessExit();
  return TRUE;
}
