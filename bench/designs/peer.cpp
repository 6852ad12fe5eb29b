// SPDX-License-Identifier: MIT
// The peer: spdlog's ring-buffer sink (std::mutex inside), fed the already
// split text through sink->log() and read back with last_formatted(). The
// pattern is the bare message, so what comes back is the stored text. The
// sink's level is the recording switch; clearing makes a fresh sink, since
// the ring has no clear of its own, and a take swaps in a fresh sink and
// reads the old one.
//
// Two rows of it: "peer" builds each message as a logger does, reading the
// clock and the thread id; "peer-best" is the fastest use spdlog allows,
// one log_msg built once with a fixed time point, of which each store sets
// only the payload.
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <utility>

#include "designs/design.h"
#include "designs/record_split.h"

namespace velkor_bench {
namespace {

using Sink = spdlog::sinks::ringbuffer_sink_mt;
using Message = spdlog::details::log_msg;

std::shared_ptr<Sink> makeSink(bool enabled) {
  auto sink = std::make_shared<Sink>(kFrameLimit);
  sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
  sink->set_level(enabled ? spdlog::level::trace : spdlog::level::off);
  return sink;
}

// How the message for one frame is made.
enum class Feed { kAsLogger, kFixedTime };

// The message of "peer-best", with its fixed time point: each store copies
// it and sets the payload.
const Message fixedTimeMessage(spdlog::log_clock::time_point(), spdlog::source_loc(), spdlog::string_view_t(),
                               spdlog::level::info, spdlog::string_view_t());

// One peer store per Feed. Its sink is replaced only by clearFrames() and
// takeFrames(), which the benchmark never calls while producers run.
template <Feed kFeed>
struct Peer {
  static inline std::shared_ptr<Sink> ring = makeSink(false);
  static std::shared_ptr<Sink>& sink() { return ring; }

  static void store(std::int32_t kind, std::int32_t code, const char* data, std::int16_t length) {
    if (!isFrame(kind, code) || !isReadable(data, length)) return;
    Sink& to = *ring;
    if (!to.should_log(spdlog::level::info)) return;
    const std::string_view text = storedText(data, length);
    const spdlog::string_view_t payload(text.data(), text.size());
    if constexpr (kFeed == Feed::kAsLogger) {
      to.log(Message(spdlog::string_view_t(), spdlog::level::info, payload));
    } else {
      Message message = fixedTimeMessage;
      message.payload = payload;
      to.log(message);
    }
  }

  static void enableStorage(bool enable) {
    sink()->set_level(enable ? spdlog::level::trace : spdlog::level::off);
  }

  static void getFrames(FrameList& out) { out = sink()->last_formatted(); }

  static void clearFrames() { sink() = makeSink(sink()->level() != spdlog::level::off); }

  static std::uint64_t takeFrames(FrameList& out) {
    std::shared_ptr<Sink> full = std::exchange(sink(), makeSink(sink()->level() != spdlog::level::off));
    out = full->last_formatted();
    return 0;
  }
};

}  // namespace

const Design& peerDesign() {
  using P = Peer<Feed::kAsLogger>;
  static const Design design{"peer",        P::store, P::enableStorage, P::getFrames, P::clearFrames,
                             P::takeFrames, true};
  return design;
}

const Design& peerBestDesign() {
  using P = Peer<Feed::kFixedTime>;
  static const Design design{"peer-best",   P::store, P::enableStorage, P::getFrames, P::clearFrames,
                             P::takeFrames, true};
  return design;
}

}  // namespace velkor_bench
