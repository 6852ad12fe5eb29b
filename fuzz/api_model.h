// SPDX-License-Identifier: MIT
// An independent model of the library's client-visible state, driven by
// the same operations as the library and by the same proxy behaviour (its
// own copy of the World), writing the same trace lines.
//
// The points where the library's behaviour has changed, or may still be
// settled either way, are the switches of Behaviour, read from the
// environment variable VELKOR_FUZZ_MODEL (a comma-separated list of the
// names below), so that the model can follow either side.
#ifndef VELKOR_FUZZ_API_MODEL_H_
#define VELKOR_FUZZ_API_MODEL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api_ops.h"
#include "intake_model.h"
#include "trace.h"

namespace api_fuzz {

struct Behaviour {
  // A client operation made inside a proxy entry point acts on the local
  // state and calls no proxy ("reentry-forwards": it forwards again).
  bool reentryActsLocally = true;
  // The C take packs its list after the forwarded clear, like the C++ take
  // ("c-take-packs-before-clear": before it, so a frame recorded by the
  // proxy's clearFrames is neither handed out nor kept).
  bool cTakePacksAfterClear = true;
  // The status reports a library kept loaded by an exception from the entry
  // point that unbound it ("kept-not-loaded": it does not).
  bool keptLibraryCountsAsLoaded = true;
  // Libraries unbound during a client operation are unloaded as it returns,
  // and one kept after an exception goes with the next client operation
  // (enable, get, take, clear, initialize, uninitialize, on either face)
  // that ends normally ("kept-until-bind-unbind-or-proxy-call": unloaded as
  // the outermost entry point returns, and a kept one only by a load
  // attempt, an unbind or a proxy call that ends normally).
  bool anyCallUnloadsKept = true;
  // With the latter: a kept library is unloaded by the next unbind even
  // when no proxy is ready ("kept-until-ready-unbind": only by an unbind
  // that unbinds), and by the next load attempt ("kept-through-load": not
  // by a load).
  bool anyUnbindUnloadsKept = true;
  bool loadUnloadsKept = true;
  // A library unbound from a callback counts as loaded until it is unloaded
  // after the outermost entry point has returned ("deferred-not-loaded": it
  // does not count from the unbind on).
  bool deferredLibraryCountsAsLoaded = true;

  static Behaviour fromEnvironment();
  std::string describe() const;
};

// Paths and texts the model needs from the driver.
struct Paths {
  std::string proxy[kProxies];
  std::string missing;
  std::string missingLoadError;  // the loader's text for the missing file
};

class Model {
 public:
  Model(const Behaviour& behaviour, const Paths& paths, World& world, Trace& trace)
      : behaviour_(behaviour), paths_(paths), world_(world), trace_(trace) {}

  // The state of a fresh recorder, with no library of the fuzz proxies mapped.
  void reset();
  // Runs one operation, writing its trace lines; never throws.
  void run(const Op& op);

  StatusFigures status() const;
  const std::vector<std::string>& frames() const { return frames_; }
  bool mapped(int proxy) const;
  // A read made now from outside any entry point would call the proxy.
  bool forwardsAtTopLevel() const { return forwardToProxy_ && binding_ == Binding::kReady; }
  // The driver made a local read (Velkor_getFrames, calling no proxy) to
  // compare the frames.
  void notePlainRead();
  // The driver forked: the other thread of held-get is not in the child,
  // and what its exceptions hold stays held.
  void noteFork();
  // The diagnostic lines written since the last call.
  std::string takeDebugOutput();

 private:
  enum class Binding { kUnbound, kLoaded, kReady };
  struct ProxyFailure {};

