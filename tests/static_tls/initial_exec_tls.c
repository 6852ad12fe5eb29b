// SPDX-License-Identifier: MIT
// A library with 1 KiB of initial-exec TLS, as some libraries have: the
// loader must find room for it in the static TLS block when it is loaded
// with dlopen.
#define BLOCK_BYTES 1024

static __thread char block[BLOCK_BYTES] __attribute__((tls_model("initial-exec")));

__attribute__((visibility("default"))) int initial_exec_tls_touch(int value) {
  for (int i = 0; i < BLOCK_BYTES; ++i) block[i] = (char)(value + i);
  int sum = 0;
  for (int i = 0; i < BLOCK_BYTES; ++i) sum += block[i];
  return sum;
}
