// The exception type of a thread's cancellation (glibc unwinds a cancelled
// thread's stack with it), which a catch (...) must let pass:
//   catch (const port::ForcedUnwind&) { throw; } catch (...) { ... }
// Elsewhere a type that nothing throws stands in for it.
#ifndef VELKOR_SRC_PORT_FORCED_UNWIND_H_
#define VELKOR_SRC_PORT_FORCED_UNWIND_H_

#include <cstddef>  // brings in __GLIBC__ where the C library is glibc

#if defined(__GLIBC__) && !defined(_WIN32)
#include <cxxabi.h>
#endif

namespace velkor {
namespace port {

#if defined(__GLIBC__) && !defined(_WIN32)
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};
#endif

}  // namespace port
}  // namespace velkor

#endif  // VELKOR_SRC_PORT_FORCED_UNWIND_H_
