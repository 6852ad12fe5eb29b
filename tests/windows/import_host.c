// SPDX-License-Identifier: MIT
// A C host linked against velkor.dll's import library: the C functions as
// velkor.h declares them.
#include "c_host_scenario.h"

int main(void) {
  const CFunctions velkor = {
      store,
      velkor_get_status,
      velkor_enable_storage,
      velkor_get_frames,
      velkor_take_frames,
      velkor_free_frames,
      velkor_clear_frames,
      velkor_initialize,
      velkor_uninitialize,
      velkor_version,
      velkor_last_error,
      velkor_store,
      velkor_wait_frames,
      velkor_set_diagnostic_handler,
  };
  return run_c_host_scenario(&velkor, "import host");
}
