// SPDX-License-Identifier: MIT
// Running the fuzzer's operations on the library, and the fuzz proxies'
// behaviour behind their hooks.
#include "real_api.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fuzz_proxy_hooks.h"
#include "velkor.h"

namespace api_fuzz {
namespace {

// One thread, started on first use and never ended, that runs what it is
// given while the caller waits: its calls into velkor come from the same
// thread each time, as a host's worker thread's do.
class OtherThread {
 public:
  // The pointer is set once, even when two threads ask first at the same time. Deleting the object
  // at exit would take the mutex and condition variable away from a detached thread still waiting
  // on them.
  static OtherThread& instance() {
    static OtherThread* const thread = new OtherThread;  // never destroyed: it never ends
    return *thread;
  }
  // False in a process forked after the thread began: it is not there.
  bool available() const { return owner_ == getpid(); }
  // Hands work to serve() by address and returns only once it has run, so a temporary function
  // object and the locals it captures are still alive. The mutex is held while the work runs, so
  // the work must not call run() itself.
  void run(const std::function<void()>& work) {
    std::unique_lock<std::mutex> guard(mutex_);
    work_ = &work;
    changed_.notify_all();
    // Waiting releases the mutex, which is what lets serve() pick up the work. Both sides share
    // one condition variable, so each tests work_ to tell whose turn it is.
    changed_.wait(guard, [this] { return work_ == nullptr; });
  }

