// The peer: spdlog's ring-buffer sink (std::mutex inside), fed the already
// split text through sink->log() and read back with last_formatted(). The
// pattern is the bare message, so what comes back is the stored text. The
// sink's level is the recording switch; clearing makes a fresh sink, since
// the ring has no clear of its own.
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>

#include "designs/design.h"
#include "designs/record_split.h"

namespace velkor_bench {
namespace {

using Sink = spdlog::sinks::ringbuffer_sink_mt;

std::shared_ptr<Sink> makeSink(bool enabled) {
  auto sink = std::make_shared<Sink>(10000);
  sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
  sink->set_level(enabled ? spdlog::level::trace : spdlog::level::off);
  return sink;
}

// Replaced only by clearFrames(), which the benchmark never calls while
// producers run.
std::shared_ptr<Sink> sink = makeSink(false);

void store(std::int32_t kind, std::int32_t code, const char* data, std::int16_t length) {
  if (!isFrame(kind, code) || !isReadable(data, length)) return;
  if (!sink->should_log(spdlog::level::info)) return;
  const std::string_view text = storedText(data, length);
  sink->log(spdlog::details::log_msg(spdlog::string_view_t(), spdlog::level::info,
                                     spdlog::string_view_t(text.data(), text.size())));
}

void enableStorage(bool enable) {
  sink->set_level(enable ? spdlog::level::trace : spdlog::level::off);
}

void getFrames(FrameList& out) { out = sink->last_formatted(); }

void clearFrames() { sink = makeSink(sink->level() != spdlog::level::off); }

}  // namespace

const Design& peerDesign() {
  static const Design design{"peer", store, enableStorage, getFrames, clearFrames, true};
  return design;
}

}  // namespace velkor_bench
