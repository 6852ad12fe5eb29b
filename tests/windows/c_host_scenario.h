// SPDX-License-Identifier: MIT
// What the two C hosts of velkor.dll do with it: record, take and read
// frames through the C functions, reached through this table. Each host
// fills the table its own way (the import library, or GetProcAddress).
#ifndef VELKOR_TESTS_WINDOWS_C_HOST_SCENARIO_H_
#define VELKOR_TESTS_WINDOWS_C_HOST_SCENARIO_H_

#include "velkor.h"

typedef struct CFunctions {
  void (*store)(int32_t kind, int32_t code, const char* data, int16_t length);
  void (*get_status)(VelkorStatus* status);
  int (*enable_storage)(bool enable);
  VelkorFrames* (*get_frames)(void);
  VelkorFrames* (*take_frames)(uint64_t* dropped);
  void (*free_frames)(VelkorFrames* frames);
  int (*clear_frames)(void);
  bool (*initialize)(bool forward, const char* library_path);
  void (*uninitialize)(void);
  const char* (*version)(void);
  const char* (*last_error)(void);
  int (*checked_store)(int32_t kind, int32_t code, const char* data, size_t length);
  bool (*wait_frames)(uint32_t minimum, uint32_t timeout_ms);
  void (*set_diagnostic_handler)(void (*handler)(const char* line, void* context), void* context);
} CFunctions;

// Runs the scenario, printing each failed check; returns the process's exit
// code (0 when every check held).
int run_c_host_scenario(const CFunctions* velkor, const char* host);

#endif  // VELKOR_TESTS_WINDOWS_C_HOST_SCENARIO_H_