 private:
  OtherThread() : owner_(getpid()) {
    // The members below are already initialised when this body runs, so the new thread may lock
    // mutex_ at once.
    std::thread([this] { serve(); }).detach();
  }
  void serve() {
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
      // Work posted before the thread first gets here is not lost: the predicate is tested before
      // any waiting.
      changed_.wait(guard, [this] { return work_ != nullptr; });
      (*work_)();
      // Null tells run() that the work is done, so it is set only after the call. An exception
      // leaving the work would end the process, as nothing on this thread catches it.
      work_ = nullptr;
      changed_.notify_all();
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The caller's function object, not owned: non-null from the moment run() posts it until serve()
  // has finished it. Guarded by mutex_.
  const std::function<void()>* work_ = nullptr;
};

// Indexed by ProxyId, so the order must match that enum.
const char* const kProxyNames[kProxies] = {"A", "B", "I"};
// Indexed by EntryPoint. The load and unload codes (4 and 5) have no name here; libraryCode()
// words its own line.
const char* const kEntryNames[kEntryPoints] = {"enableStorage", "getFrames", "destroy", "clearFrames"};

// What a fuzz proxy's entry point throws when its plan says so.
struct ProxyFailure : std::runtime_error {
  // A type of its own lets the catch clauses below take only failures that a plan asked for; any
  // other exception passes through them.
  ProxyFailure() : std::runtime_error("fuzz proxy failure") {}
};

// The object the hooks forward to, set by the constructor and cleared by the destructor. There is
// one slot, so only one RealApi should live at a time.
RealApi* active = nullptr;

// The order must match the fields of VelkorFuzzProxyHooks. A lambda converts to a plain function
// pointer only without captures, hence the global. The first four use it unchecked and need a live
// RealApi.
VelkorFuzzProxyHooks hooks = {
    [](int proxy, bool enable) { active->enableStorage(proxy, enable); },
    [](int proxy, char*** list, std::int32_t* count) { active->getFrames(proxy, list, count); },
    [](int proxy, char*** list, std::int32_t count) { active->destroyFramesPtr(proxy, list, count); },
    [](int proxy) { active->clearFrames(proxy); },
    // Also called at exit for a proxy still mapped, when no input runs.
    [](int proxy) {
      if (active != nullptr) active->libraryCode(proxy, kLoadCode);
    },
    [](int proxy) {
      if (active != nullptr) active->libraryCode(proxy, kUnloadCode);
    },
};

// Reads start from a list that is not empty, so one that appends instead of replacing, or that
// changes the list before throwing, shows in the trace.
const FrameList kLeftOver = {"left over from an earlier read"};

// Copies each frame by its length, so NUL bytes inside it survive. It also reads the byte just
// after each frame, so it must run before the block is freed.
std::vector<std::string> framesOf(const VelkorFrames& block, bool& terminated) {
  std::vector<std::string> frames;
  terminated = true;
  for (std::size_t i = 0; i < block.count; ++i) {
    frames.emplace_back(block.frames[i].data, block.frames[i].length);
    if (block.frames[i].data[block.frames[i].length] != '\0') terminated = false;
  }
  return frames;
}

}  // namespace
}  // namespace api_fuzz

extern "C" VelkorFuzzProxyHooks* velkor_fuzz_proxy_hooks() { return &api_fuzz::hooks; }

namespace api_fuzz {

RealApi::RealApi(const Paths& paths, World& world, Trace& trace)
    : paths_(paths), world_(world), trace_(trace) {
  active = this;
}

RealApi::~RealApi() { active = nullptr; }

StatusFigures RealApi::status() const {
  VelkorStatus status;
  // A byte the library leaves unwritten then reads as 0xa5 instead of a believable 0.
  std::memset(&status, 0xa5, sizeof status);
  velkor_get_status(&status);
  StatusFigures figures;
  figures.stored = status.stored;
  figures.capacity = status.capacity;
  figures.dropped = status.dropped;
  figures.recording = status.recording;
  figures.overflowed = status.overflowed;
  figures.forwarding = status.forwarding;
  figures.proxyLoaded = status.proxy_loaded;
  figures.proxyReady = status.proxy_ready;
  return figures;
}

// Adds no trace line itself, but a proxy's getFrames reached through it would still add its line,
// use up a plan and possibly throw out of here.
std::vector<std::string> RealApi::localFrames() const {
  FrameList frames = kLeftOver;
  Velkor_getFrames(frames);
  return frames;
}

bool RealApi::mapped(int proxy) const {
  // RTLD_NOLOAD only asks: it gives a handle when the library is already mapped and never maps it.
  // The handle counts as a reference, so without the dlclose below the question itself would keep
  // the proxy mapped.
  void* handle = dlopen(paths_.proxy[proxy].c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The pointers lead into the strings of paths_, so they hold only while those stay unchanged.
const char* RealApi::pathOf(PathKind path) const {
  switch (path) {
    case PathKind::kNull:
      return nullptr;
    case PathKind::kEmpty:
      return "";
    case PathKind::kProxyA:
      return paths_.proxy[kProxyA].c_str();
    case PathKind::kProxyB:
      return paths_.proxy[kProxyB].c_str();
    case PathKind::kIncomplete:
      return paths_.proxy[kProxyIncomplete].c_str();
    default:
      return paths_.missing.c_str();
  }
}

// The trace line, the plan's callback operations; true when the plan says
// to throw (the caller throws once it has tidied up).
bool RealApi::enterEntryPoint(int proxy, int entryPoint, const std::string& line) {
  // Pushed before the callbacks run, so their lines follow the entry they belong to.
  trace_.push_back(line);
  // The plan is taken off the queue before its callbacks run. A callback that reaches the same
  // entry point again therefore gets the next plan or an empty one, not this one over again.
  const Plan plan = world_.nextPlan(proxy, entryPoint);
  for (const Op& op : plan.callback) run(op);
  return plan.throwIt;
}

// Never returns normally. It takes entry points only: a load or unload code would index past the
// end of kEntryNames.
void RealApi::throwFromEntryPoint(int proxy, int entryPoint) {
  trace_.push_back(std::string(kProxyNames[proxy]) + "." + kEntryNames[entryPoint] + " throws");
  throw ProxyFailure();
}

void RealApi::libraryCode(int proxy, int code) {
  // Nothing may leave a static constructor or destructor: the callback
  // operations catch what they expect, and such a plan never throws.
  enterEntryPoint(proxy, code, std::string(code == kLoadCode ? "load " : "unload ") + kProxyNames[proxy]);
}

void RealApi::enableStorage(int proxy, bool enable) {
  if (enterEntryPoint(
          proxy, kEnableEntry,
          std::string("enter ") + kProxyNames[proxy] + ".enableStorage(" + (enable ? "1" : "0") + ")")) {
    throwFromEntryPoint(proxy, kEnableEntry);
  }
}

void RealApi::getFrames(int proxy, char*** list, std::int32_t* count) {
  if (enterEntryPoint(proxy, kGetFramesEntry, std::string("enter ") + kProxyNames[proxy] + ".getFrames")) {
    throwFromEntryPoint(proxy, kGetFramesEntry);
  }
  // Read after the callbacks, so a set-list among them already shapes this answer. A throwing plan
  // has left by now, with the caller's list and count untouched.
  const ListSpec& told = world_.proxies[proxy].list;
  *count = told.reportedCount();
  if (told.nullList) {
    *list = nullptr;
    return;
  }
  // With 2 entries and a count of 4 there are 4 slots, the last two null; with a count of -1 there
  // are still 2.
  const std::size_t slots = told.slots();
  // The trailing () makes every pointer null, so skipped entries and extra slots can be passed to
  // delete[] later.
  char** array = new char*[slots + 1]();
  for (std::size_t i = 0; i < told.entries.size(); ++i) {
    if (told.entries[i].isNull) continue;
    const std::string& text = told.entries[i].text;
    array[i] = new char[text.size() + 1];
    std::memcpy(array[i], text.c_str(), text.size() + 1);
  }
  // Remembers the real size, because the count handed out, and later handed back, may differ from
  // it.
  lists_[array] = slots;
  lastList_[proxy] = array;
  *list = array;
}

void RealApi::destroyFramesPtr(int proxy, char*** list, std::int32_t count) {
  // Worked out before the callbacks run, since one of them may fetch a new list and change
  // lastList_.
  const bool own = list != nullptr && *list != nullptr && *list == lastList_[proxy];
  const bool throwIt = enterEntryPoint(proxy, kDestroyEntry,
                                       std::string("enter ") + kProxyNames[proxy] + ".destroy(count " +
                                           std::to_string(count) + ", own " + (own ? "1" : "0") + ")");
  if (list != nullptr) {
    // Only an array still in lists_ is freed, so a null, unknown or already freed pointer is left
    // alone.
    const auto found = lists_.find(*list);
    if (found != lists_.end()) {
      // Goes by the recorded slots, not by count, which may be negative or too large.
      for (std::size_t i = 0; i < found->second; ++i) delete[] found->first[i];
      delete[] found->first;
      lists_.erase(found);
      *list = nullptr;
    }
  }
  // Thrown only after the list is freed, so a throwing destroy leaks nothing.
  if (throwIt) throwFromEntryPoint(proxy, kDestroyEntry);
}

// The proxy's told list stays: its next getFrames still hands it out.
void RealApi::clearFrames(int proxy) {
  if (enterEntryPoint(proxy, kClearEntry, std::string("enter ") + kProxyNames[proxy] + ".clearFrames")) {
    throwFromEntryPoint(proxy, kClearEntry);
  }
}

void RealApi::runRead(const Op& op) {
  const std::string name = opName(op.code);
  if (op.code == OpCode::kGet || op.code == OpCode::kTake) {
    FrameList frames = kLeftOver;
    try {
      if (op.code == OpCode::kGet) {
        Velkor_getFrames(frames);
        trace_.push_back(name + " " + describe(frames));
      } else {
        const std::uint64_t dropped = Velkor_takeFrames(frames);
        trace_.push_back(name + " dropped " + std::to_string(dropped) + " " + describe(frames));
      }
    } catch (const ProxyFailure&) {
      trace_.push_back(name + (frames == kLeftOver ? " threw" : " threw, and the caller's list changed"));
    }
    return;
  }
  std::uint64_t dropped = 0;
  VelkorFrames* block =
      op.code == OpCode::kCGet ? velkor_get_frames() : velkor_take_frames(op.flag ? nullptr : &dropped);
  if (block == nullptr) {
    trace_.push_back(name + " null");
    return;
  }
  bool terminated = true;
  const std::vector<std::string> frames = framesOf(*block, terminated);
  // The frames are copies by now, and the block is not touched again.
  velkor_free_frames(block);
  std::string line = name;
  if (op.code == OpCode::kCTake) line += " dropped " + (op.flag ? std::string("-") : std::to_string(dropped));
  line += " " + describe(frames);
  if (!terminated) line += " (a frame without its NUL)";
  trace_.push_back(line);
}

// Each local record's time must not go back and it must name a thread (the
// fuzzer's stores are made on this thread, and by a proxy's unload code on
// held-get's other one); a proxy's string carries zeros.
void RealApi::runTakeRecords(const Op& op) {
  const std::string name = opName(op.code);
  std::uint64_t dropped = 0;
  VelkorRecords* block = velkor_take_records(op.flag ? nullptr : &dropped);
  if (block == nullptr) {
    trace_.push_back(name + " null");
    return;
  }
  std::vector<std::string> frames;
  std::string sequences = "seq";
  bool terminated = true;
  for (std::size_t i = 0; i < block->count; ++i) {
    const VelkorRecord& record = block->records[i];
    frames.emplace_back(record.data, record.length);
    terminated = terminated && record.data[record.length] == '\0';
    // All three zero marks a proxy's string. It is skipped without touching the last values, so
    // the local records on either side are compared with each other.
    if (record.thread == 0 && record.time_ns == 0 && record.sequence == 0) {
      sequences += " p";
      continue;
    }
    // Steps are traced, not the numbers themselves, so the line does not depend on where the
    // numbering stood. Taking 5, 6 and 9 first gives "first +1 +3"; the last values carry over to
    // the next take.
    sequences += anySequenceTaken_ ? " +" + std::to_string(record.sequence - lastSequenceTaken_)
                                   : std::string(" first");
    if (record.thread == 0) sequences += "(no thread)";
    if (anySequenceTaken_ && record.time_ns < lastTimeTaken_) sequences += "(time went back)";
    anySequenceTaken_ = true;
    lastSequenceTaken_ = record.sequence;
    lastTimeTaken_ = record.time_ns;
  }
  velkor_free_records(block);
  std::string line = name + " dropped " + (op.flag ? std::string("-") : std::to_string(dropped)) + " " +
                     describe(frames) + " " + sequences;
  if (!terminated) line += " (a frame without its NUL)";
  trace_.push_back(line);
}

void RealApi::uninitializeElsewhere() {
  if (!OtherThread::instance().available()) return;
  Op uninitialize;
  uninitialize.code = OpCode::kUninitialize;
  // The captured references stay valid, and the trace has one writer at a time, because this
  // thread waits until the other is done.
  OtherThread::instance().run([this, &uninitialize] { run(uninitialize); });
}

// The proxy's exception is still being handled here (its type, what() and
// destructor are the proxy's code) while the other thread unbinds.
void RealApi::runHeldGet() {
  const std::string name = opName(OpCode::kHeldGet);
  try {
    FrameList frames;
    Velkor_getFrames(frames);
    trace_.push_back(name + " " + describe(frames));
  } catch (const ProxyFailure&) {
    trace_.push_back(name + " threw");
    // Must stay inside the handler, which keeps the exception object alive during the unbinding.
    uninitializeElsewhere();
    std::string line = name + " handled, mapped:";
    for (int proxy = 0; proxy < kProxies; ++proxy) {
      if (mapped(proxy)) line += std::string(" ") + kProxyNames[proxy];
    }
    trace_.push_back(line);
  }
}

// Performs one operation and traces its outcome. It is re-entered for a plan's callbacks, whose
// lines come before the outer operation's result line. C++ calls report a proxy's failure by
// exception, C calls by their result.
void RealApi::run(const Op& op) {
  const std::string name = opName(op.code);
  switch (op.code) {
    case OpCode::kStore: {
      // Exactly the bytes the library may read, in a block of their own.
      std::unique_ptr<char[]> block(new char[op.bytes.size()]);
      if (!op.bytes.empty()) std::memcpy(block.get(), op.bytes.data(), op.bytes.size());
      store(op.kind, op.recordCode, op.nullData ? nullptr : block.get(), op.length);
      trace_.push_back(name);
      break;
    }
    case OpCode::kCStore: {
      // As for store: a block of exactly the length (70000 bytes too), or
      // a null pointer.
      std::unique_ptr<char[]> block(new char[op.bytes.size()]);
      if (!op.bytes.empty()) std::memcpy(block.get(), op.bytes.data(), op.bytes.size());
      // Kept in a statement of its own, so the call is over before velkor_last_error() is read.
      const int result =
          velkor_store(op.kind, op.recordCode, op.nullData ? nullptr : block.get(), op.dataLength);
      trace_.push_back(name + " " + std::to_string(result) + " [" + velkor_last_error() + "]");
      break;
    }
    case OpCode::kWait: {
      const bool reached = velkor_wait_frames(op.minimum, 0);
      trace_.push_back(name + "(" + std::to_string(op.minimum) + ") " + (reached ? "1" : "0") + " [" +
                       velkor_last_error() + "]");
      break;
    }
    case OpCode::kFill: {
      // With 9990 stored and a margin of 2, the target is 9998 and 8 frames are added; with 9999
      // stored, none. The target ignores a capacity set by set-retention.
      const std::size_t count = fillCount(status().stored, op.fillMargin);
      for (std::size_t i = 0; i < count; ++i) store(3, 0, "fill", 4);
      trace_.push_back(name + " " + std::to_string(count));
      break;
    }
    case OpCode::kEnable:
      try {
        Velkor_enableStorage(op.flag);
        trace_.push_back(name + " ok");
      } catch (const ProxyFailure&) {
        trace_.push_back(name + " threw");
      }
      break;
    case OpCode::kCEnable:
      trace_.push_back(name + " " + std::to_string(velkor_enable_storage(op.flag)));
      break;
    case OpCode::kClear:
      try {
        Velkor_clearFrames();
        trace_.push_back(name + " ok");
      } catch (const ProxyFailure&) {
        trace_.push_back(name + " threw");
      }
      break;
    case OpCode::kCClear:
      trace_.push_back(name + " " + std::to_string(velkor_clear_frames()));
      break;
    case OpCode::kHeldGet:
      runHeldGet();
      break;
    case OpCode::kGet:
    case OpCode::kCGet:
    case OpCode::kTake:
    case OpCode::kCTake:
      runRead(op);
      break;
    case OpCode::kCTakeRecords:
      runTakeRecords(op);
      break;
    case OpCode::kSetRetention: {
      const int result = velkor_set_retention(op.capacity, op.policy);
      trace_.push_back(name + " " + std::to_string(result) + " [" + velkor_last_error() + "]");
      break;
    }
    case OpCode::kStatus:
      trace_.push_back(name + " " + describe(status()));
      break;
    case OpCode::kCStatus:
      if (op.flag) {
        velkor_get_status(nullptr);
        trace_.push_back(name + " null");
      } else {
        trace_.push_back(name + " " + describe(status()));
      }
      break;
    case OpCode::kInitialize:
      trace_.push_back(name + (Velkor_Initialize(op.flag, pathOf(op.path)) ? " 1" : " 0"));
      break;
    case OpCode::kCInitialize:
      trace_.push_back(name + (velkor_initialize(op.flag, pathOf(op.path)) ? " 1" : " 0"));
      break;
    case OpCode::kUninitialize:
      Velkor_UnInitialize();
      trace_.push_back(name);
      break;
    case OpCode::kCUninitialize:
      velkor_uninitialize();
      trace_.push_back(name);
      break;
    case OpCode::kSetList:
    case OpCode::kPlan:
      // Only records what the proxy is to do; it shows at the proxy's next matching call.
      world_.apply(op);
      trace_.push_back(name);
      break;
    // Every operation has its case above; a new OpCode without one would end here and leave no
    // trace line.
    default:
      break;
  }
}

}  // namespace api_fuzz
