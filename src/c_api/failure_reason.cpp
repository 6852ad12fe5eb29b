// SPDX-License-Identifier: MIT
#include "c_api/failure_reason.h"

#include <cstring>
#include <exception>
#include <new>

#include "port/forced_unwind.h"

namespace velkor {
namespace c_face {
namespace {

constexpr char kEllipsis[] = "...";

// The text, valid while reasonState is not kNone.
thread_local char reasonText[kReasonCapacity];
// Releases counted when the thread's last wait timed out.
thread_local std::uint64_t releasesAtTimeout = 0;

// Marks the calling thread as holding a reason in `state` (not kNone),
// counting it among the holders if it held none.
void holdReason(ReasonState state) noexcept {
  if (reasonState == ReasonState::kNone) reasonHolders.count.fetch_add(1, std::memory_order_relaxed);
  reasonState = state;
}

}  // namespace

ReasonHolders reasonHolders;

void clearHeldReason() noexcept {
  if (reasonState == ReasonState::kNone) return;
  reasonState = ReasonState::kNone;
  reasonHolders.count.fetch_sub(1, std::memory_order_relaxed);
}

void setReason(const char* text, std::size_t length) noexcept {
  char* const buffer = reasonText;
  if (length >= kReasonCapacity) {
    // Cut where a character begins (not before a UTF-8 continuation
    // byte), so that a valid UTF-8 text stays valid.
    length = kReasonCapacity - sizeof kEllipsis;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U) --length;
    std::memcpy(buffer, text, length);
    std::memcpy(buffer + length, kEllipsis, sizeof kEllipsis);
  } else {
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
  }
  holdReason(ReasonState::kText);
}

void setReason(const char* text) noexcept { setReason(text, std::strlen(text)); }

VELKOR_CATCHES_FORCED_UNWIND void noteFailure() {
  try {
    throw;
  }
  // A thread's cancellation passes on.
  catch (const port::ForcedUnwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    setReason("out of memory");
  } catch (const std::exception& failure) {
    setReason(failure.what());
  } catch (...) {
    setReason("unknown exception from the proxy");
  }
}

void noteWaitTimedOut(std::uint64_t releases) noexcept {
  setReason("timed out");
  holdReason(ReasonState::kWaitTimedOut);
  releasesAtTimeout = releases;
}

bool lastCallTimedOutWaiting(std::uint64_t& releases) noexcept {
  releases = releasesAtTimeout;
  return reasonState == ReasonState::kWaitTimedOut;
}

const char* reason() noexcept { return reasonState != ReasonState::kNone ? reasonText : ""; }

SavedReason::SavedReason() noexcept : state_(reasonState), releases_(releasesAtTimeout), text_{} {
  if (state_ != ReasonState::kNone) std::memcpy(text_, reasonText, std::strlen(reasonText) + 1);
}

void SavedReason::restore() const noexcept {
  if (state_ == ReasonState::kNone) {
    clearReason();
    return;
  }
  std::memcpy(reasonText, text_, std::strlen(text_) + 1);
  holdReason(state_);
  releasesAtTimeout = releases_;
}

}  // namespace c_face
}  // namespace velkor