  bool forwarding() const;
  template <typename Body>
  void proxyCall(unsigned serial, Body body);
  // An exception from the library bound as `serial` reached the thread.
  void noteHeld(unsigned serial);
  bool held(unsigned serial) const;
  // The thread's client call ended normally: its exceptions are over.
  void forgetHeld();
  void uninitializeElsewhere();
  void enterEntryPoint(int proxy, int entryPoint, const std::string& line);
  void forwardGetFrames();
  void forwardClearFrames();
  void forwardClearFrames(int proxy, unsigned serial);
  void store(std::int32_t kind, std::int32_t code, bool readable, const std::string& bytes);
  // velkor_store(): its result, with the reason.
  int cStore(const Op& op, std::string& reason);
  // velkor_wait_frames() with a timeout of 0, and its reason.
  bool waitFrames(std::uint32_t minimum, std::string& reason);
  // A release of the waiters (none wait here, but the next wait after a
  // timed-out one sees it).
  void noteRelease(const char* cause);
  void releaseIfForwarding();
  void enable(bool on);
  std::uint64_t markEmptied();
  // A take or a clear made outside any entry point puts a retention set
  // since into force.
  void applyPendingRetention();
  int setRetention(std::uint32_t capacity, int policy, std::string& reason);
  // The sequence numbers of `frames_` as a take of records traces them:
  // each local one as its distance from the one before it (across takes),
  // "p" for a proxy's string.
  std::string describeSequences(const std::vector<std::uint64_t>& sequences);
  bool initialize(bool forward, PathKind path);
  // A path the loader is given (not the null or the empty one).
  const std::string& pathOf(PathKind path) const;
  void unInitialize();
  void unloadDeferred();
  // A loader handle more or less: the first maps the library and runs its
  // load code, the last unmaps it and runs its unload code.
  void openHandle(int proxy);
  void closeHandle(int proxy);
  void runLibraryCode(int proxy, int code);
  void runStatus(const Op& op);
  bool runRead(const Op& op);  // true when it failed

  const Behaviour behaviour_;
  const Paths& paths_;
  World& world_;
  Trace& trace_;

  bool recording_ = false;
  bool forwardToProxy_ = false;
  bool overflowed_ = false;
  std::vector<std::string> frames_;
  // Each frame's sequence number; kProxyString for a proxy's.
  static constexpr std::uint64_t kProxyString = ~std::uint64_t{0};
  std::vector<std::uint64_t> sequences_;
  std::uint64_t nextSequence_ = 0;
  bool anySequenceTaken_ = false;
  std::uint64_t lastSequenceTaken_ = 0;
  std::uint64_t dropped_ = 0;
  // The retention in force, and one set for the next emptying.
  std::size_t capacity_ = intake_model::kCapacity;
  bool keepLatest_ = false;
  bool retentionPending_ = false;
  std::size_t pendingCapacity_ = intake_model::kCapacity;
  bool pendingKeepLatest_ = false;
  Binding binding_ = Binding::kUnbound;
  int boundProxy_ = -1;
  // Open loader handles of each fuzz proxy: the bound one, and those unbound
  // from inside an entry point and not yet unloaded.
  std::map<int, int> handles_;
  struct Released {
    unsigned serial;
    int proxy;
  };
  std::vector<Released> deferred_;
  unsigned nextSerial_ = 0;
  bool keptByException_ = false;
  unsigned depth_ = 0;        // entry points running
  unsigned loaderDepth_ = 0;  // load or unload code running
  std::string debugOutput_;
  // The thread's last C call that can fail was a wait that timed out, when
  // `releasesAtTimeout_` releases had been counted.
  bool lastCCallTimedOut_ = false;
  // Which thread runs the operation (held-get's other thread, or the one
  // that ended in a forked child), and the exceptions that reached each.
  enum Thread { kThisThread, kOtherThread, kGoneThread };
  struct Holder {
    int thread;
    unsigned serial;
    bool operator==(const Holder& other) const { return thread == other.thread && serial == other.serial; }
  };
  int thread_ = kThisThread;
  std::vector<Holder> holders_;
  bool otherThreadAvailable_ = true;
  // Each load gets a serial, which its release carries.
  unsigned boundSerial_ = 0;
  std::uint64_t releases_ = 0;
  std::uint64_t releasesAtTimeout_ = 0;
  std::string latestRelease_;
};

}  // namespace api_fuzz

#endif  // VELKOR_FUZZ_API_MODEL_H_
