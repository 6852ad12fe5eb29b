/* SPDX-License-Identifier: MIT */
/* velkor's dumps: the frames that the store holds, with their sequence,
   time and thread, written to a file that outlives the process
   (docs/crash-dumps.md; the file's layout: docs/dump-format.md; the reader:
   velkor-dump).

   The header compiles as C (C99 and later) and as C++. */
#ifndef VELKOR_DUMP_H_
#define VELKOR_DUMP_H_

#include "velkor_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
/* Writes the frames that the store holds now, with their metadata, to the
   file descriptor `fd`, and removes nothing. Returns the number of frames
   written, or -1 when a write fails, with that write's errno kept (what was
   written up to then reads as a cut file).

   It takes no lock, allocates nothing and never waits for another thread;
   it calls write() and clock_gettime() alone, so a signal handler may call
   it on any thread, also while that thread or another is inside any velkor
   call. A frame that a producer is writing, or that a take is handing over,
   at that moment is left out, and the dump says how many were. It goes on
   after EINTR; on a non-blocking descriptor that is full it fails with
   EAGAIN instead of waiting. It leaves velkor_last_error() as it was. */
VELKOR_EXPORT int velkor_dump(int fd);
#else
/* velkor_dump() for a Windows file handle (a HANDLE, from CreateFile or
   GetStdHandle), written with WriteFile alone. -1 keeps GetLastError(). A C
   runtime's file descriptor is not taken on Windows: each C runtime (the
   host's and the library's) numbers its own. */
VELKOR_EXPORT int velkor_dump_handle(void* handle);
#endif

/* Installs the crash dump: on SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
   (on Windows, on an exception that no handler takes), a dump is written to
   `path`, where each "%p" is replaced by the process id and "%%" by "%".
   Then the signal goes on to the handler installed before (or to the
   default action, so that a core dump is still written). Returns 0, or -1
   with a reason (velkor_last_error): a null, empty or too long path, a
   folder that cannot be written into, or a failure to install.

   The file (created with mode 0600, or truncated) is opened by the handler
   itself, so that a process that never crashes leaves no file and a child
   after fork() writes under its own process id. The dump is written once
   even when several threads crash at once (the others wait for it), and, on
   POSIX, is bounded by an alarm of 5 seconds (SIGALRM, whose handler is
   replaced while the dump is written). The calling thread gets an alternate signal
   stack when it has none, so that a stack overflow on it is dumped too; the
   handler runs on any thread's alternate stack (SA_ONSTACK).

   Calling it again replaces the path. A handler that the host installs
   afterwards comes first; it reaches this one when it hands the signal on
   to the handler it replaced. */
VELKOR_EXPORT int velkor_install_crash_dump(const char* path);

/* Puts back the handlers that velkor_install_crash_dump() replaced, where
   its own are still installed. Never fails. */
VELKOR_EXPORT void velkor_remove_crash_dump(void);

#ifdef __cplusplus
}
#endif

#endif /* VELKOR_DUMP_H_ */
