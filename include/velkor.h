// velkor: an in-process recorder of text frames.
//
// Producers hand every record they see to store(); while recording is on,
// the library keeps up to 10000 frames in arrival order. A client switches
// recording, reads the frames out and clears them. A client may also bind a
// proxy library (see velkor_proxy.h) and have the client operations
// forwarded to it.
//
// Thread safety: every function below may be called from any thread at any
// time. All of them serialise on one recursive lock inside the library, so a
// proxy entry point may call back into the library on the same thread.
//
// Failures: no function reports an error code. A failure to allocate memory
// (std::bad_alloc), or a C++ exception thrown by a proxy entry point,
// propagates to the caller after the library's lock has been released.
#ifndef VELKOR_H_
#define VELKOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "velkor_export.h"

// An ordered list of byte strings. Each string carries its own length and
// may hold any byte, NUL included. Because it crosses the library boundary,
// a client must be built against the same C++ standard library as velkor.
using FrameList = std::vector<std::string>;

extern "C" {

// Intake. A record is a frame when `kind` is 3 or `code` is 100; any other
// record returns at once, without taking a lock. A frame is kept only while
// recording is on and fewer than 10000 frames are stored; the first frame
// offered to a full store is dropped and marks the store as overflowed, and
// every frame after it is dropped until Velkor_clearFrames().
//
// The text is the `length` bytes at `data` (no NUL terminator needed, NUL
// bytes allowed). If it splits on '|' into exactly three non-empty fields,
// the third field is stored; otherwise the whole text is stored. Empty runs
// between separators are not fields: "a||b|c" stores "c".
//
// Bad input is dropped without reading `data`: a negative `length`, or a
// null `data` with a positive `length`. A `length` of 0 stores one empty
// frame and reads nothing (`data` may then be null).
//
// `data` is only read during the call; the library keeps its own copy.
VELKOR_EXPORT void store(int32_t kind, int32_t code, const char* data, int16_t length);

}  // extern "C"

// Switches recording on or off. Frames already stored stay. With a proxy
// bound and forwarding on, the proxy's enableStorage is called as well.
VELKOR_EXPORT void Velkor_enableStorage(bool enable);

// Replaces the whole content of `frames` with a copy of the stored frames,
// in arrival order. The stored frames stay until Velkor_clearFrames(), so a
// second call returns the same frames plus any stored since. The caller owns
// `frames` and everything in it; the library keeps no reference to it.
//
// With a proxy bound and forwarding on, the locally stored frames are first
// discarded and replaced by the proxy's frames, which are then returned.
// If copying fails (std::bad_alloc, or an exception from the proxy), the
// exception propagates; in the forwarded case `frames` is left as it was,
// and the proxy's list is still handed back to it for release.
VELKOR_EXPORT void Velkor_getFrames(FrameList& frames);

// Empties the store and clears the overflow mark, so recording goes on at
// once if it is on. The recording switch is left as it was. With a proxy
// bound and forwarding on, the proxy's clearFrames is called as well.
VELKOR_EXPORT void Velkor_clearFrames();

// Sets the forwarding switch to `forward` (on every call) and, unless a
// proxy is already bound or `libraryPath` is null, loads the proxy library
// at `libraryPath` and looks up its four entry points. Returns true when a
// proxy is bound with all four entry points found. A bound proxy is never
// loaded again, even for another path; calling again with a null path is
// how forwarding is switched on or off for it. Load failures are written to
// the debug output (standard error on Linux) and never thrown.
// `libraryPath` is only read during the call.
VELKOR_EXPORT bool Velkor_Initialize(bool forward, const char* libraryPath);

// Unloads a bound proxy and returns the client operations to local
// recording. Does nothing unless a proxy is bound with all four entry points.
// Stored frames, the recording switch and the forwarding switch stay.
// Unload failures are written to the debug output and never thrown.
VELKOR_EXPORT void Velkor_UnInitialize();

#endif  // VELKOR_H_
