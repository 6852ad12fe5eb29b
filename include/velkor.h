// SPDX-License-Identifier: MIT
// velkor: an in-process recorder of text frames.
//
// Producers hand every record they see to store(); while recording is on,
// the library keeps up to VELKOR_DEFAULT_CAPACITY (10000) frames in arrival
// order, the first ones or the latest ones (velkor_set_retention), each with
// its sequence number, time and thread. A client switches
// recording, reads the frames out and clears them. A client may also bind a
// proxy library (see velkor_proxy.h) and have the client operations
// forwarded to it.
//
// The header compiles as C (C99 and later) and as C++17. In C it declares
// store() and the C functions (velkor_*); C++ adds FrameList and the C++
// functions (Velkor_*).
//
// Which face for which toolchain: the C face (store(), the velkor_*
// functions and their structures) is plain C and is for any compiler; on
// Windows, MSVC and clang-cl link it through velkor.lib, MinGW-w64 through
// libvelkor.dll.a, and anything else reaches it with LoadLibrary and
// GetProcAddress. The C++ face passes std::vector, std::string and C++
// exceptions across the library boundary, so it is only for hosts built
// against velkor's own C++ standard library: on Windows, MinGW-w64 hosts of
// the same toolchain (posix threads) that share the libstdc++-6.dll shipped
// beside velkor.dll, never MSVC.
//
// Thread safety: every function below may be called from any thread at any
// time. The client functions serialise on one recursive lock inside the
// library, so a proxy entry point may call back into the library on the same
// thread (such a call acts locally, see velkor_proxy.h); store() takes no
// lock. What a client call does to the store happens at one instant, at its
// start: the frames stored before it are the ones it sees, and frames stored
// while it runs (and while the proxy entry points it calls run, which see
// the same store) come after it, none lost, as if they had waited for the
// lock. Binding and unloading a proxy
// serialise on a second lock, and load or unload the library without holding
// the first. A bind that finds another thread binding or unloading waits for
// it (for at most 2 s, holding no lock of the library's; see
// Velkor_Initialize), an unload is left to that thread, and the library's
// shutdown waits for either lock for at most 0.1 s (see below), so a
// library's static constructors and destructors may record frames and call
// these functions while another thread binds (velkor_proxy.h says which
// calls load or unload there, and when that is not safe).
// velkor_wait_frames() releases the first lock while it waits. Unloading
// this library (dlclose, FreeLibrary) while another thread is inside any of
// its calls is the host's error, as for any library.
//
// Exit and unload: as the library is unloaded, or as the process exits (on
// Linux from a static destructor, while the other threads run on), the
// library shuts down, and waits for no other thread longer than 0.2 s. From
// then on every call still returns normally: store() drops the record,
// reads and takes hand out nothing, a wait returns false ("the library has
// shut down"), a bind loads nothing, no proxy is called and no library is
// unloaded, and the other operations do nothing. When it gets the library's
// two locks within 0.1 s each (a store or a client call holds one for
// microseconds), the shutdown also lets every waiter go (with false, "the
// library has shut down") and frees the stored frames and the spare
// buffers. When another thread holds one longer (a thread inside a proxy
// entry point that does not return, a call that such a thread holds up, a
// bind or an unload under way), the shutdown releases and frees nothing,
// and returns: those threads go on with the library's state as it was,
// which stays valid until the process is gone, a waiter among them returns
// at its timeout, and velkor_get_status() reports that state. The library's
// own memory is never given back while it is mapped, so calls made after
// its statics are gone (a host's static destructor, a producer still
// storing) are safe. (On
// Windows the other threads have been ended before a DLL's statics go, so
// there the shutdown at exit takes no lock and frees nothing.) A thread that
// is inside the system loader as the process exits (a library's static
// constructor that does not return) holds the exit up in the C library
// itself, whatever velkor does.
//
// fork(): the library's fork handlers hold its lock across the fork, so the
// child starts with no client call halfway and no lock held by a thread that
// does not exist there (a proxy bind or unload in progress on another thread
// is abandoned in the child). The child's store holds the frames stored
// before the fork; a frame that another thread was still storing when the
// process forked is dropped and counted there, never waited for or handed
// out. The child may call every function (and the library may be bound,
// read and taken there as in any process); a thread of the parent does not
// exist there to finish what it was doing.
//
// Failures: the C++ functions report no error code. A failure to allocate
// memory (std::bad_alloc), or a C++ exception thrown by a proxy entry point,
// propagates to the caller after the library's lock has been released. The C
// functions let no exception out other than a thread's cancellation: they
// return -1, null or false instead, and velkor_last_error() says why.
#ifndef VELKOR_H_
#define VELKOR_H_

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

