// Load and unload notifications: the library does nothing on either; the
// recorder is created by the first call that needs it. C linkage, so that
// the C runtime's DLL start-up calls this one and not its own default.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
