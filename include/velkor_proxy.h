// SPDX-License-Identifier: MIT
// The contract between velkor and a proxy library.
//
// A proxy is a shared library that a client binds at run time with
// Velkor_Initialize(forward, path). It must export the four plain C
// functions below, undecorated, under exactly these names. velkor looks them
// up by name; a proxy that lacks any of them is held but never used.
//
// velkor calls every entry point while holding its own recursive lock, from
// the thread that made the client call, so calls never overlap one another;
// and while one runs, the local store that it and its calls back into velkor
// see takes in no new frame (frames that producers store meanwhile come
// after the client call, none lost). An entry point may call back into
// velkor on the same thread.
// Such a call acts locally: it never calls a proxy again, but works on the
// local state as it stands (a forwarded read has emptied the local store
// before calling getFrames), so a getFrames may read, take or clear the
// local frames without recursing.
//
// Unbinding from a callback: a Velkor_UnInitialize made inside an entry point
// unbinds at once (the ready flag and the entry points are cleared, so what
// the client does next stays local, or goes to a proxy bound in its place),
// while the call in progress finishes with the proxy it began with: a list
// is always handed back to the proxy that gave it, and a take whose getFrames
// unbinds still sends its clearFrames to that proxy. The unbound library is
// unloaded once the client's call has released velkor's lock, before that
// call returns, so no code still running is unloaded. An exception that
// leaves an entry point keeps its library loaded while the thread it reaches
// may still run the proxy's code for it (its type, what(), destructor),
// whichever thread unbinds it meanwhile (see Velkor_UnInitialize in
// velkor.h). A rebind from inside an entry point (Velkor_Initialize with a
// path after an unbind there) lets go of velkor's lock while it loads, so
// that no thread waits for that lock while this one waits for the loader:
// other threads' calls and recordings go on meanwhile (locally: no proxy is
// ready), and the entry point resumes with the lock held again. Like any
// bind, it waits for another thread's bind or unload, for at most 2 s, with
// velkor's lock let go (see Velkor_Initialize in velkor.h).
//
// Load and unload code, and static constructors and destructors in general.
// velkor loads and unloads a proxy without holding its lock; a bind waits
// for another thread's bind or unload for at most 2 s, and nothing else
// waits for one (that thread may be waiting for the system's loader lock,
// held by the thread running a library's static constructors or
// destructors: a bind made there while another thread binds gives up after
// 2 s, with a reason and the loading-failure line). On the thread that velkor's load or unload
// runs on, a Velkor_Initialize or Velkor_UnInitialize made from that code
// returns at once without touching the loader: Velkor_Initialize sets the
// forwarding switch and returns the ready flag as it stands,
// Velkor_UnInitialize does nothing.
//
// From the static constructors and destructors of any library (a proxy, or
// a host plugin that another thread, or the host, is loading), and while
// another thread binds:
// - always safe: store, velkor_store, velkor_get_status, velkor_last_error,
//   velkor_version, velkor_free_frames, velkor_wait_frames (which returns at
//   once from velkor's own load or unload code, and otherwise waits as
//   usual), and every call that neither loads nor unloads: a read, take,
//   clear or switch (on either face) while no unbound proxy waits to be
//   unloaded, Velkor_Initialize with a null path, or while a proxy is
//   ready, and Velkor_UnInitialize while none is ready;
// - the calls that load or unload go through POCO's loader (one process-wide
//   mutex, not recursive, held across dlopen and dlclose): Velkor_Initialize
//   with a path while no proxy is ready, Velkor_UnInitialize while one is
//   ready, and a client call that unloads a proxy left by an earlier call
//   (one kept for an exception, see Velkor_UnInitialize). velkor's own
//   binding never makes them hang (a bind that finds another thread binding
//   waits for at most 2 s); they are not safe where that mutex is held by someone
//   else: from the constructors or destructors of a library that is itself
//   being loaded or unloaded through Poco::SharedLibrary (by the host or
//   another library: the same thread would wait for itself), or while
//   another thread may be inside Poco::SharedLibrary for the host's own
//   purposes (that thread waits for the loader lock this one holds).
// On Windows the loader lock is held while any DLL's DllMain and statics
// run, and loading a library from there is not allowed: there, from such
// code, only the calls listed as always safe may be made.
// A proxy entry point runs under velkor's lock: it must not itself load or
// unload a library (with dlopen, LoadLibrary or POCO), since another thread
// in a library's constructor may be waiting for velkor's lock.
//
// Symbols: a proxy is loaded with local symbol visibility, so its names never
// bind another library's (two proxies may define the same global), and
// nothing keeps an unbound proxy in the process.
//
// An entry point reports nothing: whatever it does is taken as success. A C++
// exception thrown from one reaches the velkor client that made the call,
// after velkor's lock has been released.
//
// Booleans cross the boundary as one byte: 0 is false, 1 is true.
//
// The header compiles as C (C99 and later) and as C++17. Both get the
// entry-point prototypes, VELKOR_PROXY_EXPORT, the function pointer types
// (VelkorProxy*Fn) and the names (VELKOR_PROXY_*_NAME); C++ also gets them
// as velkor::proxy::*Fn and velkor::proxy::k*Name, and checks at compile
// time that the prototypes and the types agree.
#ifndef VELKOR_PROXY_H_
#define VELKOR_PROXY_H_