#include "velkor_export.h"
#include "velkor_version.h"

// A record is a frame when its kind is VELKOR_FRAME_KIND or its code is
// VELKOR_FRAME_CODE; it is at most VELKOR_MAX_RECORD bytes long. The store
// keeps VELKOR_DEFAULT_CAPACITY frames unless velkor_set_retention() chose
// another capacity, with one of the two retention policies.
#define VELKOR_FRAME_KIND 3
#define VELKOR_FRAME_CODE 100
#define VELKOR_MAX_RECORD 32767
#define VELKOR_DEFAULT_CAPACITY 10000
#define VELKOR_MAX_CAPACITY 1048576
#define VELKOR_KEEP_FIRST 0
#define VELKOR_KEEP_LATEST 1

#ifdef __cplusplus
// An ordered list of byte strings. Each string carries its own length and
// may hold any byte, NUL included. Because it crosses the library boundary,
// a client must be built against the same C++ standard library as velkor.
using FrameList = std::vector<std::string>;

extern "C" {
#endif

// Intake. A record is a frame when `kind` is 3 or `code` is 100; any other
// record returns at once. While recording is on, every frame offered takes
// the next position in the store (and the next sequence number, see
// VelkorRecord). With the default policy, VELKOR_KEEP_FIRST, a frame is kept
// while fewer than the capacity (10000 by default) are stored; the first frame
// offered to a full store is dropped and marks the store as overflowed, and
// every frame after it is dropped (and counted, see VelkorStatus) until the
// store is emptied by a clear or a take. With VELKOR_KEEP_LATEST the newest
// frames are kept: each frame stored into a full store pushes the oldest one
// out (counted as dropped); see velkor_set_retention().
//
// What a frame costs: while recording is off, one atomic load and nothing
// else. While it is on: no lock, no system call and no waiting for any other
// thread: one fetch_add on a shared counter, which gives the frame its
// position, a read of the monotonic clock, and the copy of the stored text
// into that position's slot, whose buffer is reused from one frame to the
// next (so a frame allocates only when it is longer than any the slot held
// before, or when its slot's buffer went out with a take and no spare buffer
// came back, see below). A frame offered to a full keep-first store copies
// nothing. A frame whose position reaches the minimum of a client waiting in
// velkor_wait_frames() also wakes it (a lock and a system call, once per
// wait). A store returns only once its frame is in the store or dropped;
// one thread's frames keep their order, and a frame whose store returned is
// seen by every later client call on any thread.
//
// A client call waits, at its start, for the producers that took a position
// before its instant and are still copying (a producer preempted there
// delays that call, never another producer). A store made inside a proxy
// entry point, or on the thread of a client call, never makes that call
// wait for it: inside an entry point it goes into the store at once, and the
// entry point's own calls back into the library see it.
//
// Spare buffers: the buffers of frames that leave the store, emptied by a
// clear or handed back in the list that a take fills, are kept and reused
// for the next frames, so that a client polling in steady state causes no
// allocation per frame. At most the store's capacity are kept, none
// larger than 256 bytes (a larger one is freed as it leaves), and all are
// freed when the library is unloaded.
//
// The text is the `length` bytes at `data` (no NUL terminator needed, NUL
// bytes allowed). If it splits on '|' into exactly three non-empty fields,
// the third field is stored; otherwise the whole text is stored. Empty runs
// between separators are not fields: "a||b|c" stores "c". A record is at most
// 32767 bytes: a longer size cast to int16_t wraps (to a negative or a
// smaller length), so a producer with longer records must cut them, or call
// velkor_store(), which refuses them.
//
// Bad input is dropped without reading `data`: a negative `length`, or a
// null `data` with a positive `length`. A `length` of 0 stores one empty
// frame and reads nothing (`data` may then be null).
//
// `data` is only read during the call; the library keeps its own copy. A
// failure to allocate the copy propagates as std::bad_alloc (C++ callers).
VELKOR_EXPORT void store(int32_t kind, int32_t code, const char* data, int16_t length);

// store() with its input checked, for C and foreign callers whose lengths
// are not int16_t. Returns 0 when the record was handed to the intake, kept
// or not (a record that is not a frame, recording off, a full store: all
// 0; a null `data` with a `length` of 0 is an empty frame). Returns -1 with
// a reason (see velkor_last_error), storing nothing, when `length` exceeds
// 32767 ("record of 70000 bytes, longer than 32767") or `data` is null with
// a nonzero `length` ("null data with a length of 5"), and when memory for
// the copy runs out ("out of memory"). Otherwise it does exactly what
// store() does, at the same cost.
VELKOR_EXPORT int velkor_store(int32_t kind, int32_t code, const char* data, size_t length);

// The library's state, filled under the lock as one consistent snapshot.
typedef struct VelkorStatus {  // NOLINT(modernize-use-using): C too
  uint32_t stored;             // frames in the store now
  uint32_t capacity;           // the capacity in force (10000 by default)
  // Frames dropped for lack of room since the store was last emptied (by a
  // clear or a take): with VELKOR_KEEP_FIRST the frame that set the overflow
  // mark and every frame refused after it while recording was on, with
  // VELKOR_KEEP_LATEST every frame pushed out. Frames offered while recording
  // is off, and bad input, are not counted; nor is a frame whose copy could
  // not be allocated (its store failed). Exact: a frame offered before a
  // clear or a take is counted in the count it ends, one offered after it in
  // the next. A 64-bit count: it cannot wrap in
  // practice (at a billion drops a second, it would take 584 years).
  uint64_t dropped;
  bool recording;   // the recording switch
  bool overflowed;  // the overflow mark: a frame was dropped since the last emptying
  bool forwarding;  // the forwarding switch (effective only with proxy_ready)
  // A proxy library is held, its entry points complete or not; also while an
  // unbound library is still loaded (an exception from it on its way, see
  // Velkor_UnInitialize).
  bool proxy_loaded;
  bool proxy_ready;  // a proxy is bound with all four entry points found
} VelkorStatus;

// Fills `*status` (nothing happens when `status` is null). Never fails, and
// leaves the calling thread's velkor_last_error() as it was.
VELKOR_EXPORT void velkor_get_status(VelkorStatus* status);

// Chooses the window the store keeps: `capacity` frames (1 to
// VELKOR_MAX_CAPACITY, 1048576) and the policy, VELKOR_KEEP_FIRST (the
// default: the first `capacity` frames, the rest dropped until the store is
// emptied) or VELKOR_KEEP_LATEST (the latest `capacity` frames: each older
// frame pushed out is counted as dropped, and a frame is never handed out
// half-written; a producer held up between taking its position and writing
// its frame while `capacity` newer frames pass it finds its slot holding a
// newer one, and its own frame is the one dropped and counted, as no store
// waits for another). The choice takes effect at the next emptying of the store
// (a take or a clear), or at once when the store is empty as this is called;
// until then velkor_get_retention() and VelkorStatus report the capacity and
// policy still in force. Choosing what is in force again cancels a choice
// not yet in force. The intake of a setting (two arrays of `capacity` slots
// of 64 bytes, with their frames' buffers) is made when the setting is first
// chosen and kept while the library is loaded, so that choosing it again
// allocates nothing; a host that tries many capacities keeps each one's.
// Returns 0, or -1 with a reason (velkor_last_error):
// "capacity outside 1 to 1048576", "unknown retention policy ...", or "out
// of memory" (the store's room for the new capacity is made here).
VELKOR_EXPORT int velkor_set_retention(uint32_t capacity, int policy);

// The capacity and policy in force (either pointer may be null). Never
// fails, and leaves velkor_last_error() as it was.
VELKOR_EXPORT void velkor_get_retention(uint32_t* capacity, int* policy);

// ---- The C face ----------------------------------------------------------
//
// The same operations as the C++ functions below, with the same lock,
// forwarding and diagnostics, for C and for any language with a foreign
// function interface. Memory that the library hands out, the library frees:
// every list from velkor_get_frames() or velkor_take_frames() is released
// with velkor_free_frames().
//
// Every C function that can fail (velkor_store, velkor_enable_storage,
// velkor_get_frames, velkor_take_frames, velkor_wait_frames,
// velkor_clear_frames, velkor_initialize, velkor_uninitialize) sets the
// calling thread's reason as it returns: empty when it succeeds, the reason
// when it returns -1, null or false (for velkor_wait_frames, every false
// has a reason, and only "out of memory" is a failure; see there). (A C call
// that a proxy entry point makes inside it, on the same thread, is over by
// then, and so is one that a proxy's load or unload code makes while the
// call loads or unloads that proxy: the reason left is the outer call's.)

// The reason for the calling thread's most recent failed C call, or "" when
// the last C call that can fail succeeded on this thread. Reasons:
//   "out of memory"
//   the text of a C++ exception thrown by a proxy entry point (its what()),
//     or "unknown exception from the proxy"
//   for velkor_initialize() returning false: the loader's failure text, the
//     entry points the library lacks, that an incomplete proxy is still
//     held, with its path and the entry points it lacks, or that another
//     thread was still loading or unloading a proxy library after 2 s (the
//     bind gave up waiting, see Velkor_Initialize)
//   for velkor_store(): the bound that the input broke
//   for velkor_wait_frames() returning false: why it ended (see there)
// Never null. The text belongs to the library and stays valid until the
// calling thread's next C call that can fail; velkor_get_status(),
// velkor_free_frames(), velkor_version() and velkor_last_error() never fail
// and leave it as it is. A text longer than 1023 bytes is cut where a
// character begins, ending in "...". A failed load or unload writes its
// diagnostic line to the debug output as well (or hands it to the handler
// of velkor_set_diagnostic_handler).
VELKOR_EXPORT const char* velkor_last_error(void);

// One frame: `length` bytes at `data`, followed by a NUL that `length` does
// not count (a frame may itself hold NUL bytes).
typedef struct VelkorFrame {  // NOLINT(modernize-use-using): C too
  const char* data;
  size_t length;
} VelkorFrame;

// A list of frames in arrival order, held in one allocation with the bytes
// of every frame.
typedef struct VelkorFrames {  // NOLINT(modernize-use-using): C too
  size_t count;
  const VelkorFrame* frames;
} VelkorFrames;

// Velkor_enableStorage(). 0 on success, -1 on a failure (an exception from
// the proxy).
VELKOR_EXPORT int velkor_enable_storage(bool enable);

// Velkor_getFrames(): a copy of the stored frames (an empty store gives a
// list with `count` 0), or null on a failure (memory, or an exception from
// the proxy).
VELKOR_EXPORT VelkorFrames* velkor_get_frames(void);

// Velkor_takeFrames(): the stored frames, removed from the store under one
// hold of the lock; exactly what Velkor_takeFrames() hands out, a frame that
// the proxy records during the forwarded clear included. Their bytes are
// copied into the list after the lock is released, into a block allocated
// before the lock is taken (sized from the last take; only when the frames
// have outgrown it is a larger one allocated under the lock). Stores the
// drop count in `*dropped` when `dropped` is not null. Null on a failure,
// and then the store keeps its frames.
VELKOR_EXPORT VelkorFrames* velkor_take_frames(uint64_t* dropped);

// Waits until the store holds at least `minimum` frames, or is overflowed
// (it keeps nothing more until it is emptied), and returns true: at once
// when that holds already (a `minimum` of 0 always holds), unless one of the
// refusals below applies. A `minimum` above the capacity waits for a full
// store. Take the frames then with velkor_take_frames() or
// Velkor_takeFrames() (another client may take them first). It waits with
// recording off too: until recording is switched on and the minimum is met,
// or the timeout.
//
// Every false comes with a reason (velkor_last_error), one of:
//   "timed out"                  `timeout_ms` milliseconds passed first
//                                (measured on a monotonic clock from the
//                                call; 0 only tests)
//   "recording switched off"     a switch-off ended the wait
//   "forwarding to a proxy"      forwarding to a ready proxy is on, or was
//                                switched on (a read then hands out the
//                                proxy's frames, not the stored ones)
//   "called from proxy code"     called from inside a proxy entry point or
//                                a library's load or unload code (it would
//                                wait on itself)
//   "the library has shut down"  the library has been unloaded
//   "out of memory"              the wait could not be set up (the one
//                                failure)
// "timed out" is the only one that says the time ran out; every other one
// says the wait was ended. The refusals (forwarding, proxy code, shutdown)
// come at once, without waiting, whatever the minimum; the reason is empty
// after true.
//
// No lock is held while it waits: producers and other clients go on, and
// any number of threads may wait at once, each for its own minimum. A
// switch-off (Velkor_enableStorage(false), even while recording is already
// off), a Velkor_Initialize() that turns forwarding on with a ready proxy,
// or the library's shutdown makes every waiter return false at once. A
// clear or a take empties the store under the waiters: they go on waiting,
// now for frames stored after it, until their minimum is reached again or
// their timeout, which does not restart, passes. A spurious wake-up never
// returns true early. A thread cancelled while it waits unwinds out of the
// call, leaving no waiter behind.
//
// Waiting in slices: a wait that comes right after a wait that timed out on
// the same thread (no other C call that can fail in between, so that the
// reason is still "timed out") continues it: a switch-off, forwarding
// switched on or a shutdown that came between the two ends it at once, with
// that reason, unless its minimum is met. So a caller that waits in short
// slices (to handle signals in between) misses no release. A caller whose
// waits are separate polls starts each one afresh with a wait for 0 frames,
// velkor_wait_frames(0, 0), which returns at once and ends the sequence
// (the Python module does so at the start of each wait_frames() call).
//
// Shutdown: the library's shutdown releases every waiter, but a released
// waiter still runs the library's code on its way out. Unloading the library
// (dlclose, FreeLibrary) while another thread is inside any of its calls, a
// wait included, is the host's error, as for any library; at process exit,
// where the library is not unmapped under its callers, every waiter returns
// false with "the library has shut down" (at its timeout when another
// thread held the library's lock as the shutdown ran; see the top).
VELKOR_EXPORT bool velkor_wait_frames(uint32_t minimum, uint32_t timeout_ms);

// Releases a list from velkor_get_frames() or velkor_take_frames(), bytes and
// all. Accepts null.
VELKOR_EXPORT void velkor_free_frames(VelkorFrames* frames);

// One frame with what the store knows of it: `length` bytes at `data`,
// followed by a NUL that `length` does not count;
// `sequence`, which counts every frame offered while recording is on,
// dropped ones included, from 0 at the library's load, in arrival order (the
// gap between two records' sequence numbers is exactly the frames dropped
// between them); `time_ns`, when it was stored, in nanoseconds of the
// monotonic clock (CLOCK_MONOTONIC; QueryPerformanceCounter on Windows),
// never decreasing for one thread's frames; and `thread`, the OS thread id
// of its producer (gettid, GetCurrentThreadId). A frame that came from a
// proxy (a forwarded read) carries 0 in all three.
typedef struct VelkorRecord {  // NOLINT(modernize-use-using): C too
  const char* data;
  size_t length;
  uint64_t sequence;
  uint64_t time_ns;
  uint64_t thread;
} VelkorRecord;

// A list of records in arrival order, held in one allocation.
typedef struct VelkorRecords {  // NOLINT(modernize-use-using): C too
  size_t count;
  const VelkorRecord* records;
} VelkorRecords;

// velkor_take_frames() with each frame's record: the same take in every
// other respect (the drop count in `*dropped` when not null; null on a
// failure, and then the store keeps its frames). Released with
// velkor_free_records().
VELKOR_EXPORT VelkorRecords* velkor_take_records(uint64_t* dropped);

// Releases a list from velkor_take_records(). Accepts null.
VELKOR_EXPORT void velkor_free_records(VelkorRecords* records);

// Velkor_clearFrames(). 0 on success, -1 on a failure.
VELKOR_EXPORT int velkor_clear_frames(void);

// Velkor_Initialize(): the ready flag, false on a failure. Whenever it
// returns false, velkor_last_error() says why no proxy is ready (with a
// null path and no proxy bound, that none is bound and no path was given).
VELKOR_EXPORT bool velkor_initialize(bool forward, const char* library_path);

// Velkor_UnInitialize(). It returns no result: after a failure (memory),
// velkor_last_error() holds its reason.
VELKOR_EXPORT void velkor_uninitialize(void);

// The version of the library that is running, "3.0.1" for this release
// (VELKOR_VERSION_STRING is the version a program was built against).
VELKOR_EXPORT const char* velkor_version(void);

// Sends the library's two diagnostic lines ("Ostrelo proxy loading
// failure: ..." and "Ostrelo unloading failure: ...", each ending in "\n")
// to `handler` instead of the debug output, with exactly the same text, so
// that a host can put them in its own log. A null `handler` sends them to
// the debug output again. `context` is handed to every call of `handler`.
//
// It never fails, and leaves the calling thread's velkor_last_error() as it
// was. It may be called from any thread at any time. When it returns, every
// later line goes to the new handler, and no line is being handed to the
// old one on another thread any more (its context may be released), so it
// must not be called while holding a lock that the handler takes. Called
// from inside a handler, it does not wait.
//
// Each line is delivered once, whole (`line` is NUL-terminated and valid
// during the call), on the thread whose call caused it (a bind, or the
// client call that unloads an unbound proxy), while that call holds the
// library's binding lock (a bind that gave up waiting for that lock holds no
// lock as it writes its line). The handler
// may call any velkor function other than binding and unbinding: a
// velkor_initialize() or Velkor_Initialize() from inside it only sets the
// forwarding switch and loads nothing (it returns the ready flag, false
// with a reason when no proxy is ready), a velkor_uninitialize() or
// Velkor_UnInitialize() does nothing, and velkor_wait_frames() returns
// false at once, as from a library's load or unload code. It must not wait
// for another thread that binds or unbinds. An exception thrown by the
// handler is dropped, and the line with it.
VELKOR_EXPORT void velkor_set_diagnostic_handler(void (*handler)(const char* line, void* context),
                                                 void* context);

#ifdef __cplusplus
}  // extern "C"

