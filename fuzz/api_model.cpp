// SPDX-License-Identifier: MIT
// The model's operations: the recorder, the intake, the binding states with
// their deferred unloads, and the forwarding branches, written from the
// library's description rather than from its code.
#include "api_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "intake_model.h"

namespace api_fuzz {

const char* const kProxyNames[kProxies] = {"A", "B", "I"};
const char* const kEntryNames[kEntryPoints] = {"enableStorage", "getFrames", "destroy", "clearFrames"};

Behaviour Behaviour::fromEnvironment() {
  Behaviour behaviour;
  const char* setting = std::getenv("VELKOR_FUZZ_MODEL");
  const std::string words = setting != nullptr ? setting : "";
  const auto has = [&words](const char* word) {
    return (',' + words + ',').find(',' + std::string(word) + ',') != std::string::npos;
  };
  if (has("reentry-forwards")) behaviour.reentryActsLocally = false;
  if (has("c-take-packs-before-clear")) behaviour.cTakePacksAfterClear = false;
  if (has("kept-not-loaded")) behaviour.keptLibraryCountsAsLoaded = false;
  if (has("kept-until-bind-unbind-or-proxy-call")) behaviour.anyCallUnloadsKept = false;
  if (has("kept-until-ready-unbind")) behaviour.anyUnbindUnloadsKept = false;
  if (has("kept-through-load")) behaviour.loadUnloadsKept = false;
  if (has("deferred-not-loaded")) behaviour.deferredLibraryCountsAsLoaded = false;
  return behaviour;
}

std::string Behaviour::describe() const {
  std::string text;
  text += reentryActsLocally ? "reentry-local" : "reentry-forwards";
  text += cTakePacksAfterClear ? ",c-take-packs-after-clear" : ",c-take-packs-before-clear";
  text += keptLibraryCountsAsLoaded ? ",kept-loaded" : ",kept-not-loaded";
  text += anyCallUnloadsKept ? ",any-call-unloads-kept" : ",kept-until-bind-unbind-or-proxy-call";
  text += anyUnbindUnloadsKept ? ",any-unbind-unloads-kept" : ",kept-until-ready-unbind";
  text += loadUnloadsKept ? ",load-unloads-kept" : ",kept-through-load";
  text += deferredLibraryCountsAsLoaded ? ",deferred-loaded" : ",deferred-not-loaded";
  return text;
}

void Model::reset() {
  recording_ = false;
  forwardToProxy_ = false;
  overflowed_ = false;
  frames_.clear();
  sequences_.clear();
  anySequenceTaken_ = false;
  dropped_ = 0;
  capacity_ = intake_model::kCapacity;
  keepLatest_ = false;
  retentionPending_ = false;
  binding_ = Binding::kUnbound;
  boundProxy_ = -1;
  handles_.clear();
  deferred_.clear();
  keptByException_ = false;
  depth_ = 0;
  loaderDepth_ = 0;
  debugOutput_.clear();
  lastCCallTimedOut_ = false;
  holders_.clear();
  thread_ = kThisThread;
  boundSerial_ = 0;
  releases_ = 0;
  releasesAtTimeout_ = 0;
  latestRelease_.clear();
}

StatusFigures Model::status() const {
  StatusFigures status;
  status.stored = frames_.size();
  status.capacity = capacity_;
  status.dropped = dropped_;
  status.recording = recording_;
  status.overflowed = overflowed_;
  status.forwarding = forwardToProxy_;
  const bool deferredLoaded =
      !deferred_.empty() &&
      (keptByException_ ? behaviour_.keptLibraryCountsAsLoaded : behaviour_.deferredLibraryCountsAsLoaded);
  status.proxyLoaded = binding_ != Binding::kUnbound || deferredLoaded;
  status.proxyReady = binding_ == Binding::kReady;
  return status;
}

bool Model::mapped(int proxy) const {
  const auto found = handles_.find(proxy);
  return found != handles_.end() && found->second > 0;
}

std::string Model::takeDebugOutput() { return std::exchange(debugOutput_, std::string()); }

bool Model::forwarding() const {
  return forwardToProxy_ && binding_ == Binding::kReady && (depth_ == 0 || !behaviour_.reentryActsLocally);
}

// One forwarding branch: entry points may unbind; the libraries unbound
// meanwhile are unloaded once the outermost branch ends normally, and kept
// when an exception leaves it.
template <typename Body>
void Model::proxyCall(unsigned serial, Body body) {
  ++depth_;
  try {
    body();
  } catch (...) {
    // The library stays while the thread that the exception reached may
    // still run its code.
    noteHeld(serial);
    if (--depth_ == 0 && !deferred_.empty()) keptByException_ = true;
    throw;
  }
  if (--depth_ == 0 && !behaviour_.anyCallUnloadsKept) unloadDeferred();
}

void Model::notePlainRead() {
  forgetHeld();
  if (depth_ == 0 && behaviour_.anyCallUnloadsKept) unloadDeferred();
}

void Model::openHandle(int proxy) {
  if (handles_[proxy]++ == 0) runLibraryCode(proxy, kLoadCode);
}

void Model::closeHandle(int proxy) {
  if (--handles_[proxy] == 0) runLibraryCode(proxy, kUnloadCode);
}

// The proxy's static constructor or destructor, run by the loader: its
// plan's callback operations.
void Model::runLibraryCode(int proxy, int code) {
  ++loaderDepth_;
  trace_.push_back(std::string(code == kLoadCode ? "load " : "unload ") + kProxyNames[proxy]);
  const Plan plan = world_.nextPlan(proxy, code);
  for (const Op& op : plan.callback) run(op);
  --loaderDepth_;
}

// The last released library first; its unload code may release more,
// which go in the same round. A released library counts as loaded until
// its unload has returned. Load and unload code leave this to the call
// around them.
void Model::unloadDeferred() {
  if (loaderDepth_ > 0) return;
  for (;;) {
    // The last one that no thread's exception holds.
    auto unheld = std::find_if(deferred_.rbegin(), deferred_.rend(),
                               [this](const Released& released) { return !held(released.serial); });
    if (unheld == deferred_.rend()) break;
    const Released released = *unheld;
    closeHandle(released.proxy);
    for (auto entry = deferred_.begin(); entry != deferred_.end(); ++entry) {
      if (entry->serial != released.serial) continue;
      deferred_.erase(entry);
      break;
    }
  }
  keptByException_ = !deferred_.empty();
}

void Model::noteHeld(unsigned serial) {
  const Holder holder{thread_, serial};
  if (std::find(holders_.begin(), holders_.end(), holder) == holders_.end()) holders_.push_back(holder);
}

bool Model::held(unsigned serial) const {
  return std::any_of(holders_.begin(), holders_.end(),
                     [serial](const Holder& holder) { return holder.serial == serial; });
}

void Model::forgetHeld() {
  holders_.erase(std::remove_if(holders_.begin(), holders_.end(),
                                [this](const Holder& holder) { return holder.thread == thread_; }),
                 holders_.end());
}

void Model::noteFork() {
  for (Holder& holder : holders_) {
    if (holder.thread == kOtherThread) holder.thread = kGoneThread;
  }
  otherThreadAvailable_ = false;
}

void Model::uninitializeElsewhere() {
  if (!otherThreadAvailable_) return;
  Op uninitialize;
  uninitialize.code = OpCode::kUninitialize;
  const int caller = std::exchange(thread_, kOtherThread);
  // Its own C calls in load or unload code leave this thread's reason alone.
  const bool timedOut = lastCCallTimedOut_;
  run(uninitialize);
  lastCCallTimedOut_ = timedOut;
  thread_ = caller;
}

// The proxy's side of an entry point: its trace line, the plan's callback
// operations, then the plan's exception.
void Model::enterEntryPoint(int proxy, int entryPoint, const std::string& line) {
  trace_.push_back(line);
  const Plan plan = world_.nextPlan(proxy, entryPoint);
  for (const Op& op : plan.callback) run(op);
  if (plan.throwIt) {
    trace_.push_back(std::string(kProxyNames[proxy]) + "." + kEntryNames[entryPoint] + " throws");
    throw ProxyFailure{};
  }
}

void Model::forwardGetFrames() {
  frames_.clear();
  sequences_.clear();
  const int proxy = boundProxy_;
  proxyCall(boundSerial_, [this, proxy] {
    enterEntryPoint(proxy, kGetFramesEntry, std::string("enter ") + kProxyNames[proxy] + ".getFrames");
    const ListSpec list = world_.proxies[proxy].list;
    if (list.nullList) return;
    const std::int32_t count = list.reportedCount();
    for (std::int32_t i = 0; i < count; ++i) {
      const auto index = static_cast<std::size_t>(i);
      if (index < list.entries.size() && !list.entries[index].isNull) {
        frames_.push_back(list.entries[index].text);
        sequences_.push_back(kProxyString);
      }
    }
    enterEntryPoint(
        proxy, kDestroyEntry,
        std::string("enter ") + kProxyNames[proxy] + ".destroy(count " + std::to_string(count) + ", own 1)");
  });
}

void Model::forwardClearFrames() { forwardClearFrames(boundProxy_, boundSerial_); }

void Model::forwardClearFrames(int proxy, unsigned serial) {
  proxyCall(serial, [this, proxy] {
    enterEntryPoint(proxy, kClearEntry, std::string("enter ") + kProxyNames[proxy] + ".clearFrames");
  });
}

void Model::store(std::int32_t kind, std::int32_t code, bool readable, const std::string& bytes) {
  if (!recording_ || !intake_model::isFrame(kind, code) || !readable) return;
  const std::uint64_t sequence = nextSequence_++;
  if (!keepLatest_ && (overflowed_ || frames_.size() >= capacity_)) {
    overflowed_ = true;
    ++dropped_;
    return;
  }
  // Keep latest: the oldest frames make room, counted as dropped.
  while (keepLatest_ && frames_.size() >= capacity_) {
    frames_.erase(frames_.begin());
    sequences_.erase(sequences_.begin());
    overflowed_ = true;
    ++dropped_;
  }
  frames_.push_back(intake_model::storedText(bytes));
  sequences_.push_back(sequence);
}

void Model::applyPendingRetention() {
  if (!retentionPending_ || depth_ > 0) return;
  capacity_ = pendingCapacity_;
  keepLatest_ = pendingKeepLatest_;
  retentionPending_ = false;
}

// A choice comes into force at once when the store is empty (and the call
// is not made inside an entry point, whose client call holds the store as
// it was), else at the next emptying.
int Model::setRetention(std::uint32_t capacity, int policy, std::string& reason) {
  reason.clear();
  if (capacity < 1 || capacity > 1048576) {
    reason = "capacity outside 1 to 1048576";
    return -1;
  }
  if (policy != 0 && policy != 1) {
    reason = "unknown retention policy (VELKOR_KEEP_FIRST or VELKOR_KEEP_LATEST)";
    return -1;
  }
  if (capacity == capacity_ && (policy == 1) == keepLatest_) {
    retentionPending_ = false;
    return 0;
  }
  pendingCapacity_ = capacity;
  pendingKeepLatest_ = policy == 1;
  retentionPending_ = true;
  if (frames_.empty()) applyPendingRetention();
  return 0;
}

std::string Model::describeSequences(const std::vector<std::uint64_t>& sequences) {
  std::string text = "seq";
  for (const std::uint64_t sequence : sequences) {
    if (sequence == kProxyString) {
      text += " p";
      continue;
    }
    text += anySequenceTaken_ ? " +" + std::to_string(sequence - lastSequenceTaken_) : std::string(" first");
    anySequenceTaken_ = true;
    lastSequenceTaken_ = sequence;
  }
  return text;
}

// Input that store() cannot take is refused before anything else, whether
// a frame or not; the rest goes to store().
int Model::cStore(const Op& op, std::string& reason) {
  const std::string length = std::to_string(op.dataLength);
  if (op.nullData && op.dataLength != 0) {
    reason = "null data with a length of " + length;
    return -1;
  }
  if (op.dataLength > 32767) {
    reason = "record of " + length + " bytes, longer than 32767";
    return -1;
  }
  reason.clear();
  store(op.kind, op.recordCode, true, op.bytes);
  return 0;
}

// Proxy code would wait on itself, and with forwarding a read hands out the
// proxy's frames; a minimum past the capacity waits for a full store. With
// no time to wait, the answer is whether the store holds enough now.
//
// Every false has a reason. A wait right after a timed-out one (no other C
// call between them) is ended at once by a release that came in between.
bool Model::waitFrames(std::uint32_t minimum, std::string& reason) {
  const bool followsTimeout = std::exchange(lastCCallTimedOut_, false);
  reason.clear();
  if (depth_ > 0 || loaderDepth_ > 0) {
    reason = "called from proxy code";
  } else if (forwarding()) {
    reason = "forwarding to a proxy";
  } else if ((overflowed_ && !keepLatest_) || frames_.size() >= std::min<std::size_t>(minimum, capacity_)) {
    return true;
  } else if (followsTimeout && releases_ != releasesAtTimeout_) {
    reason = latestRelease_;
  } else {
    reason = "timed out";
    lastCCallTimedOut_ = true;
    releasesAtTimeout_ = releases_;
  }
  return false;
}

void Model::noteRelease(const char* cause) {
  ++releases_;
  latestRelease_ = cause;
}

void Model::releaseIfForwarding() {
  if (forwardToProxy_ && binding_ == Binding::kReady) noteRelease("forwarding to a proxy");
}

void Model::enable(bool on) {
  recording_ = on;
  if (!on) noteRelease("recording switched off");
  if (!forwarding()) return;
  const int proxy = boundProxy_;
  proxyCall(boundSerial_, [this, proxy, on] {
    enterEntryPoint(proxy, kEnableEntry,
                    std::string("enter ") + kProxyNames[proxy] + ".enableStorage(" + (on ? "1" : "0") + ")");
  });
}

std::uint64_t Model::markEmptied() {
  overflowed_ = false;
  return std::exchange(dropped_, 0);
}

const std::string& Model::pathOf(PathKind path) const {
  switch (path) {
    case PathKind::kProxyA:
      return paths_.proxy[kProxyA];
    case PathKind::kProxyB:
      return paths_.proxy[kProxyB];
    case PathKind::kIncomplete:
      return paths_.proxy[kProxyIncomplete];
    default:
      return paths_.missing;
  }
}

bool Model::initialize(bool forward, PathKind path) {
  forwardToProxy_ = forward;
  releaseIfForwarding();
  forgetHeld();
  // Load and unload code never reach the loader again.
  if (binding_ == Binding::kReady || path == PathKind::kNull || loaderDepth_ > 0) {
    return binding_ == Binding::kReady;
  }
  if (!behaviour_.anyCallUnloadsKept && behaviour_.loadUnloadsKept && depth_ == 0 && keptByException_) {
    unloadDeferred();
  }
  const std::string prefix = "Ostrelo proxy loading failure: ";
  if (path == PathKind::kEmpty) {
    debugOutput_ += prefix + "Cannot load library: empty path\n";
    return false;
  }
  if (binding_ == Binding::kLoaded) {
    // The held library stays (its names are looked up again, and are still
    // incomplete); the loader's text names the path asked for.
    debugOutput_ += prefix + "Library already loaded: " + pathOf(path) + "\n";
    return false;
  }
  int proxy = -1;
  switch (path) {
    case PathKind::kMissing:
      debugOutput_ += prefix + "Cannot load library: " + paths_.missingLoadError + "\n";
      return false;
    case PathKind::kProxyA:
      proxy = kProxyA;
      break;
    case PathKind::kProxyB:
      proxy = kProxyB;
      break;
    default:
      proxy = kProxyIncomplete;
      break;
  }
  // The load code runs before the binding is published.
  openHandle(proxy);
  boundProxy_ = proxy;
  boundSerial_ = nextSerial_++;
  binding_ = proxy == kProxyIncomplete ? Binding::kLoaded : Binding::kReady;
  releaseIfForwarding();
  return binding_ == Binding::kReady;
}

void Model::unInitialize() {
  if (loaderDepth_ > 0) return;
  if (binding_ != Binding::kReady) {
    if (!behaviour_.anyCallUnloadsKept && behaviour_.anyUnbindUnloadsKept && depth_ == 0 &&
        keptByException_) {
      unloadDeferred();
    }
    return;
  }
  binding_ = Binding::kUnbound;
  const int proxy = boundProxy_;
  boundProxy_ = -1;
  if (depth_ > 0 || behaviour_.anyCallUnloadsKept) {
    deferred_.push_back(Released{boundSerial_, proxy});
  } else {
    closeHandle(proxy);
    unloadDeferred();
  }
}

void Model::runStatus(const Op& op) {
  if (op.code == OpCode::kCStatus && op.flag) {
    trace_.push_back("c-status null");
    return;
  }
  trace_.push_back(std::string(opName(op.code)) + " " + describe(status()));
}

// get, c-get, take and c-take. A failure leaves the caller's list as it was
// (the library's side says when it does not).
bool Model::runRead(const Op& op) {
  const std::string name = opName(op.code);
  const bool isTake =
      op.code == OpCode::kTake || op.code == OpCode::kCTake || op.code == OpCode::kCTakeRecords;
  try {
    if (isTake) applyPendingRetention();
    const bool forwarded = forwarding();
    const int beganWith = boundProxy_;
    const unsigned beganWithSerial = boundSerial_;
    if (forwarded) forwardGetFrames();
    if (!isTake) {
      trace_.push_back(name + " " + describe(frames_));
      return false;
    }
    std::vector<std::string> packed;
    std::vector<std::uint64_t> sequences;
    const bool packBeforeClear = op.code != OpCode::kTake && !behaviour_.cTakePacksAfterClear;
    if (packBeforeClear) {
      packed = frames_;
      sequences = sequences_;
    }
    // The clear goes to the proxy that the take began with, even when its
    // getFrames unbound it.
    if (forwarded) forwardClearFrames(beganWith, beganWithSerial);
    if (!packBeforeClear) {
      packed = frames_;
      sequences = sequences_;
    }
    frames_.clear();
    sequences_.clear();
    const std::uint64_t dropped = markEmptied();
    const std::string count = op.code != OpCode::kTake && op.flag ? "-" : std::to_string(dropped);
    std::string line = name + " dropped " + count + " " + describe(packed);
    if (op.code == OpCode::kCTakeRecords) line += " " + describeSequences(sequences);
    trace_.push_back(line);
    return false;
  } catch (const ProxyFailure&) {
    trace_.push_back(name + (op.code == OpCode::kGet || op.code == OpCode::kTake ? " threw" : " null"));
    return true;
  }
}

namespace {

bool isCFace(OpCode code) {
  return code == OpCode::kCEnable || code == OpCode::kCGet || code == OpCode::kCTake ||
         code == OpCode::kCTakeRecords || code == OpCode::kCClear || code == OpCode::kCInitialize ||
         code == OpCode::kCUninitialize;
}

// The C calls that set the thread's reason as they return (the wait's own
// is set where it runs).
bool setsCReason(OpCode code) {
  return isCFace(code) || code == OpCode::kCStore || code == OpCode::kSetRetention;
}

}  // namespace

void Model::run(const Op& op) {
  // Whether the operation is a client call, and whether it failed.
  bool clientCall = true;
  bool failed = false;
  const std::string name = opName(op.code);
  switch (op.code) {
    case OpCode::kStore:
      store(op.kind, op.recordCode, intake_model::isReadable(op.nullData ? nullptr : "", op.length),
            op.bytes);
      trace_.push_back(name);
      clientCall = false;
      break;
    case OpCode::kCStore: {
      std::string reason;
      const int result = cStore(op, reason);
      trace_.push_back(name + " " + std::to_string(result) + " [" + reason + "]");
      clientCall = false;
      break;
    }
    case OpCode::kWait: {
      // It takes the lock as a client call does, but unloads nothing.
      std::string reason;
      const bool reached = waitFrames(op.minimum, reason);
      trace_.push_back(name + "(" + std::to_string(op.minimum) + ") " + (reached ? "1" : "0") + " [" +
                       reason + "]");
      clientCall = false;
      break;
    }
    case OpCode::kFill: {
      const std::size_t count = fillCount(frames_.size(), op.fillMargin);
      for (std::size_t i = 0; i < count; ++i) store(3, 0, true, "fill");
      trace_.push_back(name + " " + std::to_string(count));
      clientCall = false;
      break;
    }
    case OpCode::kEnable:
    case OpCode::kCEnable:
      try {
        enable(op.flag);
      } catch (const ProxyFailure&) {
        failed = true;
      }
      trace_.push_back(name +
                       (op.code == OpCode::kEnable ? (failed ? " threw" : " ok") : (failed ? " -1" : " 0")));
      break;
    case OpCode::kClear:
    case OpCode::kCClear:
      applyPendingRetention();
      frames_.clear();
      sequences_.clear();
      markEmptied();
      try {
        if (forwarding()) forwardClearFrames();
      } catch (const ProxyFailure&) {
        failed = true;
      }
      trace_.push_back(name +
                       (op.code == OpCode::kClear ? (failed ? " threw" : " ok") : (failed ? " -1" : " 0")));
      break;
    case OpCode::kGet:
    case OpCode::kCGet:
    case OpCode::kTake:
    case OpCode::kCTake:
    case OpCode::kCTakeRecords:
      failed = runRead(op);
      break;
    case OpCode::kSetRetention: {
      std::string reason;
      const int result = setRetention(op.capacity, op.policy, reason);
      trace_.push_back(name + " " + std::to_string(result) + " [" + reason + "]");
      clientCall = false;
      break;
    }
    case OpCode::kHeldGet: {
      Op get = op;
      get.code = OpCode::kGet;
      failed = runRead(get);
      std::string& line = trace_.back();
      line.replace(0, std::string("get").size(), name);
      if (failed) {
        uninitializeElsewhere();
        std::string handled = name + " handled, mapped:";
        for (int proxy = 0; proxy < kProxies; ++proxy) {
          if (mapped(proxy)) handled += std::string(" ") + kProxyNames[proxy];
        }
        trace_.push_back(handled);
      }
      break;
    }
    case OpCode::kStatus:
    case OpCode::kCStatus:
      runStatus(op);
      clientCall = false;
      break;
    case OpCode::kInitialize:
    case OpCode::kCInitialize:
      trace_.push_back(name + (initialize(op.flag, op.path) ? " 1" : " 0"));
      break;
    case OpCode::kUninitialize:
    case OpCode::kCUninitialize:
      unInitialize();
      trace_.push_back(name);
      break;
    case OpCode::kSetList:
    case OpCode::kPlan:
      world_.apply(op);
      trace_.push_back(name);
      clientCall = false;
      break;
    default:
      clientCall = false;
      break;
  }
  // Every C call that can fail leaves a reason of its own (the wait's is
  // set above).
  if (setsCReason(op.code)) lastCCallTimedOut_ = false;
  // A client call that ends normally, outside any handler, is done with
  // the exceptions that reached its thread; so is a C call that handled
  // one (an unbind in load or unload code returns before that).
  const bool unbindInLibraryCode =
      (op.code == OpCode::kUninitialize || op.code == OpCode::kCUninitialize) && loaderDepth_ > 0;
  if (clientCall && (!failed || isCFace(op.code)) && !unbindInLibraryCode) forgetHeld();
  // A C call that failed handled the exception itself: it unloads as a
  // call that ended normally does.
  if (clientCall && (!failed || isCFace(op.code)) && depth_ == 0 && loaderDepth_ == 0 &&
      behaviour_.anyCallUnloadsKept) {
    // The unloads come before the call returns, so before its result line
    // (always the last one it wrote).
    const std::string result = trace_.back();
    trace_.pop_back();
    unloadDeferred();
    trace_.push_back(result);
  }
}

}  // namespace api_fuzz