#ifdef __cplusplus
#include <cstdint>
#include <type_traits>
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#if defined(_WIN32)
#define VELKOR_PROXY_VISIBLE __declspec(dllexport)
#else
#define VELKOR_PROXY_VISIBLE __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
#define VELKOR_PROXY_EXPORT extern "C" VELKOR_PROXY_VISIBLE
#else
#define VELKOR_PROXY_EXPORT VELKOR_PROXY_VISIBLE
#endif

#ifdef __cplusplus
extern "C" {
#endif

// "_COM_Velkor_enableStorage": recording was switched on or off by the client.
typedef void (*VelkorProxyEnableStorageFn)(bool enable);  // NOLINT(modernize-use-using): C too

// "_COM_Velkor_getFrames": on return, *list is either null (no list; no
// release call follows) or points to an array of *count entries. Each entry
// is null (skipped) or a NUL-terminated byte string. The array and its
// strings must stay valid until DestroyFramesPtr is called for them.
typedef void (*VelkorProxyGetFramesFn)(char*** list, int32_t* count);  // NOLINT(modernize-use-using)

// "_COM_Velkor_DestroyFramesPtr": releases a list that GetFrames returned,
// with the count exactly as GetFrames returned it. velkor calls it once for
// every non-null list and never frees the list or its strings itself.
typedef void (*VelkorProxyDestroyFramesPtrFn)(char*** list, int32_t count);  // NOLINT(modernize-use-using)

// "_COM_Velkor_clearFrames": the client cleared the frames.
// NOLINTNEXTLINE(modernize-use-using,modernize-redundant-void-arg): C too
typedef void (*VelkorProxyClearFramesFn)(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#define VELKOR_PROXY_ENABLE_STORAGE_NAME "_COM_Velkor_enableStorage"
#define VELKOR_PROXY_GET_FRAMES_NAME "_COM_Velkor_getFrames"
#define VELKOR_PROXY_DESTROY_FRAMES_PTR_NAME "_COM_Velkor_DestroyFramesPtr"
#define VELKOR_PROXY_CLEAR_FRAMES_NAME "_COM_Velkor_clearFrames"

#ifdef __cplusplus
namespace velkor {
namespace proxy {

using EnableStorageFn = VelkorProxyEnableStorageFn;
using GetFramesFn = VelkorProxyGetFramesFn;
using DestroyFramesPtrFn = VelkorProxyDestroyFramesPtrFn;
using ClearFramesFn = VelkorProxyClearFramesFn;

constexpr const char* kEnableStorageName = VELKOR_PROXY_ENABLE_STORAGE_NAME;
constexpr const char* kGetFramesName = VELKOR_PROXY_GET_FRAMES_NAME;
constexpr const char* kDestroyFramesPtrName = VELKOR_PROXY_DESTROY_FRAMES_PTR_NAME;
constexpr const char* kClearFramesName = VELKOR_PROXY_CLEAR_FRAMES_NAME;

}  // namespace proxy
}  // namespace velkor
#endif  // __cplusplus

// A proxy declares its entry points with these prototypes, so that the
// compiler checks its definitions against them (in C++, also against the
// types above):
//
//   #include "velkor_proxy.h"
//   VELKOR_PROXY_EXPORT void _COM_Velkor_enableStorage(bool enable) { ... }
//   VELKOR_PROXY_EXPORT void _COM_Velkor_getFrames(char*** list, int32_t* count) { ... }
//   VELKOR_PROXY_EXPORT void _COM_Velkor_DestroyFramesPtr(char*** list, int32_t count) { ... }
//   VELKOR_PROXY_EXPORT void _COM_Velkor_clearFrames(void) { ... }
VELKOR_PROXY_EXPORT void _COM_Velkor_enableStorage(bool enable);
VELKOR_PROXY_EXPORT void _COM_Velkor_getFrames(char*** list, int32_t* count);
VELKOR_PROXY_EXPORT void _COM_Velkor_DestroyFramesPtr(char*** list, int32_t count);
VELKOR_PROXY_EXPORT void _COM_Velkor_clearFrames(void);

#ifdef __cplusplus
static_assert(std::is_same<decltype(&_COM_Velkor_enableStorage), velkor::proxy::EnableStorageFn>::value,
              "enableStorage prototype and type differ");
static_assert(std::is_same<decltype(&_COM_Velkor_getFrames), velkor::proxy::GetFramesFn>::value,
              "getFrames prototype and type differ");
static_assert(std::is_same<decltype(&_COM_Velkor_DestroyFramesPtr), velkor::proxy::DestroyFramesPtrFn>::value,
              "DestroyFramesPtr prototype and type differ");
static_assert(std::is_same<decltype(&_COM_Velkor_clearFrames), velkor::proxy::ClearFramesFn>::value,
              "clearFrames prototype and type differ");
#endif  // __cplusplus

#endif  // VELKOR_PROXY_H_