// Switches recording on or off. Frames already stored stay. With a proxy
// bound and forwarding on, the proxy's enableStorage is called as well.
// Recording starts off.
VELKOR_EXPORT void Velkor_enableStorage(bool enable);

// Replaces the whole content of `frames` with a copy of the stored frames,
// in arrival order. The stored frames stay until Velkor_clearFrames(), so a
// second call returns the same frames plus any stored since. The caller owns
// `frames` and everything in it; the library keeps no reference to it.
//
// A client that polls should use Velkor_takeFrames() instead: a frame stored
// between a Velkor_getFrames() and the Velkor_clearFrames() after it is lost.
//
// With a proxy bound and forwarding on, the locally stored frames are first
// discarded and replaced by the proxy's frames, which are then returned; the
// proxy's strings stay in the store until the next clear or take, so a local
// read later returns them first.
// If copying fails (std::bad_alloc, or an exception from the proxy), the
// exception propagates; in the forwarded case `frames` is left as it was,
// and the proxy's list is still handed back to it for release.
VELKOR_EXPORT void Velkor_getFrames(FrameList& frames);

// Velkor_getFrames() and Velkor_clearFrames() under one hold of the lock, so
// that no frame is stored, and lost, between them. `frames` receives every
// stored frame in arrival order; its earlier content goes back to the
// library (its buffers become spare buffers, see store(); the rest is freed
// outside the lock), so that taking into the same list each time allocates
// nothing per frame. The store is left empty, its overflow mark cleared,
// with its room for the capacity's frames still reserved. The frames are handed over by
// swapping, not copied. With a proxy bound and forwarding on: the forwarded
// read, the forwarded clear, then the hand-over with the local clear (so
// that when either forwarded call fails, nothing has been cleared locally).
//
// Returns the number of frames dropped for lack of room since the store was
// last emptied (see VelkorStatus::dropped).
//
// If anything fails (memory, or an exception from the proxy), the exception
// propagates after the lock is released, `frames` is left as it was and
// nothing is cleared. (With forwarding on, the local frames are gone as a
// forwarded read always discards them, and the proxy's list was handed back.)
VELKOR_EXPORT std::uint64_t Velkor_takeFrames(FrameList& frames);

