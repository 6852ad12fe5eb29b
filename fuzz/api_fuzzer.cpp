// SPDX-License-Identifier: MIT
// libFuzzer target for the whole API: decodes an input into operations
// (api_ops.h), runs each one on the library and on the model
// (api_model.h), and after each one compares the two traces, the
// diagnostic lines, the status, the local frames, which fuzz proxies the
// loader has mapped and whether every proxy list was handed back.
//
// The recorder is process-wide, so every input starts by bringing it back
// to the state of a fresh one (and checks that it got there). An
// incomplete proxy, once loaded, can never be unloaded: the first
// operation that names its path runs, with the rest of the input, in a
// child process, whose failure fails the input.
//
// Environment: VELKOR_FUZZ_MODEL (api_model.h); VELKOR_FUZZ_KEEP_STDERR=1
// leaves standard error alone (the diagnostic lines are then not compared),
// for reading a sanitizer's report of a finding; VELKOR_FUZZ_TRACE prints
// the library's trace of every operation.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "api_model.h"
#include "api_ops.h"
#include "real_api.h"
#include "trace.h"
#include "velkor.h"

namespace {

using api_fuzz::describe;
using api_fuzz::Op;
using api_fuzz::Trace;

api_fuzz::Paths paths;
api_fuzz::Behaviour behaviour;

// Standard error goes to a file of its own while an operation runs, so
// that the library's diagnostic lines can be compared.
class DebugCapture {
 public:
  void open() {
    if (const char* keep = std::getenv("VELKOR_FUZZ_KEEP_STDERR"); keep != nullptr && *keep == '1') return;
    const char* directory = std::getenv("TMPDIR");
    path_ = std::string(directory != nullptr ? directory : "/tmp") + "/velkor-api-fuzzer." +
            std::to_string(getpid()) + ".stderr";
    file_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = dup(STDERR_FILENO);
    if (file_ < 0 || saved_ < 0) std::abort();
    std::atexit([] { unlink(capture.path_.c_str()); });
  }
  bool active() const { return file_ >= 0; }
  void begin() {
    if (!active()) return;
    if (ftruncate(file_, 0) != 0 || lseek(file_, 0, SEEK_SET) != 0) std::abort();
    dup2(file_, STDERR_FILENO);
  }
  std::string end() {
    if (!active()) return {};
    dup2(saved_, STDERR_FILENO);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    lseek(file_, 0, SEEK_SET);
    while ((got = read(file_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

  static DebugCapture capture;

 private:
  std::string path_;
  int file_ = -1;
  int saved_ = -1;
};
DebugCapture DebugCapture::capture;

std::vector<std::string> history;  // the operations run so far in this input

[[noreturn]] void fail(const std::string& what, const Trace& library, const Trace& model) {
  DebugCapture::capture.end();
  std::fprintf(stderr, "api_fuzzer: %s (model: %s)\n  operations:", what.c_str(),
               behaviour.describe().c_str());
  for (const std::string& name : history) std::fprintf(stderr, " %s", name.c_str());
  std::fprintf(stderr, "\n");
  const std::size_t lines = library.size() > model.size() ? library.size() : model.size();
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string left = i < library.size() ? library[i] : "(none)";
    const std::string right = i < model.size() ? model[i] : "(none)";
    std::fprintf(stderr, "  %s library: %.600s\n", left == right ? " " : "*", left.c_str());
    if (left != right) std::fprintf(stderr, "  * model:   %.600s\n", right.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

constexpr std::size_t kFramesComparedEachStep = 256;
constexpr std::size_t kBytesComparedEachStep = 1 << 20;  // some c-store frames hold 32767 bytes

bool comparedEachStep(const std::vector<std::string>& frames) {
  if (frames.size() > kFramesComparedEachStep) return false;
  const std::size_t bytes =
      std::accumulate(frames.begin(), frames.end(), std::size_t{0},
                      [](std::size_t sum, const std::string& frame) { return sum + frame.size(); });
  return bytes <= kBytesComparedEachStep;
}

// The stored frames, when a local read calls no proxy.
void compareFrames(const api_fuzz::RealApi& library, api_fuzz::Model& model) {
  if (model.forwardsAtTopLevel()) return;
  const std::string libraryFrames = describe(library.localFrames());
  // The read hands out the frames as they stand; a kept library that it
  // unloads on its way out runs its unload code after that.
  const std::string modelFrames = describe(model.frames());
  model.notePlainRead();
  if (libraryFrames != modelFrames) fail("the stored frames differ", {libraryFrames}, {modelFrames});
}

// Runs `op` on both sides and compares everything that can be seen.
void step(const Op& op, api_fuzz::RealApi& library, api_fuzz::Model& model, Trace& libraryTrace,
          Trace& modelTrace) {
  history.emplace_back(api_fuzz::opName(op.code));
  libraryTrace.clear();
  modelTrace.clear();
  DebugCapture::capture.begin();
  library.run(op);
  const std::string libraryDebug = DebugCapture::capture.end();
  model.run(op);
  const std::string modelDebug = model.takeDebugOutput();
  static const bool printTraces = std::getenv("VELKOR_FUZZ_TRACE") != nullptr;
  if (printTraces) {
    for (const std::string& line : libraryTrace) std::printf("  %.300s\n", line.c_str());
  }
  if (libraryTrace != modelTrace) fail("the traces differ", libraryTrace, modelTrace);
  if (DebugCapture::capture.active() && libraryDebug != modelDebug) {
    fail("the diagnostic lines differ", {libraryDebug}, {modelDebug});
  }
  const std::string libraryStatus = describe(library.status());
  const std::string modelStatus = describe(model.status());
  if (libraryStatus != modelStatus) fail("the status differs", {libraryStatus}, {modelStatus});
  for (int proxy = 0; proxy < api_fuzz::kProxies; ++proxy) {
    if (library.mapped(proxy) != model.mapped(proxy)) {
      fail("whether a proxy is mapped differs",
           {"proxy " + std::to_string(proxy) + (library.mapped(proxy) ? " mapped" : " not mapped")},
           {model.mapped(proxy) ? "mapped" : "not mapped"});
    }
  }
  if (library.liveLists() != 0)
    fail("a proxy list was not handed back", {std::to_string(library.liveLists())}, {"0"});
  // A full store, or one of long frames, is compared once, at the end of
  // the input: copying it after every operation would cost more than the
  // operations.
  if (comparedEachStep(model.frames())) compareFrames(library, model);
}

bool anyProxyMapped(const api_fuzz::RealApi& library) {
  for (int proxy = 0; proxy < api_fuzz::kProxies; ++proxy) {
    if (library.mapped(proxy)) return true;
  }
  return false;
}

// Brings the process-wide recorder back to a fresh state: unbound,
// forwarding and recording off, the store empty. A library still kept
// after an exception goes with binding proxy A and one forwarded call.
void resetLibrary(api_fuzz::RealApi& library) {
  DebugCapture::capture.begin();
  Velkor_UnInitialize();
  if (anyProxyMapped(library)) {
    Velkor_Initialize(true, paths.proxy[api_fuzz::kProxyA].c_str());
    Velkor_clearFrames();
    Velkor_UnInitialize();
  }
  Velkor_Initialize(false, nullptr);
  Velkor_enableStorage(false);
  // The C face's clear also empties this thread's reason, which the next
  // wait would otherwise follow. The other thread of held-get lets go of
  // what its exceptions held.
  velkor_clear_frames();
  velkor_set_retention(VELKOR_DEFAULT_CAPACITY, VELKOR_KEEP_FIRST);
  library.uninitializeElsewhere();
  DebugCapture::capture.end();
  api_fuzz::StatusFigures fresh;
  fresh.capacity = 10000;
  if (describe(library.status()) != describe(fresh)) {
    fail("the library did not come back to a fresh state", {describe(library.status())}, {describe(fresh)});
  }
  for (int proxy = 0; proxy < api_fuzz::kProxies; ++proxy) {
    if (library.mapped(proxy)) fail("a proxy stays mapped after unbinding", {std::to_string(proxy)}, {});
  }
}

// In the parent: waits for the child that runs the rest of the input.
void awaitChild(pid_t child) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      fail("the child running the input after the incomplete proxy's load hung", {}, {});
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("the child running the input after the incomplete proxy's load failed (its report is above)", {},
         {});
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  behaviour = api_fuzz::Behaviour::fromEnvironment();
  paths.proxy[api_fuzz::kProxyA] = VELKOR_FUZZ_PROXY_A_PATH;
  paths.proxy[api_fuzz::kProxyB] = VELKOR_FUZZ_PROXY_B_PATH;
  paths.proxy[api_fuzz::kProxyIncomplete] = VELKOR_FUZZ_PROXY_INCOMPLETE_PATH;
  paths.missing = std::string(VELKOR_FUZZ_PROXY_A_PATH) + ".missing";
  if (dlopen(paths.missing.c_str(), RTLD_LAZY | RTLD_LOCAL) != nullptr) std::abort();
  paths.missingLoadError = dlerror();
  DebugCapture::capture.open();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool inChild = false;
  api_fuzz::World libraryWorld;
  api_fuzz::World modelWorld;
  Trace libraryTrace;
  Trace modelTrace;
  api_fuzz::RealApi library(paths, libraryWorld, libraryTrace);
  api_fuzz::Model model(behaviour, paths, modelWorld, modelTrace);
  history.clear();
  resetLibrary(library);
  model.reset();

  api_fuzz::InputReader input(data, size);
  while (!input.empty()) {
    const Op op = api_fuzz::decodeOp(input, 0);
    if (!inChild && api_fuzz::namesIncompleteProxy(op)) {
      std::fflush(nullptr);
      const pid_t child = fork();
      if (child < 0) std::abort();
      if (child > 0) {
        awaitChild(child);
        return 0;
      }
      inChild = true;
      model.noteFork();
    }
    step(op, library, model, libraryTrace, modelTrace);
  }
  compareFrames(library, model);
  if (inChild) _exit(0);
  return 0;
}
