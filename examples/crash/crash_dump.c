// SPDX-License-Identifier: MIT
// A C host with the crash dump: a child process stores a frame and aborts;
// its dump outlives it. The parent writes a dump of its own at any time.
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velkor.h"
#include "velkor_dump.h"

int main(void) {
  if (velkor_install_crash_dump("crash.%p.vdump") != 0) {  // %p: the process id
    fprintf(stderr, "no crash dump: %s\n", velkor_last_error());
    return 1;
  }
  velkor_enable_storage(true);
  const char* record = "SRC|TYPE|last words";
  velkor_store(3, 0, record, strlen(record));

  pid_t child = fork();
  if (child == 0) abort();  // the handler writes crash.<child>.vdump, then SIGABRT goes on
  int status = 0;
  waitpid(child, &status, 0);
  char path[64];
  snprintf(path, sizeof path, "crash.%ld.vdump", (long)child);
  struct stat dump;
  if (!WIFSIGNALED(status) || stat(path, &dump) != 0) return 1;
  printf("the child died of signal %d and left %s\n", WTERMSIG(status), path);

  // A dump at any time, from any code, a signal handler included.
  int fd = open("now.vdump", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int frames = velkor_dump(fd);
  close(fd);
  printf("%d frame(s) in now.vdump\n", frames);  // 1 frame(s) in now.vdump
  return frames == 1 ? 0 : 1;
}