// Empties the store, clears the overflow mark and the drop count, so
// recording goes on at once if it is on. The recording switch is left as it
// was. With a proxy bound and forwarding on, the proxy's clearFrames is
// called as well.
VELKOR_EXPORT void Velkor_clearFrames();

// Sets the forwarding switch to `forward` (on every call) and, unless a
// proxy is already bound or `libraryPath` is null, loads the proxy library
// at `libraryPath` and looks up its four entry points. Returns true when a
// proxy is bound with all four entry points found. When another thread is
// binding or unloading a proxy at that moment, it waits for that to end,
// then binds (or finds the proxy that the other thread bound) and returns the
// ready flag, so threads that bind the same proxy at once all get true. That
// wait lasts at most 2 s: the other thread may be waiting for the system
// loader's lock, which this one holds when it binds from a library's static
// constructor while another thread loads. After 2 s it gives up and returns
// the ready flag as it stands; when no proxy is ready, that false comes with
// the loading-failure line "Ostrelo proxy loading failure: Cannot load
// library: another thread has been loading or unloading a proxy library for
// 2 s; ..." and with that text (from "Cannot") as velkor_initialize()'s
// reason. A bound proxy is never
// loaded again, even for another path; calling again with a null path is
// how forwarding is switched on or off for it. An empty path is a load that
// fails ("Cannot load library: empty path"). Load failures are written to the
// debug output (standard error on Linux), or handed to the handler of
// velkor_set_diagnostic_handler() when one is set, and never thrown.
// `libraryPath` is only read during the call.
VELKOR_EXPORT bool Velkor_Initialize(bool forward, const char* libraryPath);

