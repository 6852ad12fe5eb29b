// SPDX-License-Identifier: MIT
// Where the calling thread is in velkor's calls out of itself: inside a
// proxy entry point that velkor called, or inside library code that the
// loader runs for velkor (a library's static constructors and destructors
// while velkor loads or unloads it). Kept per thread, so that either can be
// asked at any time without a lock (FrameRecorder::insideProxyCode(),
// FrameRecorder::insideLoadOrUnloadCode()).
#ifndef VELKOR_SRC_PROXY_CALL_OUT_H_
#define VELKOR_SRC_PROXY_CALL_OUT_H_

namespace velkor {

// Marks the calling thread for its lifetime; restores what it found.
class CallOutMark {
 public:
  enum class Place { kProxyEntryPoint, kLoader };
  explicit CallOutMark(Place place) noexcept;
  ~CallOutMark();
  CallOutMark(const CallOutMark&) = delete;
  CallOutMark& operator=(const CallOutMark&) = delete;

 private:
  bool& flag_;
  const bool before_;
};

}  // namespace velkor

#endif  // VELKOR_SRC_PROXY_CALL_OUT_H_
