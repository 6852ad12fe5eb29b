// SPDX-License-Identifier: MIT
// The exception type of a thread's cancellation (glibc unwinds a cancelled
// thread's stack with it), which a catch (...) must let pass:
//   catch (const port::ForcedUnwind&) { throw; } catch (...) { ... }
// Elsewhere a type that nothing throws stands in for it. The exception has
// no object, so the handler binds its reference to null: a function with
// such a handler is marked VELKOR_CATCHES_FORCED_UNWIND, which turns the
// sanitizer's null check off for it.
#ifndef VELKOR_SRC_PORT_FORCED_UNWIND_H_
#define VELKOR_SRC_PORT_FORCED_UNWIND_H_

#include <cstddef>  // brings in __GLIBC__ and __GLIBCXX__ where they apply

#if defined(__GLIBC__) && defined(__GLIBCXX__)
#include <cxxabi.h>
#define VELKOR_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null")))
#else
#define VELKOR_CATCHES_FORCED_UNWIND
#endif

namespace velkor {
namespace port {

#if defined(__GLIBC__) && defined(__GLIBCXX__)
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};
#endif

}  // namespace port
}  // namespace velkor

#endif  // VELKOR_SRC_PORT_FORCED_UNWIND_H_
