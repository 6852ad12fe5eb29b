// Load and unload notifications: the library does nothing on either; the
// recorder is created by the first call that needs it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
