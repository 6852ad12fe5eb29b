// SPDX-License-Identifier: MIT
// A host that crashes inside a call to velkor: its diagnostic handler,
// which velkor calls while it reports a failed bind, dereferences a null
// pointer. The package check reads the backtrace of the crash (live and
// from the core) to see velkor's own frames between the handler and main.
#include <stdio.h>
#include <velkor.h>

static void crash_in_handler(const char* line, void* context) {
  (void)line;
  volatile int* nowhere = (volatile int*)context;
  *nowhere = 1;
}

int main(void) {
  velkor_set_diagnostic_handler(crash_in_handler, NULL);
  velkor_initialize(true, "/nonexistent/velkor-crash-host-proxy.so");
  puts("crash_host: velkor did not call the diagnostic handler");
  return 1;
}
