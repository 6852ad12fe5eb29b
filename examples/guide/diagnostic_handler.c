// SPDX-License-Identifier: MIT
// A host that puts velkor's diagnostic lines into its own log instead of the
// debug output (standard error on Linux, OutputDebugStringA on Windows).
#include <stdio.h>

#include "velkor.h"

// Called on the thread whose bind failed; `line` ends in "\n".
static void log_line(const char* line, void* context) {
  FILE* log = (FILE*)context;
  fprintf(log, "[velkor] %s", line);
}

int main(void) {
  velkor_set_diagnostic_handler(log_line, stdout);
  if (!velkor_initialize(true, "/no/such/proxy.so"))  // writes "[velkor] Ostrelo proxy loading failure: ..."
    printf("no proxy bound: %s\n", velkor_last_error());
  velkor_set_diagnostic_handler(NULL, NULL);  // back to the debug output
  return 0;
}
