// Cost of building and reassembling frames, each beside a plain memcpy of the
// same bytes as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "session/protocol/frame.h"
#include "session/protocol/frame_assembler.h"
#include "session/protocol/message_queue.h"

namespace {

class CountingEvents : public cp::IFrameEvents {
 public:
  void OnFrameHeader() override {}
  void OnFrame(uint16_t, uint16_t, std::span<const uint8_t> payload) override {
    bytes += payload.size();
  }
  size_t bytes = 0;
};

// A stream of frames of `payload` bytes filling about 64 KiB.
std::vector<uint8_t> Stream(size_t payload) {
  std::vector<uint8_t> data(payload, 0x5A);
  const size_t frame = payload + cp::kFrameOverheadBytes;
  const size_t count = std::max<size_t>(1, 65536 / frame);
  std::vector<uint8_t> out(count * frame);
  for (size_t i = 0; i < count; ++i) cp::BuildFrame({out.data() + i * frame, frame}, 5000, 0, data);
  return out;
}

void BM_BuildFrames(benchmark::State& state) {
  const size_t payload = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(payload, 1);
  std::vector<uint8_t> out(cp::kConnectionBufferBytes);
  size_t used = 0;
  for (auto _ : state) {
    used = 0;
    while (used + payload + cp::kFrameOverheadBytes <= out.size()) {
      used += cp::BuildFrame({out.data() + used, out.size() - used}, 5000, 0, data);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(used));
}
BENCHMARK(BM_BuildFrames)->Arg(4)->Arg(300)->Arg(11028);

void BM_QueueDrainToFrames(benchmark::State& state) {
  const size_t payload = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(payload, 1);
  std::vector<uint8_t> out(cp::kConnectionBufferBytes);
  cp::MessageQueue queue;
  queue.Activate();
  size_t used = 0;
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) queue.PushCopy(5000, 0, data.data(), data.size());
    used = 0;
    while (const cp::QueueEntry* e = queue.Front()) {
      used += cp::BuildFrame({out.data() + used, out.size() - used}, e->Identifier(),
                             e->Parameter(), e->Payload());
      queue.PopFront();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(used));
}
BENCHMARK(BM_QueueDrainToFrames)->Arg(4)->Arg(300);

void BM_ReassembleFrames(benchmark::State& state) {
  const auto stream = Stream(static_cast<size_t>(state.range(0)));
  const size_t chunk = 8192;  // one socket read
  cp::FrameAssembler assembler;
  assembler.Allocate();
  CountingEvents events;
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += chunk) {
      const size_t n = std::min(chunk, stream.size() - at);
      assembler.Feed({stream.data() + at, n}, events, "bench");
    }
    benchmark::DoNotOptimize(events.bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ReassembleFrames)->Arg(4)->Arg(300)->Arg(11028);

// The floor: copying the same stream in the same read-sized pieces.
void BM_MemcpyFloor(benchmark::State& state) {
  const auto stream = Stream(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> buffer(cp::kConnectionBufferBytes);
  const size_t chunk = 8192;
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += chunk) {
      const size_t n = std::min(chunk, stream.size() - at);
      std::memcpy(buffer.data(), stream.data() + at, n);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_MemcpyFloor)->Arg(4)->Arg(300)->Arg(11028);

}  // namespace
