// SPDX-License-Identifier: MIT
// The library's side of the API fuzzer: runs the operations on velkor and
// plays the fuzz proxies (their hooks), writing the trace lines that the
// model writes for the same events.
#ifndef VELKOR_FUZZ_REAL_API_H_
#define VELKOR_FUZZ_REAL_API_H_

#include <map>
#include <string>
#include <vector>

#include "api_model.h"
#include "api_ops.h"
#include "trace.h"

namespace api_fuzz {

class RealApi {
 public:
  RealApi(const Paths& paths, World& world, Trace& trace);
  ~RealApi();
  RealApi(const RealApi&) = delete;
  RealApi& operator=(const RealApi&) = delete;

  // Runs one operation on the library, writing its trace lines. Only the
  // fuzz proxies' own exception is caught: anything else is a finding.
  void run(const Op& op);

  StatusFigures status() const;
  // Velkor_getFrames(); the caller makes sure that it calls no proxy.
  std::vector<std::string> localFrames() const;
  // Whether the loader has the proxy's library mapped now.
  bool mapped(int proxy) const;
  // Runs Velkor_UnInitialize on the other thread (the one held-get uses),
  // unless the process is a child forked from the one that started it.
  void uninitializeElsewhere();
  // Lists that a proxy handed out and velkor has not handed back.
  int liveLists() const { return static_cast<int>(lists_.size()); }

  // The proxies' entry points (fuzz_proxy_hooks.h).
  void enableStorage(int proxy, bool enable);
  void getFrames(int proxy, char*** list, std::int32_t* count);
  void destroyFramesPtr(int proxy, char*** list, std::int32_t count);
  void clearFrames(int proxy);
  void libraryCode(int proxy, int code);  // kLoadCode or kUnloadCode

 private:
  bool enterEntryPoint(int proxy, int entryPoint, const std::string& line);
  void throwFromEntryPoint(int proxy, int entryPoint);
  const char* pathOf(PathKind path) const;
  void runRead(const Op& op);
  void runTakeRecords(const Op& op);
  void runHeldGet();

  const Paths& paths_;
  World& world_;
  Trace& trace_;
  // Each list handed out, with its number of slots.
  std::map<char**, std::size_t> lists_;
  char** lastList_[kProxies] = {};
  // The last local record's sequence number that a take of records handed
  // out (the trace gives each one's distance from the one before).
  bool anySequenceTaken_ = false;
  std::uint64_t lastSequenceTaken_ = 0;
  std::uint64_t lastTimeTaken_ = 0;
};

}  // namespace api_fuzz

#endif  // VELKOR_FUZZ_REAL_API_H_