// Unloads a bound proxy and returns the client operations to local
// recording. Does nothing unless a proxy is bound with all four entry points.
// Stored frames, the recording switch and the forwarding switch stay.
// Unload failures are written to the debug output (or handed to the
// diagnostic handler, when one is set) and never thrown.
// The library is unloaded before this call returns, with these exceptions:
// - Called from inside a proxy entry point, it unbinds at once, and the proxy
//   is unloaded once the client call that reached the entry point has
//   released the library's lock, before that call returns (see
//   velkor_proxy.h).
// - While an exception thrown by one of the proxy's entry points may still
//   be in hand on some thread (on its way to that thread's client, or being
//   handled there: its type, what() and destructor are the proxy's code),
//   the library stays loaded, whichever thread unbinds it; it goes with that
//   thread's next client call that ends normally outside any exception
//   handler (Velkor_Initialize, Velkor_UnInitialize, a read, clear, take or
//   switch, on either face; a status read or a wait is not one), or, when
//   that thread ends without making one, with the next such call on any
//   thread after its end (in a child made by fork(), where only the forking
//   thread exists, with the child's next such call). (The record of such
//   threads holds only threads still running: an ended thread's entry goes
//   as the next one is made. On Linux a thread that got such an exception
//   keeps velkor itself mapped until it ends, should velkor be unloaded
//   first.) A C
//   call handles such an exception itself and is that call. So an unbind
//   made inside a catch block keeps the library until the block is left and
//   this thread calls again when the exception being handled came from the
//   proxy, and unloads it at once when it did not. An exception_ptr to the
//   proxy's exception kept past its handler, or rethrown on another thread,
//   does not keep the library.
// - While another thread is binding or unloading, that thread unloads it as
//   it finishes (an unload never waits for it).
// velkor_get_status reports the library as loaded until it is gone.
VELKOR_EXPORT void Velkor_UnInitialize();
#endif  // __cplusplus

#endif  // VELKOR_H_
