// SPDX-License-Identifier: MIT
// Reading and emptying the store under one hold of the lock, and the
// exported Velkor_takeFrames().
#include <algorithm>
#include <numeric>

#include "recorder/client_call.h"
#include "recorder/frame_recorder.h"

namespace velkor {

namespace {

// The capacity in force, for sizing a take's vectors before the lock.
std::size_t capacityInForce() {
  return instance().countsForVisits().capacity.load(std::memory_order_relaxed);
}

}  // namespace

TakeLists::TakeLists() { reserve.reserve(capacityInForce()); }

TakeLists::TakeLists(FrameList& list) {
  for (const std::string& frame : list) {
    if (SpareBuffers::worthKeeping(frame)) {
      ++worthKeeping;
    } else if (frame.capacity() > SpareBuffers::inlineRoom()) {
      holdsLargeBuffers = true;
    }
  }
  allWorthKeeping = worthKeeping == list.size();
  // A vector that will hold buffers not kept is freed after the lock.
  const std::size_t capacity = capacityInForce();
  if (list.capacity() < capacity || holdsLargeBuffers) reserve.reserve(capacity);
  returned.swap(list);
}

std::size_t FrameRecorder::bytesStored() {
  if (!storedBytesKnown) {
    storedBytes =
        std::accumulate(frames.begin(), frames.end(), std::size_t{0},
                        [](std::size_t sum, const std::string& frame) { return sum + frame.size(); });
    storedBytesKnown = true;
  }
  return storedBytes;
}

std::uint64_t FrameRecorder::takeFrames(TakeLists& lists, TakeSizer size, void* context) {
  std::uint64_t dropped = 0;
  clientCall([&] {
    // The take finishes with the proxy it began with: a getFrames that
    // unbinds it (which leaves it loaded until this call is over) still
    // gets the clear that goes with the read.
    const bool forwarded = forwarding();
    const ProxyEntryPoints beganWith = proxyEntryPoints;
    const Poco::SharedLibrary* const beganWithLibrary = proxyLibrary.get();
    if (!shutDownDone && lists.worthKeeping > 0) spares.reserve();
    // The buffers handed back become spare buffers, and an unforwarded take
    // (which cannot fail from here on) takes them first: the frames it
    // collects are copied into them, and the slots keep their own buffers
    // for the next frames. An empty list (a fresh one, or the C take's) has
    // nothing to give.
    FrameList& returned = lists.returned;
    bool leftOver = lists.holdsLargeBuffers;
    const auto adoptReturned = [&] {
      if (returned.empty()) return;
      // The spare buffers and the open slab's pool hold at most the
      // capacity's worth between them.
      const std::size_t pooled = tickets.pooledInOpen();
      spares.setLimit(capacity > pooled ? capacity - pooled : 0);
      if (!spares.adoptAll(returned, lists.allWorthKeeping)) {
        leftOver = spares.keepFrom(returned) < lists.worthKeeping || leftOver;
      }
      spares.setLimit(capacity);
    };
    if (!forwarded && size == nullptr && !shutDownDone) adoptReturned();
    settle(true);
    if (forwarded) forwardGetFrames();
    // Everything that can fail comes before anything is cleared.
    if (size != nullptr) size(frames.size(), bytesStored(), context);
    if (forwarded) {
      forwardClearFrames(beganWith, beganWithLibrary);
      // Its entry point may have stored frames.
      if (size != nullptr) size(frames.size(), bytesStored(), context);
    }
    if (shutDownDone) return;
    if (lists.handedMeta != nullptr) lists.handedMeta->assign(meta.begin(), meta.end());
    if (size != nullptr) {
      lastSizedFrames.store(frames.size(), std::memory_order_relaxed);
      lastSizedBytes.store(bytesStored(), std::memory_order_relaxed);
    }

    // The store goes on in an empty vector with its capacity reserved, and
    // no buffer is freed here unless the spare buffers had no room left.
    adoptReturned();
    FrameList* next = &returned;
    if ((leftOver || returned.capacity() < capacity) && lists.reserve.capacity() >= capacity)
      next = &lists.reserve;
    // Frees nothing, unless the spare buffers ran out of room since the
    // vectors were made ready.
    next->clear();
    const VisitBlock block(*this);
    frames.swap(*next);
    meta.clear();
    lists.handed.swap(*next);
    lists.taken = true;
    tickets.topUpOpenPool([this] { return spares.take(); });
    storedBytes = 0;
    storedBytesKnown = true;
    dropped = markEmptied();
  });
  return dropped;
}

void FrameRecorder::keepSpareBuffers(FrameList& buffers) {
  const auto worthKeeping = [](const std::string& frame) { return SpareBuffers::worthKeeping(frame); };
  const bool all = std::all_of(buffers.begin(), buffers.end(), worthKeeping);
  if (!all && std::none_of(buffers.begin(), buffers.end(), worthKeeping)) return;
  Guard guard(lock);
  if (shutDownDone) return;
  keepSpareBuffersIn(buffers, all, 0);
}

}  // namespace velkor

std::uint64_t Velkor_takeFrames(FrameList& frames) {
  // The vectors are made ready before the lock is taken; a failure here
  // changes nothing.
  velkor::TakeLists lists(frames);
  try {
    const std::uint64_t dropped = velkor::instance().takeFrames(lists, nullptr, nullptr);
    frames.swap(lists.handed);
    // What was not kept of the caller's earlier content is freed here,
    // outside the lock.
    return dropped;
  } catch (...) {
    // A take that emptied the store hands its frames over, even when the
    // unload after it ended in a cancellation.
    if (lists.taken) {
      frames.swap(lists.handed);
    } else {
      lists.giveBack(frames);
    }
    throw;
  }
}
