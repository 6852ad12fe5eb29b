// SPDX-License-Identifier: MIT
// The reason for the calling thread's most recent failed C-face call: a
// flag, and the text in a fixed per-thread buffer.
#ifndef VELKOR_SRC_C_API_FAILURE_REASON_H_
#define VELKOR_SRC_C_API_FAILURE_REASON_H_

#include <cstddef>
#include <string>

// The flag is read or written by every C call, velkor_store() included, so
// it takes the initial-exec model where there is one: one instruction and
// no call, where the general model calls __tls_get_addr. It is one byte of
// the static TLS block that the loader keeps for libraries loaded later.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define VELKOR_TLS_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
#else
#define VELKOR_TLS_INITIAL_EXEC
#endif

namespace velkor {
namespace c_face {

// Set while the calling thread's reason is not empty. Trivially
// destructible, as the text's buffer is, so that no thread registers a
// destructor for it: a pending thread-local destructor would keep the
// library loaded after dlclose.
inline thread_local bool reasonPending VELKOR_TLS_INITIAL_EXEC = false;

// Empties the calling thread's reason: a C-face call succeeds.
inline void clearReason() noexcept { reasonPending = false; }

// Sets the calling thread's reason. A text longer than the buffer is cut
// at a character boundary and ends in "...".
void setReason(const char* text, std::size_t length) noexcept;
void setReason(const char* text) noexcept;
inline void setReason(const std::string& text) noexcept { setReason(text.data(), text.size()); }

// Called from the catch (...) of a C-face call: sets the reason for the
// exception being handled ("out of memory", its what(), or "unknown
// exception from the proxy"). A thread's cancellation (glibc's forced
// unwind) is rethrown instead, since swallowing it ends the process.
void noteFailure();

// The calling thread's reason, "" when it has none.
const char* reason() noexcept;

}  // namespace c_face
}  // namespace velkor

#endif  // VELKOR_SRC_C_API_FAILURE_REASON_H_
