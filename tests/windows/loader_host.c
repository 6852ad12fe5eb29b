// SPDX-License-Identifier: MIT
// A C host that loads velkor.dll at run time with LoadLibraryA and finds
// every C function with GetProcAddress by its plain, undecorated name.
// Usage: velkor_loader_host PATH_TO_VELKOR_DLL
#include <stdio.h>
#include <windows.h>

#include "c_host_scenario.h"

// Looks up the library's C functions by name into an array of generic pointers, casts each slot to
// its real signature in a CFunctions table, and runs the shared scenario through that table.
// Names, slots and casts are tied together only by index. The exit code is 2 for wrong usage, 1
// for a failed load or lookup, and otherwise the scenario's result.
typedef void (*AnyFunction)(void);

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s VELKOR_DLL\n", argv[0]);
    return 2;
  }
  HMODULE library = LoadLibraryA(argv[1]);
  if (library == NULL) {
    fprintf(stderr, "LoadLibraryA(%s) failed: error %lu\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  // Moving a name shifts the slots read below: "velkor_store" is at index 11 and has to reach
  // checked_store, while "store" at 0 fills store.
  static const char* const kNames[] = {
      "store",
      "velkor_get_status",
      "velkor_enable_storage",
      "velkor_get_frames",
      "velkor_take_frames",
      "velkor_free_frames",
      "velkor_clear_frames",
      "velkor_initialize",
      "velkor_uninitialize",
      "velkor_version",
      "velkor_last_error",
      "velkor_store",
      "velkor_wait_frames",
      "velkor_set_diagnostic_handler",
  };
  enum { kCount = sizeof kNames / sizeof kNames[0] };
  AnyFunction found[kCount];
  // Counted instead of stopping at the first, so one run reports every absent name.
  int missing = 0;
  for (int i = 0; i < kCount; ++i) {
    // Through void (*)(void), which converts to any function pointer type.
    found[i] = (AnyFunction)GetProcAddress(library, kNames[i]);
    if (found[i] == NULL) {
      fprintf(stderr, "GetProcAddress: no %s in %s\n", kNames[i], argv[1]);
      ++missing;
    }
  }
  if (missing > 0) return 1;

  // In the order of kNames.
  CFunctions velkor;
  // The compiler can't check these casts against the library: a wrong signature still builds, and
  // calling through it is undefined. The table starts uninitialized, so a new field needs its own
  // assignment here.
  velkor.store = (void (*)(int32_t, int32_t, const char*, int16_t))found[0];
  velkor.get_status = (void (*)(VelkorStatus*))found[1];
  velkor.enable_storage = (int (*)(bool))found[2];
  velkor.get_frames = (VelkorFrames * (*)(void)) found[3];
  velkor.take_frames = (VelkorFrames * (*)(uint64_t*)) found[4];
  velkor.free_frames = (void (*)(VelkorFrames*))found[5];
  velkor.clear_frames = (int (*)(void))found[6];
  velkor.initialize = (bool (*)(bool, const char*))found[7];
  velkor.uninitialize = (void (*)(void))found[8];
  velkor.version = (const char* (*)(void))found[9];
  velkor.last_error = (const char* (*)(void))found[10];
  velkor.checked_store = (int (*)(int32_t, int32_t, const char*, size_t))found[11];
  velkor.wait_frames = (bool (*)(uint32_t, uint32_t))found[12];
  velkor.set_diagnostic_handler = (void (*)(void (*)(const char*, void*), void*))found[13];
  const int status = run_c_host_scenario(&velkor, "loader host");
  // Only after the scenario has returned, as the table's pointers lead into the library.
  FreeLibrary(library);
  return status;
}
