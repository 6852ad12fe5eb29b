// SPDX-License-Identifier: MIT
// A small host program: producers feed records on their own threads while a
// client switches recording, reads the frames and clears them; then the
// sample proxy is bound and the client operations are forwarded to it.
#include <Poco/SharedLibrary.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "velkor.h"

namespace {

constexpr int kProducers = 4;

// One producer's share of a realistic mix: three-field frames (the payload
// is stored), frames stored whole, and records that are not frames.
void produce(int producer, int records) {
  for (int i = 0; i < records; ++i) {
    std::string text;
    std::int32_t kind = VELKOR_FRAME_KIND;
    std::int32_t code = 0;
    switch (i % 4) {
      case 0:
        text = "SENSOR" + std::to_string(producer) + "|TEMP|" + std::to_string(20 + i % 7) + ".5C";
        break;
      case 1:
        text = "ALERT|door " + std::to_string(producer) + " open";  // two fields: stored whole
        kind = 0;
        code = VELKOR_FRAME_CODE;
        break;
      case 2:
        text = "heartbeat " + std::to_string(i);  // not a frame
        kind = 1;
        code = 1;
        break;
      default:
        text = "GPS|POS|48.85N|2.35E";  // four fields: stored whole
        break;
    }
    store(kind, code, text.data(), static_cast<std::int16_t>(text.size()));
  }
}

void runProducers(int recordsEach) {
  std::vector<std::thread> producers;
  producers.reserve(kProducers);
  for (int p = 0; p < kProducers; ++p) producers.emplace_back(produce, p, recordsEach);
  for (std::thread& producer : producers) producer.join();
}

std::size_t frameCount() {
  FrameList frames;
  Velkor_getFrames(frames);
  return frames.size();
}

// One line of counts, and the first frame of each shape.
void summarize(const FrameList& frames) {
  std::size_t payloads = 0;
  const std::string* payload = nullptr;
  const std::string* whole = nullptr;
  for (const std::string& frame : frames) {
    if (frame.find('|') == std::string::npos) {
      ++payloads;
      if (payload == nullptr) payload = &frame;
    } else if (whole == nullptr) {
      whole = &frame;
    }
  }
  std::printf("   %zu frames: %zu payloads of three-field records, %zu records stored whole\n", frames.size(),
              payloads, frames.size() - payloads);
  if (payload != nullptr) std::printf("      payload: \"%s\"\n", payload->c_str());
  if (whole != nullptr) std::printf("      whole:   \"%s\"\n", whole->c_str());
}

void showAll(const FrameList& frames) {
  for (const std::string& frame : frames) std::printf("      \"%s\"\n", frame.c_str());
}

void localRecording() {
  std::printf("1. Recording off: %d producers send 400 records each.\n", kProducers);
  runProducers(400);
  std::printf("   frames stored: %zu\n", frameCount());

  std::printf("2. Recording on: the same again (3 of every 4 records are frames).\n");
  Velkor_enableStorage(true);
  runProducers(400);
  FrameList frames;
  Velkor_getFrames(frames);
  summarize(frames);

  std::printf("3. Overflow: producers keep going past the %d-frame limit.\n", VELKOR_DEFAULT_CAPACITY);
  runProducers(4000);
  const int offered = kProducers * (400 + 4000) * 3 / 4;  // recording on; 3 of every 4 are frames
  VelkorStatus status{};
  velkor_get_status(&status);
  std::printf("   frames stored: %u of the %d offered so far; dropped for lack of room: %llu\n",
              status.stored, offered, static_cast<unsigned long long>(status.dropped));

  std::printf("4. Take: the frames are handed over and the store empties in one step.\n");
  const std::uint64_t dropped = Velkor_takeFrames(frames);
  std::printf("   taken: %zu frames, with the count of %llu dropped\n", frames.size(),
              static_cast<unsigned long long>(dropped));
  runProducers(40);
  std::printf("   frames stored after the take and 160 more records: %zu\n", frameCount());
}

void forwarding(const char* proxyPath) {
  std::printf("5. Bind the sample proxy with forwarding on.\n");
  const bool ready = Velkor_Initialize(true, proxyPath);
  std::printf("   Velkor_Initialize -> %s\n", ready ? "true" : "false");
  if (!ready) return;

  // The proxy's frames come from a source of its own; here the demo feeds it.
  Poco::SharedLibrary proxy(proxyPath);
  auto push = reinterpret_cast<void (*)(const char*)>(proxy.getSymbol("sample_proxy_push"));
  Velkor_enableStorage(true);  // forwarded: the proxy starts keeping frames
  push("REMOTE|STATUS|link up");
  push("REMOTE|STATUS|42 packets");
  runProducers(40);                   // still recorded locally, but replaced by the next read
  Velkor_Initialize(false, nullptr);  // a peek at the local store, forwarding off
  std::printf("   local frames in the store before the read: %zu\n", frameCount());
  Velkor_Initialize(true, nullptr);

  FrameList frames;
  Velkor_getFrames(frames);
  std::printf("   Velkor_getFrames -> %zu frames, the proxy's only:\n", frames.size());
  showAll(frames);

  std::printf("6. Velkor_UnInitialize: back to local recording.\n");
  Velkor_UnInitialize();
  proxy.unload();
  Velkor_clearFrames();
  runProducers(40);
  Velkor_getFrames(frames);
  std::printf("   recorded locally again:\n");
  summarize(frames);
}

}  // namespace

int main(int argc, char** argv) {
  const char* proxyPath = argc > 1 ? argv[1] : VELKOR_SAMPLE_PROXY_PATH;
  std::printf("velkor demo\n");
  localRecording();
  forwarding(proxyPath);
  std::printf("done\n");
  return 0;
}
